#include "gateway/core/bulkqueue.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/fileutil.h"
#include "common/runtime.h"
#include "common/templates.h"
#include "common/text.h"
#include "store/bulkjobfile.h"
#include "store/counters.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "store/storesettings.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace {

constexpr char kTag[] = "ThreadProcessBulkQ";
constexpr uint32_t kMaxTemplates = 100;
constexpr int kMaxSweeps = 20;

void (*g_published_hook)(const char* path) = nullptr;

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }

// The entry of folder named like name without regard to case, as a path;
// empty when there is none.
std::string FindEntry(const std::string& folder, const char* name) {
  char real[256];
  if (!FindNameNoCase(folder.c_str(), name, real, sizeof real)) return std::string();
  return folder + real;
}

// Creates a file that appears under its name already locked (flock): it is
// made under a hidden temporary name, locked, then renamed into place without
// replacing anything. A bulk thread therefore never sees the file unlocked
// while its writer still needs it. Returns the descriptor or -1.
int CreateHeldFile(const std::string& path) {
  PendingFile f;
  if (!PendingFileCreate(&f, path.c_str())) return -1;
  if (!LockDescriptor(f.fd, 0) || !RenameNoReplace(f.temp_path.c_str(), path.c_str())) {
    int saved = errno;
    PendingFileAbort(&f);
    errno = saved;
    return -1;
  }
  return f.fd;
}

// Removes CR, LF and NUL (and, for a file name, "=" which ends the name in a
// list line).
std::string OneLine(const char* text, bool file_name) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\r' || *p == '\n') continue;
    out.push_back(file_name && *p == '=' ? '-' : *p);
  }
  return out;
}

int CompleteList(BulkJobWriter* job) {
  if (job->List < 0) return 1;
  int ok = fdatasync(job->List) == 0;
  if (close(job->List) != 0) ok = 0;
  job->List = -1;
  if (!ok) DebugLogFormat(kTag, "Error %u writing list %u of %s", static_cast<unsigned>(errno),
                          job->Lists, job->Folder);
  return ok;
}

// Rewrites the offset in the open progress file. The queue files before it
// are already on disk, so a record that is lost (power failure) only makes
// the next run look at them again.
void UpdateProgress(int fd, const BulkListProgress& p) {
  std::string next = FormatBulkListProgressNumber(p.Next);
  if (fd < 0 || pwrite(fd, next.data(), next.size(), static_cast<off_t>(BulkListProgressNumberOffset(p))) !=
                    static_cast<ssize_t>(next.size())) {
    DebugLogFormat(kTag, "Error %u recording the progress of a list", static_cast<unsigned>(errno));
  }
}

// ---- Expansion ---------------------------------------------------------------------

enum PublishResult { kPublished, kAlreadyOurs, kNameTaken, kPublishError };

// 1 when the file at path holds what the expansion would write there: it was
// written by an earlier run of this list that ended before recording it (a
// link thread may since have added its "[ErrorDetail]" section).
bool HoldsSameMessage(const std::string& path, const std::string& content) {
  std::string text;
  if (!ReadWholeFile(path.c_str(), &text) || text.compare(0, content.size(), content) != 0) {
    return false;
  }
  const char* rest = SkipWhiteSpace(text.c_str() + content.size());
  return *rest == '\0' || strncasecmp(rest, "[ErrorDetail]", 13) == 0;
}

PublishResult PublishPart(const std::string& folder, const std::string& name,
                          const std::string& content) {
  std::string path = folder + name;
  if (path.size() >= kQueueFolderSize) return kNameTaken;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (WriteFileCreateNew(path.c_str(), content.data(), content.size())) return kPublished;
    if (errno == EEXIST) return HoldsSameMessage(path, content) ? kAlreadyOurs : kNameTaken;
    // A queue scan removes output folders that stood empty for a minute.
    if (errno != ENOENT || !CreateFolders(folder.c_str(), false)) break;
  }
  DebugLogFormat(kTag, "Error %u creating %s", static_cast<unsigned>(errno), path.c_str());
  return kPublishError;
}

void Published(const char* path) {
  AddStatsCounter(SMSQSIZE, 1);
  if (g_published_hook) g_published_hook(path);
}

// The name of part k: the list's name with the part number in place of the
// placeholder, made safe for a path. Leading dots become "-" too: the link
// threads never look at hidden names, so such a file would never be sent.
std::string PartName(const std::string& name, uint32_t k) {
  char buf[kQueueFolderSize];
  CopyBounded(buf, name.c_str(), sizeof buf);
  char number[16];
  std::snprintf(number, sizeof number, "%u", k);
  ReplaceTagNoCase(buf, kBulkPartPlaceholder, number, sizeof buf);
  char safe[kQueueFolderSize];
  MakePathSafeName(buf, safe, sizeof safe);
  for (char* p = safe; *p == '.'; ++p) *p = '-';
  return safe;
}

