// A new message for two recipients of one outbound route: DeliverMMSMessage
// writes the status file's [Message] section and queues one entry (control
// file, then message file), three files made durable, with 1 and 4
// delivering threads, beside the bare loop that makes three files durable
// one by one (create, write, fsync, rename, fsync the folder). Messages per
// second; the ratio of the two is the figure to read. Same run, same file
// system.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/delivery_bench_support.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/vaspentries.h"

namespace {

const std::string& DataFolder() {
  static const std::string& folder = DeliveryBenchFolder("vaspentrybench", "[MMSC]\r\nHostName=mmsc.example.com\r\nEnableBulkVASPQ=No\r\n");
  static const bool phase_set = (UseVaspEntriesPhase(), true);
  (void)phase_set;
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
    uint32_t n = NextBenchNumber();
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

void BM_BareThreeDurableFiles(benchmark::State& state) { BareDurableFiles(state, DataFolder(), 3); }

}  // namespace

BENCHMARK(BM_DeliverToTwoRouteRecipients)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareThreeDurableFiles)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK_MAIN();
