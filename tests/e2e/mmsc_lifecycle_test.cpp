// The MMSC program's life: start and stop with its alerts and event-log
// lines, one instance only, the stop by byte 0 and by the restart trigger, a
// start after a kill, missing configuration files, a left-over dynamic port
// key, the flat user files it moves at start, and a crash in a thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

constexpr char kTitle[] = "Qor SMS/MMS Gateway v2010.01.06";
// Generous: a stop is seen within a second or two.
constexpr int kStopLimitMs = 20000;

// The start alert and the trigger's start value come after the start
// message; the first hourly job (binding the SQL store) shows that the loop
// has begun, so the mail is there and a trigger value written from then on
// is compared with the one of the start.
::testing::AssertionResult StartAndWaitForTheLoop(MmscRun* mmsc) {
  ::testing::AssertionResult started = mmsc->Start();
  if (!started) return started;
  if (!mmsc->process_.WaitForOutput("LoadSQLLibrary:", 60000)) {
    return ::testing::AssertionFailure() << "no first pass:\n" << mmsc->process_.Output();
  }
  return ::testing::AssertionSuccess();
}

int CountContaining(const std::vector<std::string>& texts, const std::string& needle) {
  int n = 0;
  for (const std::string& t : texts) n += t.find(needle) != std::string::npos;
  return n;
}

TEST(MmscLifecycle, StartsAndStopsOnSigtermWithAlertsAndEventLines) {
  MmscRun mmsc;
  mmsc.WriteIni();
  ASSERT_TRUE(StartAndWaitForTheLoop(&mmsc));
  EXPECT_EQ(mmsc.ShmByte(0), 0);
  const std::string started = std::string(kTitle) + " service started.";
  std::vector<std::string> mails = mmsc.AlertMails();
  ASSERT_EQ(mails.size(), 1u);
  // The ports open at start follow the words.
  const std::string ports = "  Using web port " + std::to_string(mmsc.web_port_) + ".  Using SMTP port " +
                            std::to_string(mmsc.smtp_port_) + ".";
  EXPECT_NE(mails[0].find("Subject:  QorSMS Alert - Information\r\n\r\n" + started + ports + "\r\n"),
            std::string::npos)
      << mails[0];

  EXPECT_EQ(mmsc.Stop(kStopLimitMs), 0) << mmsc.process_.Output();
  const std::string stopped = std::string(kTitle) + " service stopped.";
  mails = mmsc.AlertMails();
  EXPECT_EQ(mails.size(), 2u);
  EXPECT_EQ(CountContaining(mails, "\r\n" + stopped + "\r\n"), 1);
  std::string events = mmsc.Read("LOGS/EVENT.LOG");
  EXPECT_NE(events.find(started), std::string::npos) << events;
  EXPECT_NE(events.find(stopped), std::string::npos) << events;
  EXPECT_NE(mmsc.process_.Output().find("Shutdown complete!"), std::string::npos);
  // Today's transaction log was opened; the block is gone with its owner.
  EXPECT_EQ(ListFolder(mmsc.DataFile("MMSCLOGS").c_str(), "MMSC-*.LOG", EntryKind::Files).size(), 1u);
  EXPECT_EQ(mmsc.ShmByte(0), -1);
}

TEST(MmscLifecycle, SecondInstanceIsRefusedWithoutDisturbingTheFirst) {
  MmscRun mmsc;
  mmsc.WriteIni();
  ASSERT_TRUE(StartAndWaitForTheLoop(&mmsc));
  testsupport::ProcessResult second = testsupport::RunProcess(mmsc.Argv(), "", 60000, mmsc.Env());
  EXPECT_EQ(second.exit_code, 255);
  EXPECT_NE(second.err.find(std::string(kTitle) + " is already active on this workstation: process "),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("runs on the data folder " + mmsc.data_ + "."), std::string::npos) << second.err;
  EXPECT_EQ(mmsc.ShmByte(0), 0);
  EXPECT_EQ(mmsc.AlertMails().size(), 1u);
  EXPECT_EQ(mmsc.Stop(kStopLimitMs), 0) << mmsc.process_.Output();
}

TEST(MmscLifecycle, StopsWhenAnotherProgramSetsByteZero) {
  MmscRun mmsc;
  mmsc.WriteIni();
  ASSERT_TRUE(mmsc.Start());
  ASSERT_EQ(mmsc.ShmByte(0, 1), 0);
  EXPECT_EQ(mmsc.process_.Wait(kStopLimitMs), 0) << mmsc.process_.Output();
  EXPECT_NE(mmsc.process_.Output().find("Shutdown complete!"), std::string::npos);
}

TEST(MmscLifecycle, RestartTriggerStopsOnlyWhenRaised) {
  MmscRun mmsc;
  mmsc.WriteIni("ConfigurationUpdateTriggerRestart=Build-9\r\n");
  ASSERT_TRUE(StartAndWaitForTheLoop(&mmsc));
  // Lowered, and equal in another case: it runs on.
  mmsc.WriteIni("ConfigurationUpdateTriggerRestart=Build-8\r\n");
  EXPECT_FALSE(mmsc.process_.WaitForOutput("Restarting for configuration update", 2500));
  mmsc.WriteIni("ConfigurationUpdateTriggerRestart=build-9\r\n");
  EXPECT_FALSE(mmsc.process_.WaitForOutput("Restarting for configuration update", 2500));
  mmsc.WriteIni("ConfigurationUpdateTriggerRestart=Build-A\r\n");
  EXPECT_TRUE(mmsc.process_.WaitForOutput("Restarting for configuration update", kStopLimitMs))
      << mmsc.process_.Output();
  EXPECT_EQ(mmsc.process_.Wait(kStopLimitMs), 0) << mmsc.process_.Output();
}

