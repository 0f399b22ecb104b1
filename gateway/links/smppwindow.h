// Windowed submits of an SMPP link: with a WindowSize other than 0 the link
// thread keeps up to that many submit_sm outstanding on its connection
// instead of waiting for each answer.
//
// For every claimed and routed queue file the link thread allocates an
// SmppWindowEntry (the library's AsyncSubmitRecord and the claimed message),
// hands the record to oxellink with SMPPSubmitMessageAsync and appends it to
// the connection's SmppAsyncSubmitQueue. oxellink marks a record done when
// its answer is read (on the link thread, in SMPPYield or before the next
// submit), when its response time-out has passed, or once the link abandoned
// it; the gateway then completes it exactly as the synchronous loop does:
// success, retry or permanent failure. Completion runs on the completion
// threads ("ThreadSmppSubmitAsyncHelper", [SMSGW] AsyncCallbackThreads of
// them, at least one) or, with SmppSubmitAsyncHelperThread=No, on the link
// thread itself.
//
// Ownership: the queue is shared by the link thread and its completion
// threads; a record is unlinked under the queue's lock before it is
// completed, so exactly one thread completes it, and the link thread waits
// for every completion thread to end (without a time limit) before it
// completes what is left and lets the queue go.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "gateway/links/linksender.h"
#include "gateway/links/linkwake.h"
#include "gateway/links/smpplink.h"
#include "gateway/links/window.h"
#include "smpp/oxellink.h"

// One windowed submit. The record comes first, so the record the library
// hands back is the entry itself.
struct SmppWindowEntry {
  AsyncSubmitRecord Record;
  LinkMessage* Message;  // the claimed file and its loaded message; owned
  uint32_t Key;          // the request's key in the connection's window
};

// The entry of a record that was allocated as part of one.
inline SmppWindowEntry* WindowEntryOf(AsyncSubmitRecord* record) {
  return reinterpret_cast<SmppWindowEntry*>(record);
}

struct SmppAsyncSubmitQueue;
// Finishes one done record (the outcome of its message) and frees it.
using SmppRecordCompletion = std::function<void(SmppAsyncSubmitQueue& queue, AsyncSubmitRecord* record)>;

// The outstanding submits of one connection, in submit order, chained
// through the records' GatewayNext. Lock guards the chain, Depth and
// CompletionThreads.
struct SmppAsyncSubmitQueue {
  std::mutex Lock;
  AsyncSubmitRecord* Head = nullptr;
  AsyncSubmitRecord* Tail = nullptr;
  int32_t Depth = 0;
  int32_t CompletionThreads = 0;
  std::atomic<int32_t> Stop{0};       // set by the link thread to end its completion threads
  std::atomic<int32_t> Throttled{0};  // 1 while the last completed record had status 0x58
  InterfaceEventHandle Event = nullptr;  // ("SmppSubmitAsync", link name); may be null
  char LinkName[kLinkNameSize] = "";
  SmppRecordCompletion Complete;
};

// Appends the record at the tail (Depth + 1; with Debug the line "Depth %u"
// under the tag "SMPPSubmitAsyncQ").
void EnqueueSmppAsyncSubmit(SmppAsyncSubmitQueue& queue, AsyncSubmitRecord* record);
// Sets the abandon flag of every queued record, so that oxellink completes
// each with status -3 at its next sweep.
void AbandonSmppAsyncSubmits(SmppAsyncSubmitQueue& queue);
// Completes done records, the first in submit order first, at most count + 1
// of them. Returns the number completed.
uint32_t CheckSmppSubmitAsyncQ(SmppAsyncSubmitQueue& queue, uint32_t count);
// The number of records queued.
int32_t SmppAsyncSubmitDepth(SmppAsyncSubmitQueue& queue);

// Starts count completion threads on the queue. Returns the number started
// (counted in CompletionThreads from before they run).
int StartSmppSubmitAsyncHelpers(const std::shared_ptr<SmppAsyncSubmitQueue>& queue, int count);
// Sets Stop and waits, without a time limit, until every completion thread
// has ended; the event is signalled while any is still waiting on it.
void StopSmppSubmitAsyncHelpers(SmppAsyncSubmitQueue& queue);

// The gateway's completion of a record: status 0 sends the message's
// success steps (with the SMSC's message id), any other status its failure
// steps, classified like the synchronous loop's (IsPermanentSmppResult); a
// finished message's file is deleted, a retried one keeps its file with the
// new "[ErrorDetail]". Sets the queue's Throttled flag by the status, frees
// the entry.
void CompleteSmppWindowEntry(SmppAsyncSubmitQueue& queue, AsyncSubmitRecord* record);

// The library's SMPPSubmitMessageAsync, null when the bound oxellink lacks it.
using SmppSubmitAsyncEntry = decltype(&::SMPPSubmitMessageAsync);
SmppSubmitAsyncEntry GetSmppSubmitAsyncEntry();
// Tests: use this entry instead (null: the bound library's again).
void SetSmppSubmitAsyncForTest(SmppSubmitAsyncEntry entry);

// The windowed loop of one connection, on the link thread. The count limit
// and the throttle pause are the generic window's (keyed by the order of the
// submits; the library keeps each record's answer time-out itself); the
// link thread waits on its wake-up and the connection's socket, which a
// completion and an answer wake, instead of sleeping in steps.
class SmppWindow {
 public:
  // Windowed when WindowSize is not 0, the library has the entry and the
  // link does not join long messages (WDPAdaptation off, or UseTLV on).
  static bool Applies(const SmppLinkSettings& settings);

  // settings stays the branch's own record: a WindowSize changed while the
  // connection runs takes effect at the next submit.
  SmppWindow(const SmppEntries& entries, const SmppLinkSettings& settings);
  ~SmppWindow();
  SmppWindow(const SmppWindow&) = delete;
  SmppWindow& operator=(const SmppWindow&) = delete;

  // The whole loop: the queue, its event and completion threads, the
  // skeleton's passes while the link is up, then the end of the loop, after
  // which no record of this connection is left.
  void Run(LinkSenderState& state, LinkBranch& branch);

  // The submit of one prepared message (the branch's SubmitWindowed): the
  // throttle pause, the window wait, the pacing, the submit, the queue.
  void Submit(LinkSenderState& state, LinkBranch& branch, LinkMessage& msg, const char* options);
  // After every SMPPYield of the link thread: inline completion.
  void AfterYield();
  // Between files: when more than 1.5 s passed since the later of the last
  // yield and the last activity, a yield so the answers are read.
  void BetweenFiles(LinkSenderState& state, LinkBranch& branch);

  bool Threaded() const { return threaded_; }
  SmppAsyncSubmitQueue& Queue() { return *queue_; }

 private:
  void Start(LinkSenderState& state);
  void End(LinkSenderState& state, LinkBranch& branch);
  // The completion of one record through the window: its answer, the
  // throttle pause, the gateway's completion, then the link thread's wake-up.
  void Complete(SmppAsyncSubmitQueue& queue, AsyncSubmitRecord* record);
  uint32_t WindowSize() const;
  bool Debugging() const;

  const SmppEntries& entries_;
  const SmppLinkSettings& settings_;
  SmppSubmitAsyncEntry submit_ = nullptr;
  std::shared_ptr<SmppAsyncSubmitQueue> queue_;
  std::unique_ptr<Window> window_;
  LinkWake wake_;
  uint32_t next_key_ = 0;
  bool threaded_ = false;
  uint32_t last_yield_tick_ = 0;
};
