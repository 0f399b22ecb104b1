/*
 * Walks the message store's status files for up to three jobs and acts on the recipients still
 * undelivered: their notification is queued again, the stored message is sent over an SMS route,
 * or the sender gets a non-delivery report. Each job reads the settings and the clock once, then
 * EachStatusFile hands it one parsed file at a time. What must survive between runs is kept in the
 * status file itself: LastRetry and RetryCount pace the retries, and the Scanned marks end the
 * work on a file. Retries and conversion share the UndeliveredScan mark, so a converted message is
 * not retried; reports have their own.
 */
#include "mmsc/delivery/notifyretry.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/text.h"
#include "mmsc/connections/newstorename.h"
#include "mmsc/connections/mm4deliveryreport.h"
#include "mmsc/core/mmscpurge.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/gatewaysms.h"
#include "mmsc/delivery/phonenotify.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/mmsstatusfile.h"
#include "store/mmsstatustext.h"
#include "store/pushjobs.h"
#include "store/queuedirs.h"

namespace {

constexpr char kTagRetry[] = "RetryMMSNotifications";
constexpr char kTagConvert[] = "ConvertUndeliveredMessagesToSMS";
constexpr char kTagReport[] = "SendNonDeliveryNotifications";
constexpr int64_t kMinuteMs = 60000;
constexpr size_t kSubmitUserMax = 149;
constexpr size_t kSenderMax = 149;
constexpr size_t kSubjectMax = 249;
constexpr size_t kApplicIdMax = 99;
// A stored message larger than this is not read back for conversion.
constexpr uint64_t kStoredMessageMax = 64u << 20;

std::string Cut(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

// True for an empty string, so the caller tests for that first.
bool IsHexText(const std::string& s) {
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  return true;
}

// One status file as the jobs read it.
struct StatusFile {
  std::string Path;
  std::string DateName;
  MmsStatusText Text;
};

bool ReadStatusFile(const std::string& path, const char* tag, StatusFile* out) {
  struct stat st;
  // Because lstat does not follow links, a symbolic link fails the regular file test and is
  // skipped.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The size is tested before reading, so an oversized file costs a log line and not the memory to
  // hold it.
  if (static_cast<uint64_t>(st.st_size) > kMmsStatusTextMax) {
    DebugLogFormat(tag, "Status file %s is too large to read", path.c_str());
    return false;
  }
  std::string text;
  if (ReadWholeFile(path.c_str(), &text) != 1) return false;
  out->Path = path;
  out->Text = ParseMmsStatusText(text);
  return true;
}

// The stored message beside a status file ("<base>.MMS" in any case), as a
// full path; empty when there is none.
std::string StoredMessagePath(const std::string& status_path) {
  // The last four characters are taken as the dot and extension, so the path must end in a
  // three-letter one. If the path has no slash, npos + 1 wraps to 0: the folder is empty and the
  // whole base is the name.
  std::string base = status_path.substr(0, status_path.size() - 4);
  size_t slash = base.rfind('/');
  std::string folder = base.substr(0, slash + 1);
  char found[kQueueFolderSize];
  if (!FindNameNoCase(folder.c_str(), (base.substr(slash + 1) + ".MMS").c_str(), found, sizeof found)) return "";
  return folder + found;
}

// Gives -1 for an empty path too, so MessageCreatedMs can pass on the result of StoredMessagePath
// without testing it.
int64_t ModifiedMs(const std::string& path) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// When the message was stored: its Created stamp, else the stored message's
// last write, else the status file's.
int64_t MessageCreatedMs(const StatusFile& f) {
  LocalTime t;
  if (ParseStatusTime(f.Text.Value("Message", "Created"), &t)) return FromLocalTime(t);
  int64_t ms = ModifiedMs(StoredMessagePath(f.Path));
  return ms >= 0 ? ms : ModifiedMs(f.Path);
}

bool Scanned(const StatusFile& f, const char* section) {
  return ParseYesNo(f.Text.Value(section, "Scanned").c_str()) != 0;
}

void MarkScanned(const StatusFile& f, const char* section, const char* tag) {
  // A failed write is only logged. The mark then stays off and a later run takes the file up
  // again.
  if (SetStatusFileValues(f.Path, {{section, "Scanned", "Yes"}}) != StatusFileResult::Written) {
    DebugLogFormat(tag, "Status file %s could not be updated", f.Path.c_str());
  }
}

// Older than the time-out (minutes) at now.
bool OlderThan(const StatusFile& f, int64_t minutes, int64_t now) {
  int64_t created = MessageCreatedMs(f);
  // A message whose age cannot be found never counts as timed out.
  if (created < 0) return false;
  if (minutes < 0) minutes = 0;
  // The comparison is strict: with 60 minutes, an age of 3600000 ms is not yet older, 3600001 ms
  // is.
  return now - created > minutes * kMinuteMs;
}

// ---- Retries ------------------------------------------------------------------

// Writes the notification for one recipient again as binary SMS files for
// the gateway, through the phone notification's SMS writer (the split, the
// queue folder, the segment names and the queued message lines). Returns
// the number of files queued.
int QueueNotificationAgain(const StatusFile& f, const std::string& recipient, const PhoneNotifySettings& s,
                           bool separate_queues) {
  std::string push = f.Text.Value("NotifyPDU", recipient);
  if (push.empty()) return 0;
  // Two digits make one octet, so an odd length means a truncated value.
  if (push.size() % 2 != 0 || !IsHexText(push)) {
    DebugLogFormat(kTagRetry, "%s: the notification of %s is not whole hexadecimal octets, skipped", f.Path.c_str(),
                   recipient.c_str());
    return 0;
  }
  // Only the low byte is kept, so a NotifyID of 300 becomes 44. Every segment carries this same
  // reference, and so does every later retry, which is why the segment names repeat from one
  // attempt to the next.
  uint8_t reference = static_cast<uint8_t>(ParseStatusCount(f.Text.Value("NotifyID", recipient)) & 0xFF);
  std::string user = Cut(f.Text.Value("NotifySubmitUser", recipient), kSubmitUserMax);
  // A separate queue needs both the setting and a "VASP:" submitter; otherwise the null user is
  // passed to GetGatewayQueueDir.
  bool own_queue = separate_queues && TextStartsWithNoCase(user.c_str(), "VASP:");
  char folder[kQueueFolderSize] = "";
  if (!GetGatewayQueueDir(folder, own_queue ? user.c_str() : nullptr, 0)) {
    DebugLogFormat(kTagRetry, "%s: no gateway queue folder for %s", f.Path.c_str(), recipient.c_str());
    return 0;
  }
  std::vector<PushSmsSegment> segments = SplitPushText(push, reference, s);
  if (segments.empty()) {
    DebugLogFormat(kTagRetry, "%s: the notification of %s is too long for SMS", f.Path.c_str(), recipient.c_str());
    return 0;
  }
  int queued = 0;
  for (size_t n = 0; n < segments.size(); ++n) {
    MmscQueuedSMS sms;
    sms.PhoneNumber = recipient;
    sms.Data = segments[n].Data;
    sms.UDH = segments[n].UDH;
    sms.Pid = "00";
    sms.Dcs = s.BinaryDCS;
    sms.Binary = true;
    std::string text = FormatMmscQueuedSMS(sms);
    char path[kQueueFolderSize] = "";
    int ok;
    // A single message gets a fresh unique name, so it can be queued while an earlier attempt
    // still waits. Segments are named from recipient, reference, total and number instead, with
    // numbers starting at 1.
    if (segments.size() == 1) {
      ok = CreateUniqueFileNoPrefix(path, folder, "req", text.data(), text.size());
    } else {
      NewQueueFile file;
      // The && chain fixes the order: the text must be written completely before the file is
      // published. A failure at any step abandons this segment, and the loop still tries the
      // remaining ones.
      ok = CreateSARSegmentFile(&file, folder, recipient.c_str(), reference, static_cast<uint32_t>(segments.size()),
                                static_cast<uint32_t>(n + 1)) &&
           WriteAll(file.File.fd, text.data(), text.size()) == 1 && PublishQueueFile(&file, path);
      if (!ok) AbandonQueueFile(&file);
    }
    if (ok) {
      ++queued;
      DebugLogFormat(kTagRetry, "Notification for %s queued as %s", recipient.c_str(), path);
    } else {
      // A segment of the same reference still waiting holds the name: the
      // gateway has not sent the last attempt's part yet.
      DebugLogFormat(kTagRetry, "%s: part %u of the notification of %s could not be queued", f.Path.c_str(),
                     static_cast<unsigned>(n + 1), recipient.c_str());
    }
  }
  return queued;
}

void RetryOne(const StatusFile& f, int64_t now, const MmscSettingsRecord& v) {
  if (Scanned(f, "UndeliveredScan")) return;
  int64_t reference = -1;
  // The delay counts from the last retry, or from the message's creation when there was none or
  // its stamp cannot be parsed.
  std::string last = f.Text.Value("Retry", "LastRetry");
  if (!last.empty()) {
    LocalTime t;
    if (ParseStatusTime(last, &t)) {
      reference = FromLocalTime(t);
    } else {
      DebugLogFormat(kTagRetry, "%s: LastRetry %s is no time, counting from the message's creation", f.Path.c_str(),
                     Cut(last, 40).c_str());
    }
  }
  if (reference < 0) reference = MessageCreatedMs(f);
  if (reference < 0) return;
  uint32_t count = ParseStatusCount(f.Text.Value("Retry", "RetryCount"));
  // RetryMMSNotifications returns early for attempts of zero or less, so the cast cannot turn a
  // negative setting into a huge limit. A file that has used up its attempts is left unmarked,
  // which keeps it open for conversion.
  if (count >= static_cast<uint32_t>(v.NotifyRetryAttempts)) return;
  int64_t delay = NotifyRetryDelayMinutes(v.NotifyRetryDelay, count, v.NotifyRetryDelayMultiplier,
                                          v.NotifyRetryDelayMax);
  // Past any calendar: such a delay never comes due.
  if (delay > (INT64_MAX / 2 - reference) / kMinuteMs) return;
  // The guard above keeps this sum within int64_t. A delay of 30 minutes is due 1800000 ms after
  // the reference.
  if (now < reference + delay * kMinuteMs) return;

  std::vector<std::string> undelivered = UndeliveredRecipients(f.Text);
  // Nobody is left to notify, so the mark lets later runs of both retry and conversion skip the
  // file at once.
  if (undelivered.empty()) {
    MarkScanned(f, "UndeliveredScan", kTagRetry);
    return;
  }
  PhoneNotifySettings s = CurrentPhoneNotifySettings();
  // The number of queued files is not used: the attempt is counted below even if nothing could be
  // queued, so a recipient that keeps failing uses up its attempts and is not tried again on every
  // run.
  for (const std::string& recipient : undelivered) QueueNotificationAgain(f, recipient, s, v.SeparateUserQueues);
  // The count is widened to 64 bits before adding 1, so the largest 32-bit value does not wrap to
  // 0.
  std::vector<StatusFileSetting> update = {{"Retry", "LastRetry", FormatJobTime(ToLocalTime(now))},
                                           {"Retry", "RetryCount", std::to_string(static_cast<uint64_t>(count) + 1)}};
  if (SetStatusFileValues(f.Path, update) != StatusFileResult::Written) {
    DebugLogFormat(kTagRetry, "Status file %s could not be updated", f.Path.c_str());
  }
}

// ---- Conversion to MMS as SMS ---------------------------------------------------

std::string MessageIdOrNew(const StatusFile& f) {
  std::string id = Cut(f.Text.Value("Message", "OriginalMessageID"), kSenderMax);
  if (id.empty()) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", NextRandom());
    id = text;
  }
  return id;
}

bool ReadStoredMessage(const std::string& path, std::string* pdu) {
  struct stat st;
  // A missing message arrives here as an empty path, and an empty file also counts as unreadable.
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) > kStoredMessageMax) return false;
  return ReadWholeFile(path.c_str(), pdu) == 1 && !pdu->empty();
}

