// The connection work shared by the UCP/EMI and CIMD2 client libraries.

#include "platform/smscwire/clientengine.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/acct/oxelacct.h"
#include "platform/smscwire/socketio.h"
#include "platform/smscwire/trace.h"

namespace {

// A free key after the last one used; -1 when every key is outstanding.
int AllocateKey(ClientSession& session, const WireProtocol& protocol) {
  // Goes on from the last key instead of taking the first free one, so a key just released is not
  // handed out again at once and a late answer to it is less likely to be taken for the answer to
  // a new request.
  int key = session.last_key < 0 ? protocol.FirstKey() : protocol.NextKey(session.last_key);
  for (int tries = 0; tries < protocol.KeyCount(); ++tries) {
    if (session.pending.find(key) == session.pending.end()) {
      session.last_key = key;
      return key;
    }
    key = protocol.NextKey(key);
  }
  return -1;
}

// Only the first reason is traced, so the log names the cause and not what followed from it. No
// function here clears the flag again.
void MarkBroken(ClientSession& session, int socket, const WireProtocol& protocol, const char* why) {
  if (!session.broken) TraceLine(protocol.Tag(), socket, why);
  session.broken = true;
}

void StoreReceiptKey(const WireProtocol& protocol, const std::string& smsc_id, const ReceiptTicket& r) {
  if (!r.store || smsc_id.empty()) return;
  SMSCMessageIdAdd(protocol.StoreWord(), smsc_id.c_str(), r.gateway_id.c_str(), r.account.c_str(),
                   r.sender.c_str(), r.recipient.c_str());
}

}  // namespace

// Turns a stored message id back into the fields of a receipt. On a miss, and for each stored
// field that is empty, the caller's value stays as it was.
void LookUpReceiptKey(const char* store_word, const std::string& smsc_id, std::string* sender,
                      std::string* recipient, std::string* message_id, std::string* extra) {
  char gateway_id[SMSC_GATEWAY_ID_SIZE] = "";
  char account[SMSC_ACCOUNT_SIZE] = "";
  char original_sender[SMSC_ADDRESS_SIZE] = "";
  char original_recipient[SMSC_ADDRESS_SIZE] = "";
  if (!SMSCMessageIdGet2(store_word, smsc_id.c_str(), gateway_id, account, original_sender, original_recipient,
                         nullptr)) {
    return;
  }
  if (gateway_id[0]) *message_id = gateway_id;
  // A receipt travels the opposite way to its message: it comes from the original recipient and
  // goes to the original sender.
  if (original_recipient[0]) *sender = original_recipient;
  if (original_sender[0]) *recipient = original_sender;
  if (account[0]) *extra = std::string("RouteToLocalUser=") + account;
}

