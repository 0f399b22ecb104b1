// The run script with the SMSC simulator (scripts/run.sh --smsc): a stop
// signal to the script reaches the gateway and the simulator, the script
// waits for both and exits with the gateway's status, and no process it
// started is left running. The programs are the ones of this build.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e/hub_fixture.h"
#include "tests/support/testsupport.h"

namespace {

// The process ids whose command line holds every one of the words.
std::vector<int> ProcessesWith(const std::vector<std::string>& words) {
  std::vector<int> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string cmdline;
    if (!testsupport::ReadFileText("/proc/" + std::string(e->d_name) + "/cmdline", &cmdline)) continue;
    for (char& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    bool all = true;
    for (const std::string& w : words) all = all && cmdline.find(w) != std::string::npos;
    if (all) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

TEST(RunScript, AStopSignalReachesEveryProcessItStartedAndIsWaitedFor) {
  const std::string root = testsupport::PeersDir() + "/../..";
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    HubRun hub;
    const int smsc_port = testsupport::FreeLoopbackPort();
    const std::string link = "SMPP - 127.0.0.1:" + std::to_string(smsc_port);
    hub.WriteIni("Modem1=" + link + "\r\n", "[" + link + "]\r\nUserName=demo\r\nPassword=demo\r\n");
    std::vector<std::string> argv = {"bash", root + "/scripts/run.sh", "--smsc", std::to_string(smsc_port),
                                     "--data", hub.data_};
    ASSERT_TRUE(hub.process_.Start(argv, hub.Env({"OXEL_NO_BUILD=1", "OXEL_BUILD=" + testsupport::BinDir() + "/.."})));
    ASSERT_TRUE(hub.process_.WaitForOutput("service started.", 120000)) << hub.process_.Output();
    const std::vector<std::string> gateway = {"oxelhub", "--data " + hub.data_};
    const std::vector<std::string> simulator = {"smsc.js", "--port " + std::to_string(smsc_port)};
    ASSERT_EQ(ProcessesWith(gateway).size(), 1u);
    ASSERT_EQ(ProcessesWith(simulator).size(), 1u);

    ASSERT_TRUE(hub.process_.Signal(signal_number));
    // The gateway's orderly stop is the script's status.
    EXPECT_EQ(hub.process_.Wait(120000), 0) << hub.process_.Output();
    EXPECT_NE(hub.process_.Output().find("Shutdown complete!"), std::string::npos) << hub.process_.Output();
    EXPECT_TRUE(ProcessesWith(gateway).empty());
    EXPECT_TRUE(ProcessesWith(simulator).empty());
    // The simulator's log is where the script says.
    EXPECT_TRUE(testsupport::FileExists(hub.DataFile("smsc-simulator.log")));
  }
}

}  // namespace
