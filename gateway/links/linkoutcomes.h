// The link sender's side of a driver's events: the claimed messages it has
// offered, by ticket, and the one place where an answer becomes the
// message's outcome: sent (counted, logged, file deleted), failed for good
// (error copy, alert, rejection receipt, file deleted) or kept for its retry
// (the "[ErrorDetail]" section, file kept). Answers may come from any
// thread; each ticket is answered once, and an answer for a ticket that is
// not held (a second one, or one never offered) is logged and ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "gateway/links/linkdriver.h"
#include "gateway/links/linksender.h"

class LinkWake;

class LinkOutcomes : public LinkEvents {
 public:
  // wake (may be null) is signalled after every outcome.
  LinkOutcomes(const char* link_name, LinkWake* wake);
  // Whatever is still held is given back untouched: kept for the next
  // connection, no attempt counted.
  ~LinkOutcomes() override;
  LinkOutcomes(const LinkOutcomes&) = delete;
  LinkOutcomes& operator=(const LinkOutcomes&) = delete;

  // Takes a prepared message over with its claim and long-message lock;
  // retry_limit is the link's limit at this attempt. The message stays at
  // the same address until its outcome.
  LinkTicket Hold(std::unique_ptr<LinkMessage> message, int32_t retry_limit);
  // The message of a held ticket (null when not held), for building the
  // request; only while the sender itself still owns it (before Offer).
  LinkMessage* Find(LinkTicket ticket);
  // A message that was never sent goes back to the queue as it is.
  void GiveBack(LinkTicket ticket);
  size_t Held() const;

  // Called once a held message's outcome is written and its file deleted or
  // released (finished: sent or failed for good; success: sent), on the
  // thread that answered, and for a message given back (false, false). Set
  // before the first Hold.
  using Observer = std::function<void(LinkMessage& msg, bool finished, bool success)>;
  void SetObserver(Observer observer) { observer_ = std::move(observer); }
  // The code every rejection receipt of this link carries, instead of the
  // protocol's result code (a kind whose receipts name one fixed code).
  // Set before the first Hold.
  void SetFailureCode(int32_t code) { failure_code_ = code; }

  void Sent(LinkTicket ticket, std::string_view smsc_id) override;
  void Failed(LinkTicket ticket, FailureClass how, int32_t code, std::string_view text) override;
  // Stores it in the inbound store; message.Extra is left as the store
  // left the extra parameters.
  void Received(InboundMessage&& message) override;
  void Up() override {}
  void Down(std::string_view) override {}

 private:
  struct Entry {
    std::unique_ptr<LinkMessage> message;
    int32_t retry_limit;
  };
  bool Take(LinkTicket ticket, const char* what, Entry* out);
  void Finish(LinkMessage& msg, bool finished);

  std::string link_;
  LinkWake* wake_;
  Observer observer_;
  std::optional<int32_t> failure_code_;
  mutable std::mutex lock_;
  uint64_t next_ = 0;
  std::unordered_map<uint64_t, Entry> held_;
};
