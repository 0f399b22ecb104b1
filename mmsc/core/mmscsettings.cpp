// The MMSC's settings table, its configuration snapshot and the cached
// [MMSC] texts.

#include "mmsc/core/mmscsettings.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "common/text.h"
#include "gateway/media/mediasettings.h"
#include "mmsc/core/convertertools.h"
#include "platform/acct/oxelacct.h"
#include "platform/core/oxelcore.h"
#include "store/storesettings.h"

// Builds the configuration snapshot and hands it out. BuildConfig reads three INI files, lets the
// row table fill a zeroed record, publishes the store's and the media settings from the same
// files, and then adds the values that no row can give. TheConfig holds the current snapshot; the
// load, reload, poll and folder functions all go through it. The record defined here is not filled
// by a reload: LoadMmscSettings copies a snapshot into whichever record it is given. The six
// cached texts are a second layer with its own mutex, so a text once found there outlasts later
// snapshots.
MmscSettingsRecord MmscSettings;

namespace {

constexpr char kMmsc[] = "MMSC";
constexpr char kSmsgw[] = "SMSGW";
// These two numbers are positions in the file list that BuildConfig passes to LoadSettingsRecord,
// MMSC.INI first and SMSGW.INI second. Changing that order without changing them would read every
// row from the wrong file.
constexpr uint8_t kMmscFile = 0;
constexpr uint8_t kSmsgwFile = 1;
constexpr uint32_t kReloadIntervalMs = 15000;
// Two less than kMmscListSize: a single entry of 1024 characters plus its NUL and the closing NUL
// fills the 1026 bytes exactly.
constexpr size_t kListTextMax = 1024;

using Row = SettingRow<MmscSettingsRecord>;

// Blanks (space and tab) removed at both ends.
std::string_view Trim(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  // The result is a view into the caller's text, not a copy, so it is valid only as long as that
  // text.
  return t;
}
using MS = MmscSettingsRecord;

// ---- Parsers of the keys with a form of their own ---------------------------

// A whole number kept in 32 bits: past INT32_MAX it is capped (and
// reported), below 0 it becomes 0.
bool ParseCapped(std::string_view text, int64_t* n, std::string* reason, std::string* used) {
  // False is returned only for text that is no number, and then *used stays untouched. A value out
  // of range is still a success with a reason: "-5" gives 0 and "3000000000" gives 2147483647, and
  // *used names the number taken instead.
  if (!ParseSettingNumber(text, n)) {
    *reason = "not a number";
    return false;
  }
  if (*n > INT32_MAX) {
    *n = INT32_MAX;
    *reason = "past 32 bits, capped";
    *used = std::to_string(*n);
  } else if (*n < 0) {
    *n = 0;
    *reason = "below 0";
    *used = "0";
  }
  return true;
}

// The field is written only after ParseCapped has succeeded, so bad text leaves it as it was. The
// narrowing cast loses nothing because the number is by then within 0..INT32_MAX.
bool ParseNumber32(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason,
                   std::string* used) {
  int64_t n = 0;
  if (!ParseCapped(text, &n, reason, used)) return false;
  *static_cast<int32_t*>(field) = static_cast<int32_t>(n);
  return true;
}

// A count kept in 16 bits: past 65535 it is capped (and reported), not
// wrapped.
bool ParseNumber16(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason,
                   std::string* used) {
  int64_t n = 0;
  if (!ParseCapped(text, &n, reason, used)) return false;
  // Second cap, after the 32-bit one: 70000 becomes 65535. A number such as 3000000000 meets both
  // caps, and the reason and value set here replace those of the first.
  if (n > UINT16_MAX) {
    n = UINT16_MAX;
    *reason = "past 65535, capped";
    *used = "65535";
  }
  *static_cast<uint16_t*>(field) = static_cast<uint16_t>(n);
  return true;
}

// The number is widened to 64 bits before it is multiplied, so even the capped maximum of
// 2147483647 KB does not overflow. 300 in the file becomes 307200 in the record, while *used keeps
// the unit of the key, not bytes.
bool ParseKilobytes(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason,
                    std::string* used) {
  int64_t n = 0;
  if (!ParseCapped(text, &n, reason, used)) return false;
  *static_cast<uint64_t*>(field) = static_cast<uint64_t>(n) * 1024ull;
  return true;
}

// Same scheme as ParseKilobytes with a larger factor: the default of 512 becomes 536870912 bytes.
// The cap at INT32_MAX keeps the product well within 64 bits.
bool ParseMegabytes(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason,
                    std::string* used) {
  int64_t n = 0;
  if (!ParseCapped(text, &n, reason, used)) return false;
  *static_cast<uint64_t*>(field) = static_cast<uint64_t>(n) * 1048576ull;
  return true;
}

// Never fails: ParseBinaryDcs always yields a usable byte, which is stored first, and the rest of
// the function only prepares the report.
bool ParseDcs(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason,
              std::string* used) {
  uint8_t dcs = ParseBinaryDcs(text);
  *static_cast<uint8_t*>(field) = dcs;
  char shown[8];
  std::snprintf(shown, sizeof shown, "%02X", dcs);
  std::string_view t = Trim(text);
  // Looks at the first character only, as ParseBinaryDcs does when it decides whether to fall back
  // to F5, so the reason is given for text such as "xyz" or a blank one.
  bool hex = !t.empty() && std::isxdigit(static_cast<unsigned char>(t[0]));
  if (!hex) {
    *reason = "not a hexadecimal DCS";
    *used = shown;
  }
  return true;
}

// Never fails either: ParseMmsVersion has already put 0x90 into the field for text it does not
// know. The shape test below repeats the one in ParseMmsVersion; the two must be changed together,
// or the report will disagree with the stored value.
bool ParseVersion(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason,
                  std::string* used) {
  uint8_t v = ParseMmsVersion(text);
  *static_cast<uint8_t*>(field) = v;
  std::string_view t = Trim(text);
  if (!(t.size() == 3 && t[0] == '1' && t[1] == '.' && t[2] >= '0' && t[2] <= '3')) {
    *reason = "not 1.0, 1.1, 1.2 or 1.3";
    *used = "1.0";
  }
  return true;
}

bool ParseList(std::string_view text, SettingFieldKind, size_t width, void* field, std::string* reason,
               std::string* used) {
  if (text.size() > kListTextMax) {
    *reason = "longer than 1024 characters, cut";
    text = text.substr(0, kListTextMax);
    *used = std::string(text);
  }
  // Takes the text after the cut and overwrites the whole field, so nothing of an earlier value
  // remains behind the new entries.
  ParseMmscList(text, static_cast<char*>(field), width);
  // A text such as ", ;" holds separators but no entry and comes back as the marker, which is
  // reported. A blank text leaves the list empty and is no error.
  if (std::strcmp(static_cast<char*>(field), kMmscListNoEntry) == 0 && !Trim(text).empty()) {
    *reason = "no usable entry, nobody allowed";
  }
  return true;
}

// The country code: every leading "+" removed.
bool ParseCountryCode(std::string_view text, SettingFieldKind, size_t width, void* field, std::string* reason,
                      std::string* used) {
  std::string_view t = Trim(text);
  while (!t.empty() && t[0] == '+') t.remove_prefix(1);
  // One byte of the field is kept for the NUL, so a 51-byte field takes 50 characters. The length
  // is measured after the plus signs are gone, so they do not count towards it.
  if (t.size() >= width) {
    *reason = "longer than " + std::to_string(width - 1) + " characters, cut";
    t = t.substr(0, width - 1);
  }
  // The view need not end in a NUL, but CopyBounded is given a C string, hence the copy.
  std::string value(t);
  CopyBounded(static_cast<char*>(field), value.c_str(), width);
  // Set whenever the stored text differs from the trimmed one, so also when only a plus was
  // removed: "+49" reports 49 as used, without a reason.
  if (t != Trim(text)) *used = value;
  return true;
}

// ---- Row makers -------------------------------------------------------------

template <auto Field>
constexpr Row Flag(const char* key, const char* def, TakesEffect when = TakesEffect::Restart) {
  return {{.section = kMmsc, .key = key, .type = SettingType::Flag, .def = def, .when = when, .file = kMmscFile},
          SettingFieldOf<Field>()};
}
template <auto Field>
constexpr Row GwFlag(const char* key, const char* def) {
  return {{.section = kSmsgw, .key = key, .type = SettingType::Flag, .def = def, .when = TakesEffect::Restart,
           .file = kSmsgwFile},
          SettingFieldOf<Field>()};
}
template <auto Field>
constexpr Row Text(const char* key, const char* def = "", TakesEffect when = TakesEffect::Restart,
                   uint8_t file = kMmscFile, uint32_t flags = 0) {
  // The section follows from the file number, so a row for SMSGW.INI needs only kSmsgwFile and
  // cannot be paired with [MMSC] by mistake. Custom does the same.
  return {{.section = file == kMmscFile ? kMmsc : kSmsgw, .key = key, .type = SettingType::Text, .def = def,
           .when = when, .flags = flags, .file = file},
          SettingFieldOf<Field>()};
}
template <auto Field>
constexpr Row Custom(const char* key, const char* def, SettingParserReporting parse,
                     TakesEffect when = TakesEffect::Restart, uint8_t file = kMmscFile) {
  // An empty value counts as a missing key here, so "Key=" gives the row's default instead of
  // being reported as not a number.
  return {{.section = file == kMmscFile ? kMmsc : kSmsgw, .key = key, .type = SettingType::Custom, .def = def,
           .when = when, .flags = kSettingEmptyIsMissing, .file = file, .parse_reporting = parse},
          SettingFieldOf<Field>()};
}
template <auto Field>
constexpr Row Number(const char* key, const char* def, TakesEffect when = TakesEffect::Restart) {
  // Numbers go through ParseNumber32 and thus get its cap and its floor of 0; the field behind
  // such a row must be an int32_t.
  return Custom<Field>(key, def, ParseNumber32, when);
}
template <auto Field>
constexpr Row List(const char* key) {
  // Unlike Custom, this row does not set kSettingEmptyIsMissing, and its default is empty as well.
  // What an empty list means depends on the key: for MSISDNHeaderGateways nobody, for the other
  // three everyone.
  return {{.section = kMmsc, .key = key, .type = SettingType::Custom, .def = "", .when = TakesEffect::Restart,
           .file = kMmscFile, .parse_reporting = ParseList},
          SettingFieldOf<Field>()};
}
// The slide durations: the key of the kind, else EMailAutoSmilParDur, else
// the built-in duration (the <par> element is made after the load).
template <auto Field>
constexpr Row SmilParCommon(const char* def) {
  // Every SmilParCommon row reads the same key but fills a different field, each with its own
  // built-in default.
  return {{.section = kMmsc, .key = "EMailAutoSmilParDur", .type = SettingType::Text, .def = def,
           .when = TakesEffect::Restart, .flags = kSettingEmptyIsMissing, .file = kMmscFile},
          SettingFieldOf<Field>()};
}
template <auto Field>
constexpr Row SmilPar(const char* key) {
  // Writes the field that SmilParCommon has just filled, and keeps that value when its own key is
  // missing or empty. With EMailAutoSmilParDur=4s and EMailAutoSmilParDurImage=6s, images get 6s
  // while text and video get 4s.
  return {{.section = kMmsc, .key = key, .type = SettingType::Text, .when = TakesEffect::Restart,
           .flags = kSettingKeepWhenMissing | kSettingEmptyIsMissing, .file = kMmscFile},
          SettingFieldOf<Field>()};
}

constexpr TakesEffect kLive = TakesEffect::Live;

// Row order matters where two rows fill one field: each SmilParCommon row must stand before its
// SmilPar row, or the common value would overwrite the specific one. AccountingKeepAlive appears
// twice on purpose, once per section, with a field for each. WebPort, IPAddress, DomainName,
// HostName and the two EmbedSender fields have no row here; CopySharedMmscKeys fills them.
const Row kMmscRows[] = {
    Flag<&MS::Debug>("Debug", "No"),
    Flag<&MS::ConvertImages>("ConvertImages", "Yes"),
    Flag<&MS::ConvertEMailWAVAMR>("ConvertEMailWAVAMR", "Yes"),
    Flag<&MS::ConvertEMailBMPJPG>("ConvertEMailBMPJPG", "Yes"),
    Flag<&MS::ConvertScaleToScreen>("ConvertScaleToScreen", "Yes"),
    Flag<&MS::Nokia3510Compatible>("Nokia3510Compatible", "Yes"),
    Flag<&MS::ShortMMSNotification>("ShortMMSNotification", "No"),
    Flag<&MS::MMSNotificationNoSubject>("MMSNotificationNoSubject", "No"),
    Flag<&MS::MMSNotificationNoSender>("MMSNotificationNoSender", "No"),
    Flag<&MS::CompactMMSURL>("CompactMMSURL", "No"),
    Flag<&MS::WAPPushToExternalUsers>("WAPPushToExternalUsers", "No", kLive),
    Flag<&MS::SMSPushToExternalUsers>("SMSPushToExternalUsers", "No", kLive),
    Flag<&MS::EnableDeliveryNotification>("EnableDeliveryNotification", "Yes"),
    Flag<&MS::EnableReadReceipt>("EnableReadReceipt", "Yes"),
    Flag<&MS::SMTPRequireAuth>("SMTPRequireAuth", "No"),
    Custom<&MS::MMSMessageSizeLimit>("MMSMessageSizeLimit", "0", ParseKilobytes),
    Flag<&MS::NoChargeMMSToEMail>("NoChargeMMSToEMail", "No"),
    Flag<&MS::MM4AckToSourceIP>("MM4AckToSourceIP", "No"),
    Flag<&MS::ReplaceCIDinSMIL>("ReplaceCIDinSMIL", "No"),
    Flag<&MS::RemovePlusFromEMail>("RemovePlusFromEMail", "No"),
    Flag<&MS::EnableKeepAlive>("EnableKeepAlive", "Yes"),
    Flag<&MS::EMailAutoSmil>("EMailAutoSmil", "Yes"),
    Flag<&MS::EMailAutoSmilOldFormat>("EMailAutoSmilOldFormat", "No"),
    Flag<&MS::EMailKeepSmil>("EMailKeepSmil", "No"),
    SmilParCommon<&MS::EMailAutoSmilParDurText>("3s"),
    SmilPar<&MS::EMailAutoSmilParDurText>("EMailAutoSmilParDurText"),
    SmilParCommon<&MS::EMailAutoSmilParDurImage>("5s"),
    SmilPar<&MS::EMailAutoSmilParDurImage>("EMailAutoSmilParDurImage"),
    SmilParCommon<&MS::EMailAutoSmilParDurVideo>("11s"),
    SmilPar<&MS::EMailAutoSmilParDurVideo>("EMailAutoSmilParDurVideo"),
    Text<&MS::EMailAutoSmilHeader>("EMailAutoSmilHeader"),
    Flag<&MS::EMailSMSTextOnly>("EMailSMSTextOnly", "No"),
    Flag<&MS::DisableMMSDirectDelivery>("DisableMMSDirectDelivery", "No"),
    Flag<&MS::ForceRoutingCallback>("ForceRoutingCallback", "No"),
    Flag<&MS::DisableTransactionID>("DisableTransactionID", "No"),
    Number<&MS::MMSNotificationHeaderMaxSize>("MMSNotificationHeaderMaxSize", "0"),
    Number<&MS::MaxRecipsPerMMS>("MaxRecipsPerMMS", "1000"),
    Text<&MS::MSISDNHeader>("MSISDNHeader"),
    Text<&MS::MSISDNHeaderPrefixConvert>("MSISDNHeaderPrefixConvert"),
    Text<&MS::MSISDNRecipientPrefixConvert>("MSISDNRecipientPrefixConvert"),
    Custom<&MS::MSISDNHeaderDefaultCountryCode>("MSISDNHeaderDefaultCountryCode", "", ParseCountryCode),
    Text<&MS::MSISDNHeaderLocalPrefix>("MSISDNHeaderLocalPrefix", "0"),
    // Missing: settled after the load from MSISDNHeader.
    {{.section = kMmsc, .key = "MSISDNHeaderAutoProvision", .type = SettingType::Flag, .def = "No",
      .when = TakesEffect::Restart, .flags = kSettingKeepWhenMissing, .file = kMmscFile},
     SettingFieldOf<&MS::MSISDNHeaderAutoProvision>()},
    Flag<&MS::MSISDNHeaderEricssonFormat>("MSISDNHeaderEricssonFormat", "No"),
    Flag<&MS::MSISDNHeaderNokiaFormat>("MSISDNHeaderNokiaFormat", "No"),
    Flag<&MS::MSISDNHeaderConvertToLocalNumber>("MSISDNHeaderConvertToLocalNumber", "No"),
    Flag<&MS::MSISDNHeaderRequiredForReceive>("MSISDNHeaderRequiredForReceive", "No"),
    Flag<&MS::MSISDNMatchRequiredForReceive>("MSISDNMatchRequiredForReceive", "Yes"),
    Text<&MS::MSISDNHeaderDNCode>("MSISDNHeaderDNCode"),
    Number<&MS::MSISDNHeaderDNOffsetMin>("MSISDNHeaderDNOffsetMin", "0"),
    Number<&MS::MSISDNHeaderDNOffsetMax>("MSISDNHeaderDNOffsetMax", "0"),
    List<&MS::MSISDNHeaderGateways>("MSISDNHeaderGateways"),
    List<&MS::AdminIPAddressList>("AdminIPAddressList"),
    List<&MS::SMTPIPAddressList>("SMTPIPAddressList"),
    List<&MS::MMSCIPRestrict>("MMSCIPRestrict"),
    Number<&MS::LocalNumberMaxLength>("LocalNumberMaxLength", "0"),
    Text<&MS::LocalNumberPrefix>("LocalNumberPrefix"),
    Number<&MS::CityCodeLength>("CityCodeLength", "0"),
    Number<&MS::ShortCodeMaxLength>("ShortCodeMaxLength", "5"),
    Number<&MS::PhoneNumberMaxLength>("PhoneNumberMaxLength", "20"),
    Text<&MS::MMSAccountingURL>("MMSAccountingURL"),
    Flag<&MS::MMSAccountingEnableMMSOut>("MMSAccountingEnableMMSOut", "Yes"),
    GwFlag<&MS::SmsAccountingKeepAlive>("AccountingKeepAlive", "Yes"),
    Flag<&MS::AccountingKeepAlive>("AccountingKeepAlive", "Yes"),
    Flag<&MS::RoutingKeepAlive>("RoutingKeepAlive", "Yes"),
    Text<&MS::AccountingExtraHeaders>("AccountingExtraHeaders"),
    Text<&MS::MMSRoutingURL>("MMSRoutingURL"),
    GwFlag<&MS::SendLongMessagesAsIs>("SendLongMessagesAsIs", "No"),
    Text<&MS::SMSAccountingURL>("SMSAccountingURL", "", TakesEffect::Restart, kSmsgwFile),
    Flag<&MS::DisableMMSUserStats>("DisableMMSUserStats", "No"),
    Flag<&MS::DisableEmailFullNameLookup>("DisableEmailFullNameLookup", "No"),
    Flag<&MS::MM7QuotedPrintableOK>("MM7QuotedPrintableOK", "No"),
    Flag<&MS::MM4QuotedPrintableOK>("MM4QuotedPrintableOK", "Yes"),
    Flag<&MS::RouteEAIFDeliveryReport>("RouteEAIFDeliveryReport", "No"),
    Flag<&MS::SuppressMMSInDeliveryReport>("SuppressMMSInDeliveryReport", "No"),
    Custom<&MS::DebugMaxSize>("DebugMaxSize", "512", ParseMegabytes),
    Custom<&MS::BinaryDCS>("BinaryDCS", "F5", ParseDcs, TakesEffect::Restart, kSmsgwFile),
    Custom<&MS::DefaultMMSVersion>("DefaultMMSVersion", "1.0", ParseVersion),
    GwFlag<&MS::ConcatRef16Bit>("ConcatRef16Bit", "No"),

    Number<&MS::WebPortSSL>("WebPortSSL", "0"),
    Text<&MS::ConfigurationUpdateTriggerRestart>("ConfigurationUpdateTriggerRestart", "", kLive, kSmsgwFile),

    Number<&MS::SMTPPort>("SMTPPort", "25"),
    Number<&MS::POP3Port>("POP3Port", "0"),
    Text<&MS::AutoBCC>("AutoBCC", "", kLive),
    Flag<&MS::SMTPAllowAllContentTypes>("SMTPAllowAllContentTypes", "No", kLive),
    Flag<&MS::AllowClearTextLogin>("AllowClearTextLogin", "No", kLive),
    Flag<&MS::MM7SSLRequired>("MM7SSLRequired", "No", kLive),
    Text<&MS::HeaderUserAgent>("HeaderUserAgent", "", kLive),
    Text<&MS::HeaderProfile>("HeaderProfile", "", kLive),
    // The gateway reads the same key with the same default; operators are
    // told to set it.
    Text<&MS::LocalSystemPassword>("LocalSystemPassword", "kvrb", kLive, kSmsgwFile, kSettingSecret),
    Text<&MS::VASPConfigDir>("VASPConfigDir", "", kLive),
    Text<&MS::MMSCUsersDir>("MMSCUsersDir", "", kLive),
    Text<&MS::MmsSmsDataDir>("MmsSmsDataDir", "", kLive),

    Text<&MS::SystemTitle>("SystemTitle", "", kLive),
    Text<&MS::CancelRedirectURL>("CancelRedirectURL", "", kLive),
    Text<&MS::MMSWAPGatewayIP>("MMSWAPGatewayIP", "", kLive),
    Text<&MS::TestMMSURL>("TestMMSURL", "", kLive),

    Text<&MS::RelayHost>("RelayHost", "", kLive),
    Text<&MS::RelayHostUsername>("RelayHostUsername", "", kLive),
    Text<&MS::RelayHostPassword>("RelayHostPassword", "", kLive, kMmscFile, kSettingSecret),
    Text<&MS::NameServer>("NameServer", "", kLive),
    Text<&MS::SystemUser1>("SystemUser1", "", kLive),

    Custom<&MS::DataRetainDays>("DataRetainDays", "0", ParseNumber16, kLive),
    Custom<&MS::LogRetainDays>("LogRetainDays", "0", ParseNumber16, kLive),
    Custom<&MS::ExpireDynamicLinks>("ExpireDynamicLinks", "0", ParseNumber16, kLive),
    Number<&MS::NotifyRetryAttempts>("NotifyRetryAttempts", "0", kLive),
    Number<&MS::NotifyRetryDelay>("NotifyRetryDelay", "15", kLive),
    Number<&MS::NotifyRetryDelayMultiplier>("NotifyRetryDelayMultiplier", "1", kLive),
    Number<&MS::NotifyRetryDelayMax>("NotifyRetryDelayMax", "0", kLive),
    {{.section = kMmsc, .key = "UndeliverableRouteToSMS", .type = SettingType::Text, .def = "", .max = 148,
      .when = kLive, .file = kMmscFile},
     SettingFieldOf<&MS::UndeliverableRouteToSMS>()},
    Number<&MS::UndeliverableRouteToSMSTimeout>("UndeliverableRouteToSMSTimeout", "120", kLive),
    Number<&MS::NonDeliveryNotificationTimeout>("NonDeliveryNotificationTimeout", "0", kLive),
    Text<&MS::MMSNoSubject>("MMSNoSubject", "", kLive),
};

// What the table leaves to be made.
void FinishRecord(const SettingsFile& mmsc, const StoreSettings& store, MmscSettingsRecord* s) {
  // Turns the bare duration into the element in place, "3s" into <par dur="3s">. It must run once
  // per loaded record; a second run would wrap the element again.
  for (char* par : {s->EMailAutoSmilParDurText, s->EMailAutoSmilParDurImage, s->EMailAutoSmilParDurVideo}) {
    // The fixed part of the element takes 12 characters, so the 16 extra bytes hold it around the
    // longest duration the field can contain.
    char element[kMmscSmilParSize + 16];
    std::snprintf(element, sizeof element, "<par dur=\"%s\">", par);
    // The element is built in a separate buffer because snprintf must not read from the buffer it
    // writes to.
    CopyBounded(par, element, kMmscSmilParSize);
  }
  UnescapeCRLF(s->EMailAutoSmilHeader);
  std::string value;
  // The file itself is asked, since the record cannot tell a missing key from an explicit No. With
  // MSISDNHeader set, a missing key gives true, while "No" in the file stays false.
  if (!mmsc.ini.Find(kMmsc, "MSISDNHeaderAutoProvision", &value)) {
    s->MSISDNHeaderAutoProvision = s->MSISDNHeader[0] != '\0';
  }
  if (s->LocalNumberMaxLength == 0) s->LocalNumberPrefix[0] = '\0';
  if (!ConverterToolsPresent()) {
    s->ConvertImages = s->ConvertEMailWAVAMR = s->ConvertEMailBMPJPG = s->ConvertScaleToScreen = false;
  }
  s->MaxQDirEntries = store.MaxQDirEntries;
  s->SeparateUserQueues = store.SeparateUserQueues;
}

std::string IniPath(int (*get)(char*)) {
  // Starts empty, so a getter that writes nothing yields an empty path and not stray bytes. The
  // getters are given no size and rely on OXELACCT_PATH_SIZE.
  char path[OXELACCT_PATH_SIZE] = "";
  get(path);
  return path;
}

// Keys of [MMSC] whose rows are the store's, because the gateway reads them
// too: DomainName and HostName (the alert mails' sender), the address and web
// port, and the sender marker of forced-sender routes.
void CopySharedMmscKeys(const StoreLiveSettings& shared, MmscSettingsRecord* s) {
  // The table has no row for these fields, so without this copy they would stay at the zeros set
  // before the load. A new shared key needs its line here as well as its row in the store's table.
  CopyBounded(s->DomainName, shared.MmscDomainName, sizeof s->DomainName);
  CopyBounded(s->HostName, shared.MmscHostName, sizeof s->HostName);
  s->WebPort = static_cast<int32_t>(shared.MmscWebPort);
  CopyBounded(s->IPAddress, shared.MmscIPAddress, sizeof s->IPAddress);
  s->EmbedSenderAddressEnabled = shared.MmscEmbedSenderAddressEnabled;
  CopyBounded(s->EmbedSenderDefaultDomain, shared.MmscEmbedSenderDefaultDomain, sizeof s->EmbedSenderDefaultDomain);
}

// The order of the steps is fixed by what they need: the files first, then the table, then the
// store's settings, whose results FinishRecord and CopySharedMmscKeys put into the record. All
// steps that can find problems add them to the one Reports list of the snapshot.
std::shared_ptr<MmscConfig> BuildConfig() {
  auto config = std::make_shared<MmscConfig>();
  MmscConfig& c = *config;
  c.Mmsc = ReadSettingsFile(IniPath(MMSCIniGetFilename).c_str(), &c.Reports);
  c.Smsgw = ReadSettingsFile(IniPath(SMSIniGetFilename).c_str(), &c.Reports);
  SettingsFile shared = ReadSettingsFile(IniPath(SharedVolumeIniGetFilename).c_str(), &c.Reports);
  // The record is plain data without constructors of its own, so zeroing it is allowed. It gives
  // the fields without a row a defined value.
  std::memset(&c.Values, 0, sizeof c.Values);
  // The position of each file in this list is what a row's file number refers to.
  LoadSettingsRecord(kMmscRows, {&c.Mmsc, &c.Smsgw}, nullptr, nullptr, &c.Values, &c.Reports);
  StoreSettings store;
  // Gives two results: store receives the values FinishRecord copies, and the returned snapshot
  // carries the live keys shared with the MMSC. Both are needed below, so this cannot move further
  // down.
  std::shared_ptr<const StoreConfig> published = PublishStoreSettings(c.Smsgw, c.Mmsc, shared, &store, &c.Reports);
  PublishMediaSettings(c.Smsgw, c.Mmsc, &c.Reports);
  FinishRecord(c.Mmsc, store, &c.Values);
  CopySharedMmscKeys(published->Values, &c.Values);
  // The user library finds the service providers' accounts under the
  // current folder without reading a configuration file itself.
  VASPSetConfigDirectory(c.Values.VASPConfigDir);
  return config;
}

ProgramConfig<MmscConfig>& TheConfig() {
  // Created at the first call, which C++ makes safe between threads, and never deleted, so a
  // thread still running while the process exits finds it intact.
  static auto* config = new ProgramConfig<MmscConfig>(
      [](const MmscConfig*) { return BuildConfig(); },
      [] {
        // The files whose change causes a reload. BuildConfig itself opens the first three; the
        // fourth is watched too, so a change to it alone also rebuilds the snapshot.
        return std::vector<std::string>{IniPath(MMSCIniGetFilename), IniPath(SMSIniGetFilename),
                                        IniPath(SharedVolumeIniGetFilename), MmscTypeIniPath()};
      },
      kReloadIntervalMs);
  return *config;
}

// ---- The cached texts ---------------------------------------------------------

struct CachedTexts {
  // Guards values. An empty string means "not found yet"; the index is the slot number the six
  // getters pass to Cached.
  std::mutex mutex;
  std::string values[6];
};

CachedTexts& Cache() {
  static auto* cache = new CachedTexts;
  return *cache;
}

// Checks the slot, reads the configuration without the lock, then checks again. An empty setting
// leaves the slot empty, so the next call looks again; a found value is returned without touching
// the configuration.
std::string Cached(int slot, const char* (*pick)(const MmscSettingsRecord&)) {
  CachedTexts& cache = Cache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.values[slot].empty()) return cache.values[slot];
  }
  // Done outside the lock because the first call may have to read the files. The shared pointer
  // keeps the record alive while pick's pointer into it is copied, even if a reload replaces the
  // snapshot meanwhile.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  std::string value = pick(config->Values);
  std::lock_guard<std::mutex> lock(cache.mutex);
  // Two threads may both get here, possibly with values from different snapshots. The first one
  // stored wins, and both callers return it.
  if (cache.values[slot].empty()) cache.values[slot] = value;
  return cache.values[slot];
}