void ConvertOne(const StatusFile& f, const std::string& route) {
  std::string sender = Cut(f.Text.Value("Message", "Sender"), kSenderMax);
  std::string id = MessageIdOrNew(f);
  std::string pdu;
  bool have_pdu = ReadStoredMessage(StoredMessagePath(f.Path), &pdu);
  std::string file_name = f.Path.substr(f.Path.rfind('/') + 1);
  // These pieces serve the log line only: a path ending in "/14/12AB.EXT" gives the hour "14" and
  // the file name "12AB.EXT".
  std::string hour = f.Path.substr(0, f.Path.rfind('/'));
  hour = hour.substr(hour.rfind('/') + 1);
  for (const std::string& recipient : UndeliveredRecipients(f.Text)) {
    if (!have_pdu) {
      DebugLogFormat(kTagConvert, "%s - %s: the stored message cannot be read, not converted", f.Path.c_str(),
                     recipient.c_str());
      continue;
    }
    uint32_t number = 0;
    // Each recipient gets a store name and number of its own, so every converted copy is delivered
    // as a separate message under the shared message ID.
    std::string store_name = NewMmsStoreName(&number);
    if (store_name.empty()) {
      DebugLogFormat(kTagConvert, "%s - %s: no new store name, not converted", f.Path.c_str(), recipient.c_str());
      continue;
    }
    DebugLogFormat(kTagConvert, "%s/%s/%s - %s", f.DateName.c_str(), hour.c_str(), file_name.c_str(),
                   recipient.c_str());
    // Recipient 12345 and route gw1 give "12345/TYPE=SMS::gw1".
    std::string entry = recipient + "/TYPE=SMS::" + route;
    char* block = static_cast<char*>(GWmalloc(entry.size() + 1));
    if (!block) continue;
    std::memcpy(block, entry.c_str(), entry.size() + 1);
    char* entries[1] = {block};
    char error[kDeliverErrorTextSize] = "";
    int ok = DeliverMMSMessage(entries, 1, "localsystem-resend", sender.c_str(), "", "", "", number,
                               store_name.c_str(), id.c_str(), 1, 0, reinterpret_cast<const uint8_t*>(pdu.data()),
                               static_cast<int>(pdu.size()), nullptr, error, nullptr, nullptr);
    // Freed through entries[0] and not block, so the pointer released is the one the array holds
    // after the delivery.
    GWfree(entries[0]);
    if (!ok) {
      DebugLogFormat(kTagConvert, "%s - %s: not converted: %s", f.Path.c_str(), recipient.c_str(),
                     error[0] ? error : "delivery refused");
    }
  }
  // Set even when some recipients failed or the stored message could not be read: conversion is
  // tried once per message, and the mark also ends its notification retries.
  MarkScanned(f, "UndeliveredScan", kTagConvert);
}

