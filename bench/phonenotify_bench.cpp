// A new message for one phone on the SMS road: DeliverMMSMessage stores the
// retrieve-conf, writes the status file and queues the notification SMS
// (three files made durable: the notification fits one SMS), with 1 and 4 delivering threads, beside the
// bare loop that makes three files durable one by one (create, write,
// fsync, rename, fsync the folder). Messages per second; the ratio of the
// two is the figure to read. Same run, same file system.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/delivery_bench_support.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/phonenotify.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/storesettings.h"

namespace {

const std::string& DataFolder() {
  static const std::string& folder = DeliveryBenchFolder(
      "notifybench", "[MMSC]\r\nHostName=mmsc.example.com\r\nShortMMSNotification=Yes\r\n");
  static const bool phase_set = (UsePhoneNotificationPhase(), true);
  (void)phase_set;
  return folder;
}

// m-send-req, From insert-address, To a phone, Subject, text/plain "hi".
const std::vector<uint8_t>& Pdu() {
  static std::vector<uint8_t> pdu = [] {
    static const char kOctets[] =
        "\x8C\x80\x98T1\0\x8D\x92\x89\x01\x81\x97+15550002/TYPE=PLMN\0\x96Hi\0\x84\x83hi";
    return std::vector<uint8_t>(kOctets, kOctets + sizeof kOctets - 1);
  }();
  return pdu;
}

void BM_DeliverToOnePhoneBySms(benchmark::State& state) {
  DataFolder();
  std::string entry = "TO: +15550002/TYPE=PLMN";
  char error[kDeliverErrorTextSize];
  for (auto _ : state) {
    uint32_t n = NextBenchNumber();
    char store[32];
    std::snprintf(store, sizeof store, "20261217/15/%08X", n);
    std::string copy = entry;
    char* list[] = {copy.data()};
    if (!DeliverMMSMessage(list, 1, "+15550001", "+15550001/TYPE=PLMN", "", "127.0.0.1", "bench", n, store, "",
                           0, 0, Pdu().data(), static_cast<int>(Pdu().size()), nullptr, error, nullptr, nullptr)) {
      state.SkipWithError("delivery failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareThreeDurableFiles(benchmark::State& state) { BareDurableFiles(state, DataFolder(), 3); }

}  // namespace

BENCHMARK(BM_DeliverToOnePhoneBySms)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareThreeDurableFiles)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK_MAIN();
