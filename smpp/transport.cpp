#include "smpp/transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/text.h"
#include "platform/clock.h"
#include "smpp/asyncq.h"
#include "smpp/inbound.h"
#include "smpp/library.h"
#include "smpp/pducodec.h"
#include "smpp/smppdebug.h"
#include "smpp/tlslib.h"

namespace {

constexpr char kReaderTag[] = "WaitForResponseSMPP";
constexpr char kLinkCheckTag[] = "SMPPCheckLinkStatus";

// A PDU whose length octets have started to arrive must be complete within
// this time.
constexpr uint32_t kPduReadWindowMs = 15000;

// Waits above this many seconds log their time-outs.
constexpr int kLongWaitSeconds = 60;

// The longest wait: a time-out from the settings above it (some 23 days)
// is taken as this, so the wait in milliseconds stays a number.
constexpr int kLongestWaitSeconds = 2000000;

// Octets a server's reading took from the socket ahead of the PDU it reads:
// a window of submits comes in one read instead of two per PDU. Only octets
// a count found are taken, so the reader's count of octets it can read
// without waiting always covers these, and it never waits on the socket
// while any are held.
struct ReadAhead {
  uint8_t Data[8192];
  uint32_t Start = 0;
  uint32_t End = 0;
  uint32_t Held() const { return End - Start; }
};

// The connection as the reader sees it.
struct SmppConnection {
  SmppSocket socket;
  SmppTlsSession session;
  bool tls;  // a session on a usable TLS library
  ReadAhead* ahead = nullptr;  // a server's reading of a plain connection
};

SmppConnection MakeConnection(SmppSocket socket, SmppTlsSession session) {
  return SmppConnection{socket, session, session != 0 && SmppTlsUsable()};
}

void SetLinkError(int* link_error) {
  if (link_error) *link_error = 1;
}

unsigned long LastSocketError() { return static_cast<unsigned long>(errno); }

// Octets already decrypted inside the TLS session; 0 without one.
int TlsPending(const SmppConnection& c) {
  if (!c.tls) return 0;
  int pending = SmppTls().sslDataPending(c.session);
  return pending > 0 ? pending : 0;
}

// 1 when the connection has something to read (decrypted TLS data counts),
// 0 when timeout_ms passed first, -1 when the wait failed (errno set).
int WaitReadable(const SmppConnection& c, int timeout_ms) {
  if (TlsPending(c) > 0) return 1;
  if (c.socket < 0) {
    errno = EBADF;
    return -1;
  }
  pollfd entry{};
  entry.fd = c.socket;
  entry.events = POLLIN;
  uint32_t start = GetTickCount32();
  for (;;) {
    int result = poll(&entry, 1, timeout_ms);
    if (result > 0) {
      if (entry.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
      }
      return 1;
    }
    if (result == 0) return 0;
    if (errno != EINTR) return -1;
    uint32_t elapsed = GetTickCount32() - start;
    if (timeout_ms > 0) {
      if (elapsed >= static_cast<uint32_t>(timeout_ms)) return 0;
      timeout_ms -= static_cast<int>(elapsed);
      start += elapsed;
    }
  }
}

// The octets waiting on the socket (FIONREAD). 0 on success, -1 on failure.
int SocketWaiting(SmppSocket socket, int* count) {
  *count = 0;
  int waiting = 0;
  if (ioctl(socket, FIONREAD, &waiting) != 0) return -1;
  *count = waiting > 0 ? waiting : 0;
  return 0;
}

// The octets the reader may take now: those on the socket, or, when there
// are none, those decrypted inside the TLS session.
int ReadableOctets(const SmppConnection& c, int* count) {
  if (SocketWaiting(c.socket, count) != 0) return -1;
  if (*count == 0 && c.tls) {
    int pending = SmppTls().sslDataPending(c.session);
    if (pending > 0) *count = pending;
  }
  return 0;
}

int ReceiveOctets(SmppSocket socket, uint8_t* buffer, uint32_t count) {
  for (;;) {
    ssize_t result = recv(socket, buffer, count, 0);
    if (result >= 0 || errno != EINTR) return static_cast<int>(result);
  }
}

// Reads at most count octets: the octets read, 0 at the end of a plain
// connection (or TLS records without data), -1 on an error. available is
// what the caller knows it can read without waiting (held octets
// included): a server's reading takes up to that much at once and hands
// out the rest on the next calls.
int ReadOctets(const SmppConnection& c, uint8_t* buffer, uint32_t count, uint32_t available) {
  if (c.tls) return SmppTls().sslRecv(c.session, buffer, static_cast<int>(count));
  ReadAhead* ahead = c.ahead;
  if (!ahead) return ReceiveOctets(c.socket, buffer, count);
  if (ahead->Held() == 0) {
    ahead->Start = ahead->End = 0;
    // Fewer known than wanted: as a plain read, nothing taken ahead.
    if (available <= count) return ReceiveOctets(c.socket, buffer, count);
    const uint32_t take = available < sizeof ahead->Data ? available : static_cast<uint32_t>(sizeof ahead->Data);
    int got = ReceiveOctets(c.socket, ahead->Data, take);
    if (got <= 0) return got;
    ahead->End = static_cast<uint32_t>(got);
  }
  const uint32_t n = count < ahead->Held() ? count : ahead->Held();
  memcpy(buffer, ahead->Data + ahead->Start, n);
  ahead->Start += n;
  return static_cast<int>(n);
}

// Throws away what waits on a socket whose reading side is shut, so the
// link check sees the connection closed. Bounded: the kernel drops what
// arrives after the shutdown.
void DiscardInput(SmppSocket socket) {
  uint8_t discard[4096];
  for (int round = 0; round < 1024; ++round) {
    ssize_t result = recv(socket, discard, sizeof discard, MSG_DONTWAIT);
    if (result > 0) continue;
    if (result < 0 && errno == EINTR) continue;
    break;
  }
}

// Ends a connection whose stream can no longer be read in step: the caller
// learns of it through the link-error flag and the link check, and no octet
// after the refused PDU is ever taken for a PDU.
void DropLink(SmppSocket socket, int* link_error) {
  SetLinkError(link_error);
  shutdown(socket, SHUT_RDWR);
  DiscardInput(socket);
}

// Both directions shut after an unbind; what the peer still sent is dropped.
void ShutDownBothWays(SmppSocket socket) {
  shutdown(socket, SHUT_WR);
  shutdown(socket, SHUT_RD);
  DiscardInput(socket);
}

void ReaderLine(SmppSocket socket, const char* text) {
  SmppDebugLogSocket(socket, kReaderTag, text);
}

void DumpReceived(SmppSocket socket, const uint8_t* pdu, uint32_t length) {
  SmppDumpPdu(SmppPduReceived, socket, length, pdu);
}

// Sends an answer of the reader and dumps it.
void SendAnswer(const SmppConnection& c, const uint8_t* pdu, uint32_t length) {
  SendData(c.socket, c.session, pdu, length);
  SmppDumpPdu(SmppPduSent, c.socket, length, pdu);
}

// A response whose body is message_id as a C-string (deliver_sm_resp,
// data_sm_resp, submit_sm_resp), encoded into answer. Returns its length.
uint32_t EncodeMessageIdAnswer(uint32_t command_id, uint32_t status, uint32_t sequence, const char* message_id,
                               uint8_t* answer, size_t size) {
  SmppMessageResp resp;
  resp.Header = SmppRecordHeader{0, command_id, status, sequence};
  if (message_id) resp.message_id.assign(message_id, strnlen(message_id, kSmppMessageIdMax));
  SmppPduHeader header;
  EncodeSmppPdu(resp, answer, size, &header.CommandLength);
  return header.CommandLength;
}

void SendMessageIdAnswer(const SmppConnection& c, uint32_t command_id, uint32_t status,
                         uint32_t sequence, const char* message_id) {
  uint8_t answer[kSmppHeaderLength + kSmppMessageIdMax + 1];
  const uint32_t length = EncodeMessageIdAnswer(command_id, status, sequence, message_id, answer, sizeof answer);
  SendAnswer(c, answer, length);
}

enum class PduRead {
  Complete,
  WaitTimedOut,   // nothing more arrived while waiting
  WindowExpired,  // the 15 seconds ran out
  WaitFailed,
  CountFailed,
  NoData,         // the peer closed
  ReadFailed,
};

// Reads until *have octets of want are in pdu, within the PDU's read window
// that started at window_start. *known holds the octets a count found on a
// plain connection's socket that are not read yet: those are taken without
// waiting or counting again (the reading thread is the socket's only
// reader, so they stay there until it takes them).
// *error receives errno of a failed wait, count or read.
PduRead ReadPduOctets(const SmppConnection& c, uint8_t* pdu, uint32_t* have, uint32_t want,
                      uint32_t window_start, unsigned long* error, uint32_t* known) {
  *error = 0;
  while (*have < want) {
    uint32_t elapsed = GetTickCount32() - window_start;
    if (elapsed >= kPduReadWindowMs) return PduRead::WindowExpired;
    uint32_t missing = want - *have;
    uint32_t waiting = c.tls ? 0 : *known;
    if (waiting == 0) {
      int ready = WaitReadable(c, static_cast<int>(kPduReadWindowMs - elapsed));
      if (ready < 0) {
        *error = LastSocketError();
        return PduRead::WaitFailed;
      }
      if (ready == 0) return PduRead::WaitTimedOut;
      int counted = 0;
      if (ReadableOctets(c, &counted) != 0) {
        *error = LastSocketError();
        return PduRead::CountFailed;
      }
      if (counted == 0) return PduRead::NoData;
      waiting = static_cast<uint32_t>(counted);
    }
    uint32_t count = c.tls ? missing : (waiting < missing ? waiting : missing);
    int got = ReadOctets(c, pdu + *have, count, waiting);
    if (got < 0) {
      *error = LastSocketError();
      *known = 0;
      return PduRead::ReadFailed;
    }
    if (got == 0) {
      *known = 0;
      if (!c.tls) return PduRead::NoData;
      continue;  // TLS records without data
    }
    *have += static_cast<uint32_t>(got);
    *known = c.tls ? 0 : waiting - static_cast<uint32_t>(got);
  }
  return PduRead::Complete;
}

// The debug line of a PDU that could not be read whole; the link is dropped
// since the stream is out of step.
void ReportCutPdu(const SmppConnection& c, PduRead outcome, const uint8_t* pdu, uint32_t have,
                  unsigned long error, int* link_error) {
  switch (outcome) {
    case PduRead::WaitTimedOut:
      ReaderLine(c.socket, "SMPP Timeout A");
      DumpReceived(c.socket, pdu, have);
      break;
    case PduRead::WindowExpired:
      ReaderLine(c.socket, "SMPP Timeout C");
      DumpReceived(c.socket, pdu, have);
      break;
    case PduRead::WaitFailed:
      SmppDebugLogSocketFormat(c.socket, kReaderTag,
                               "SMPP Debug:  select 2 failed, WSAGetLastError reports %lu", error);
      break;
    case PduRead::CountFailed:
      SmppDebugLogSocketFormat(c.socket, kReaderTag,
                               "SMPP Debug:  ioctlsocket 2 failed, WSAGetLastError reports %lu",
                               error);
      break;
    case PduRead::NoData:
      ReaderLine(c.socket, "SMPP Debug:  ioctlsocket 2 failed, no data");
      break;
    case PduRead::ReadFailed:
      SmppDebugLogSocketFormat(c.socket, kReaderTag,
                               "SMPP Debug:  recv 2 failed, WSAGetLastError reports %lu", error);
      break;
    case PduRead::Complete:
      return;
  }
  DropLink(c.socket, link_error);
}

enum class Dispatch {
  Continue,     // read on
  Counted,      // read on; one of the (at most four) messages of a 0-second read
  Return0,      // end the read with 0
  Return1,      // end the read with 1, the PDU in the response buffer
};

// A submit's answer held until the commit callback has made its message
// durable.
struct DeferredAnswer {
  uint32_t CommandId;  // the response's
  uint32_t Sequence;
  int Status;          // set: sent as it is; SMPP_RESULT_DEFERRED: the commit's
  char MessageId[SMPP_MESSAGE_ID_SIZE];
};

// Answers held at most: the commit then runs before the next PDU is read.
constexpr size_t kMaxDeferredAnswers = 64;
constexpr uint32_t kSmppStatusSystemError = 0x08;  // ESME_RSYSERR
// The longest a batch of held answers smaller than the last one waits for
// more submits before it is committed.
constexpr uint32_t kCommitLingerMs = 5;

struct ReadContext {
  SmppConnection connection;
  const char* link;
  const SmppPduHeader* request;  // null: awaits nothing
  SmppReadMode mode;
  const char* account;
  std::vector<DeferredAnswer>* deferred;  // server mode only
  // The peer's address, looked up at the first submit of the read call.
  mutable char peer[64];
  mutable bool peer_known;
  // The settings the submits of this read call are decoded by, taken at its
  // first submit: a change of the file is seen from the next read call on
  // (the gateway reads for one to five seconds at a time).
  mutable std::shared_ptr<const SmppSettings> submit_settings;
};

// Commits the held messages and sends every held answer in order. The
// commit callback sees only the deferred ones, in their order.
void FlushDeferredAnswers(const SmppConnection& c, std::vector<DeferredAnswer>* held) {
  if (!held || held->empty()) return;
  std::vector<size_t> deferred;
  for (size_t i = 0; i < held->size(); ++i) {
    if ((*held)[i].Status == SMPP_RESULT_DEFERRED) deferred.push_back(i);
  }
  std::vector<int> statuses(deferred.size(), static_cast<int>(kSmppStatusSystemError));
  std::vector<char> ids(deferred.size() * SMPP_MESSAGE_ID_SIZE, '\0');
  for (size_t k = 0; k < deferred.size(); ++k) {
    CopyBounded(ids.data() + k * SMPP_MESSAGE_ID_SIZE, (*held)[deferred[k]].MessageId, SMPP_MESSAGE_ID_SIZE);
  }
  SmppServerCommitCallback commit = SmppLibrary.CommitCallback.load();
  if (commit && !deferred.empty()) commit(c.socket, static_cast<int>(deferred.size()), statuses.data(), ids.data());
  // The answers go out together in one send, in order, each dumped as sent.
  std::vector<uint8_t> answers;
  std::vector<uint32_t> lengths;
  answers.reserve(held->size() * (kSmppHeaderLength + SMPP_MESSAGE_ID_SIZE));
  size_t k = 0;
  for (DeferredAnswer& a : *held) {
    int status = a.Status;
    const char* id = a.MessageId;
    if (status == SMPP_RESULT_DEFERRED) {
      status = statuses[k];
      char* committed_id = ids.data() + k * SMPP_MESSAGE_ID_SIZE;
      committed_id[SMPP_MESSAGE_ID_SIZE - 1] = '\0';
      id = committed_id;
      ++k;
    }
    uint8_t answer[kSmppHeaderLength + kSmppMessageIdMax + 1];
    const uint32_t length = EncodeMessageIdAnswer(a.CommandId, static_cast<uint32_t>(status), a.Sequence,
                                                  status == 0 ? id : "", answer, sizeof answer);
    answers.insert(answers.end(), answer, answer + length);
    lengths.push_back(length);
  }
  held->clear();
  SendData(c.socket, c.session, answers.data(), static_cast<uint32_t>(answers.size()));
  size_t at = 0;
  for (uint32_t length : lengths) {
    SmppDumpPdu(SmppPduSent, c.socket, length, answers.data() + at);
    at += length;
  }
}

bool IsBind(uint32_t command_id) {
  return command_id == kSmppBindReceiver || command_id == kSmppBindTransmitter ||
         command_id == kSmppBindTransceiver;
}

Dispatch DispatchDeliver(const ReadContext& r, const uint8_t* pdu, const SmppPduHeader& h) {
  const SmppConnection& c = r.connection;
  ReaderLine(c.socket, "SMPP Debug:  received a deliver message");
  DumpReceived(c.socket, pdu, h.CommandLength);
  char message_id[SMPP_MESSAGE_ID_SIZE] = "";
  int result = kSmppNotDecoded;
  // A message that did not arrive whole is refused, not handed on.
  const uint32_t fault = CheckInboundMessagePdu(pdu, h.CommandLength);
  if (fault) {
    ReaderLine(c.socket, "SMPP Debug:  the message's lengths run past its PDU: refused");
  } else if (SmppLibrary.ReceiveCallback.load()) {
    result = DecodeInboundDeliver(r.link ? r.link : "", pdu, h.CommandLength, message_id,
                                  sizeof message_id);
  }
  if (SMPPCheckLinkStatus(c.socket, c.session, r.link)) {
    if (fault) {
      SendMessageIdAnswer(c, h.CommandId | kSmppResponseBit, fault, h.SequenceNumber, "");
    } else if (result == kSmppNotDecoded) {
      SendSmppHeaderOnly(c.socket, c.session, kSmppGenericNack, kSmppStatusInvalidCommandId, h.SequenceNumber, true);
    } else {
      // A deliver_sm_resp carries an empty message_id.
      const char* id = h.CommandId == kSmppDataSm ? message_id : "";
      SendMessageIdAnswer(c, h.CommandId | kSmppResponseBit, 0, h.SequenceNumber, id);
    }
  }
  return Dispatch::Counted;
}

Dispatch DispatchSubmitFromClient(const ReadContext& r, const uint8_t* pdu,
                                  const SmppPduHeader& h) {
  const SmppConnection& c = r.connection;
  if (!r.peer_known) {
    SmppPeerAddress(c.socket, r.peer, sizeof r.peer);
    r.peer_known = true;
  }
  const char* peer = r.peer;
  ReaderLine(c.socket, "SMPP Debug:  received a submit message");
  DumpReceived(c.socket, pdu, h.CommandLength);
  char message_id[SMPP_MESSAGE_ID_SIZE] = "";
  int result = kSmppNotDecoded;
  // A message that did not arrive whole is refused (as a refusal of the
  // gateway's, below), not handed on.
  const uint32_t fault = CheckInboundMessagePdu(pdu, h.CommandLength);
  if (fault) {
    ReaderLine(c.socket, "SMPP Debug:  the message's lengths run past its PDU: refused");
    result = static_cast<int>(fault);
  } else if (SmppLibrary.ServerReceiveCallback.load()) {
    if (!r.submit_settings) r.submit_settings = SmppSettingsFor("");
    result = DecodeInboundSubmit(pdu, h.CommandLength, peer, r.account ? r.account : "",
                                 message_id, sizeof message_id, r.submit_settings.get());
  }
  if (r.deferred && (result == SMPP_RESULT_DEFERRED || (!r.deferred->empty() && result != kSmppNotDecoded))) {
    // Held with those before it, so the answers keep the order of the
    // submits; only a commit makes a deferred one 0.
    DeferredAnswer answer{h.CommandId | kSmppResponseBit, h.SequenceNumber, result, ""};
    if (result == SMPP_RESULT_DEFERRED && !SmppLibrary.CommitCallback.load()) {
      answer.Status = static_cast<int>(kSmppStatusSystemError);
    }
    CopyBounded(answer.MessageId, message_id, sizeof answer.MessageId);
    r.deferred->push_back(answer);
    if (r.deferred->size() >= kMaxDeferredAnswers) FlushDeferredAnswers(c, r.deferred);
    return Dispatch::Continue;
  }
  if (result == SMPP_RESULT_DEFERRED) result = static_cast<int>(kSmppStatusSystemError);
  if (result == kSmppNotDecoded) {
    SendSmppHeaderOnly(c.socket, c.session, kSmppGenericNack, kSmppStatusInvalidCommandId, h.SequenceNumber, true);
  } else if (result == 0) {
    SendMessageIdAnswer(c, h.CommandId | kSmppResponseBit, 0, h.SequenceNumber, message_id);
  } else {
    // A refusal is answered after a pause, so a client that resends at once
    // does not spin.
    SleepMs(1000);
    SendMessageIdAnswer(c, h.CommandId | kSmppResponseBit, static_cast<uint32_t>(result),
                        h.SequenceNumber, "");
  }
  return Dispatch::Continue;
}

// What the peer sent that is not the awaited answer.
Dispatch DispatchPdu(const ReadContext& r, uint8_t* pdu, const SmppPduHeader& h,
                     bool* unanswered_response) {
  const SmppConnection& c = r.connection;
  const uint32_t id = h.CommandId;
  const bool awaiting = r.request != nullptr;
  *unanswered_response = false;

  if ((id == kSmppSubmitSmResp || id == kSmppDataSmResp) &&
      CheckSmppSubmitAsyncQ(c.socket, pdu, h.CommandLength)) {
    ReaderLine(c.socket, "SMPP Debug:  received submit or data response");
    DumpReceived(c.socket, pdu, h.CommandLength);
    return Dispatch::Counted;
  }
  if (id == kSmppEnquireLink) {
    ReaderLine(c.socket, "SMPP Debug:  received enquire_link, acknowledging");
    DumpReceived(c.socket, pdu, h.CommandLength);
    if (SMPPCheckLinkStatus(c.socket, c.session, r.link)) {
      SendSmppHeaderOnly(c.socket, c.session, kSmppEnquireLinkResp, 0, h.SequenceNumber, false);
    }
    return Dispatch::Continue;
  }
  if (id == kSmppGenericNack && awaiting && h.SequenceNumber == r.request->SequenceNumber) {
    ReaderLine(c.socket, "SMPP Debug:  received generic NACK");
    DumpReceived(c.socket, pdu, h.CommandLength);
    return Dispatch::Return0;
  }
  if (r.mode == SmppClientMode && (id == kSmppDeliverSm || id == kSmppDataSm)) {
    return DispatchDeliver(r, pdu, h);
  }
  if (id == kSmppUnbind) {
    ReaderLine(c.socket, "SMPP Debug:  received unbind request");
    DumpReceived(c.socket, pdu, h.CommandLength);
    SendSmppHeaderOnly(c.socket, c.session, kSmppUnbindResp, 0, h.SequenceNumber, true);
    ShutDownBothWays(c.socket);
    if (r.mode == SmppServerMode) {
      if (SmppActivityCallback activity = SmppLibrary.ActivityCallback.load()) activity(c.socket, 1);
    }
    return Dispatch::Return0;
  }
  if (r.mode == SmppServerMode && (id == kSmppSubmitSm || id == kSmppDataSm)) {
    return DispatchSubmitFromClient(r, pdu, h);
  }
  if (r.mode == SmppLoginMode && (id == kSmppSubmitSm || id == kSmppDeliverSm)) {
    ReaderLine(c.socket, "SMPP Debug:  received a submit message from a client that has not logged in");
    DumpReceived(c.socket, pdu, h.CommandLength);
    SendSmppHeaderOnly(c.socket, c.session, kSmppGenericNack, kSmppStatusIncorrectBindStatus, h.SequenceNumber, true);
    return Dispatch::Continue;
  }
  if (r.mode == SmppLoginMode && IsBind(id)) {
    ReaderLine(c.socket, "SMPP Debug:  received bind request");
    DumpReceived(c.socket, pdu, h.CommandLength);
    return Dispatch::Return1;
  }
  if (id & kSmppResponseBit) {
    ReaderLine(c.socket, "Invalid Packet");
    DumpReceived(c.socket, pdu, h.CommandLength);
    // Some SMSCs answer without echoing the sequence number. Such an answer
    // is taken for the awaited one, but only when it is a response to the
    // awaited kind of request: an unrelated response never settles a
    // request.
    if (h.SequenceNumber == 0 && awaiting &&
        (id & ~kSmppResponseBit) == (r.request->CommandId & ~kSmppResponseBit)) {
      ReaderLine(c.socket, "Invalid SMPP sequence number, accepting anyway");
      return Dispatch::Return1;
    }
    *unanswered_response = h.SequenceNumber != 0;
    return Dispatch::Continue;
  }
  SmppDebugLogSocketFormat(c.socket, kReaderTag, "SMPP Debug:  received unknown command %08X", id);
  DumpReceived(c.socket, pdu, h.CommandLength);
  if (SMPPCheckLinkStatus(c.socket, c.session, r.link)) {
    SendSmppHeaderOnly(c.socket, c.session, kSmppGenericNack, kSmppStatusInvalidCommandId, h.SequenceNumber, true);
  }
  return Dispatch::Continue;
}

}  // namespace

