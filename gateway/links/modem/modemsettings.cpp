/*
 * Turns the text keys of a modem link into one settings record and decides whether a running link
 * can go on after the configuration changed. Tables of rows drive the plain loading, and
 * ReadModemLinkSettings then applies the rules that combine several keys. LoadModemSet fills the
 * caller's record when a link starts. CheckReloadModemSet later reads a second record by the same
 * path and compares it with the caller's, so it must be given the record that LoadModemSet filled.
 */
#include "gateway/links/modem/modemsettings.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/debuglog.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "store/addresses.h"
#include "store/linknames.h"

namespace {

using Row = SettingRow<ModemLinkSettings>;
using MLS = ModemLinkSettings;

// CheckReloadModemSet does not look at these marks: it names the fields it copies (Live) and the
// fields it compares (NextConnection) one by one. A new row therefore also needs its field in the
// matching half of that function.
constexpr TakesEffect kLive = TakesEffect::Live;
constexpr TakesEffect kRestart = TakesEffect::NextConnection;

template <auto Field>
constexpr Row Text(const char* key, TakesEffect when, uint32_t flags = 0) {
  return {{.key = key, .type = SettingType::Text, .when = when, .flags = flags}, SettingFieldOf<Field>()};
}
template <auto Field>
constexpr Row Flag(const char* key, const char* def, TakesEffect when, const char* section = nullptr,
                   uint32_t flags = 0) {
  return {{.section = section, .key = key, .type = SettingType::Flag, .def = def, .when = when, .flags = flags},
          SettingFieldOf<Field>()};
}
// A null section means the link's own section. The bounds belong to the key as written, before any
// conversion of units.
template <auto Field>
constexpr Row Number(const char* key, const char* def, int64_t min, int64_t max, TakesEffect when,
                     const char* section = nullptr) {
  return {{.section = section, .key = key, .type = SettingType::Number, .def = def, .min = min, .max = max,
           .when = when},
          SettingFieldOf<Field>()};
}

constexpr int64_t kMaxMs = INT32_MAX;

// The upper bound 2147483 is in seconds: times 1000 it gives 2147483000, which still fits an
// int32_t, so the conversion of ReceivePoll to milliseconds cannot overflow. The default "-1" lets
// an empty ReceivePoll be told from a written 0. The two ReceiveSMS rows fill the same field and
// must keep their order, and the flags of the second stop its default from overwriting the [SMSGW]
// value.
const Row kModemRows[] = {
    Number<&MLS::MMSModeSwitchTimeout>("MMSModeSwitchTimeout", "15", 0, 2147483, kLive, "SMSGW"),
    Text<&MLS::PhoneNumber>("PhoneNumber", kLive),
    Text<&MLS::PIN>("PIN", kLive, kSettingSecret),
    Text<&MLS::SMSC>("SMSC", kRestart),
    Flag<&MLS::ExcludeSMSC>("ExcludeSMSC", "No", kLive),
    Flag<&MLS::ModemTextMode>("ModemTextMode", "No", kRestart),
    Flag<&MLS::AllowPhase2Plus>("AllowPhase2Plus", "No", kRestart),
    Flag<&MLS::ModemSendWorkaround>("ModemSendWorkaround", "No", kLive),
    Flag<&MLS::ModemSendResponseSimple>("ModemSendResponseSimple", "Yes", kLive),
    Flag<&MLS::ModemSendExtraCR>("ModemSendExtraCR", "No", kRestart),
    Number<&MLS::DelayAfterSend>("DelayAfterSend", "0", 0, kMaxMs, kRestart),
    Number<&MLS::DelayAfterError>("DelayAfterError", "0", 0, kMaxMs, kLive),
    Text<&MLS::ReceiveTo>("ReceiveTo", kRestart),
    Text<&MLS::RouteName>("RouteName", kLive),
    Text<&MLS::Validity>("Validity", kLive),
    Flag<&MLS::DisableDeliveryReceipt>("DisableDeliveryReceipt", "No", kLive),
    Flag<&MLS::ReceiveMMS>("ReceiveMMS", "No", kRestart),
    // [SMSGW] first; the link's own key, when it is given, replaces it.
    Flag<&MLS::ReceiveSMS>("ReceiveSMS", "No", kRestart, "SMSGW"),
    Flag<&MLS::ReceiveSMS>("ReceiveSMS", "No", kRestart, nullptr,
                           kSettingEmptyIsMissing | kSettingKeepWhenMissing),
    Text<&MLS::SMSAccess>("SMSAccess", kRestart),
    Flag<&MLS::HardResetGlobal>("ModemHardResetAfterError", "Yes", kLive, "SMSGW"),
    Flag<&MLS::ModemHardResetAfterError>("ModemHardResetAfterError", "Yes", kLive),
    Number<&MLS::ReceivePollSeconds>("ReceivePoll", "-1", -1, 2147483, kLive),
    Flag<&MLS::RebootOnModemError>("RebootOnModemError", "No", kLive),
    Flag<&MLS::ResetUSBDevices>("ResetUSBDevices", "No", kLive),
    Text<&MLS::SerialDevice>("SerialDevice", kRestart),
};

// A null link is treated as an empty name.
std::string Section(const char* link) {
  char section[512];
  LinkNameToSection(link ? link : "", section, sizeof section);
  return section;
}

bool SameNoCase(const char* a, const char* b) { return CompareTextNoCase(a, b) == 0; }

}  // namespace

