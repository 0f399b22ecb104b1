// The entries of the UCP/EMI client library.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/acct/oxelacct.h"
#include "platform/emi/oxelemi.h"
#include "platform/emi/ucpcodec.h"
#include "platform/emi/ucperrors.h"
#include "platform/emi/ucpmessages.h"
#include "platform/smscwire/clientengine.h"
#include "platform/smscwire/hextext.h"
#include "platform/smscwire/sessiontable.h"
#include "platform/smscwire/socketio.h"
#include "platform/smscwire/trace.h"

namespace {

// Turns the exported C entries into UCP operations that a shared client engine sends and matches
// with their answers. Each entry finds its socket's session in one table; for a login, submit or
// alert it makes the fields first and hands the engine a function that builds the frame once the
// TRN is known. Inbound bodies are sorted by the protocol object, which passes messages and
// notifications to the receive callback, while UCPYield hands over asynchronous submit results.
constexpr char kTag[] = "UCP";
constexpr uint32_t kAnswerMs = UCP_ANSWER_SECONDS * 1000u;

// Atomic because one thread may register a callback while another is inside UCPYield. Users load
// the pointer once, so the null test and the call see the same value.
std::atomic<UcpReceiveMessageCallback> g_receive{nullptr};
std::atomic<UcpSubmitResultCallback> g_result{nullptr};
SessionTable<ClientSession> g_sessions;

// An empty string means the frame could not be made, for example because a field holds a slash.
// Even a frame without fields has a header, so the two cannot be confused.
std::string MakeBody(int trn, char kind, int ot, const std::vector<std::string>& fields) {
  UcpFrame frame;
  frame.Trn = trn;
  frame.Kind = kind;
  frame.Ot = ot;
  frame.Fields = fields;
  std::string body;
  if (!EncodeUcpFrame(frame, &body)) return std::string();
  return body;
}

// Positive results of 51, 52 and 53 have an empty field between the A and the system message.
// Without it the message would land in the wrong field.
std::string AckBody(int trn, int ot, const std::string& system_message) {
  if (ot == 51 || ot == 52 || ot == 53) return MakeBody(trn, 'R', ot, {"A", "", system_message});
  return MakeBody(trn, 'R', ot, {"A", system_message});
}

std::string NackBody(int trn, int ot, int code, const char* text) {
  char ec[4];
  snprintf(ec, sizeof ec, "%02d", code);
  return MakeBody(trn, 'R', ot, {"N", ec, text ? text : ""});
}

// Falls back to 2 (syntax error) for a code that is empty, too long, not numeric or zero: 04 gives
// 4, while 00 and 4x give 2. A negative result must never come back as 0, which means success to
// the callers.
int ParseErrorCode(const std::string& ec) {
  if (ec.empty() || ec.size() > 3) return 2;
  int value = 0;
  for (char c : ec) {
    if (c < '0' || c > '9') return 2;
    value = value * 10 + (c - '0');
  }
  return value == 0 ? 2 : value;
}

class UcpProtocol : public WireProtocol {
 public:
  const char* Tag() const override { return kTag; }
  const char* StoreWord() const override { return "UCP"; }
  int FirstKey() const override { return 1; }
  // The TRN has two digits in the frame, so the keys run 1, 2 and on to 99, then 0, then 1 again.
  int NextKey(int key) const override { return (key + 1) % 100; }
  int KeyCount() const override { return 100; }

  WireEvent Classify(const std::string& body) const override {
    WireEvent event;
    const UcpDecoded d = DecodeUcpFrame(body);
    if (d.Fault != UcpFault::None) {
      // A bad operation is answered negatively and dropped; a bad result
      // cannot be answered and is dropped.
      if (d.TrnKnown && d.Frame.Kind == 'O') {
        // The decoder fills in the TRN of a damaged frame too when its header can be read, which
        // lets the negative result name the operation it refuses.
        event.kind = WireEvent::Reply;
        event.reply = d.Fault == UcpFault::Checksum ? NackBody(d.Frame.Trn, d.Frame.Ot, 1, "Checksum error")
                                                    : NackBody(d.Frame.Trn, d.Frame.Ot, 2, "Syntax error");
      }
      event.well_formed = false;
      event.note = d.Fault == UcpFault::Checksum ? "frame with a bad checksum dropped" : "malformed frame dropped";
      return event;
    }
    const UcpFrame& f = d.Frame;
    if (f.Kind == 'R') {
      event.kind = WireEvent::Answer;
      event.key = f.Trn;
      if (!f.Fields.empty() && f.Fields[0] == "A") {
        event.result = 0;
        // Only the answer to a submit carries a key for later receipts; a positive login or alert
        // answer leaves smsc_id as it was.
        if (f.Ot == 51) {
          UcpAckMvp ack;
          UcpRecordFromFields(f.Fields, &ack);
          event.smsc_id = UcpSubmitKey(ack.SM);
        }
      } else if (!f.Fields.empty() && f.Fields[0] == "N") {
        UcpNack nack;
        UcpRecordFromFields(f.Fields, &nack);
        event.result = ParseErrorCode(nack.EC);
      } else {
        event.result = 2;
      }
      return event;
    }
    switch (f.Ot) {
      case 52:
      case 53:
        event.kind = WireEvent::Request;
        break;
      case 31:  // the SMSC's own keep-alive
        event.kind = WireEvent::Reply;
        event.reply = AckBody(f.Trn, 31, "");
        break;
      default:
        event.kind = WireEvent::Reply;
        event.reply = NackBody(f.Trn, f.Ot, 3, "Operation not supported by system");
        break;
    }
    return event;
  }

