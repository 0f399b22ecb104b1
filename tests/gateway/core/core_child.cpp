// The child processes of the gateway core tests: this binary started again
// with OXEL_CORE_CHILD set runs one mode and exits. Without the variable the
// entry is skipped.
//
//   bulk   one pass of the bulk queue on the data folder OXEL_CORE_DATA; with
//          OXEL_CORE_KILL_AFTER=n the process kills itself (SIGKILL) right
//          after publishing its n-th queue file, before it could record it.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "gateway/core/bulkqueue.h"
#include "store/storesettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/paths.h"
#include "tests/gateway/core/queue_fixture.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

long g_kill_after = 0;
long g_published = 0;

void CountAndMaybeDie(const char*) {
  if (++g_published == g_kill_after) kill(getpid(), SIGKILL);
}

}  // namespace

TEST(CoreChild, Run) {
  std::string mode = Env("OXEL_CORE_CHILD");
  if (mode.empty()) GTEST_SKIP() << "runs only as a child of another test";
  ASSERT_EQ(SetDataDirectory(Env("OXEL_CORE_DATA").c_str()), 1);
  SMSIniSetFilename(nullptr);
  QueueStoreSettings = StoreSettings();
  if (mode == "bulk") {
    g_kill_after = std::atol(Env("OXEL_CORE_KILL_AFTER").c_str());
    SetBulkFilePublishedHookForTest(CountAndMaybeDie);
    ProcessBulkQueuePass();
  } else {
    FAIL() << "unknown mode " << mode;
  }
}

int RunCoreChild(const std::string& mode, const std::vector<std::string>& env) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = '\0';
  std::vector<std::string> all = {"OXEL_CORE_CHILD=" + mode};
  all.insert(all.end(), env.begin(), env.end());
  testsupport::ProcessResult r =
      testsupport::RunProcess({self, "--gtest_filter=CoreChild.Run"}, "", 120000, all);
  if (r.exit_code != 0 && r.exit_code != 128 + SIGKILL) ADD_FAILURE() << r.out << r.err;
  return r.exit_code;
}
