/*
 * Builds a WAP push as one binary WSP Push PDU and, separately, a push header block as hex text.
 * For the PDU the content type is split at its first ";", the content becomes the body, the other
 * headers are encoded, and the content type with its parameters comes last. That order matters:
 * compiling XML can change the content type, and the MAC parameter is computed over the finished
 * body. The pieces go to the caller's buffer only once all their lengths are known, because the
 * header length stands before the headers. Both hex functions end in one helper that appends to
 * text already in the buffer.
 */
#include "gateway/encoders/wappush.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/text.h"
#include "gateway/encoders/wbxmlcompile.h"
#include "gateway/encoders/wspheaders.h"
#include "gateway/encoders/wspvalues.h"
#include "platform/clock.h"
#include "platform/sign/oxelsign.h"

namespace {

// Applied twice: to the media type before the ";" and to the parameter text from the ";" on.
// Longer text is cut, not refused.
constexpr size_t kContentTypePartMax = 499;
constexpr size_t kParameterMax = 250;
// Fifteen digits pack into 8 octets: one digit beside the parity mark, then seven pairs.
constexpr size_t kImsiDigitsMax = 15;
constexpr size_t kInitiatorUriMax = 249;
constexpr size_t kPushFlagMax = 49;

constexpr char kNoMemory[] = "Insufficient Memory to process request";
constexpr char kNotRecognised[] = "XML Content Not Recognised";

// The XML documents a push can carry: the text that recognises the content
// (searched anywhere, without regard to case, rows in order), its compiler,
// and the textual content types that become the WBXML one.
struct XmlKind {
  // Unused places are null and are skipped by the search.
  const char* marks[4];
  WbxmlCompiler compiler;  // null: the provisioning compiler with the caller's settings
  const char* textual[2];
  const char* binary;
};

// The first row with a mark in the content wins. A mark ending in a blank finds the element with
// attributes without also matching a longer name: "<sl " does not match "<slide>".
const XmlKind kXmlKinds[] = {
    {{"<si>"}, PushSICompile, {"text/vnd.wap.si"}, "application/vnd.wap.sic"},
    {{"<sl>", "<sl "}, PushSLCompile, {"text/vnd.wap.sl"}, "application/vnd.wap.slc"},
    {{"<co>", "<co "}, PushCOCompile, {"text/vnd.wap.co"}, "application/vnd.wap.coc"},
    {{"<wap-provisioningdoc>", "<wap-provisioning>", "<wap-provisioningdoc ", "<wap-provisioning "},
     nullptr, {"text/vnd.wap.connectivity-xml"}, "application/vnd.wap.connectivity-wbxml"},
    {{"<o-ex:rights>", "<o-ex:rights"}, OMADRMCompile, {"application/vnd.oma.drm.rights+xml"},
     "application/vnd.oma.drm.rights+wbxml"},
    {{"<roap:roapTrigger>", "<roap:roapTrigger"}, OMAROAPCompile,
     {"application/vnd.oma.drm.roap-trigger+xml"}, "application/vnd.oma.drm.roap-trigger+wbxml"},
    {{"<emn>", "<emn"}, OMAEMNCompile, {"application/vnd.wap.emn+xml", "text/vnd.wap.emn+xml"},
     "application/vnd.wap.emn+wbxml"},
    {{"<SyncML>", "<SyncML "}, SyncMLCompile, {"application/vnd.syncml+xml"},
     "application/vnd.syncml+wbxml"},
};

// NUL is left out so that loops skipping blanks stop at the end of the text. The cast keeps octets
// above 127 from counting as negative, and so as control characters, where char is signed.
bool IsBlankOrControl(char c) { return c != 0 && static_cast<unsigned char>(c) <= 32; }

void SetError(char* error, size_t error_size, const char* text) {
  if (error && error_size) CopyBounded(error, text, error_size);
}

// The result points into the constant table, so it stays valid and is not freed; null means no
// mark was found.
const XmlKind* FindXmlKind(const char* content) {
  for (const XmlKind& kind : kXmlKinds)
    for (const char* mark : kind.marks)
      if (mark && FindNoCase(content, mark)) return &kind;
  return nullptr;
}

// A media type as it travels: its code OR 0x80, or its text and a NUL.
void PutMediaType(const char* media_type, std::string& out) {
  // 255 is the answer for a type that has no code; such a type travels as text.
  uint8_t code = EncodeWellKnownContentType(media_type);
  if (code != 255) out.push_back(static_cast<char>(code | 0x80));
  else out.append(media_type, std::strlen(media_type) + 1);
}

// Reads a parameter value after "=" (at p): blanks after it skipped, a
// quoted value to its quote (passed), an unquoted one to a blank, a control
// character, ";" or a quote; at most 250 characters kept.
const char* ReadParameterValue(const char* p, std::string& value) {
  value.clear();
  while (IsBlankOrControl(*p)) ++p;
  if (*p == '"' || *p == '\'') {
    char quote = *p++;
    // Characters past the limit are still consumed, so the tail of a long value is not read as a
    // further parameter. Without a closing quote the value runs to the end of the text.
    for (; *p && *p != quote; ++p)
      if (value.size() < kParameterMax) value.push_back(*p);
    if (*p) ++p;
  } else {
    for (; *p && !IsBlankOrControl(*p) && *p != ';' && *p != '"' && *p != '\''; ++p)
      if (value.size() < kParameterMax) value.push_back(*p);
  }
  return p;
}

// Expects p at a ";" or at the end of the text. A parameter from the table goes out as its
// one-octet code and a value; another one as name, NUL, value, NUL.
void PutParameters(const char* p, std::string& out) {
  struct Known {
    const char* prefix;
    uint8_t code;
  };
  // The "=" belongs to the prefix and no prefix begins another, so at most one row matches.
  // "charset =x" matches none and is sent with its name as text.
  static const Known kKnown[] = {{"charset=", 0x81}, {"type=", 0x89}, {"name=", 0x85},
                                 {"filename=", 0x86}, {"start=", 0x8A}};
  std::string value;
  while (*p == ';') {
    p = SkipWhiteSpace(p + 1);
    const Known* known = nullptr;
    for (const Known& k : kKnown)
      if (TextStartsWithNoCase(p, k.prefix)) known = &k;
    if (known) {
      p = ReadParameterValue(p + std::strlen(known->prefix), value);
      if (known->code == 0x81) {
        uint32_t mib = EncodeWellKnownCharset(value.c_str());
        // Skipped before the 0x81 is written: a code without a value would make the reader take
        // the next parameter for it.
        if (!mib) continue;
        uint8_t octets[8];
        OctetWriter w(octets, sizeof octets);
        EncodeWspHeaderInteger(mib, w);
        out.push_back(static_cast<char>(0x81));
        out.append(reinterpret_cast<const char*>(octets), w.length());
      } else if (known->code == 0x89) {
        out.push_back(static_cast<char>(0x89));
        PutMediaType(value.c_str(), out);
      } else {
        out.push_back(static_cast<char>(known->code));
        out.append(value.c_str(), value.size() + 1);
      }
      continue;
    }
    std::string name;
    for (; *p && *p != '=' && *p != ';'; ++p)
      if (name.size() < kParameterMax) name.push_back(*p);
    while (!name.empty() && IsBlankOrControl(name.back())) name.pop_back();
    // A name without "=" is dropped; p then stands at the next ";" or at the end.
    if (*p != '=') continue;
    p = ReadParameterValue(p + 1, value);
    if (!name.empty() && !value.empty()) {
      out.append(name.c_str(), name.size() + 1);
      out.append(value.c_str(), value.size() + 1);
    }
  }
}

// Seven bits go into each octet, and zero still takes one: 127 gives 1, 128 gives 2, 16384 gives
// 3. It must agree with EncodeUintvar, because the capacity check counts on it before anything is
// written.
size_t UintvarLength(uint32_t value) {
  size_t n = 1;
  while (value >>= 7) ++n;
  return n;
}

void AppendHexOctet(std::string& text, unsigned octet) {
  static const char kDigits[] = "0123456789ABCDEF";
  text.push_back(kDigits[(octet >> 4) & 15]);
  text.push_back(kDigits[octet & 15]);
}

// Appends length, content type, date, URI and flag to the NUL-terminated text. On false the text
// is unchanged. content_type_hex must hold whole octets, two digits each, since it is copied as it
// is and its size halved for the length.
bool AppendHeaderBlock(char* text, size_t size, const char* content_type_hex, const char* uri,
                       const char* flag, bool include_date) {
  if (!text || !size) return false;
  std::string type_hex = content_type_hex ? content_type_hex : "";
  std::string date;
  if (include_date) {
    uint8_t octets[12];
    OctetWriter w(octets, sizeof octets);
    w.Put(0x92);
    // A clock before 1970 counts as 0; cast directly, a negative time would become a huge unsigned
    // one.
    EncodeWspLongInteger64(static_cast<uint64_t>(std::max<int64_t>(ClockNowSeconds(), 0)), w);
    for (uint32_t i = 0; i < w.length(); ++i) AppendHexOctet(date, octets[i]);
  }
  std::string uri_hex;
  // An empty or null URI leaves the whole header out; a longer one is cut.
  size_t uri_length = uri ? std::min(std::strlen(uri), kInitiatorUriMax) : 0;
  if (uri_length) {
    uri_hex = "B1";
    for (size_t i = 0; i < uri_length; ++i) AppendHexOctet(uri_hex, static_cast<unsigned char>(uri[i]));
    uri_hex += "00";
  }
  std::string flag_hex;
  // Cutting a long flag changes nothing in the result, as only one or two characters are ever read
  // as a value.
  size_t flag_length = flag ? std::min(std::strlen(flag), kPushFlagMax) : 0;
  if (flag_length) {
    flag_hex = "B4";
    // The top bit is set in either case: "4" becomes 84, "0C" becomes 8C. Other text, such as
    // "x1", is sent as 80.
    bool hex1 = flag_length == 1 && std::isxdigit(static_cast<unsigned char>(flag[0]));
    bool hex2 = flag_length == 2 && std::isxdigit(static_cast<unsigned char>(flag[0])) &&
                std::isxdigit(static_cast<unsigned char>(flag[1]));
    // Only hexadecimal digits may enter the hex text.
    if (hex1) AppendHexOctet(flag_hex, 0x80 | static_cast<unsigned>(HexDigitValue(flag[0])));
    else if (hex2) AppendHexOctet(flag_hex, 0x80 | static_cast<unsigned>(HexDigitValue(flag[0]) << 4 | HexDigitValue(flag[1])));
    else flag_hex += "80";
  }
  // Two hex digits count as one octet. With type "AE", flag "1", no date and no URI it is 1 + 2 =
  // 3, and the block reads 03AEB481.
  uint32_t length = static_cast<uint32_t>(uri_hex.size() / 2 + date.size() / 2 + flag_hex.size() / 2 +
                                          type_hex.size() / 2);
  uint8_t octets[6];
  OctetWriter w(octets, sizeof octets);
  EncodeUintvar(length, w);
  std::string block;
  for (uint32_t i = 0; i < w.length(); ++i) AppendHexOctet(block, octets[i]);
  block += type_hex + date + uri_hex + flag_hex;
  size_t have = strnlen(text, size);
  // The first test catches a buffer without a NUL and keeps the subtraction from wrapping; the 1
  // is the place of the new NUL.
  if (have >= size || block.size() > size - 1 - have) return false;
  std::memcpy(text + have, block.c_str(), block.size() + 1);
  return true;
}

}  // namespace

