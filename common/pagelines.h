// Small pieces the administration sites of both programs build their list
// pages with.
#pragma once

#include <string>

// A list entry "name - full name" names its entry before " - ".
std::string CutAtDash(const std::string& entry);
// A copy of a template line with one text replaced (any case), within one
// filled line's room.
std::string WithReplaced(const char* line, const char* from, const char* to);
