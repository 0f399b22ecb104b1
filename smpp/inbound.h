// Decoding of the messages that reach the library: deliver_sm and data_sm
// from an SMSC for the client receive callback, submit_sm and data_sm from a
// client of the gateway's SMPP server for the server receive callback. The
// reader (smpp/transport.h) calls them on the reading thread, with no
// library lock held, and answers the PDU with what they return.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/acct/oxelacct.h"
#include "smpp/oxellink.h"
#include "smpp/pducodec.h"
#include "smpp/settings.h"

// One inbound message in the gateway's form, client or server side: what
// the receive callbacks are given.
struct SmppInboundMessage {
  bool Client = true;  // from an SMSC (else from a client of the server)
  char ServiceType[100] = "";
  char Sender[150] = "";
  char Recipient[150] = "";
  int Pid = 0;
  int Dcs = 0;
  int Flags = 0;
  int Binary = 0;
  char Udh[500] = "";
  char Data[8192] = "";
  char Validity[100] = "";  // server: validity_period as received
  char MessageId[SMPP_MESSAGE_ID_SIZE] = "";
  char ReceivedId[SMPP_MESSAGE_ID_SIZE] = "";
  bool IdFromTlv = false;
  char LocalUser[SMSC_ACCOUNT_SIZE] = "";
  SMSCSubmitTime SubmitTime{};
  bool LookedUp = false;
  bool LookupFailed = false;
  char OptionItems[SMPP_EXTRA_PARAMETERS_SIZE] = "";  // the option items, in TLV order
  char Extra[SMPP_EXTRA_PARAMETERS_SIZE] = "";        // the extra parameters, when finished
};

// The step after the decoder: a message PDU's record (deliver_sm, submit_sm
// or data_sm) as the gateway's message, by the settings of link (a client's
// SMSC link) or of [SMPP] (the server; link ""). m->Client says which side.
// Reads no store, file or clock.
void InterpretSmppMessage(const SmppSubmitSm& pdu, const SmppSettings& settings, const char* link,
                          SmppInboundMessage* m);
void InterpretSmppMessage(const SmppDataSm& pdu, const SmppSettings& settings, const char* link,
                          SmppInboundMessage* m);

// The step after that. A client's message: a receipt's SMSC id looked up in
// the message-id store (the gateway's own id, the original addresses and
// account), its text rewritten, then the extra parameters. A server's: the
// extra parameters and the default receipt request.
void FinishSmppInboundMessage(const SmppSettings& settings, const char* link, SmppInboundMessage* m);

// Whether a message PDU (deliver_sm, submit_sm or data_sm; pdu holds its
// length octets) can be taken as it came: 0, or the command_status that
// refuses it, so that nothing half received is stored or routed as if
// whole. 0x02 (ESME_RINVCMDLEN): the PDU ends before its last fixed field
// (a header alone, a body cut short). 0x01 (ESME_RINVMSGLEN): sm_length runs
// past the PDU, or the user data header's length octet (esm_class 0x40) runs
// past the user data (short_message, or message_payload when sm_length is 0).
uint32_t CheckInboundMessagePdu(const uint8_t* pdu, uint32_t length);

// pdu holds length octets (the whole PDU, header included; length is the
// PDU's command_length, 16 to 4096). Returns the client receive callback's
// result. message_id (message_id_size bytes, may be null) is cleared and
// receives the message id for a data_sm_resp.
int DecodeInboundDeliver(const char* link, const uint8_t* pdu, uint32_t length, char* message_id,
                         size_t message_id_size);

// Returns the server receive callback's result (0 accepts the message; any
// other value is sent back as the response's command_status). message_id
// receives the message id of the response. settings: the snapshot to decode
// by (a reading call takes one for all the submits it reads); null takes the
// current one.
int DecodeInboundSubmit(const uint8_t* pdu, uint32_t length, const char* peer_address,
                        const char* account, char* message_id, size_t message_id_size,
                        const SmppSettings* settings = nullptr);
