// The start-up count of the files waiting in the queues.
#pragma once

// Counts the waiting files into the queue-size counters (counters.h): "*.REQ"
// of the outbound queue outside the MMSC's "MMSQ__" sub-folders into
// SMSQSIZE, "*.IN" and "*.REC" of SMS-IN into SMSINQSIZE, "*.RCT" into
// SMSRCPTQSIZE. The gateway calls it once at start, right after
// InitStatsCounters has cleared the queue sizes.
void CountQueuedFiles();
