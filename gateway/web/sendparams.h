// The parameters that every send request shares, read once into its
// SendContext before the handler of the message kind runs: the recipients
// (expanded through distribution lists), the text or data, the header,
// coding, sender and ports, the receipt and routing options, a later send
// time, the page that follows the reply, the character set of the text, and
// the SMPP options; a delivery receipt asked for by message id is turned into
// its receipt text here. Five checks decide whether the request can be sent
// at all; a failed one ends the request with the invalid-parameter page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/lists.h"
#include "gateway/core/sessions.h"
#include "platform/clock.h"
#include "http/response.h"

// Field sizes (each holds one character less and its NUL).
inline constexpr size_t kSendTextSize = 8192;
inline constexpr size_t kSendUDHSize = 500;
inline constexpr size_t kSendSenderSize = 150;
inline constexpr size_t kSendValiditySize = 50;
inline constexpr size_t kSendFieldSize = 100;  // service type, billing, route, ids, local user
inline constexpr size_t kSendContinueURLSize = 1024;
inline constexpr size_t kSendSMPPOptionsSize = 500;
inline constexpr size_t kSendAccountSize = 250;
inline constexpr size_t kSendForcedSenderSize = 21;
inline constexpr size_t kClientAddressSize = 16;

struct MultipartUpload;

// The local user of a message that a request hands in as received
// (InboundMessage): the inbound routing takes it from there.
inline constexpr char kInboundLocalUser[] = "~SMSIN";

// One send request, from its credentials to its reply.
struct SendContext {
  // ---- The request (set by the front end) ----------------------------------
  HttpResponse* Reply = nullptr;  // the reply being built
  char* Request = nullptr;   // the request text (parameters are read from it)
  uint32_t RequestLength = 0;
  char ClientAddress[kClientAddressSize] = "";
  bool Browser = false;      // error pages go with "200 OK" so the browser shows them
  bool Answered = false;     // a reply has been sent; nothing more may be
  char AccountName[kSendAccountSize] = "";  // empty: no account
  char ForcedSender[kSendForcedSenderSize] = "";  // the account's forced sender list
  uint8_t WebOptions = 0;    // the account's web-menu choice (SMSWebOptions)
  AccountRuntimeRecord* AccountRuntime = nullptr;
  StringList* SubmitInfo = nullptr;  // "MessageID=%s, Recipient=%s" per queued file
  // The files of this request's multipart form, kept aside by the front end
  // (null: none). A handler takes a file only from here, never by a name in
  // TEMP, so no request reads or deletes another's upload.
  std::vector<MultipartUpload>* Uploads = nullptr;

  // ---- The common send parameters -------------------------------------------
  StringList* Recipients = nullptr;
  char Text[kSendTextSize] = "";  // UTF-8 text, or hex data when Binary
  int Binary = 0;
  char UDH[kSendUDHSize] = "";
  uint8_t PID = 0;
  uint8_t DCS = 0;
  uint16_t SourcePort = 0;
  uint16_t DestPort = 0;
  char Sender[kSendSenderSize] = "";
  char Validity[kSendValiditySize] = "";
  char ServiceType[kSendFieldSize] = "";
  char BillingInfo[kSendFieldSize] = "";
  char SMSCRoute[kSendFieldSize] = "";
  bool ReplyRequested = false;
  bool ReceiptRequested = false;
  bool ReceiptDelivered = false;
  bool ReceiptFailed = false;
  bool ReceiptIntransit = false;
  char ReceiptMessageId[kSendFieldSize] = "";
  char LocalUser[kSendFieldSize] = "";
  bool Local = false;         // the message is handed in as received, not sent
  LocalTime DelayUntil = {};  // Year 0: send at once
  char DelayText[16] = "";    // "%04d%02d%02d%02d%02d" of DelayUntil
  bool ViewOnly = false;      // OTA_SUBMIT_VIEWXML
  char ContinueURL[kSendContinueURLSize] = "";
  unsigned CodePage = 0;      // the text's character set; 0 for UTF-8
  char SMPPOptions[kSendSMPPOptionsSize] = "";

  SendContext() = default;
  SendContext(const SendContext&) = delete;
  SendContext& operator=(const SendContext&) = delete;
  ~SendContext();
};

// Reads the common send parameters of ctx->Request into ctx (the account
// name and forced sender must already be set) and makes the five checks.
// Returns 1 when the request may be sent; 0 with the check's message in
// error (error_size bytes) otherwise, which is also written to the debug log.
int ReadSendParameters(SendContext* ctx, char* error, size_t error_size);

// The page of a failed check: "Invalid Parameter", "Error:  Invalid
// Parameter" and the message ("HTTP/1.0 200 OK" to a browser, else "HTTP/1.0
// 400 Bad Request"). Marks the request answered.
void SendInvalidParameterPage(SendContext* ctx, const char* message);

// Reads a send time written with or without separators ("2026-03-01
// 14:30", "202603011430", "2026/3/1 14:30"): after skipping what is not a
// digit, up to 4 digits of year, then up to 2 digits each of month, day,
// hour and minute, each after skipping non-digits. A year of 0 (or no digits
// at all) means no send time.
void ParseDelayUntil(const char* text, LocalTime* out, char* delay_text, size_t delay_text_size);
