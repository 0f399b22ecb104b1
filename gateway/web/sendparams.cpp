// The common send parameters of the send API and their checks.

#include "gateway/web/sendparams.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/gsm7.h"
#include "common/heap.h"
#include "common/text.h"
#include "common/unicode.h"
#include "gateway/core/accounting.h"
#include "gateway/core/addresses.h"
#include "gateway/core/settings.h"
#include "store/addresses.h"
#include "gateway/links/routes.h"
#include "gateway/web/messageparts.h"
#include "gateway/web/params.h"
#include "gateway/web/replies.h"
#include "platform/acct/oxelacct.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
// The interface word under which the HTTP links keep the ids of the
// messages they sent, which a receipt submitted here names.
constexpr char kReceiptInterface[] = "HTTP";

// A parameter into a buffer of its field's size; 1 when it is there with a
// value.
int ReadParameter(SendContext* ctx, const char* name, char* value, size_t size) {
  GetRequestParameter(ctx->Request, name, value, size);
  return value[0] != '\0';
}

// An INI boolean parameter: -1 when absent or empty, else 0 or 1.
int ReadFlag(SendContext* ctx, const char* name) {
  char value[50];
  if (!ReadParameter(ctx, name, value, sizeof value)) return -1;
  return ParseYesNo(value);
}