// ---- Non-delivery reports ---------------------------------------------------------

void ReportOne(const StatusFile& f) {
  MM4DeliveryReport r;
  // The direction is reversed: the report goes to the message's sender, and the loop below puts
  // each undelivered recipient in From.
  r.Recipient = Cut(f.Text.Value("Message", "Sender"), kSenderMax);
  r.Subject = Cut(f.Text.Value("Message", "Subject"), kSubjectMax);
  r.MessageID = MessageIdOrNew(f);
  r.ApplicID = Cut(f.Text.Value("Message", "SenderApplicID"), kApplicIdMax);
  r.ReplyApplicID = Cut(f.Text.Value("Message", "RecipApplicID"), kApplicIdMax);
  r.Status = "Expired";
  r.StatusText = "Message Expired without Delivery";
  for (const std::string& recipient : UndeliveredRecipients(f.Text)) {
    r.From = recipient;
    if (!WriteMM4DeliveryReport(r)) {
      DebugLogFormat(kTagReport, "%s - %s: no non-delivery report written%s", f.Path.c_str(), recipient.c_str(),
                     r.Recipient.empty() ? " (the message has no sender)" : "");
    }
  }
  // Also reached when everybody got the message, so a fully delivered file is marked at the
  // time-out without a report. UndeliveredScan is left alone, so retries and conversion go on
  // independently.
  MarkScanned(f, "NonDeliveryNotification", kTagReport);
}

