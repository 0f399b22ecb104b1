// The outcomes of the messages a link sender offered to its driver.

#include "gateway/links/linkoutcomes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/debuglog.h"
#include "common/text.h"
#include "gateway/links/retryrules.h"
#include "store/queuescan.h"
#include "gateway/links/inboundstore.h"
#include "gateway/links/linkwake.h"
#include "gateway/links/sarlocks.h"
#include "platform/files.h"

namespace {

constexpr char kTag[] = "ThreadProcessModem";

}  // namespace

LinkOutcomes::LinkOutcomes(const char* link_name, LinkWake* wake) : link_(link_name ? link_name : ""), wake_(wake) {}

LinkOutcomes::~LinkOutcomes() {
  // The ids are copied first because GiveBack takes lock_ itself, through Take, and erases from
  // held_. Called inside the loop it would lock the same mutex twice and break the iteration.
  std::vector<uint64_t> left;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& [id, entry] : held_) left.push_back(id);
  }
  for (uint64_t id : left) GiveBack(LinkTicket{id});
}

LinkTicket LinkOutcomes::Hold(std::unique_ptr<LinkMessage> message, int32_t retry_limit) {
  std::lock_guard<std::mutex> lock(lock_);
  // Ids start at 1 and are not reused, so a late answer cannot hit another message, and a default
  // ticket (id 0) is never held.
  LinkTicket ticket{++next_};
  held_.emplace(ticket.id, Entry{std::move(message), retry_limit});
  return ticket;
}

LinkMessage* LinkOutcomes::Find(LinkTicket ticket) {
  std::lock_guard<std::mutex> lock(lock_);
  auto found = held_.find(ticket.id);
  return found == held_.end() ? nullptr : found->second.message.get();
}

size_t LinkOutcomes::Held() const {
  std::lock_guard<std::mutex> lock(lock_);
  return held_.size();
}

// Moving the entry out under the lock makes one caller its owner. If two threads answer the same
// ticket, the second finds nothing and only logs. The file work and the observer then run without
// the lock.
bool LinkOutcomes::Take(LinkTicket ticket, const char* what, Entry* out) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto found = held_.find(ticket.id);
    if (found != held_.end()) {
      *out = std::move(found->second);
      held_.erase(found);
      return true;
    }
  }
  DebugLogFormat(kTag, "%s: %s for message %llu, which the link does not hold, is ignored", link_.c_str(), what,
                 static_cast<unsigned long long>(ticket.id));
  return false;
}

void LinkOutcomes::GiveBack(LinkTicket ticket) {
  Entry entry;
  if (!Take(ticket, "a give-back", &entry)) return;
  LinkMessage& msg = *entry.message;
  ReleaseSarLock(msg.FileName, msg.SubFolder, link_.c_str(), 1, msg.SarLock);
  msg.SarLock = -1;
  ReleaseClaim(&msg.Claim);
  if (observer_) observer_(msg, false, false);
  if (wake_) wake_->Signal();
}

// Must come after the outcome is recorded, because RecordMessageFailed and RecordMessageRetry work
// on the claim's descriptor, which is given up here. The long-message lock is told 0 for a
// finished message and 1 for one that stays queued.
void LinkOutcomes::Finish(LinkMessage& msg, bool finished) {
  if (finished) {
    DeleteQueueFile(msg.FilePath, &msg.Claim);
  } else {
    ReleaseClaim(&msg.Claim);
  }
  ReleaseSarLock(msg.FileName, msg.SubFolder, link_.c_str(), finished ? 0 : 1, msg.SarLock);
  msg.SarLock = -1;
  if (wake_) wake_->Signal();
}

void LinkOutcomes::Sent(LinkTicket ticket, std::string_view smsc_id) {
  Entry entry;
  if (!Take(ticket, "an acceptance", &entry)) return;
  LinkMessage& msg = *entry.message;
  msg.Result = 0;
  const std::string id(smsc_id);
  // Copied before RecordMessageSent, which writes this id to the outbound log and to accounting.
  CopyBounded(msg.Message.ReceiptMessageId, id.c_str(), sizeof msg.Message.ReceiptMessageId);
  RecordMessageSent(link_.c_str(), msg);
  Finish(msg, true);
  if (observer_) observer_(msg, true, true);
}

void LinkOutcomes::Failed(LinkTicket ticket, FailureClass how, int32_t code, std::string_view text) {
  Entry entry;
  if (!Take(ticket, "a failure", &entry)) return;
  LinkMessage& msg = *entry.message;
  msg.Result = code;
  // Only the code for the receipt is replaced; Result keeps the protocol's own code.
  msg.FailureCode = failure_code_ ? *failure_code_ : code;
  const std::string error(text);
  CopyBounded(msg.ErrorText, error.c_str(), sizeof msg.ErrorText);
  if (msg.ErrorText[0]) DebugLogFormat(kTag, "Error:  %s", msg.ErrorText);
  // A message past its age limit fails whatever the answer; a throttled one
  // is not counted against its attempts.
  bool permanent = how == FailureClass::Permanent || IsRetryMaxAgeExceeded(msg.Claim.fd, link_.c_str()) ||
                   (how == FailureClass::Temporary && msg.Message.RetryCount + 1 > entry.retry_limit);
  // With a retry limit of 3, a Temporary failure at RetryCount 2 tests 3 > 3 and keeps the file;
  // at RetryCount 3 it tests 4 > 3 and fails for good.
  if (permanent) {
    RecordMessageFailed(link_.c_str(), msg);
  } else {
    RecordMessageRetry(link_.c_str(), msg);
  }
  Finish(msg, permanent);
  if (observer_) observer_(msg, permanent, false);
}

void LinkOutcomes::Received(InboundMessage&& m) {
  // Sized to at least kInboundExtraParametersSize so the store has room to write its answer, and
  // zero-filled so the copied text is terminated.
  std::vector<char> extra(std::max(m.Extra.size() + 1, kInboundExtraParametersSize), '\0');
  std::memcpy(extra.data(), m.Extra.data(), m.Extra.size());
  ProcessInboundSMS(link_.c_str(), m.Sender.c_str(), m.Recipient.c_str(), m.Udh.c_str(), m.Data.c_str(), m.Pid,
                    m.Dcs, m.Flags, m.Binary, m.MessageId.c_str(), extra.data(), extra.size());
  // The store may have answered in it (a message routed back out).
  m.Extra = extra.data();
}
