/*
 * Turns parsed INI files into the queue store's two sets of settings through two row tables, one
 * for keys fixed at start and one for keys that may change while the program runs. The first set
 * is written into a plain struct the caller supplies. The second goes into a freshly built
 * configuration that replaces the current one in a shared snapshot, so readers never see a
 * half-filled version. Loads that publish take one mutex, while readers go to the snapshot and
 * start a load only when it is still empty.
 */
#include "store/storesettings.h"

#include <cstring>
#include <mutex>
#include <string>

#include "common/settingstable.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"

// Holds the defaults of the struct's own initialisers until LoadStoreSettings fills it;
// ReloadStoreSettings leaves it alone.
StoreSettings QueueStoreSettings;

namespace {

// MaxQDirEntries: 0 and a value that is not a number both mean 1000000.
bool ParseMaxQDirEntries(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason,
                         std::string* used) {
  int64_t n = 0;
  bool number = ParseSettingNumber(text, &n);
  // Checked in 64 bits before the value is narrowed: 4294967295 is accepted, while 4294967296
  // would wrap to 0 in the cast and end up as 1000000.
  if (number && (n < 0 || n > UINT32_MAX)) {
    *reason = "out of range (0-4294967295)";
    // The field stays unwritten on this path, whereas text that is no number still stores 1000000
    // and returns true.
    return false;
  }
  if (!number) {
    *reason = "not a number";
    *used = "1000000";
  }
  *static_cast<uint32_t*>(field) = number && n != 0 ? static_cast<uint32_t>(n) : 1000000;
  return true;
}

// Rows of file 0 read SMSGW.INI, of file 1 SHAREDVOLUME.INI.
const SettingRow<StoreSettings> kStoreRows[] = {
    {{.section = "SMSGW", .key = "MaxQDirEntries", .type = SettingType::Custom, .def = "10000",
      .when = TakesEffect::Restart, .flags = kSettingEmptyIsMissing, .parse_reporting = ParseMaxQDirEntries},
     SettingFieldOf<&StoreSettings::MaxQDirEntries>()},
    {{.section = "SMSGW", .key = "MessageIDPrefix", .type = SettingType::Text, .def = "",
      .when = TakesEffect::Restart},
     SettingFieldOf<&StoreSettings::MessageIDPrefix>()},
    // The machine's own prefix wins over the shared one.
    {{.section = "SharedVolume", .key = "MessageIDPrefix", .type = SettingType::Text, .def = "",
      .when = TakesEffect::Restart, .flags = kSettingEmptyIsMissing | kSettingKeepWhenMissing, .file = 1},
     SettingFieldOf<&StoreSettings::MessageIDPrefix>()},
    {{.section = "SMSGW", .key = "UseTempFileAttribute", .type = SettingType::Flag, .def = "No",
      .when = TakesEffect::Restart},
     SettingFieldOf<&StoreSettings::UseTempFileAttribute>()},
    {{.section = "SMSGW", .key = "SeparateUserQueues", .type = SettingType::Flag, .def = "Yes",
      .when = TakesEffect::Restart},
     SettingFieldOf<&StoreSettings::SeparateUserQueues>()},
};

using Live = StoreLiveSettings;

// A key of [SMSGW] taken at each use.
template <auto Field>
constexpr SettingRow<Live> LiveText(const char* key) {
  // With no .file given, the row has file index 0, which is SMSGW.INI in the list BuildStoreConfig
  // passes.
  return {{.section = "SMSGW", .key = key, .type = SettingType::Text, .def = "", .when = TakesEffect::Live},
          SettingFieldOf<Field>()};
}
template <auto Field>
constexpr SettingRow<Live> LiveFlag(const char* key, const char* def) {
  return {{.section = "SMSGW", .key = key, .type = SettingType::Flag, .def = def, .when = TakesEffect::Live},
          SettingFieldOf<Field>()};
}
// A text of [MMSC] in MMSC.INI taken at each use.
template <auto Field>
constexpr SettingRow<Live> MmscText(const char* key) {
  return {{.section = "MMSC", .key = key, .type = SettingType::Text, .def = "", .when = TakesEffect::Live,
           .file = 1},
          SettingFieldOf<Field>()};
}

const SettingRow<Live> kLiveRows[] = {
    LiveText<&Live::QDir>("QDir"),
    LiveText<&Live::BulkQDir>("BulkQDir"),
    LiveText<&Live::MMSDir>("MMSDir"),
    LiveText<&Live::SmsInDir>("SmsInDir"),
    LiveText<&Live::UsersDir>("UsersDir"),
    LiveText<&Live::UsersQDir>("UsersQDir"),
    LiveFlag<&Live::EnableBulkSmsIn>("EnableBulkSmsIn", "Yes"),
    LiveText<&Live::AlertEMailRecip>("AlertEMailRecip"),
    LiveFlag<&Live::AlertEMailSendInfo>("AlertEMailSendInfo", "Yes"),
    LiveFlag<&Live::AlertEMailSendError>("AlertEMailSendError", "Yes"),
    LiveFlag<&Live::AlertEMailSendWarning>("AlertEMailSendWarning", "Yes"),
    LiveText<&Live::AlertEMailSender>("AlertEMailSender"),
    LiveFlag<&Live::DisableEventLog>("DisableEventLog", "No"),
    MmscText<&Live::MmscDataDir>("DataDir"),
    MmscText<&Live::MmscDomainName>("DomainName"),
    MmscText<&Live::MmscHostName>("HostName"),
    MmscText<&Live::VASPQDir>("VASPQDir"),
    LiveText<&Live::ReceiveMMSCallback>("ReceiveMMSCallback"),
};

Snapshot<StoreConfig>& ConfigSnapshot() {
  // Allocated once and never deleted, so threads still running while the process exits can go on
  // using it. It starts out null, which is how CurrentStoreConfig knows that nothing has been
  // published.
  static auto* snapshot = new Snapshot<StoreConfig>(nullptr);
  return *snapshot;
}

// Serialises the loads that publish, so the last file read is the last
// version published.
std::mutex& PublishMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::string IniPath(int (*get)(char*)) {
  // Starts as an empty string because the result of get is ignored: if it writes nothing, the path
  // is empty rather than random bytes.
  char path[OXELACCT_PATH_SIZE] = "";
  get(path);
  return path;
}

}  // namespace

