// The SMPP driver of a windowed link connection: with a WindowSize other
// than 0 the connection keeps up to that many submit_sm outstanding instead
// of waiting for each answer.
//
// Each offered message becomes an AsyncSubmitRecord handed to oxellink with
// SMPPSubmitMessageAsync and appended to the connection's
// SmppAsyncSubmitQueue; the window (the generic one) holds the request's key
// and the sender's ticket. oxellink marks a record done when its answer is
// read (on the link thread, in SMPPYield or before the next submit), when
// its response time-out has passed, or once the link abandoned it;
// completion then reports the ticket to the sender, Sent with the SMSC's
// message id or Failed with the status, its text and its class. Completion
// runs on the completion threads ("ThreadSmppSubmitAsyncHelper", [SMSGW]
// AsyncCallbackThreads of them, at least one) or, with
// SmppSubmitAsyncHelperThread=No, on the link thread itself.
//
// The driver never touches a queue file: the records carry the message's
// fields only, and the sender keeps the claimed files by ticket.
#pragma once

#include <cstdint>
#include <memory>

#include "gateway/links/linkdriver.h"
#include "gateway/links/linksender.h"
#include "gateway/links/linkwake.h"
#include "gateway/links/smpplink.h"
#include "gateway/links/smppwindow.h"
#include "gateway/links/window.h"

// How an SMPP command_status fails its message: the reject list
// (SMPPRejectErrorCodes) and 0x0A, 0x0B and 0x66 for good; throttling (0x58)
// and a full message queue (0x14) kept whatever the attempts; any other
// counts one attempt.
FailureClass ClassifySmppStatus(int32_t status);

// The messages the SMPP library receives for a link (its receive callback,
// on whichever thread read them) go to the events of one of the link's
// running drivers, or, while none runs (between connections, or read by the
// separate receiver connection while the sender's is down), to the link's
// own outcomes made for the one message. Drivers attach their events at
// Start and detach them at Stop; a delivery under way finishes before a
// detach returns. message.Extra comes back as the inbound store left it.
void AttachSmppInbound(const char* link, LinkEvents* events);
void DetachSmppInbound(const char* link, LinkEvents* events);
void DeliverSmppInbound(const char* link, InboundMessage& message);

class SmppDriver : public LinkDriver {
 public:
  // Windowed when WindowSize is not 0, the library has the entry and the
  // link does not join long messages (WDPAdaptation off, or UseTLV on).
  static bool Applies(const SmppLinkSettings& settings);

  // An open, bound connection of the link thread. settings stays the
  // branch's own record: a WindowSize changed while the connection runs
  // takes effect at the next offer. wake is the sender's wake-up.
  SmppDriver(const SmppEntries& entries, const SmppLinkSettings& settings, const LinkSenderState& state,
             const SmppConnection& connection, LinkWake& wake);
  ~SmppDriver() override;
  SmppDriver(const SmppDriver&) = delete;
  SmppDriver& operator=(const SmppDriver&) = delete;

  // The queue, its event and its completion threads.
  bool Start(LinkEvents& events) override;
  // The submit. False while WindowSize submits are unanswered, while
  // answered ones not yet completed would make the queue longer than twice
  // WindowSize (the link thread first completes some itself), or while a
  // throttled answer's pause runs; the first refusal starts the window wait
  // whose length the next accepted offer logs (with Debug or
  // DebugAsyncSMPP).
  bool Offer(LinkTicket ticket, const OutboundMessage& message) override;
  size_t Outstanding() const override;
  int WaitFd() const override { return socket_; }
  // Reads the answers (SMPPYield, 0 seconds), completes inline or wakes the
  // completion threads; false once the connection is gone.
  bool Service() override;
  bool Connected() const override { return !lost_; }
  // The end of the connection's window: the completion threads end, the
  // answers on their way are read while the connection works (at most a few
  // seconds at shutdown), then the rest is abandoned and completed as
  // temporary failures. No record of the connection is left afterwards.
  void Stop() override;

  // The sender saw the connection fail (a keep-alive without answer).
  void MarkLost() { lost_ = true; }
  // After every SMPPYield of the link thread: inline completion.
  void AfterYield();
  // When more than 1.5 s passed since the later of the last yield and
  // last_activity_tick, a yield so the answers are read while files are
  // passed over.
  bool IdleYieldDue(uint32_t last_activity_tick) const;
  bool Threaded() const { return threaded_; }

 private:
  struct Record;
  void Complete(SmppAsyncSubmitQueue& queue, AsyncSubmitRecord* record);
  // Takes the answered records out of the window as soon as their answers
  // were read, before their completion.
  void NoteAnswers();
  uint32_t WindowSize() const;
  bool Yield(int seconds);

  const SmppEntries& entries_;
  const SmppLinkSettings& settings_;
  SmppSubmitAsyncEntry submit_ = nullptr;
  int socket_;
  uint32_t session_;
  char link_[kLinkNameSize];
  LinkWake& wake_;
  LinkEvents* events_ = nullptr;
  std::shared_ptr<SmppAsyncSubmitQueue> queue_;
  std::unique_ptr<Window> window_;
  uint32_t next_key_ = 0;
  bool threaded_ = false;
  bool lost_ = false;
  bool waiting_ = false;  // an offer was refused for want of room
  uint32_t wait_start_ = 0;
  uint32_t last_yield_tick_ = 0;
};

// The SMPP driver of a synchronous link connection (WindowSize 0, or a link
// that joins long messages): a window of one. Offer submits with
// SMPPSubmitMessage and waits for its answer on the link thread, so the
// ticket is answered before Offer returns: Sent with the SMSC's message id,
// or Failed with the status, its text and its class. A throttled answer
// pauses the window for [SMSGW] SMPPThrottleErrorDelay seconds, during
// which offers are refused while Service reads what the SMSC sends; any
// other temporary failure is followed by an enquire_link, and the
// connection counts as lost when that is not answered.
class SmppSyncDriver : public LinkDriver {
 public:
  SmppSyncDriver(const SmppEntries& entries, const SmppLinkSettings& settings, const LinkSenderState& state,
                 const SmppConnection& connection);
  ~SmppSyncDriver() override;
  SmppSyncDriver(const SmppSyncDriver&) = delete;
  SmppSyncDriver& operator=(const SmppSyncDriver&) = delete;

  bool Start(LinkEvents& events) override;
  bool Offer(LinkTicket ticket, const OutboundMessage& message) override;
  size_t Outstanding() const override { return window_.Outstanding(); }
  int WaitFd() const override { return socket_; }
  // Reads what arrived (SMPPYield, 0 seconds); false once the connection is
  // gone.
  bool Service() override;
  bool Connected() const override { return !lost_; }
  void Stop() override;

  // The sender saw the connection fail.
  void MarkLost() { lost_ = true; }

 private:
  const SmppEntries& entries_;
  const SmppLinkSettings& settings_;
  int socket_;
  uint32_t session_;
  char link_[kLinkNameSize];
  LinkEvents* events_ = nullptr;
  Window window_;
  uint32_t next_key_ = 0;
  bool lost_ = false;
};