// A decimal port; 0 for none, a value that is not a port, or 0.
uint16_t PortValue(const char* text) {
  const char* p = SkipBlanks(text);
  unsigned long value = 0;
  while (*p >= '0' && *p <= '9' && value <= 65535) value = value * 10 + static_cast<unsigned>(*p++ - '0');
  return value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

bool IsHexText(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

// A control character that is not a line break or a tab (which separate
// the numbers of a list typed one per line), or DEL.
bool IsStrayControl(unsigned char c) { return (c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F; }

bool HasStrayControl(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (IsStrayControl(static_cast<unsigned char>(*p))) return true;
  }
  return false;
}

bool AnyRecipientHasControlCharacter(StringList* recipients) {
  const uint32_t n = StringListCount(recipients);
  for (uint32_t i = 0; i < n; ++i) {
    for (const char* p = StringListAt(recipients, i); *p; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == 0x7F) return true;
    }
  }
  return false;
}

void FreeList(StringList** list) {
  if (*list) GWfree(*list);
  *list = nullptr;
}

// Returns false when the recipients' text holds a control character that is
// no separator: such a number is refused, not split or cleaned into another.
bool ReadRecipients(SendContext* ctx) {
  size_t size = std::max<size_t>(ctx->RequestLength, kSendTextSize) + 1;
  std::vector<char> text(size);
  if (!ReadParameter(ctx, "Phone", text.data(), size)) ReadParameter(ctx, "PhoneNumber", text.data(), size);
  if (HasStrayControl(text.data())) return false;
  char suffix[32] = "";
  if (!ExpandRecipientList(ctx->AccountName, text.data(), &ctx->Recipients, suffix, sizeof suffix)) {
    DebugLog(kTag, "Out of memory expanding the recipients");
  }
  if (suffix[0]) ctx->DestPort = PortValue(suffix);
  DebugLogFormat("Debug", "%u recipient entries", StringListCount(ctx->Recipients));
  return true;
}

void ReadSender(SendContext* ctx) {
  ReadParameter(ctx, "Sender", ctx->Sender, sizeof ctx->Sender);
  if (std::strchr(ctx->Sender, ':')) {
    char suffix[32] = "";
    CleanPhoneNumber(ctx->Sender, suffix, sizeof suffix);
    ctx->SourcePort = PortValue(suffix);
  }
  // An account with forced senders sends only as one of them.
  if (ctx->ForcedSender[0] && !IsInCommaList(ctx->Sender, ctx->ForcedSender)) {
    size_t first = std::strcspn(ctx->ForcedSender, ",");
    CopyBoundedN(ctx->Sender, ctx->ForcedSender, first, sizeof ctx->Sender);
  }
}

void ReadContinueURL(SendContext* ctx) {
  char url[kSendContinueURLSize];
  if (!ReadParameter(ctx, "ContinueURL", url, sizeof url)) CopyBounded(url, kDefaultContinueURL, sizeof url);
  if (!std::strstr(url, "://") && !FindNoCase(url, "javascript:")) {
    CopyBounded(ctx->ContinueURL, "http://", sizeof ctx->ContinueURL);
    AppendBounded(ctx->ContinueURL, url, sizeof ctx->ContinueURL);
  } else {
    CopyBounded(ctx->ContinueURL, url, sizeof ctx->ContinueURL);
  }
}

void ReadCharset(SendContext* ctx) {
  char charset[100];
  if (!ReadParameter(ctx, "charset", charset, sizeof charset)) return;
  if (CompareTextNoCase(charset, "utf-8") == 0) return;
  ctx->CodePage = CharsetToCodePage(charset);
  if (ctx->CodePage) {
    CodePageToUTF8(ctx->Text, sizeof ctx->Text, ctx->CodePage);
  } else {
    // The text is taken as UTF-8, as if no character set had been named.
    DebugLogFormat(kTag, "Unknown charset %s, text taken as UTF-8", charset);
  }
}

// Every parameter whose name begins with "SMPPOption_": name=value, joined by
// "; ".
void ReadSMPPOptions(SendContext* ctx) {
  for (uint32_t n = 1;; ++n) {
    char name[kSendSMPPOptionsSize];
    if (!GetRequestParameterName(ctx->Request, "SMPPOption_", n, name, sizeof name)) break;
    char value[kSendSMPPOptionsSize];
    GetRequestParameter(ctx->Request, name, value, sizeof value);
    if (ctx->SMPPOptions[0]) AppendBounded(ctx->SMPPOptions, "; ", sizeof ctx->SMPPOptions);
    AppendBounded(ctx->SMPPOptions, name, sizeof ctx->SMPPOptions);
    AppendBounded(ctx->SMPPOptions, "=", sizeof ctx->SMPPOptions);
    AppendBounded(ctx->SMPPOptions, value, sizeof ctx->SMPPOptions);
  }
}

// A receipt for an earlier message, asked for by the id under which an HTTP
// link sent it: the text of a delivery receipt for it, to the account that
// submitted it. 0 when the id is not known.
int MakeReceipt(SendContext* ctx) {
  char gateway_id[SMSC_GATEWAY_ID_SIZE] = "";
  char account[SMSC_ACCOUNT_SIZE] = "";
  char sender[SMSC_ADDRESS_SIZE] = "";
  char recipient[SMSC_ADDRESS_SIZE] = "";
  SMSCSubmitTime submitted{};
  if (!SMSCMessageIdGet2(kReceiptInterface, ctx->ReceiptMessageId, gateway_id, account, sender, recipient,
                         &submitted)) {
    DebugLogFormat(kTag, "Receipt Message id %s not found", ctx->ReceiptMessageId);
    return 0;
  }
  DebugLogFormat(kTag, "Receipt message id %s found for %s", gateway_id, ctx->ReceiptMessageId);
  CopyBounded(ctx->LocalUser, account, sizeof ctx->LocalUser);
  ctx->Binary = 0;
  ctx->PID = 0;
  ctx->DCS = 0;
  if (!ctx->ReceiptDelivered && !ctx->ReceiptFailed && !ctx->ReceiptIntransit) ctx->ReceiptDelivered = true;
  const char* status = ctx->ReceiptDelivered ? "DELIVRD" : ctx->ReceiptIntransit ? "ENROUTE" : "REJECTD";
  unsigned error = ctx->ReceiptDelivered || ctx->ReceiptIntransit ? 0 : 999;
  LocalTime now = GetLocalTimeNow();
  std::snprintf(ctx->Text, sizeof ctx->Text,
                "id:%s sub:001 dlvrd:%03d submit date:%02d%02d%02d%02d%02d done date:%02d%02d%02d%02d%02d "
                "stat:%s err:%03X",
                gateway_id[0] ? gateway_id : "unknown", ctx->ReceiptDelivered ? 1 : 0, submitted.Year % 100,
                submitted.Month, submitted.Day, submitted.Hour, submitted.Minute, now.Year % 100, now.Month,
                now.Day, now.Hour, now.Minute, status, error);
  if (gateway_id[0]) CopyBounded(ctx->ReceiptMessageId, gateway_id, sizeof ctx->ReceiptMessageId);
  if (sender[0]) CopyBounded(ctx->Sender, sender, sizeof ctx->Sender);
  // The stored recipient, once, as it was stored.
  FreeList(&ctx->Recipients);
  if (!StringListAdd(&ctx->Recipients, recipient[0] ? recipient : "unknown")) return 0;
  return 1;
}

// Binary data that is not hex, sent with a header: the text of a text
// message behind that header, as UCS-2 or as packed GSM septets.
void EncodeTextBehindHeader(SendContext* ctx) {
  if (UTF8StringRequiresUnicodeEncoding(ctx->Text)) {
    ctx->DCS = UCS2DataCodingScheme(ctx->DCS);
    DebugLog(kTag, "SMS message must be submitted with Unicode");
    DebugLog(kTag, ctx->Text);
    // Only whole units, four hex digits each, that the field holds.
    constexpr int kMaxUnits = static_cast<int>((kSendTextSize - 1) / 4);
    std::vector<uint16_t> units(kMaxUnits + 1);
    int count = UTF8ToUCS2(ctx->Text, units.data(), kMaxUnits);
    CopyBounded(ctx->Text, HexOfUnits(units.data(), static_cast<uint32_t>(count)).c_str(), sizeof ctx->Text);
    return;
  }
  std::vector<uint8_t> septets(2 * kSendTextSize);
  int count = static_cast<int>(2 * kSendTextSize - 2);
  UTF8ToGSM(ctx->Text, septets.data(), septets.size(), &count);
  PackGsm7Hex(septets.data(), count, ctx->Text, sizeof ctx->Text, static_cast<int>(std::strlen(ctx->UDH) / 2));
}

int Fail(const char* message, char* error, size_t error_size) {
  CopyBounded(error, message, error_size);
  DebugLog(kTag, message);
  return 0;
}

}  // namespace

