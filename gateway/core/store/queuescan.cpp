#include "gateway/core/store/queuescan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.h"
#include "gateway/core/store/counters.h"
#include "gateway/core/store/linknames.h"
#include "gateway/core/store/queuedirs.h"
#include "gateway/core/store/queuefile.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/names.h"

namespace {

std::string JoinPath(const char* folder, const char* name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

// Whether a listed entry is a folder (or a file), following a link.
bool EntryIs(const char* folder, const dirent* e, bool want_folder) {
  if (e->d_type == DT_DIR) return want_folder;
  if (e->d_type == DT_REG) return !want_folder;
  struct stat st;
  if (stat(JoinPath(folder, e->d_name).c_str(), &st) != 0) return false;
  return want_folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

std::string CurrentFolder(const QueueScanState* s) {
  return s->InSubFolder ? JoinPath(s->BaseFolder, s->SubFolder) : std::string(s->BaseFolder);
}

// Goes on from where the scan stands: the rest of the current folder's files,
// then the next sub-folders.
int ContinueScan(QueueScanState* s) {
  for (;;) {
    if (s->FileSearch) {
      std::string folder = CurrentFolder(s);
      while (dirent* e = readdir(s->FileSearch)) {
        // Names starting with "." are files still being written, and the
        // folder entries "." and "..".
        if (e->d_name[0] == '.') continue;
        if (!NameMatchesNoCase(e->d_name, s->Pattern)) continue;
        if (!EntryIs(folder.c_str(), e, false)) continue;
        if (s->InSubFolder) {
          std::snprintf(s->Result, sizeof s->Result, "%s/%s", s->SubFolder, e->d_name);
        } else {
          CopyBounded(s->Result, e->d_name, sizeof s->Result);
        }
        return 1;
      }
      closedir(s->FileSearch);
      s->FileSearch = nullptr;
      if (s->InSubFolder) RemoveStaleQueueSubdir(folder.c_str());
    }
    if (!s->FolderSearch) return 0;
    dirent* e;
    while ((e = readdir(s->FolderSearch)) != nullptr) {
      if (e->d_name[0] == '.') continue;
      if (std::strlen(e->d_name) >= sizeof s->SubFolder) continue;
      if (EntryIs(s->BaseFolder, e, true)) break;
    }
    if (!e) {
      closedir(s->FolderSearch);
      s->FolderSearch = nullptr;
      return 0;
    }
    CopyBounded(s->SubFolder, e->d_name, sizeof s->SubFolder);
    s->InSubFolder = true;
    s->FileSearch = opendir(CurrentFolder(s).c_str());
  }
}

// A setting of the retry rules as text: the link's own section first, then
// [SMSGW]. Empty when unset in both.
void ReadRetrySetting(const char* link, const char* key, char* out, uint32_t size) {
  out[0] = '\0';
  if (link && *link) {
    char section[512];
    LinkNameToSection(link, section, sizeof section);
    SMSIniGetProfileString(section, key, "", out, size);
  }
  if (!out[0]) SMSIniGetProfileString("SMSGW", key, "", out, size);
}

// The same as a number: decimal, a text that is not a number counts as 0,
// def when unset.
uint32_t RetrySetting(const char* link, const char* key, uint32_t def) {
  char value[64];
  ReadRetrySetting(link, key, value, sizeof value);
  if (!value[0]) return def;
  const char* p = value;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  return negative ? 0u - v : v;
}

// The wait of the n-th attempt: the first A - 1 go at once, then
// (M x (n - (A - 1)), or 1 when M is 0) x D, capped at X when X is not 0.
// Unsigned 32-bit arithmetic throughout.
uint32_t ScheduledWait(uint32_t n, uint32_t d, uint32_t m, uint32_t a, uint32_t x) {
  uint32_t a1 = a > 0 ? a - 1 : 0;
  if (n <= a1) return 0;
  uint32_t w = (m != 0 ? m * (n - a1) : 1u) * d;
  if (x != 0 && x < w) w = x;
  return w;
}

int64_t LocalToUnixMs(const LocalTime& t) { return FromLocalTime(t); }

}  // namespace

int FindFirstQueueFile(QueueScanState* state, const char* base_folder, const char* pattern) {
  CloseQueueFind(state);
  // Copies first: the caller may pass the state's own fields.
  std::string base = base_folder ? base_folder : "";
  std::string pat = pattern ? pattern : "*";
  CopyBounded(state->BaseFolder, base.c_str(), sizeof state->BaseFolder);
  CopyBounded(state->Pattern, pat.c_str(), sizeof state->Pattern);
  state->SubFolder[0] = '\0';
  state->Result[0] = '\0';
  state->InSubFolder = false;
  state->FolderSearch = opendir(state->BaseFolder);
  if (!state->FolderSearch) return 0;
  state->FileSearch = opendir(state->BaseFolder);
  if (ContinueScan(state)) return 1;
  CloseQueueFind(state);
  return 0;
}

int FindNextQueueFile(QueueScanState* state) {
  if (!state->FolderSearch && !state->FileSearch) {
    return FindFirstQueueFile(state, state->BaseFolder, state->Pattern);
  }
  return ContinueScan(state);
}

void CloseQueueFind(QueueScanState* state) {
  if (state->FileSearch) closedir(state->FileSearch);
  if (state->FolderSearch) closedir(state->FolderSearch);
  state->FileSearch = nullptr;
  state->FolderSearch = nullptr;
}

void RemoveStaleQueueSubdir(const char* folder) {
  struct stat st;
  if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  int64_t written_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  if (written_ms + 60000 >= ClockNowMs()) return;
  // Refused by the system while the folder holds anything, including a file
  // that a writer is still writing.
  rmdir(folder);
}

void CountQueuedFiles() {
  char folder[kQueueFolderSize];
  QueueScanState scan;
  uint32_t count = 0;
  if (GetQueueDir(folder, nullptr, 0, nullptr) &&
      FindFirstQueueFile(&scan, folder, "*.REQ")) {
    do {
      // The MMSC's notification queues are not the gateway's queue.
      bool mmsc = scan.InSubFolder && FindNoCase(scan.SubFolder, kMmscNotifyQueuePrefix) == scan.SubFolder;
      if (!mmsc) ++count;
    } while (FindNextQueueFile(&scan));
  }
  CloseQueueFind(&scan);
  if (count) AddStatsCounter(SMSQSIZE, count);

  GetSMSInDir(folder);
  const struct {
    const char* pattern;
    StatsCounterType type;
  } kInbound[] = {{"*.IN", SMSINQSIZE}, {"*.REC", SMSINQSIZE}, {"*.RCT", SMSRCPTQSIZE}};
  for (const auto& kind : kInbound) {
    count = 0;
    if (FindFirstQueueFile(&scan, folder, kind.pattern)) {
      do ++count;
      while (FindNextQueueFile(&scan));
    }
    CloseQueueFind(&scan);
    if (count) AddStatsCounter(kind.type, count);
  }
}

void ParseRetryTime(const char* text, LocalTime* out) {
  std::memset(out, 0, sizeof *out);
  bool digits = text != nullptr;
  for (int i = 0; digits && i < 14; ++i) digits = text[i] >= '0' && text[i] <= '9';
  if (!digits) {
    out->Year = 2000;
    out->Month = 1;
    out->Day = 1;
    return;
  }
  auto field = [&](int at, int len) {
    uint16_t v = 0;
    for (int i = 0; i < len; ++i) v = static_cast<uint16_t>(v * 10 + (text[at + i] - '0'));
    return v;
  };
  out->Year = field(0, 4);
  out->Month = field(4, 2);
  out->Day = field(6, 2);
  out->Hour = field(8, 2);
  out->Minute = field(10, 2);
  out->Second = field(12, 2);
}

void FormatRetryTimeOf(const LocalTime& t, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  std::snprintf(out, out_size, "%04u%02u%02u%02u%02u%02u", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second);
}

void FormatRetryTime(char* out, size_t out_size) {
  FormatRetryTimeOf(GetLocalTimeNow(), out, out_size);
}

int IsRetryDue(uint32_t attempts, const LocalTime& last, const char* link) {
  if (attempts == 0 || last.Year == 0) return 1;
  uint32_t wait = ScheduledWait(attempts, RetrySetting(link, "RetryDelay", 30),
                                RetrySetting(link, "RetryDelayMultiplier", 1),
                                RetrySetting(link, "RetryDelayAfterAttempts", 2),
                                RetrySetting(link, "RetryDelayMax", 0));
  return ClockNowMs() >= LocalToUnixMs(last) + static_cast<int64_t>(wait) * 1000 ? 1 : 0;
}

int GetRetryMaxAttempts(const char* link) {
  return static_cast<int>(RetrySetting(link, "RetryMaxAttempts", 20));
}

int GetQueueFileCreationTime(int fd, int64_t* unix_ms) {
  // The time that the first recorded failure kept travels with the file.
  std::string text;
  if (!ReadQueueFileText(fd, &text)) return 0;
  std::string queued;
  if (GetErrorDetailValue(text, "QueuedTime=", &queued)) {
    LocalTime t;
    ParseRetryTime(queued.c_str(), &t);
    *unix_ms = LocalToUnixMs(t);
    return 1;
  }
  return GetFileCreationTimeOfFd(fd, unix_ms);
}

int IsRetryMaxAgeExceeded(int fd, const char* link) {
  int64_t created;
  if (!GetQueueFileCreationTime(fd, &created)) return 0;
  uint32_t minutes = RetrySetting(link, "RetryMaxAge", 1440);
  return created + static_cast<int64_t>(minutes) * 60000 < ClockNowMs() ? 1 : 0;
}

int HasMinutesElapsed(uint32_t minutes, const LocalTime& t) {
  if (minutes == 0 || t.Year == 0) return 1;
  return ClockNowMs() >= LocalToUnixMs(t) + static_cast<int64_t>(minutes) * 60000 ? 1 : 0;
}

time_t GetLinkReconnectTime(uint32_t failures, const char* link) {
  uint32_t wait = 0;
  if (failures != 0) {
    char base[64];
    ReadRetrySetting(link, "InitRetryDelay", base, sizeof base);
    if (!base[0]) {
      // Without a configured delay: 20 s per failure, at most the cap.
      uint32_t cap = RetrySetting(link, "InitRetryDelayMax", 300);
      wait = 20u * failures;
      if (cap < wait) wait = cap;
    } else {
      wait = ScheduledWait(failures, RetrySetting(link, "InitRetryDelay", 0),
                           RetrySetting(link, "InitRetryDelayMultiplier", 1),
                           RetrySetting(link, "InitRetryDelayAfterAttempts", 1),
                           RetrySetting(link, "InitRetryDelayMax", 300));
    }
  }
  return ClockNowSeconds() + static_cast<time_t>(wait);
}