namespace {

// Handles every whole frame the reader holds.
void HandleFrames(ClientSession& session, int socket, WireProtocol& protocol) {
  // The callers hold session.lock, since this changes the pending map and both queues.
  std::string body;
  for (;;) {
    const FrameReader::Result got = session.reader.Next(&body);
    if (got == FrameReader::Result::NeedMore) {
      // Skipped() is a running total, so only its growth counts: with 100 seen before and 130 now,
      // 30 is added.
      session.garbage += session.reader.Skipped() - session.skipped_seen;
      session.skipped_seen = session.reader.Skipped();
      if (session.garbage > kMaxFrameBytes) {
        MarkBroken(session, socket, protocol, "16384 bytes without a well-formed frame: connection dropped");
      }
      return;
    }
    if (got == FrameReader::Result::Overflow) {
      MarkBroken(session, socket, protocol, "frame longer than 16384 bytes without its end: connection dropped");
      return;
    }
    TraceFrame(protocol.Tag(), socket, "read", protocol.TraceText(body));
    WireEvent event = protocol.Classify(body);
    session.garbage += session.reader.Skipped() - session.skipped_seen;
    session.skipped_seen = session.reader.Skipped();
    if (event.well_formed) {
      // One good frame forgives all junk before it, including the bytes skipped just ahead of it,
      // so only an unbroken run of junk drops the connection.
      session.garbage = 0;
    } else {
      // The 2 stands for the start and end bytes that SendBody also adds. Malformed bodies of 98
      // bytes count 100 each, so with a limit of 16384 the 164th in a row drops the connection.
      session.garbage += body.size() + 2;
    }
    if (session.garbage > kMaxFrameBytes) {
      MarkBroken(session, socket, protocol, "16384 bytes without a well-formed frame: connection dropped");
      return;
    }
    if (!event.note.empty()) TraceLine(protocol.Tag(), socket, event.note.c_str());
    switch (event.kind) {
      case WireEvent::Answer: {
        auto it = session.pending.find(event.key);
        // A blocking request stays in the map after its answer until ExchangeRequest collects it,
        // so done keeps a second answer from overwriting the first.
        if (it == session.pending.end() || it->second.done) {
          TraceLine(protocol.Tag(), socket, "answer to no outstanding request ignored");
          break;
        }
        ClientSession::Pending& p = it->second;
        p.done = true;
        p.result = event.result;
        // A key the answer gave without its address ("":time) takes the
        // request's recipient.
        if (!event.smsc_id.empty() && event.smsc_id[0] == ':') event.smsc_id = p.receipt.recipient + event.smsc_id;
        p.smsc_id = event.smsc_id;
        // Stored only for an accepted request, after the id got its address above and before the
        // result reaches the caller, so a receipt that follows quickly can already be matched.
        if (event.result == 0) StoreReceiptKey(protocol, event.smsc_id, p.receipt);
        // A windowed request has no thread waiting for it: its result moves to the completed queue
        // and its key is free at once. A blocking one keeps its entry for ExchangeRequest to
        // erase.
        if (p.async) {
          session.completed.push_back({event.key, event.result, event.smsc_id});
          session.pending.erase(it);
        }
        break;
      }
      case WireEvent::Request:
        // Only queued, because the lock is held here; YieldSession hands it to the protocol later
        // without the lock.
        session.requests.push_back(body);
        break;
      case WireEvent::Reply:
        if (!event.reply.empty()) SendBody(session, socket, protocol, event.reply);
        break;
      case WireEvent::Ignore:
        break;
    }
  }
}

// One read of at most wait_ms, then the frames it completed.
void Pump(ClientSession& session, int socket, WireProtocol& protocol, int wait_ms) {
  if (session.broken) return;
  const ReadOutcome outcome = ReadIntoFrames(socket, &session.reader, wait_ms);
  if (outcome == ReadOutcome::Closed) {
    // What arrived before the end still counts.
    HandleFrames(session, socket, protocol);
    MarkBroken(session, socket, protocol, "connection closed");
    return;
  }
  if (outcome == ReadOutcome::Data) HandleFrames(session, socket, protocol);
}

// Windowed requests past their deadline, or all of them on a broken
// connection, are answered "no answer".
void ExpireWindowed(ClientSession& session) {
  // Blocking requests are left alone, since ExchangeRequest watches its own deadline. Once an
  // entry is erased, a late answer to it is traced and ignored, so a request gets one result only.
  const uint64_t now = EngineNowMs();
  for (auto it = session.pending.begin(); it != session.pending.end();) {
    if (it->second.async && (session.broken || now >= it->second.deadline_ms)) {
      session.completed.push_back({it->first, -3, std::string()});
      it = session.pending.erase(it);
    } else {
      ++it;
    }
  }
}

// Gives -1 when no windowed request is waiting and 0 when one is already due. At now 1000 with
// deadlines 1500 and 4000 it gives 500; the cap of one hour keeps the result within an int.
int MsUntilNextDeadline(const ClientSession& session, uint64_t now) {
  uint64_t next = UINT64_MAX;
  for (const auto& [key, p] : session.pending) {
    if (p.async && !p.done) next = std::min(next, p.deadline_ms);
  }
  if (next == UINT64_MAX) return -1;
  return next <= now ? 0 : static_cast<int>(std::min<uint64_t>(next - now, 3600000));
}

}  // namespace

// A steady clock, so setting the system time moves no deadline. Its start is arbitrary: only
// differences mean anything.
uint64_t EngineNowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool SendBody(ClientSession& session, int socket, const WireProtocol& protocol, const std::string& body) {
  if (session.broken) return false;
  std::string frame;
  frame.reserve(body.size() + 2);
  frame += static_cast<char>(kFrameStart);
  frame += body;
  frame += static_cast<char>(kFrameEnd);
  TraceFrame(protocol.Tag(), socket, "sent", protocol.TraceText(body));
  if (!SendAllBytes(socket, frame.data(), frame.size())) {
    // Part of the frame may already be on the wire, and anything sent after it would be read as
    // its continuation, so the connection is given up.
    MarkBroken(session, socket, protocol, "send failed");
    return false;
  }
  return true;
}

// Sends one request and reads the connection until its answer is there. The lock is held
// throughout, so other callers wait; frames meant for them are still sorted into the map and the
// queues. Returns the answer's result, -1 without a usable connection, -2 when nothing could be
// built or sent, -3 when no answer came.
int ExchangeRequest(ClientSession& session, int socket, WireProtocol& protocol,
                    const std::function<bool(int, std::string*)>& build, const ReceiptTicket& receipt,
                    uint32_t timeout_ms, std::string* smsc_id) {
  std::lock_guard<std::mutex> guard(session.lock);
  if (session.broken || !session.connected) return -1;
  const int key = AllocateKey(session, protocol);
  if (key < 0) return -2;
  std::string body;
  if (!build(key, &body)) return -2;
  const uint64_t deadline = EngineNowMs() + timeout_ms;
  ClientSession::Pending entry;
  entry.deadline_ms = deadline;
  entry.receipt = receipt;
  // Entered before the first read, or HandleFrames would ignore the answer as belonging to no
  // request.
  session.pending[key] = std::move(entry);
  if (!SendBody(session, socket, protocol, body)) {
    session.pending.erase(key);
    return -2;
  }
  for (;;) {
    auto it = session.pending.find(key);
    // Looked at before broken and the deadline, so an answer that arrived together with the close
    // still counts.
    if (it != session.pending.end() && it->second.done) {
      const int result = it->second.result;
      if (smsc_id) *smsc_id = it->second.smsc_id;
      session.pending.erase(it);
      return result;
    }
    const uint64_t now = EngineNowMs();
    if (session.broken || now >= deadline) {
      session.pending.erase(key);
      TraceLine(protocol.Tag(), socket, session.broken ? "connection ended before the answer" : "no answer in time");
      return -3;
    }
    Pump(session, socket, protocol, static_cast<int>(deadline - now));
  }
}