// Packs the digits before ":" into half octets and appends the text after it unchanged. "123:ab"
// gives 19 32 61 62. Returns the octets written, at most key_size.
size_t PackImsiKey(const char* security_key, uint8_t* key, size_t key_size) {
  const char* colon = std::strchr(security_key, ':');
  size_t imsi_length = colon ? static_cast<size_t>(colon - security_key) : std::strlen(security_key);
  // Digits past the fifteenth are ignored, but the text after the colon is still found.
  size_t used = std::min(imsi_length, kImsiDigitsMax);
  std::vector<uint8_t> packed;
  if (used) {
    // The low half tells the parity of the digit count: 9 for odd, 1 for even.
    packed.push_back(static_cast<uint8_t>(HexDigitValue(security_key[0]) << 4 | (used % 2 ? 9 : 1)));
    for (size_t i = 1; i < used; i += 2) {
      unsigned low = static_cast<unsigned>(HexDigitValue(security_key[i]));
      // An even count leaves the last digit without a partner, so F fills the high half: "12"
      // gives 11 F2.
      unsigned high = i + 1 < used ? static_cast<unsigned>(HexDigitValue(security_key[i + 1])) : 0xF;
      packed.push_back(static_cast<uint8_t>(high << 4 | low));
    }
  }
  if (colon) packed.insert(packed.end(), colon + 1, colon + 1 + std::strlen(colon + 1));
  size_t n = std::min(packed.size(), key_size);
  if (n) std::memcpy(key, packed.data(), n);
  return n;
}

