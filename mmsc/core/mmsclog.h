// The MMSC's transaction log: one comma-separated line per message event in
// MMSC-YYYYMMDD.LOG (local date) in the MMSC log folder, kept open until the
// day changes or the program stops, and echoed to standard output while the
// echo is on. Also the folder of an account's MMS notification queue.
//
// Line: "YYYY-MM-DD hh:mm:ss,<event>,<f1>,<f2>,<f3>,<f4>,<f5>" then ",<size>"
// when size is not 0, then CR LF. Each field is cleaned before it is written
// (CR and LF become blanks, "," becomes ";"), so a caller's text, such as a
// decoded request target, can neither add a line nor shift the columns.
//
// A file that cannot be opened drops the lines of that day (the console echo
// still shows them); nothing is reported. Any thread may write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Opens today's file when the log is closed and records the echo switch.
// Returns 1 when the log is open.
int OpenMMSCLog(bool echo);
// Writes one finished line (with its CR LF): reopens at a day change, then
// writes, then echoes.
void WriteMMSCLogLine(const char* line);
// Formats and writes one line (null fields are empty).
void WriteMMSCLog(const char* event, const char* f1, const char* f2, const char* f3, const char* f4,
                  const char* f5, uint32_t size);
// The line WriteMMSCLog would write at that local time, without CR LF.
std::string FormatMMSCLogLine(const char* event, const char* const fields[5], uint32_t size, unsigned year,
                              unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second);
// Closes the file (shutdown); the next line opens it again.
void CloseMMSCLog();

// The folder of the account's MMS notification queue: with UsersDir set in
// [SMSGW], <UsersDir>/<account>/MMSQ/ (no folder is created); otherwise the
// account's folder in the default users folder (created) plus "MMSQ/". The
// account name is made safe for a path. Empty when no folder can be named.
std::string GetUserMMSQDir(const char* account);