// Walks the status files, handing each one that could be read to job.
template <class Job>
void EachStatusFile(const char* tag, Job job) {
  MessageStoreWalk walk;
  // The callback captures tag and job by reference and so is valid only during this call. The
  // StatusFile it builds lives just as long as one job call.
  walk.StatusFile = [&](const std::string& path, const std::string& date_name) {
    StatusFile f;
    if (!ReadStatusFile(path, tag, &f)) return;
    f.DateName = date_name;
    job(f);
  };
  WalkMessageStore(walk);
}

}  // namespace

// The delay grows linearly with the retries already made: delay 5, count 2 and multiplier 2 give 5
// * 3 * 2 = 30 minutes, or 20 with a maximum of 20. A maximum of zero or less means no cap, and a
// multiplier of zero makes a retry due at once.
int64_t NotifyRetryDelayMinutes(int64_t delay, uint32_t retry_count, int64_t multiplier, int64_t max) {
  if (delay < 0) delay = 0;
  if (multiplier < 0) multiplier = 0;
  int64_t result = 0;
  if (__builtin_mul_overflow(delay, static_cast<int64_t>(retry_count) + 1, &result) ||
      __builtin_mul_overflow(result, multiplier, &result)) {
    // An overflowing product becomes the largest value, which the maximum can still cut down;
    // without one, RetryOne treats it as never due.
    result = INT64_MAX;
  }
  if (max > 0 && max < result) result = max;
  return result;
}

