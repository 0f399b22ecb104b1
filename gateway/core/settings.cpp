// The gateway's settings table, its configuration snapshot and the checks
// of the link lines.

#include "gateway/core/settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/text.h"
#include "gateway/media/mediasettings.h"
#include "store/addresses.h"
#include "store/binders.h"
#include "store/linknames.h"
#include "store/quota.h"
#include "store/storesettings.h"
#include "store/trafficlog.h"
#include "platform/acct/oxelacct.h"

// Nothing here fills this record by itself: LoadGatewaySettings writes to the record its caller
// passes, and later reloads publish new GatewayConfig objects instead of changing it.
GatewaySettings Settings;

namespace {

constexpr char kSection[] = "SMSGW";
// Values are read into a buffer of this size unless the key has its own.
constexpr uint32_t kValueSize = 16384;
// How often the watcher looks at the files.
constexpr uint32_t kReloadIntervalMs = 15000;

// Asks for the key directly, not through the published configuration. A value longer than size is
// cut to the buffer, which ReadConfigurationRestartValue relies on.
std::string ReadText(const char* key, const char* def, uint32_t size = kValueSize) {
  std::vector<char> buffer(size, '\0');
  SMSIniGetProfileString(kSection, key, def, buffer.data(), size);
  return std::string(buffer.data());
}

// A whole number: optional blanks around one or more digits.
bool IsWholeNumber(const char* text, std::string* digits) {
  const char* p = SkipWhiteSpace(text);
  const char* start = p;
  while (*p >= '0' && *p <= '9') ++p;
  // Empty text and text of blanks alone have no digit and are refused.
  if (p == start) return false;
  const char* end = p;
  p = SkipWhiteSpace(p);
  // Anything but blanks after the digits refuses the text, so "12a" and "1 2" are not whole
  // numbers.
  if (*p != '\0') return false;
  while (start + 1 < end && *start == '0') ++start;  // leading zeros carry no value
  // Without leading zeros, equal numbers give equal strings: "007" becomes "7", and "000" keeps
  // its last digit as "0". RestartTriggerIncreased compares lengths and depends on this.
  digits->assign(start, end);
  return true;
}

// ---- Parsers of the keys with a form of their own ---------------------------

// DebugMaxSize: megabytes in the file, bytes in the record; 0 = no limit.
bool ParseMegabytes(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason,
                    std::string*) {
  int64_t n = 0;
  if (!ParseSettingNumber(text, &n)) {
    *reason = "not a number";
    return false;
  }
  // The upper limit also keeps the product below within 64 bits. The default of 512 is stored as
  // 536870912 bytes.
  if (n < 0 || n > INT32_MAX) {
    *reason = "out of range (0-2147483647)";
    return false;
  }
  *static_cast<uint64_t*>(field) = static_cast<uint64_t>(n) * 1048576ull;
  return true;
}

// BinaryDCS and LongTextDCS: one hex digit gives its value, two the byte they
// make (what follows is not read).
bool ParseDcs(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason, std::string*) {
  // SettingDcs reads up to a NUL, which a string_view does not promise, so the text is copied
  // first.
  std::string value(text);
  // This test has already refused what SettingDcs would answer with its fallback, so the 0 passed
  // below is not used as a result.
  if (value.empty() || !std::isxdigit(static_cast<unsigned char>(value[0]))) {
    *reason = "not a hexadecimal DCS";
    return false;
  }
  *static_cast<uint16_t*>(field) = SettingDcs(value.c_str(), 0);
  return true;
}

// ExtraHttpArgList: at most 1024 characters; each "," and ";" ends a name,
// and a second NUL ends the list.
bool ParseNameList(std::string_view text, SettingFieldKind, size_t width, void* field, std::string* reason,
                   std::string* used) {
  char* out = static_cast<char*>(field);
  // The whole field is cleared first, so the bytes after the copied text are already the NULs that
  // end the last name and the list.
  std::memset(out, 0, width);
  // Two bytes are held back for those closing NULs; the field must be at least 2 bytes wide or the
  // subtraction wraps.
  size_t limit = std::min<size_t>(1024, width - 2);
  // Text that is too long is reported but still accepted: the cut part is stored, used tells the
  // report what was kept, and the result stays true.
  if (text.size() > limit) {
    *reason = "longer than " + std::to_string(limit) + " characters, cut";
    *used = std::string(text.substr(0, limit));
    text = text.substr(0, limit);
  }
  // The text "a,b;c" is stored as a, NUL, b, NUL, c, followed by the NULs of the cleared field.
  for (size_t i = 0; i < text.size(); ++i) out[i] = (text[i] == ',' || text[i] == ';') ? '\0' : text[i];
  return true;
}

// ---- The table ----------------------------------------------------------------

using Row = SettingRow<GatewaySettings>;
using GS = GatewaySettings;

constexpr int64_t kMaxInt = INT32_MAX;

// A flag of [SMSGW] read at start.
template <auto Field>
constexpr Row Flag(const char* key, const char* def) {
  // The member is a template argument, so a row that names a field GatewaySettings does not have
  // fails to compile.
  return {{.section = kSection, .key = key, .type = SettingType::Flag, .def = def, .when = TakesEffect::Restart},
          SettingFieldOf<Field>()};
}
// A flag of [MMSC] in MMSC.INI read at start.
template <auto Field>
constexpr Row MmscFlag(const char* key, const char* def) {
  // The file number is an index into the list BuildConfig gives LoadSettingsRecord, where 1 is
  // MMSC.INI.
  return {{.section = "MMSC", .key = key, .type = SettingType::Flag, .def = def, .when = TakesEffect::Restart,
           .file = 1},
          SettingFieldOf<Field>()};
}
// A whole number of [SMSGW] read at start; 0 in the file stands for the
// default when zero_is_default.
template <auto Field>
constexpr Row Number(const char* key, const char* def, int64_t min, int64_t max, bool zero_is_default = false) {
  return {{.section = kSection, .key = key, .type = SettingType::Number, .def = def, .min = min, .max = max,
           .when = TakesEffect::Restart, .flags = zero_is_default ? kSettingZeroIsDefault : 0u},
          SettingFieldOf<Field>()};
}
// A row whose text goes through one of the parsers above. The default is written as it would stand
// in the file, so DebugMaxSize has 512 (megabytes) and not a number of bytes.
template <auto Field>
constexpr Row Custom(const char* key, const char* def, SettingParserReporting parse) {
  return {{.section = kSection, .key = key, .type = SettingType::Custom, .def = def,
           .when = TakesEffect::Restart, .flags = kSettingEmptyIsMissing, .parse_reporting = parse},
          SettingFieldOf<Field>()};
}
// The SMIL slide durations: the key of the kind, else EMailAutoSmilParDur,
// else the built-in duration (the <par> element is made after the load).
template <auto Field>
constexpr Row SmilParCommon(const char* def) {
  return {{.section = "MMSC", .key = "EMailAutoSmilParDur", .type = SettingType::Text, .def = def,
           .when = TakesEffect::Restart, .file = 1},
          SettingFieldOf<Field>()};
}
// This row must follow the SmilParCommon row of the same field. The common row fills the field
// first, and this one leaves it as it is when its own key is missing. With EMailAutoSmilParDur=8s
// and EMailAutoSmilParDurImage=4s, text and video slides get 8s and image slides 4s.
template <auto Field>
constexpr Row SmilPar(const char* key) {
  return {{.section = "MMSC", .key = key, .type = SettingType::Text, .when = TakesEffect::Restart,
           .flags = kSettingKeepWhenMissing, .file = 1},
          SettingFieldOf<Field>()};
}

// Keys of [SMSGW] taken from the current configuration at each use.
template <auto Field>
constexpr Row LiveFlag(const char* key, const char* def, TakesEffect when = TakesEffect::Live) {
  return {{.section = kSection, .key = key, .type = SettingType::Flag, .def = def, .when = when},
          SettingFieldOf<Field>()};
}
// The range belongs to the row and must fit the field: AlertEMailQueueSize goes up to UINT32_MAX,
// while the retention days stop at 65535.
template <auto Field>
constexpr Row LiveNumber(const char* key, const char* def, int64_t min, int64_t max, bool zero_is_default = false,
                         TakesEffect when = TakesEffect::Live) {
  return {{.section = kSection, .key = key, .type = SettingType::Number, .def = def, .min = min, .max = max,
           .when = when, .flags = zero_is_default ? kSettingZeroIsDefault : 0u},
          SettingFieldOf<Field>()};
}
template <auto Field>
constexpr Row LiveText(const char* key, const char* def) {
  return {{.section = kSection, .key = key, .type = SettingType::Text, .def = def, .when = TakesEffect::Live},
          SettingFieldOf<Field>()};
}

// One row ties a key to its file, section, default, range and field. BuildConfig loads from these
// rows and SetDefaultGatewaySettings takes its defaults from them, so a default is changed in one
// place. Rows marked Restart describe values fixed at start; a Live value has to be read through
// CurrentGatewayConfig at each use to follow a reload. Passwords and keys need kSettingSecret.
const Row kGatewayRows[] = {
    Flag<&GS::Debug>("Debug", "No"),
    Flag<&GS::Debug2>("Debug2", "No"),
    Flag<&GS::NoDebugProtocol>("NoDebugProtocol", "No"),
    Flag<&GS::DebugAsyncSMPP>("DebugAsyncSMPP", "No"),
    Flag<&GS::SendLongMessagesAsIs>("SendLongMessagesAsIs", "No"),
    Flag<&GS::AltLongText>("AltLongText", "No"),
    Flag<&GS::DebugXmlSettings>("DebugXmlSettings", "No"),
    Number<&GS::DefaultCodePage>("DefaultCodePage", "0", 0, kMaxInt),
    Flag<&GS::OldModemHandler>("OldModemHandler", "No"),
    Number<&GS::ModemSendDelay>("ModemSendDelay", "0", 0, kMaxInt),
    {{.section = kSection, .key = "SMSAccountingURL", .type = SettingType::Text, .when = TakesEffect::Restart},
     SettingFieldOf<&GS::SMSAccountingURL>()},
    Number<&GS::UserQueueThreshold>("UserQueueThreshold", "10", 0, kMaxInt, true),
    Flag<&GS::DisableInvalidStatusReportCheck>("DisableInvalidStatusReportCheck", "No"),
    Flag<&GS::OMAProvisioningContentDisableLiterals>("OMAProvisioningContentDisableLiterals", "No"),
    Number<&GS::MaxRingToneFragmentCount>("MaxRingToneFragmentCount", "6", 0, kMaxInt, true),
    Flag<&GS::OldModemReceiptFormat>("OldModemReceiptFormat", "No"),
    Custom<&GS::DebugMaxSize>("DebugMaxSize", "512", ParseMegabytes),
    Flag<&GS::AccountingKeepAlive>("AccountingKeepAlive", "Yes"),
    Flag<&GS::TwoWayKeepAlive>("2WayKeepAlive", "Yes"),
    Flag<&GS::AccountingExtended>("AccountingExtended", "Yes"),
    Flag<&GS::SmppSubmitAsyncHelperThread>("SmppSubmitAsyncHelperThread", "Yes"),
    Flag<&GS::EnableBulkQ>("EnableBulkQ", "Yes"),
    Flag<&GS::OldRoutingLogic>("OldRoutingLogic", "No"),
    Flag<&GS::UseGlobalTAPI>("UseGlobalTAPI", "No"),
    Number<&GS::IPModemMaxBytes>("IPModemMaxBytes", "1", 0, kMaxInt, true),
    Number<&GS::ModemMaxBytesPerSend>("ModemMaxBytesPerSend", "16", 0, kMaxInt, true),
    Flag<&GS::ConcatRef16Bit>("ConcatRef16Bit", "No"),
    Custom<&GS::BinaryDCS>("BinaryDCS", "F5", ParseDcs),
    Custom<&GS::LongTextDCS>("LongTextDCS", "0", ParseDcs),

    MmscFlag<&GS::Nokia3510Compatible>("Nokia3510Compatible", "Yes"),
    MmscFlag<&GS::ShortMMSNotification>("ShortMMSNotification", "No"),
    MmscFlag<&GS::MmsNotificationNoSubject>("MmsNotificationNoSubject", "No"),
    MmscFlag<&GS::MmsNotificationNoSender>("MmsNotificationNoSender", "No"),
    {{.section = "MMSC", .key = "MMSNotificationHeaderMaxSize", .type = SettingType::Number, .def = "0", .min = 0,
      .max = kMaxInt, .when = TakesEffect::Restart, .file = 1},
     SettingFieldOf<&GS::MMSNotificationHeaderMaxSize>()},
    {{.section = "MMSC", .key = "ConvertImages", .type = SettingType::Flag, .def = "No", .when = TakesEffect::Live,
      .file = 1},
     SettingFieldOf<&GS::ConvertImages>()},
    MmscFlag<&GS::EMailAutoSmil>("EMailAutoSmil", "Yes"),
    MmscFlag<&GS::EMailAutoSmilOldFormat>("EMailAutoSmilOldFormat", "No"),
    SmilParCommon<&GS::EMailAutoSmilParDurText>("3s"),
    SmilPar<&GS::EMailAutoSmilParDurText>("EMailAutoSmilParDurText"),
    SmilParCommon<&GS::EMailAutoSmilParDurImage>("5s"),
    SmilPar<&GS::EMailAutoSmilParDurImage>("EMailAutoSmilParDurImage"),
    SmilParCommon<&GS::EMailAutoSmilParDurVideo>("11s"),
    SmilPar<&GS::EMailAutoSmilParDurVideo>("EMailAutoSmilParDurVideo"),
    // The two-character escapes \r and \n become CR and LF after the load.
    {{.section = "MMSC", .key = "EMailAutoSmilHeader", .type = SettingType::Text, .when = TakesEffect::Restart,
      .file = 1},
     SettingFieldOf<&GS::EMailAutoSmilHeader>()},

    Flag<&GS::SDKLinkEnabled>("SDKLinkEnabled", "No"),
    Flag<&GS::ListenMMSNotificationIP>("ListenMMSNotificationIP", "No"),
    Flag<&GS::EnableReceiptProcessing>("EnableReceiptProcessing", "Yes"),
    Number<&GS::TwoWaySMSThreadCount>("2WaySMSThreadCount", "1", 0, kMaxInt),
    Custom<&GS::ExtraHttpArgList>("ExtraHttpArgList", "", ParseNameList),

    LiveNumber<&GS::AlertEMailQueueSize>("AlertEMailQueueSize", "0", 0, UINT32_MAX),
    LiveNumber<&GS::ErrorQRetainDays>("ErrorQRetainDays", "3", 0, 65535),
    LiveNumber<&GS::LogRetainDays>("LogRetainDays", "90", 0, 65535, true),
    LiveNumber<&GS::SMPPDataRetainDays>("SMPPDataRetainDays", "15", 0, 65535, true),
    LiveText<&GS::MessageIDTrackingDir>("MessageIDTrackingDir", ""),
    LiveNumber<&GS::SMPPThrottleErrorDelay>("SMPPThrottleErrorDelay", "5", 0, kMaxInt),
    LiveFlag<&GS::SMPPNoDelay>("SMPPNoDelay", "No", TakesEffect::NextConnection),
    LiveNumber<&GS::AsyncCallbackThreads>("AsyncCallbackThreads", "1", 0, 64, true, TakesEffect::NextConnection),
    LiveText<&GS::TestZeroMR>("TestZeroMR", ""),
    LiveFlag<&GS::DisableLongMessageSMSCCheck>("DisableLongMessageSMSCCheck", "No"),
    LiveFlag<&GS::ReceiveMMS>("ReceiveMMS", "No"),
    LiveFlag<&GS::WebAuth>("WebAuth", "No"),
    LiveFlag<&GS::WebMenu>("WebMenu", "Yes"),
    // The MMSC reads the same key with the same default.
    {{.section = kSection, .key = "LocalSystemPassword", .type = SettingType::Text, .def = "kvrb",
      .flags = kSettingSecret},
     SettingFieldOf<&GS::LocalSystemPassword>()},
    LiveFlag<&GS::ReceiptRequested>("ReceiptRequested", "No"),
    LiveFlag<&GS::SMSAccountingPreAuthPerRecip>("SMSAccountingPreAuthPerRecip", "No"),
    LiveText<&GS::SMPPRejectErrorCodes>("SMPPRejectErrorCodes", ""),
    LiveText<&GS::CIMDRejectErrorCodes>("CIMDRejectErrorCodes", ""),
    LiveText<&GS::UCPRejectErrorCodes>("UCPRejectErrorCodes", ""),
    LiveText<&GS::AdminIPAddressList>("AdminIPAddressList", ""),
    LiveText<&GS::AdminUser>("AdminUser", ""),
    {{.section = kSection, .key = "AdminPassword", .type = SettingType::Text, .flags = kSettingSecret},
     SettingFieldOf<&GS::AdminPassword>()},
    {{.section = kSection, .key = "AdminPasswordDelete", .type = SettingType::Text, .flags = kSettingSecret},
     SettingFieldOf<&GS::AdminPasswordDelete>()},
    {{.section = kSection, .key = "AdminPasswordModify", .type = SettingType::Text, .flags = kSettingSecret},
     SettingFieldOf<&GS::AdminPasswordModify>()},
    // The key that scrambles the stored administrator passwords.
    {{.section = kSection, .key = "PasswordScrambleKey", .type = SettingType::Text, .def = "quibmel",
      .flags = kSettingSecret},
     SettingFieldOf<&GS::PasswordScrambleKey>()},
    LiveNumber<&GS::SMPPServerEnquireLink>("SMPPServerEnquireLink", "120", 0, kMaxInt, false,
                                           TakesEffect::NextConnection),
    LiveNumber<&GS::SMPPServerMaxConnectionsPerUser>("SMPPServerMaxConnectionsPerUser", "4", 0, kMaxInt, false,
                                                     TakesEffect::NextConnection),
    LiveNumber<&GS::SMPPServerValidateUserInterval>("SMPPServerValidateUserInterval", "60", 0, kMaxInt, false,
                                                    TakesEffect::NextConnection),
    LiveFlag<&GS::UseOMAProvCont12>("UseOMAProvCont12", "No"),
    LiveFlag<&GS::DisableOMACodePageSwitch>("DisableOMACodePageSwitch", "No"),
    LiveFlag<&GS::OTAUseWBXMLStringTable>("OTAUseWBXMLStringTable", "Yes"),
    LiveText<&GS::WAPPushInitiatorURI>("WAPPushInitiatorURI", ""),
    LiveText<&GS::WAPPushFlag>("WAPPushFlag", ""),
    LiveFlag<&GS::WAPPushIncludeDate>("WAPPushIncludeDate", "No"),
    LiveText<&GS::TwoWayProxy>("2WayProxy", ""),
    LiveFlag<&GS::TwoWayReplySameServer>("2WayReplySameServer", "No"),
    LiveText<&GS::TwoWayReplyCopySMPPOptions>("2WayReplyCopySMPPOptions", ""),
    LiveText<&GS::ReceiveSMSCharset>("ReceiveSMSCharset", ""),
    {{.section = "MMSC", .key = "SMSDomainName", .type = SettingType::Text, .def = "unknown",
      .flags = kSettingEmptyIsMissing, .file = 1},
     SettingFieldOf<&GS::SMSDomainName>()},
};

// What the table leaves to be made: the <par> elements, the header's
// escapes and the product title.
void FinishRecord(GatewaySettings* s) {
  CopyBounded(s->ProductTitle, kProductTitle, sizeof s->ProductTitle);
  // Each duration is replaced in its own field by the whole element, so 5s becomes <par dur="5s">.
  // This must happen once per load, since a second run would wrap the element again.
  for (char* par : {s->EMailAutoSmilParDurText, s->EMailAutoSmilParDurImage, s->EMailAutoSmilParDurVideo}) {
    // The text is built in a separate buffer because par is both the source and the destination,
    // and snprintf must not write over what it reads.
    char element[kSmilParElementSize];
    std::snprintf(element, sizeof element, "<par dur=\"%s\">", par);
    CopyBounded(par, element, kSmilParElementSize);
  }
  UnescapeCRLF(s->EMailAutoSmilHeader);
}

// The store's and the logs' settings, loaded from the same files by their
// own tables, copied into the record.
void CopyStoreAndLogSettings(const StoreSettings& store, const TrafficLogSettings& logs, GatewaySettings* s) {
  // The store's value is unsigned. Without the limit, 3000000000 would turn negative in the signed
  // field.
  s->MaxQDirEntries = static_cast<int32_t>(std::min<uint32_t>(store.MaxQDirEntries, INT32_MAX));
  s->SeparateUserQueues = store.SeparateUserQueues;
  s->UseTempFileAttribute = store.UseTempFileAttribute;
  CopyBounded(s->MessageIDPrefix, store.MessageIDPrefix, sizeof s->MessageIDPrefix);
  s->ExcludeSmsDetailsFromLog = logs.ExcludeSmsDetailsFromLog;
  s->DisableUserLog = logs.DisableUserLog;
  s->DisableInLog = logs.DisableInLog;
  s->DisableWebLog = logs.DisableWebLog;
  s->DisableOutLog = logs.DisableOutLog;
  s->FlushOutLog = logs.FlushOutLog;
}

// The buffer starts empty and the result of get is not looked at, so a getter that writes nothing
// yields an empty path.
std::string IniPath(int (*get)(char*)) {
  char path[OXELACCT_PATH_SIZE] = "";
  get(path);
  return path;
}

// Everything one version of the configuration is built from.
struct LoadedFiles {
  // The configuration is shared by its readers, while store and logs are plain copies that
  // LoadGatewaySettings needs at start. The reload function in TheConfig keeps only config and
  // drops the other two.
  std::shared_ptr<GatewayConfig> config;
  StoreSettings store;
  TrafficLogSettings logs;
};

// ipnotify_seen: the [IPNotify] note of the version before, which a new
// version keeps.
LoadedFiles BuildConfig(bool ipnotify_seen) {
  // Reads the three files once and hands the parsed contents to each loader, so all the tables see
  // the same version of a file. It is more than a read: the store and media settings are published
  // on the way.
  LoadedFiles out;
  out.config = std::make_shared<GatewayConfig>();
  GatewayConfig& c = *out.config;
  // The loaders all add to this one list, so a version carries its own problems for
  // ReportSettingProblems or the reload log.
  SettingReports& reports = c.Reports;
  c.Smsgw = ReadSettingsFile(IniPath(SMSIniGetFilename).c_str(), &reports);
  c.Mmsc = ReadSettingsFile(IniPath(MMSCIniGetFilename).c_str(), &reports);
  SettingsFile shared = ReadSettingsFile(IniPath(SharedVolumeIniGetFilename).c_str(), &reports);

  GatewaySettings& s = c.Values;
  // Fields without a row in the table start at 0 instead of holding what was in memory.
  std::memset(&s, 0, sizeof s);
  // The order of the two files gives the rows' file numbers their meaning: 0 is SMSGW.INI and 1 is
  // MMSC.INI. Swapping them would look up the keys in the wrong file.
  LoadSettingsRecord(kGatewayRows, {&c.Smsgw, &c.Mmsc}, nullptr, nullptr, &s, &reports);
  // Has to follow the load, because it rewrites the loaded durations and header in place.
  FinishRecord(&s);
  // Published versions carry the default port; LoadGatewaySettings sets the port to 0 only in the
  // copy it gives its caller.
  s.WebPort = kDefaultWebPort;
  std::shared_ptr<const StoreConfig> store = PublishStoreSettings(c.Smsgw, c.Mmsc, shared, &out.store, &reports);
  PublishMediaSettings(c.Smsgw, c.Mmsc, &reports);
  LoadTrafficLogSettingsFrom(c.Smsgw, &out.logs, &reports);
  // Comes after the store and log loaders, which fill the two records copied here.
  CopyStoreAndLogSettings(out.store, out.logs, &s);
  // Keys whose rows are the store's: the message limits (0 and no value
  // mean no limit, kept as -1) and MMSC.INI's HostName.
  MessageLimitSettings limits{};
  LoadMessageLimitSettingsFrom(c.Smsgw, &limits, &reports);
  auto limit = [](uint32_t value) { return value == kUnlimitedMessages ? -1 : static_cast<int32_t>(value); };
  s.DefaultMsgLimitPerDay = limit(limits.DefaultMsgLimitPerDay);
  s.DefaultMsgLimitPerMonth = limit(limits.DefaultMsgLimitPerMonth);
  CopyBounded(s.MmscHostName, store->Values.MmscHostName, sizeof s.MmscHostName);
  // The MMSC's keys the gateway reads too have their rows in the store's
  // table.
  s.EmbedSenderAddressEnabled = store->Values.MmscEmbedSenderAddressEnabled;
  CopyBounded(s.EmbedSenderDefaultDomain, store->Values.MmscEmbedSenderDefaultDomain,
              sizeof s.EmbedSenderDefaultDomain);
  CopyBounded(s.MmscIPAddress, store->Values.MmscIPAddress, sizeof s.MmscIPAddress);
  s.MmscWebPort = static_cast<uint16_t>(store->Values.MmscWebPort);
  // Once true, this stays true for the later versions: entries seen in one load and removed before
  // the next still count as configured.
  s.IPNotifyConfigured = ipnotify_seen || !c.Mmsc.ini.Section("IPNotify").empty();
  // The names collected in RefusedLinks are what LinkRefused searches later.
  CheckLinkLines(c.Smsgw, &reports, &c.RefusedLinks);
  return out;
}

// Made on first use, which the language guarantees happens once even with several threads. The
// object is never deleted, so threads that still ask for the configuration while the process exits
// do not meet a destroyed one.
ProgramConfig<GatewayConfig>& TheConfig() {
  static auto* config = new ProgramConfig<GatewayConfig>(
      [](const GatewayConfig* before) {
        // There is no version before the first one, so the note then starts as false.
        return std::shared_ptr<const GatewayConfig>(BuildConfig(before && before->Values.IPNotifyConfigured).config);
      },
      [] {
        // The MMSC type file is watched as well, so a change to it alone also leads to a new
        // version.
        return std::vector<std::string>{IniPath(SMSIniGetFilename), IniPath(MMSCIniGetFilename),
                                        IniPath(SharedVolumeIniGetFilename), MmscTypeIniPath()};
      },
      kReloadIntervalMs,
      [](const GatewayConfig& config) {
        // A reload writes its problems to the debug log only, while ReportSettingProblems also
        // prints them to stderr.
        DebugLog("main", "Settings reloaded");
        for (const SettingReport& r : config.Reports) DebugLog("main", r.Text().c_str());
      });
  return *config;
}

}  // namespace

