// The message encoder: one message of the gateway's queue as one submit_sm
// or data_sm to an SMSC, or as one deliver_sm to a client bound to the
// gateway's SMPP server. It decides the PDU kind, the address types, the
// data coding, how the text or binary data travels (short_message or
// message_payload, user data header or TLVs), which receipt is requested
// and which optional parameters are added, from the message, its options
// text and the settings (the link's section for a client, [SMPP] for the
// server).
//
// The exported SMPPSubmitMessage and SMPPSubmitMessageAsync (smpp/submit.cpp)
// and SMPPServerSubmitMessage (smpp/server.cpp) send what it builds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "smpp/oxellink.h"
#include "smpp/pdu.h"
#include "smpp/pducodec.h"
#include "smpp/settings.h"
#include "smpp/transport.h"

// The encoder's buffer: a PDU that would be longer is refused.
inline constexpr size_t kSmppEncoderPduSize = 8192;

// The status of a message whose PDU cannot be built: too long for the
// encoder's buffer, a deliver_sm whose short_message would exceed 255
// octets, or a user data header text that cannot be one.
inline constexpr int kSmppStatusInvalidMessageLength = 0x01;  // ESME_RINVMSGLEN

enum class SmppEncoderRole {
  Submit,          // SMPPSubmitMessage
  SubmitWindowed,  // SMPPSubmitMessageAsync: DCS 0x10-0x1B always remapped
  Deliver,         // SMPPServerSubmitMessage
};

// One message as the gateway hands it over.
struct SmppOutboundMessage {
  const char* Sender = "";      // "+" in front: international
  const char* Recipient = "";
  int Pid = 0;
  int Dcs = 0;
  const char* Udh = "";         // hex with its length octet, may be empty
  // UTF-8 text, or hex octets when Binary (forced on by a UDH). A last octet
  // that would read as a padding "@" is rewritten here (see the .cpp).
  char* Data = nullptr;
  int Flags = 0;                // SMPP_FLAG_ bits
  int Binary = 0;
  const char* MessageId = "";   // receipted message id of a receipt
  const char* Options = "";     // key=value items separated by ";"
};

struct SmppEncodedMessage {
  uint8_t Pdu[kSmppEncoderPduSize];
  uint32_t Length = 0;
  uint32_t CommandId = 0;         // submit_sm, data_sm or deliver_sm
  int RegisteredDelivery = 0;
  char LocalUser[250] = "";       // the option "LocalUser="
};

// The record of one message: what the encoder writes, decided from the
// settings and the message alone.
struct SmppMessageRecord {
  bool IsDataSm = false;
  SmppSubmitSm Sm;   // submit_sm, or deliver_sm for the server
  SmppDataSm Data;   // when IsDataSm
  int RegisteredDelivery = 0;
  char LocalUser[250] = "";      // the option "LocalUser="
  const char* Refusal = nullptr;  // why the message cannot be sent
  bool Padded = false;            // a last septet was made a space (see the .cpp)
};

// The encoder's policy: maps one message to its record by the settings of
// link (for the server: of [SMPP]), without a socket or a sequence number:
// the PDU kind, the address types, the data coding, where the user data
// travels, the receipt request and the optional parameters. It reads no
// setting of its own; the [SMPPOptions] entries a message names and the
// user message reference counter are the library's own. Returns 0, or
// kSmppStatusInvalidMessageLength with out->Refusal saying why.
int MakeSmppMessageRecord(SmppEncoderRole role, const SmppSettings& settings, const char* link,
                          const SmppOutboundMessage& message, SmppMessageRecord* out);

// Builds the PDU of one message with the given sequence number: the record
// from the link's settings snapshot, then its octets. link is the
// client link (its settings section); the server role reads [SMPP].
// Returns 0, or kSmppStatusInvalidMessageLength when the PDU cannot be built
// (debug line under tag, on socket).
int BuildSmppMessagePdu(SmppEncoderRole role, SmppSocket socket, const char* tag, const char* link,
                        uint32_t sequence, const SmppOutboundMessage& message,
                        SmppEncodedMessage* out);

// A message as the exported send functions receive it; null texts read as
// empty.
SmppOutboundMessage MakeSmppOutboundMessage(const char* sender, const char* recipient, int pid,
                                            int dcs, const char* udh, char* data, int flags,
                                            int binary, const char* message_id,
                                            const char* options);

// Sends a built PDU (dumped first) and, when answer is not null, awaits the
// answer to it (kSmppMaxPduLength octets) for the CommandTimeout of link's
// section, reading in mode (account for the server receive callback).
// Returns 0, SMPP_RESULT_SEND_ERROR or SMPP_RESULT_NO_RESPONSE, each failure
// with its debug line under tag.
int SendSmppMessagePdu(SmppSocket socket, SmppTlsSession session, const char* tag, const char* link,
                       const SmppEncodedMessage& encoded, SmppReadMode mode, const char* account,
                       uint8_t* answer);

// The value of an option key ("ServiceType=") found anywhere in the options
// without regard to case: after leading blanks, up to the next ";", at most
// max characters (and size - 1). Empty when the key is absent.
void SmppOptionValue(const char* options, const char* key, size_t max, char* out, size_t size);
