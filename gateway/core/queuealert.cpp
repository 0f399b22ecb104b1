/*
 * Counts the request files waiting in the outbound queue, compares the count with the configured
 * threshold and mails a warning or a resolution notice. ThreadScanAlerts drives ScanAlertsPass,
 * which takes its number from CountOutboundQueue and remembers in g_last_alert whether an alert is
 * outstanding. That variable has no lock, so passes must not run on two threads at once.
 */
#include "gateway/core/queuealert.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/debuglog.h"
#include "common/fileutil.h"
#include "common/runtime.h"
#include "gateway/core/settings.h"
#include "gateway/core/store/alerts.h"
#include "gateway/core/store/queuedirs.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr char kTag[] = "ThreadScanAlerts";
constexpr time_t kAlertInterval = 3600;

// When the outstanding alert was sent (seconds since 1970); 0 when none is
// outstanding. Only the alert thread uses it.
time_t g_last_alert = 0;

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }

}  // namespace

uint32_t CountOutboundQueue() {
  char queue[kQueueFolderSize];
  if (!GetQueueDir(queue, nullptr, 0, nullptr)) return 0;
  uint32_t count = CountFiles((std::string(queue) + "*.REQ").c_str());
  for (const std::string& sub : ListFolder(queue, nullptr, EntryKind::Folders)) {
    if (Stopping()) break;
    char folder[kQueueFolderSize];
    if (!GetQueueDir(folder, sub.c_str(), 0, nullptr)) continue;
    count += CountFiles((std::string(folder) + "*.REQ").c_str());
  }
  return count;
}

uint32_t ScanAlertsPass() {
  uint32_t count = CountOutboundQueue();
  uint32_t threshold = CurrentGatewayConfig()->Values.AlertEMailQueueSize;
  time_t now = ClockNowSeconds();
  char text[200];
  if (threshold != 0 && count > threshold) {
    // After an alert at second 10000 the next one can go at 13601, since the comparison is strict.
    // With g_last_alert at 0 the first excess is mailed at once.
    if (g_last_alert + kAlertInterval < now) {
      g_last_alert = now;
      std::snprintf(text, sizeof text,
                    "Message Queue Size Alert:  %u messages are in the outbound SMS queue", count);
      DebugLog(kTag, text);
      SendAlertEMail(AlertWarning, text);
    }
  } else if (g_last_alert != 0) {
    // Clearing this lets the next excess alert at once instead of waiting out the hour.
    g_last_alert = 0;
    std::snprintf(text, sizeof text,
                  "Resolved:  Message Queue Size no longer exceeds threshold (%u messages in "
                  "outbound SMS queue)",
                  count);
    DebugLog(kTag, text);
    SendAlertEMail(AlertInformation, text);
  }
  return count;
}

void ThreadScanAlerts(int /*argument*/) {
  while (!Stopping()) {
    ScanAlertsPass();
    for (int i = 0; i < 30 && !Stopping(); ++i) SleepMs(2000);
    // On a stop the save is left to ShutdownGateway, which does it once the threads have ended.
    if (!Stopping()) SaveUniqueId();
  }
}

void ResetQueueSizeAlertForTest() { g_last_alert = 0; }
