#include "common/debuglog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/runtime.h"
#include "common/threads.h"
#include "platform/clock.h"
#include "platform/crash.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace {

constexpr int kNoDay = -1;
constexpr size_t kPathMax = 4096;

// Guards the descriptor, the day, the location and the writing of a line.
std::mutex g_lock;
std::atomic<int> g_fd{-1};
int g_day = kNoDay;  // day of the month at which the open log was opened
char g_folder[kPathMax] = "";
char g_name[256] = "";

std::atomic<uint64_t> g_clock_refresh_tick{0};
std::atomic<bool> g_clock_refreshed{false};

ssize_t SystemRead(int fd, void* b, size_t n) { return ::read(fd, b, n); }
ssize_t SystemWrite(int fd, const void* b, size_t n) { return ::write(fd, b, n); }
std::atomic<ReadCall> g_read{SystemRead};
std::atomic<WriteCall> g_write{SystemWrite};

// The log's path and its backup's (the name with its last four characters
// replaced by ".BAK"). Called under the lock.
void LogPaths(std::string* log, std::string* bak) {
  std::string folder = g_folder[0] ? g_folder : DataDirectory();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::string name = g_name[0] ? g_name : kGatewayDebugLogFile;
  *log = folder + name;
  std::string bak_name = name.size() >= 4 ? name.substr(0, name.size() - 4) : std::string();
  *bak = folder + bak_name + ".BAK";
}

void CloseLocked() {
  int fd = g_fd.exchange(-1);
  if (fd >= 0) close(fd);
}

// Moves the log to the backup: the old backup goes, the log takes its
// name (or is deleted when it cannot be renamed, so the new file starts
// empty). The pauses let readers that hold the old file see it go.
void RotateLocked(const std::string& log, const std::string& bak) {
  struct stat st;
  if (stat(log.c_str(), &st) != 0) return;  // nothing to move
  unlink(bak.c_str());
  SleepMs(1000);
  if (rename(log.c_str(), bak.c_str()) != 0) unlink(log.c_str());
  SleepMs(1000);
}

bool SameDate(const LocalTime& a, const LocalTime& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day;
}

// The date a log file was started: its birth time where the file system
// records one, else its last change.
bool FileStartDate(const char* path, LocalTime* out) {
  struct statx stx;
  if (statx(AT_FDCWD, path, 0, STATX_BTIME | STATX_MTIME, &stx) != 0) return false;
  int64_t sec = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
  *out = ToLocalTime(sec * 1000);
  return true;
}

int OpenLocked() {
  if (g_fd.load() >= 0) return 1;
  std::string log, bak;
  LogPaths(&log, &bak);
  LocalTime today = GetLocalTimeNow();
  LocalTime started;
  if (FileStartDate(log.c_str(), &started) && !SameDate(started, today)) {
    RotateLocked(log, bak);
  }
  // A file created here is a new inode and so carries its own birth time;
  // nothing is inherited from a file that had the name before.
  int fd = open(log.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
  g_day = today.Day;  // also after a failed open: the next try is the next rotation point
  g_fd.store(fd);
  return fd >= 0 ? 1 : 0;
}

void RefreshCrashClockNow() {
  uint64_t now = GetTickCount64ms();
  uint64_t last = g_clock_refresh_tick.load();
  if (!g_clock_refreshed.load() || now - last >= 60000) {
    g_clock_refresh_tick.store(now);
    g_clock_refreshed.store(true);
    RefreshCrashClock();
  }
}

bool IsResourceShortage(int e) { return e == EAGAIN || e == ENOBUFS || e == ENOMEM; }

void ReportRetries(const char* tag, unsigned attempts, bool ok) {
  if (attempts == 0) return;
  if (ok) {
    DebugLogFormat(tag, "Debug:  ERROR_NO_SYSTEM_RESOURCES triggered %u retry attempt%s", attempts,
                   attempts == 1 ? "" : "s");
  } else {
    DebugLog(tag, "Debug:  ERROR_NO_SYSTEM_RESOURCES failed");
  }
}

}  // namespace

