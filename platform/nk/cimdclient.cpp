// The entries of the CIMD2 client library.

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/acct/oxelacct.h"
#include "platform/nk/cimdcodec.h"
#include "platform/nk/cimderrors.h"
#include "platform/nk/cimdmessages.h"
#include "platform/nk/oxelnk.h"
#include "platform/smscwire/clientengine.h"
#include "platform/smscwire/hextext.h"
#include "platform/smscwire/sessiontable.h"
#include "platform/smscwire/socketio.h"
#include "platform/smscwire/trace.h"

namespace {

constexpr char kTag[] = "CIMD";
constexpr uint32_t kAnswerMs = CIMD_ANSWER_SECONDS * 1000u;

// The setters may swap these while another thread delivers. Each use loads the pointer once into a
// local, so the null check and the call see the same callback.
std::atomic<CimdReceiveMessageCallback> g_receive{nullptr};
std::atomic<CimdReceiveMessageCallbackEx> g_receive_ex{nullptr};
std::atomic<CimdSubmitResultCallback> g_result{nullptr};
SessionTable<ClientSession> g_sessions;

// An empty result means the frame could not be encoded. The build lambdas below turn that into
// false, so no empty body is passed on as a request.
std::string MakeBody(int operation, int packet, std::vector<std::pair<int, std::string>> params) {
  CimdFrame frame;
  frame.Operation = operation;
  frame.Packet = packet;
  frame.Params = std::move(params);
  std::string body;
  if (!EncodeCimdFrame(frame, &body)) return std::string();
  return body;
}

std::string ErrorBody(int operation, int packet, int code) {
  return MakeBody(operation, packet, {{900, std::to_string(code)}});
}

// Reads the error code as plain digits. A missing code or any other character gives fallback. The
// limit is tested before each further digit, so 999999 is the largest value and the int cannot
// overflow: in 1234567 the value is already 123456 when the 7 comes, and fallback is returned.
int ErrorCodeOf(const std::vector<std::pair<int, std::string>>& params, int fallback) {
  CimdErrorOnly error;
  CimdRecordFromParams(params, &error);
  if (error.ErrorCode.empty()) return fallback;
  int value = 0;
  for (char c : error.ErrorCode) {
    if (c < '0' || c > '9' || value > 99999) return fallback;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The CIMD side of the shared client engine: it numbers packets, sorts incoming frames, answers
// the SMSC's requests and prepares trace text. It has no fields, so one object can serve all
// sessions.
class CimdProtocol : public WireProtocol {
 public:
  const char* Tag() const override { return kTag; }
  const char* StoreWord() const override { return "CIMD"; }
  // Our packet numbers are odd: 001, 003, ... 255.
  int FirstKey() const override { return 1; }
  // After 253 comes 255, and 255 + 2 exceeds the limit, so the count restarts at 1. That gives
  // (255 - 1) / 2 + 1 = 128 keys, which KeyCount must match.
  int NextKey(int key) const override { return key + 2 > 255 ? 1 : key + 2; }
  int KeyCount() const override { return 128; }

  // Sorts a frame into an answer to one of our requests, a request for HandleRequest, or something
  // answered on the spot. For answers the packet number is the key that leads back to the waiting
  // request.
  WireEvent Classify(const std::string& body) const override {
    WireEvent event;
    const CimdDecoded d = DecodeCimdFrame(body);
    // The NACK must carry the packet number of the bad frame. When the header could not be read
    // there is none to return, and only the note is left.
    if (d.Fault != CimdFault::None) {
      // A bad frame is answered with a NACK and dropped.
      if (d.HeaderKnown) {
        event.kind = WireEvent::Reply;
        event.reply = ErrorBody(kCimdNack, d.Frame.Packet, 2);
      }
      event.well_formed = false;
      event.note = d.Fault == CimdFault::Checksum ? "frame with a bad checksum dropped" : "malformed frame dropped";
      return event;
    }
    const CimdFrame& f = d.Frame;
    switch (f.Operation) {
      case kCimdLoginResponse:
      case kCimdLogoutResponse:
      case kCimdAliveResponse:
        event.kind = WireEvent::Answer;
        event.key = f.Packet;
        // A response without an error parameter means success, hence the fallback 0.
        event.result = ErrorCodeOf(f.Params, 0);
        return event;
      case kCimdSubmitResponse: {
        event.kind = WireEvent::Answer;
        event.key = f.Packet;
        event.result = ErrorCodeOf(f.Params, 0);
        // An id is taken only from an accepted submit; a refused one has no message to match
        // receipts against.
        if (event.result == 0) {
          CimdSubmitResponse answer;
          CimdRecordFromParams(f.Params, &answer);
          event.smsc_id = CimdSubmitKey(answer, std::string());
        }
        return event;
      }
      case kCimdGeneralError:
      case kCimdNack:
        event.kind = WireEvent::Answer;
        event.key = f.Packet;
        // These two operations report a failure by themselves. A missing, unreadable or zero code
        // therefore becomes 2, since 0 would pass for success.
        event.result = ErrorCodeOf(f.Params, 2);
        if (event.result == 0) event.result = 2;
        return event;
      case kCimdDeliverMessage:
      case kCimdDeliverStatusReport:
        event.kind = WireEvent::Request;
        return event;
      case kCimdAlive:
        event.kind = WireEvent::Reply;
        event.reply = MakeBody(kCimdAliveResponse, f.Packet, {});
        return event;
      default:
        // Answers are numbered 50 above their requests, so these are answers nobody asked for.
        // They get no reply; an unknown request below 50 gets a general error with code 1.
        if (f.Operation >= 50) {
          event.note = "answer of an unexpected kind ignored";
          return event;
        }
        event.kind = WireEvent::Reply;
        event.reply = ErrorBody(kCimdGeneralError, f.Packet, 1);
        return event;
    }
  }

  // Expects a body that Classify marked as Request: the decode fault is not tested again, and
  // whatever is not a deliver message is read as a status report. The returned body is the answer
  // to the SMSC, positive only when a callback took the message.
  std::string HandleRequest(const char* link, const std::string& body) override {
    const CimdDecoded d = DecodeCimdFrame(body);
    const CimdFrame& f = d.Frame;
    const int answer_op = f.Operation + 50;
    const char* name = link ? link : "";
    CimdInbound in;
    std::string message_id;
    std::string extra;
    if (f.Operation == kCimdDeliverMessage) {
      CimdDeliverMessage record;
      CimdRecordFromParams(f.Params, &record);
      if (!InterpretCimdMessage(record, &in)) return ErrorBody(answer_op, f.Packet, 2);
      message_id = in.SmscId;
    } else {
      CimdStatusReport record;
      CimdRecordFromParams(f.Params, &record);
      if (!InterpretCimdStatusReport(record, &in)) return ErrorBody(answer_op, f.Packet, 2);
      message_id = in.SmscId;
      // message_id starts as the SMSC's id and is passed by address along with sender and
      // recipient, so the lookup can put the values of the original submit in their place. The
      // word is the one StoreWord returns.
      LookUpReceiptKey("CIMD", in.SmscId, &in.Sender, &in.Recipient, &message_id, &extra);
    }
    int taken = 0;
    // The extended callback has precedence and gets both messages and status reports. The plain
    // one has no arguments for flags, message id or extra text and is called for messages only.
    if (CimdReceiveMessageCallbackEx ex = g_receive_ex.load()) {
      taken = ex(name, in.Sender.c_str(), in.Recipient.c_str(), in.Pid, in.Dcs, in.Udh.c_str(), in.Data.c_str(),
                 in.Flags, in.Binary, message_id.c_str(), extra.empty() ? nullptr : extra.c_str());
    } else if (CimdReceiveMessageCallback plain = g_receive.load();
               plain && f.Operation == kCimdDeliverMessage) {
      taken = plain(name, in.Sender.c_str(), in.Recipient.c_str(), in.Pid, in.Dcs, in.Udh.c_str(),
                    in.Data.c_str(), in.Binary);
    }
    // Only a return of exactly 1 counts as taken. With no fitting callback taken stays 0, and the
    // SMSC gets error 9 instead of an acknowledgement.
    if (taken != 1) return ErrorBody(answer_op, f.Packet, 9);
    return MakeBody(answer_op, f.Packet, {});
  }

  // Parameters are separated by tabs, so the password runs from behind "011:" to the next tab. For
  // 011:abc the trace shows 011:*** and the rest of the login stays readable. Other operations are
  // returned unchanged.
  std::string TraceText(const std::string& body) const override {
    // The password of a login (011) is masked.
    if (body.compare(0, 3, "01:") != 0) return body;
    std::string masked = body;
    const size_t at = masked.find("\t011:");
    if (at == std::string::npos) return body;
    const size_t start = at + 5;
    const size_t end = masked.find('\t', start);
    if (end == std::string::npos) return body;
    masked.replace(start, end - start, std::string(end - start, '*'));
    return masked;
  }
};

CimdProtocol g_protocol;

// Shared by both submit entries, so they build the same parameters and ticket. Null texts count as
// empty. It runs before a packet number is needed, so a refused message uses none.
bool PrepareSubmit(const char* sender, const char* options, const char* recipient, int pid, int dcs,
                   const char* udh, const char* data, int flags, int binary, std::vector<std::pair<int, std::string>>* params,
                   ReceiptTicket* ticket, std::string* error) {
  CimdSubmitArgs args;
  args.Sender = sender ? sender : "";
  args.Recipient = recipient ? recipient : "";
  args.Pid = pid;
  args.Dcs = dcs;
  args.Udh = udh ? udh : "";
  args.Data = data ? data : "";
  args.Flags = flags;
  args.Binary = binary;
  CimdSubmit record;
  if (!MakeCimdSubmit(args, &record, error)) return false;
  if (!CimdParamsFromRecord(record, params)) return false;
  const std::string opts = options ? options : "";
  ticket->gateway_id = OptionValue(opts, "OurMsgId");
  ticket->account = OptionValue(opts, "LocalUser");
  ticket->sender = args.Sender;
  ticket->recipient = args.Recipient;
  // Without OurMsgId in the options there is no gateway id that a later receipt could be matched
  // to, so nothing is to be stored.
  ticket->store = !ticket->gateway_id.empty();
  return true;
}

// Sends login, alive and logout requests, which bring no receipt and so carry an empty ticket. The
// engine picks the packet number, which is why the body is built in a callback and not beforehand.
int Exchange(int socket, int operation, const std::vector<std::pair<int, std::string>>& params) {
  auto session = g_sessions.Find(socket);
  if (!session) return CIMD_RESULT_NO_CONNECTION;
  return ExchangeRequest(
      *session, socket, g_protocol,
      [&](int packet, std::string* body) {
        *body = MakeBody(operation, packet, params);
        return !body->empty();
      },
      ReceiptTicket{}, kAnswerMs, nullptr);
}

}  // namespace

extern "C" {

// Must come before the other calls on this socket: they look the session up and return
// CIMD_RESULT_NO_CONNECTION, or 0 from CIMDCheckLinkStatus, when there is none.
OXEL_EXPORT int CIMDConnect(const char* /*link*/, int socket, const char* host, int port) {
  auto session = g_sessions.Fresh(socket);
  if (!session || !ConnectSocketToHost(socket, host, port)) return CIMD_RESULT_NO_CONNECTION;
  // The flag is set under the session's lock, and only once the socket is connected. Logging in is
  // a separate step, CIMDBind.
  std::lock_guard<std::mutex> guard(session->lock);
  session->connected = true;
  return 0;
}

OXEL_EXPORT int CIMDBind(const char* /*link*/, int socket, const char* user, const char* password) {
  std::vector<std::pair<int, std::string>> params;
  if (!CimdParamsFromRecord(MakeCimdLogin(user ? user : "", password ? password : ""), &params)) {
    return CIMD_RESULT_NOT_SENT;
  }
  return Exchange(socket, kCimdLogin, params);
}

OXEL_EXPORT int CIMDSubmitMessage(const char* /*link*/, int socket, const char* sender, const char* options,
                                  const char* recipient, int pid, int dcs, const char* udh, const char* data,
                                  int flags, int binary) {
  auto session = g_sessions.Find(socket);
  if (!session) return CIMD_RESULT_NO_CONNECTION;
  std::vector<std::pair<int, std::string>> params;
  ReceiptTicket ticket;
  std::string error;
  if (!PrepareSubmit(sender, options, recipient, pid, dcs, udh, data, flags, binary, &params, &ticket, &error)) {
    TraceLine(kTag, socket, ("submit refused: " + error).c_str());
    return CIMD_RESULT_NOT_SENT;
  }
  return ExchangeRequest(
      *session, socket, g_protocol,
      [&](int packet, std::string* body) {
        *body = MakeBody(kCimdSubmit, packet, params);
        return !body->empty();
      },
      ticket, kAnswerMs, nullptr);
}

// Differs from CIMDSubmitMessage in starting the request without waiting for its answer. The
// outcome reaches the submit result callback through CIMDYield, so the caller has to keep calling
// that.
OXEL_EXPORT int CIMDSubmitMessageAsync(const char* /*link*/, int socket, const char* sender, const char* options,
                                       const char* recipient, int pid, int dcs, const char* udh, const char* data,
                                       int flags, int binary) {
  auto session = g_sessions.Find(socket);
  if (!session) return CIMD_RESULT_NO_CONNECTION;
  std::vector<std::pair<int, std::string>> params;
  ReceiptTicket ticket;
  std::string error;
  if (!PrepareSubmit(sender, options, recipient, pid, dcs, udh, data, flags, binary, &params, &ticket, &error)) {
    TraceLine(kTag, socket, ("submit refused: " + error).c_str());
    return CIMD_RESULT_NOT_SENT;
  }
  return StartRequest(
      *session, socket, g_protocol,
      [&](int packet, std::string* body) {
        *body = MakeBody(kCimdSubmit, packet, params);
        return !body->empty();
      },
      ticket, kAnswerMs);
}

OXEL_EXPORT const char* CIMDErrorText(int code) { return CimdErrorText(code); }

OXEL_EXPORT int CIMDEnquireLink(const char* /*link*/, int socket, const char* /*user*/) {
  return Exchange(socket, kCimdAlive, {});
}

OXEL_EXPORT int CIMDLogout(const char* /*link*/, int socket) { return Exchange(socket, kCimdLogout, {}); }

OXEL_EXPORT int CIMDCheckLinkStatus(const char* /*link*/, int socket) {
  auto session = g_sessions.Find(socket);
  return session && SessionUsable(*session, socket) ? 1 : 0;
}

// Passes the results of asynchronous submits to the callback, whose key argument tells the submits
// apart. The callback is loaded anew for each result, so a change takes effect at the next one;
// with none set the result is dropped. The id text is valid only during the call.
OXEL_EXPORT int CIMDYield(const char* link, int socket, int seconds) {
  auto session = g_sessions.Find(socket);
  if (!session) return CIMD_RESULT_NO_CONNECTION;
  return YieldSession(*session, socket, link, g_protocol, seconds,
                      [&](int key, int result, const std::string& smsc_id) {
                        if (CimdSubmitResultCallback callback = g_result.load()) {
                          callback(link, socket, key, result, smsc_id.c_str());
                        }
                      });
}

// Returns the previous callback, so a caller can put it back later. Null switches delivery to this
// callback off.
OXEL_EXPORT CimdReceiveMessageCallback CIMDSetReceiveMessageCallback(CimdReceiveMessageCallback callback) {
  return g_receive.exchange(callback);
}

// While this one is set the plain callback is not called; setting null brings the plain one back
// into use.
OXEL_EXPORT CimdReceiveMessageCallbackEx CIMDSetReceiveMessageCallbackEx(CimdReceiveMessageCallbackEx callback) {
  return g_receive_ex.exchange(callback);
}

OXEL_EXPORT CimdSubmitResultCallback CIMDSetSubmitResultCallback(CimdSubmitResultCallback callback) {
  return g_result.exchange(callback);
}

OXEL_EXPORT int CIMDSetDebugMode(int flag) { return SetProtocolTrace("CIMDDEBUG.LOG", flag); }

}  // extern "C"
