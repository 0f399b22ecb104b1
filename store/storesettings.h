// The settings of the queue store, in two tables.
//
// StoreSettings holds the keys that take effect at restart: each program
// fills QueueStoreSettings from the first load before its threads start, and
// tests set its fields directly.
//
// StoreLiveSettings holds the keys the store's modules take at each use (the
// folders, the bulk sub-folder switch, the alert switches). They are read
// from the current store configuration (CurrentStoreConfig), an immutable
// snapshot replaced whole when SMSGW.INI or MMSC.INI change: the gateway's
// settings watcher publishes a new one with each configuration it builds.
// No INI file is read on a message's path.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/settingstable.h"
#include "store/queuescan.h"

struct StoreSettings {
  // Files that one queue sub-folder is meant to hold (MaxQDirEntries; 10000,
  // and 0 or a value that is not a number means 1000000).
  uint32_t MaxQDirEntries = 10000;
  // Start of every unique queue file name (MessageIDPrefix; at most 99
  // characters). [SharedVolume] of SHAREDVOLUME.INI wins over [SMSGW]: it is
  // the one setting that must differ between machines sharing a data folder.
  // Kept safe for a file name when loaded.
  char MessageIDPrefix[100] = "";
  // UseTempFileAttribute: kept for the status pages; Linux files have no
  // temporary attribute, so it changes nothing here.
  bool UseTempFileAttribute = false;
  // SeparateUserQueues (default Yes): writers put each account's messages
  // into a sub-folder named after the account.
  bool SeparateUserQueues = true;
};

// The process's store settings. Written at start before any thread runs,
// read without a lock afterwards.
extern StoreSettings QueueStoreSettings;

// The keys above with their defaults, ranges and when they take effect.
std::span<const SettingRow<StoreSettings>> StoreSettingRows();

// The settings above from files already read: [SMSGW] of SMSGW.INI, and
// MessageIDPrefix first from [SharedVolume] of SHAREDVOLUME.INI. Bad values
// are added to reports (may be null).
void LoadStoreSettingsFrom(const SettingsFile& smsgw, const SettingsFile& shared_volume, StoreSettings* out,
                           SettingReports* reports);

// ---- Keys taken at each use ---------------------------------------------------

struct StoreLiveSettings {
  // Folders of [SMSGW]; empty: the data folder's own (store/queuedirs.h).
  char QDir[kQueueFolderSize];
  char BulkQDir[kQueueFolderSize];
  char MMSDir[kQueueFolderSize];
  char SmsInDir[kQueueFolderSize];
  char UsersDir[kQueueFolderSize];
  char UsersQDir[kQueueFolderSize];
  // EnableBulkSmsIn (default Yes): inbound and account queues take numbered
  // sub-folders.
  bool EnableBulkSmsIn;
  // The alert switches of [SMSGW] (store/alerts.h).
  char AlertEMailRecip[250];
  bool AlertEMailSendInfo;
  bool AlertEMailSendError;
  bool AlertEMailSendWarning;
  char AlertEMailSender[250];
  bool DisableEventLog;
  // [MMSC] of MMSC.INI: DataDir, and DomainName and HostName, which make
  // the alert mails' default sender.
  char MmscDataDir[kQueueFolderSize];
  char MmscDomainName[251];
  char MmscHostName[251];
  // [MMSC] VASPQDir: the MMSC's VASP queue (empty: VASPQ in the data folder).
  char VASPQDir[kQueueFolderSize];
  // [SMSGW] ReceiveMMSCallback: the URL fetched or the command run for each
  // received MMS stored (store/mmscallback.h); empty: none.
  char ReceiveMMSCallback[500];
};

// One version of the store's configuration, never changed once published.
struct StoreConfig {
  StoreLiveSettings Values;
  // SMSGW.INI as read for this version: a link's own section (its
  // RouteName) is looked up here, never in the file.
  SettingsFile Smsgw;
  // The problems the live table found, in table order.
  SettingReports Reports;
};

// The keys above. Rows of file 0 read SMSGW.INI, of file 1 MMSC.INI.
std::span<const SettingRow<StoreLiveSettings>> StoreLiveSettingRows();

// Builds a configuration from files already read; bad values are added to
// its Reports.
std::shared_ptr<const StoreConfig> BuildStoreConfig(const SettingsFile& smsgw, const SettingsFile& mmsc);

// The current configuration; the first call loads one when none has been
// published yet. Cheap: a module may take it at every message.
std::shared_ptr<const StoreConfig> CurrentStoreConfig();

// What a program's settings load calls with the files it has read for one
// version of its configuration: fills start with the restart keys (main
// copies them into QueueStoreSettings once, at start), publishes the live
// keys as the current store configuration, and adds the problems of both
// tables to reports (may be null). Returns the configuration published, whose
// values (MMSC.INI's HostName and DomainName) the programs' own records copy
// instead of reading the keys again.
std::shared_ptr<const StoreConfig> PublishStoreSettings(const SettingsFile& smsgw, const SettingsFile& mmsc,
                                                        const SettingsFile& shared_volume, StoreSettings* start,
                                                        SettingReports* reports);

// Reads SMSGW.INI and MMSC.INI now and publishes the configuration they
// give. For a program without a settings watcher of its own, and for tests
// after they change a file.
std::shared_ptr<const StoreConfig> ReloadStoreSettings();

// Reads the three files once, loads QueueStoreSettings and publishes the
// live keys.
void LoadStoreSettings();