// A segmented message's name with a new reference: in "...-<ref>-<parts>-@@CTR@@..."
// the reference is replaced. Returns 0 when the name is not of that form.
int WithNewReference(const std::string& name, std::string* out) {
  const char* start = name.c_str();
  const char* tag = FindNoCase(start, kBulkPartPlaceholder);
  if (!tag || tag == start || tag[-1] != '-') return 0;
  size_t parts_end = static_cast<size_t>(tag - start) - 1;  // the "-" before the tag
  size_t parts_dash = name.rfind('-', parts_end - 1);
  if (parts_dash == std::string::npos || parts_dash == 0) return 0;
  size_t ref_dash = name.rfind('-', parts_dash - 1);
  if (ref_dash == std::string::npos) return 0;
  char reference[16];
  std::snprintf(reference, sizeof reference, "%x", NextUniqueId());
  *out = name.substr(0, ref_dash + 1) + reference + name.substr(parts_dash);
  return 1;
}

// Writes the queue files of one recipient line, one per template. Returns 1
// when every part is in the queue (now or from an earlier run), 0 when one
// could not be written: the line is then tried again later.
int ExpandRecipient(const std::string& folder, std::string name, const char* recipient,
                    const char* route, const std::vector<std::string>& templates) {
  std::vector<std::string> contents;
  for (const std::string& t : templates) {
    std::string text = t;
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    FormatQueueFile(QueueFileValues().Set(QueueKey::PhoneNumber, recipient).Set(QueueKey::SMSCRoute, route),
                    QueueFileVariant::Recipient, &text);
    contents.push_back(std::move(text));
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool any_queued = false;
    bool renamed = false;
    for (uint32_t k = 1; k <= contents.size(); ++k) {
      const std::string& content = contents[k - 1];
      std::string part = PartName(name, k);
      PublishResult r = PublishPart(folder, part, content);
      if (r == kPublished) Published((folder + part).c_str());
      if (r == kPublished || r == kAlreadyOurs) {
        any_queued = true;
        continue;
      }
      if (r == kPublishError) return 0;
      // The name belongs to another message, which stays as it is.
      std::string other;
      if (!any_queued && attempt == 0 && WithNewReference(name, &other)) {
        DebugLogFormat(kTag, "%s%s exists already; the message gets a new reference",
                       folder.c_str(), part.c_str());
        name = other;
        renamed = true;
        break;
      }
      char path[kQueueFolderSize];
      if (!CreateUniqueFile(path, folder.c_str(), "req", content.data(), content.size())) return 0;
      DebugLogFormat(kTag, "%s%s exists already; queued as %s", folder.c_str(), part.c_str(), path);
      Published(path);
      any_queued = true;
    }
    if (!renamed) return 1;
  }
  return 1;
}

enum ListResult { kListDone, kListSkipped, kListStopped };