std::string WithSlash(std::string dir) {
  // An empty name stays empty; adding the slash would turn it into the root folder.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::string ProgramData() {
  char dir[OXELACCT_PATH_SIZE] = "";
  GetProgramDataDirectory(dir);
  return WithSlash(dir);
}

}  // namespace

std::span<const SettingRow<MmscSettingsRecord>> MmscSettingRows() { return kMmscRows; }

void ParseMmscList(std::string_view text, char* out, size_t out_size) {
  // The zeros are the terminators: the copy below brings no NUL of its own, so both the end of
  // each entry and the end of the list come from here.
  std::memset(out, 0, out_size);
  // One character, its NUL and the closing NUL need three bytes; a smaller buffer is left as an
  // empty list.
  if (out_size < 3) return;
  size_t used = 0;
  bool any_text = false;
  size_t start = 0;
  // Runs one step past the last character so that the end of the text closes the last entry like a
  // separator would. The length test comes first in the condition and prevents a read beyond the
  // text.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != ';') continue;
    std::string_view entry = Trim(text.substr(start, i - start));
    start = i + 1;
    // Asks about the whole text, not the entry, so a text of separators alone such as "," counts
    // as set.
    if (!Trim(text).empty()) any_text = true;
    if (entry.empty()) continue;
    // Room for the entry, its NUL and the list's closing NUL.
    if (used + entry.size() + 2 > out_size) break;
    std::memcpy(out + used, entry.data(), entry.size());
    used += entry.size() + 1;
  }
  // Also reached when the very first entry is too long for out: the list then allows nobody, where
  // an empty one would allow everyone.
  if (used == 0 && any_text) CopyBounded(out, kMmscListNoEntry, out_size);
}