std::span<const SettingRow<GatewaySettings>> GatewaySettingRows() { return kGatewayRows; }

// Reads leading digits and ignores what follows: "42abc" gives 42, while "-5", empty text and null
// give 0.
int32_t SettingNumber(const char* value) {
  if (!value) return 0;
  const char* p = SkipWhiteSpace(value);
  int64_t n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p - '0');
    // Checked after each digit, so the 64-bit n stays far from overflowing however long the text
    // is, and a number that is too large becomes 2147483647.
    if (n > INT32_MAX) return INT32_MAX;
    ++p;
  }
  return static_cast<int32_t>(n);
}

// "F5" gives 15 * 16 + 5 = 245, and "4" or "4x" gives 4. Leading blanks are not skipped, so " F5"
// gives the fallback.
uint16_t SettingDcs(const char* value, uint16_t fallback) {
  if (!value || !std::isxdigit(static_cast<unsigned char>(value[0]))) return fallback;
  uint16_t result = static_cast<uint16_t>(HexDigitValue(static_cast<unsigned char>(value[0])));
  // Reading the second character is within the text, because the first one was a digit and not the
  // closing NUL.
  if (std::isxdigit(static_cast<unsigned char>(value[1]))) {
    result = static_cast<uint16_t>(result * 16 + HexDigitValue(static_cast<unsigned char>(value[1])));
  }
  return result;
}

