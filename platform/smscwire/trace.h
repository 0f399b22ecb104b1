// The protocol trace of an SMSC client library: with debug mode on, every
// frame sent and read goes to the library's own debug log (UCPDEBUG.LOG,
// CIMDDEBUG.LOG in the debug-log folder), secrets masked by the caller.
#pragma once

#include <string_view>

// Points the library's copy of the debug log at file_name in the account
// library's debug-log folder and sets debug mode. Returns the flag.
int SetProtocolTrace(const char* file_name, int flag);
bool ProtocolTraceOn();

// One line "(socket) sent|read: frame" under tag, control characters shown
// as escapes by the debug log.
void TraceFrame(const char* tag, int socket, const char* direction, std::string_view frame);
// A line of its own.
void TraceLine(const char* tag, int socket, const char* text);
