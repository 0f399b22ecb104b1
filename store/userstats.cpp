// The day statistics of quota files.

#include "store/userstats.h"

#include <cstdint>
#include <cstdio>

#include "common/pagetemplate.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/counters.h"

namespace {

const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

std::vector<std::string> DayStatisticsLines(const std::string& folder, const std::string& prefix,
                                            unsigned this_year) {
  std::vector<std::string> lines;
  if (folder.empty()) return lines;
  for (unsigned year = 2000; year <= this_year; ++year) {
    char name[160];
    std::snprintf(name, sizeof name, "%s%u.QTA", prefix.c_str(), year);
    char real[256];
    // The name is matched in any case, so real receives the spelling found on disk and the file is
    // opened by that spelling. A year without a file is skipped.
    if (!FindNameNoCase(folder.c_str(), name, real, sizeof real)) continue;
    uint32_t counters[kDayCounterSlots] = {};
    if (!ReadDayCounterFile((folder + real).c_str(), counters)) continue;
    // One slot index runs through the whole year, because the file holds its days back to back.
    // January takes slots 0 to 30, February starts at 31, and March 1 is slot 59, or 60 when
    // February has 29 days.
    int slot = 0;
    for (int month = 0; month < 12; ++month) {
      int days = kMonthDays[month] + (month == 1 && year % 4 == 0 ? 1 : 0);
      uint32_t total = 0;
      // The slot advances in the loop header so that the continue for a day without messages still
      // moves to the next counter.
      for (int day = 1; day <= days; ++day, ++slot) {
        uint32_t count = counters[slot];
        if (!count) continue;
        total += count;
        char entry[128];
        std::snprintf(entry, sizeof entry, "%s %d, %u -- %u messages", kMonthNames[month], day, year, count);
        lines.push_back(entry);
      }
      if (total) {
        char entry[128];
        std::snprintf(entry, sizeof entry, "TOTAL - %s %u -- %u messages", kMonthNames[month], year, total);
        lines.push_back(entry);
      }
    }
  }
  return lines;
}

void EmitDayStatistics(PageTemplate& page, const char* line, const std::string& folder, const std::string& prefix) {
  // The current year comes from the local clock, so it becomes the last year listed.
  for (const std::string& entry : DayStatisticsLines(folder, prefix, GetLocalTimeNow().Year)) {
    page.Emit(line, {{"@@UserStatsEntry@@", entry.c_str()}}, false);
  }
}