// Follows the order of BuildConfig without reading a file: clear, fill from the rows' defaults,
// copy the store and log values, and finish last so that the default durations are wrapped into
// elements too.
void SetDefaultGatewaySettings(GatewaySettings* s) {
  std::memset(s, 0, sizeof *s);
  SetSettingDefaults(kGatewayRows, s);
  StoreSettings store;
  SetSettingDefaults(StoreSettingRows(), &store);
  TrafficLogSettings logs;
  SetSettingDefaults(TrafficLogSettingRows(), &logs);
  CopyStoreAndLogSettings(store, logs, s);
  FinishRecord(s);
  s->WebPort = kDefaultWebPort;
}

// The returned pointer keeps its version alive while a reload publishes the next. Code that needs
// several values which belong together should hold one pointer and not call this for each value.
std::shared_ptr<const GatewayConfig> CurrentGatewayConfig() { return TheConfig().Current(); }

std::shared_ptr<const GatewayConfig> ReloadGatewaySettings() { return TheConfig().Reload(); }

// MainLoopPass calls this about once a second, but the files are looked at only every 15 seconds
// (kReloadIntervalMs).
int PollGatewaySettings() { return TheConfig().Poll(); }

// The result of Find is not passed on, so a missing key and a key without a value both come back
// as empty text.
std::string ConfigText(const GatewayConfig& config, const char* section, const char* key) {
  std::string value;
  config.Smsgw.ini.Find(section, key, &value);
  return value;
}