// Expands one list file into its output folder. The list is deleted when
// every line is in the queue.
ListResult ExpandBulkList(const std::string& job, const std::string& list_name,
                          const std::vector<std::string>& templates) {
  std::string list_path = job + list_name;
  FileClaim claim;
  // The writer holds a list until it is complete.
  if (ClaimFile(list_path.c_str(), O_RDWR, &claim) != ClaimOk) return kListSkipped;

  std::string progress_path =
      job + list_name.substr(0, list_name.size() - 4) + kBulkListProgressExtension;
  BulkListProgress progress;
  std::string progress_text;
  if (!ReadWholeFile(progress_path.c_str(), &progress_text) || !ParseBulkListProgress(progress_text, &progress)) {
    char folder_name[32];
    std::snprintf(folder_name, sizeof folder_name, kBulkOutputFolderFormat,
                  NextUniqueId() & 0xFFFFu);
    progress.Folder = folder_name;
    progress.Next = 0;
    std::string text = FormatBulkListProgress(progress);
    if (!WriteFileAtomic(progress_path.c_str(), text.data(), text.size())) {
      DebugLogFormat(kTag, "Error %u writing %s", static_cast<unsigned>(errno),
                     progress_path.c_str());
      ReleaseClaim(&claim);
      return kListSkipped;
    }
  }
  char out[kQueueFolderSize];
  std::string text;
  if (!GetQueueDir(out, progress.Folder.c_str(), 0, nullptr) || !CreateFolders(out, false) ||
      !ReadQueueFileText(claim.fd, &text)) {
    DebugLogFormat(kTag, "Error %u preparing %s", static_cast<unsigned>(errno), list_path.c_str());
    ReleaseClaim(&claim);
    return kListSkipped;
  }
  std::string folder = out;
  int progress_fd = open(progress_path.c_str(), O_RDWR | O_CLOEXEC);

  ListResult result = kListDone;
  size_t pos = progress.Next < text.size() ? static_cast<size_t>(progress.Next) : text.size();
  while (pos < text.size()) {
    if (Stopping()) {
      result = kListStopped;
      break;
    }
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
      // A writer that died in the middle of a line: half a recipient is no
      // recipient.
      DebugLogFormat(kTag, "%s: incomplete last line skipped: %s", list_path.c_str(),
                     text.c_str() + pos);
      pos = text.size();
      break;
    }
    size_t next = end;
    while (next < text.size() && (text[next] == '\r' || text[next] == '\n')) ++next;
    std::string line = text.substr(pos, end - pos);
    BulkListLine entry;
    if (ParseBulkListLine(line.data(), &entry)) {
      if (!ExpandRecipient(folder, entry.FileName, entry.Recipient, entry.Route, templates)) {
        result = kListSkipped;
        break;
      }
    } else if (*SkipWhiteSpace(line.data())) {
      DebugLogFormat(kTag, "%s: line without \"=\" skipped: %s", list_path.c_str(), SkipWhiteSpace(line.data()));
    }
    pos = next;
    progress.Next = pos;
    UpdateProgress(progress_fd, progress);
  }
  if (progress_fd >= 0) close(progress_fd);
  if (result != kListDone) {
    ReleaseClaim(&claim);
    return result;
  }
  // The list goes first: a progress record without its list is harmless,
  // while a list without its record would be expanded again.
  DeleteClaimedFile(list_path.c_str(), &claim);
  unlink(progress_path.c_str());

  // Flow control: the next list waits until the link threads have taken
  // most of this one.
  uint32_t half = MaxQDirEntriesInEffect() / 2;
  if (half < 2) half = 2;
  std::string pattern = folder + "*.REQ";
  bool waited = false;
  while (!Stopping() && CountFiles(pattern.c_str()) >= half) {
    if (!waited) {
      DebugLog(kTag, "Waiting on q directory");
      DebugLog(kTag, folder.c_str());
      waited = true;
    }
    SleepMs(1000);
  }
  if (waited) DebugLog(kTag, "Done waiting on q directory");
  return kListDone;
}

// ---- Jobs -------------------------------------------------------------------------------

std::mutex g_reported_mutex;
std::set<std::string> g_reported_jobs;

// Says once per job and process that a job cannot be expanded.
void ReportKeptJob(const std::string& job) {
  std::lock_guard<std::mutex> lock(g_reported_mutex);
  if (!g_reported_jobs.insert(job).second) return;
  DebugLogFormat(kTag, "%s has no M1.REQ: the job is kept for the operator", job.c_str());
}

// 1 while the job's writer holds its build marker.
bool BuildMarkerHeld(const std::string& job) {
  std::string marker = FindEntry(job, kBulkBuildMarkerFile);
  if (marker.empty()) return false;
  FileClaim claim;
  ClaimResult r = ClaimFile(marker.c_str(), O_RDONLY, &claim);
  if (r == ClaimOk) ReleaseClaim(&claim);
  return r == ClaimBusy;
}

// 1 when the job has lists to expand, or its writer has finished and only
// its removal is left (the last list may have been expanded before the
// writer deleted its build marker).
bool JobWantsWork(const std::string& job) {
  std::string lists = job + kBulkListFilePattern;
  if (FileExists(lists.c_str())) return true;
  char first[16];
  std::snprintf(first, sizeof first, kBulkTemplateFileFormat, 1u);
  return !FindEntry(job, first).empty() && !BuildMarkerHeld(job);
}

// 1 when the job carries a schedule that lies after the current minute. A
// schedule that has come is deleted.
bool ScheduledForLater(const std::string& job) {
  std::vector<std::string> markers = ListFolder(job.c_str(), kBulkScheduleMarkerPattern, EntryKind::Files);
  if (markers.empty()) return false;
  const std::string& name = markers.front();
  const size_t p = std::strlen(kBulkScheduleMarkerPrefix);
  unsigned v[5] = {0, 0, 0, 0, 0};
  const int widths[5] = {4, 2, 2, 2, 2};
  size_t at = p;
  for (int i = 0; i < 5; ++i) {
    for (int d = 0; d < widths[i]; ++d, ++at) {
      if (at >= name.size() || name[at] < '0' || name[at] > '9') return false;  // not of the form: ignored
      v[i] = v[i] * 10 + static_cast<unsigned>(name[at] - '0');
    }
  }
  LocalTime when{};
  when.Year = static_cast<uint16_t>(v[0]);
  when.Month = static_cast<uint16_t>(v[1]);
  when.Day = static_cast<uint16_t>(v[2]);
  when.Hour = static_cast<uint16_t>(v[3]);
  when.Minute = static_cast<uint16_t>(v[4]);
  if (IsLaterMinute(when, GetLocalTimeNow())) return true;
  unlink((job + name).c_str());
  return false;
}

