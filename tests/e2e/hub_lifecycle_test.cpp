// The gateway program's life: start, one instance only, the three ways it is
// told to stop, a web port held by another program, a crash in a thread, and
// a data folder it cannot write.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/hub_fixture.h"
#include "tests/support/testsupport.h"

namespace {

constexpr char kTitle[] = "Qor SMS/MMS Gateway v2010.01.06";
// Generous: a stop is seen within a second or two.
constexpr int kStopLimitMs = 20000;

int CountContaining(const std::vector<std::string>& texts, const std::string& needle) {
  int n = 0;
  for (const std::string& t : texts) n += t.find(needle) != std::string::npos;
  return n;
}

sockaddr_in Loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

bool CanConnect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = Loopback(port);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(s);
  return ok;
}

// A listening socket on 127.0.0.1:port, as another program holding the port.
int HoldPort(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = Loopback(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 1) != 0) {
    close(s);
    return -1;
  }
  return s;
}

TEST(HubLifecycle, StartsReportsItselfAndStopsOnSigterm) {
  HubRun hub;
  hub.WriteIni();
  ASSERT_TRUE(hub.Start());

  // The web port listens and the shared memory says the web sockets are
  // settled and none failed.
  EXPECT_TRUE(CanConnect(hub.web_port_));
  EXPECT_EQ(hub.ShmByte(1), 1);
  EXPECT_EQ(hub.ShmByte(2), 0);
  EXPECT_EQ(hub.ShmByte(0), 0);

  const std::string started =
      std::string(kTitle) + " service started.  Using web port " + std::to_string(hub.web_port_) + ".";
  std::vector<std::string> mails = hub.AlertMails();
  ASSERT_EQ(mails.size(), 1u);
  std::vector<std::string> lines = testsupport::CrlfLines(mails[0]);
  ASSERT_EQ(lines.size(), 8u) << mails[0];
  EXPECT_EQ(lines[0], "To: ops@example.com");
  EXPECT_EQ(lines[1], "X-MMSC-RCPT-TO: ops@example.com");
  EXPECT_EQ(lines[2].rfind("Date: ", 0), 0u);
  EXPECT_EQ(lines[3], "From: alerts@unknown");
  EXPECT_EQ(lines[4], "Subject:  QorSMS Alert - Information");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], started);
  EXPECT_NE(lines[7].find(" @ "), std::string::npos);

  std::string events = hub.Read("LOGS/EVENT.LOG");
  EXPECT_NE(events.find("Information: " + started), std::string::npos) << events;

  ASSERT_TRUE(hub.process_.Signal(SIGTERM));
  EXPECT_EQ(hub.process_.Wait(kStopLimitMs), 0) << hub.process_.Output();
  EXPECT_NE(hub.process_.Output().find("Shutdown complete!"), std::string::npos);
  EXPECT_EQ(CountContaining(hub.AlertMails(), std::string(kTitle) + " service stopped."), 1);
  // The block is gone with its owner.
  EXPECT_EQ(hub.ShmByte(0), -1);
}

TEST(HubLifecycle, AddressNotOnThisMachineBindsToAnyAddress) {
  HubRun hub;
  hub.ip_address_ = "192.0.2.77";  // a documentation address no machine here carries
  hub.WriteIni();
  ASSERT_TRUE(hub.Start());
  EXPECT_TRUE(CanConnect(hub.web_port_));
  ASSERT_TRUE(hub.process_.Signal(SIGTERM));
  EXPECT_EQ(hub.process_.Wait(kStopLimitMs), 0) << hub.process_.Output();
}

TEST(HubLifecycle, SecondInstanceIsRefusedWithoutDisturbingTheFirst) {
  HubRun hub;
  hub.WriteIni();
  ASSERT_TRUE(hub.Start());

  testsupport::ProcessResult second = testsupport::RunProcess(hub.Argv(), "", 60000, hub.Env());
  EXPECT_EQ(second.exit_code, 255);
  // The message names the running instance's process and the data folder.
  EXPECT_NE(second.err.find(std::string(kTitle) + " is already active on this workstation: process " +
                            std::to_string(hub.process_.Pid()) + " runs on the data folder " + hub.data_),
            std::string::npos)
      << second.err;
  // The first instance's block is untouched and it still stops normally.
  EXPECT_EQ(hub.ShmByte(1), 1);
  EXPECT_EQ(hub.AlertMails().size(), 1u);
  ASSERT_TRUE(hub.process_.Signal(SIGINT));
  EXPECT_EQ(hub.process_.Wait(kStopLimitMs), 0) << hub.process_.Output();
}

TEST(HubLifecycle, StopsWhenAnotherProgramSetsByteZero) {
  HubRun hub;
  hub.WriteIni();
  ASSERT_TRUE(hub.Start());
  ASSERT_EQ(hub.ShmByte(0, 1), 0);
  EXPECT_EQ(hub.process_.Wait(kStopLimitMs), 0) << hub.process_.Output();
  EXPECT_NE(hub.process_.Output().find("Shutdown complete!"), std::string::npos);
}

TEST(HubLifecycle, RestartTriggerComparesNumbersByValue) {
  HubRun hub;
  hub.WriteIni("ConfigurationUpdateTriggerRestart=9\r\n");
  ASSERT_TRUE(hub.Start());
  // A smaller value changes nothing.
  hub.WriteIni("ConfigurationUpdateTriggerRestart=8\r\n");
  EXPECT_FALSE(hub.process_.WaitForOutput("Restarting for configuration update", 2500));
  // 10 is more than 9, although it sorts before it as text.
  hub.WriteIni("ConfigurationUpdateTriggerRestart=10\r\n");
  EXPECT_TRUE(hub.process_.WaitForOutput("Restarting for configuration update", kStopLimitMs))
      << hub.process_.Output();
  EXPECT_EQ(hub.process_.Wait(kStopLimitMs), 0) << hub.process_.Output();
}