std::string LinkConfigText(const GatewayConfig& config, const char* link_name, const char* key) {
  char section[600];
  // The section name is made by the same function as in CheckLinkLines, so the section read here
  // is the one that was checked.
  LinkNameToSection(link_name ? link_name : "", section, sizeof section);
  return ConfigText(config, section, key);
}

// Belongs at start, before other threads run, because the store and log records are assigned
// without a lock. The caller's record is a copy that later reloads do not change.
void LoadGatewaySettings(GatewaySettings* s) {
  // Builds the first version here and not through Reload, because the store and log records are
  // needed as well as the configuration.
  LoadedFiles loaded = BuildConfig(false);
  TheConfig().Publish(loaded.config);
  // The store and the logs read their records without a lock from now on.
  QueueStoreSettings = loaded.store;
  LogSettings = loaded.logs;
  *s = loaded.config->Values;
  // The ports are settled by ReadWebPorts once the TLS state is known.
  s->WebPort = 0;
}

void ReportSettingProblems(const SettingReports& reports) {
  for (const SettingReport& r : reports) {
    std::string text = r.Text();
    std::fprintf(stderr, "%s\n", text.c_str());
    DebugLog("main", text.c_str());
  }
}

// ---- Link lines -------------------------------------------------------------

namespace {

// Tells CheckLinkLines which checks a link name needs, chosen by the text the name begins with.
struct LinkKind {
  const char* prefix;
  bool host_and_port;  // what follows the prefix is host:port
  bool needs_section;  // its settings (and credentials) are in its section
};

// An IPModem link needs its section but no port check; HTTP and SDKLink names pass without either
// check.
constexpr LinkKind kLinkKinds[] = {
    {"SMPP - ", true, true},      {"UCP - ", true, true},   {"CIMD - ", true, true},
    {"IPModem - ", true, false},  {"HTTP - ", false, false}, {"SDKLink - ", false, false},
};

// The blanks and the dash belong to the prefix, so "SMPP1" is not an SMPP link. Null means a name
// of another kind, which CheckLinkLines leaves unchecked.
const LinkKind* KindOf(const std::string& name) {
  for (const LinkKind& k : kLinkKinds) {
    if (TextStartsWithNoCase(name.c_str(), k.prefix)) return &k;
  }
  return nullptr;
}

// The port after the first colon: empty reason when it is one.
std::string PortProblem(const std::string& address) {
  size_t colon = address.find(':');
  if (colon == std::string::npos) return "no port";
  int64_t port = 0;
  // A colon at the very end leaves empty text here, which substr allows.
  if (!ParseSettingNumber(address.substr(colon + 1), &port)) return "not a port number";
  if (port < 1 || port > 65535) return "port out of range";
  return "";
}

}  // namespace

