#include "mmsc/connections/sarrecombine.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/debuglog.h"
#include "common/gsm7.h"
#include "common/runtime.h"
#include "common/text.h"
#include "common/threads.h"
#include "mmsc/connections/sarsegments.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"

namespace {

constexpr char kTag[] = "RecombineSARMessages";
constexpr char kThreadTag[] = "ThreadRecombineSARMessages";
constexpr int64_t kWaitLimitMs = 30LL * 60 * 1000;
constexpr uint32_t kPassMs = 5000;

// Last write of a file in milliseconds since 1970; -1 when it is missing.
int64_t LastWriteMs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(CharToLower(static_cast<unsigned char>(c)));
  return s;
}

// The set a segment belongs to: sender (any case), reference, count.
using SetKey = std::tuple<std::string, uint32_t, uint32_t>;

struct SetFiles {
  std::string Sender;                       // as the first name found spells it
  std::map<uint32_t, std::string> Numbers;  // number -> file name
};

// Step 3: a queue file that carries a concatenation element becomes a
// segment file. The file is claimed, so nobody else reads or moves it
// meanwhile; the rename keeps the claimed file, whose time is then set to
// now (the time its set's wait is measured from).
void NameSegment(const std::string& folder, const std::string& name) {
  std::string path = folder + name;
  DebugLogFormat(kTag, "Processing %s", name.c_str());
  FileClaim claim;
  if (ClaimFile(path.c_str(), O_RDWR, &claim) != ClaimOk) return;
  SMSMessageRecord* m = new SMSMessageRecord;
  LoadSMSMessage(claim.fd, m);
  SarConcatenation c;
  if (m->Sender[0] && m->UDH[0] && ReadSarConcatenation(m->UDH, &c)) {
    DebugLogFormat(kTag, "SAR Segment Reference = %X, Count = %u, Current = %u", c.Reference, c.Count, c.Number);
    if (SarSenderFitsName(m->Sender)) {
      std::string target = folder + FormatSarSegmentName(m->Sender, c.Reference, c.Count, c.Number);
      if (RenameNoReplace(path.c_str(), target.c_str())) {
        futimens(claim.fd, nullptr);
      } else {
        DebugLogFormat(kTag, "Segment %s stays: %s", name.c_str(), std::strerror(errno));
      }
    }
  }
  delete m;
  ReleaseClaim(&claim);
}

struct Segment {
  FileClaim Claim;
  std::string Path;
  bool Held = false;
};

void ReleaseAll(std::vector<Segment>* segments) {
  for (Segment& s : *segments) ReleaseClaim(&s.Claim);
}

// The data of one segment as it goes into the joined file: the hex septets
// of a binary 7-bit segment with a header become text. A segment written as
// text (not binary) is text already.
void AppendSegmentData(const SMSMessageRecord& seg, bool seven_bit, std::string* data, bool* unpacked) {
  if (seg.UDH[0] && seven_bit && seg.Binary) {
    std::vector<char> text(3 * kSmsDataSize + 16);
    int phase = static_cast<int>(std::strlen(seg.UDH) / 2);
    if (UnpackGsm7HexToUTF8(seg.Data, text.data(), text.size(), phase)) {
      data->append(text.data());
      *unpacked = true;
      return;
    }
  }
  data->append(seg.Data);
}