std::span<const SettingRow<ModemLinkSettings>> ModemLinkSettingRows() { return kModemRows; }

// No row covers the storage flags, so this leaves them as the caller had them; both callers clear
// the record first. The derived fields are worked out after the table is loaded, since they need
// the raw values.
void ReadModemLinkSettings(const GatewayConfig& config, const char* link, ModemLinkSettings* s,
                           SettingReports* reports) {
  const std::string section = Section(link);
  LoadSettingsRecord(kModemRows, {&config.Smsgw}, section.c_str(), nullptr, s, reports);
  if (char* comma = std::strchr(s->PhoneNumber, ',')) *comma = '\0';
  CleanPhoneNumber(s->SMSC, nullptr, 0);
  // "Direct" is a mode and not the name of a storage, so the flag is taken first and the text is
  // emptied afterwards.
  s->DirectReceive = SameNoCase(s->ReceiveTo, "Direct") ? 1 : 0;
  if (s->DirectReceive) s->ReceiveTo[0] = '\0';
  // The raw text is asked for because the loaded flag is 0 both for a missing key and for a
  // written "No". Only the missing key gets the automatic value; a written "No" stays off.
  if (ConfigText(config, section.c_str(), "ModemSendWorkaround").empty() && link &&
      FindNoCase(link, "Multitech") && FindNoCase(link, "CDMA")) {
    s->ModemSendWorkaround = 1;
  }
  s->ModemHardResetAfterError = s->HardResetGlobal && s->ModemHardResetAfterError ? 1 : 0;
  // Needs DirectReceive from above. A key of 5 gives 5000, 0 gives 1000, and an empty key arrives
  // here as -1.
  if (s->ReceivePollSeconds < 0) {
    s->ReceivePoll = s->DirectReceive ? 3000 : 2000;
  } else if (s->ReceivePollSeconds == 0) {
    s->ReceivePoll = 1000;
  } else {
    s->ReceivePoll = s->ReceivePollSeconds * 1000;
  }
  // Again the raw text decides, so a written "No" holds even when RebootOnModemError is on.
  if (ConfigText(config, section.c_str(), "ResetUSBDevices").empty()) s->ResetUSBDevices = s->RebootOnModemError;
}

// Clears the whole record, the storage flags included, so it has to run before the modem's
// initialisation sets them.
void LoadModemSet(int32_t, const char* link, ModemLinkSettings* settings) {
  std::memset(settings, 0, sizeof *settings);
  SettingReports reports;
  ReadModemLinkSettings(*CurrentGatewayConfig(), link, settings, &reports);
  for (const SettingReport& r : reports) DebugLog("LoadModemSet", r.Text().c_str());
}

