#include "gateway/core/delayqueue.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "common/dates.h"
#include "common/runtime.h"
#include "store/counters.h"
#include "store/queuedirs.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace {

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }

// Reads count digits at text into *value. Returns 0 when one is not a digit.
bool ReadDigits(const std::string& text, size_t at, size_t count, unsigned* value) {
  *value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

// "YYYYMMDD" exactly.
bool ParseDayFolder(const std::string& name, unsigned* year, unsigned* month, unsigned* day) {
  return name.size() == 8 && ReadDigits(name, 0, 4, year) && ReadDigits(name, 4, 2, month) &&
         ReadDigits(name, 6, 2, day) && IsCalendarDate(*year, *month, *day);
}

// "hhmm" and anything after it.
bool ParseMinuteFolder(const std::string& name, unsigned* hour, unsigned* minute) {
  return name.size() > 3 && ReadDigits(name, 0, 2, hour) && ReadDigits(name, 2, 2, minute) &&
         *hour <= 23 && *minute <= 59;
}

// 1 when the moment (year, month, day, hour, minute) lies after now,
// compared on its first `fields` fields: 3 for the day, 5 for the minute.
bool IsLater(const unsigned (&when)[5], const LocalTime& now, int fields) {
  const unsigned current[5] = {now.Year, now.Month, now.Day, now.Hour, now.Minute};
  for (int i = 0; i < fields; ++i) {
    if (when[i] != current[i]) return when[i] > current[i];
  }
  return false;
}

// Moves the files of one folder into target under their own names. Returns
// the number moved.
int MoveFiles(const std::string& from, const std::string& target) {
  int moved = 0;
  for (const std::string& name : ListFolder(from.c_str(), nullptr, EntryKind::Files)) {
    if (Stopping()) break;
    std::string source = from + name;
    std::string destination = target + name;
    int ok = MoveFileNoReplace(source.c_str(), destination.c_str());
    if (!ok && errno == ENOENT && CreateFolders(target.c_str(), false)) {
      ok = MoveFileNoReplace(source.c_str(), destination.c_str());
    }
    // A name that is taken in the queue: the file waits for the next pass.
    if (!ok) continue;
    AddStatsCounter(SMSQSIZE, 1);
    ++moved;
  }
  return moved;
}

// Moves a minute folder that is due: its own files to the queue folder, the
// files of each sub-folder to the queue's sub-folder of that name.
int MoveMinuteFolder(const std::string& minute_folder, const std::string& queue) {
  int moved = MoveFiles(minute_folder, queue);
  for (const std::string& sub : ListFolder(minute_folder.c_str(), nullptr, EntryKind::Folders)) {
    if (Stopping()) break;
    std::string folder = minute_folder + sub + "/";
    moved += MoveFiles(folder, queue + sub + "/");
    rmdir(folder.c_str());  // only when empty
  }
  return moved;
}

}  // namespace

int ProcessDelayQueuePass() {
  LocalTime now = GetLocalTimeNow();
  char queue[kQueueFolderSize];
  char name[256];
  if (!GetQueueDir(queue, nullptr, 0, nullptr) ||
      !FindNameNoCase(queue, kDelayQueueFolder, name, sizeof name)) {
    return 0;
  }
  std::string delay = std::string(queue) + name + "/";
  int moved = 0;
  for (const std::string& day : ListFolder(delay.c_str(), nullptr, EntryKind::Folders)) {
    if (Stopping()) break;
    unsigned when[5];
    if (!ParseDayFolder(day, &when[0], &when[1], &when[2]) || IsLater(when, now, 3)) continue;
    std::string day_folder = delay + day + "/";
    for (const std::string& minute : ListFolder(day_folder.c_str(), nullptr, EntryKind::Folders)) {
      if (Stopping()) break;
      if (!ParseMinuteFolder(minute, &when[3], &when[4]) || IsLater(when, now, 5)) continue;
      std::string minute_folder = day_folder + minute + "/";
      moved += MoveMinuteFolder(minute_folder, queue);
      rmdir(minute_folder.c_str());
    }
    rmdir(day_folder.c_str());
  }
  return moved;
}

void ThreadProcessDelayQ(int /*argument*/) {
  while (!Stopping()) {
    ProcessDelayQueuePass();
    SleepMs(1000);
  }
}
