// A new message for two recipients of one outbound route: DeliverMMSMessage
// writes the status file's [Message] section and queues one entry (control
// file, then message file), three files made durable, with 1 and 4
// delivering threads, beside the bare loop that makes three files durable
// one by one (create, write, fsync, rename, fsync the folder). Messages per
// second; the ratio of the two is the figure to read. Same run, same file
// system.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/vaspentries.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/storesettings.h"

namespace {

std::atomic<uint32_t> g_number{0};

const std::string& DataFolder() {
  static std::string folder = [] {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vaspentrybench-XXXXXX";
    char* made = mkdtemp(templ.data());
    if (!made) std::abort();
    std::string f = std::string(made) + "/";
    SetDataDirectory(made);
    std::string mmsc = f + "MMSC.INI", smsgw = f + "SMSGW.INI";
    const char mmsc_text[] = "[MMSC]\r\nHostName=mmsc.example.com\r\nEnableBulkVASPQ=No\r\n";
    const char smsgw_text[] = "[SMSGW]\r\n";
    WriteFileAtomic(mmsc.c_str(), mmsc_text, sizeof mmsc_text - 1);
    WriteFileAtomic(smsgw.c_str(), smsgw_text, sizeof smsgw_text - 1);
    MMSCIniSetFilename(mmsc.c_str());
    SMSIniSetFilename(smsgw.c_str());
    ReloadMmscSettings();
    ReloadStoreSettings();
    UseVaspEntriesPhase();
    return f;
  }();
  return folder;
}

// m-send-req, From insert-address, To a route recipient, Subject, text/plain "hi".
const std::vector<uint8_t>& Pdu() {
  static std::vector<uint8_t> pdu = [] {
    static const char kOctets[] =
        "\x8C\x80\x98T1\0\x8D\x92\x89\x01\x81\x97+15550002/TYPE=VASP:acme\0\x96Hi\0\x84\x83hi";
    return std::vector<uint8_t>(kOctets, kOctets + sizeof kOctets - 1);
  }();
  return pdu;
}

void BM_DeliverToTwoRouteRecipients(benchmark::State& state) {
  DataFolder();
  char error[kDeliverErrorTextSize];
  for (auto _ : state) {
    uint32_t n = g_number.fetch_add(1) + 1;
    char store[32];
    std::snprintf(store, sizeof store, "20261217/15/%08X", n);
    std::string a = "TO: +15550002/TYPE=VASP:acme", b = "CC: +15550003/TYPE=VASP:acme";
    char* list[] = {a.data(), b.data()};
    if (!DeliverMMSMessage(list, 2, "+15550001", "+15550001/TYPE=PLMN", "", "127.0.0.1", "bench", n, store, "",
                           0, 0, Pdu().data(), static_cast<int>(Pdu().size()), nullptr, error, nullptr, nullptr)) {
      state.SkipWithError("delivery failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareThreeDurableFiles(benchmark::State& state) {
  std::string folder = DataFolder() + "bare" + std::to_string(state.thread_index()) + "/";
  CreateFolders(folder.c_str(), false);
  std::string data(400, 'x');
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  for (auto _ : state) {
    uint32_t n = g_number.fetch_add(1) + 1;
    for (int k = 0; k < 3; ++k) {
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

}  // namespace

BENCHMARK(BM_DeliverToTwoRouteRecipients)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareThreeDurableFiles)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK_MAIN();
