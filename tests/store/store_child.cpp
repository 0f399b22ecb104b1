// The child processes of the queue-store tests: this binary started again
// with OXEL_STORE_CHILD set runs one mode and exits. Without the variable the
// entry is skipped.
//
//   ids      OXEL_STORE_COUNT ids from NextUniqueId, one per line, into
//            OXEL_STORE_OUT; then, with OXEL_STORE_SAVE set, SaveUniqueId;
//            with OXEL_STORE_CRASH set the process kills itself instead of
//            ending.
//   consume  scans OXEL_STORE_QUEUE for "*.REQ" like a link thread: claims
//            each file, loads it, writes its PhoneNumber into OXEL_STORE_OUT
//            (one line each) and deletes it; ends when OXEL_STORE_STOP exists
//            and a scan finds nothing.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "store/queuescan.h"
#include "platform/files.h"
#include "tests/store/store_fixture.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void AppendLine(int fd, const std::string& line) {
  std::string text = line + "\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void RunIds() {
  int out = open(Env("OXEL_STORE_OUT").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0660);
  ASSERT_GE(out, 0);
  int count = std::atoi(Env("OXEL_STORE_COUNT").c_str());
  for (int i = 0; i < count; ++i) AppendLine(out, std::to_string(NextUniqueId()));
  close(out);
  if (!Env("OXEL_STORE_SAVE").empty()) SaveUniqueId();
  if (!Env("OXEL_STORE_CRASH").empty()) kill(getpid(), SIGKILL);
}

void RunConsume() {
  std::string queue = Env("OXEL_STORE_QUEUE");
  std::string stop = Env("OXEL_STORE_STOP");
  int out = open(Env("OXEL_STORE_OUT").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0660);
  ASSERT_GE(out, 0);
  for (;;) {
    bool stopping = access(stop.c_str(), F_OK) == 0;
    int found = 0;
    QueueScanState scan;
    if (FindFirstQueueFile(&scan, queue.c_str(), "*.REQ")) {
      do {
        ++found;
        std::string path = queue + "/" + scan.Result;
        FileClaim claim;
        if (ClaimFile(path.c_str(), O_RDWR, &claim) != ClaimOk) continue;
        SMSMessageRecord m;
        LoadSMSMessage(claim.fd, &m);
        AppendLine(out, m.PhoneNumber);
        ASSERT_EQ(DeleteClaimedFile(path.c_str(), &claim), 1);
      } while (FindNextQueueFile(&scan));
    }
    CloseQueueFind(&scan);
    if (stopping && found == 0) break;
  }
  close(out);
}

}  // namespace

TEST(StoreChild, Run) {
  std::string mode = Env("OXEL_STORE_CHILD");
  if (mode.empty()) GTEST_SKIP() << "runs only as a child of another test";
  if (mode == "ids") {
    RunIds();
  } else if (mode == "consume") {
    RunConsume();
  } else {
    FAIL() << "unknown mode " << mode;
  }
}

namespace {

std::vector<std::string> ChildArgv() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = '\0';
  return {self, "--gtest_filter=StoreChild.Run"};
}

std::vector<std::string> ChildEnv(const std::string& mode, const std::vector<std::string>& env) {
  std::vector<std::string> all = {"OXEL_STORE_CHILD=" + mode};
  all.insert(all.end(), env.begin(), env.end());
  return all;
}

}  // namespace

bool StartStoreChild(testsupport::BackgroundProcess* child, const std::string& mode,
                     const std::vector<std::string>& env) {
  return child->Start(ChildArgv(), ChildEnv(mode, env));
}

int RunStoreChild(const std::string& mode, const std::vector<std::string>& env) {
  testsupport::ProcessResult r = testsupport::RunProcess(ChildArgv(), "", 120000, ChildEnv(mode, env));
  if (r.exit_code != 0 && r.exit_code != 128 + SIGKILL) ADD_FAILURE() << r.out << r.err;
  return r.exit_code;
}
