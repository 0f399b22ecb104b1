// The MMSC's clean-up by age, run by main's one-second loop: once in the
// first pass and then whenever the local hour changes, in this order,
//   PurgeMMSCData        date folders of the message store older than
//                        DataRetainDays (0: 30) days, with everything in them
//   PurgeMMSCLogs        transaction logs "MMSC-YYYYMMDD*.LOG" older than
//                        LogRetainDays (0: 90) days
//   PurgeMMSSMSData      files in the sub-folders of the MMS-as-SMS store
//                        last written more than DataRetainDays (0: 15) days ago
//   PurgeOrphanVASPQIni  VASP queue ".INI" files whose ".MMS" is gone
// and, once in the first pass and then whenever the local minute changes,
// before the notification jobs,
//   ExpireDynamicLinks   the stored copies of messages every recipient has
//                        fetched, ExpireDynamicLinks minutes after the last
//                        change of their status file (0: never)
//
// The settings are taken from the current configuration at every run. Names
// are matched without regard to case; symbolic links are never followed, so
// nothing outside the stores is deleted. Every loop stops as soon as
// ShutdownRequested is set. Ages in days are calendar days of the local date
// against the date a name carries (a month "00" counts as January; a name
// that is no date, month 13 or day 32, is left alone).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

void PurgeMMSCData();
void PurgeMMSCLogs();
void PurgeMMSSMSData();
// A ".INI" younger than ten minutes stays: a writer publishes the ".INI"
// of an entry before its ".MMS". The queue folder and its batch folders
// (eight hexadecimal digits) are looked at.
void PurgeOrphanVASPQIni();
void ExpireDynamicLinks();

// The four hourly routines in their order.
void RunMmscHourlyHousekeeping();

// ---- The walk over the message store, shared with the notification jobs ----

// Date folders: eight digits; hour folders: two digits.
bool IsMessageStoreDateName(const std::string& name);
bool IsMessageStoreHourName(const std::string& name);

struct MessageStoreWalk {
  // Every status file ("*.INI", a regular file) of an hour folder of a date
  // folder: its full path, and the date folder's name.
  std::function<void(const std::string& status_path, const std::string& date_name)> StatusFile;
  // After each hour folder (its full path) and each date folder (its full
  // path and name); may be empty.
  std::function<void(const std::string& hour_path, const std::string& date_name)> AfterHour;
  std::function<void(const std::string& date_path)> AfterDate;
};
// Walks the message store (GetMMSCDataDir); ends at once when
// ShutdownRequested is set, and yields the processor after each file and
// folder. A missing store ends it quietly.
void WalkMessageStore(const MessageStoreWalk& walk);