// Works on one job. Returns 1 when it did (0: scheduled for later, or another
// thread has it).
int ProcessBulkJob(const std::string& job) {
  if (ScheduledForLater(job)) return 0;
  std::string lock_path = job + kBulkWorkLockFile;
  int lock = CreateFileWithRetry(lock_path.c_str(), O_RDWR | O_CREAT, 0);
  if (lock < 0) return 0;

  std::vector<std::string> templates;
  for (uint32_t n = 1; n <= kMaxTemplates; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, kBulkTemplateFileFormat, n);
    std::string path = FindEntry(job, name);
    std::string text;
    if (path.empty() || !ReadWholeFile(path.c_str(), &text)) break;
    templates.push_back(std::move(text));
  }
  if (templates.empty()) {
    // Its recipients were charged and logged: the operator decides.
    ReportKeptJob(job);
    unlink(lock_path.c_str());
    close(lock);
    return 1;
  }

  std::string lists_pattern = job + kBulkListFilePattern;
  for (int sweep = 0; sweep < kMaxSweeps && !Stopping(); ++sweep) {
    std::vector<std::string> lists = ListFolder(job.c_str(), kBulkListFilePattern, EntryKind::Files);
    if (lists.empty()) break;
    std::sort(lists.begin(), lists.end());
    for (const std::string& list : lists) {
      if (Stopping() || ExpandBulkList(job, list, templates) == kListStopped) break;
    }
  }

  std::string marker = FindEntry(job, kBulkBuildMarkerFile);
  bool building = false;
  if (!marker.empty()) {
    FileClaim claim;
    ClaimResult r = ClaimFile(marker.c_str(), O_RDONLY, &claim);
    if (r == ClaimOk) {
      // The writer is gone: the job ends with the lists it has.
      building = !DeleteClaimedFile(marker.c_str(), &claim);
    } else {
      building = r != ClaimGone;
    }
  }
  bool finished = !building && !FileExists(lists_pattern.c_str());
  if (finished) {
    DeleteDirectoryTree(job.c_str());
  } else {
    unlink(lock_path.c_str());
  }
  close(lock);
  return 1;
}

}  // namespace

// ---- Writing a job ---------------------------------------------------------------------

int BeginBulkJob(BulkJobWriter* job, const LocalTime* schedule) {
  *job = BulkJobWriter();
  char dir[kQueueFolderSize];
  GetBulkQueueDir(dir);
  std::string folder;
  for (int attempt = 0;; ++attempt) {
    char name[160];
    std::snprintf(name, sizeof name, "%s%08X", QueueStoreSettings.MessageIDPrefix, NextUniqueId());
    folder = std::string(dir) + name + "/";
    if (dir[0] && folder.size() < kQueueFolderSize && mkdir(folder.c_str(), 0770) == 0) break;
    if (!dir[0] || folder.size() >= kQueueFolderSize || errno != EEXIST || attempt >= 1000) {
      DebugLogFormat(kTag, "Error %u creating the bulk job %s", static_cast<unsigned>(errno),
                     folder.c_str());
      return 0;
    }
  }
  CopyBounded(job->Folder, folder.c_str(), sizeof job->Folder);
  job->BuildMarker = CreateHeldFile(folder + kBulkBuildMarkerFile);
  bool ok = job->BuildMarker >= 0;
  if (ok && schedule && schedule->Year != 0 && IsLaterMinute(*schedule, GetLocalTimeNow())) {
    char marker[64];
    std::snprintf(marker, sizeof marker, "%s%04u%02u%02u%02u%02u.FLG", kBulkScheduleMarkerPrefix,
                  schedule->Year, schedule->Month, schedule->Day, schedule->Hour,
                  schedule->Minute);
    ok = WriteFileCreateNew((folder + marker).c_str(), "", 0);
  }
  if (!ok) {
    DebugLogFormat(kTag, "Error %u creating the bulk job %s", static_cast<unsigned>(errno),
                   folder.c_str());
    AbandonBulkJob(job);
    return 0;
  }
  return 1;
}