SendContext::~SendContext() {
  FreeList(&Recipients);
  FreeList(&SubmitInfo);
}

void ParseDelayUntil(const char* text, LocalTime* out, char* delay_text, size_t delay_text_size) {
  *out = LocalTime{};
  if (delay_text_size) delay_text[0] = '\0';
  const char* p = text ? text : "";
  unsigned values[5] = {0, 0, 0, 0, 0};
  const int digits[5] = {4, 2, 2, 2, 2};
  for (int field = 0; field < 5; ++field) {
    while (*p && !(*p >= '0' && *p <= '9')) ++p;
    for (int d = 0; d < digits[field] && *p >= '0' && *p <= '9'; ++d) values[field] = values[field] * 10 + (*p++ - '0');
  }
  if (values[0] == 0) return;
  out->Year = static_cast<uint16_t>(values[0]);
  out->Month = static_cast<uint16_t>(values[1]);
  out->Day = static_cast<uint16_t>(values[2]);
  out->Hour = static_cast<uint16_t>(values[3]);
  out->Minute = static_cast<uint16_t>(values[4]);
  std::snprintf(delay_text, delay_text_size, "%04u%02u%02u%02u%02u", values[0], values[1], values[2], values[3],
                values[4]);
}

int ReadSendParameters(SendContext* ctx, char* error, size_t error_size) {
  if (error_size) error[0] = '\0';

  const bool recipients_clean = ReadRecipients(ctx);
  if (!ReadParameter(ctx, "Text", ctx->Text, sizeof ctx->Text)) {
    ReadParameter(ctx, "Data", ctx->Text, sizeof ctx->Text);
    ctx->Binary = 1;
  }
  char value[kSendFieldSize];
  ReadParameter(ctx, "UDH", ctx->UDH, sizeof ctx->UDH);
  if (ReadParameter(ctx, "pid", value, sizeof value)) ctx->PID = static_cast<uint8_t>(HexToInt(value));
  if (ReadParameter(ctx, "dcs", value, sizeof value)) ctx->DCS = static_cast<uint8_t>(HexToInt(value));
  if (ctx->UDH[0]) ctx->Binary = 1;
  ReadSender(ctx);
  ReadParameter(ctx, "Validity", ctx->Validity, sizeof ctx->Validity);
  ReadParameter(ctx, "ServiceType", ctx->ServiceType, sizeof ctx->ServiceType);
  ReadParameter(ctx, "BillingInfo", ctx->BillingInfo, sizeof ctx->BillingInfo);
  ReadParameter(ctx, "SMSCRoute", ctx->SMSCRoute, sizeof ctx->SMSCRoute);

  ctx->ReplyRequested = ReadFlag(ctx, "ReplyRequested") == 1;
  int receipt = ReadFlag(ctx, "Receipt");
  if (receipt < 0) receipt = ReadFlag(ctx, "ReceiptRequested");
  if (receipt < 0) {
    receipt = CurrentGatewayConfig()->Values.ReceiptRequested ? 1 : 0;
  }
  ctx->ReceiptRequested = receipt == 1;
  ctx->ReceiptDelivered = ReadFlag(ctx, "ReceiptDelivered") == 1;
  ctx->ReceiptFailed = ReadFlag(ctx, "ReceiptFailed") == 1;
  ctx->ReceiptIntransit = ReadFlag(ctx, "ReceiptIntransit") == 1;
  ReadParameter(ctx, "ReceiptMessageId", ctx->ReceiptMessageId, sizeof ctx->ReceiptMessageId);

  int inbound = ReadFlag(ctx, "InboundMessage");
  if (inbound < 0) inbound = ReadFlag(ctx, "InboundMsg");
  if (inbound == 1) {
    CopyBounded(ctx->LocalUser, kInboundLocalUser, sizeof ctx->LocalUser);
    ctx->Local = true;
  }
  char local_user[kSendFieldSize];
  if (ReadParameter(ctx, "LocalUser", local_user, sizeof local_user)) {
    CopyBounded(ctx->LocalUser, local_user, sizeof ctx->LocalUser);
    ctx->Local = true;
  }

  if (ReadParameter(ctx, "SourcePort", value, sizeof value) && PortValue(value)) ctx->SourcePort = PortValue(value);
  if (ReadParameter(ctx, "DestPort", value, sizeof value) && PortValue(value)) ctx->DestPort = PortValue(value);
  if (ctx->SourcePort || ctx->DestPort) {
    std::snprintf(ctx->UDH, sizeof ctx->UDH, "060504%04X%04X", ctx->DestPort, ctx->SourcePort);
    ctx->Binary = 1;
  }

  char delay[100];
  if (ReadParameter(ctx, "DelayUntil", delay, sizeof delay)) {
    ParseDelayUntil(delay, &ctx->DelayUntil, ctx->DelayText, sizeof ctx->DelayText);
  }
  ctx->ViewOnly = ReadParameter(ctx, "OTA_SUBMIT_VIEWXML", value, sizeof value);
  ReadContinueURL(ctx);
  ReadCharset(ctx);

  // The checks, in order.
  if (ctx->ReceiptMessageId[0] && !MakeReceipt(ctx)) {
    return Fail("ReceiptMessageId not found in our local database", error, error_size);
  }
  if (StringListCount(ctx->Recipients) == 0 && !ctx->ViewOnly) {
    return Fail("Invalid format for telephone number.", error, error_size);
  }
  // A number never holds a control character; one that does would reach
  // file names, logs and the links' protocols.
  if (!recipients_clean || AnyRecipientHasControlCharacter(ctx->Recipients)) {
    return Fail("Invalid format for telephone number.", error, error_size);
  }
  if (ctx->SMSCRoute[0] && !IsConfiguredLink(ctx->SMSCRoute)) {
    std::string message = std::string("Unknown smscRoute=") + ctx->SMSCRoute;
    return Fail(message.c_str(), error, error_size);
  }
  ReadSMPPOptions(ctx);
  if (!IsHexText(ctx->UDH)) {
    return Fail("Invalid format for UDH (hexadecimal digit characters only).", error, error_size);
  }
  if (ctx->Binary && !IsHexText(ctx->Text)) {
    if (!ctx->UDH[0]) {
      return Fail("Invalid format for Text/Data parameter when binary flag is set (hexadecimal digit characters "
                  "only).",
                  error, error_size);
    }
    EncodeTextBehindHeader(ctx);
  }
  return 1;
}

void SendInvalidParameterPage(SendContext* ctx, const char* message) {
  SendErrorPage(ctx->Reply, ctx->Browser, nullptr, "Invalid Parameter", "Error:  Invalid Parameter",
                message);
  ctx->Answered = true;
}
