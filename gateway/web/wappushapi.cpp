// The WAP push branches of the send API: advanced push, service indication
// and loading, bookmark.

#include "gateway/web/wappushapi.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "common/debuglog.h"
#include "common/text.h"
#include "common/unicode.h"
#include "gateway/core/pushsettings.h"
#include "gateway/core/settings.h"
#include "gateway/encoders/wappush.h"
#include "gateway/encoders/wbxmlcompile.h"
#include "gateway/web/otapush.h"
#include "gateway/web/params.h"
#include "gateway/web/pushdelivery.h"
#include "gateway/web/replies.h"
#include "store/queuedirs.h"

namespace {

// Builds one WAP push per request as hex text and hands it to DeliverPush. Each branch reads its
// parameters, composes the PDU, refuses it when it has too many hex digits, and fills a
// PushDelivery. The indication and loading branches join a header block from PushHead to a WBXML
// body written token by token; the bookmark carries its headers as fixed hex, and the advanced
// push gets finished octets from the encoder. The transaction id inside the PDU is also the
// delivery's reference, so both must come from the same value.
constexpr char kTag[] = "ThreadProcessConnection";
// Room of a parameter of 1023 characters.
constexpr size_t kValueSize = 1024;
// Room of the push header block as hex.
constexpr size_t kHeaderHexSize = 2048;
// The advanced push: the body (32767 characters), the PDU the builder may
// make.
constexpr size_t kAdvancedContentSize = 32768;
// This is the capacity in octets. The text limit counts hex digits, so a PDU that fills this
// buffer makes 65536 digits and is still refused by the limit of 65535.
constexpr uint32_t kAdvancedPduOctets = 32768;

void AppendHexOctet(std::string* text, uint8_t octet) {
  static const char kDigits[] = "0123456789ABCDEF";
  text->push_back(kDigits[octet >> 4]);
  text->push_back(kDigits[octet & 0x0F]);
}

// Writes the octets as they are, without a terminator, so callers add "00" themselves. The cast
// keeps octets above 7F in range where char is signed: UTF-8 C3 A9 becomes "C3A9".
void AppendHexText(std::string* text, const char* value) {
  for (const char* p = value; *p; ++p) AppendHexOctet(text, static_cast<uint8_t>(*p));
}

void AppendHexText(std::string* text, const std::string& value) { AppendHexText(text, value.c_str()); }

bool StartsNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (CharToUpper(static_cast<unsigned char>(text[i])) != CharToUpper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The href token of the URL and what is left of it inline: the first
// prefix of the table (longest first) the URL starts with.
struct HrefPrefix {
  const char* Prefix;
  const char* Token;
};

void AppendHref(std::string* hex, const std::string& url, const HrefPrefix* table, size_t rows,
                const char* whole_token) {
  for (size_t i = 0; i < rows; ++i) {
    if (StartsNoCase(url, table[i].Prefix)) {
      *hex += table[i].Token;
      *hex += "03";
      // The prefix is cut by its length in the table, so the case in which the URL spelled it is
      // lost, while the rest keeps its own.
      AppendHexText(hex, url.substr(std::strlen(table[i].Prefix)));
      *hex += "00";
      return;
    }
  }
  *hex += whole_token;
  *hex += "03";
  AppendHexText(hex, url);
  *hex += "00";
}

// The token of a value in a table of (word, token), any case; null for none.
const char* TokenOf(const char* value, const char* const (*table)[2], size_t rows) {
  for (size_t i = 0; i < rows; ++i) {
    if (CompareTextNoCase(value, table[i][0]) == 0) return table[i][1];
  }
  // Callers leave the attribute out on null, so an unknown or empty action is not an error.
  return nullptr;
}

// An opaque date attribute: the token, the length and the packed octets;
// nothing when the value has no digit.
void AppendDate(std::string* hex, const char* token, const char* value) {
  // The digits are packed in place, which is why a copy is made and the octets are then read back
  // from the same buffer. A result of 4 octets for token "10" gives "10C304" and eight hex digits.
  std::string digits(value);
  digits.push_back('\0');
  const size_t n = PackDateTimeDigits(digits.data());
  if (n == 0) return;
  *hex += token;
  *hex += "C3";
  AppendHexOctet(hex, static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) AppendHexOctet(hex, static_cast<uint8_t>(digits[i]));
}

// The transaction id, "06" and the header block of the content type.
bool PushHead(const OtaPushStart& start, const char* content_type_hex, std::string* pdu) {
  AppendHexOctet(pdu, start.TransactionId);
  *pdu += "06";
  // The local shared pointer keeps the configuration alive while its values are in use.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  char header[kHeaderHexSize] = "";
  if (!BuildWAPPushHeaderHex(header, sizeof header, content_type_hex, start.InitiatorURI, start.PushFlag,
                             WapPushHeaderSettingsOf(config->Values))) {
    // The PDU already holds the id and "06" here, so after a false result the caller must not send
    // it.
    return false;
  }
  *pdu += header;
  return true;
}

// A push text that passes its buffer is refused, never cut.
bool RefuseLongText(SendContext* ctx, size_t length, size_t limit) {
  // Exactly the limit still passes. A true result means the page has been sent, and the caller has
  // to return without delivering.
  if (length <= limit) return false;
  char detail[160];
  std::snprintf(detail, sizeof detail, "The push message of %zu hex digits is longer than the %zu allowed.", length,
                limit);
  SendInvalidParameterPage(ctx, detail);
  return true;
}

}  // namespace

std::string WapUrlWithScheme(const char* url) {
  if (std::strstr(url, "://")) return url;
  return std::string("http://") + url;
}

std::string ServiceLoadingHex(const std::string& url, const char* action) {
  static const HrefPrefix kHref[] = {
      {"https://www.", "0C"}, {"http://www.", "0A"}, {"https://", "0B"}, {"http://", "09"}};
  static const char* const kActions[][2] = {{"execute-low", "05"}, {"execute-high", "06"}, {"cache", "07"}};
  std::string hex = "02066A0085";
  AppendHref(&hex, url, kHref, std::size(kHref), "08");
  if (const char* token = TokenOf(action, kActions, std::size(kActions))) hex += token;
  // Ends the attribute list. Tag 85 has the attribute bit 80 but not the content bit 40, so no
  // further end token follows.
  hex += "01";
  return hex;
}

// Tags 45 and C6 both carry the content bit 40, so each needs its own closing "01" after the text.
// The pointers in si must not be null, since they are read without a check; an empty string stands
// for a missing value.
std::string ServiceIndicationHex(const ServiceIndication& si) {
  static const HrefPrefix kHref[] = {
      {"https://www.", "0F"}, {"http://www.", "0D"}, {"https://", "0E"}, {"http://", "0C"}};
  static const char* const kActions[][2] = {{"signal-none", "05"},
                                            {"signal-low", "06"},
                                            {"signal-medium", "07"},
                                            {"signal-high", "08"},
                                            {"delete", "09"}};
  std::string hex = "02056A0045C6";
  AppendHref(&hex, si.Url, kHref, std::size(kHref), "0B");
  if (si.Id[0]) {
    hex += "1103";
    AppendHexText(&hex, si.Id);
    hex += "00";
  }
  if (const char* token = TokenOf(si.Action, kActions, std::size(kActions))) hex += token;
  AppendDate(&hex, "10", si.Expires);
  AppendDate(&hex, "0A", si.Created);
  // "01" ends the attribute list, and "03" opens the text as an inline string.
  hex += "0103";
  AppendHexText(&hex, si.Text);
  hex += "000101";
  return hex;
}

std::string BookmarkPushHex(uint8_t transaction_id, const char* name, const std::string& url) {
  std::string hex;
  AppendHexOctet(&hex, transaction_id);
  // The lengths in this block are fixed by hand. 2B is 43 octets: 40 characters of the type name,
  // its 00, and 81 EA. 2D is 45, those 43 plus 1F and 2B themselves. Changing the type or charset
  // means changing both.
  hex +=
      "062D1F2B6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D626F6F6B6D61726B730081EA"
      "01016A0045C67F0187151103";
  AppendHexText(&hex, name);
  hex += "000187171103";
  AppendHexText(&hex, url);
  // "00" ends the URL, the first "01" its attribute list, and the last two close the elements
  // opened by C6 and 45.
  hex += "00010101";
  return hex;
}

void SubmitWapPushAdvanced(SendContext* ctx) {
  OtaPushStart start;
  ReadOtaPushStart(ctx, &start);
  char content_type[500] = "";
  char encoding[1024] = "";
  char application_id[500] = "";
  char headers[2048] = "";
  GetRequestParameter(ctx->Request, "WAPPUSHADV_CONTENT_TYPE", content_type, sizeof content_type);
  GetRequestParameter(ctx->Request, "WAPPUSHADV_CONTENT_ENCODING", encoding, sizeof encoding);
  GetRequestParameter(ctx->Request, "WAPPUSHADV_XWAPAPPID", application_id, sizeof application_id);
  GetRequestParameter(ctx->Request, "WAPPUSHADV_HEADERS", headers, sizeof headers);
  std::vector<char> content(kAdvancedContentSize);
  GetRequestParameter(ctx->Request, "WAPPUSHADV_CONTENT", content.data(), content.size());
  // Zero stays for any other encoding value, an empty one included, and leaves the body as plain
  // text.
  int kind = 0;
  if (CompareTextNoCase(encoding, "HEX") == 0) kind = kWapPushBodyHex;
  if (CompareTextNoCase(encoding, "XML") == 0) kind = kWapPushBodyXml;

  std::vector<uint8_t> pdu(kAdvancedPduOctets);
  // Goes in as the room of the buffer and comes back as the octets written; only that many are
  // turned into hex below.
  uint32_t length = kAdvancedPduOctets;
  char error[kWapPushErrorSize] = "";
  if (!CreateWAPPushBinary(content_type, content.data(), kind, application_id, headers, start.Pin, start.PinType,
                           error, sizeof error, pdu.data(), &length, start.TransactionId,
                           CurrentOmaProvSettings())) {
    DebugLogFormat(kTag, "WAP push refused: %s", error);
    SendErrorPage(ctx->Reply, ctx->Browser, "HTTP/1.0 400 Bad Request", "Request Failed", error, error);
    // SendErrorPage is given the reply and not the context, so the request has to be marked as
    // answered here.
    ctx->Answered = true;
    return;
  }
  // Each octet makes two digits, so 32767 octets (65534 digits) is the longest push that passes.
  if (RefuseLongText(ctx, 2 * static_cast<size_t>(length), kWapPushAdvancedTextLimit)) return;
  PushDelivery push;
  push.PduHex.reserve(2 * static_cast<size_t>(length));
  for (uint32_t i = 0; i < length; ++i) AppendHexOctet(&push.PduHex, pdu[i]);
  push.Reference = start.TransactionId;
  push.LogKind = "WAPPush";
  push.RefusalTitle = "Request Failed";
  push.DatagramOctets = kWapPushAdvancedDatagramOctets;
  push.JobContentType = content_type;
  DeliverPush(ctx, push);
}

void SubmitServiceIndication(SendContext* ctx) {
  OtaPushStart start;
  ReadOtaPushStart(ctx, &start);
  char url[kValueSize] = "";
  char sl[kValueSize] = "";
  GetRequestParameter(ctx->Request, "WAPURL", url, sizeof url);
  GetRequestParameter(ctx->Request, "WAPSL", sl, sizeof sl);
  const std::string href = WapUrlWithScheme(url);
  std::string pdu;
  std::string body;
  const char* job_type;
  bool head_ok;
  // Any non-empty WAPSL selects service loading; its value is not looked at further. Otherwise the
  // request is a service indication.
  if (sl[0]) {
    char action[kValueSize] = "";
    GetRequestParameter(ctx->Request, "WAPSLACTION", action, sizeof action);
    head_ok = PushHead(start, "B0", &pdu);
    body = ServiceLoadingHex(href, action);
    job_type = "application/vnd.wap.slc";
  } else {
    char id[kValueSize] = "";
    char action[kValueSize] = "";
    char expires[kValueSize] = "";
    char created[kValueSize] = "";
    GetRequestParameter(ctx->Request, "WAPSIID", id, sizeof id);
    GetRequestParameter(ctx->Request, "WAPSIACTION", action, sizeof action);
    GetRequestParameter(ctx->Request, "WAPSIEXPIRES", expires, sizeof expires);
    GetRequestParameter(ctx->Request, "WAPSICREATED", created, sizeof created);
    // Text with eight-bit characters needs its charset declared: 03 is the length of the three
    // octets AE 81 EA that follow. Plain text uses the one-octet form.
    head_ok = PushHead(start, HasEightBitChars(ctx->Text) ? "03AE81EA" : "AE", &pdu);
    ServiceIndication si;
    si.Url = href;
    si.Id = id;
    si.Action = action;
    si.Expires = expires;
    si.Created = created;
    si.Text = ctx->Text;
    body = ServiceIndicationHex(si);
    job_type = "application/vnd.wap.sic";
  }
  // Checked once for both branches, before the body is joined to a header block that may be
  // incomplete.
  if (!head_ok) {
    SendInvalidParameterPage(ctx, "The push headers are too long.");
    return;
  }
  pdu += body;
  if (RefuseLongText(ctx, pdu.size(), kWapPushTextLimit)) return;
  PushDelivery push;
  push.PduHex = std::move(pdu);
  push.Reference = start.TransactionId;
  push.LogKind = "WAPPush";
  push.RefusalTitle = "Invalid Parameter";
  push.JobContentType = job_type;
  DeliverPush(ctx, push);
}

void SubmitWapBookmark(SendContext* ctx) {
  // The id is taken directly, since a bookmark reads none of the initiator, push flag or PIN
  // values that the other branches use.
  const uint8_t transaction_id = NextPushTransactionId();
  char url[kValueSize] = "";
  GetRequestParameter(ctx->Request, "WAPBookmark", url, sizeof url);
  std::string pdu = BookmarkPushHex(transaction_id, ctx->Text, WapUrlWithScheme(url));
  // Everything in this PDU is written as whole octets, so its length is even and the longest that
  // passes is 4094 digits, or 2047 octets.
  if (RefuseLongText(ctx, pdu.size(), kWapPushTextLimit)) return;
  PushDelivery push;
  push.PduHex = std::move(pdu);
  // The other two branches leave Ports at its default; a bookmark has to reach the OTA settings
  // port instead.
  push.Ports = PushPorts{49999, 49154};
  push.Reference = transaction_id;
  push.LogKind = "WAPBookmark";
  push.RefusalTitle = "Invalid Parameter";
  DeliverPush(ctx, push);
}