int SendData(SmppSocket socket, SmppTlsSession session, const uint8_t* pdu, uint32_t length) {
  if (session != 0 && SmppTlsUsable()) {
    return SmppTls().sslSend(session, pdu, static_cast<int>(length));
  }
  if (length == 0) return static_cast<int>(send(socket, pdu, 0, MSG_NOSIGNAL));
  uint32_t sent = 0;
  while (sent < length) {
    ssize_t result = send(socket, pdu + sent, length - sent, MSG_NOSIGNAL);
    if (result < 1) {
      if (result < 0 && errno == EINTR) continue;
      SmppDebugLogSocketFormat(socket, "SendData", "Error on send data %u",
                               static_cast<unsigned>(errno));
      return -1;
    }
    sent += static_cast<uint32_t>(result);
    if (sent < length) {
      SmppDebugLogSocketFormat(socket, "SendData", "Sent %u bytes of %u total", sent, length);
    }
  }
  return static_cast<int>(sent);
}

int SendSmppHeaderOnly(SmppSocket socket, SmppTlsSession session, uint32_t command_id,
                       uint32_t status, uint32_t sequence, bool dump) {
  SmppHeaderOnly record;
  record.Header = SmppRecordHeader{0, command_id, status, sequence};
  uint8_t pdu[kSmppHeaderLength];
  uint32_t length = 0;
  EncodeSmppPdu(record, pdu, sizeof pdu, &length);
  if (dump) SmppDumpPdu(SmppPduSent, socket, length, pdu);
  return SendData(socket, session, pdu, length);
}

