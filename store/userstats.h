// The day statistics of a user's quota files as the administration sites
// show them: one line per day with messages and one TOTAL line per month.
#pragma once

#include <string>
#include <vector>

class PageTemplate;

// The lines of the quota files "<prefix><year>.QTA" in folder (ending with
// "/"; names found without regard to case), for the years 2000 to this_year:
// "January 5, 2024 -- 3 messages" for each day with a count, then after each
// month with messages "TOTAL - January 2024 -- 7 messages". A year divisible
// by 4 has 366 days; missing bytes of a file count as 0.
std::vector<std::string> DayStatisticsLines(const std::string& folder, const std::string& prefix,
                                            unsigned this_year);

// The same lines for the years up to the current one, each output as the
// template line with "@@UserStatsEntry@@" replaced, without a line end.
void EmitDayStatistics(PageTemplate& page, const char* line, const std::string& folder, const std::string& prefix);
