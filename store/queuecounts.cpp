/*
 * Walks the outbound queue and then the inbound folder, and adds the number of matching files to
 * the statistics counters.
 */
#include "store/queuecounts.h"

#include <cstdint>

#include "common/text.h"
#include "store/counters.h"
#include "store/queuedirs.h"
#include "store/queuescan.h"
#include "platform/names.h"

void CountQueuedFiles() {
  char folder[kQueueFolderSize];
  QueueScanState scan;
  uint32_t count = 0;
  if (GetQueueDir(folder, nullptr, 0, nullptr) &&
      FindFirstQueueFile(&scan, folder, "*.REQ")) {
    do {
      // The MMSC's notification queues are not the gateway's queue.
      bool mmsc = scan.InSubFolder && FindNoCase(scan.SubFolder, kMmscNotifyQueuePrefix) == scan.SubFolder;
      if (!mmsc) ++count;
    } while (FindNextQueueFile(&scan));
  }
  // Reached also when no scan was started, and needed before scan is used again below.
  CloseQueueFind(&scan);
  if (count) AddStatsCounter(SMSQSIZE, count);

  GetSMSInDir(folder);
  const struct {
    const char* pattern;
    StatsCounterType type;
  } kInbound[] = {{"*.IN", SMSINQSIZE}, {"*.REC", SMSINQSIZE}, {"*.RCT", SMSRCPTQSIZE}};
  for (const auto& kind : kInbound) {
    // Started afresh for each pattern: *.IN and *.REC add to the same counter, and a count carried
    // over would enter it twice.
    count = 0;
    if (FindFirstQueueFile(&scan, folder, kind.pattern)) {
      do ++count;
      while (FindNextQueueFile(&scan));
    }
    CloseQueueFind(&scan);
    if (count) AddStatsCounter(kind.type, count);
  }
}