int AddBulkJobTemplate(BulkJobWriter* job, uint32_t part, const void* text, size_t length) {
  if (job->BuildMarker < 0 || part < 1 || part > kMaxTemplates || job->Lists != 0) return 0;
  char name[16];
  std::snprintf(name, sizeof name, kBulkTemplateFileFormat, part);
  std::string path = std::string(job->Folder) + name;
  if (WriteFileCreateNew(path.c_str(), text, length)) return 1;
  DebugLogFormat(kTag, "Error %u writing %s", static_cast<unsigned>(errno), path.c_str());
  return 0;
}

int AddBulkJobRecipient(BulkJobWriter* job, const char* file_name, const char* recipient,
                        const char* route) {
  if (job->BuildMarker < 0) return 0;
  if (job->List < 0 || job->InList >= MaxQDirEntriesInEffect()) {
    if (!CompleteList(job)) return 0;
    char name[32];
    std::snprintf(name, sizeof name, kBulkListFileFormat, job->Lists + 1);
    std::string path = std::string(job->Folder) + name;
    job->List = CreateHeldFile(path);
    if (job->List < 0) {
      DebugLogFormat(kTag, "Error %u creating %s", static_cast<unsigned>(errno), path.c_str());
      return 0;
    }
    ++job->Lists;
    job->InList = 0;
  }
  std::string line;
  AppendBulkListLine(&line, file_name, recipient, route);
  if (!WriteAll(job->List, line.data(), line.size())) {
    DebugLogFormat(kTag, "Error %u writing list %u of %s", static_cast<unsigned>(errno), job->Lists,
                   job->Folder);
    return 0;
  }
  ++job->InList;
  return 1;
}

int EndBulkJob(BulkJobWriter* job) {
  int ok = CompleteList(job);
  // The names of the lists in the job's folder, and the job's folder in the
  // bulk folder, must last as well as the lists' text before the job counts
  // as accepted.
  if (ok) {
    std::string folder = job->Folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string parent = folder.substr(0, folder.rfind('/') + 1);
    ok = SyncQueueFolder(job->Folder) && (parent.empty() || SyncQueueFolder(parent.c_str()));
    if (!ok) {
      DebugLogFormat(kTag, "Error %u flushing the folder of the bulk job %s", static_cast<unsigned>(errno),
                     job->Folder);
    }
  }
  // A job that is not whole stays held until its writer abandons it.
  if (ok && job->BuildMarker >= 0) {
    std::string marker = std::string(job->Folder) + kBulkBuildMarkerFile;
    // Deleted while still held, so no thread finds the job between the two.
    unlink(marker.c_str());
    close(job->BuildMarker);
    job->BuildMarker = -1;
  }
  return ok;
}

void AbandonBulkJob(BulkJobWriter* job) {
  if (job->List >= 0) close(job->List);
  job->List = -1;
  if (job->Folder[0]) DeleteDirectoryTree(job->Folder);
  if (job->BuildMarker >= 0) close(job->BuildMarker);
  job->BuildMarker = -1;
  job->Folder[0] = '\0';
}

void BulkSingleFileName(char* out, size_t out_size) {
  std::snprintf(out, out_size, "%s%08X.req", QueueStoreSettings.MessageIDPrefix, NextUniqueId());
}

void BulkSegmentFileName(char* out, size_t out_size, const char* recipient, uint32_t reference,
                         uint32_t parts) {
  char safe[200];
  MakePathSafeName(OneLine(recipient, true).c_str(), safe, sizeof safe);
  std::snprintf(out, out_size, "%s%s%s-%x-%u-%s.req", kSegmentFilePrefix,
                QueueStoreSettings.MessageIDPrefix, safe, reference, parts, kBulkPartPlaceholder);
}

// ---- The threads ---------------------------------------------------------------------

int ProcessBulkQueuePass() {
  char dir[kQueueFolderSize];
  GetBulkQueueDir(dir);
  if (!dir[0]) return 0;
  int worked = 0;
  for (const std::string& name : ListFolder(dir, nullptr, EntryKind::Folders)) {
    if (Stopping()) break;
    std::string job = std::string(dir) + name + "/";
    if (job.size() >= kQueueFolderSize || !JobWantsWork(job)) continue;
    worked += ProcessBulkJob(job);
  }
  return worked;
}

void ThreadProcessBulkQ(int /*argument*/) {
  while (!Stopping()) {
    ProcessBulkQueuePass();
    SleepMs(1000);
  }
}

void SetBulkFilePublishedHookForTest(void (*hook)(const char* path)) { g_published_hook = hook; }
