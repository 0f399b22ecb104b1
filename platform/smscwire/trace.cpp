// The protocol trace of the SMSC client libraries.

#include "platform/smscwire/trace.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "platform/acct/oxelacct.h"

namespace {

// Atomic so that the trace calls can test it for each frame without taking g_lock, which guards
// g_folder.
std::atomic<bool> g_on{false};
std::mutex g_lock;
char g_folder[OXELACCT_PATH_SIZE] = "";

}  // namespace

int SetProtocolTrace(const char* file_name, int flag) {
  if (flag) {
    char folder[OXELACCT_PATH_SIZE] = "";
    std::lock_guard<std::mutex> guard(g_lock);
    // The library's debug lines carry no thread number and count no heap.
    Runtime.DebugLineThreadNumber = false;
    Runtime.CountHeapBlocks = false;
    // The log file is set only when the folder differs from the last one used, so switching the
    // trace on again in the same folder leaves the log file as it was.
    if (GetDebugLogDirectory(folder) && folder[0] != '\0' && std::strcmp(folder, g_folder) != 0) {
      std::memcpy(g_folder, folder, sizeof g_folder);
      SetDebugLogFile(g_folder, file_name);
    }
  }
  Runtime.Debug = flag != 0;
  g_on.store(flag != 0);
  return flag;
}

bool ProtocolTraceOn() { return g_on.load(); }

void TraceFrame(const char* tag, int socket, const char* direction, std::string_view frame) {
  if (!g_on.load()) return;
  // The copy gives the ending null that %s needs and a string_view may lack; a longer frame is cut
  // at 16000 bytes.
  std::string line(frame.substr(0, 16000));
  DebugLogFormat(tag, "(%08X) %s: %s", static_cast<unsigned>(socket), direction, line.c_str());
}

void TraceLine(const char* tag, int socket, const char* text) {
  if (!g_on.load()) return;
  DebugLogFormat(tag, "(%08X) %s", static_cast<unsigned>(socket), text);
}