void SetDebugLogFile(const char* folder, const char* file_name) {
  std::lock_guard<std::mutex> lock(g_lock);
  CloseLocked();
  if (folder) snprintf(g_folder, sizeof g_folder, "%s", folder);
  if (file_name) snprintf(g_name, sizeof g_name, "%s", file_name);
  g_day = kNoDay;  // the next line starts the log as after a start
}

int OpenDebugLog() {
  std::lock_guard<std::mutex> lock(g_lock);
  return OpenLocked();
}

void CloseDebugLog() {
  std::lock_guard<std::mutex> lock(g_lock);
  CloseLocked();
}

int DebugLogDescriptor() { return g_fd.load(); }

namespace {

// The text of one line: control characters (but the tab) written as "\r",
// "\n" or "\xNN", so that no value from outside (a request, a PDU's field)
// can end the line and write one of its own; line breaks at the very end are
// dropped, as the log ends every line itself.
std::string EscapedLineText(const char* text) {
  size_t length = strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  std::string out;
  out.reserve(length);
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += '\t';
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Writes the whole line (after a short write the rest). Not
// WriteFileString: its retry report would come back here. Returns the
// characters written.
size_t WriteLine(int fd, const std::string& line) {
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(fd, line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  return off;
}

// While a DebugEchoHold of the thread is alive, its echoes gather here.
thread_local std::string* t_held_echo = nullptr;
// A hold writes what it gathered once it passes this size.
constexpr size_t kMostHeldEcho = 4096;

// The echo "tag: text" LF on standard error, written in one call straight
// to the descriptor: the stream's lock would make every thread that logs
// wait for the others, and the stream is unbuffered, so what it wrote
// before is out already and the order of lines stays; under a hold of the
// thread it is added to the held echoes. Returns the characters written or
// held.
uint32_t EchoToStandardError(const char* tag, const std::string& text) {
  const size_t length = strlen(tag) + text.size() + 3;
  if (std::string* held = t_held_echo) {
    held->append(tag).append(": ").append(text).append("\n");
    if (held->size() >= kMostHeldEcho) {
      WriteLine(STDERR_FILENO, *held);
      held->clear();
    }
    return static_cast<uint32_t>(length);
  }
  std::string echo;
  echo.reserve(length);
  echo.append(tag).append(": ").append(text).append("\n");
  return static_cast<uint32_t>(WriteLine(STDERR_FILENO, echo));
}

}  // namespace

uint32_t DebugLog(const char* tag, const char* raw_text) {
  if (!tag) tag = "";
  const std::string escaped = EscapedLineText(raw_text ? raw_text : "");
  const char* text = escaped.c_str();
  RefreshCrashClockNow();
  if (Runtime.Debug) {
    LocalTime now = GetLocalTimeNow();
    {
      std::lock_guard<std::mutex> lock(g_lock);
      int fd = g_fd.load();
      if (fd >= 0 && Runtime.DebugMaxSize != 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > Runtime.DebugMaxSize) {
          g_day = kNoDay;
        }
      }
      if (g_day != now.Day) {
        CloseLocked();
        std::string log, bak;
        LogPaths(&log, &bak);
        RotateLocked(log, bak);
        OpenLocked();
      }
    }
    char prefix[64];
    if (Runtime.DebugLineThreadNumber) {
      snprintf(prefix, sizeof prefix, "%02u:%02u:%02u:%03u [%u] ", now.Hour, now.Minute, now.Second,
               now.Milliseconds, GetThreadNumber());
    } else {
      snprintf(prefix, sizeof prefix, "%02u:%02u:%02u:%03u ", now.Hour, now.Minute, now.Second,
               now.Milliseconds);
    }
    std::string line;
    line.reserve(strlen(prefix) + strlen(tag) + strlen(text) + 5);
    line.append(prefix).append(tag).append(":  ").append(text).append("\r\n");
    std::lock_guard<std::mutex> lock(g_lock);
    int fd = g_fd.load();
    if (fd >= 0) WriteLine(fd, line);
  }
  return EchoToStandardError(tag, escaped);
}

DebugEchoHold::DebugEchoHold() {
  if (!t_held_echo) {
    t_held_echo = &held_;
    owner_ = true;
  }
}

DebugEchoHold::~DebugEchoHold() {
  if (!owner_) return;
  t_held_echo = nullptr;
  if (!held_.empty()) WriteLine(STDERR_FILENO, held_);
}

uint32_t DebugLogFormat(const char* tag, const char* format, ...) {
  char text[16384];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  return DebugLog(tag, text);
}

namespace {

// The loop of both retrying routines: move bytes until count is reached,
// repeating a call that fails for a resource shortage (at most 20 calls for
// one shortage run, pauses of attempt x 100 ms). A read ends early at the end
// of the file; a write that moves nothing has failed.
template <typename Move>
int TransferWithRetry(const char* tag, bool is_read, uint32_t count, uint32_t* transferred, Move move) {
  uint32_t done = 0;
  unsigned attempts = 0;
  bool ok = true;
  while (done < count) {
    ssize_t n = move(done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n == 0) {
      if (!is_read) ok = false;
      break;
    }
    if (errno == EINTR) continue;
    if (IsResourceShortage(errno)) {
      ++attempts;
      SleepMs(attempts * 100);
      if (attempts < 20) continue;
    }
    ok = false;
    break;
  }
  if (transferred) *transferred = done;
  int saved = errno;
  ReportRetries(tag, attempts, ok);
  errno = saved;
  return ok ? 1 : 0;
}

}  // namespace

int ReadFileWithRetry(int fd, void* buffer, uint32_t count, uint32_t* transferred) {
  char* p = static_cast<char*>(buffer);
  return TransferWithRetry("ReadFileWithRetry", true, count, transferred,
                           [&](uint32_t done) { return g_read.load()(fd, p + done, count - done); });
}

int WriteFileWithRetry(int fd, const void* buffer, uint32_t count, uint32_t* transferred) {
  const char* p = static_cast<const char*>(buffer);
  return TransferWithRetry("WriteFileWithRetry", false, count, transferred,
                           [&](uint32_t done) { return g_write.load()(fd, p + done, count - done); });
}

uint32_t WriteFileString(int fd, const char* text) {
  if (!text) return 0;
  size_t len = strlen(text);
  if (len > UINT32_MAX) len = UINT32_MAX;
  uint32_t written = 0;
  if (!WriteFileWithRetry(fd, text, static_cast<uint32_t>(len), &written)) return 0;
  return written;
}

uint32_t WriteFileOneLine(int fd, const char* text) {
  if (!text) return 0;
  std::string copy(text);
  for (char& c : copy) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return WriteFileString(fd, copy.c_str());
}

void DumpPacket(const char* tag, const void* data, uint32_t length) {
  if (!Runtime.Debug) return;
  DebugLogFormat(tag, "Packet Length is %u bytes", length);
  if (!data) return;
  static const char kHex[] = "0123456789ABCDEF";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (uint32_t off = 0; off < length; off += 16) {
    uint32_t n = length - off < 16 ? length - off : 16;
    char line[80];
    std::memset(line, ' ', 78);
    for (uint32_t i = 0; i < n; ++i) {
      // "%02X " per byte, two blanks after each group of eight.
      size_t col = i * 3 + (i >= 8 ? 2 : 0);
      line[col] = kHex[p[off + i] >> 4];
      line[col + 1] = kHex[p[off + i] & 15];
      unsigned char c = p[off + i];
      line[60 + i] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : ' ';
    }
    line[60 + n] = '\0';
    DebugLog(tag, line);
  }
}

void SetFileCallsForTest(ReadCall read_call, WriteCall write_call) {
  g_read.store(read_call ? read_call : SystemRead);
  g_write.store(write_call ? write_call : SystemWrite);
}
