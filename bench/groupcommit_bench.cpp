// Durable acceptance of new queue files: files per second that the store's
// commit step makes durable with 1, 8 and 32 writers at once, beside the
// bare per-file loop that it replaces (write, fsync, rename, fsync the
// folder: one file at a time) and the same loop without any flush (the
// ceiling of a design that never syncs). Two bare batch loops of 32 files
// compare the two ways a round can flush: fdatasync of each file after
// starting their writeback, or one syncfs of the whole file system. Last,
// the loop and the store at 32 writers in five pairs, each ratio taken
// within its pair (the median pair is the figure to read against the loop).
// Every figure is measured in the same run on the same folder's file system.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/fileutil.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/groupcommit.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "store/storesettings.h"

namespace {

// A data folder of its own under $TMPDIR, made once.
const std::string& DataFolder() {
  static std::string folder = [] {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/commitbench-XXXXXX";
    char* made = mkdtemp(templ.data());
    if (!made) std::abort();
    SetDataDirectory(made);
    std::snprintf(QueueStoreSettings.MessageIDPrefix, sizeof QueueStoreSettings.MessageIDPrefix, "GW");
    return std::string(made) + "/";
  }();
  return folder;
}

// A folder per benchmark, so that none grows from another's files.
std::string FolderFor(const char* name) {
  std::string folder = DataFolder() + name + "/";
  CreateFolders(folder.c_str(), false);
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

// One new queue file written and handed to the commit step.
bool StoreFile(const std::string& folder, const std::string& text) {
  NewQueueFile file;
  char path[kQueueFolderSize];
  return BeginUniqueFile(&file, folder.c_str(), "req", true) && WriteAll(file.File.fd, text.data(), text.size()) &&
         CommitQueueFile(&file, path);
}

void StoreCommit(benchmark::State& state) {
  static std::string folder;
  if (state.thread_index() == 0) folder = FolderFor(("store" + std::to_string(state.threads())).c_str());
  const std::string& text = MessageText();
  GroupCommitCounts before = GetGroupCommitCounts();
  for (auto _ : state) {
    if (!StoreFile(folder, text)) {
      state.SkipWithError("commit failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    GroupCommitCounts after = GetGroupCommitCounts();
    uint64_t rounds = after.Rounds - before.Rounds;
    state.counters["files_per_round"] =
        rounds ? static_cast<double>(after.Files - before.Files) / static_cast<double>(rounds) : 0.0;
  }
}

std::atomic<unsigned> g_bare_counter{0};

// One file: write, (flush), name, (flush the folder, open as dir).
bool BareFile(const std::string& folder, int dir, bool flush) {
  const std::string& text = MessageText();
  unsigned n = g_bare_counter++;
  char temp[512], final_path[512];
  std::snprintf(temp, sizeof temp, "%s.~bare-%u", folder.c_str(), n);
  std::snprintf(final_path, sizeof final_path, "%sBARE%08X.req", folder.c_str(), n);
  int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            (!flush || fsync(fd) == 0);
  if (fd >= 0 && close(fd) != 0) ok = false;
  return ok && renameat2(AT_FDCWD, temp, AT_FDCWD, final_path, RENAME_NOREPLACE) == 0 &&
         (!flush || fsync(dir) == 0);
}

void BareLoop(benchmark::State& state, bool flush) {
  static std::string folder;
  if (state.thread_index() == 0) folder = FolderFor(flush ? "bare" : "ceiling");
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  for (auto _ : state) {
    if (!BareFile(folder, dir, flush)) {
      state.SkipWithError("bare loop failed");
      break;
    }
  }
  close(dir);
  state.SetItemsProcessed(state.iterations());
}

void BarePerFileFsync(benchmark::State& state) { BareLoop(state, true); }
void BareNoFsync(benchmark::State& state) { BareLoop(state, false); }

// 32 files a round: write all, flush them (each, or the file system), name
// all, flush the folder once.
void BareBatch(benchmark::State& state, bool use_syncfs) {
  const std::string folder = FolderFor(use_syncfs ? "batch-syncfs" : "batch-fdatasync");
  const std::string& text = MessageText();
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  constexpr int kBatch = 32;
  unsigned n = 0;
  for (auto _ : state) {
    int fds[kBatch];
    char temps[kBatch][512], finals[kBatch][512];
    bool ok = true;
    for (int i = 0; i < kBatch; ++i, ++n) {
      std::snprintf(temps[i], sizeof temps[i], "%s.~b-%u", folder.c_str(), n);
      std::snprintf(finals[i], sizeof finals[i], "%sB%08X.req", folder.c_str(), n);
      fds[i] = open(temps[i], O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
      ok = ok && fds[i] >= 0 && write(fds[i], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    if (use_syncfs) {
      ok = ok && syncfs(dir) == 0;
    } else {
      for (int i = 0; i < kBatch; ++i) sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
      for (int i = 0; i < kBatch; ++i) ok = ok && fdatasync(fds[i]) == 0;
    }
    for (int i = 0; i < kBatch; ++i) {
      close(fds[i]);
      ok = ok && renameat2(AT_FDCWD, temps[i], AT_FDCWD, finals[i], RENAME_NOREPLACE) == 0;
    }
    ok = ok && fsync(dir) == 0;
    if (!ok) {
      state.SkipWithError("batch failed");
      break;
    }
  }
  close(dir);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BareBatchFdatasync(benchmark::State& state) { BareBatch(state, false); }
void BareBatchSyncfs(benchmark::State& state) { BareBatch(state, true); }

// The store at 32 writers against the per-file loop in pairs, one right
// after the other, five times: a virtual disk's flushes can change speed
// twofold within a minute (after a run that deleted many files), which moves
// two figures taken seconds apart, so the ratio of the bar is read from each
// pair and the median pair reported.
void StoreVsLoopPairs(benchmark::State& state) {
  constexpr int kPairs = 5, kLoopFiles = 300, kWriters = 32, kFilesEach = 50;
  const std::string bare = FolderFor("pairs-bare");
  const std::string store = FolderFor("pairs-store");
  const std::string& text = MessageText();
  int dir = open(bare.c_str(), O_RDONLY | O_DIRECTORY);
  std::vector<double> loop_rates, store_rates, ratios;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      auto start = std::chrono::steady_clock::now();
      bool ok = dir >= 0;
      for (int i = 0; ok && i < kLoopFiles; ++i) ok = BareFile(bare, dir, true);
      auto middle = std::chrono::steady_clock::now();
      std::atomic<bool> store_ok{true};
      std::vector<std::thread> writers;
      for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&] {
          for (int i = 0; i < kFilesEach && store_ok; ++i) {
            if (!StoreFile(store, text)) store_ok = false;
          }
        });
      }
      for (std::thread& t : writers) t.join();
      auto end = std::chrono::steady_clock::now();
      if (!ok || !store_ok) {
        state.SkipWithError("pair failed");
        break;
      }
      loop_rates.push_back(kLoopFiles / std::chrono::duration<double>(middle - start).count());
      store_rates.push_back(kWriters * kFilesEach / std::chrono::duration<double>(end - middle).count());
      ratios.push_back(store_rates.back() / loop_rates.back());
    }
  }
  if (dir >= 0) close(dir);
  if (ratios.size() != kPairs) return;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["loop_per_s"] = median(loop_rates);
  state.counters["store32_per_s"] = median(store_rates);
  state.counters["ratio_median"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

}  // namespace

BENCHMARK(BarePerFileFsync)->Iterations(300)->UseRealTime();
BENCHMARK(BareNoFsync)->Iterations(3000)->UseRealTime();
BENCHMARK(BareBatchFdatasync)->Iterations(20)->UseRealTime();
BENCHMARK(BareBatchSyncfs)->Iterations(20)->UseRealTime();
BENCHMARK(StoreCommit)->Threads(1)->Iterations(300)->UseRealTime();
BENCHMARK(StoreCommit)->Threads(8)->Iterations(100)->UseRealTime();
BENCHMARK(StoreCommit)->Threads(32)->Iterations(50)->UseRealTime();
BENCHMARK(StoreVsLoopPairs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DeleteDirectoryTree(DataDirectory());
  return 0;
}