std::vector<std::string_view> MmscListEntries(const char* list) {
  std::vector<std::string_view> entries;
  // Stops at the first empty string, so the list must end with the second NUL; a null pointer
  // gives no entries. The views point into list, which must outlive them.
  for (const char* p = list; p && *p; p += std::strlen(p) + 1) entries.emplace_back(p);
  return entries;
}

uint8_t ParseBinaryDcs(std::string_view text) {
  std::string_view t = Trim(text);
  if (t.empty() || !std::isxdigit(static_cast<unsigned char>(t[0]))) return 0xF5;
  // "F5" gives 15 * 16 + 5 = 245, and a lone "4" gives 4. Characters after the second are ignored.
  unsigned value = static_cast<unsigned>(HexDigitValue(static_cast<unsigned char>(t[0])));
  if (t.size() > 1 && std::isxdigit(static_cast<unsigned char>(t[1]))) {
    value = value * 16 + static_cast<unsigned>(HexDigitValue(static_cast<unsigned char>(t[1])));
  }
  return value == 0 ? 0xF5 : static_cast<uint8_t>(value);
}

uint8_t ParseMmsVersion(std::string_view text) {
  std::string_view t = Trim(text);
  if (t.size() == 3 && t[0] == '1' && t[1] == '.' && t[2] >= '0' && t[2] <= '3') {
    // The last digit is added to 0x90, so "1.2" gives 0x92.
    return static_cast<uint8_t>(0x90 + (t[2] - '0'));
  }
  return 0x90;
}

