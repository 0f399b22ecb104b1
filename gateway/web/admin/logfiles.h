// The log files on the administration site: /ADMIN/LOGFILES lists them
// from the template LOGFILES.HTM, and with the parameter LogFile sends one of
// them as plain text.
#pragma once

#include <string>
#include <vector>

struct WebRequest;

// Answers a GET or a POST of /ADMIN/LOGFILES.
void ProcessAdminRequestLogFiles(WebRequest* request);

// The names the list shows, in its order: "*DEBUG.LOG" of the debug-log
// folder, then of the MMSC's debug-log folder when that is another one;
// "SMS*.LOG" of the log folder but SMSDEBUG.LOG; "MMS*.LOG" of the MMSC's log
// folder but MMSCDEBUG.LOG and OXELWSPDEBUG.LOG. Only plain files are listed
// (no folders, no links), within a folder in the order it gives them.
std::vector<std::string> ListLogFileNames();

// The file name a LogFile value asks for: the value cut at its first "/"
// and at its first "\"; empty when what remains holds no ".LOG" (any case).
std::string LogFileRequestName(const char* value);

// The path of the log file of that plain name, looked for without regard to
// case in the private data folder, the log folder, the debug-log folder, the
// MMSC's log folder and the MMSC's debug-log folder, in that order, so every
// listed file can be fetched; only a regular file that is no link
// counts. Empty when there is none.
std::string FindLogFile(const std::string& name);
