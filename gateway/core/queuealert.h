// The queue-size alert: ThreadScanAlerts counts the outbound queue once a
// minute and mails an alert (a warning) when it holds more messages than
// AlertEMailQueueSize of [SMSGW], at most once an hour while it stays above,
// and one "Resolved:" notice (information) when it falls back to the
// threshold or the threshold is turned off (0 or empty). The threshold comes
// from the current configuration (gateway/core/settings.h), which also notes
// when [IPNotify] of MMSC.INI gets entries. It saves the unique-id counter
// every minute.
#pragma once

#include <cstdint>

// The "*.REQ" files of the outbound queue folder and of each of its
// immediate sub-folders (not deeper).
uint32_t CountOutboundQueue();

// One scan (the work of ThreadScanAlerts between its waits): the count and
// the alert or its resolution. Returns the count.
uint32_t ScanAlertsPass();

// The thread (main starts one): a scan, then a wait of 60 seconds in sleeps
// of 2 seconds and SaveUniqueId, until Runtime.ShutdownRequested. The
// argument is not read.
void ThreadScanAlerts(int argument);

// Tests: forgets an outstanding alert, as at the start of the process.
void ResetQueueSizeAlertForTest();
