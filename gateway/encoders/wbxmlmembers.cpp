// The document kinds of the XML-to-WBXML compilers: each one's tags,
// attributes and attribute rule, written once, and its entry point.
#include <cstring>

#include "common/debuglog.h"
#include "common/text.h"
#include "gateway/encoders/wbxmlcompile.h"
#include "gateway/encoders/wbxmlmember.h"
#include "gateway/encoders/wspvalues.h"

namespace {

// The array is taken by reference, so N is its real row count, known at compile time, and a plain
// pointer is rejected by the compiler. The member definitions take their counts from this, so a
// row added to a tag or attribute table is counted without a second edit.
template <typename T, size_t N>
constexpr size_t Count(const T (&)[N]) {
  return N;
}

// One row pairs a literal with the single octet that replaces it. Depending on the table, the
// literal is matched against the whole value (FindValue) or only against its beginning
// (WriteAddress).
struct ValueToken {
  const char* value;
  uint8_t token;
};

// The token of a value (any case), -1 when it has none.
template <size_t N>
int FindValue(const ValueToken (&table)[N], const char* value) {
  // Rows are tried in table order and the first match wins. The whole value has to match, so a
  // literal that begins another one, such as "AUTO" and "AUTOMATIC", cannot take its place.
  for (const ValueToken& row : table)
    if (CompareTextNoCase(value, row.value) == 0) return row.token;
  // The result is an int because tokens use the octet range up to 0x96 here, while -1 stays
  // outside it. Callers test the sign before they narrow the result to uint8_t.
  return -1;
}

// An address attribute: the token of its first matching prefix (any case)
// and the rest as a string, else the plain token and the whole value.
template <size_t N>
void WriteAddress(const ValueToken (&prefixes)[N], uint8_t plain, char* value,
                  WbxmlAttrContext& ctx) {
  for (const ValueToken& row : prefixes) {
    if (TextStartsWithNoCase(value, row.value)) {
      ctx.attrs.Put(row.token);
      ctx.WriteString(value + std::strlen(row.value));
      return;
    }
  }
  // No prefix fits, for example with another scheme or a relative address. The plain token implies
  // no text of its own, so the value has to follow in full.
  ctx.attrs.Put(plain);
  ctx.WriteString(value);
}

// A date attribute: its digits packed two to an octet, as OPAQUE; nothing
// when the value holds no digit.
void WriteDate(uint8_t token, char* value, WbxmlAttrContext& ctx) {
  // Packing overwrites value with the octets and returns how many there are. It runs before
  // anything is written, so a value without digits leaves neither an attribute token nor an empty
  // OPAQUE in the list.
  size_t n = PackDateTimeDigits(value);
  if (!n) return;
  ctx.attrs.Put(token);
  ctx.attrs.Put(kWbxmlOpaque);
  // OPAQUE data has no terminator, unlike an inline string. The reader relies on this length,
  // which counts packed octets and not digits or characters of the original text.
  EncodeUintvar(static_cast<uint32_t>(n), ctx.attrs);
  ctx.attrs.Put(value, n);
}

// Stands in as the rule for kinds whose attribute list is null with count 0, so that the rule
// pointer of a member is not null.
void NoAttributes(size_t, char*, WbxmlAttrContext&) {}

// ---- OTA settings ---------------------------------------------------------

constexpr WbxmlTag kOtaTags[] = {
    {"CHARACTERISTIC-LIST", 0x05, 0}, {"CHARACTERISTIC", 0x06, 0}, {"PARM", 0x07, 0}};
// The position in this list is the index that OtaAttribute receives: 0 for TYPE, 1 for NAME, 2 for
// VALUE. Reordering the rows means changing the branches there as well.
constexpr WbxmlAttrName kOtaAttrs[] = {{"TYPE", false}, {"NAME", false}, {"VALUE", false}};
// Each token covers the attribute and its value together, so TYPE="ADDRESS" takes the single octet
// 0x06 and no string follows.
constexpr ValueToken kOtaTypes[] = {{"ADDRESS", 0x06}, {"URL", 0x07}, {"NAME", 0x08},
                                    {"MMSURL", 0x7C},  {"ID", 0x7D},  {"BOOKMARK", 0x7F}};
// Like the types, these tokens contain both the attribute and its value. Several names share a
// token: PPP_AUTHTYPE and CSD_AUTHTYPE both give 0x22, and the matching AUTHNAME and AUTHSECRET
// pairs give 0x23 and 0x24. Later code that looks at the token cannot tell such names apart.
constexpr ValueToken kOtaNames[] = {
    {"BEARER", 0x12},           {"PROXY", 0x13},             {"PORT", 0x14},
    {"NAME", 0x15},             {"PROXY_TYPE", 0x16},        {"URL", 0x17},
    {"PROXY_AUTHNAME", 0x18},   {"PROXY_AUTHSECRET", 0x19},  {"SMS_SMSC_ADDRESS", 0x1A},
    {"USSD_SERVICE_CODE", 0x1B}, {"GPRS_ACCESSPOINTNAME", 0x1C}, {"PPP_LOGINTYPE", 0x1D},
    {"PROXY_LOGINTYPE", 0x1E},  {"CSD_DIALSTRING", 0x21},    {"PPP_AUTHTYPE", 0x22},
    {"PPP_AUTHNAME", 0x23},     {"PPP_AUTHSECRET", 0x24},    {"CSD_AUTHTYPE", 0x22},
    {"CSD_AUTHNAME", 0x23},     {"CSD_AUTHSECRET", 0x24},    {"CSD_CALLTYPE", 0x28},
    {"CSD_CALLSPEED", 0x29},    {"ISP_NAME", 0x7E}};
// The NAME tokens whose values are enumerated.
constexpr uint8_t kOtaEnumeratedNames[] = {0x12, 0x14, 0x16, 0x1D, 0x1E, 0x22, 0x28, 0x29};
// One table serves all the enumerated names. It is consulted only when the preceding NAME token is
// in kOtaEnumeratedNames, so the same text after another name, such as "GPRS" after ISP_NAME, is
// kept as a string.
constexpr ValueToken kOtaValues[] = {
    {"GSM/CSD", 0x45},   {"GSM/SMS", 0x46}, {"GSM/USSD", 0x47},  {"IS-136/CSD", 0x48},
    {"GPRS", 0x49},      {"9200", 0x60},    {"9201", 0x61},      {"9202", 0x62},
    {"9203", 0x63},      {"AUTOMATIC", 0x64}, {"MANUAL", 0x65},  {"AUTO", 0x6A},
    {"9600", 0x6B},      {"14400", 0x6C},   {"19200", 0x6D},     {"28800", 0x6E},
    {"38400", 0x6F},     {"PAP", 0x70},     {"CHAP", 0x71},      {"ANALOGUE", 0x72},
    {"ISDN", 0x73},      {"43200", 0x74},   {"57600", 0x75},     {"MSISDN_NO", 0x76},
    {"IPV4", 0x77},      {"MS_CHAP", 0x78}};

// TYPE and NAME stand alone, but VALUE is encoded according to what was written just before it in
// the same attribute list. The three branches therefore depend on the order in which the
// attributes arrive, and NAME has to come directly before VALUE for its token to be recognised.
void OtaAttribute(size_t which, char* value, WbxmlAttrContext& ctx) {
  if (which == 0) {
    int token = FindValue(kOtaTypes, value);
    if (token < 0) {
      // Settings of a kind this system cannot name are refused rather than
      // sent as address settings.
      // The value comes from outside: the log gets at most 64 of its
      // characters, control characters shown as "?".
      char shown[65];
      size_t n = 0;
      // The unsigned cast keeps octets from 0x80 up as they are. Where char is signed they would
      // be negative, fall below 0x20 and be logged as "?".
      for (; value[n] && n < sizeof shown - 1; ++n)
        shown[n] = static_cast<unsigned char>(value[n]) < 0x20 ? '?' : value[n];
      // The loop stops at index 64 at the latest, which is the last element of shown, so the
      // terminator always fits.
      shown[n] = 0;
      DebugLogFormat(ctx.log_tag, "Unknown CHARACTERISTIC TYPE \"%s\": document refused", shown);
      // Returning here leaves the attribute list without a TYPE token; the flag is what tells the
      // compiler to drop the whole document.
      ctx.refuse = true;
      return;
    }
    ctx.attrs.Put(static_cast<uint8_t>(token));
  } else if (which == 1) {
    int token = FindValue(kOtaNames, value);
    if (token >= 0) {
      ctx.attrs.Put(static_cast<uint8_t>(token));
    } else {
      // An unknown name does not refuse the document, unlike an unknown type. 0x10 announces a
      // NAME whose text follows.
      ctx.attrs.Put(0x10);
      ctx.WriteString(value);
    }
  } else {
    // The last octet in the list is the NAME token when NAME was just written with one. For
    // NAME="PORT" VALUE="9201" it is 0x14, which is enumerated, so the pair is written as 0x14
    // 0x61. After NAME="PROXY" it is 0x13, and the same value is written as 0x11 and a string.
    int last = ctx.attrs.Last();
    // memchr converts its argument to an unsigned char, so a negative result would be searched for
    // as some octet. The test on last keeps such a result from counting as a name.
    bool enumerated = std::memchr(kOtaEnumeratedNames, last, sizeof kOtaEnumeratedNames) && last >= 0;
    int token = enumerated ? FindValue(kOtaValues, value) : -1;
    if (token >= 0) {
      ctx.attrs.Put(static_cast<uint8_t>(token));
    } else {
      // Reached both for names with free values and for an enumerated name whose value has no
      // token, so an unlisted port number still gets through as text.
      ctx.attrs.Put(0x11);
      ctx.WriteString(value);
    }
  }
}

// The fields are filled by position, in the order of WbxmlMember. The root carries its "<" because
// it is searched for in the text, while the stop name is compared with the name of an end tag and
// has none.
constexpr WbxmlMember kOta = {"OTACompile", "<CHARACTERISTIC-LIST", "CHARACTERISTIC-LIST", 0x01,
                              0x01, kOtaTags, Count(kOtaTags), kOtaAttrs, Count(kOtaAttrs),
                              OtaAttribute, 0};

// ---- OTA data-synchronisation settings ------------------------------------

constexpr WbxmlTag kSyncSettingsTags[] = {
    {"Addr", 0x05, 0},     {"AddrType", 0x06, 0}, {"Auth", 0x07, 0},      {"AuthLevel", 0x08, 0},
    {"AuthScheme", 0x09, 0}, {"Bearer", 0x0A, 0}, {"ConRef", 0x0B, 0},    {"ConType", 0x0C, 0},
    {"Cred", 0x0D, 0},     {"CTType", 0x0E, 0},   {"CTVer", 0x0F, 0},     {"HostAddr", 0x10, 0},
    {"Name", 0x11, 0},     {"Port", 0x12, 0},     {"RefID", 0x13, 0},     {"RemoteDB", 0x14, 0},
    {"SyncSettings", 0x15, 0}, {"URI", 0x16, 0},  {"Username", 0x17, 0},  {"Version", 0x18, 0}};
// No attribute is known to this kind: the list is null, its count is 0 and the rule does nothing.
// The settings are carried by the elements and their text alone.
constexpr WbxmlMember kSyncSettings = {
    "OTASyncMLCompile", "<SyncSettings", "SyncSettings", 0x01, 0x01, kSyncSettingsTags,
    Count(kSyncSettingsTags), nullptr, 0, NoAttributes, 0};

// ---- WV settings -----------------------------------------------------------

constexpr WbxmlTag kWvTags[] = {
    {"WVCommon", 0x05, 0},          {"WVHTTP", 0x06, 0},
    {"WVOTAVersion", 0x07, 0},      {"WVPassword", 0x08, 0},
    {"WVPreferredProtocol", 0x09, 0}, {"WVProxy", 0x0A, 0},
    {"WVProxyAddress", 0x0B, 0},    {"WVProxyPassword", 0x0C, 0},
    {"WVProxyPort", 0x0D, 0},       {"WVProxyUser", 0x0E, 0},
    {"WVRefName", 0x0F, 0},         {"WVSAPFourWaySupported", 0x10, 0},
    {"WVSAPMobileNumber", 0x11, 0}, {"WVSAPURI", 0x12, 0},
    {"WVSettings", 0x13, 0},        {"WVSettingsName", 0x14, 0},
    {"WVSMS", 0x15, 0},             {"WVSMSCMobileNumber", 0x16, 0},
    {"WVSupportedVersion", 0x17, 0}, {"WVUserID", 0x18, 0}};
// Built like kSyncSettings, without attributes; only the names, the root and the tag table differ.
constexpr WbxmlMember kWv = {"OTAWVCompile", "<WVSettings", "WVSettings", 0x01, 0x01, kWvTags,
                             Count(kWvTags), nullptr, 0, NoAttributes, 0};

// ---- Service indication ----------------------------------------------------

constexpr WbxmlTag kSiTags[] = {
    {"si", 0x05, 0}, {"indication", 0x06, 0}, {"info", 0x07, 0}, {"item", 0x08, 0}};
// SiAttribute switches on the position in this list, so a new attribute belongs at the end,
// together with a case of its own, because the default branch treats any further index as href.
constexpr WbxmlAttrName kSiAttrs[] = {{"action", false}, {"created", false}, {"si-expires", false},
                                      {"si-id", false},  {"class", false},   {"href", false}};
constexpr ValueToken kSiActions[] = {{"signal-none", 0x05}, {"signal-low", 0x06},
                                     {"signal-medium", 0x07}, {"signal-high", 0x08},
                                     {"delete", 0x09}};
constexpr ValueToken kSiHref[] = {
    {"http://www.", 0x0D}, {"http://", 0x0C}, {"https://www.", 0x0F}, {"https://", 0x0E}};

// Each attribute has its own form: action is a single token, the two dates are OPAQUE, si-id and
// class are a token with a string, and href is split into a prefix token and the rest.
void SiAttribute(size_t which, char* value, WbxmlAttrContext& ctx) {
  switch (which) {
    case 0: {
      int token = FindValue(kSiActions, value);
      // An action that is missing from the table, the empty one included, is sent as 0x07. The
      // document is not refused, and the original text is not passed on.
      ctx.attrs.Put(static_cast<uint8_t>(token >= 0 ? token : 0x07));  // signal-medium
      break;
    }
    case 1:
      WriteDate(0x0A, value, ctx);
      break;
    case 2:
      WriteDate(0x10, value, ctx);
      break;
    case 3:
    case 4:
      // Both attributes take free text, so they differ only in the token: index 3 (si-id) gives
      // 0x11 and index 4 (class) gives 0x12.
      ctx.attrs.Put(which == 3 ? 0x11 : 0x12);
      ctx.WriteString(value);
      break;
    default:
      WriteAddress(kSiHref, 0x0B, value, ctx);
  }
}

constexpr WbxmlMember kSi = {"PushSICompile", "<si", "si", 0x02, 0x05, kSiTags, Count(kSiTags),
                             kSiAttrs, Count(kSiAttrs), SiAttribute, 0};

// ---- Service loading ---------------------------------------------------------

constexpr WbxmlTag kSlTags[] = {{"sl", 0x05, 0}};
constexpr WbxmlAttrName kSlAttrs[] = {{"action", false}, {"href", false}};
// These tokens hold attribute and value together. The numbers overlap with those of other kinds,
// for example 0x05 is "signal-none" in kSiActions, so a table is only meaningful with its own
// member.
constexpr ValueToken kSlActions[] = {
    {"execute-low", 0x05}, {"execute-high", 0x06}, {"cache", 0x07}};
// The same four prefixes as in kSiHref but with other tokens, so the two tables cannot be merged.
// The longer forms come first here too.
constexpr ValueToken kSlHref[] = {
    {"http://www.", 0x0A}, {"http://", 0x09}, {"https://www.", 0x0C}, {"https://", 0x0B}};

void SlAttribute(size_t which, char* value, WbxmlAttrContext& ctx) {
  if (which == 0) {
    // An action this system does not know is the document type's default.
    int token = FindValue(kSlActions, value);
    ctx.attrs.Put(static_cast<uint8_t>(token >= 0 ? token : 0x05));  // execute-low
  } else {
    // Index 1, href, is the only one left. Without a known prefix it is written as 0x08 and the
    // whole value.
    WriteAddress(kSlHref, 0x08, value, ctx);
  }
}

constexpr WbxmlMember kSl = {"PushSLCompile", "<sl", "sl", 0x02, 0x06, kSlTags, Count(kSlTags),
                             kSlAttrs, Count(kSlAttrs), SlAttribute, 0};

// ---- Cache operation -------------------------------------------------------

constexpr WbxmlTag kCoTags[] = {
    {"co", 0x05, 0}, {"invalidate-object", 0x06, 0}, {"invalidate-service", 0x07, 0}};
constexpr WbxmlAttrName kCoAttrs[] = {{"uri", false}};
constexpr ValueToken kCoUri[] = {
    {"http://www.", 0x07}, {"http://", 0x06}, {"https://www.", 0x09}, {"https://", 0x08}};

// The index is ignored because kCoAttrs has a single row. A second attribute would need a branch
// here, or it would be written as a uri.
void CoAttribute(size_t, char* value, WbxmlAttrContext& ctx) { WriteAddress(kCoUri, 0x05, value, ctx); }

constexpr WbxmlMember kCo = {"PushCOCompile", "<co", "co", 0x02, 0x07, kCoTags, Count(kCoTags),
                             kCoAttrs, Count(kCoAttrs), CoAttribute, 0};

// ---- DRM rights ------------------------------------------------------------

constexpr char kOdrlEx[] = "http://odrl.net/1.1/ODRL-EX";
// Both ODRL names are shared by the DRM and ROAP tables, but their tokens are not: this one is
// 0x86 in kDrmNamespaces and 0x87 in kRoapValues.
constexpr char kOdrlDd[] = "http://odrl.net/1.1/ODRL-DD";
constexpr char kXmlDsig[] = "http://www.w3.org/2000/09/xmldsig#";

constexpr WbxmlTag kDrmTags[] = {
    {"o-ex:rights", 0x05, 0},     {"o-ex:context", 0x06, 0},  {"o-dd:version", 0x07, 0},
    {"o-dd:uid", 0x08, 0},        {"o-ex:agreement", 0x09, 0}, {"o-ex:asset", 0x0A, 0},
    {"ds:KeyInfo", 0x0B, 0},      {"ds:KeyValue", 0x0C, 0},   {"o-ex:permission", 0x0D, 0},
    {"o-dd:play", 0x0E, 0},       {"o-dd:display", 0x0F, 0},  {"o-dd:execute", 0x10, 0},
    {"o-dd:print", 0x11, 0},      {"o-ex:constraint", 0x12, 0}, {"o-dd:count", 0x13, 0},
    {"o-dd:datetime", 0x14, 0},   {"o-dd:start", 0x15, 0},    {"o-dd:end", 0x16, 0},
    {"o-dd:interval", 0x17, 0}};
// Row i here belongs to row i of kDrmNamespaces, and its token is 0x05 + i. The two tables must
// keep the same order and length, since DrmAttribute uses one index for both.
constexpr WbxmlAttrName kDrmAttrs[] = {{"xmlns:o-ex", false}, {"xmlns:o-dd", false}, {"xmlns:ds", false}};
constexpr ValueToken kDrmNamespaces[] = {
    {kOdrlEx, 0x85}, {kOdrlDd, 0x86}, {"http://www.w3.org/2000/09/xmldsig#/", 0x87}};

// The value is compared only with the namespace that belongs to this attribute. For xmlns:o-dd the
// index is 1, so 0x06 is written, then 0x86 if the value is the ODRL-DD name. Any other value,
// even another namespace from the table, follows as a string.
void DrmAttribute(size_t which, char* value, WbxmlAttrContext& ctx) {
  ctx.attrs.Put(static_cast<uint8_t>(0x05 + which));
  if (CompareTextNoCase(value, kDrmNamespaces[which].value) == 0) ctx.attrs.Put(kDrmNamespaces[which].token);
  else ctx.WriteString(value);
}

// kWbxmlKeyValue acts on the tag token 0x0C, which is ds:KeyValue in kDrmTags. Renumbering that
// row would detach the base64 handling from the key.
constexpr WbxmlMember kDrm = {"OMADRMCompile", "<o-ex:rights", "o-ex:rights", 0x03, 0x0E, kDrmTags,
                              Count(kDrmTags), kDrmAttrs, Count(kDrmAttrs), DrmAttribute,
                              kWbxmlKeyValue};

// ---- ROAP trigger ----------------------------------------------------------

constexpr WbxmlTag kRoapTags[] = {
    {"roap:roapTrigger", 0x05, 0},    {"roapTrigger", 0x05, 0},        {"registrationRequest", 0x06, 0},
    {"roAcquisition", 0x07, 0},       {"joinDomain", 0x08, 0},         {"leaveDomain", 0x09, 0},
    {"signature", 0x0A, 0},           {"encKey", 0x0B, 0},             {"riID", 0x0C, 0},
    {"riAlias", 0x0D, 0},             {"nonce", 0x0E, 0},              {"roapURL", 0x0F, 0},
    {"domainID", 0x10, 0},            {"domainAlias", 0x11, 0},        {"roap:domainID", 0x12, 0},
    {"roID", 0x13, 0},                {"roAlias", 0x14, 0},            {"contentID", 0x15, 0},
    {"roap:X509SPKIHash", 0x16, 0},   {"X509SPKIHash", 0x16, 0},       {"keyIdentifier", 0x17, 0},
    {"hash", 0x18, 0},                {"ds:SignedInfo", 0x19, 0},      {"ds:SignatureValue", 0x1A, 0},
    {"ds:KeyInfo", 0x1B, 0},          {"ds:CanonicalisationMethod", 0x1C, 0},
    {"ds:CanonicalizationMethod", 0x1C, 0}, {"ds:SignatureMethod", 0x1D, 0},
    {"ds:Reference", 0x1E, 0},        {"ds:RetrievalMethod", 0x1F, 0}, {"ds:Transforms", 0x20, 0},
    {"ds:DigestMethod", 0x21, 0},     {"ds:DigestValue", 0x22, 0},     {"ds:Transform", 0x23, 0},
    {"xenc:EncryptionMethod", 0x24, 0}, {"xenc:CipherData", 0x25, 0},  {"xenc:CipherValue", 0x26, 0},
    {"extendedTrigger", 0x27, 0},     {"trgLeaveDomain", 0x28, 0},     {"deviceID", 0x29, 0}};
// The token is 0x05 plus the position, from 0x05 for xsi:type to 0x14 for type, so a row inserted
// in the middle changes every token after it. The spelling matters for two pairs: "id" in exactly
// this case is index 10 (0x0F), while "Id" fits only index 11 (0x10); "algorithm" and "Algorithm"
// work alike with 0x11 and 0x12.
constexpr WbxmlAttrName kRoapAttrs[] = {
    {"xsi:type", false},   {"xmlns:roap", false}, {"xmlns:xsi", false},   {"xmlns:xenc", false},
    {"xmlns:ds", false},   {"xmlns:o-ex", false}, {"xmlns:o-dd", false},  {"xmlns:oma-dd", false},
    {"version", false},    {"proxy", false},      {"id", true},           {"Id", false},
    {"algorithm", true},   {"Algorithm", false},  {"URI", false},         {"type", false}};
// The table is shared by all ROAP attributes, whichever one the value appears in. Some values
// share a token and cannot be told apart in the output: "1.0" and "1.1" are both 0x90, and the two
// XMLSchema names are both 0x8B. Order is free here, because whole values are compared and not
// prefixes.
constexpr ValueToken kRoapValues[] = {
    {"urn:oma:bac:dldrm:roap-1.0", 0x85},
    {kOdrlEx, 0x86},
    {kOdrlDd, 0x87},
    {"http://www.openmobilealliance.org/xmlns/dd", 0x88},
    {kXmlDsig, 0x89},
    {"http://www.w3.org/2001/04/xmlenc#", 0x8A},
    {"http://www.w3.org/2001/XMLSchema", 0x8B},
    {"http://www.w3.org/2001/XMLSchema-instance", 0x8B},
    {"roap:X509SPKIHash", 0x8C},
    {"http://www.w3.org/2000/09/xmldsig#sha1", 0x8D},
    {"http://www.w3.org/2001/10/xml-exc-c14n#", 0x8E},
    {"http://www.w3.org/2000/09/xmldsig#hmac-sha1", 0x8F},
    {"1.0", 0x90},
    {"1.1", 0x90},
    {"2.0", 0x91},
    {"2.1", 0x92},
    {"identificationRequest", 0x93},
    {"roUploadRequest", 0x94},
    {"meteringReport", 0x95},
    {"leaveDomain", 0x96}};

// Attribute and value are encoded independently, the first by position and the second by lookup.
// version="1.0" has index 8, so it becomes 0x0D 0x90; an unlisted value leaves 0x0D followed by a
// string.
void RoapAttribute(size_t which, char* value, WbxmlAttrContext& ctx) {
  ctx.attrs.Put(static_cast<uint8_t>(0x05 + which));
  int token = FindValue(kRoapValues, value);
  if (token >= 0) ctx.attrs.Put(static_cast<uint8_t>(token));
  else ctx.WriteString(value);
}

// kWbxmlEndsOnlyAtStop keeps a stray end tag from cutting the trigger short; the end tag named in
// stop still ends it. kWbxmlRoapEmpty makes an element such as <nonce></nonce> come out without
// content. Although riID has token 0x0C, its text stays text, as kWbxmlKeyValue is not set.
constexpr WbxmlMember kRoap = {"OMAROAPCompile", "<roap:roapTrigger", "roap:roapTrigger", 0x03, 0x13,
                               kRoapTags, Count(kRoapTags), kRoapAttrs, Count(kRoapAttrs),
                               RoapAttribute, kWbxmlRoapEmpty | kWbxmlEndsOnlyAtStop};

// ---- E-mail notification ---------------------------------------------------

constexpr WbxmlTag kEmnTags[] = {{"emn", 0x05, 0}};
constexpr WbxmlAttrName kEmnAttrs[] = {{"timestamp", false}, {"mailbox", false}};
constexpr ValueToken kEmnMailbox[] = {{"http://www.", 0x0B}, {"http://", 0x0A},
                                      {"https://www.", 0x0D}, {"https://", 0x0C},
                                      {"mailat:", 0x07},     {"pop://", 0x08},
                                      {"imap://", 0x09}};

// A timestamp without digits disappears from the output, token included, because WriteDate writes
// nothing for it. A mailbox is always written, with 0x06 and its full text when no prefix fits.
void EmnAttribute(size_t which, char* value, WbxmlAttrContext& ctx) {
  if (which == 0) WriteDate(0x05, value, ctx);
  else WriteAddress(kEmnMailbox, 0x06, value, ctx);
}

constexpr WbxmlMember kEmn = {"OMAEMNCompile", "<emn", "emn", 0x03, 0x0D, kEmnTags, Count(kEmnTags),
                              kEmnAttrs, Count(kEmnAttrs), EmnAttribute, 0};

// ---- Push-to-talk provisioning -------------------------------------------------

constexpr WbxmlTag kPocTags[] = {{"characteristic", 0x0F, 0}, {"parm", 0x0E, 0}};
// Position gives the token in PocAttribute: name 0x0F, type 0x10, value 0x11.
constexpr WbxmlAttrName kPocAttrs[] = {{"name", false}, {"type", false}, {"value", false}};

// Values have no tokens in this kind; each is written as a string. The name attribute and the
// characteristic tag both use 0x0F without conflict, since WBXML keeps tag and attribute tokens in
// separate code spaces.
void PocAttribute(size_t which, char* value, WbxmlAttrContext& ctx) {
  ctx.attrs.Put(static_cast<uint8_t>(0x0F + which));
  ctx.WriteString(value);
}

// The null stop means that no end tag ends the document by its name. Characteristic elements can
// be nested, and with that name as stop the first inner end tag would already finish the document.
constexpr WbxmlMember kPoc = {"NokiaPoCCompile", "<characteristic", nullptr, 0x01, 0x01, kPocTags,
                              Count(kPocTags), kPocAttrs, Count(kPocAttrs), PocAttribute, 0};

// ---- SyncML ----------------------------------------------------------------

constexpr WbxmlTag kSyncMLTags[] = {
    {"Add", 0x05, 0},        {"Alert", 0x06, 0},     {"Archive", 0x07, 0},   {"Atomic", 0x08, 0},
    {"Chal", 0x09, 0},       {"Cmd", 0x0A, 0},       {"CmdID", 0x0B, 0},     {"CmdRef", 0x0C, 0},
    {"Copy", 0x0D, 0},       {"Cred", 0x0E, 0},      {"Data", 0x0F, 0},      {"Delete", 0x10, 0},
    {"Exec", 0x11, 0},       {"Final", 0x12, 0},     {"Get", 0x13, 0},       {"Item", 0x14, 0},
    {"Lang", 0x15, 0},       {"LocName", 0x16, 0},   {"LocURI", 0x17, 0},    {"Map", 0x18, 0},
    {"MapItem", 0x19, 0},    {"Meta", 0x1A, 0},      {"MsgID", 0x1B, 0},     {"MsgRef", 0x1C, 0},
    {"NoResp", 0x1D, 0},     {"NoResults", 0x1E, 0}, {"Put", 0x1F, 0},       {"Replace", 0x20, 0},
    {"RespURI", 0x21, 0},    {"Results", 0x22, 0},   {"Search", 0x23, 0},    {"Sequence", 0x24, 0},
    {"SessionID", 0x25, 0},  {"SftDel", 0x26, 0},    {"Source", 0x27, 0},    {"SourceRef", 0x28, 0},
    {"Status", 0x29, 0},     {"Sync", 0x2A, 0},      {"SyncBody", 0x2B, 0},  {"SyncHdr", 0x2C, 0},
    {"SyncML", 0x2D, 0},     {"Target", 0x2E, 0},    {"TargetRef", 0x2F, 0}, {"VerDTD", 0x31, 0},
    {"VerProto", 0x32, 0},   {"NumberOfChanges", 0x33, 0}, {"MoreData", 0x34, 0},
    {"Anchor", 0x05, 1},     {"EMI", 0x06, 1},       {"Format", 0x07, 1},    {"FreeID", 0x08, 1},
    {"FreeMem", 0x09, 1},    {"Last", 0x0A, 1},      {"Mark", 0x0B, 1},      {"MaxMsgSize", 0x0C, 1},
    {"Mem", 0x0D, 1},        {"MetInf", 0x0E, 1},    {"Next", 0x0F, 1},      {"NextNonce", 0x10, 1},
    {"SharedMem", 0x11, 1},  {"Size", 0x12, 1},      {"Type", 0x13, 1},      {"Version", 0x14, 1},
    {"MaxObjSize", 0x15, 1}};
// The tag table spans two code pages: "Add" and "Anchor" are both 0x05, on pages 0 and 1, so a
// token is only unique together with its page. kWbxmlSyncML turns on the page handling this needs,
// and the public identifier goes into the string table instead of being given by the number 0x00.
constexpr WbxmlMember kSyncML = {"SyncMLCompile", "<SyncML", "SyncML", 0x02, 0x00, kSyncMLTags,
                                 Count(kSyncMLTags), nullptr, 0, NoAttributes, kWbxmlSyncML};

}  // namespace