int WaitForResponseSMPP(SmppSocket socket, SmppTlsSession session, const char* link,
                        const SmppPduHeader* request, uint8_t* response, int seconds,
                        SmppReadMode mode, const char* account, int* link_error) {
  std::vector<DeferredAnswer> deferred;
  // The size of the last batch of answers committed in this call, and how
  // long its commit took (milliseconds, at least 1).
  size_t answered_last = 0;
  uint32_t commit_ms = 1;
  ReadContext r{MakeConnection(socket, session), link, request, mode, account,
                mode == SmppServerMode ? &deferred : nullptr, "", false, nullptr};
  // Whatever ends the read, no held answer is left behind.
  struct FlushAtEnd {
    const ReadContext& r;
    ~FlushAtEnd() { FlushDeferredAnswers(r.connection, r.deferred); }
  } flush_at_end{r};
  // An all-zero request awaits nothing.
  if (r.request && r.request->CommandId == 0 && r.request->SequenceNumber == 0) r.request = nullptr;
  // A server reading for its client's requests takes what it can ahead; it
  // returns only once it has handed all of it on (below). Awaiting an answer
  // it reads PDU by PDU, so that what follows the answer stays on the socket.
  std::unique_ptr<ReadAhead> ahead;
  if (mode == SmppServerMode && !r.request && !r.connection.tls) {
    ahead = std::make_unique<ReadAhead>();
    r.connection.ahead = ahead.get();
  }
  const SmppConnection& c = r.connection;
  if (seconds < 0) seconds = 0;
  if (seconds > kLongestWaitSeconds) seconds = kLongestWaitSeconds;
  const uint32_t limit_ms = static_cast<uint32_t>(seconds) * 1000u;
  const uint32_t start = GetTickCount32();
  int counted = 0;

  uint8_t pdu[kSmppMaxPduLength];
  // The last PDU when it was a response that answered nothing, for the
  // closing line of a long wait.
  uint8_t last_response[kSmppMaxPduLength];
  uint32_t last_response_length = 0;
  // With 0 seconds: what is waiting, at most four counted PDUs; otherwise
  // until the time is up.
  auto MoreRounds = [&] {
    if (seconds == 0) return counted <= 3;
    return GetTickCount32() - start < limit_ms;
  };

  // Octets a count found on the socket and not read yet (plain connections).
  // They are read without waiting or counting again; only the server's
  // reading carries them from one PDU to the next, since its callbacks never
  // read the socket.
  uint32_t known = 0;

  for (;;) {
    memset(pdu, 0, sizeof pdu);
    if (mode != SmppServerMode) known = 0;
    int wait_ms = 0;
    if (seconds > 0) {
      int remaining = seconds - static_cast<int>((GetTickCount32() - start) / 1000u);
      wait_ms = (remaining < 1 ? 1 : remaining) * 1000;
    }
    // The held answers go out before the reader waits for more: the client
    // has sent what it had.
    if (!deferred.empty() && known == 0) {
      // A client that keeps a window of submits open answers each batch of
      // answers with as many new submits, one write each. A batch smaller
      // than the last one waits a moment for the rest, so that the whole
      // window shares one flush: committed at once, its first submits would
      // split the window into two batches that then take turns for good,
      // each paying a flush.
      // The wait is never longer than a commit takes: waiting longer would
      // cost more than the extra commit it saves.
      const int linger_ms =
          deferred.size() < answered_last ? static_cast<int>(commit_ms < kCommitLingerMs ? commit_ms : kCommitLingerMs)
                                          : 0;
      if (linger_ms) {
        // The client's kernel holds its next small writes until what it sent
        // is acknowledged (Nagle); a delayed acknowledgement would hold them
        // past the wait.
        int one = 1;
        setsockopt(c.socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
      }
      if (WaitReadable(c, linger_ms) == 0) {
        answered_last = deferred.size();
        const uint32_t commit_start = GetTickCount32();
        FlushDeferredAnswers(c, &deferred);
        const uint32_t took = GetTickCount32() - commit_start;
        commit_ms = took > 0 ? took : 1;
      }
    }
    int ready = known > 0 ? 1 : WaitReadable(c, wait_ms);
    if (ready < 0) {
      SmppDebugLogSocketFormat(socket, kReaderTag,
                               "SMPP Debug:  select failed, WSAGetLastError reports %lu",
                               LastSocketError());
      SetLinkError(link_error);
      if (seconds > kLongWaitSeconds) ReaderLine(socket, "SMPP select timeout");
      return 0;
    }
    int waiting = 0;
    if (ready == 0) {
      if (seconds == 0 || ReadableOctets(c, &waiting) != 0 || waiting == 0) {
        if (seconds > kLongWaitSeconds) ReaderLine(socket, "SMPP select timeout");
        return 0;
      }
      SmppDebugLogSocketFormat(socket, kReaderTag,
                               "SMPP Debug:  ioctlsocket reports %u bytes to read, but select failed",
                               static_cast<unsigned>(waiting));
    }
    if (known > 0) {
      waiting = static_cast<int>(known);
    } else if (ReadableOctets(c, &waiting) != 0) {
      SmppDebugLogSocketFormat(socket, kReaderTag,
                               "SMPP Debug:  ioctlsocket failed, WSAGetLastError reports %lu",
                               LastSocketError());
      SetLinkError(link_error);
      return 0;
    }
    if (waiting == 0) {
      // Readable with nothing to read: the peer closed the connection.
      shutdown(socket, SHUT_WR);
      ReaderLine(socket, "SMPP Debug:  ioctlsocket failed, no data");
      return 0;
    }

    // The four length octets. Fewer may be there yet: the rest is awaited
    // like the rest of the PDU, since a response cut in two by the network
    // is still the response.
    uint32_t have = 0;
    int got = ReadOctets(c, pdu, 4, static_cast<uint32_t>(waiting));
    if (got < 0) {
      SmppDebugLogSocketFormat(socket, kReaderTag,
                               "SMPP Debug:  recv failed, WSAGetLastError reports %lu",
                               LastSocketError());
      SetLinkError(link_error);
      return 0;
    }
    if (got == 0) {
      if (!c.tls) {
        ReaderLine(socket, "SMPP Debug:  recv failed, not enough data");
        DropLink(socket, link_error);
        return 0;
      }
      // TLS records without data (a session ticket after the handshake, say):
      // no PDU has started.
      if (!MoreRounds()) break;
      continue;
    }
    have = static_cast<uint32_t>(got);
    known = c.tls || static_cast<uint32_t>(waiting) < have ? 0 : static_cast<uint32_t>(waiting) - have;
    const uint32_t window_start = GetTickCount32();
    unsigned long error = 0;
    PduRead outcome = ReadPduOctets(c, pdu, &have, 4, window_start, &error, &known);
    if (outcome != PduRead::Complete) {
      ReportCutPdu(c, outcome, pdu, have, error, link_error);
      return 0;
    }
    const uint32_t length = ReadSmppWord(pdu);
    if (length > kSmppMaxPduLength || length < kSmppHeaderLength) {
      // Nothing more of this connection is read: its octets can no longer be
      // told apart into PDUs.
      ReaderLine(socket, "SMPP Debug:  recv failed, SMPP packet size exceeds max length");
      DropLink(socket, link_error);
      return 0;
    }
    outcome = ReadPduOctets(c, pdu, &have, length, window_start, &error, &known);
    if (outcome != PduRead::Complete) {
      ReportCutPdu(c, outcome, pdu, have, error, link_error);
      return 0;
    }

    const SmppPduHeader header = ReadSmppHeader(pdu);
    last_response_length = 0;
    // The awaited answer: a response of the request's command carrying its
    // sequence number.
    if (r.request && (header.CommandId & kSmppResponseBit) &&
        (header.CommandId & ~kSmppResponseBit) == (r.request->CommandId & ~kSmppResponseBit) &&
        header.SequenceNumber == r.request->SequenceNumber) {
      DumpReceived(socket, pdu, length);
      if (response) memcpy(response, pdu, kSmppMaxPduLength);
      return 1;
    }
    if (mode == SmppServerMode) {
      if (SmppActivityCallback activity = SmppLibrary.ActivityCallback.load()) activity(socket, 0);
    }
    bool unanswered_response = false;
    Dispatch next = DispatchPdu(r, pdu, header, &unanswered_response);
    if (next == Dispatch::Return0) return 0;
    if (next == Dispatch::Return1) {
      if (response) memcpy(response, pdu, kSmppMaxPduLength);
      return 1;
    }
    if (next == Dispatch::Counted) ++counted;
    if (unanswered_response) {
      memcpy(last_response, pdu, length);
      last_response_length = length;
    }

    // Octets taken ahead would be lost with the call: they are read first.
    if (!MoreRounds() && !(c.ahead && c.ahead->Held() > 0)) break;
  }
  if (seconds > kLongWaitSeconds && last_response_length > 0) {
    ReaderLine(socket, "SMPP Timeout B");
    DumpReceived(socket, last_response, last_response_length);
  }
  return 0;
}

void DrainSmppInput(SmppSocket socket, SmppTlsSession session, const char* link, int seconds,
                    int* link_error) {
  WaitForResponseSMPP(socket, session, link, nullptr, nullptr, seconds, SmppClientMode, nullptr,
                      link_error);
}

extern "C" {

OXEL_EXPORT int SMPPCheckLinkStatus(SmppSocket socket, SmppTlsSession /*session*/,
                                    const char* /*link*/) {
  pollfd entry{};
  entry.fd = socket;
  entry.events = POLLIN;
  int ready = -1;
  if (socket < 0) {
    errno = EBADF;
  } else {
    do {
      ready = poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (entry.revents & POLLNVAL)) {
      errno = EBADF;
      ready = -1;
    }
  }
  if (ready < 0) {
    SmppDebugLogSocketFormat(socket, kLinkCheckTag,
                             "SMPP Debug:  select failed, WSAGetLastError reports %lu",
                             LastSocketError());
    return 0;
  }
  if (ready == 0) return 1;
  int waiting = 0;
  if (SocketWaiting(socket, &waiting) != 0) {
    SmppDebugLogSocketFormat(socket, kLinkCheckTag,
                             "SMPP Debug:  ioctlsocket failed, WSAGetLastError reports %lu",
                             LastSocketError());
    return 0;
  }
  if (waiting == 0) {
    shutdown(socket, SHUT_WR);
    SmppDebugLogSocket(socket, kLinkCheckTag, "SMPP Debug:  ioctlsocket failed, no data");
    return 0;
  }
  return 1;
}

OXEL_EXPORT void SMPPYield(SmppSocket socket, SmppTlsSession session, const char* link,
                           int /*interface_version*/, int seconds, int* link_error) {
  WaitForResponseSMPP(socket, session, link, nullptr, nullptr, seconds, SmppClientMode, nullptr,
                      link_error);
  CheckSmppSubmitAsyncQ(socket, nullptr, 0);
  if (seconds != 0) SleepMs(1);
}

}  // extern "C"
