// The queue of windowed SMPP submits and its completion threads.

#include "gateway/links/smppwindow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "common/threads.h"
#include "store/binders.h"
#include "gateway/core/settings.h"
#include "gateway/links/sarlocks.h"
#include "store/trafficlog.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"

namespace {

constexpr char kTag[] = "ThreadProcessModem";
constexpr char kQueueTag[] = "SMPPSubmitAsyncQ";
constexpr char kCheckTag[] = "CheckSmppSubmitAsyncQ";
constexpr char kHelperTag[] = "ThreadSmppSubmitAsyncHelper";
constexpr char kEventWord[] = "SmppSubmitAsync";
// A completion thread completes this many records per wake-up, at most.
constexpr uint32_t kHelperBatch = 500000;

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }
bool DebugOn() { return Settings.Debug || Runtime.Debug; }

// Records hold their flags as plain integers, so atomic_ref supplies the atomic access. The
// acquire load pairs with a release store of the same flag: a thread that sees Done set also sees
// what was written before it.
int32_t LoadFlag(int32_t& flag) { return std::atomic_ref<int32_t>(flag).load(std::memory_order_acquire); }
void StoreFlag(int32_t& flag, int32_t value) {
  std::atomic_ref<int32_t>(flag).store(value, std::memory_order_release);
}

std::atomic<SmppSubmitAsyncEntry> g_test_submit{nullptr};

// Runs until Stop is set or the gateway shuts down. The reference stays valid because the thread's
// closure holds a shared_ptr to the queue.
void HelperThread(const std::shared_ptr<SmppAsyncSubmitQueue>& queue) {
  DebugLog(kHelperTag, "Start Thread");
  while (!Stopping() && queue->Stop.load() == 0) {
    CheckSmppSubmitAsyncQ(*queue, kHelperBatch);
    // Records still outstanding shorten the wait to one second, so a missed signal delays a
    // completion only briefly; an empty queue is looked at every five.
    uint32_t wait_ms = SmppAsyncSubmitDepth(*queue) != 0 ? 1000 : 5000;
    if (queue->Event) {
      WaitEventForInterface(queue->Event, wait_ms);
    } else {
      // Without the library's event only a stop ends the wait early; the
      // link thread completes answered records itself meanwhile.
      std::unique_lock<std::mutex> lock(queue->Lock);
      // Stop is set and notified under Lock, so it cannot slip in between the predicate's test and
      // the wait.
      queue->Changed.wait_for(lock, std::chrono::milliseconds(wait_ms),
                              [&] { return queue->Stop.load() != 0 || Stopping(); });
    }
  }
  DebugLog(kHelperTag, "End Thread");
  // The thread counts itself out only after its last completion, so a count of 0 tells
  // StopSmppSubmitAsyncHelpers that no helper is still inside Complete.
  std::lock_guard<std::mutex> lock(queue->Lock);
  --queue->CompletionThreads;
  queue->Changed.notify_all();
}

}  // namespace

// ---- The queue ---------------------------------------------------------------------------------

void EnqueueSmppAsyncSubmit(SmppAsyncSubmitQueue& queue, AsyncSubmitRecord* record) {
  int32_t depth;
  {
    std::lock_guard<std::mutex> lock(queue.Lock);
    record->GatewayNext = nullptr;
    if (queue.Tail) {
      queue.Tail->GatewayNext = record;
    } else {
      queue.Head = record;
    }
    queue.Tail = record;
    // The depth is copied under the lock so that the log line can be written after releasing it.
    depth = ++queue.Depth;
  }
  if (DebugOn()) DebugLogFormat(kQueueTag, "Depth %u", static_cast<unsigned>(depth));
}

// Nothing is unlinked here: each record stays queued until its Done flag is set and
// CheckSmppSubmitAsyncQ takes it. Holding the lock keeps a completion thread from freeing a record
// during the walk.
void AbandonSmppAsyncSubmits(SmppAsyncSubmitQueue& queue) {
  std::lock_guard<std::mutex> lock(queue.Lock);
  for (AsyncSubmitRecord* r = queue.Head; r; r = r->GatewayNext) StoreFlag(r->Abandon, 1);
}

// The mutex is not recursive, so visit must not call a queue function that takes Lock. In return,
// no record can be unlinked while it is being visited.
void VisitDoneSmppSubmits(SmppAsyncSubmitQueue& queue, const std::function<void(AsyncSubmitRecord*)>& visit) {
  std::lock_guard<std::mutex> lock(queue.Lock);
  for (AsyncSubmitRecord* r = queue.Head; r; r = r->GatewayNext) {
    if (LoadFlag(r->Done)) visit(r);
  }
}