// Every entry point gets the same signature and differs only in the member it hands over. The base
// URL is accepted but left unnamed, so it has no effect on the output. No dialect is passed, which
// leaves that argument at its null default.
#define WBXML_ENTRY(name, member)                                                            \
  uint32_t name(const char* xml, uint8_t* out, uint32_t capacity, uint32_t* out_length,     \
                bool input_utf8, bool emit_utf8, const char* /*base_url*/, int* code_page) { \
    return RunWbxmlCompiler(member, xml, out, capacity, out_length, input_utf8, emit_utf8,    \
                            code_page);                                                       \
  }
// The members have internal linkage through the unnamed namespace, so other sources reach them
// only through these functions. A new document kind needs its own line here.
WBXML_ENTRY(OTACompile, kOta)
WBXML_ENTRY(OTASyncMLCompile, kSyncSettings)
WBXML_ENTRY(OTAWVCompile, kWv)
WBXML_ENTRY(PushSICompile, kSi)
WBXML_ENTRY(PushSLCompile, kSl)
WBXML_ENTRY(PushCOCompile, kCo)
WBXML_ENTRY(OMADRMCompile, kDrm)
WBXML_ENTRY(OMAROAPCompile, kRoap)
WBXML_ENTRY(OMAEMNCompile, kEmn)
WBXML_ENTRY(NokiaPoCCompile, kPoc)
WBXML_ENTRY(SyncMLCompile, kSyncML)
#undef WBXML_ENTRY