int CheckReloadModemSet(int32_t n, const char* link, ModemLinkSettings* settings) {
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  // This check comes first and returns before settings is touched: a number that now belongs to
  // another link makes the other comparisons pointless.
  if (n > 0) {
    char key[32];
    std::snprintf(key, sizeof key, "Modem%d", n);
    std::string name = ConfigText(*config, "SMSGW", key);
    if (!SameNoCase(name.c_str(), link ? link : "")) {
      DebugLogFormat("CheckReloadModemSet", "Connection settings have changed for %s, init required for %s.",
                     link ? link : "", name.c_str());
      return 1;
    }
  }
  auto fresh = std::make_unique<ModemLinkSettings>();
  std::memset(fresh.get(), 0, sizeof *fresh);
  // Null reports: bad values are not written to the log again at a re-check.
  ReadModemLinkSettings(*config, link, fresh.get(), nullptr);
  const ModemLinkSettings& f = *fresh;
  // Below, the device path is compared exactly, as file names are case-sensitive, while the other
  // texts are compared without regard to case.
  ModemLinkSettings& s = *settings;
  // A change of the receive storage counts whichever way it goes: to or
  // from direct receive, or to another storage.
  bool changed = !SameNoCase(f.SMSC, s.SMSC) || f.ModemTextMode != s.ModemTextMode ||
                 f.AllowPhase2Plus != s.AllowPhase2Plus || f.ModemSendExtraCR != s.ModemSendExtraCR ||
                 f.DelayAfterSend != s.DelayAfterSend || f.DirectReceive != s.DirectReceive ||
                 !SameNoCase(f.ReceiveTo, s.ReceiveTo) || f.ReceiveMMS != s.ReceiveMMS ||
                 f.ReceiveSMS != s.ReceiveSMS || !SameNoCase(f.SMSAccess, s.SMSAccess) ||
                 std::strcmp(f.SerialDevice, s.SerialDevice) != 0;
  // The rest is taken over; the storages found by the initialisation stay.
  std::memcpy(s.PhoneNumber, f.PhoneNumber, sizeof s.PhoneNumber);
  std::memcpy(s.PIN, f.PIN, sizeof s.PIN);
  std::memcpy(s.Validity, f.Validity, sizeof s.Validity);
  std::memcpy(s.RouteName, f.RouteName, sizeof s.RouteName);
  s.DisableDeliveryReceipt = f.DisableDeliveryReceipt;
  s.ModemSendWorkaround = f.ModemSendWorkaround;
  s.ModemSendResponseSimple = f.ModemSendResponseSimple;
  s.DelayAfterError = f.DelayAfterError;
  s.ExcludeSMSC = f.ExcludeSMSC;
  s.MMSModeSwitchTimeout = f.MMSModeSwitchTimeout;
  s.HardResetGlobal = f.HardResetGlobal;
  s.ModemHardResetAfterError = f.ModemHardResetAfterError;
  s.ReceivePollSeconds = f.ReceivePollSeconds;
  s.ReceivePoll = f.ReceivePoll;
  s.RebootOnModemError = f.RebootOnModemError;
  s.ResetUSBDevices = f.ResetUSBDevices;
  // The differing NextConnection values are not copied, so the record keeps what the connection
  // was opened with, and further calls go on returning 1 until the settings are loaded anew or the
  // keys are changed back.
  if (changed) {
    DebugLog("CheckReloadModemSet", "Connection settings have changed, requiring a reconnection");
    return 1;
  }
  return 0;
}

namespace {

const SettingRow<ModemPortSettings> kPortRows[] = {
    {{.key = "OldPollingLogic", .type = SettingType::Flag, .def = "No", .when = TakesEffect::NextConnection},
     SettingFieldOf<&ModemPortSettings::OldPollingLogic>()},
    {{.key = "MinimumReadDelay", .type = SettingType::Number, .def = "0", .min = 0, .max = 60000,
      .when = TakesEffect::NextConnection},
     SettingFieldOf<&ModemPortSettings::MinimumReadDelay>()},
};

}  // namespace

// A MinimumReadDelay of 0 is passed on as it is; it stands for a default that depends on
// OldPollingLogic.
void LoadModemPortSettings(const char* link, ModemPortSettings* settings) {
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  SettingReports reports;
  LoadSettingsRecord(kPortRows, {&config->Smsgw}, Section(link).c_str(), nullptr, settings, &reports);
  for (const SettingReport& r : reports) DebugLog("SetModemReadTimeouts", r.Text().c_str());
}
