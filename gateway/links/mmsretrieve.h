// MMS retrieval: the network announces an MMS with an m-notification-ind
// sent as a WAP push; the inbound SMS thread writes it into the retrieval
// queue (MMSINQ in the private data folder, a sub-folder per link), and one
// retrieval thread per queue folder fetches each announced message from its
// content location over HTTP(S), confirms it to the network MMSC with an
// m-notifyresp-ind, and hands the message on (a route of the link, else
// storage for an application). Failed attempts are retried, the n-th one n
// minutes after the previous (at most 15), and given up after a day: the
// entry then becomes ".BAD" and an alert is raised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/encoders/mmsnotify.h"
#include "store/wspdialup.h"

// ---- Queue folders and entries ------------------------------------------------

// The queue folder of a link (empty or null: the main folder), ending with
// "/": MMSINQ in the private data folder, with the link name (':', '/',
// '\', '*', '?' replaced by '-') as sub-folder; folders are created when
// missing, and a sub-folder that cannot be made falls back to the main one.
std::string GetInboundMMSQueueDir(const char* link);

// What a WAP push carrying MMS data (an SMS to port 2948) became.
enum class WapPushMMSOutcome {
  Processed,   // queued, a duplicate dropped, or a report handed on
  NotHandled,  // not an MMS notification or report: goes to the two-way step
  Keep,        // the queue entry could not be written: try again later
};

// The WAP push branch of the inbound SMS thread: push_hex is the message's
// Data (hex), recipient its PhoneNumber, link its ModemName. An
// m-notification-ind becomes a queue entry of the link (a notification seen
// before is dropped), and the link's retrieval thread is started; a delivery
// or read report is routed or stored.
WapPushMMSOutcome ProcessWapPushMMS(const char* push_hex, const char* recipient, const char* link);

// ---- The retrieval thread ------------------------------------------------------

// What one pass over a queue folder did.
struct InboundMMSPassResult {
  int Handled = 0;    // messages handed on or refused for their content type
  int Attempted = 0;  // entries that were due and attempted
};

// What a retrieval thread keeps across entries and passes for fetching
// through a WAP gateway: the modem it holds (from oxelwsp's ModemAllocate)
// and the dial-up profile it dialled.
using InboundMMSThreadState = WspDataConnection;

// One pass over the queue folder of link (null or empty: the main folder):
// every due "*.Q" entry is attempted once. Runs on the caller's thread;
// state null: a state of this pass alone.
InboundMMSPassResult ProcessInboundMMSQueuePass(const char* link, InboundMMSThreadState* state = nullptr);

// The end of an idle pass: a modem held while another activity asks for it
// (oxelwsp's ModemRequested) is given back, its dial-up connection hung up
// first.
void EndInboundMMSIdlePass(InboundMMSThreadState* state);
// At shutdown: the modem is given back and the connection hung up.
void ReleaseInboundMMSThreadState(InboundMMSThreadState* state);

// Thread entry: passes over the link's queue folder until shutdown, while
// holding the folder's lock file MMSINQ.LCK (a flock): a second thread of
// the same folder ends at once.
void ThreadProcessInboundMMS(std::string link);

// Starts the retrieval thread of that link's queue folder unless one holds
// its lock.
void StartInboundMMSThread(const char* link);

// At the gateway's start: the main folder's thread, and the thread of every
// link whose queue folder holds entries from an earlier run.
void StartInboundMMSThreads();

// Tests: replaces the start of a link's retrieval thread (null: the real
// thread), so that a test runs the passes itself.
void SetInboundMMSThreadStarterForTest(void (*starter)(const char* link));

// Wakes every retrieval thread from its pause (a new entry, or shutdown).
void WakeInboundMMSThreads();

// The retry spacing and the age of give-up, in minutes.
inline constexpr uint32_t kInboundMMSMaxRetrySpacingMinutes = 15;
inline constexpr uint32_t kInboundMMSGiveUpMinutes = 1440;
