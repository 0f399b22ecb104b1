// The session functions of a client connection to an SMSC: bind, keep-alive
// and unbind. Each request is sent whole and its answer awaited in client
// mode, which also answers whatever the SMSC sends in between.

#include <cstring>
#include <string>

#include "common/text.h"
#include "platform/acct/oxelacct.h"
#include "platform/names.h"
#include "smpp/oxellink.h"
#include "smpp/pdu.h"
#include "smpp/pducodec.h"
#include "smpp/sequence.h"
#include "smpp/settings.h"
#include "smpp/smppdebug.h"
#include "smpp/transport.h"

namespace {

// The longest system id, password and system type a bind carries; longer
// texts are cut, so the bind always fits its buffer.
static_assert(kSmppLoginTextMax == SMPP_LOGIN_FIELD_SIZE - 1 && kSmppAddressRangeMax == kAddressRangeMax);
// The sum is 16 + 3 * 500 + 3 + 500 = 2019 octets: the header, three texts with their NULs, the
// octets interface_version, addr_ton and addr_npi, and the address range with its NUL. A field
// added to the bind table must be added here too.
constexpr size_t kBindPduSize = kSmppHeaderLength + 3 * (kSmppLoginTextMax + 1) + 3 + kSmppAddressRangeMax + 1;

// A bind waits at most this long for its answer, whatever the link's
// CommandTimeout.
constexpr int kBindWaitMaxSeconds = 30;
// Fixed, so a long CommandTimeout does not hold up closing a session.
constexpr int kUnbindWaitSeconds = 10;

// An automatic setting travels as 0, and any other value is reduced to its low octet, so the later
// casts to uint8_t lose nothing.
int BindTonNpiOctet(int value) { return value == kSmppAutomatic ? 0 : value & 0xFF; }

// A caller's text, cut to max characters so that the bind always fits.
std::string CutText(const char* text, size_t max) { return text ? std::string(text, strnlen(text, max)) : std::string(); }

}  // namespace

