// The event sink for the operator: start, stop and failures. Each entry goes
// to syslog(3) under the identifier "QorSMS" and, as the same line, to
// EVENT.LOG in the log folder, so an operator without a syslog daemon still
// sees it.
#pragma once

// The kinds of entry (the alert types): 0 information, 1 error, 2 warning;
// any other value is written as a warning.
enum EventLogType { EventInformation = 0, EventError = 1, EventWarning = 2 };

// The folder of EVENT.LOG (the programs set their log folder at start).
// Until it is set, entries go to syslog only.
void SetEventLogFolder(const char* folder);

// Writes one entry: the text is cut at 1023 characters and CR and LF become
// blanks, so one entry is one line. The EVENT.LOG line is
//   "YYYY-MM-DD hh:mm:ss <Information|Error|Warning>: <text>" CR LF
// in local time. Returns 1 when the EVENT.LOG line was written, 0 otherwise
// (syslog gives no result).
int WriteEventLog(int type, const char* text);
