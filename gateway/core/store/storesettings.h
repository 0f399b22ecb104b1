// The settings of the queue store that a program reads once at start. Each
// program fills the record before its threads start (LoadStoreSettings reads
// them from SMSGW.INI through the account library); tests set the fields
// directly. Every other setting of the store is read at its use.
#pragma once

#include <cstdint>
#include <span>

#include "common/settingstable.h"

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

// Reads both files and loads QueueStoreSettings from them.
void LoadStoreSettings();