// Returns the key without waiting for the answer; the result comes later through the callback of
// YieldSession, which also does the reading. A full window gives -4, apart from the -2 of a failed
// build or send, so the caller can tell that trying again later may work.
int StartRequest(ClientSession& session, int socket, WireProtocol& protocol,
                 const std::function<bool(int, std::string*)>& build, const ReceiptTicket& receipt,
                 uint32_t timeout_ms) {
  std::lock_guard<std::mutex> guard(session.lock);
  if (session.broken || !session.connected) return -1;
  const int key = AllocateKey(session, protocol);
  if (key < 0) return -4;
  std::string body;
  if (!build(key, &body)) return -2;
  ClientSession::Pending entry;
  entry.deadline_ms = EngineNowMs() + timeout_ms;
  entry.async = true;
  entry.receipt = receipt;
  session.pending[key] = std::move(entry);
  if (!SendBody(session, socket, protocol, body)) {
    // Without this the caller would get -2 here and then a second result, -3, from ExpireWindowed.
    session.pending.erase(key);
    return -2;
  }
  return key;
}

// Each round reads and empties the queues under the lock, then calls out without it. It returns 0
// once results were handed over and a further look finds nothing more, or when the seconds are up,
// and -1 once the connection is broken and its queues are empty. Requests from the other side
// alone do not end the wait.
int YieldSession(ClientSession& session, int socket, const char* link, WireProtocol& protocol,
                 int seconds, const CompletedCallback& completed) {
  const uint64_t end = EngineNowMs() + static_cast<uint64_t>(seconds < 0 ? 0 : seconds) * 1000;
  bool handed_result = false;
  bool first = true;
  for (;;) {
    std::deque<std::string> requests;
    std::deque<ClientSession::Completed> answers;
    bool broken;
    {
      std::lock_guard<std::mutex> guard(session.lock);
      session.connected = true;  // an accepted connection needs no connect
      if (session.requests.empty() && session.completed.empty()) {
        int wait = 0;
        // The first round only takes what is already there, and after a result the rest is
        // collected without waiting. With 10 seconds given and an answer after 2, the call ends
        // soon after 2.
        if (!first && !handed_result) {
          const uint64_t now = EngineNowMs();
          wait = now >= end ? 0 : static_cast<int>(end - now);
          const int next = MsUntilNextDeadline(session, now);
          // Wakes in time to report a request whose deadline falls before the end of the wait.
          if (next >= 0 && next < wait) wait = next;
        }
        Pump(session, socket, protocol, wait);
      }
      ExpireWindowed(session);
      // Taken out under the lock so the callbacks run without it: the mutex is not recursive, and
      // a callback that starts a new request would otherwise block on itself.
      requests.swap(session.requests);
      answers.swap(session.completed);
      broken = session.broken;
    }
    first = false;
    for (const auto& answer : answers) {
      if (completed) completed(answer.key, answer.result, answer.smsc_id);
      handed_result = true;
    }
    for (const std::string& body : requests) {
      // May take its time, as the lock is taken again only for sending the reply. On a broken
      // connection the request is still handled, but SendBody drops the reply.
      const std::string reply = protocol.HandleRequest(link, body);
      std::lock_guard<std::mutex> guard(session.lock);
      if (!reply.empty()) SendBody(session, socket, protocol, reply);
    }
    if (broken) {
      std::lock_guard<std::mutex> guard(session.lock);
      if (session.requests.empty() && session.completed.empty()) return -1;
      continue;  // hand over what is left first
    }
    if (!answers.empty() || !requests.empty()) continue;
    if (handed_result) return 0;
    if (EngineNowMs() >= end) return 0;
  }
}

// Remembers a dead socket in broken, so later requests fail at once with -1 and the next
// YieldSession answers the windowed ones with -3.
bool SessionUsable(ClientSession& session, int socket) {
  std::lock_guard<std::mutex> guard(session.lock);
  if (session.broken) return false;
  if (!SocketStillUsable(socket)) {
    session.broken = true;
    return false;
  }
  return true;
}