// Returns 1 with the length in *out_size, or 0 with *out_size at 0 and, unless out_size itself is
// null, a text in error. On entry *out_size is the room in out; 0 stands for
// kWapPushDefaultCapacity, so out must then be that large.
int CreateWAPPushBinary(const char* content_type, const char* content, int encoding,
                        const char* application_id, const char* extra_headers,
                        const char* security_key, const char* security_type, char* error,
                        size_t error_size, uint8_t* out, uint32_t* out_size,
                        uint8_t transaction_id, const OmaProvSettings& provisioning) {
  if (!out_size) return 0;
  uint32_t capacity = *out_size ? *out_size : kWapPushDefaultCapacity;
  *out_size = 0;
  if (!content) content = "";
  if (!security_key) security_key = "";
  try {
    std::string type(content_type ? content_type : "");
    std::string parameters;
    size_t semicolon = type.find(';');
    if (semicolon != std::string::npos) {
      // Keeps the ";" because PutParameters starts on one.
      parameters = type.substr(semicolon, kContentTypePartMax);
      type.resize(semicolon);
    }
    if (type.size() > kContentTypePartMax) type.resize(kContentTypePartMax);
    while (!type.empty() && IsBlankOrControl(type.back())) type.pop_back();

    // Body.
    size_t content_length = std::strlen(content);
    std::vector<uint8_t> body;
    if (encoding == kWapPushBodyHex) {
      // Holds the first digit of a pair, -1 when none is waiting. Characters that are not hex
      // digits are passed over, even inside a pair, and a single digit left at the end is dropped:
      // "A 1,B" gives A1.
      int high = -1;
      for (const char* p = content; *p; ++p) {
        if (!std::isxdigit(static_cast<unsigned char>(*p))) continue;
        if (high < 0) {
          high = HexDigitValue(*p);
        } else {
          body.push_back(static_cast<uint8_t>(high << 4 | HexDigitValue(*p)));
          high = -1;
        }
      }
    } else if (encoding == kWapPushBodyXml) {
      const XmlKind* kind = FindXmlKind(content);
      if (!kind) {
        SetError(error, error_size, kNotRecognised);
        return 0;
      }
      body.resize(content_length * 4 + 1024);
      uint32_t length = 0;
      uint32_t capacity_body = static_cast<uint32_t>(std::min<size_t>(body.size(), UINT32_MAX));
      if (kind->compiler)
        kind->compiler(content, body.data(), capacity_body, &length, true, true, nullptr, nullptr);
      else
        OTAOMACompileWith(provisioning, content, body.data(), capacity_body, &length, true, true, nullptr,
                          nullptr);
      body.resize(length);
      // Only a matching textual type is replaced; another type the caller chose is sent unchanged
      // even though the body is now WBXML.
      for (const char* textual : kind->textual)
        if (textual && CompareTextNoCase(type.c_str(), textual) == 0) type = kind->binary;
    } else {
      body.assign(content, content + content_length);
    }

    // Headers.
    std::vector<uint8_t> headers_space(
        (extra_headers ? std::strlen(extra_headers) * 4 : 0) + (application_id ? std::strlen(application_id) * 4 : 0) +
        1024);
    OctetWriter headers(headers_space.data(), static_cast<uint32_t>(headers_space.size()));
    if (extra_headers && *extra_headers) EncodeWspHeaders(extra_headers, std::strlen(extra_headers), headers, 3);
    if (application_id && *application_id) {
      // The id is one value: a line end in it never starts another header.
      std::string line = std::string("X-WAP-Application-ID: ") +
                         std::string(application_id, std::strcspn(application_id, "\r\n"));
      EncodeWspHeaders(line.c_str(), line.size(), headers, 3);
    }
    // Checked once for both calls above, since the writer remembers that it ran out of room.
    if (headers.overflow()) {
      SetError(error, error_size, kNoMemory);
      return 0;
    }

    // Content type and parameters.
    std::string media;
    PutMediaType(type.c_str(), media);
    std::string params;
    PutParameters(parameters.c_str(), params);
    if (*security_key) {
      // A null or unknown security type counts as not network, and the key is then used as plain
      // text.
      bool network = CompareTextNoCase(security_type ? security_type : "", "NETWPIN") == 0 ||
                     CompareTextNoCase(security_type ? security_type : "", "USERNETWPIN") == 0;
      params.push_back(static_cast<char>(0x91));
      // Between the two network forms the ":" in the key decides, not the name given: 82 with it,
      // 80 without.
      params.push_back(static_cast<char>(!network ? 0x81 : std::strchr(security_key, ':') ? 0x82 : 0x80));
      std::vector<uint8_t> key(std::strlen(security_key) + 16);
      size_t key_length = network ? PackImsiKey(security_key, key.data(), key.size())
                                  : std::strlen(security_key);
      if (!network) std::memcpy(key.data(), security_key, key_length);
      // Zeroed first, so that a MAC that was not produced shows as a short string below.
      char mac[OXELSIGN_OUTPUT_SIZE] = {};
      GenerateHMAC(key.data(), static_cast<uint32_t>(key_length), body.data(),
                   static_cast<uint32_t>(body.size()), mac);
      std::fill(key.begin(), key.end(), 0);
      if (std::strlen(mac) < OXELSIGN_MAC_CHARS) {
        SetError(error, error_size, kNoMemory);
        return 0;
      }
      params.push_back(static_cast<char>(0x92));
      params.append(mac, OXELSIGN_MAC_CHARS);
      params.push_back(0);
    }
    std::string type_field;
    // Without parameters the media type stands alone; with them a length must come first, so a
    // reader knows where they end.
    if (params.empty()) {
      type_field = media;
    } else {
      size_t value_length = media.size() + params.size();
      uint8_t octets[6];
      OctetWriter w(octets, sizeof octets);
      // Lengths up to 30 fit in one octet; 0x1F announces a uintvar instead. A length of 200 is
      // written 1F 81 48.
      if (value_length <= 30) {
        w.Put(static_cast<uint8_t>(value_length));
      } else {
        w.Put(0x1F);
        EncodeUintvar(static_cast<uint32_t>(value_length), w);
      }
      type_field.assign(reinterpret_cast<const char*>(octets), w.length());
      type_field += media + params;
    }
    uint64_t headers_length = type_field.size() + headers.length();
    // Keeps the sum well inside 32 bits for the casts that follow.
    if (headers_length > UINT32_MAX / 2) {
      SetError(error, error_size, kNoMemory);
      return 0;
    }
    // The 2 is the transaction id and the PDU type. A one-octet content type without other headers
    // gives 2 + 1 + 1 = 4.
    uint64_t head = 2 + UintvarLength(static_cast<uint32_t>(headers_length)) + type_field.size();
    // Tested before the first write, so a push that is too large leaves out untouched.
    if (head + headers.length() + body.size() > capacity) {
      char text[kWapPushErrorSize];
      std::snprintf(text, sizeof text, "Push data is too large (%u + %u + %u > %u)",
                    static_cast<unsigned>(head), static_cast<unsigned>(headers.length()),
                    static_cast<unsigned>(body.size()), static_cast<unsigned>(capacity));
      SetError(error, error_size, text);
      return 0;
    }
    OctetWriter w(out, capacity);
    w.Put(transaction_id);
    // The PDU type of a WSP Push.
    w.Put(0x06);
    // Covers the content type and the headers but not the body, which simply runs to the end of
    // the PDU.
    EncodeUintvar(static_cast<uint32_t>(headers_length), w);
    w.Put(type_field.data(), type_field.size());
    w.Put(headers.data(), headers.length());
    w.Put(body.data(), body.size());
    if (w.overflow()) {
      SetError(error, error_size, kNoMemory);
      return 0;
    }
    *out_size = w.length();
    return 1;
  } catch (const std::bad_alloc&) {
    SetError(error, error_size, kNoMemory);
    return 0;
  }
}

// A null or empty URI or flag is replaced by the one in the settings; if that is empty too, the
// header is left out.
bool BuildWAPPushHeaderHex(char* text, size_t size, const char* content_type_hex, const char* uri,
                           const char* flag, const WapPushHeaderSettings& settings) {
  if (!uri || !*uri) uri = settings.WAPPushInitiatorURI;
  if (!flag || !*flag) flag = settings.WAPPushFlag;
  return AppendHeaderBlock(text, size, content_type_hex, uri, flag, settings.WAPPushIncludeDate);
}

// Takes the URI and flag as given, with no fallback, and never writes a date.
bool BuildWAPPushHeaderHexMMSC(char* text, size_t size, const char* content_type_hex,
                               const char* settings_uri, const char* settings_flag) {
  return AppendHeaderBlock(text, size, content_type_hex, settings_uri, settings_flag, false);
}
