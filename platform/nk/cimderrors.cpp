// CIMD2 result texts.

#include "platform/nk/cimderrors.h"

#include <cstdio>

namespace {

// text points to a string literal, so a text returned from the table stays valid for the whole run
// and needs no freeing.
struct CodeText {
  int code;
  const char* text;
};

// Searched from the top by exact code, so the order serves the reader only, but a code entered
// twice would show just its first text. Gaps are allowed: 317 has no entry and comes out as
// "Unknown error 317". The negative entries must stay in step with the CIMD_RESULT_ values in
// oxelnk.h.
constexpr CodeText kTexts[] = {
    {-4, "No packet number free: too many submits outstanding"},
    {-3, "No answer from the SMSC in time"},
    {-2, "Message could not be sent to the SMSC"},
    {-1, "Not connected to the SMSC"},
    {0, "No error"},
    {1, "Unexpected operation"},
    {2, "Syntax error"},
    {3, "Unsupported parameter error"},
    {4, "Connection to message center lost"},
    {5, "No response from message center"},
    {6, "General system error"},
    {7, "Cannot find information"},
    {8, "Parameter formatting error"},
    {9, "Requested operation failed"},
    {10, "Temporary congestion error"},
    {100, "Invalid login"},
    {101, "Incorrect access type"},
    {102, "Too many users with this login ID"},
    {103, "Login refused by message center"},
    {104, "Invalid window size"},
    {105, "Windowing disabled"},
    {106, "Virtual SMS center-based barring"},
    {107, "Invalid subaddr"},
    {108, "Alias account, login refused"},
    {300, "Incorrect destination address"},
    {301, "Incorrect number of destination addresses"},
    {302, "Syntax error in user data parameter"},
    {303, "Incorrect bin/head/normal user data parameter combination"},
    {304, "Incorrect data coding scheme parameter usage"},
    {305, "Incorrect validity period parameters usage"},
    {306, "Incorrect originator address usage"},
    {307, "Incorrect PID parameter usage"},
    {308, "Incorrect first delivery parameter usage"},
    {309, "Incorrect reply path usage"},
    {310, "Incorrect status report request parameter usage"},
    {311, "Incorrect cancel enabled parameter usage"},
    {312, "Incorrect priority parameter usage"},
    {313, "Incorrect tariff class parameter usage"},
    {314, "Incorrect service description parameter usage"},
    {315, "Incorrect transport type parameter usage"},
    {316, "Incorrect message type parameter usage"},
    {318, "Incorrect MMS parameter usage"},
    {319, "Incorrect operation timer parameter usage"},
    {320, "Incorrect dialogue ID parameter usage"},
    {321, "Incorrect alpha originator address usage"},
    {322, "Invalid data for alpha numeric originator"},
};

// One buffer per thread, so threads asking at once don't overwrite each other's text. The longest
// int takes 11 characters, which with the 14 of "Unknown error " and the terminator makes 26,
// within the 40.
thread_local char t_unknown[40];

}  // namespace

// Never returns null, so the result can go straight into a format string's argument. Keep a copy
// of an unknown code's text if it must outlive the next such lookup.
const char* CimdErrorText(int code) {
  for (const CodeText& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  snprintf(t_unknown, sizeof t_unknown, "Unknown error %d", code);
  return t_unknown;
}