TEST(MmscLifecycle, NumericTriggerComparesByValue) {
  MmscRun mmsc;
  mmsc.WriteIni("ConfigurationUpdateTriggerRestart=9\r\n");
  ASSERT_TRUE(StartAndWaitForTheLoop(&mmsc));
  mmsc.WriteIni("ConfigurationUpdateTriggerRestart=10\r\n");
  EXPECT_TRUE(mmsc.process_.WaitForOutput("Restarting for configuration update", kStopLimitMs))
      << mmsc.process_.Output();
  EXPECT_EQ(mmsc.process_.Wait(kStopLimitMs), 0) << mmsc.process_.Output();
}

TEST(MmscLifecycle, StartsAfterAKillWithMissingFilesAndAStaleDynamicPort) {
  MmscRun mmsc;
  // No configuration files at all: both are created empty.
  ASSERT_TRUE(mmsc.Start());
  EXPECT_EQ(mmsc.Read("SMSGW.INI"), "");
  // Without settings the web port is 8080; where another program holds it,
  // the port the system chose is the one key written meanwhile.
  const std::string first_ini = mmsc.Read("MMSC.INI");
  const std::string dynamic = "[MMSC]\r\nWebPortDynamic=";
  bool only_dynamic = first_ini.rfind(dynamic, 0) == 0 && first_ini.size() > dynamic.size() + 2 &&
                      first_ini.compare(first_ini.size() - 2, 2, "\r\n") == 0 &&
                      first_ini.find_first_not_of("0123456789", dynamic.size()) == first_ini.size() - 2;
  EXPECT_TRUE(first_ini.empty() || only_dynamic) << first_ini;
  mmsc.process_.Signal(SIGKILL);
  mmsc.process_.Wait(kStopLimitMs);

  // A dynamic port key left by the killed run is removed at the next start;
  // the block and the lock file it left do not keep the next start out.
  ASSERT_TRUE(testsupport::WriteFileText(mmsc.DataFile("MMSC.INI"),
                                         "[MMSC]\r\nWebPortDynamic=40123\r\nDomainName=example.com\r\nWebPort=" +
                                             std::to_string(testsupport::FreeLoopbackPort()) + "\r\nSMTPPort=" +
                                             std::to_string(testsupport::FreeLoopbackPort()) + "\r\n"));
  ASSERT_TRUE(mmsc.Start());
  std::string ini = mmsc.Read("MMSC.INI");
  EXPECT_EQ(ini.find("WebPortDynamic"), std::string::npos) << ini;
  EXPECT_NE(ini.find("DomainName=example.com"), std::string::npos) << ini;
  EXPECT_EQ(mmsc.Stop(kStopLimitMs), 0) << mmsc.process_.Output();
}

// Writes or reads day-counter tables with Python's struct module:
//   write PATH SLOT=VALUE...   |   read PATH SLOT...  (prints the values)
const char kCounterScript[] =
    "import struct, sys\n"
    "op, path = sys.argv[1], sys.argv[2]\n"
    "if op == 'write':\n"
    "    v = [0] * 366\n"
    "    for a in sys.argv[3:]:\n"
    "        s, x = a.split('=')\n"
    "        v[int(s)] = int(x)\n"
    "    open(path, 'wb').write(struct.pack('<366I', *v))\n"
    "else:\n"
    "    v = struct.unpack('<366I', open(path, 'rb').read())\n"
    "    print(' '.join(str(v[int(s)]) for s in sys.argv[3:]))\n";

std::string Counters(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", "-c", kCounterScript};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::ProcessResult r = testsupport::RunProcess(argv, "", 30000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(MmscLifecycle, FlatQuotaFileMergesIntoTheUsersOwn) {
  MmscRun mmsc;
  mmsc.WriteIni();
  const std::string own = mmsc.DataFile("MMSCUSERS/447700/900/447700900123");
  ASSERT_EQ(testsupport::RunProcess({"mkdir", "-p", own}).exit_code, 0);
  Counters({"write", own + "/447700900123-2026.QTA", "0=5", "100=9", "365=4294967295"});
  Counters({"write", mmsc.DataFile("MMSCUSERS/447700900123-2026.QTA"), "0=7", "100=2", "365=1"});
  ASSERT_TRUE(mmsc.Start());
  ASSERT_TRUE(mmsc.process_.WaitForOutput("MoveMMSCUsersFiles: Thread ended", 60000)) << mmsc.process_.Output();
  EXPECT_EQ(Counters({"read", own + "/447700900123-2026.QTA", "0", "100", "365"}), "7 9 4294967295\n");
  EXPECT_FALSE(testsupport::FileExists(mmsc.DataFile("MMSCUSERS/447700900123-2026.QTA")));
  EXPECT_EQ(mmsc.Stop(kStopLimitMs), 0) << mmsc.process_.Output();
}

TEST(MmscLifecycle, CrashInAThreadEndsWith177AndOnlyADebugLine) {
  MmscRun mmsc;
  mmsc.WriteIni("", "Debug=Yes\r\n");
  ASSERT_TRUE(mmsc.process_.Start(mmsc.Argv(), mmsc.Env({"OXEL_DEBUG_CRASH_THREAD=1"})));
  EXPECT_EQ(mmsc.process_.Wait(60000), 177) << mmsc.process_.Output();
  std::string debug = mmsc.Read("MMSCLOGS/MMSCDEBUG.LOG");
  EXPECT_NE(debug.find("UnhandledExceptionFilter:  Exception occurred in thread #"), std::string::npos) << debug;
  EXPECT_EQ(debug.find("Exception occurred in thread #0\r\n"), std::string::npos) << debug;
  EXPECT_FALSE(testsupport::FileExists(mmsc.DataFile("EXCEPT.LOG")));
}

}  // namespace