  std::string HandleRequest(const char* link, const std::string& body) override {
    const UcpDecoded d = DecodeUcpFrame(body);
    const UcpFrame& f = d.Frame;
    UcpMessage5x record;
    const size_t count = UcpRecordFromFields(f.Fields, &record);
    UcpInbound in;
    // Older SMSCs leave out trailing fields; the message (field 21) must be
    // there.
    if (f.Fields.size() < 21 || f.Fields.size() > count || !InterpretUcpDelivery(record, f.Ot, &in)) {
      return NackBody(f.Trn, f.Ot, 2, "Syntax error");
    }
    // Holds the SMSC's key unless the lookup for a notification replaces it with the gateway's id.
    // The positive answer below still uses in.SmscId, since that is the key the SMSC knows.
    std::string message_id = in.SmscId;
    std::string extra;
    if (f.Ot == 53) LookUpReceiptKey("UCP", in.SmscId, &in.Sender, &in.Recipient, &message_id, &extra);
    UcpReceiveMessageCallback callback = g_receive.load();
    if (!callback) return NackBody(f.Trn, f.Ot, 4, "Operation not allowed");
    // The texts point into locals of this call, so the callback must copy what it wants to keep.
    // It runs before the answer is made because its return value decides between a positive and a
    // negative result.
    const int taken = callback(link, in.Sender.c_str(), in.Recipient.c_str(), in.Pid, in.Dcs, in.Udh.c_str(),
                               in.Data.c_str(), in.Flags, in.Binary, message_id.c_str(),
                               extra.empty() ? nullptr : extra.c_str());
    if (taken != 1) return NackBody(f.Trn, f.Ot, 4, "Operation not allowed");
    return AckBody(f.Trn, f.Ot, in.SmscId);
  }

  std::string TraceText(const std::string& body) const override {
    // The password of a login (operation 60, fifth field) is masked.
    const UcpDecoded d = DecodeUcpFrame(body);
    if (!d.TrnKnown || d.Frame.Ot != 60 || d.Frame.Kind != 'O') return body;
    size_t pos = 0;
    // Finds the eighth slash, the one before the fifth field: TRN, LEN, O and 60 end at slashes
    // one to four, the first four fields at five to eight. Later searches start one past the last
    // slash, or they would find it again.
    for (int slash = 0; slash < 8 && pos != std::string::npos; ++slash) pos = body.find('/', pos + (slash ? 1 : 0));
    if (pos == std::string::npos) return body;
    const size_t end = body.find('/', pos + 1);
    if (end == std::string::npos) return body;
    std::string masked = body;
    masked.replace(pos + 1, end - pos - 1, std::string(end - pos - 1, '*'));
    return masked;
  }
};

UcpProtocol g_protocol;

// The shared pointer keeps the session alive through the caller's work even if the table lets go
// of it meanwhile.
std::shared_ptr<ClientSession> SessionOf(int socket) { return g_sessions.Find(socket); }

bool BuildSubmit(int trn, const UcpMessage5x& record, std::string* body) {
  std::vector<std::string> fields;
  if (!UcpFieldsFromRecord(record, &fields)) return false;
  *body = MakeBody(trn, 'O', 51, fields);
  return !body->empty();
}

// The submit record and its receipt ticket; false when the message cannot
// be made.
bool PrepareSubmit(const char* sender, const char* recipient, int pid, int dcs, const char* udh, const char* data,
                   int flags, int binary, const char* options, UcpMessage5x* record, ReceiptTicket* ticket,
                   std::string* error) {
  UcpSubmitArgs args;
  args.Sender = sender ? sender : "";
  args.Recipient = recipient ? recipient : "";
  args.Pid = pid;
  args.Dcs = dcs;
  args.Udh = udh ? udh : "";
  args.Data = data ? data : "";
  args.Flags = flags;
  args.Binary = binary;
  if (!MakeUcpSubmit(args, record, error)) return false;
  const std::string opts = options ? options : "";
  ticket->gateway_id = OptionValue(opts, "OurMsgId");
  ticket->account = OptionValue(opts, "LocalUser");
  ticket->sender = args.Sender;
  ticket->recipient = args.Recipient;
  // Without a gateway id there is nothing a later receipt could be traced back to, so no entry is
  // asked for. Options with LocalUser alone leave this false; adding OurMsgId=7 makes it true.
  ticket->store = !ticket->gateway_id.empty();
  return true;
}

}  // namespace