void SetDefaultMmscSettings(MmscSettingsRecord* s) {
  std::memset(s, 0, sizeof *s);
  SetSettingDefaults(kMmscRows, s);
  StoreSettings store;
  SetSettingDefaults(StoreSettingRows(), &store);
  // The empty SettingsFile makes MSISDNHeaderAutoProvision count as missing, so it follows
  // MSISDNHeader, which is empty by default, and ends up false.
  FinishRecord(SettingsFile{}, store, s);
  StoreLiveSettings shared;
  std::memset(&shared, 0, sizeof shared);
  SetSettingDefaults(StoreLiveSettingRows(), &shared);
  CopySharedMmscKeys(shared, s);
}

std::shared_ptr<const MmscConfig> CurrentMmscConfig() { return TheConfig().Current(); }

std::shared_ptr<const MmscConfig> ReloadMmscSettings() { return TheConfig().Reload(); }

int PollMmscSettings() { return TheConfig().Poll(); }

void LoadMmscSettings(MmscSettingsRecord* settings) {
  std::shared_ptr<const MmscConfig> config = ReloadMmscSettings();
  // A plain copy without a lock: a thread reading settings at the same time could see half of it,
  // so this belongs before the threads start.
  std::memcpy(settings, &config->Values, sizeof *settings);
}