TEST(HubLifecycle, BusyWebPortRaisesOneDailyAlertAndEndsWithMinusOne) {
  HubRun hub;
  hub.WriteIni();
  int holder = HoldPort(hub.web_port_);
  ASSERT_GE(holder, 0);

  const std::string failure = std::string(kTitle) + " not started, unable to allocate web port " +
                              std::to_string(hub.web_port_);
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(hub.process_.Start(hub.Argv(), hub.Env()));
    ASSERT_TRUE(hub.process_.WaitForOutput(failure, 60000)) << hub.process_.Output();
    // It waits before it ends, with byte 2 of its block set; a stop request
    // cuts the wait short.
    EXPECT_EQ(hub.ShmByte(2), 1);
    EXPECT_EQ(hub.ShmByte(1), 0);
    EXPECT_TRUE(testsupport::FileExists(hub.DataFile("SOCKET.ERR")));
    // It names the setting, its value, why, and what to change.
    EXPECT_TRUE(hub.process_.WaitForOutput("WebPort " + std::to_string(hub.web_port_) +
                                               " is in use by another program. Set WebPort in [SMSGW] of "
                                               "SMSGW.INI to a free port.",
                                           60000))
        << hub.process_.Output();
    ASSERT_TRUE(hub.process_.Signal(SIGTERM));
    EXPECT_EQ(hub.process_.Wait(kStopLimitMs), 255) << hub.process_.Output();
  }
  // The second failure on the same day raises no second alert.
  std::vector<std::string> mails = hub.AlertMails();
  EXPECT_EQ(CountContaining(mails, failure), 1);
  EXPECT_EQ(CountContaining(mails, "Subject:  QorSMS Alert - ERROR"), 1);
  EXPECT_EQ(CountContaining(mails, "service started."), 0);
  close(holder);
}

// Values that are not taken as written are listed at start, each with the
// value used; a link whose line cannot work is not started.
TEST(HubLifecycle, BadSettingsAreReportedAtStart) {
  HubRun hub;
  hub.WriteIni("DefaultMsgLimitPerDay=12abc\r\nWebPortSSL=44x3\r\nModem1=SMPP - 127.0.0.1:99999\r\n",
               "[SMPP - 127.0.0.1:99999]\r\nUserName=gw\r\n[SMPP - 127.0.0.1:2]\r\nUserName=old\r\n");
  ASSERT_TRUE(hub.Start());
  const std::string out = hub.process_.Output();
  for (const char* line : {
           "SMSGW.INI [SMSGW] DefaultMsgLimitPerDay=12abc: not a number, 12 used",
           "SMSGW.INI [SMSGW] WebPortSSL=44x3: not a number, 0 used",
           "SMSGW.INI [SMSGW] Modem1=SMPP - 127.0.0.1:99999: port out of range, link not started",
           "SMSGW.INI [SMPP - 127.0.0.1:2]: no ModemN line names this link section",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  EXPECT_EQ(hub.Stop(kStopLimitMs), 0) << hub.process_.Output();
}

TEST(HubLifecycle, CrashInAThreadWritesTheReportAndEndsWith177) {
  HubRun hub;
  hub.WriteIni();
  ASSERT_TRUE(hub.process_.Start(hub.Argv(), hub.Env({"OXEL_DEBUG_CRASH_THREAD=1"})));
  EXPECT_EQ(hub.process_.Wait(60000), 177) << hub.process_.Output();
  std::vector<std::string> lines = testsupport::CrlfLines(hub.Read("EXCEPT.LOG"));
  ASSERT_EQ(lines.size(), 4u) << hub.Read("EXCEPT.LOG");
  EXPECT_EQ(lines[0].rfind("Exception occurred in thread #", 0), 0u);
  EXPECT_NE(lines[0], "Exception occurred in thread #0");
  EXPECT_EQ(lines[1], "Thread Description:  CrashTestThread");
  EXPECT_NE(lines[2].find(", "), std::string::npos);
  EXPECT_NE(lines[2].find(" @ "), std::string::npos);
  EXPECT_EQ(lines[3], "-------");
}

TEST(HubLifecycle, DataFolderThatCannotBeWrittenIsAClearError) {
  HubRun hub;
  hub.WriteIni();
  ASSERT_EQ(chmod(hub.dir_.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(hub.data_.c_str(), 0555), 0);
  std::vector<std::string> argv = hub.Argv();
  std::vector<std::string> env = hub.Env();
  testsupport::TempDir programs;
  if (geteuid() == 0) {
    // The superuser writes anywhere: run as nobody, from a copy of the
    // program and its libraries that nobody may reach wherever the checkout
    // sits (a folder only root may enter, as mktemp -d makes).
    ASSERT_EQ(chmod(programs.Path().c_str(), 0755), 0);
    for (const std::string& name : ListFolder(testsupport::BinDir().c_str(), nullptr, EntryKind::Files)) {
      if (name != "oxelhub" && name.find(".so") == std::string::npos) continue;
      std::filesystem::copy_file(testsupport::BinDir() + "/" + name, programs.File(name));
      ASSERT_EQ(chmod(programs.File(name).c_str(), 0755), 0);
    }
    argv[0] = programs.File("oxelhub");
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    env.push_back("LD_LIBRARY_PATH=" + programs.Path());
  }
  testsupport::ProcessResult r = testsupport::RunProcess(argv, "", 60000, env);
  chmod(hub.data_.c_str(), 0770);
  EXPECT_EQ(r.exit_code, 255) << r.err;
  EXPECT_NE(r.err.find("The data folder " + hub.data_ + "/ cannot be written"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
}

}  // namespace
