/*
 * Builds MediaConfig versions from settings files and hands them out through one process-wide
 * snapshot. BuildMediaConfig only assembles a version; PublishMediaSettings reads MMSCTYPE.INI,
 * builds and publishes under a mutex, and CurrentMediaConfig returns the published version or
 * loads the first one itself. Readers hold a shared pointer to a const object, so a version in use
 * stays valid and unchanged after a newer one is published.
 */
#include "gateway/media/mediasettings.h"

#include <mutex>

#include "common/text.h"
#include "platform/acct/oxelacct.h"

namespace {

using Media = MediaSettings;

const SettingRow<Media> kMediaRows[] = {
    {{.section = "SMSGW", .key = "RingToneAccessWord", .type = SettingType::Text, .def = "plivomt",
      .when = TakesEffect::Live, .flags = kSettingEmptyIsMissing | kSettingSecret, .file = 0},
     SettingFieldOf<&Media::RingToneAccessWord>()},
    {{.section = "WAPPPG", .key = "URL", .type = SettingType::Text, .def = "", .when = TakesEffect::Restart,
      .file = 1},
     SettingFieldOf<&Media::WAPPPGURL>()},
};

// Allocated once and never deleted, so threads and static destructors still running at process
// exit can use the snapshot. The mutex below is kept the same way.
Snapshot<MediaConfig>& MediaSnapshot() {
  static auto* snapshot = new Snapshot<MediaConfig>(nullptr);
  return *snapshot;
}

std::mutex& PublishMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// The cast to unsigned char keeps characters above 127 from arriving as negative numbers where
// char is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(CharToLower(static_cast<unsigned char>(c)));
  return text;
}

// The section's keys in lower case to values cut to max characters; the
// first of a key wins, and empty values count as missing.
std::map<std::string, std::string> SectionMap(const SettingsFile& file, const char* section, size_t max) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : file.ini.Section(section)) {
    if (value.empty()) continue;
    // emplace does not overwrite, so ".JPG=a" followed by ".jpg=b" keeps a. An empty value is
    // skipped before it can take the key: "X=" followed by "x=1" gives 1.
    out.emplace(Lower(key), value.substr(0, max));
  }
  return out;
}

std::string IniPath(int (*get)(char*)) {
  char path[OXELACCT_PATH_SIZE] = "";
  get(path);
  return path;
}

std::string ProgramFolder() {
  char dir[OXELACCT_PATH_SIZE] = "";
  GetRealProgramDirectory(dir);
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::span<const SettingRow<MediaSettings>> MediaSettingRows() { return kMediaRows; }

std::string MmscTypeIniPath() { return ProgramFolder() + "MMSCTYPE.INI"; }

std::shared_ptr<const MediaConfig> BuildMediaConfig(const SettingsFile& smsgw, const SettingsFile& mmsc,
                                                    const SettingsFile& mmsctype, const char* program_folder) {
  auto config = std::make_shared<MediaConfig>();
  // The order of this list must match the .file numbers of the rows: 0 picks smsgw and 1 picks
  // mmsc.
  LoadSettingsRecord(kMediaRows, {&smsgw, &mmsc}, nullptr, nullptr, &config->Values, &config->Reports);
  config->Extensions = SectionMap(mmsctype, "Extensions", 149);
  config->IPNotify = SectionMap(mmsc, "IPNotify", 249);
  config->ProgramFolder = program_folder ? program_folder : "";
  return config;
}

std::shared_ptr<const MediaConfig> PublishMediaSettings(const SettingsFile& smsgw, const SettingsFile& mmsc,
                                                        SettingReports* reports) {
  // Held from reading MMSCTYPE.INI to the publishing, so of two loads at once the one that read
  // that file first cannot replace the later one's version.
  std::lock_guard<std::mutex> lock(PublishMutex());
  SettingsFile mmsctype = ReadSettingsFile(MmscTypeIniPath().c_str(), reports);
  std::shared_ptr<const MediaConfig> config = BuildMediaConfig(smsgw, mmsc, mmsctype, ProgramFolder().c_str());
  if (reports) reports->insert(reports->end(), config->Reports.begin(), config->Reports.end());
  MediaSnapshot().Publish(config);
  return config;
}

void PublishMediaConfig(std::shared_ptr<const MediaConfig> config) {
  std::lock_guard<std::mutex> lock(PublishMutex());
  MediaSnapshot().Publish(std::move(config));
}

std::shared_ptr<const MediaConfig> CurrentMediaConfig() {
  if (std::shared_ptr<const MediaConfig> current = MediaSnapshot().Get()) return current;
  SettingsFile smsgw = ReadSettingsFile(IniPath(SMSIniGetFilename).c_str(), nullptr);
  SettingsFile mmsc = ReadSettingsFile(IniPath(MMSCIniGetFilename).c_str(), nullptr);
  {
    // Another thread may have published meanwhile: its version stays.
    std::lock_guard<std::mutex> lock(PublishMutex());
    if (std::shared_ptr<const MediaConfig> current = MediaSnapshot().Get()) return current;
  }
  // The block above must have released the mutex by now: PublishMediaSettings locks it again, and
  // a std::mutex cannot be locked twice by one thread.
  return PublishMediaSettings(smsgw, mmsc, nullptr);
}