// Step 4 for one set. oldest_ms: the last write of the newest of its files
// that the pass looks at (the wait is measured from it).
void JoinSet(const std::string& folder, const SetFiles& set, uint32_t reference, uint32_t count,
             int64_t newest_ms, int64_t cutoff_ms, bool force) {
  std::vector<Segment> segments(count);
  bool waiting = false;
  for (uint32_t n = 1; n <= count; ++n) {
    Segment& s = segments[n - 1];
    auto it = set.Numbers.find(n);
    std::string name = it != set.Numbers.end() ? it->second
                                               : FormatSarSegmentName(set.Sender.c_str(), reference, count, n);
    s.Path = folder + name;
    const bool listed = it != set.Numbers.end();
    ClaimResult r = listed ? ClaimFile(s.Path.c_str(), O_RDWR, &s.Claim) : ClaimGone;
    if (r == ClaimOk) {
      s.Held = true;
      continue;
    }
    // A segment that went since the listing was taken by another scan,
    // which joins the set: it is not missing.
    if (listed && r == ClaimGone) {
      ReleaseAll(&segments);
      return;
    }
    // A segment that another scan holds is never taken as missing.
    if (r != ClaimBusy && newest_ms < cutoff_ms) {
      DebugLogFormat(kTag, "Stopped waiting for %s", name.c_str());
      continue;
    }
    DebugLogFormat(kTag, "Waiting for %s", name.c_str());
    waiting = true;
  }
  if (waiting) {
    ReleaseAll(&segments);
    return;
  }

  // The values come from the first segment that is not empty.
  SMSMessageRecord* first = new SMSMessageRecord();
  SMSMessageRecord* seg = new SMSMessageRecord();
  for (uint32_t n = 1; n <= count; ++n) {
    Segment& s = segments[n - 1];
    struct stat st;
    if (s.Held && fstat(s.Claim.fd, &st) == 0 && st.st_size > 0) {
      DebugLogFormat(kTag, "First valid segment is %u", n);
      LoadSMSMessage(s.Claim.fd, first);
      break;
    }
  }
  SarPorts ports = ReadSarPorts(first->UDH);
  std::string header = JoinedSarHeader(ports);
  int32_t binary = first->Binary;
  const bool seven_bit = IsGSM7BitDataCoding(first->DCS);
  if (!ports.ParseError && !ports.HasDestination && !ports.HasSource && seven_bit) binary = 0;
  const bool push_port = !ports.ParseError && ports.HasDestination && ports.Destination == kWapPushPort;

  bool join = true;
  if (!force) {
    std::string type;
    int push = 1;
    if (!push_port) {
      DebugLogFormat(kTag, "Destination port = %u", ports.Destination);
      join = false;
    } else if ((push = ReadWapPushContentType(first->Data, &type)) == 1) {
      DebugLog(kTag, "Missing WAP Push PDU header");
      join = false;
    } else {
      DebugLog(kTag, "Got WAP Push PDU");
      DebugLogFormat(kTag, "Content type = %s", push == 0 ? type.c_str() : "(unreadable)");
      join = push == 0 && strcasecmp(type.c_str(), "application/vnd.wap.mms-message") == 0;
    }
  }

  if (join) {
    std::string data;
    bool unpacked = false;
    for (Segment& s : segments) {
      if (!s.Held) continue;
      LoadSMSMessage(s.Claim.fd, seg);
      AppendSegmentData(*seg, seven_bit, &data, &unpacked);
    }
    // Text is never marked binary.
    if (unpacked) binary = 0;

    // An MMS notification that came in on a link goes on to the gateway.
    bool to_gateway = first->ModemName[0] && push_port;
    if (to_gateway) {
      DebugLog(kTag, "WAP Push Message check");
      to_gateway = IsWapPushMmsNotification(data.c_str());
    }
    QueueFileValues values;
    values.Header = to_gateway ? "[SMS-IN]" : "[SMS]";
    values.Set(QueueKey::Sender, set.Sender.c_str())
        .Set(QueueKey::PhoneNumber, first->PhoneNumber)
        .Set(QueueKey::ModemName, first->ModemName)
        .Set(QueueKey::UDH, header.c_str())
        .Set(QueueKey::ReceiptMessageId, first->ReceiptMessageId)
        .Set(QueueKey::Data, data.c_str());
    values.PID = first->PID;
    values.DCS = first->DCS;
    values.Binary = binary;
    values.Flags = first->Flags;
    std::string text;
    FormatQueueFile(values, QueueFileVariant::Joined, &text);

    char target_folder[kQueueFolderSize] = "";
    if (to_gateway) {
      GetSMSInDir(target_folder);
    } else {
      CopyBounded(target_folder, folder.c_str(), sizeof target_folder);
    }
    char created[kQueueFolderSize] = "";
    if (target_folder[0] && CreateUniqueFileNoPrefix(created, target_folder, to_gateway ? "in" : "req", text.data(),
                                                     text.size())) {
      DebugLogFormat(kTag, "Created %s", created);
      for (Segment& s : segments) {
        if (!s.Held) continue;
        DebugLogFormat(kTag, "Deleting %s", s.Path.c_str());
        if (!DeleteClaimedFile(s.Path.c_str(), &s.Claim)) DebugLogFormat(kTag, "Delete failed:  %s", s.Path.c_str());
      }
    } else {
      DebugLogFormat(kTag, "Unable to create the joined file in %s", target_folder);
    }
  }
  delete seg;
  delete first;
  ReleaseAll(&segments);
}

