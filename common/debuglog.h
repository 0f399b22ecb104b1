// The debug log: the one diagnostic channel of every routine. With
// Runtime.Debug on, each line goes to the debug log file of the deliverable
// (SMSDEBUG.LOG, MMSCDEBUG.LOG or SMPPDEBUG.LOG in the debug-log folder) as
//   "hh:mm:ss:mmm [thread] tag:  text" CR LF
// and every line, Debug on or off, is echoed to standard error as
// "tag: text". The file moves to ".BAK" at the first line after a start, at
// the first line of a new day and past Runtime.DebugMaxSize bytes.
//
// Also here: the file reads and writes that retry on a temporary shortage of
// system resources, and the hex dump of a buffer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Where the log lives: the debug-log folder (the programs set it from the
// account library's GetDebugLogDirectory at start; until then the data
// folder) and the file name (default SMSDEBUG.LOG; the MMSC uses
// MMSCDEBUG.LOG, the SMPP library SMPPDEBUG.LOG). The backup is the name with
// its last four characters replaced by ".BAK". Closes an open log, so the
// next line opens the new one. folder may be null to keep the current one.
void SetDebugLogFile(const char* folder, const char* file_name);

// Writes one debug line (see above). Control characters in the text (but the
// tab) are written as "\r", "\n" or "\xNN", line breaks at its very end
// dropped, so that a value from outside cannot end the line and forge one of
// its own. Returns the number of characters of the echo on standard error.
uint32_t DebugLog(const char* tag, const char* text);
// DebugLog with printf formatting; the text is cut at 16383 characters.
uint32_t DebugLogFormat(const char* tag, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Holds the echoes on standard error of the calling thread's debug lines
// while it lives and writes them in one call at its end (sooner once 4 KB
// gather): a web request that logs a handful of lines pays one write for
// them, not one each. The lines of the debug log file are never held, so a
// crash report still follows the last line written before it. A hold made
// while another of the thread lives adds to that one.
class DebugEchoHold {
 public:
  DebugEchoHold();
  ~DebugEchoHold();
  DebugEchoHold(const DebugEchoHold&) = delete;
  DebugEchoHold& operator=(const DebugEchoHold&) = delete;

 private:
  std::string held_;
  bool owner_ = false;
};

// Opens the log when it is closed: a file left from another day (its
// creation date, see docs/platform.md) is first moved to the backup. Returns
// 1 when the log is open.
int OpenDebugLog();
// Closes the log if open (main calls it at shutdown).
void CloseDebugLog();
// The descriptor of the open log, -1 when closed (async-signal-safe; the
// crash report writes its line through it).
int DebugLogDescriptor();

// Reads or writes count bytes, repeating the call while the system reports a
// temporary shortage of resources (EAGAIN, ENOBUFS, ENOMEM): at most 20 calls
// with pauses of attempt x 100 ms; the retries are reported in the debug log.
// Writes continue after a short write until every byte is written. Return 1
// on success (transferred holds the bytes moved), 0 on failure.
int ReadFileWithRetry(int fd, void* buffer, uint32_t count, uint32_t* transferred);
int WriteFileWithRetry(int fd, const void* buffer, uint32_t count, uint32_t* transferred);

// Writes the text without its NUL. Returns the bytes written, 0 on failure.
uint32_t WriteFileString(int fd, const char* text);
// Writes the text with every CR and LF turned into a blank, so it stays one
// line. Returns the bytes written, 0 on failure.
uint32_t WriteFileOneLine(int fd, const char* text);

// With Debug on: "Packet Length is %u bytes", then one line per 16 bytes:
// two groups of eight "%02X " with two blanks after each, and from column 60
// the bytes as characters (0x20..0x7E as themselves, others as a blank).
void DumpPacket(const char* tag, const void* data, uint32_t length);

// Tests replace the read and write calls under the retry routines (null puts
// back the system calls).
using ReadCall = ssize_t (*)(int fd, void* buffer, size_t count);
using WriteCall = ssize_t (*)(int fd, const void* buffer, size_t count);
void SetFileCallsForTest(ReadCall read_call, WriteCall write_call);
