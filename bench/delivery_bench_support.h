// What the delivery benchmarks share: a fresh data folder with the settings
// they need, and the bare loop they are measured beside (files made durable
// one by one: create, write, fsync, rename, fsync the folder).
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/storesettings.h"

// The message numbers of a program's benchmarks.
inline uint32_t NextBenchNumber() {
  static std::atomic<uint32_t> number{0};
  return number.fetch_add(1) + 1;
}

// A new folder under TMPDIR (name + "-XXXXXX") made the data folder, with
// mmsc_text as MMSC.INI and an empty [SMSGW], the settings loaded; ends with
// "/". Made once by the first call.
inline const std::string& DeliveryBenchFolder(const char* name, const char* mmsc_text) {
  static std::string folder = [&] {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    char* made = mkdtemp(templ.data());
    if (!made) std::abort();
    std::string f = std::string(made) + "/";
    SetDataDirectory(made);
    std::string mmsc = f + "MMSC.INI", smsgw = f + "SMSGW.INI";
    const std::string smsgw_text = "[SMSGW]\r\n";
    WriteFileAtomic(mmsc.c_str(), mmsc_text, strlen(mmsc_text));
    WriteFileAtomic(smsgw.c_str(), smsgw_text.data(), smsgw_text.size());
    MMSCIniSetFilename(mmsc.c_str());
    SMSIniSetFilename(smsgw.c_str());
    ReloadMmscSettings();
    ReloadStoreSettings();
    return f;
  }();
  return folder;
}

// The bare loop: count files of 400 bytes made durable one by one each
// iteration, in a folder of the thread's own below folder.
inline void BareDurableFiles(benchmark::State& state, const std::string& folder_base, int count) {
  std::string folder = folder_base + "bare" + std::to_string(state.thread_index()) + "/";
  CreateFolders(folder.c_str(), false);
  std::string data(400, 'x');
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  for (auto _ : state) {
    uint32_t n = NextBenchNumber();
    for (int k = 0; k < count; ++k) {
      std::string tmp = folder + "." + std::to_string(n) + "-" + std::to_string(k);
      std::string final_name = folder + std::to_string(n) + "-" + std::to_string(k);
      int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0660);
      if (fd < 0 || write(fd, data.data(), data.size()) < 0 || fsync(fd) != 0) std::abort();
      close(fd);
      if (rename(tmp.c_str(), final_name.c_str()) != 0 || fsync(dir) != 0) std::abort();
    }
  }
  close(dir);
  state.SetItemsProcessed(state.iterations());
}
