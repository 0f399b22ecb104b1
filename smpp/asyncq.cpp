#include "smpp/asyncq.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "common/text.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "smpp/library.h"
#include "smpp/pdu.h"
#include "smpp/settings.h"
#include "smpp/smppdebug.h"

namespace {

constexpr char kTag[] = "CheckSmppSubmitAsyncQ";

int LoadFlag(int32_t& flag) {
  return std::atomic_ref<int32_t>(flag).load(std::memory_order_acquire);
}

// Takes the first record of the slot that is answered by the response or is
// due for completion without one, and unlinks it. Null when there is none.
AsyncSubmitRecord* TakeRecord(SmppSocket socket, const uint8_t* pdu, uint32_t sequence,
                              bool* answered) {
  SmppSubmitSlot& slot = GetSocketQueueSlot(socket);
  std::lock_guard<std::mutex> lock(slot.Lock);
  if (!slot.Head) return nullptr;
  const uint32_t now = static_cast<uint32_t>(ClockNowSeconds());
  AsyncSubmitRecord* previous = nullptr;
  for (AsyncSubmitRecord* record = slot.Head; record; previous = record, record = record->LibraryNext) {
    *answered = pdu && record->Socket == socket && record->Sequence == sequence;
    bool due = false;
    if (!*answered && LoadFlag(record->Done) == 0) {
      // A submit time after now (the clock set back) wraps to a large age and
      // counts as expired.
      due = LoadFlag(record->Abandon) != 0 ||
            (record->Socket == socket && now - record->SubmitTime > record->ResponseTimeout);
    }
    if (!*answered && !due) continue;
    if (previous) {
      previous->LibraryNext = record->LibraryNext;
    } else {
      slot.Head = record->LibraryNext;
    }
    if (slot.Tail == record) slot.Tail = previous;
    record->LibraryNext = nullptr;
    return record;
  }
  return nullptr;
}

// Records the SMSC message id of an accepted submit whose receipt is
// tracked, so the receipt finds the gateway's message.
void TrackMessageId(const AsyncSubmitRecord* record) {
  if (record->TrackReceipt == 0 || record->Status != 0) return;
  if (!record->LinkName[0] || !record->GatewayMessageId[0] || !record->MessageId[0]) return;
  if (!GetTrackSMPPReceipts()) return;
  SMSCMessageIdAdd(record->LinkName, record->MessageId, record->GatewayMessageId,
                   record->SubmitUser, record->Sender, record->Recipient);
}

// Hands the record back to the gateway: Done is the last write, and nothing
// of the record is touched after it, which is why what the signal needs is
// taken first.
void HandOver(AsyncSubmitRecord* record) {
  const bool has_event = record->QueueEvent != nullptr;
  char link[sizeof record->LinkName];
  CopyBounded(link, record->LinkName, sizeof link);
  std::atomic_ref<int32_t>(record->Done).store(1, std::memory_order_release);
  if (has_event) SetEventForInterface(kSmppSubmitAsyncEvent, link);
}

}  // namespace

void AddToSmppSubmitAsyncQ(AsyncSubmitRecord* record) {
  if (!record) return;
  SmppSubmitSlot& slot = GetSocketQueueSlot(record->Socket);
  std::lock_guard<std::mutex> lock(slot.Lock);
  record->LibraryNext = nullptr;
  if (slot.Tail) slot.Tail->LibraryNext = record;
  slot.Tail = record;
  if (!slot.Head) slot.Head = record;
}

int CheckSmppSubmitAsyncQ(SmppSocket socket, const uint8_t* pdu, uint32_t length) {
  if (pdu && length < kSmppHeaderLength) pdu = nullptr;
  const SmppPduHeader header = pdu ? ReadSmppHeader(pdu) : SmppPduHeader{};
  for (;;) {
    bool answered = false;
    AsyncSubmitRecord* record = TakeRecord(socket, pdu, header.SequenceNumber, &answered);
    if (!record) return 0;
    if (answered) {
      record->Status = static_cast<int32_t>(header.CommandStatus);
      record->MessageId[0] = '\0';
      if (record->Status == 0) {
        ReadSmppResponseMessageId(pdu, length, record->MessageId, sizeof record->MessageId);
      }
    } else {
      record->Status = SMPP_RESULT_NO_RESPONSE;
    }
    TrackMessageId(record);
    SmppDebugLog(kTag, "Mark submit as complete");
    SmppDebugLog(kTag, record->GatewayMessageId);
    HandOver(record);
    if (answered) return 1;
  }
}