// Works in two passes: first from each ModemN line to its section, then from each link section
// back to a line. A bad port or a missing section refuses the link; a missing UserName or an
// unnamed section is only reported.
void CheckLinkLines(const SettingsFile& smsgw, SettingReports* reports, std::vector<std::string>* refused) {
  auto report = [&](const std::string& key, const std::string& value, const std::string& reason,
                    const std::string& used) {
    // Without a report list the checks still run and still fill refused.
    if (!reports) return;
    SettingReport r;
    r.file = smsgw.name;
    r.section = kSection;
    r.key = key;
    r.value = value;
    r.reason = reason;
    r.used = used;
    reports->push_back(std::move(r));
  };
  std::vector<std::string> named_sections;
  bool previous_set = true;
  // Modem1 to Modem201 are looked at whatever gaps they have. Beyond that the search goes on only
  // while the line before was set: with Modem1 to Modem250 all set, it also tries Modem251, finds
  // nothing and stops.
  for (uint32_t n = 1; n <= 201 || previous_set; ++n) {
    char key[32];
    std::snprintf(key, sizeof key, "Modem%u", n);
    std::string name;
    // A line with an empty value counts as not set, just like a missing one.
    previous_set = smsgw.ini.Find(kSection, key, &name) && !name.empty();
    if (!previous_set) continue;
    char section[600];
    LinkNameToSection(name.c_str(), section, sizeof section);
    // Noted before the checks, so the section of a refused link is not reported a second time as
    // unnamed.
    named_sections.push_back(section);
    const LinkKind* kind = KindOf(name);
    if (!kind) continue;
    if (kind->host_and_port) {
      // Only the text after the prefix is examined: "SMPP - host:70000" is refused with "port out
      // of range, link not started".
      std::string problem = PortProblem(name.substr(std::strlen(kind->prefix)));
      if (!problem.empty()) {
        report(key, name, problem + ", link not started", "");
        if (refused) refused->push_back(name);
        // Skips the section checks, so a link enters refused once at most for each line.
        continue;
      }
    }
    if (!kind->needs_section) continue;
    if (!smsgw.ini.HasSection(section)) {
      report(key, name, std::string("no section [") + section + "], link not started", "");
      if (refused) refused->push_back(name);
      continue;
    }
    std::string user;
    // The link is not added to refused here, so LinkRefused does not hold it back for this.
    if (!smsgw.ini.Find(section, "UserName", &user) || user.empty()) {
      report(key, name, std::string("no UserName in [") + section + "]", "");
    }
  }
  for (const std::string& section : smsgw.ini.SectionNames()) {
    // Sections that do not begin like a link name, such as SMSGW itself, are passed over.
    if (!KindOf(section)) continue;
    bool named = false;
    // Names are compared without regard to case, so a line and its section may differ in capitals.
    for (const std::string& s : named_sections) named = named || CompareTextNoCase(s.c_str(), section.c_str()) == 0;
    if (!named && reports) {
      SettingReport r;
      r.file = smsgw.name;
      r.section = section;
      r.reason = "no ModemN line names this link section";
      reports->push_back(std::move(r));
    }
  }
}

