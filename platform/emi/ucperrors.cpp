// UCP/EMI result texts.

#include "platform/emi/ucperrors.h"

#include <cstdio>

namespace {

// Pairs a result code with a string literal, which no caller has to free.
struct CodeText {
  int code;
  const char* text;
};

// UcpErrorText takes the first entry that has the code, so of a code listed twice only the earlier
// text would show. Gaps are allowed: 28 and 29 have no entry and get the unknown text.
constexpr CodeText kTexts[] = {
    {-4, "No transaction reference free: too many submits outstanding"},
    {-3, "No answer from the SMSC in time"},
    {-2, "Message could not be sent to the SMSC"},
    {-1, "Not connected to the SMSC"},
    {0, "No error"},
    {1, "Checksum error"},
    {2, "Syntax error"},
    {3, "Operation not supported by system"},
    {4, "Operation not allowed"},
    {5, "Call barring active"},
    {6, "AdC invalid"},
    {7, "Authentication failure"},
    {8, "Legitimisation code for all calls, failure"},
    {9, "GA not valid"},
    {10, "Repetition not allowed"},
    {11, "Legitimisation code for repetition, failure"},
    {12, "Priority call not allowed"},
    {13, "Legitimisation code for priority call, failure"},
    {14, "Urgent message not allowed"},
    {15, "Legitimisation code for urgent message, failure"},
    {16, "Reverse charging not allowed"},
    {17, "Legitimisation code for rev. charging, failure"},
    {18, "Deferred delivery not allowed"},
    {19, "New AC not valid"},
    {20, "New legitimisation code not valid"},
    {21, "Standard text not valid"},
    {22, "Time period not valid"},
    {23, "Message type not supported by system"},
    {24, "Message too long"},
    {25, "Requested standard text not valid"},
    {26, "Message type not valid for the pager type"},
    {27, "Message not found in SMSC"},
    {30, "Subscriber hang-up"},
    {31, "Fax group not supported"},
    {32, "Fax message type not supported"},
    {33, "Address already in list (60 series)"},
    {34, "Address not in list (60 series)"},
    {35, "List full, cannot add address to list (60 series)"},
    {36, "RPID already in use"},
    {37, "Delivery in progress"},
    {38, "Message forwarded"},
};

// One buffer per thread, so two threads asking for unknown codes cannot overwrite each other's
// text. It holds the 14 characters of the wording, at most 11 of an int, and the NUL.
thread_local char t_unknown[40];

}  // namespace

// Scans the table from the top. A known code returns its literal and leaves t_unknown alone, so an
// earlier unknown text survives it.
const char* UcpErrorText(int code) {
  for (const CodeText& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  snprintf(t_unknown, sizeof t_unknown, "Unknown error %d", code);
  return t_unknown;
}