// Each getter needs a slot number of its own, below the size of CachedTexts::values; two getters
// sharing one would return each other's text.
std::string GetSystemTitle() {
  return Cached(0, [](const MmscSettingsRecord& s) -> const char* { return s.SystemTitle; });
}
std::string GetCancelRedirectURL() {
  return Cached(1, [](const MmscSettingsRecord& s) -> const char* { return s.CancelRedirectURL; });
}
std::string GetMMSCDomainName() {
  return Cached(2, [](const MmscSettingsRecord& s) -> const char* { return s.DomainName; });
}
std::string GetMMSCHostName() {
  return Cached(3, [](const MmscSettingsRecord& s) -> const char* { return s.HostName; });
}
std::string GetMMSWAPGatewayIP() {
  return Cached(4, [](const MmscSettingsRecord& s) -> const char* { return s.MMSWAPGatewayIP; });
}
std::string GetTestMMSURL() {
  return Cached(5, [](const MmscSettingsRecord& s) -> const char* { return s.TestMMSURL; });
}

void ResetMmscCachedTexts() {
  CachedTexts& cache = Cache();
  // The lock is needed because a getter may be copying a value out at the same moment. After the
  // clearing, each getter reads the current configuration again.
  std::lock_guard<std::mutex> lock(cache.mutex);
  for (std::string& v : cache.values) v.clear();
}

// Asks the current configuration at every call, as the next two functions do, so a changed folder
// is used from the next reload on, unlike the cached texts above.
std::string GetVASPConfigDir() {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  if (config->Values.VASPConfigDir[0]) return WithSlash(config->Values.VASPConfigDir);
  return ProgramData();
}

std::string GetMMSCUsersRoot() {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  if (config->Values.MMSCUsersDir[0]) return WithSlash(config->Values.MMSCUsersDir);
  return ProgramData() + "MMSCUSERS/";
}

std::string GetMmsSmsDataDir() {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  // A configured folder is returned as it is and not created; only the default one below is made.
  // An already existing folder makes mkdir fail harmlessly, and its result is not looked at.
  if (config->Values.MmsSmsDataDir[0]) return WithSlash(config->Values.MmsSmsDataDir);
  std::string dir = ProgramData() + "MMSSMS/";
  // The store's own folder is made on first use; a failure shows at the
  // first file written into it, with that file's name.
  ::mkdir(dir.c_str(), 0750);
  return dir;
}