// Expects the name as written on the ModemN line, not its section name; case does not matter and
// null counts as empty text.
bool LinkRefused(const GatewayConfig& config, const char* link_name) {
  for (const std::string& name : config.RefusedLinks) {
    if (CompareTextNoCase(name.c_str(), link_name ? link_name : "") == 0) return true;
  }
  return false;
}

void ReadConfigurationRestartValue(char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  // The fixed size cuts the value in the same way at start and in each MainLoopPass, so a long
  // unchanged value compares as equal.
  std::string value = ReadText("ConfigurationUpdateTriggerRestart", "", kConfigurationRestartValueSize);
  CopyBounded(out, value.c_str(), out_size);
}

// Only an increase counts: a lower or emptied value does not restart the gateway, and an equal one
// does not either. Null is taken as empty text.
bool RestartTriggerIncreased(const char* at_start, const char* current) {
  if (!at_start) at_start = "";
  if (!current) current = "";
  std::string a, b;
  if (IsWholeNumber(at_start, &a) && IsWholeNumber(current, &b)) {
    // Numbers are compared as digit strings, so their length has no limit. More digits means a
    // larger number: from "9" to "10" is an increase, although "10" sorts before "9" as text.
    if (a.size() != b.size()) return b.size() > a.size();
    // With equal lengths the order of the text is the order of the numbers, as in "19" and "20".
    return b > a;
  }
  // Reached when either side is not a whole number. An empty value at start followed by "1" is
  // decided here and counts as an increase.
  return CompareTextNoCase(current, at_start) > 0;
}

// The result is in network byte order, as inet_pton stores it. 0 stands for no particular address
// and is returned when the key is empty, is not a dotted IPv4 address or names an address this
// machine does not have.
uint32_t GetLocalBindAddress() {
  char value[kValueSize] = "";
  SMSIniGetProfileString(kSection, "IPAddress", "", value, sizeof value);
  if (value[0] == '\0') return 0;
  in_addr wanted{};
  if (inet_pton(AF_INET, value, &wanted) != 1) return 0;
  uint32_t addresses[200];
  // At most 200 local addresses are compared; a configured address beyond them would count as not
  // found.
  uint32_t count = GetLocalIPv4Addresses(addresses, 200);
  for (uint32_t i = 0; i < count; ++i) {
    if (addresses[i] == wanted.s_addr) return wanted.s_addr;
  }
  return 0;
}
