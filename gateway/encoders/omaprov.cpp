/*
 * Compiles a provisioning document to WBXML by giving RunWbxmlCompiler a Provisioning object,
 * whose overrides fill the string table and encode tags and attributes. Three token tables map
 * attribute values to an octet and the code page it belongs to; Attribute looks a value up, asks
 * Usable whether the token may be written, and lets Place switch the page first. The current page
 * is shared with the driver through a pointer in the dialect state, so a switch has to be written
 * before the token that relies on it. Values without a usable token go out as text on page 0.
 */
#include "gateway/encoders/omaprov.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <string>

#include "common/text.h"
#include "gateway/encoders/wbxmlcompile.h"
#include "gateway/encoders/wbxmlmember.h"
#include "gateway/encoders/wspvalues.h"

namespace {

constexpr size_t kAttrNameMax = 251;      // 250 characters and the NUL
constexpr size_t kLiteralTagMax = 499;
constexpr size_t kStringTableMax = 16384;
constexpr size_t kSeenOnceMax = 8192;
// One less than kValueMax, the size of the buffers that attribute values are read into.
constexpr size_t kPrePassValueMax = 8191;
constexpr size_t kValueMax = 8192;

// The same octet serves for a literal tag and a literal attribute; both go with the offset that
// NameOffset gives for the name.
constexpr uint8_t kLiteral = 0x04;
constexpr uint8_t kAttrType = 0x50;
constexpr uint8_t kAttrName = 0x05;
constexpr uint8_t kAttrValue = 0x06;
constexpr uint8_t kAttrVersion = 0x45;
// Stands for the version attribute together with its value 1.0, so no string follows it.
constexpr uint8_t kAttrVersion10 = 0x46;

// Where a token lives.
enum class Where : uint8_t {
  Page0,        // switch to page 0 first
  Current,      // the same token on both pages: no switch
  Page0V12,     // page 0, with the 1.2 tokens only
  Page1,        // page 1, unless page switching is off
  Page1V12,     // page 1, with the 1.2 tokens only, unless page switching is off
  Page0OnPage0, // page 0, only while page 0 is current
};

// A token has a meaning only together with its page: as a type, 0x55 is NAPDEF on page 0 and
// APPLICATION on page 1.
struct Token {
  const char* name;
  uint8_t token;
  Where where;
};

using W = Where;

const Token kTypes[] = {
    {"PXLOGICAL", 0x51, W::Page0},     {"PXPHYSICAL", 0x52, W::Page0},   {"VALIDITY", 0x54, W::Page0},
    {"NAPDEF", 0x55, W::Page0},        {"BOOTSTRAP", 0x56, W::Page0},    {"VENDORCONFIG", 0x57, W::Page0},
    {"PXAUTHINFO", 0x59, W::Page0},    {"NAPAUTHINFO", 0x5A, W::Page0},  {"ACCESS", 0x5B, W::Page0},
    {"PORT", 0x53, W::Current},        {"CLIENTIDENTITY", 0x58, W::Current},
    {"BEARERINFO", 0x5C, W::Page0V12}, {"DNS-ADDRINFO", 0x5D, W::Page0V12},
    // WLAN: the type token followed by the value token 0xBC.
    {"WLAN", 0xBC, W::Page0V12},
    {"APPLICATION", 0x55, W::Page1},   {"APPADDR", 0x56, W::Page1},      {"APPAUTH", 0x57, W::Page1},
    {"RESOURCE", 0x59, W::Page1},
};

// The two pages reuse octets here as well: 0x2E is WSP-VERSION on page 0 and AACCEPT on page 1, so
// a missing switch would turn one name into the other without any error.
const Token kNames[] = {
    {"NAME", 0x07, W::Current}, {"INTERNET", 0x14, W::Current}, {"STARTPAGE", 0x1C, W::Current},
    {"TO-NAPID", 0x22, W::Current}, {"PORTNBR", 0x23, W::Current}, {"SERVICE", 0x24, W::Current},
    {"NAP-ADDRESS", 0x08, W::Page0}, {"NAP-ADDRTYPE", 0x09, W::Page0}, {"CALLTYPE", 0x0A, W::Page0},
    {"VALIDUNTIL", 0x0B, W::Page0}, {"AUTHTYPE", 0x0C, W::Page0}, {"AUTHNAME", 0x0D, W::Page0},
    {"AUTHSECRET", 0x0E, W::Page0}, {"LINGER", 0x0F, W::Page0}, {"BEARER", 0x10, W::Page0},
    {"NAPID", 0x11, W::Page0}, {"COUNTRY", 0x12, W::Page0}, {"NETWORK", 0x13, W::Page0},
    {"PROXY-ID", 0x15, W::Page0}, {"PROXY-PROVIDER-ID", 0x16, W::Page0}, {"DOMAIN", 0x17, W::Page0},
    {"PROVURL", 0x18, W::Page0}, {"PXAUTH-TYPE", 0x19, W::Page0}, {"PXAUTH-ID", 0x1A, W::Page0},
    {"PXAUTH-PW", 0x1B, W::Page0}, {"BASAUTH-ID", 0x1D, W::Page0}, {"BASAUTH-PW", 0x1E, W::Page0},
    {"PUSHENABLED", 0x1F, W::Page0}, {"PXADDR", 0x20, W::Page0}, {"PXADDRTYPE", 0x21, W::Page0},
    {"LINKSPEED", 0x25, W::Page0}, {"DNLINKSPEED", 0x26, W::Page0}, {"LOCAL-ADDR", 0x27, W::Page0},
    {"LOCAL-ADDRTYPE", 0x28, W::Page0}, {"CONTEXT-ALLOW", 0x29, W::Page0}, {"TRUST", 0x2A, W::Page0},
    {"MASTER", 0x2B, W::Page0}, {"SID", 0x2C, W::Page0}, {"SOC", 0x2D, W::Page0},
    {"WSP-VERSION", 0x2E, W::Page0}, {"PHYSICAL-PROXY-ID", 0x2F, W::Page0}, {"CLIENT-ID", 0x30, W::Page0},
    {"DELIVERY-ERR-SDU", 0x31, W::Page0}, {"DELIVERY-ORDER", 0x32, W::Page0},
    {"TRAFFIC-CLASS", 0x33, W::Page0}, {"MAX-SDU-SIZE", 0x34, W::Page0},
    {"MAX-BITRATE-UPLINK", 0x35, W::Page0}, {"MAX-BITRATE-DNLINK", 0x36, W::Page0},
    {"RESIDUAL-ERR", 0x37, W::Page0}, {"SDU-ERROR-RATIO", 0x38, W::Page0},
    {"TRAFFIC-HANDL-PRO", 0x39, W::Page0}, {"TRANSFER-DELAY", 0x3A, W::Page0},
    {"GUARANTEED-BITRATE-UPLINK", 0x3B, W::Page0}, {"GUARANTEED-BITRATE-DNLINK", 0x3C, W::Page0},
    {"PXADDR-FQDN", 0x3D, W::Page0}, {"PROXY-PW", 0x3E, W::Page0}, {"PPGAUTH-TYPE", 0x3F, W::Page0},
    {"PULLENABLED", 0x47, W::Page0}, {"DNS-ADDR", 0x48, W::Page0}, {"MAX-NUM-RETRY", 0x49, W::Page0},
    {"FIRST-RETRY-TIMEOUT", 0x4A, W::Page0}, {"REREG-THRESHOLD", 0x4B, W::Page0},
    {"T-BIT", 0x4C, W::Page0}, {"AUTH-ENTITY", 0x4E, W::Page0}, {"SPI", 0x4F, W::Page0},
    {"DIRECTION", 0x60, W::Page0V12}, {"DNS-ADDRTYPE", 0x61, W::Page0V12},
    {"DNS-PRIORITY", 0x62, W::Page0V12}, {"SOURCE-STATISTICS-DESCRIPTOR", 0x63, W::Page0V12},
    {"SIGNALLING-INDICATION", 0x64, W::Page0V12}, {"DEFGW", 0x65, W::Page0V12},
    {"NETWORKMASK", 0x66, W::Page0V12}, {"USECB", 0x67, W::Page0V12}, {"CBNBR", 0x68, W::Page0V12},
    {"PPPCOMP", 0x69, W::Page0V12}, {"USEPTXTLOG", 0x6A, W::Page0V12}, {"GPRSPDP", 0x6B, W::Page0V12},
    {"MODEMINIT", 0x6C, W::Page0V12}, {"IPADDRFROMSERVER", 0x6D, W::Page0V12},
    {"IPDNSADDRFROMSERVER", 0x6E, W::Page0V12}, {"IPV6ADDRFROMSERVER", 0x6F, W::Page0V12},
    {"IFNETWORKS", 0x70, W::Page0V12},
    {"AACCEPT", 0x2E, W::Page1}, {"AAUTHDATA", 0x2F, W::Page1}, {"AAUTHLEVEL", 0x30, W::Page1},
    {"AAUTHNAME", 0x31, W::Page1}, {"AAUTHSECRET", 0x32, W::Page1}, {"AAUTHTYPE", 0x33, W::Page1},
    {"ADDR", 0x34, W::Page1}, {"ADDRTYPE", 0x35, W::Page1}, {"APPID", 0x36, W::Page1},
    {"APROTOCOL", 0x37, W::Page1}, {"PROVIDER-ID", 0x38, W::Page1}, {"TO-PROXY", 0x39, W::Page1},
    {"URI", 0x3A, W::Page1}, {"RULE", 0x3B, W::Page1},
    {"APPREF", 0x3C, W::Page1V12}, {"TO-APPREF", 0x3D, W::Page1V12},
};

// IPV4 has a token just while page 0 is current. Met on page 1, it is written as text after a
// switch back to page 0, whereas IPV6, E164 and ALPHA use their tokens on either page.
const Token kValues[] = {
    {"IPV4", 0x85, W::Page0OnPage0}, {"IPV6", 0x86, W::Current}, {"E164", 0x87, W::Current},
    {"ALPHA", 0x88, W::Current},
    {"APN", 0x89, W::Page0}, {"SCODE", 0x8A, W::Page0}, {"TETRA-ITSI", 0x8B, W::Page0},
    {"MAN", 0x8C, W::Page0}, {"ANALOG-MODEM", 0x90, W::Page0}, {"V.120", 0x91, W::Page0},
    {"V.110", 0x92, W::Page0}, {"X.31", 0x93, W::Page0}, {"BIT-TRANSPARENT", 0x94, W::Page0},
    {"DIRECT-ASYNCHRONOUS-DATA-SERVICE", 0x95, W::Page0}, {"PAP", 0x9A, W::Page0},
    {"CHAP", 0x9B, W::Page0}, {"HTTP-BASIC", 0x9C, W::Page0}, {"HTTP-DIGEST", 0x9D, W::Page0},
    {"WTLS-SS", 0x9E, W::Page0}, {"MD5", 0x9F, W::Page0}, {"GSM-USSD", 0xA2, W::Page0},
    {"GSM-SMS", 0xA3, W::Page0}, {"ANSI-136-GUTS", 0xA4, W::Page0}, {"IS-95-CDMA-SMS", 0xA5, W::Page0},
    {"IS95-CDMA-CSD", 0xA6, W::Page0}, {"IS95-CDMA-PACKET", 0xA7, W::Page0},
    {"ANSI-136-CSD", 0xA8, W::Page0}, {"ANSI-136-GPRS", 0xA9, W::Page0}, {"GSM-CSD", 0xAA, W::Page0},
    {"GSM-GPRS", 0xAB, W::Page0}, {"AMPS-CDPD", 0xAC, W::Page0}, {"PDC-CSD", 0xAD, W::Page0},
    {"PDC-PACKET", 0xAE, W::Page0}, {"IDEN-SMS", 0xAF, W::Page0}, {"IDEN-CSD", 0xB0, W::Page0},
    {"IDEN-PACKET", 0xB1, W::Page0}, {"FLEX/REFLEX", 0xB2, W::Page0}, {"PHS-SMS", 0xB3, W::Page0},
    {"PHS-CSD", 0xB4, W::Page0}, {"TETRA-SDS", 0xB5, W::Page0}, {"TETRA-PACKET", 0xB6, W::Page0},
    {"ANSI-136-GHOST", 0xB7, W::Page0}, {"MOBITEX-MPAK", 0xB8, W::Page0},
    {"CDMA2000-1X-SIMPLE-IP", 0xB9, W::Page0}, {"CDMA2000-1X-MOBILE-IP", 0xBA, W::Page0},
    {"AUTOBAUDING", 0xC5, W::Page0}, {"CL-WSP", 0xCA, W::Page0}, {"CO-WSP", 0xCB, W::Page0},
    {"CL-SEC-WSP", 0xCC, W::Page0}, {"CO-SEC-WSP", 0xCD, W::Page0}, {"CL-SEC-WTA", 0xCE, W::Page0},
    {"CO-SEC-WTA", 0xCF, W::Page0}, {"OTA-HTTP-TO", 0xD0, W::Page0}, {"OTA-HTTP-TLS-TO", 0xD1, W::Page0},
    {"OTA-HTTP-PO", 0xD2, W::Page0}, {"OTA-HTTP-TLS-PO", 0xD3, W::Page0}, {"AAA", 0xE0, W::Page0},
    {"HA", 0xE1, W::Page0},
    {"APPSRV", 0x8D, W::Page1}, {"OBEX", 0x8E, W::Page1},
    {"PPP", 0x8F, W::Page0V12}, {"3G-GSM", 0xBB, W::Page0V12}, {"WLAN", 0xBC, W::Page0V12},
    {"DOWNLINK", 0xE8, W::Page0V12}, {"UPLINK", 0xE9, W::Page0V12},
};

// A linear search that ignores case and returns the first match, or null. The array size is
// deduced, so a table can grow without a count to keep in step.
template <size_t N>
const Token* Find(const Token (&table)[N], const char* name) {
  for (const Token& t : table)
    if (CompareTextNoCase(t.name, name) == 0) return &t;
  return nullptr;
}

const WbxmlMember kMember = {"OTAOMACompile", "<wap-provisioning", nullptr, 0x03, 0x0B, nullptr, 0,
                             nullptr, 0, nullptr, 0};

// Holds the function and not the settings, which are fetched by calling it for a compile. It is
// atomic so that it can be replaced while other threads compile.
std::atomic<OmaProvSettingsSource> g_source{nullptr};

// NUL is not a blank, which lets the loops of FillStringTable, which have no end pointer, stop at
// the end of the text.
bool IsSpace(unsigned char c) { return c >= 1 && c <= 32; }

// Reads an attribute name at p (see the attribute loop): blanks skipped; at
// "=" a value is read and dropped and the name is empty; otherwise a quoted
// token or an unquoted run, then blanks.
const char* ReadXmlAttrName(const char* p, const char* end, std::string& name) {
  name.clear();
  while (p < end && IsSpace(static_cast<unsigned char>(*p))) ++p;
  if (p >= end) return p;
  if (*p == '=') {
    // Static to keep 8192 octets off the stack, and one per thread so that concurrent compiles do
    // not write into the same buffer.
    static thread_local char discard[kValueMax];
    return ReadXmlAttrValue(p, discard, sizeof discard);
  }
  if (*p == '"' || *p == '\'') {
    char quote = *p++;
    // An overlong name is cut at 250 characters but scanned to its closing quote, so the position
    // stays in step with the markup.
    for (; p < end && *p != quote; ++p)
      if (name.size() < kAttrNameMax - 1) name.push_back(*p);
    if (p < end) ++p;
  } else {
    // Stopping at "/" and ">" leaves the end of the tag for the loop in Attributes to see.
    for (; p < end && static_cast<unsigned char>(*p) > 32 && *p != '=' && *p != '>' && *p != '/' && *p != '"' &&
           *p != '\'';
         ++p)
      if (name.size() < kAttrNameMax - 1) name.push_back(*p);
  }
  while (p < end && IsSpace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Serves one compile. v12_ starts from the settings and can be turned on by the document's own
// version attribute, so an object used again would carry that state into the next document.
class Provisioning : public WbxmlDialect {
 public:
  explicit Provisioning(const OmaProvSettings& s) : s_(s), v12_(s.UseOMAProvCont12) {}

  // A pass over the whole text before any tag is encoded. A value goes into seen at its first
  // sighting and into strtab at its second; a third finds it in strtab and changes nothing. Both
  // lists hold NUL-terminated entries end to end, and xml itself must end in a NUL.
  void FillStringTable(const char* xml, std::string& strtab) override {
    if (!s_.OTAUseWBXMLStringTable) return;
    std::string seen;
    const char* p = xml;
    // The next occurrence of each word, searched again only once passed, so
    // the pass stays linear.
    const char* words[] = {"type=", "name=", "value="};
    const char* next[3] = {xml, xml, xml};
    bool searched[3] = {false, false, false};
    for (;;) {
      // The earliest "type=", "name=" or "value=" (case matters).
      const char* found = nullptr;
      int kind = 0;
      for (int k = 0; k < 3; ++k) {
        // A word is searched again once the position has passed its last hit. A null after a
        // search means no more hits, and that word is then left alone for the rest of the pass.
        if (!searched[k] || (next[k] && next[k] < p)) {
          next[k] = std::strstr(p, words[k]);
          searched[k] = true;
        }
        const char* at = next[k];
        if (at && (!found || at < found)) found = at, kind = k;
      }
      if (!found) return;
      p = found + std::strlen(words[kind]);
      while (IsSpace(static_cast<unsigned char>(*p))) ++p;
      // Values in single quotes, or in none, are not collected.
      if (*p != '"') continue;
      ++p;
      const char* start = p;
      while (*p && *p != '"') ++p;
      std::string value(start, std::min(static_cast<size_t>(p - start), kPrePassValueMax));
      if (*p) ++p;
      if (!Candidate(value, kind)) continue;
      if (InList(strtab, value)) continue;
      if (InList(seen, value)) {
        // The extra octet copied is the terminating NUL that InList relies on. A value that would
        // take the table past its limit is skipped, and a shorter one may still go in later.
        if (strtab.size() + value.size() + 1 <= kStringTableMax) strtab.append(value.c_str(), value.size() + 1);
      } else if (seen.size() + value.size() + 1 <= kSeenOnceMax) {
        // Once seen is full, a new value is not remembered, so its repetitions go unnoticed and it
        // stays out of the table.
        seen.append(value.c_str(), value.size() + 1);
      }
    }
  }

  bool StartTag(const std::string& name, WbxmlDialectState& st, uint8_t* token, uint8_t* page, bool* literal,
                uint32_t* offset, bool* refuse) override {
    if (CompareTextNoCase(name.c_str(), "wap-provisioningdoc") == 0 ||
        CompareTextNoCase(name.c_str(), "wap-provisioning") == 0) {
      *token = 0x05, *page = 0;
      return true;
    }
    // These two tags keep the page that is current, so they need no switch. The length tells them
    // apart: four characters is parm, otherwise it is characteristic.
    if (CompareTextNoCase(name.c_str(), "characteristic") == 0 || CompareTextNoCase(name.c_str(), "parm") == 0) {
      *token = name.size() == 4 ? 0x07 : 0x06;
      *page = *st.page;
      return true;
    }
    if (s_.OMAProvisioningContentDisableLiterals) return false;
    *token = kLiteral;
    *page = *st.page;
    *literal = true;
    // The name is cut to 499 characters before it is placed. When no offset can be had, the tag
    // still counts as handled, and refuse carries the failure.
    if (!st.NameOffset(name.substr(0, kLiteralTagMax), offset)) *refuse = true;
    return true;
  }

  // A known end tag, or any other while literals are allowed (it closes a
  // literal element).
  bool EndTag(const std::string& name) override {
    return !s_.OMAProvisioningContentDisableLiterals || IsKnownTag(name);
  }
  bool Stops(const std::string& name) override {
    return CompareTextNoCase(name.c_str(), "wap-provisioningdoc") == 0 ||
           CompareTextNoCase(name.c_str(), "wap-provisioning") == 0;
  }

  const char* Attributes(const char* p, const char* end, WbxmlDialectState& st, OctetWriter& attrs,
                         bool* recognised, bool* refuse) override {
    std::string name;
    while (p < end && *p != '>' && *p != '/') {
      const char* before = p;
      p = ReadXmlAttrName(p, end, name);
      // ReadXmlAttrName has already skipped the blanks after the name, so a value is found in
      // "name = x" as well as in "name=x".
      bool has_value = p < end && *p == '=';
      // Cleared so that an attribute without a value cannot show the text of the one before it.
      value_[0] = 0;
      if (has_value) p = ReadXmlAttrValue(p, value_, sizeof value_);
      while (p < end && IsSpace(static_cast<unsigned char>(*p))) ++p;
      // The name is empty when a value stood without one; that value has been read and is dropped
      // here.
      if (!name.empty()) Attribute(name, has_value, st, attrs, recognised, refuse);
      if (*refuse) return p;
      // Guarantees progress. A NUL inside the range, for example, is neither a blank nor part of a
      // name, and the loop would stand still on it.
      if (p == before) ++p;
    }
    return p;
  }

 private:
  static bool IsKnownTag(const std::string& name) {
    for (const char* t : {"wap-provisioningdoc", "wap-provisioning", "characteristic", "parm"})
      if (CompareTextNoCase(name.c_str(), t) == 0) return true;
    return false;
  }

  // Compares whole entries: "bc" is not found in a list that holds "abc". The step of length plus
  // one relies on each entry ending in a NUL.
  static bool InList(const std::string& list, const std::string& value) {
    for (size_t at = 0; at < list.size();) {
      const char* entry = list.c_str() + at;
      if (value == entry) return true;
      at += std::strlen(entry) + 1;
    }
    return false;
  }

  static bool Candidate(const std::string& value, int kind) {
    if (value.size() < 3) return false;
    // The table takes the raw text of the document, and "&" starts an XML entity that stands for
    // another character, so such values are left out, along with "$" and octets outside ASCII.
    for (unsigned char c : value)
      if (c == '$' || c == '&' || c >= 0x80) return false;
    // A value with a token needs no text form. The lookup ignores pages and the 1.2 condition, so
    // DNS-ADDRINFO is not collected even when it will be written as text; WLAN as a type is the
    // exception.
    if (kind == 0) return CompareTextNoCase(value.c_str(), "WLAN") == 0 || !Find(kTypes, value.c_str());
    if (kind == 1) return !Find(kNames, value.c_str());
    return !Find(kValues, value.c_str());
  }

  // Writes two octets, and none when the page is already current. The page variable must change
  // together with the output, since later tokens are chosen by it.
  static void Switch(WbxmlDialectState& st, OctetWriter& attrs, uint8_t page) {
    if (*st.page == page) return;
    attrs.Put(kWbxmlSwitchPage);
    attrs.Put(page);
    *st.page = page;
  }

  // The token when it may be used now, switching its page; null otherwise.
  bool Usable(const Token* t, WbxmlDialectState& st) const {
    // This answers the question alone and writes nothing; the switch is made by Place, which must
    // follow before the token is written.
    if (!t) return false;
    switch (t->where) {
      case W::Page0V12:
      case W::Page1V12:
        if (!v12_) return false;
        break;
      case W::Page0OnPage0:
        if (*st.page != 0) return false;
        break;
      default:
        break;
    }
    // With switching off, type APPLICATION is not usable and goes out as 0x50 and its text on page
    // 0.
    if ((t->where == W::Page1 || t->where == W::Page1V12) && s_.DisableOMACodePageSwitch) return false;
    return true;
  }

  // Expects a token that Usable has accepted. One marked Current leaves the page alone, so runs of
  // such tokens cost no switches.
  void Place(const Token* t, WbxmlDialectState& st, OctetWriter& attrs) {
    if (t->where == W::Page1 || t->where == W::Page1V12) Switch(st, attrs, 1);
    else if (t->where != W::Current) Switch(st, attrs, 0);
  }

  // Works on value_, which the next attribute overwrites, so it has to run while the present
  // attribute is being handled.
  void WriteString(WbxmlDialectState& st, OctetWriter& attrs) {
    EncodeWbxmlAttrValue(*st.table, value_, attrs, st.code_page, st.input_utf8, st.emit_utf8);
  }

  void Attribute(const std::string& name, bool has_value, WbxmlDialectState& st, OctetWriter& attrs,
                 bool* recognised, bool* refuse) {
    const char* n = name.c_str();
    if (CompareTextNoCase(n, "version") == 0) {
      *recognised = true;
      // The version tokens are written on page 0, so another page is left first.
      Switch(st, attrs, 0);
      if (!has_value) {
        attrs.Put(kAttrVersion);
      } else if (CompareTextNoCase(value_, "1.0") == 0) {
        attrs.Put(kAttrVersion10);
      } else {
        attrs.Put(kAttrVersion);
        // Versions 1.2 to 1.9 turn the 1.2 tokens on for what follows, and 1.1 leaves them as the
        // settings had them. Nothing turns them off again. The tests run left to right, so a short
        // value stops them at its NUL.
        if (value_[0] == '1' && value_[1] == '.' && value_[2] >= '2' && value_[2] <= '9') v12_ = true;
        WriteString(st, attrs);
      }
      return;
    }
    // Both stay unset for any other attribute name, and the null lookup then sends it to the
    // literal form below. plain is the token that goes before a value written as text.
    const Token* (*lookup)(const char*) = nullptr;
    uint8_t plain = 0;
    if (CompareTextNoCase(n, "type") == 0) {
      lookup = [](const char* v) { return Find(kTypes, v); };
      plain = kAttrType;
    } else if (CompareTextNoCase(n, "name") == 0) {
      lookup = [](const char* v) { return Find(kNames, v); };
      plain = kAttrName;
    } else if (CompareTextNoCase(n, "value") == 0) {
      lookup = [](const char* v) { return Find(kValues, v); };
      plain = kAttrValue;
    }
    if (lookup) {
      *recognised = true;
      if (!has_value) return;
      const Token* t = lookup(value_);
      // Three shapes are possible for a usable token. On page 0, type NAPDEF is the single octet
      // 0x55, value PAP is 0x06 0x9A, and type WLAN is 0x50 0xBC. Type APPLICATION met on page 0
      // is a switch to page 1 and then 0x55.
      if (Usable(t, st)) {
        Place(t, st, attrs);
        if (plain == kAttrType && t->token == 0xBC) {
          attrs.Put(kAttrType);  // WLAN: the type attribute with the value token
          attrs.Put(t->token);
        } else if (plain == kAttrValue) {
          attrs.Put(kAttrValue);
          attrs.Put(t->token);
        } else {
          attrs.Put(t->token);
        }
      } else {
        // The plain attribute tokens are written on page 0, so a text value that follows a page-1
        // token costs a switch back.
        Switch(st, attrs, 0);
        attrs.Put(plain);
        WriteString(st, attrs);
      }
      return;
    }
    if (s_.OMAProvisioningContentDisableLiterals) return;
    *recognised = true;
    uint32_t offset = 0;
    // Asked for before the switch is written, so a refused attribute adds no octets.
    if (!st.NameOffset(name, &offset)) {
      *refuse = true;
      return;
    }
    Switch(st, attrs, 0);
    attrs.Put(kLiteral);
    EncodeUintvar(offset, attrs);
    if (has_value) WriteString(st, attrs);
  }

  OmaProvSettings s_;
  bool v12_;
  // One buffer for the attribute in hand, used again for the next.
  char value_[kValueMax];
};

}  // namespace

// The unnamed parameter is the base URL, which nothing here uses; it keeps the signature the same
// across the family.
uint32_t OTAOMACompileWith(const OmaProvSettings& settings, const char* xml, uint8_t* out, uint32_t capacity,
                           uint32_t* out_length, bool input_utf8, bool emit_utf8, const char*,
                           int* code_page) {
  // On the heap because the object contains an 8192-octet buffer.
  auto dialect = std::make_unique<Provisioning>(settings);
  return RunWbxmlCompiler(kMember, xml, out, capacity, out_length, input_utf8, emit_utf8, code_page,
                          dialect.get());
}

uint32_t OTAOMACompile(const char* xml, uint8_t* out, uint32_t capacity, uint32_t* out_length, bool input_utf8,
                       bool emit_utf8, const char* base_url, int* code_page) {
  // The pointer is loaded once, so a change made by another thread between the test and the call
  // cannot turn it null.
  OmaProvSettingsSource source = g_source.load();
  OmaProvSettings settings = source ? source() : OmaProvSettings{};
  return OTAOMACompileWith(settings, xml, out, capacity, out_length, input_utf8, emit_utf8, base_url,
                           code_page);
}

// A compile already running keeps the settings it copied at its start.
void SetOmaProvSettingsSource(OmaProvSettingsSource source) { g_source.store(source); }
