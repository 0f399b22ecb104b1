#include "platform/wsp/wsplog.h"

#include <errno.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/wsp/wsprequest.h"

namespace {

// The log moves to OXELWSPDEBUG.BAK past this size, so a library that logs
// every exchange never fills the disk.
constexpr uint64_t kLogMaxSize = 10u * 1024 * 1024;

std::once_flag g_setup;

void PointLog() {
  // The library's own copy of the common routines: its lines always go to
  // its file (no program switches them on), without thread numbers, and it
  // counts no heap blocks.
  Runtime.Debug = true;
  Runtime.DebugLineThreadNumber = false;
  Runtime.CountHeapBlocks = false;
  Runtime.DebugMaxSize = kLogMaxSize;
  const bool mmsc = std::strcmp(program_invocation_short_name, "mmsc") == 0;
  std::string folder = SharedDataDirectory();
  if (folder.empty()) return;
  folder += mmsc ? kMmscLogFolder : kLogFolder;
  CreateFolders(folder.c_str(), false);
  SetDebugLogFile(folder.c_str(), kWspDebugLogFile);
}

}  // namespace

void WspLog(const char* tag, const char* text) {
  std::call_once(g_setup, PointLog);
  DebugLog(tag, text);
}

void WspLogFormat(const char* tag, const char* format, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  WspLog(tag, text);
}

void WspLogText(const char* tag, const char* text, size_t length) {
  std::string masked = MaskCredentials(text, length);
  size_t pos = 0;
  while (pos < masked.size()) {
    size_t stop = masked.find('\n', pos);
    if (stop == std::string::npos) stop = masked.size();
    std::string line = masked.substr(pos, stop - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    WspLog(tag, line.c_str());
    pos = stop + 1;
  }
}
