// The queue store's round of one message: a writer publishes a queue file, a
// consumer claims it, loads it and deletes it. Beside it, the bare system
// calls of the same round on the same folder (create, write, flush, rename,
// flush the folder, unlink), the limit of a design that keeps every message
// on disk before it is acknowledged. Both report files per second.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "store/storesettings.h"
#include "common/fileutil.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

// A data folder of its own under $TMPDIR, made once.
const std::string& Folder() {
  static std::string folder = [] {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/queuebench-XXXXXX";
    char* made = mkdtemp(templ.data());
    if (!made) std::abort();
    SetDataDirectory(made);
    std::snprintf(QueueStoreSettings.MessageIDPrefix, sizeof QueueStoreSettings.MessageIDPrefix, "GW");
    return std::string(made) + "/Q/";
  }();
  return folder;
}

const std::string& MessageText() {
  static std::string text = [] {
    SMSMessageRecord m{};
    std::strcpy(m.PhoneNumber, "+447700900123");
    std::strcpy(m.Sender, "Shop");
    std::strcpy(m.SubmittedBy, "192.0.2.7");
    std::strcpy(m.SubmitUser, "alice");
    std::strcpy(m.Data, "Your order 1234 has been sent.\nThank you for shopping with us.");
    m.Flags = SMSFlagReceiptRequested;
    std::string t;
    FormatSMSMessageFile(m, false, &t);
    return t;
  }();
  return text;
}

void QueueStoreRound(benchmark::State& state) {
  const std::string& folder = Folder();
  const std::string& text = MessageText();
  CreateFolders(folder.c_str(), false);
  for (auto _ : state) {
    char path[kQueueFolderSize];
    if (!CreateUniqueFile(path, folder.c_str(), "req", text.data(), text.size())) {
      state.SkipWithError("create failed");
      break;
    }
    FileClaim claim;
    if (ClaimFile(path, O_RDWR, &claim) != ClaimOk) {
      state.SkipWithError("claim failed");
      break;
    }
    SMSMessageRecord m;
    LoadSMSMessage(claim.fd, &m);
    benchmark::DoNotOptimize(m.PhoneNumber[0]);
    DeleteClaimedFile(path, &claim);
  }
  state.SetItemsProcessed(state.iterations());
}

std::atomic<unsigned> g_bare_counter{0};

void BareRound(benchmark::State& state) {
  const std::string& folder = Folder();
  const std::string& text = MessageText();
  CreateFolders(folder.c_str(), false);
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  for (auto _ : state) {
    unsigned n = g_bare_counter++;
    char temp[512], final_path[512];
    std::snprintf(temp, sizeof temp, "%s.~bare-%u", folder.c_str(), n);
    std::snprintf(final_path, sizeof final_path, "%sBARE%08X.req", folder.c_str(), n);
    int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        fsync(fd) != 0 || close(fd) != 0 ||
        renameat2(AT_FDCWD, temp, AT_FDCWD, final_path, RENAME_NOREPLACE) != 0 || fsync(dir) != 0) {
      state.SkipWithError("bare round failed");
      break;
    }
    char buf[1024];
    fd = open(final_path, O_RDWR | O_CLOEXEC);
    benchmark::DoNotOptimize(read(fd, buf, sizeof buf));
    close(fd);
    unlink(final_path);
  }
  close(dir);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(QueueStoreRound)->Threads(1)->Threads(4)->UseRealTime()->MinTime(3.0);
BENCHMARK(BareRound)->Threads(1)->Threads(4)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DeleteDirectoryTree(DataDirectory());
  return 0;
}
