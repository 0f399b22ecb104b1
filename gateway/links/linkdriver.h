// The contract between the link sender and one link kind's driver (push
// model). The link sender owns the queue, the claims, the retries and the
// logs; a driver owns only its protocol: it never touches a queue file, and
// the sender never touches the driver's connection.
//
// The sender offers a message with a ticket; the driver answers each ticket
// exactly once through LinkEvents: Sent (with the SMSC's message id) or
// Failed (with the protocol's code and text, temporary or for good). A
// driver that stops with tickets still open reports each as a temporary
// failure, so the file stays for its retry, never lost and never sent twice
// by the gateway. The sender treats an answer for a ticket it does not hold
// (twice, or never offered) as a driver fault: logged and ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/queuefile.h"

// One claimed message, owned by the sender for as long as it is offered.
struct LinkTicket {
  uint64_t id = 0;
  friend bool operator==(LinkTicket a, LinkTicket b) { return a.id == b.id; }
};

// How a failed request fails: Temporary counts an attempt against the
// message's retry limit, Permanent fails it at once, Throttled keeps it for
// its retry whatever its attempts (only its age limit can end it).
enum class FailureClass { Temporary, Permanent, Throttled };

// What the driver sends: the loaded message after the link's defaults and
// the sender chosen for it. Valid only during Offer.
struct OutboundMessage {
  const SMSMessageRecord* Message = nullptr;
  const char* SenderUsed = "";
  const char* GatewayMessageId = "";  // the queue file name without its extension
  const char* Options = "";           // the kind's submit options text
};

// A message the link received (mobile-originated or a receipt).
struct InboundMessage {
  std::string Sender, Recipient, Udh, Data, MessageId, Extra;
  int Pid = 0, Dcs = 0, Flags = 0, Binary = 0;
};

// The sender's side, called by the driver on the link's threads.
class LinkEvents {
 public:
  virtual ~LinkEvents() = default;
  virtual void Sent(LinkTicket ticket, std::string_view smsc_id) = 0;
  virtual void Failed(LinkTicket ticket, FailureClass how, int32_t code, std::string_view text) = 0;
  virtual void Received(InboundMessage&& message) = 0;
  virtual void Up() = 0;
  virtual void Down(std::string_view why) = 0;
};

// One link kind's protocol on one connection.
class LinkDriver {
 public:
  virtual ~LinkDriver() = default;
  // Connects and logs in; Up or Down is reported before it returns.
  virtual bool Start(LinkEvents& events) = 0;
  // Hands one message over. False: no room now (the window is full or
  // paused); the sender keeps the ticket and offers it again later.
  virtual bool Offer(LinkTicket ticket, const OutboundMessage& message) = 0;
  // Requests sent and not answered yet.
  virtual size_t Outstanding() const = 0;
  // A descriptor that becomes readable when the driver has work (its
  // socket), -1 when it has none; the link thread waits on it beside its own
  // wake-up, then calls Service.
  virtual int WaitFd() const { return -1; }
  // Reads what arrived and reports it; false when the connection is gone.
  virtual bool Service() = 0;
  // False once the driver knows its connection is gone.
  virtual bool Connected() const = 0;
  // Ends the connection. Answers still owed come back as Failed(Temporary).
  virtual void Stop() = 0;
};
