/*
 * Fills the queue store's start-up settings from a table of rows, each tying a section and key to
 * a field of StoreSettings. LoadStoreSettings finds and reads the two INI files and hands them to
 * LoadStoreSettingsFrom, which works on a local record, makes the name prefix fit for a path and
 * only then copies the whole record to the output.
 */
#include "gateway/core/store/storesettings.h"

#include <cstring>
#include <string>

#include "common/settingstable.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"

StoreSettings QueueStoreSettings;

namespace {

// MaxQDirEntries: 0 and a value that is not a number both mean 1000000.
bool ParseMaxQDirEntries(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason,
                         std::string* used) {
  int64_t n = 0;
  bool number = ParseSettingNumber(text, &n);
  // n is 64 bits wide, so 4294967296 is caught here as too large instead of becoming 0 in the cast
  // to the 32-bit field.
  if (number && (n < 0 || n > UINT32_MAX)) {
    *reason = "out of range (0-4294967295)";
    return false;
  }
  // Text that is no number is accepted, unlike a number out of range: the reason is set, and used
  // names the value taken instead. A plain 0 gets the same 1000000 without a reason.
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
      .when = TakesEffect::Restart, .flags = kSettingEmptyIsMissing, .parse = ParseMaxQDirEntries},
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

}  // namespace

std::span<const SettingRow<StoreSettings>> StoreSettingRows() { return kStoreRows; }

void LoadStoreSettingsFrom(const SettingsFile& smsgw, const SettingsFile& shared_volume, StoreSettings* out,
                           SettingReports* reports) {
  StoreSettings s;
  // The order of the two files must agree with .file in the rows: 0 picks smsgw, 1 picks
  // shared_volume.
  LoadSettingsRecord(kStoreRows, {&smsgw, &shared_volume}, nullptr, nullptr, &s, reports);
  // The prefix starts every queue file name.
  char safe[sizeof s.MessageIDPrefix] = "";
  // An empty prefix skips the call and stays empty, because safe starts zeroed.
  if (s.MessageIDPrefix[0]) MakePathSafeName(s.MessageIDPrefix, safe, sizeof safe);
  // Both arrays have the same size, so the copy also overwrites whatever followed the end of a
  // shortened prefix.
  std::memcpy(s.MessageIDPrefix, safe, sizeof safe);
  *out = s;
}

void LoadStoreSettings() {
  char smsgw_path[OXELACCT_PATH_SIZE] = "";
  char shared_path[OXELACCT_PATH_SIZE] = "";
  SMSIniGetFilename(smsgw_path);
  SharedVolumeIniGetFilename(shared_path);
  SettingsFile smsgw = ReadSettingsFile(smsgw_path, nullptr);
  SettingsFile shared = ReadSettingsFile(shared_path, nullptr);
  LoadStoreSettingsFrom(smsgw, shared, &QueueStoreSettings, nullptr);
}