std::span<const SettingRow<StoreSettings>> StoreSettingRows() { return kStoreRows; }

std::span<const SettingRow<StoreLiveSettings>> StoreLiveSettingRows() { return kLiveRows; }

std::shared_ptr<const StoreConfig> BuildStoreConfig(const SettingsFile& smsgw, const SettingsFile& mmsc) {
  auto config = std::make_shared<StoreConfig>();
  // Clearing by bytes is valid only while StoreLiveSettings consists of plain members such as char
  // arrays and bools; a std::string added there would be corrupted.
  std::memset(&config->Values, 0, sizeof config->Values);
  // The order of the two files must match the rows' file numbers, 0 for SMSGW.INI and 1 for
  // MMSC.INI.
  LoadSettingsRecord(kLiveRows, {&smsgw, &mmsc}, nullptr, nullptr, &config->Values, &config->Reports);
  config->Smsgw = smsgw;
  return config;
}

// The returned pointer keeps its version alive after a newer one is published, so a caller that
// needs several values to agree should take it once and read them all from it. Threads that find
// the snapshot empty together may each load and publish in turn. Since the load takes
// PublishMutex, which is not recursive, this must not be called with that mutex held.
std::shared_ptr<const StoreConfig> CurrentStoreConfig() {
  std::shared_ptr<const StoreConfig> current = ConfigSnapshot().Get();
  if (current) return current;
  return ReloadStoreSettings();
}

// start must not be null, unlike reports. Problems of the restart table are added first, then
// those of the live table, which also stay in the configuration's own Reports.
std::shared_ptr<const StoreConfig> PublishStoreSettings(const SettingsFile& smsgw, const SettingsFile& mmsc,
                                                        const SettingsFile& shared_volume, StoreSettings* start,
                                                        SettingReports* reports) {
  std::lock_guard<std::mutex> lock(PublishMutex());
  LoadStoreSettingsFrom(smsgw, shared_volume, start, reports);
  std::shared_ptr<const StoreConfig> config = BuildStoreConfig(smsgw, mmsc);
  if (reports) reports->insert(reports->end(), config->Reports.begin(), config->Reports.end());
  ConfigSnapshot().Publish(config);
  return config;
}

std::shared_ptr<const StoreConfig> ReloadStoreSettings() {
  std::lock_guard<std::mutex> lock(PublishMutex());
  SettingsFile smsgw = ReadSettingsFile(IniPath(SMSIniGetFilename).c_str(), nullptr);
  SettingsFile mmsc = ReadSettingsFile(IniPath(MMSCIniGetFilename).c_str(), nullptr);
  std::shared_ptr<const StoreConfig> config = BuildStoreConfig(smsgw, mmsc);
  ConfigSnapshot().Publish(config);
  return config;
}

void LoadStoreSettingsFrom(const SettingsFile& smsgw, const SettingsFile& shared_volume, StoreSettings* out,
                           SettingReports* reports) {
  StoreSettings s;
  // The SharedVolume row comes after the SMSGW row for the same field and keeps the earlier value
  // when its key is missing or empty: "GW" in SMSGW.INI and "A1" in SHAREDVOLUME.INI give "A1",
  // and without the latter "GW" stays.
  LoadSettingsRecord(kStoreRows, {&smsgw, &shared_volume}, nullptr, nullptr, &s, reports);
  // The prefix starts every queue file name.
  char safe[sizeof s.MessageIDPrefix] = "";
  if (s.MessageIDPrefix[0]) MakePathSafeName(s.MessageIDPrefix, safe, sizeof safe);
  // Both arrays have the same size, so the whole buffer is replaced, terminator included; an empty
  // prefix stays empty.
  std::memcpy(s.MessageIDPrefix, safe, sizeof safe);
  *out = s;
}

void LoadStoreSettings() {
  SettingsFile smsgw = ReadSettingsFile(IniPath(SMSIniGetFilename).c_str(), nullptr);
  SettingsFile mmsc = ReadSettingsFile(IniPath(MMSCIniGetFilename).c_str(), nullptr);
  SettingsFile shared = ReadSettingsFile(IniPath(SharedVolumeIniGetFilename).c_str(), nullptr);
  // With null for reports, problems of the restart keys are not collected here; those of the live
  // keys can still be read from the published configuration.
  PublishStoreSettings(smsgw, mmsc, shared, &QueueStoreSettings, nullptr);
}
