// The queue of windowed SMPP submits of one link connection: the
// AsyncSubmitRecords handed to oxellink, in submit order, and the completion
// threads that complete them once oxellink marked them done (answered,
// timed out or abandoned). The SMPP driver (smppdriver.h) owns one queue per
// connection.
//
// Ownership: the queue is shared by the link thread and its completion
// threads; a record is unlinked under the queue's lock before it is
// completed, so exactly one thread completes it, and the link thread waits
// for every completion thread to end (without a time limit) before it
// completes what is left and lets the queue go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "gateway/links/linksender.h"
#include "gateway/links/smpplink.h"
#include "smpp/oxellink.h"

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
  // Notified, under Lock, when Stop is set and when a completion thread ends.
  std::condition_variable Changed;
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
// Calls visit, under the queue's lock, for every queued record that is done
// (answered, timed out or abandoned) and not completed yet, in submit order.
void VisitDoneSmppSubmits(SmppAsyncSubmitQueue& queue, const std::function<void(AsyncSubmitRecord*)>& visit);

// Starts count completion threads on the queue. Returns the number started
// (counted in CompletionThreads from before they run).
int StartSmppSubmitAsyncHelpers(const std::shared_ptr<SmppAsyncSubmitQueue>& queue, int count);
// Sets Stop and waits, without a time limit, until every completion thread
// has ended; the event is signalled while any is still waiting on it.
void StopSmppSubmitAsyncHelpers(SmppAsyncSubmitQueue& queue);

// The library's SMPPSubmitMessageAsync, null when the bound oxellink lacks it.
using SmppSubmitAsyncEntry = decltype(&::SMPPSubmitMessageAsync);
SmppSubmitAsyncEntry GetSmppSubmitAsyncEntry();
// Tests: use this entry instead (null: the bound library's again).
void SetSmppSubmitAsyncForTest(SmppSubmitAsyncEntry entry);
