#include "gateway/web/admin/statusdata.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/text.h"
#include "common/xmlescape.h"
#include "gateway/core/settings.h"
#include "platform/acct/oxelacct.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/shmem.h"
#include "store/alerts.h"
#include "store/queuedirs.h"

namespace {

// The MMSC's route files carry this before the route's name.
constexpr char kMmscRoutePrefix[] = "MMSCROUTE--";
// Bytes of the programs' shared memory blocks the pages read.
constexpr size_t kGatewaySmppListeningByte = 3;
constexpr size_t kMmscHttpPortInUseByte = 2;
constexpr size_t kMmscSmtpPortInUseByte = 4;
// The keys Modem1 to Modem201 are all looked at.
constexpr unsigned kLinkKeysAlwaysRead = 201;

std::string PrivateData() {
  char folder[OXELACCT_PATH_SIZE] = "";
  GetPrivateDataDirectory(folder);
  return folder;
}

std::string SafeName(const char* name) {
  char safe[OXELACCT_PATH_SIZE];
  MakePathSafeName(name ? name : "", safe, sizeof safe);
  return safe;
}

uint32_t SumSlots(const uint32_t counters[kDayCounterSlots], int from, int to) {
  uint32_t sum = 0;
  for (int i = from; i <= to; ++i) {
    if (i >= 0 && i < kDayCounterSlots) sum += counters[i];
  }
  return sum;
}

// The sum over the days today_slot - (days - 1) to today_slot, reaching back
// into last year where this year has fewer days.
uint32_t SumDays(const uint32_t this_year[kDayCounterSlots], const uint32_t last_year[kDayCounterSlots],
                 int today_slot, int last_year_last_slot, int days) {
  int first = today_slot - (days - 1);
  uint32_t sum = SumSlots(this_year, first < 0 ? 0 : first, today_slot);
  if (first < 0) sum += SumSlots(last_year, last_year_last_slot + first + 1, last_year_last_slot);
  return sum;
}

std::string ReadErrorFile(const char* name) {
  char path[1024];
  if (!GetSMSCLinkErrorFileName(name, path, sizeof path)) return "";
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[kStatusErrorTextMax];
  size_t got = 0;
  while (got < sizeof text) {
    ssize_t n = read(fd, text + got, sizeof text - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  // The text ends at a NUL, as a text read into a buffer does.
  return std::string(text, strnlen(text, got));
}

// The marker scans of concurrent requests take turns, so one request never
// takes another's claim for a live session.
std::mutex g_marker_scan;

bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

const uint8_t* BlockByte(const char* base, size_t index, SharedMemoryBlock* block) {
  char name[64];
  SharedMemoryName(base, name, sizeof name);
  if (!OpenSharedMemoryReadOnly(name, block)) return nullptr;
  return block->data + index;
}

}  // namespace

CounterSums& CounterSums::operator+=(const CounterSums& other) {
  Today += other.Today;
  Last7Days += other.Last7Days;
  Last30Days += other.Last30Days;
  return *this;
}

CounterSums SumDayCounters(const uint32_t this_year[kDayCounterSlots], const uint32_t last_year[kDayCounterSlots],
                           int today_slot, int last_year_last_slot) {
  CounterSums sums;
  if (today_slot < 0 || today_slot >= kDayCounterSlots) return sums;
  if (last_year_last_slot < 0 || last_year_last_slot >= kDayCounterSlots) last_year_last_slot = kDayCounterSlots - 1;
  sums.Today = this_year[today_slot];
  sums.Last7Days = SumDays(this_year, last_year, today_slot, last_year_last_slot, 7);
  sums.Last30Days = SumDays(this_year, last_year, today_slot, last_year_last_slot, 30);
  return sums;
}

CounterSums ReadDayCounterSums(const std::string& base, const LocalTime& date) {
  uint32_t this_year[kDayCounterSlots];
  uint32_t last_year[kDayCounterSlots] = {};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%u.CTR", static_cast<unsigned>(date.Year));
  ReadDayCounterFile((base + suffix).c_str(), this_year);
  const int today = GetDayCounterSlot(date);
  const unsigned previous = date.Year > 0 ? date.Year - 1u : 0u;
  const int last_slot = GetDayCounterSlot(previous, 12, 31);
  if (today < 29) {
    std::snprintf(suffix, sizeof suffix, "-%u.CTR", previous);
    ReadDayCounterFile((base + suffix).c_str(), last_year);
  }
  return SumDayCounters(this_year, last_year, today, last_slot);
}

uint32_t ReadCurrentValueCounter(const char* counter_name) {
  uint32_t counters[kDayCounterSlots];
  std::string path = PrivateData() + kStatsFolder + "/" + SafeName(counter_name) + ".CTR";
  ReadDayCounterFile(path.c_str(), counters);
  return counters[0];
}

CounterSums ReadStatsCounterSums(const char* counter_name) {
  const char* name = counter_name ? counter_name : "";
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
    record[sizeof record - 1] = '\0';
    routes.emplace_back(record);
  }
  VASPOutCloseUserFile(file);
  return routes;
}

uint32_t GetOutboundQueueCount() {
  uint32_t count = ReadCurrentValueCounter(GetStatsCounterName(SMSQSIZE));
  char folder[kQueueFolderSize];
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

bool ParseSmppClientMarkerName(const char* name, SmppClientMarker* out) {
  if (!name || !out) return false;
  std::string text = name;
  if (text.size() < 4 || CompareTextNoCase(text.c_str() + text.size() - 4, ".FLG") != 0) return false;
  text.resize(text.size() - 4);
  size_t first = text.find('-');
  if (first == std::string::npos) return false;
  size_t second = text.find('-', first + 1);
  if (second == std::string::npos) return false;
  size_t third = text.find('-', second + 1);
  if (third == std::string::npos) return false;
  std::string address = text.substr(0, first);
  std::string port = text.substr(first + 1, second - first - 1);
  std::string type = text.substr(second + 1, third - second - 1);
  std::string account = text.substr(third + 1);
  if (address.empty() || account.empty() || !IsDigits(port) || port.size() > 5) return false;
  unsigned long number = std::strtoul(port.c_str(), nullptr, 10);
  if (number > 65535) return false;
  if (type.size() != 1 || (type[0] != 'S' && type[0] != 'R' && type[0] != 'T')) return false;
  out->Address = address;
  out->Port = static_cast<unsigned>(number);
  out->Type = type[0];
  out->Account = account;
  return true;
}

std::vector<SmppClientMarker> ScanSmppClientMarkers(uint32_t* live_files) {
  std::vector<SmppClientMarker> live;
  uint32_t files = 0;
  std::string folder = PrivateData() + kSmppDataFolder + "/" + kSmppActiveUsersFolder + "/";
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
    if (result != ClaimBusy) continue;
    ++files;
    SmppClientMarker marker;
    if (ParseSmppClientMarkerName(name.c_str(), &marker)) live.push_back(std::move(marker));
  }
  if (live_files) *live_files = files;
  return live;
}

std::vector<SmppAccountSessions> GroupSmppSessionsByAccount(const std::vector<SmppClientMarker>& live,
                                                            size_t max_accounts) {
  std::vector<SmppAccountSessions> entries;
  std::unordered_map<std::string, size_t> index;
  for (const SmppClientMarker& marker : live) {
    auto found = index.find(marker.Account);
    if (found != index.end()) {
      ++entries[found->second].Sessions;
      continue;
    }
    if (entries.size() >= max_accounts) continue;
    index.emplace(marker.Account, entries.size());
    entries.push_back({marker.Account, 1});
  }
  return entries;
}

std::string SmppAccountEntryText(const SmppAccountSessions& entry) {
  if (entry.Sessions <= 1) return entry.Account + " - 1 connection";
  return entry.Account + " - " + std::to_string(entry.Sessions) + " connections";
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
  if (BlockByte(kMmscSharedMemoryName, 0, &block)) {
    errors.Http = block.data[kMmscHttpPortInUseByte] != 0;
    errors.Smtp = block.data[kMmscSmtpPortInUseByte] != 0;
  }
  CloseSharedMemory(&block, false);
  return errors;
}

std::string XmlDocumentText(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      // XML 1.0 allows no control character but TAB, CR and LF.
      if (c >= 0x20 || c == '\t' || c == '\r' || c == '\n') {
        if (c != 0x7F) clean.push_back(static_cast<char>(c));
      }
      ++p;
      continue;
    }
    size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    bool ok = length > 0 && static_cast<size_t>(end - p) >= length;
    uint32_t code = 0;
    if (ok) {
      code = length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
      for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        code = code << 6 | (p[i] & 0x3Fu);
      }
    }
    // Overlong forms, surrogates, values past U+10FFFF and the two
    // non-characters XML refuses.
    if (ok && ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
               (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)) {
      ok = false;
    }
    if (!ok) {
      clean += "\xEF\xBF\xBD";
      ++p;
      continue;
    }
    clean.append(reinterpret_cast<const char*>(p), length);
    p += length;
  }
  return XmlEscaped(clean);
}
