// The settings of the MMS file routines, the MMSC lookups and the outside
// media converters, as one immutable snapshot: [Extensions] of MMSCTYPE.INI
// (in the program folder), [IPNotify] and [WAPPPG] URL of MMSC.INI, and the
// ring-tone program's access word of SMSGW.INI. Each program's settings load
// publishes a new version with the files it has read (PublishMediaSettings);
// no INI file is read on a message's path.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>

#include "common/settingstable.h"

struct MediaSettings {
  // [SMSGW] RingToneAccessWord: the word the ring-tone program expects as
  // its first argument (default "plivomt").
  char RingToneAccessWord[64];
  // [WAPPPG] URL of MMSC.INI: the push proxy gateway. Taken at restart: the
  // first value a process sees is the one it keeps (GetWAPPPGURL).
  char WAPPPGURL[150];
};

struct MediaConfig {
  MediaSettings Values{};
  // [Extensions] of MMSCTYPE.INI: extension with its dot, in lower case, to
  // its media type (at most 149 characters); the first of a key wins.
  std::map<std::string, std::string> Extensions;
  // [IPNotify] of MMSC.INI: recipient address, in lower case, to the IP
  // address its notifications go to by UDP push (at most 249 characters).
  std::map<std::string, std::string> IPNotify;
  // The folder the outside programs are looked for in (ending with "/"):
  // the program's own folder.
  std::string ProgramFolder;
  SettingReports Reports;
};

// The keys above that have rows. Rows of file 0 read SMSGW.INI, of file 1
// MMSC.INI.
std::span<const SettingRow<MediaSettings>> MediaSettingRows();

// The path of MMSCTYPE.INI: in the program's own folder.
std::string MmscTypeIniPath();

// Builds a version from files already read; bad values go to its Reports.
std::shared_ptr<const MediaConfig> BuildMediaConfig(const SettingsFile& smsgw, const SettingsFile& mmsc,
                                                    const SettingsFile& mmsctype, const char* program_folder);

// What a program's settings load calls with the SMSGW.INI and MMSC.INI it
// has read: reads MMSCTYPE.INI, publishes the version and adds its problems
// to reports (may be null).
std::shared_ptr<const MediaConfig> PublishMediaSettings(const SettingsFile& smsgw, const SettingsFile& mmsc,
                                                        SettingReports* reports);
// Publishes a version built elsewhere (tests).
void PublishMediaConfig(std::shared_ptr<const MediaConfig> config);

// The current version; the first call loads one when none has been published.
std::shared_ptr<const MediaConfig> CurrentMediaConfig();
