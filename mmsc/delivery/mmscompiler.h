// The MMS compiler program oxelpack of the program folder: started on a
// message header file (an argument vector, no shell) and awaited on its
// exit for up to 300 seconds; one still running then is stopped, so it
// cannot write a message after its caller has given up on it. The caller
// judges the run by the ".MMS" file beside the header file.
#pragma once

#include <string>

enum class MmsCompilerRun { NotStarted, Exited, TimedOut, WaitFailed };

// command_line gets the command as it would be typed (paths holding a blank
// in double quotes), for the debug log; exit_status the program's status
// when it exited; complaint (may be null) the first line the program wrote
// to its standard error (kept beside the header file while it runs).
MmsCompilerRun RunMmsCompiler(const std::string& header_path, int* exit_status, std::string* command_line,
                              std::string* complaint = nullptr);