void RetryMMSNotifications() {
  // The shared pointer keeps the settings alive for the whole walk, since v and the callback refer
  // into them.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& v = config->Values;
  if (v.NotifyRetryAttempts <= 0) return;
  const int64_t now = ClockNowMs();
  EachStatusFile(kTagRetry, [&](const StatusFile& f) { RetryOne(f, now, v); });
}

void ConvertUndeliveredMessagesToSMS() {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const std::string route = config->Values.UndeliverableRouteToSMS;
  if (route.empty()) return;
  // A route of another protocol switches conversion off, because ConvertOne writes TYPE=SMS into
  // each entry.
  if (strcasecmp(MmscClassifyLookups().RouteProtocol(route.c_str()).c_str(), "SMS") != 0) return;
  // Zero or less does not disable this job, unlike the report time-out: OlderThan treats a
  // negative value as 0, so any message created before now qualifies.
  const int64_t timeout = config->Values.UndeliverableRouteToSMSTimeout;
  const int64_t now = ClockNowMs();
  EachStatusFile(kTagConvert, [&](const StatusFile& f) {
    // The mark is tested first, which spares finished files the date lookup and its possible file
    // system calls.
    if (Scanned(f, "UndeliveredScan") || !OlderThan(f, timeout, now)) return;
    ConvertOne(f, route);
  });
}

void SendNonDeliveryNotifications() {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const int64_t timeout = config->Values.NonDeliveryNotificationTimeout;
  if (timeout <= 0) return;
  const int64_t now = ClockNowMs();
  EachStatusFile(kTagReport, [&](const StatusFile& f) {
    if (Scanned(f, "NonDeliveryNotification") || !OlderThan(f, timeout, now)) return;
    ReportOne(f);
  });
}

void RunMmscMinuteHousekeeping() {
  ExpireDynamicLinks();
  // Retries run before conversion. In the other order, a file due for both would be marked by the
  // conversion and miss its retry.
  RetryMMSNotifications();
  ConvertUndeliveredMessagesToSMS();
  SendNonDeliveryNotifications();
}
