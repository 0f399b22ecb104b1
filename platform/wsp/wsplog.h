// The WAP library's debug log: OXELWSPDEBUG.LOG in the debug-log folder of
// the program that loaded the library (the MMSC's log folder for the MMSC,
// the gateway's otherwise), through the library's own copy of the debug log.
#pragma once

#include <cstddef>

// One line under the tag; the first line points the log at its file.
void WspLog(const char* tag, const char* text);
void WspLogFormat(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A request or answer text, its credentials masked, as lines of the log.
void WspLogText(const char* tag, const char* text, size_t length);