PassWorker g_worker;

}  // namespace

void RecombineSARMessages(const char* folder_path, bool force) {
  const std::string folder = folder_path ? folder_path : "";
  if (folder.empty() || !PathIsFolder(folder.c_str())) return;
  const int64_t cutoff_ms = ClockNowMs() - kWaitLimitMs;
  const std::string marker = folder + kSegmentScanMarkerFile;

  std::vector<std::string> files = ListFolder(folder.c_str(), "*.REQ", EntryKind::Files);
  if (files.empty()) {
    unlink(marker.c_str());
    return;
  }
  int64_t last_scan = LastWriteMs(marker);
  if (last_scan < 0) last_scan = 0;

  bool changed = false;
  std::vector<std::string> fresh;
  for (const std::string& name : files) {
    if (LastWriteMs(folder + name) < last_scan) continue;
    changed = true;
    if (strncasecmp(name.c_str(), kSegmentFilePrefix, 4) != 0) fresh.push_back(name);
  }
  if (changed) {
    int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd >= 0) {
      futimens(fd, nullptr);
      close(fd);
    }
    for (const std::string& name : fresh) NameSegment(folder, name);
  }

  // The sets, from the segment files there are now.
  std::map<SetKey, SetFiles> sets;
  std::map<SetKey, int64_t> newest;
  std::set<SetKey> wanted;
  for (const std::string& name : ListFolder(folder.c_str(), "SAR-*.REQ", EntryKind::Files)) {
    SarSegmentName n;
    if (!ParseSarSegmentName(name.c_str(), &n)) continue;
    SetKey key{Lower(n.Sender), n.Reference, n.Count};
    SetFiles& set = sets[key];
    if (set.Sender.empty()) set.Sender = n.Sender;
    set.Numbers.emplace(n.Number, name);
    int64_t written = LastWriteMs(folder + name);
    if (written > newest[key]) newest[key] = written;
    if (force || written >= last_scan) wanted.insert(key);
  }
  for (const SetKey& key : wanted) {
    DebugLogFormat(kTag, "Processing %s", sets[key].Numbers.begin()->second.c_str());
    JoinSet(folder, sets[key], std::get<1>(key), std::get<2>(key), newest[key], cutoff_ms, force);
  }
}

void RecombineSARMessagesInTree(const char* folder, bool force) {
  if (!folder || !*folder) return;
  RecombineSARMessages(folder, force);
  for (const std::string& sub : ListFolder(folder, "*", EntryKind::Folders)) {
    RecombineSARMessagesInTree((std::string(folder) + sub + "/").c_str(), force);
  }
}

void RecombineMailboxAccountsOnce() {
  SMSUserFileHandle handle = nullptr;
  if (!SMSOpenUserFile(&handle, SMS_GENERIC_READ)) return;
  std::vector<std::string> accounts;
  SMSAccountRecord record;
  for (int i = 0; SMSGetUserRecord(handle, i, &record); ++i) {
    if (record.EnableSmtpLogin) accounts.emplace_back(record.UserName);
  }
  SMSCloseUserFile(handle);
  for (const std::string& account : accounts) {
    if (Runtime.ShutdownRequested.load()) return;
    char folder[kQueueFolderSize] = "";
    GetUserQueueDir(folder, account.c_str());
    RecombineSARMessagesInTree(folder, false);
  }
}

void StartSarRecombiner() {
  g_worker.Start(kThreadTag, kPassMs, [] { RecombineMailboxAccountsOnce(); },
                 [] { DebugLog(kThreadTag, "Thread exited"); });
}

void StopSarRecombiner() { g_worker.Stop(); }