extern "C" {

// Returns the command_status of the SMSC's answer, 0 for an accepted bind, or an SMPP_RESULT_ code
// when the request was not sent whole or not answered. A null link counts as the empty one, which
// stands for the [SMPP] settings.
OXEL_EXPORT int SMPPBind(SmppSocket socket, SmppTlsSession session, const char* link,
                         int interface_version, int bind_command, const char* system_id,
                         const char* password, const char* system_type) {
  constexpr char kTag[] = "SMPPBind";
  if (!link) link = "";
  if (!link[0]) {
    // The [SMPP] settings are those of the data folder's SMSGW.INI.
    char path[OXELACCT_PATH_SIZE + sizeof kGatewayIniName] = "";
    // When the folder cannot be found, the settings file name is left as it was and the bind goes
    // on.
    if (GetProgramDataDirectory(path)) {
      AppendBounded(path, kGatewayIniName, sizeof path);
      SMSIniSetFilename(path);
    }
  }
  // A bind takes a new snapshot of the link's settings.
  const std::shared_ptr<const SmppSettings> settings = ReloadSmppSettings(link);
  // The type octets, the address range and the timeout all come from this one snapshot, which the
  // shared pointer keeps alive to the end of the function even if the settings are loaded again
  // meanwhile.
  const int ton = BindTonNpiOctet(settings->BindTON);
  const int npi = BindTonNpiOctet(settings->BindNPI);
  // Pending input is read before the counter starts afresh, since an answer left from earlier
  // requests could carry the same number as the new bind.
  DrainSmppInput(socket, session, link, 0, nullptr);

  // Restarts the socket's counter, which otherwise goes on from the previous connection. Without
  // SMPPSeqRandom the bind is sent as 1 and the next request as 2.
  SetSequenceNumber(socket, InitialSequenceNumber());
  const uint32_t sequence = NextSequenceNumber(socket);


  SmppBind bind;
  // The encoder does not check the command_id against the record, so bind_command must already be
  // one of the three bind commands.
  bind.Header.CommandId = static_cast<uint32_t>(bind_command);
  bind.Header.SequenceNumber = sequence;
  // The encoder refuses a text over its maximum instead of cutting it, hence the cut here: a
  // password of 600 characters is sent as its first 499.
  bind.system_id = CutText(system_id, kSmppLoginTextMax);
  bind.password = CutText(password, kSmppLoginTextMax);
  bind.system_type = CutText(system_type, kSmppLoginTextMax);
  bind.interface_version = static_cast<uint8_t>(interface_version);
  bind.addr_ton = static_cast<uint8_t>(ton);
  bind.addr_npi = static_cast<uint8_t>(npi);
  // Not cut here: the static_assert above ties the settings' own limit for the range to the
  // field's maximum.
  bind.address_range = settings->AddressRange;
  uint8_t pdu[kBindPduSize];
  // The length starts at 0 and is filled in by the encoder; the dump, the send and the check for a
  // short send all rely on it.
  SmppPduHeader request{0, bind.Header.CommandId, 0, sequence};
  EncodeSmppPdu(bind, pdu, sizeof pdu, &request.CommandLength);
  SmppDumpPdu(SmppPduSent, socket, request.CommandLength, pdu);
  if (SendData(socket, session, pdu, request.CommandLength) < static_cast<int>(request.CommandLength)) {
    SmppDebugLogSocket(socket, kTag, "Error sending data during SMPPBind");
    return SMPP_RESULT_SEND_ERROR;
  }
  // A CommandTimeout of 60 gives a wait of 30 seconds, one of 10 stays 10.
  int wait = settings->CommandTimeout;
  if (wait > kBindWaitMaxSeconds) wait = kBindWaitMaxSeconds;
  uint8_t response[kSmppMaxPduLength];
  if (!WaitForResponseSMPP(socket, session, link, &request, response, wait, SmppClientMode, nullptr,
                           nullptr)) {
    SmppDebugLogSocket(socket, kTag, "SMPP response failed");
    return SMPP_RESULT_NO_RESPONSE;
  }
  SmppDebugLogSocket(socket, kTag, "Got an SMPP response");
  return static_cast<int>(ReadSmppHeader(response).CommandStatus);
}

// Returns the command_status of the answer or an SMPP_RESULT_ code, as SMPPBind does.
OXEL_EXPORT int SMPPEnquireLink(SmppSocket socket, SmppTlsSession session, const char* link,
                                int interface_version) {
  constexpr char kTag[] = "SMPPEnquireLink";
  if (!link) link = "";
  const uint32_t sequence = NextSequenceNumber(socket);
  // What the SMSC has already sent is served first, and the link is checked after that, so a
  // connection found closed is reported without a request being sent.
  SMPPYield(socket, session, link, interface_version, 0, nullptr);
  if (!SMPPCheckLinkStatus(socket, session, link)) {
    SmppDebugLogSocket(socket, kTag,
                       "Error sending data during SMPPEnquireLink - connection was terminated unexpectedly");
    return SMPP_RESULT_SEND_ERROR;
  }
  SmppDebugLogSocket(socket, kTag, "Sending enquire_link");
  if (SendSmppHeaderOnly(socket, session, kSmppEnquireLink, 0, sequence, false) <
      static_cast<int>(kSmppHeaderLength)) {
    SmppDebugLogSocket(socket, kTag, "Error sending data during SMPPEnquireLink");
    return SMPP_RESULT_SEND_ERROR;
  }
  const SmppPduHeader request{kSmppHeaderLength, kSmppEnquireLink, 0, sequence};
  uint8_t response[kSmppMaxPduLength];
  // Unlike a bind, this waits the link's full CommandTimeout, with no upper limit set here.
  if (!WaitForResponseSMPP(socket, session, link, &request, response, GetCommandTimeout(link),
                           SmppClientMode, nullptr, nullptr)) {
    SmppDebugLogSocket(socket, kTag, "SMPP response failed on SMPPEnquireLink");
    return SMPP_RESULT_NO_RESPONSE;
  }
  SmppDebugLogSocket(socket, kTag, "Response received for enquire_link");
  return static_cast<int>(ReadSmppHeader(response).CommandStatus);
}

// Asks the SMSC to end the session and waits for its answer. A broken link, a failed send and a
// missing answer each return early with an SMPP_RESULT_ code.
OXEL_EXPORT int SMPPUnbind(SmppSocket socket, SmppTlsSession session, const char* link,
                           int /*interface_version*/) {
  constexpr char kTag[] = "SMPPUnbind";
  if (!link) link = "";
  const uint32_t sequence = NextSequenceNumber(socket);
  // Reads what is pending before the link check and the request.
  DrainSmppInput(socket, session, link, 0, nullptr);
  if (!SMPPCheckLinkStatus(socket, session, link)) {
    SmppDebugLogSocket(socket, kTag, "Connection is terminated unexpectedly");
    return SMPP_RESULT_SEND_ERROR;
  }
  if (SendSmppHeaderOnly(socket, session, kSmppUnbind, 0, sequence, true) <
      static_cast<int>(kSmppHeaderLength)) {
    SmppDebugLogSocket(socket, kTag, "Error sending data during SMPPUnbind");
    return SMPP_RESULT_SEND_ERROR;
  }
  const SmppPduHeader request{kSmppHeaderLength, kSmppUnbind, 0, sequence};
  uint8_t response[kSmppMaxPduLength];
  if (!WaitForResponseSMPP(socket, session, link, &request, response, kUnbindWaitSeconds,
                           SmppClientMode, nullptr, nullptr)) {
    SmppDebugLogSocket(socket, kTag, "SMPP response failed");
    return SMPP_RESULT_NO_RESPONSE;
  }
  SmppDebugLogSocket(socket, kTag, "Got an SMPP response");
  return static_cast<int>(ReadSmppHeader(response).CommandStatus);
}

}  // extern "C"