extern "C" {

OXEL_EXPORT int UCPConnect(int socket, const char* /*link*/, const char* host, int port) {
  // The system may give a closed socket's number to a new one, so connecting takes its session
  // from Fresh, where the other entries use Find.
  auto session = g_sessions.Fresh(socket);
  if (!session || !ConnectSocketToHost(socket, host, port)) return UCP_RESULT_NO_CONNECTION;
  // The lock is taken after the connect, so it is not held while the network is slow to answer.
  std::lock_guard<std::mutex> guard(session->lock);
  session->connected = true;
  return 0;
}

OXEL_EXPORT int UCPBind(int socket, const char* /*link*/, const char* user, const char* password) {
  auto session = SessionOf(socket);
  if (!session) return UCP_RESULT_NO_CONNECTION;
  const UcpSession60 login = MakeUcpLogin(user ? user : "", password ? password : "");
  std::vector<std::string> fields;
  if (!UcpFieldsFromRecord(login, &fields)) return UCP_RESULT_NOT_SENT;
  return ExchangeRequest(
      *session, socket, g_protocol,
      [&](int trn, std::string* body) {
        *body = MakeBody(trn, 'O', 60, fields);
        return !body->empty();
      },
      ReceiptTicket{}, kAnswerMs, nullptr);
}

OXEL_EXPORT int UCPSubmitMessage(int socket, const char* /*link*/, const char* sender, const char* /*text*/,
                                 const char* recipient, int pid, int dcs, const char* udh, const char* data,
                                 int flags, int binary, const char* options) {
  auto session = SessionOf(socket);
  if (!session) return UCP_RESULT_NO_CONNECTION;
  UcpMessage5x record;
  ReceiptTicket ticket;
  std::string error;
  if (!PrepareSubmit(sender, recipient, pid, dcs, udh, data, flags, binary, options, &record, &ticket, &error)) {
    TraceLine(kTag, socket, ("submit refused: " + error).c_str());
    return UCP_RESULT_NOT_SENT;
  }
  return ExchangeRequest(
      *session, socket, g_protocol, [&](int trn, std::string* body) { return BuildSubmit(trn, record, body); },
      ticket, kAnswerMs, nullptr);
}

OXEL_EXPORT int UCPSubmitMessageAsync(int socket, const char* /*link*/, const char* sender, const char* /*text*/,
                                      const char* recipient, int pid, int dcs, const char* udh, const char* data,
                                      int flags, int binary, const char* options) {
  auto session = SessionOf(socket);
  if (!session) return UCP_RESULT_NO_CONNECTION;
  UcpMessage5x record;
  ReceiptTicket ticket;
  std::string error;
  if (!PrepareSubmit(sender, recipient, pid, dcs, udh, data, flags, binary, options, &record, &ticket, &error)) {
    TraceLine(kTag, socket, ("submit refused: " + error).c_str());
    return UCP_RESULT_NOT_SENT;
  }
  // TRN 0 is a valid return, so callers must test for a negative value and not for zero. The
  // SMSC's answer arrives later, through UCPYield.
  return StartRequest(
      *session, socket, g_protocol, [&](int trn, std::string* body) { return BuildSubmit(trn, record, body); },
      ticket, kAnswerMs);
}

OXEL_EXPORT const char* UCPErrorText(int code) { return UcpErrorText(code); }

OXEL_EXPORT int UCPEnquireLink(int socket, const char* /*link*/, const char* user) {
  auto session = SessionOf(socket);
  if (!session) return UCP_RESULT_NO_CONNECTION;
  const UcpAlert31 alert = MakeUcpAlert(user ? user : "");
  std::vector<std::string> fields;
  if (!UcpFieldsFromRecord(alert, &fields)) return UCP_RESULT_NOT_SENT;
  return ExchangeRequest(
      *session, socket, g_protocol,
      [&](int trn, std::string* body) {
        *body = MakeBody(trn, 'O', 31, fields);
        return !body->empty();
      },
      ReceiptTicket{}, kAnswerMs, nullptr);
}

OXEL_EXPORT int UCPCheckLinkStatus(int socket, const char* /*link*/) {
  auto session = SessionOf(socket);
  return session && SessionUsable(*session, socket) ? 1 : 0;
}

OXEL_EXPORT int UCPYield(int socket, const char* link, int seconds) {
  auto session = SessionOf(socket);
  if (!session) return UCP_RESULT_NO_CONNECTION;
  return YieldSession(*session, socket, link, g_protocol, seconds,
                      [&](int key, int result, const std::string& smsc_id) {
                        // Loaded afresh for each result, so a newly registered callback takes over
                        // from the next one on. With none registered the result is dropped.
                        if (UcpSubmitResultCallback callback = g_result.load()) {
                          callback(socket, link, key, result, smsc_id.c_str());
                        }
                      });
}

OXEL_EXPORT UcpReceiveMessageCallback UCPSetReceiveMessageCallback(UcpReceiveMessageCallback callback) {
  return g_receive.exchange(callback);
}

OXEL_EXPORT UcpSubmitResultCallback UCPSetSubmitResultCallback(UcpSubmitResultCallback callback) {
  return g_result.exchange(callback);
}

OXEL_EXPORT int UCPSetDebugMode(int flag) { return SetProtocolTrace("UCPDEBUG.LOG", flag); }

}  // extern "C"
