/*
 * Sends the push jobs kept as files in one folder, each as a UDP datagram. The worker runs
 * ProcessIPNotifyQueue at fixed intervals; it lists the files and gives each to
 * ProcessIPNotifyJob, which tests whether the job is due, then whether it is given up, and
 * otherwise sends it and writes the new retry count and times back. The retry state lives in the
 * files, so a restart carries on from there.
 */
#include "mmsc/delivery/ipnotifyqueue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "common/threads.h"
#include "gateway/media/mmsclookups.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/names.h"
#include "store/mmsstatusfile.h"

namespace {

constexpr char kTag[] = "ThreadProcessIPNotifyQ";
constexpr uint16_t kLocalPort = 9200;
constexpr uint16_t kPhonePort = 2948;
constexpr size_t kDatagramMax = 2000;
constexpr int64_t kGiveUpMinutes = 1440;
constexpr uint32_t kBackOffMinutesMax = 10;
constexpr uint32_t kPassMs = 2000;

// Minutes since an epoch of the broken-down time (local times compared
// with each other only).
int64_t Minutes(const LocalTime& t) {
  struct tm tm {};
  tm.tm_year = t.Year - 1900;
  tm.tm_mon = t.Month - 1;
  tm.tm_mday = t.Day;
  tm.tm_hour = t.Hour;
  tm.tm_min = t.Minute;
  tm.tm_sec = t.Second;
  return static_cast<int64_t>(timegm(&tm)) / 60;
}

// The back-off needs seconds: by whole minutes, a one-minute wait begun at 10:00:59 would already
// be over at 10:01:00.
int64_t Seconds(const LocalTime& t) {
  struct tm tm {};
  tm.tm_year = t.Year - 1900;
  tm.tm_mon = t.Month - 1;
  tm.tm_mday = t.Day;
  tm.tm_hour = t.Hour;
  tm.tm_min = t.Minute;
  tm.tm_sec = t.Second;
  return static_cast<int64_t>(timegm(&tm));
}

void SendDatagram(const std::string& address, const std::vector<uint8_t>& data) {
  in_addr to{};
  if (inet_pton(AF_INET, address.c_str(), &to) != 1) {
    DebugLogFormat(kTag, "No IPv4 address in %s", address.c_str());
    return;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(kLocalPort);
  // A failed bind is only logged: the datagram is still sent, from a port the system picks.
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    DebugLogFormat(kTag, "Cannot bind UDP port %u (error %d)", kLocalPort, errno);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(kPhonePort);
  peer.sin_addr = to;
  if (sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer) < 0)
    DebugLogFormat(kTag, "Send to %s failed (error %d)", address.c_str(), errno);
  close(fd);
}

std::string Folder() {
  char data[OXELACCT_PATH_SIZE] = "";
  GetPrivateDataDirectory(data);
  return std::string(data) + kIpNotifyFolder + "/";
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

PassWorker g_worker;

}  // namespace

// After 3 sends, the last at 10:00:00, the job is due at 10:03:00; after 25 sends the wait is 10
// minutes. A job never sent is due at once.
bool IPNotifyJobDue(const IPNotifyJob& job, const LocalTime& now) {
  if (job.RetryCount == 0 || job.LastRetryTime.Year == 0) return true;
  int64_t wait = std::min(job.RetryCount, kBackOffMinutesMax) * 60;
  return Seconds(now) >= Seconds(job.LastRetryTime) + wait;
}

bool IPNotifyJobGivenUp(const IPNotifyJob& job, const std::string& recipient_state, const LocalTime& now) {
  // Any state but "Pending" ends a job with a MessageID, an empty one included, so a status that
  // cannot be found stops the notification.
  if (!job.MessageID.empty() && strcasecmp(recipient_state.c_str(), "Pending") != 0) return true;
  if (job.MessageID.empty() && job.RetryCount > 0) return true;
  // The year test keeps an unset first time from counting as centuries ago, and the retry test
  // grants at least one attempt. A first send at 10:00 expires from 10:01 the next day.
  return job.RetryCount > 0 && job.FirstAttemptTime.Year > 2000 &&
         Minutes(now) > Minutes(job.FirstAttemptTime) + kGiveUpMinutes;
}

// "4A5" gives the bytes 4A and 05, while "4AX5" ends after 4A.
std::vector<uint8_t> IPNotifyDatagram(const std::string& push_hex) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < push_hex.size() && out.size() < kDatagramMax) {
    int high = Nibble(push_hex[i]);
    if (high < 0) break;
    ++i;
    int low = i < push_hex.size() ? Nibble(push_hex[i]) : -1;
    if (low < 0) {
      out.push_back(static_cast<uint8_t>(high));
      break;
    }
    ++i;
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

IPNotifyAction ProcessIPNotifyJob(const char* path) {
  std::string text;
  if (!ReadWholeFile(path, &text)) return IPNotifyAction::NotDue;
  IPNotifyJob job = ReadIPNotifyJob(text);
  if (job.PhoneNumber.empty()) {
    // Nothing can ever be sent for it.
    unlink(path);
    return IPNotifyAction::GivenUp;
  }
  LocalTime now = GetLocalTimeNow();
  if (!IPNotifyJobDue(job, now)) return IPNotifyAction::NotDue;
  std::string state;
  if (!job.MessageID.empty()) {
    std::string status = MessageStatusFilePath(job.MessageID);
    if (!status.empty())
      state = ReadStatusFileValue(status, "Recipient Status", job.OriginalRecipient.c_str(), "", 499);
  }
  if (IPNotifyJobGivenUp(job, state, now)) {
    unlink(path);
    return IPNotifyAction::GivenUp;
  }
  char address[250] = "";
  // A phone without an address still has the attempt counted, so its job backs off and expires
  // instead of being looked up on every pass.
  if (LookupIPNotify(job.PhoneNumber.c_str(), address, sizeof address)) {
    SendDatagram(address, IPNotifyDatagram(job.PushData));
  }
  // The first attempt's time is set once and then kept, as the give-up limit counts from it.
  LocalTime first = job.FirstAttemptTime.Year ? job.FirstAttemptTime : now;
  std::string counted = CountIPNotifyJob(text, job.RetryCount + 1, now, first);
  if (!WriteFileAtomic(path, counted.data(), counted.size()))
    DebugLogFormat(kTag, "Cannot update %s (error %d)", path, errno);
  return IPNotifyAction::Sent;
}

int ProcessIPNotifyQueue() {
  std::string folder = Folder();
  int sent = 0;
  for (const std::string& name : ListFolder(folder.c_str(), "*.ipn", EntryKind::Files)) {
    // Tested before each job so that a shutdown need not wait for a full folder; the remaining
    // files stay for the next start.
    if (Runtime.ShutdownRequested.load() != 0) break;
    if (ProcessIPNotifyJob((folder + name).c_str()) == IPNotifyAction::Sent) ++sent;
  }
  return sent;
}

void StartIPNotifyWorker() { g_worker.Start(kTag, kPassMs, [] { ProcessIPNotifyQueue(); }); }

void StopIPNotifyWorker() { g_worker.Stop(); }
