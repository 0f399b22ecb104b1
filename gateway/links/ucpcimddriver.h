// The windowed driver of a UCP or CIMD link connection: with a WindowSize
// above one the connection keeps up to that many submits outstanding
// through the client library's asynchronous submit, keyed in the generic
// window by the TRN (UCP) or packet number (CIMD) the library returned.
//
// The library hands each answer to its submit result callback while the
// link thread is inside a yield; the callback finds the driver by its
// socket and the driver reports the ticket: Sent, or Failed with the
// library's code and text, for good when the code is on the kind's reject
// list. After a failed request the connection's status decides whether the
// connection is still usable. The library gives up on an unanswered
// request itself (its answer time), so the window keeps no deadline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gateway/links/linkdriver.h"
#include "gateway/links/linksender.h"
#include "gateway/links/ucpcimdlink.h"
#include "gateway/links/window.h"

// How a result code fails its message: the kind's reject list for good,
// anything else counts one attempt.
FailureClass ClassifySmscResult(const SmscKind& kind, int32_t code);

class SmscDriver : public LinkDriver {
 public:
  // Windowed when WindowSize is above one and the library has the
  // asynchronous submit.
  static bool Applies(const SmscEntries& entries, const SmscLinkSettings& settings);

  // An open, logged-in connection. settings stays the branch's record: a
  // changed WindowSize takes effect at the next offer.
  SmscDriver(const SmscKind& kind, const SmscEntries& entries, const SmscLinkSettings& settings, const char* link,
             int socket);
  ~SmscDriver() override;
  SmscDriver(const SmscDriver&) = delete;
  SmscDriver& operator=(const SmscDriver&) = delete;

  bool Start(LinkEvents& events) override;
  bool Offer(LinkTicket ticket, const OutboundMessage& message) override;
  size_t Outstanding() const override { return window_.Outstanding(); }
  int WaitFd() const override { return socket_; }
  // Lets the library read what arrived (a yield of 0 seconds); false once
  // the connection is gone.
  bool Service() override;
  bool Connected() const override { return !lost_; }
  // Reads the answers still on their way while the connection works (the
  // library ends each within its answer time), then the rest come back as
  // temporary failures.
  void Stop() override;

  void MarkLost() { lost_ = true; }
  // The library's answer to one request (on the link thread, in a yield).
  void Answer(int key, int result, const char* smsc_id);

 private:
  const SmscKind& kind_;
  const SmscEntries& entries_;
  const SmscLinkSettings& settings_;
  char link_[kLinkNameSize];
  int socket_;
  LinkEvents* events_ = nullptr;
  Window window_;
  bool lost_ = false;
  bool started_ = false;
};
