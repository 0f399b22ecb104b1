/*
 * Gathers what the status pages show from counter and error files, queue folders, marker files and
 * shared memory. A counter name becomes a path under the private data folder, ReadCounterFile
 * decodes the file into slots, and SumDayCounters turns one or two years of slots into the sums.
 * Sources that cannot be opened come back as zeros, false, empty text or empty lists, so callers
 * have no error to handle. The marker scan differs from the other readers: it also deletes files,
 * and its mutex is the one piece of state that calls share.
 */
#include "gateway/web/admin/statusdata.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/text.h"
#include "gateway/core/settings.h"
#include "platform/acct/oxelacct.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/shmem.h"
#include "store/alerts.h"
#include "store/counters.h"
#include "store/queuedirs.h"

static_assert(kStatusCounterSlots == kDayCounterSlots && kStatusCounterFileSize == kDayCounterFileSize,
              "the status pages read the counter files the store writes");

namespace {

// The MMSC's route files carry this before the route's name.
constexpr char kMmscRoutePrefix[] = "MMSCROUTE--";
// Bytes of the programs' shared memory blocks the pages read.
constexpr size_t kGatewaySmppListeningByte = 3;
constexpr size_t kMmscHttpPortInUseByte = 2;
constexpr size_t kMmscSmtpPortInUseByte = 4;
// The keys Modem1 to Modem201 are all looked at.
constexpr unsigned kLinkKeysAlwaysRead = 201;

// Callers append a file or folder name directly, so the folder has to end with a slash.
std::string PrivateData() {
  char folder[OXELACCT_PATH_SIZE] = "";
  GetPrivateDataDirectory(folder);
  return folder;
}

// Applied before a name is joined to a folder, so that a separator inside a link, route or counter
// name does not change which folder is read. Null counts as an empty name.
std::string SafeName(const char* name) {
  char safe[OXELACCT_PATH_SIZE];
  MakePathSafeName(name ? name : "", safe, sizeof safe);
  return safe;
}

// The first bytes of a file, at most size; 0 when it cannot be read.
size_t ReadFileStart(const char* path, char* bytes, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the buffer is full. An
  // interrupted read is tried again; end of file or another error ends the loop and keeps what has
  // arrived.
  while (got < size) {
    ssize_t n = read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got;
}

// A counter file's counters; a missing file gives zeros.
void ReadCounterFile(const std::string& path, uint32_t counters[kStatusCounterSlots]) {
  char bytes[kStatusCounterFileSize];
  // The buffer is not initialised, so the decoder needs got to know how many of its bytes came
  // from the file.
  size_t got = ReadFileStart(path.c_str(), bytes, sizeof bytes);
  DecodeDayCounterBytes(reinterpret_cast<const uint8_t*>(bytes), got, counters);
}

std::string ReadErrorFile(const char* name) {
  char path[1024];
  if (!GetSMSCLinkErrorFileName(name, path, sizeof path)) return "";
  char text[kStatusErrorTextMax];
  size_t got = ReadFileStart(path, text, sizeof text);
  // The text ends at a NUL, as a text read into a buffer does.
  return std::string(text, strnlen(text, got));
}

// The marker scans of concurrent requests take turns, so one request never
// takes another's claim for a live session.
std::mutex g_marker_scan;

// Opens the block and returns a pointer into it, or null when it cannot be opened. The pointer is
// good only until the block is closed, so callers read what they need before CloseSharedMemory.
const uint8_t* BlockByte(const char* base, size_t index, SharedMemoryBlock* block) {
  char name[64];
  SharedMemoryName(base, name, sizeof name);
  if (!OpenSharedMemoryReadOnly(name, block)) return nullptr;
  return block->data + index;
}

}  // namespace

CounterSums ReadDayCounterSums(const std::string& base, const LocalTime& date) {
  uint32_t this_year[kStatusCounterSlots];
  uint32_t last_year[kStatusCounterSlots] = {};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%u.CTR", static_cast<unsigned>(date.Year));
  ReadCounterFile(base + suffix, this_year);
  const int today = GetDayCounterSlot(date);
  // Without the test, year 0 would wrap around to a huge unsigned number.
  const unsigned previous = date.Year > 0 ? date.Year - 1u : 0u;
  const int last_slot = GetDayCounterSlot(previous, 12, 31);
  // Thirty days ending at slot 29 are slots 0 to 29 and fit in this year's file. At slot 28 one of
  // them falls before slot 0, so last year's file is needed too; otherwise last_year stays all
  // zeros.
  if (today < 29) {
    std::snprintf(suffix, sizeof suffix, "-%u.CTR", previous);
    ReadCounterFile(base + suffix, last_year);
  }
  return SumDayCounters(this_year, last_year, today, last_slot);
}

uint32_t ReadCurrentValueCounter(const char* counter_name) {
  uint32_t counters[kStatusCounterSlots];
  ReadCounterFile(PrivateData() + kStatsFolder + "/" + SafeName(counter_name) + ".CTR", counters);
  return counters[0];
}

CounterSums ReadStatsCounterSums(const char* counter_name) {
  const char* name = counter_name ? counter_name : "";
  // A queue size is a level, not a daily count, so adding up days would mean nothing and the one
  // value fills all three fields. "SMSQSIZE" takes this branch; "SMSSENT" holds only "SMS" and is
  // summed by day.
  if (std::strstr(name, "SMS") && std::strstr(name, "QSIZE")) {
    CounterSums sums;
    sums.Today = sums.Last7Days = sums.Last30Days = ReadCurrentValueCounter(name);
    return sums;
  }
  return ReadDayCounterSums(PrivateData() + kStatsFolder + "/" + SafeName(name), GetLocalTimeNow());
}

CounterSums ReadLinkCounterSums(const char* link_name) {
  return ReadDayCounterSums(PrivateData() + SafeName(link_name), GetLocalTimeNow());
}

// The prefix keeps a route's counters apart from those of a link with the same name.
CounterSums ReadMMSCRouteCounterSums(const char* route_name) {
  return ReadDayCounterSums(PrivateData() + kMmscRoutePrefix + SafeName(route_name), GetLocalTimeNow());
}

std::string ReadSMSCLinkError(const char* link_name) { return ReadErrorFile(link_name ? link_name : ""); }

std::string ReadMMSCRouteError(const char* route_name) {
  return ReadErrorFile((std::string(kMmscRoutePrefix) + (route_name ? route_name : "")).c_str());
}

std::vector<std::string> ConfiguredLinkNames(const GatewayConfig& config) {
  std::vector<std::string> links;
  bool previous_set = true;
  // Gaps among the first 201 keys are skipped without ending the search. Beyond them the first
  // empty key ends it: with Modem201 set, Modem202 is read too, and if that is empty the loop
  // stops.
  for (unsigned n = 1; n <= kLinkKeysAlwaysRead || previous_set; ++n) {
    char key[32];
    std::snprintf(key, sizeof key, "Modem%u", n);
    std::string name = ConfigText(config, "SMSGW", key);
    previous_set = !name.empty();
    if (previous_set) links.push_back(name);
  }
  return links;
}

std::vector<std::string> MMSCRouteNames() {
  std::vector<std::string> routes;
  VASPOutFileHandle file = nullptr;
  if (!VASPOutOpenUserFile(&file, OXELCORE_READ)) return routes;
  char record[VASP_OUT_RECORD_SIZE];
  for (int i = 0; VASPOutGetUserRecord(file, i, record); ++i) {
    // Makes sure the record ends within the buffer before it is read as a string.
    record[sizeof record - 1] = '\0';
    routes.emplace_back(record);
  }
  VASPOutCloseUserFile(file);
  return routes;
}

uint32_t GetOutboundQueueCount() {
  uint32_t count = ReadCurrentValueCounter(GetStatsCounterName(SMSQSIZE));
  char folder[kQueueFolderSize];
  // Without a queue folder the counter's value alone is the answer.
  if (!GetQueueDir(folder, nullptr, 0, nullptr)) return count;
  std::string pattern = std::string(kMmscNotifyQueuePrefix) + "*";
  for (const std::string& sub : ListFolder(folder, pattern.c_str(), EntryKind::Folders)) {
    std::string dir = std::string(folder) + sub + "/";
    count += static_cast<uint32_t>(ListFolder(dir.c_str(), "*.REQ", EntryKind::Files).size());
  }
  return count;
}

uint32_t CountVASPQueueFiles() {
  char folder[kQueueFolderSize];
  GetVASPQBaseDir(folder);
  if (!folder[0]) return 0;
  return static_cast<uint32_t>(ListFolder(folder, "*.MMS", EntryKind::Files).size());
}

std::vector<SmppClientMarker> ScanSmppClientMarkers(uint32_t* live_files) {
  std::vector<SmppClientMarker> live;
  uint32_t files = 0;
  std::string folder = PrivateData() + kSmppDataFolder + "/" + kSmppActiveUsersFolder + "/";
  // Held until the function returns, so listing, claiming and deleting are one step to other
  // threads.
  std::lock_guard<std::mutex> turn(g_marker_scan);
  for (const std::string& name : ListFolder(folder.c_str(), "*.FLG", EntryKind::Files)) {
    std::string path = folder + name;
    FileClaim claim;
    ClaimResult result = ClaimFile(path.c_str(), O_RDONLY, &claim);
    if (result == ClaimOk) {
      // Nobody holds it: its session has gone.
      DeleteClaimedFile(path.c_str(), &claim);
      continue;
    }
    // Any other failure to claim does not show that a session holds the file, so the marker is
    // neither counted nor deleted.
    if (result != ClaimBusy) continue;
    ++files;
    SmppClientMarker marker;
    // Counting comes before parsing, so a held marker with a malformed name still counts as a
    // session. Three held markers, one of them malformed, give live_files 3 and a list of 2.
    if (ParseSmppClientMarkerName(name.c_str(), &marker)) live.push_back(std::move(marker));
  }
  if (live_files) *live_files = files;
  return live;
}

bool IsSmppServerListening() {
  SharedMemoryBlock block;
  const uint8_t* byte = BlockByte(kGatewaySharedMemoryName, kGatewaySmppListeningByte, &block);
  bool listening = byte && *byte != 0;
  CloseSharedMemory(&block, false);
  return listening;
}

MMSCPortErrors ReadMMSCPortErrors() {
  MMSCPortErrors errors;
  SharedMemoryBlock block;
  // The returned pointer serves only as the test that the block opened; both flags are then read
  // through block.data.
  if (BlockByte(kMmscSharedMemoryName, 0, &block)) {
    errors.Http = block.data[kMmscHttpPortInUseByte] != 0;
    errors.Smtp = block.data[kMmscSmtpPortInUseByte] != 0;
  }
  CloseSharedMemory(&block, false);
  return errors;
}