int32_t SmppAsyncSubmitDepth(SmppAsyncSubmitQueue& queue) {
  std::lock_guard<std::mutex> lock(queue.Lock);
  return queue.Depth;
}

// Answers may come out of order, so records not yet done are stepped over. Each round searches
// again from the head and so picks up an earlier record that became done meanwhile. A count of 0
// still allows one completion.
uint32_t CheckSmppSubmitAsyncQ(SmppAsyncSubmitQueue& queue, uint32_t count) {
  uint32_t completed = 0;
  while (completed <= count) {
    AsyncSubmitRecord* found = nullptr;
    int32_t depth = 0;
    {
      std::lock_guard<std::mutex> lock(queue.Lock);
      AsyncSubmitRecord* previous = nullptr;
      for (AsyncSubmitRecord* r = queue.Head; r; previous = r, r = r->GatewayNext) {
        if (LoadFlag(r->Done) == 0) continue;
        // With A, B, C queued and B done, A is linked to C and Tail stays. With C done, Tail moves
        // back to B; a sole record leaves both ends null.
        if (previous) {
          previous->GatewayNext = r->GatewayNext;
        } else {
          queue.Head = r->GatewayNext;
        }
        if (queue.Tail == r) queue.Tail = previous;
        r->GatewayNext = nullptr;
        if (queue.Depth > 0) --queue.Depth;
        depth = queue.Depth;
        found = r;
        break;
      }
    }
    if (!found) break;
    if (DebugOn()) {
      DebugLogFormat(kQueueTag, "Depth %u", static_cast<unsigned>(depth));
      DebugLog(kCheckTag, found->GatewayMessageId);
    }
    // The lock is released by now, so a slow completion holds up neither submits nor other
    // helpers, and Complete may itself use the queue.
    if (queue.Complete) queue.Complete(queue, found);
    ++completed;
  }
  return completed;
}

// ---- Completion threads --------------------------------------------------------------------------

int StartSmppSubmitAsyncHelpers(const std::shared_ptr<SmppAsyncSubmitQueue>& queue, int count) {
  int started = 0;
  for (int i = 0; i < count; ++i) {
    {
      std::lock_guard<std::mutex> lock(queue->Lock);
      // Counting before the start keeps a stop that follows at once from seeing 0 while the thread
      // is still on its way.
      ++queue->CompletionThreads;
    }
    std::shared_ptr<SmppAsyncSubmitQueue> held = queue;
    if (StartThread(kHelperTag, [held] { HelperThread(held); })) {
      ++started;
    } else {
      std::lock_guard<std::mutex> lock(queue->Lock);
      --queue->CompletionThreads;
    }
  }
  return started;
}

// Must not be called from a completion thread, which would then wait for its own end.
void StopSmppSubmitAsyncHelpers(SmppAsyncSubmitQueue& queue) {
  std::unique_lock<std::mutex> lock(queue.Lock);
  queue.Stop.fetch_add(1);
  queue.Changed.notify_all();
  const auto since = std::chrono::steady_clock::now();
  bool told = false;
  while (queue.CompletionThreads != 0) {
    // The event wakes one waiter per signal: one signal for each thread
    // still running, again each time one of them ends. A signal taken by a
    // thread that was busy completing is answered by its own Stop test.
    const int32_t running = queue.CompletionThreads;
    if (queue.Event) {
      lock.unlock();
      for (int32_t i = 0; i < running; ++i) SetEventForInterface(kEventWord, queue.LinkName);
      lock.lock();
    }
    // Waits for one helper to end or for a second to pass, then signals those left again.
    queue.Changed.wait_for(lock, std::chrono::seconds(1), [&] { return queue.CompletionThreads < running; });
    if (!told && queue.CompletionThreads != 0 && std::chrono::steady_clock::now() - since > std::chrono::seconds(15)) {
      told = true;
      DebugLogFormat(kTag, "Waiting for the completion threads of %s to end", queue.LinkName);
    }
  }
}

// ---- The library's entry -----------------------------------------------------------------------------

SmppSubmitAsyncEntry GetSmppSubmitAsyncEntry() {
  if (SmppSubmitAsyncEntry test = g_test_submit.load()) return test;
  // A test entry takes precedence; otherwise the address is looked up only once GetSmppEntries has
  // succeeded.
  if (!GetSmppEntries()) return nullptr;
  return reinterpret_cast<SmppSubmitAsyncEntry>(OxellinkEntryAddress(kSMPPSubmitMessageAsync));
}

void SetSmppSubmitAsyncForTest(SmppSubmitAsyncEntry entry) { g_test_submit.store(entry); }
