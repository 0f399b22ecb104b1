// The server session functions: the gateway's SMPP server session thread
// owns the accepted socket and calls these to wait for the client's bind,
// answer it, serve what the client sends (its submits reach the server
// receive callback while these functions read the socket), deliver queued
// messages and receipts as deliver_sm, and test the client with
// enquire_link. Every setting comes from [SMPP].

#include <cstring>
#include <span>

#include "common/text.h"
#include "platform/clock.h"
#include "smpp/oxellink.h"
#include "smpp/pdu.h"
#include "smpp/pducodec.h"
#include "smpp/sequence.h"
#include "smpp/settings.h"
#include "smpp/smppdebug.h"
#include "smpp/submit.h"
#include "smpp/transport.h"

namespace {

// The server's name in its bind responses.
constexpr char kServerSystemId[] = "QorSMS";
// Serves twice: as the lowest interface_version that gets sc_interface_version in its answer, and
// as the value sent in that parameter.
constexpr unsigned kSmpp34 = 0x34;
constexpr uint32_t kStatusBindFailed = 0x0D;  // ESME_RBINDFAIL

}  // namespace

extern "C" {

// Returns 1 once a bind has arrived and 0 when the wait brings none. After a 0 the two texts are
// empty, but sequence, command_id and interface_version keep what the caller had in them. Each
// output pointer may be null; the text buffers must hold SMPP_LOGIN_FIELD_SIZE characters.
OXEL_EXPORT int SMPPServerWaitForLogin(SmppSocket socket, SmppTlsSession session, int seconds,
                                       char* system_id, char* password, uint32_t* sequence,
                                       uint32_t* command_id, int* interface_version) {
  if (system_id) system_id[0] = '\0';
  if (password) password[0] = '\0';
  uint8_t bind[kSmppMaxPduLength];
  if (!WaitForResponseSMPP(socket, session, "", nullptr, bind, seconds, SmppLoginMode, nullptr,
                           nullptr)) {
    return 0;
  }
  // The PDU's first word is its command_length. It is held to the buffer's size below, so a larger
  // claim cannot make the span reach past bind; the decoder then notes a length mismatch but still
  // fills the fields.
  const uint32_t length = ReadSmppWord(bind);
  // The reader has dumped the bind, its password as "*" octets only. What
  // the client left out reads as empty.
  const SmppDecoded<SmppBind> decoded = DecodeSmppPdu<SmppBind>(
      std::span<const uint8_t>(bind, length <= kSmppMaxPduLength ? length : kSmppMaxPduLength));
  // The record is used whatever decoded.Error says. A bind that ends right after system_id, for
  // example, gives an empty password and interface_version 0.
  const SmppBind& b = decoded.Pdu;
  // The decoder keeps a text over its maximum whole and only reports it, so the size passed here
  // is what bounds the copy into the caller's buffer.
  if (system_id) CopyBoundedN(system_id, b.system_id.data(), b.system_id.size(), SMPP_LOGIN_FIELD_SIZE);
  if (password) CopyBoundedN(password, b.password.data(), b.password.size(), SMPP_LOGIN_FIELD_SIZE);
  if (sequence) *sequence = b.Header.SequenceNumber;
  if (command_id) *command_id = b.Header.CommandId;
  if (interface_version) *interface_version = b.interface_version;
  return 1;
}

// Takes the sequence and command_id that SMPPServerWaitForLogin handed out, so that the answer
// pairs with the bind: 0x00000009 is answered as 0x80000009. The status stays at its default 0,
// which means accepted. The result is that of SendData.
OXEL_EXPORT int SMPPServerAcceptLogin(SmppSocket socket, SmppTlsSession session, uint32_t sequence,
                                      uint32_t command_id, int interface_version) {
  SmppBindResp answer;
  answer.Header.CommandId = command_id | kSmppResponseBit;
  answer.Header.SequenceNumber = sequence;
  answer.system_id = kServerSystemId;
  // Only the low octet of the version counts. A client that binds with 0x33 gets no parameter
  // unless the setting asks for it, while 0x34 and above always do.
  if (GetSMPP34Server() || (interface_version & 0xFF) >= static_cast<int>(kSmpp34)) {
    AddSmppTlvInt8(answer.Tlvs, kSmppTagScInterfaceVersion, kSmpp34);
  }
  // The largest answer takes 28 octets: 16 of header, 7 for the system id with its NUL and 5 for
  // the parameter. A system id more than four characters longer needs a larger buffer, or the
  // encoder gives length 0.
  uint8_t pdu[32];
  uint32_t length = 0;
  EncodeSmppPdu(answer, pdu, sizeof pdu, &length);
  SmppDumpPdu(SmppPduSent, socket, length, pdu);
  return SendData(socket, session, pdu, length);
}

// Refuses with a header alone, which SMPP allows for a response whose status is not 0. As in the
// accepting case, sequence and command_id must be those of the bind.
OXEL_EXPORT int SMPPServerRejectLogin(SmppSocket socket, SmppTlsSession session, uint32_t sequence,
                                      uint32_t command_id) {
  return SendSmppHeaderOnly(socket, session, command_id | kSmppResponseBit, kStatusBindFailed, sequence,
                        true);
}

OXEL_EXPORT void SMPPServerYield(SmppSocket socket, SmppTlsSession session, int seconds,
                                 const char* account, int* link_error) {
  // No request and no response buffer are passed: no answer is awaited here, and the call is made
  // for what it serves while reading.
  WaitForResponseSMPP(socket, session, "", nullptr, nullptr, seconds, SmppServerMode,
                      account ? account : "", link_error);
  // With seconds 0 there is no pause, so the functions here that yield just before sending are not
  // held up.
  if (seconds != 0) SleepMs(1);
}

// Returns the command_status of the client's answer, 0 when all is well, or an SMPP_RESULT_ code
// when the request could not be sent or was not answered.
OXEL_EXPORT int SMPPServerEnquireLink(SmppSocket socket, SmppTlsSession session,
                                      const char* account) {
  constexpr char kTag[] = "SMPPEnquireLink";
  const uint32_t sequence = NextSequenceNumber(socket);
  SMPPServerYield(socket, session, 0, account, nullptr);
  if (SendSmppHeaderOnly(socket, session, kSmppEnquireLink, 0, sequence, false) <
      static_cast<int>(kSmppHeaderLength)) {
    SmppDebugLogSocket(socket, kTag, "Error sending data during SMPPEnquireLink");
    return SMPP_RESULT_SEND_ERROR;
  }
  // Repeats the header just sent, so that the wait knows which command and sequence number the
  // answer belongs to.
  const SmppPduHeader request{kSmppHeaderLength, kSmppEnquireLink, 0, sequence};
  uint8_t response[kSmppMaxPduLength];
  if (!WaitForResponseSMPP(socket, session, "", &request, response, GetCommandTimeout(""),
                           SmppServerMode, account ? account : "", nullptr)) {
    SmppDebugLogSocket(socket, kTag, "SMPP response failed on SMPPEnquireLink");
    return SMPP_RESULT_NO_RESPONSE;
  }
  return static_cast<int>(ReadSmppHeader(response).CommandStatus);
}

// Sends one message as a deliver_sm and waits for its answer. The result is the first nonzero code
// from building or sending, otherwise the command_status the client answered with.
OXEL_EXPORT int SMPPServerSubmitMessage(SmppSocket socket, SmppTlsSession session,
                                        const char* account, const char* sender,
                                        const char* recipient, int pid, int dcs, const char* udh,
                                        char* text, int flags, int binary,
                                        const char* receipted_message_id, const char* /*unused*/,
                                        const char* options) {
  constexpr char kTag[] = "SMPPServerSubmitMessage";
  if (!account) account = "";
  // What the client sent meanwhile is served first.
  SMPPServerYield(socket, session, 0, account, nullptr);
  // The number is taken before the message is built, so a refused message still uses one up and
  // leaves a gap in the sequence.
  const uint32_t sequence = NextSequenceNumber(socket);

  const SmppOutboundMessage message = MakeSmppOutboundMessage(sender, recipient, pid, dcs, udh, text, flags,
                                                              binary, receipted_message_id, options);
  SmppEncodedMessage encoded;
  const int refused = BuildSmppMessagePdu(SmppEncoderRole::Deliver, socket, kTag, "", sequence,
                                          message, &encoded);
  if (refused) return refused;
  uint8_t response[kSmppMaxPduLength];
  // The response buffer is read only after a 0 result; on any other it may hold no answer.
  const int sent = SendSmppMessagePdu(socket, session, kTag, "", encoded, SmppServerMode, account, response);
  if (sent) return sent;
  return static_cast<int>(ReadSmppHeader(response).CommandStatus);
}

}  // extern "C"
