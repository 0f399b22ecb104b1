// The inbound SMS threads: SMS-IN files routed to local accounts, parts of
// long messages collected and joined, everything else kept for the steps that
// take it.

#include "gateway/links/inboundsms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/gsm7.h"
#include "common/runtime.h"
#include "common/text.h"
#include "common/threads.h"
#include "gateway/core/settings.h"
#include "store/counters.h"
#include "store/linknames.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "store/queuescan.h"
#include "gateway/links/inboundstore.h"
#include "gateway/links/mmsretrieve.h"
#include "gateway/links/receipts.h"
#include "gateway/links/retryrules.h"
#include "gateway/links/twoway.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr char kTag[] = "ThreadProcessInboundSMS";
constexpr char kRecombineTag[] = "RecombineSARMessages";
constexpr uint16_t kMmsNotificationPort = 2948;
constexpr int64_t kSegmentWaitMs = 30LL * 60 * 1000;
constexpr size_t kSegmentNamePartSize = 101;  // sender or recipient in a segment name
constexpr uint32_t kMaxSegments = 255;
// Names tried for a BAD or SMS copy whose first name is taken.
constexpr int kMaxCopyNames = 999;
// Files waiting for the next try of their command: looked at once a minute,
// and at most this many remembered.
constexpr int64_t kWaitingLookMs = 60 * 1000;
constexpr size_t kMaxWaitingNames = 100000;

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }
bool Debug2() { return Settings.Debug2 || Runtime.Debug2; }

bool EqualsNoCase(const char* a, const char* b) { return CompareTextNoCase(a, b) == 0; }

// The value of a hex digit, -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithNoCase(const char* text, const char* prefix) { return TextStartsWithNoCase(text, prefix) != 0; }

// path with its extension (the text after the last dot of the name)
// replaced; a name without a dot gets the extension added.
// With n above 0, "-<n>" is put before the new extension: the n-th other
// name for a copy whose first name is taken.
std::string ReplaceExtension(const std::string& path, const char* extension, int n = 0) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                         ? path.substr(0, dot)
                         : path;
  if (n > 0) base += "-" + std::to_string(n);
  return base + "." + extension;
}

// ReceiveMMS of the message's link, or of [SMSGW].
bool ReceiveMMSOn(const char* link) {
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  if (link && *link && ParseYesNo(LinkConfigText(*config, link, "ReceiveMMS").c_str())) return true;
  return config->Values.ReceiveMMS;
}

// An account route that would only put the message back where it is: a
// file of SMS-IN routed to "~SMSIN" (or to "~SMSIN::" with the extension
// this very thread scans) would be rewritten under a new name at every scan.
bool RoutesBackIntoScan(const char* account, int32_t kind) {
  if (!StartsWithNoCase(account, "~SMSIN")) return false;
  if (!(account[6] == ':' && account[7] == ':' && account[8])) return true;
  return EqualsNoCase(account + 8, kind == InboundKindReceipts ? "rec" : "in");
}

// ---- One claimed file ------------------------------------------------------------------

struct InboundFile {
  std::string Path;
  const char* RelativeName = "";
  FileClaim Claim;
  SMSMessageRecord Message{};
};

// Deletes the claimed file. It is emptied first, so a file whose delete fails
// is found empty at a later scan and deleted then.
void DeleteInboundFile(InboundFile& f) {
  if (ftruncate(f.Claim.fd, 0) != 0) {
    DebugLogFormat(kTag, "Unable to empty %s", f.RelativeName);
  }
  std::lock_guard<std::mutex> guard(InboundFileLock());
  if (!DeleteClaimedFile(f.Path.c_str(), &f.Claim)) {
    DebugLogFormat(kTag, "Unable to delete %s", f.RelativeName);
  }
}

// The end step: every outcome comes here with the file still claimed.
int FinishInboundFile(InboundFile& f, InboundOutcome outcome) {
  if (outcome == InboundOutcome::Error || outcome == InboundOutcome::NotHandled) {
    outcome = CopyInboundFileAs(f.Claim.fd, f.Path.c_str(), outcome == InboundOutcome::Error ? "BAD" : "SMS") ? InboundOutcome::Processed
                                                                               : InboundOutcome::Keep;
  }
  if (outcome == InboundOutcome::Processed) {
    DebugLogFormat(kTag, "Processing complete %s...", f.RelativeName);
    DeleteInboundFile(f);
    SubtractStatsCounter(SMSINQSIZE, 1);
    return 1;
  }
  DebugLogFormat(kTag, "Processing incomplete %s...", f.RelativeName);
  ReleaseClaim(&f.Claim);
  return 0;
}

// Files that wait in SMS-IN for the next try of a URL command that could not
// be fetched. By relative name: which file it was (device, inode, last write)
// and when it was last looked at.
struct WaitingFile {
  dev_t Device = 0;
  ino_t Inode = 0;
  int64_t WrittenNs = 0;
  int64_t LookedAtMs = 0;
};

struct WaitingFiles {
  std::mutex Lock;
  std::map<std::string, WaitingFile> Files;
};

WaitingFiles& Waiting() {
  static WaitingFiles w;
  return w;
}

bool SameFile(const WaitingFile& w, const struct stat& st) {
  return w.Device == st.st_dev && w.Inode == st.st_ino &&
         w.WrittenNs == static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// 1 when the file at path is one that was found waiting less than a minute
// ago: it is not claimed and read again before then.
bool WaitedRecently(const std::string& path, const char* relative_name) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  WaitingFiles& w = Waiting();
  std::lock_guard<std::mutex> guard(w.Lock);
  auto it = w.Files.find(relative_name);
  return it != w.Files.end() && SameFile(it->second, st) &&
         ClockNowMs() - it->second.LookedAtMs < kWaitingLookMs;
}

// The file stays in SMS-IN and is looked at again only once a minute (a
// routing change may give it an account, a retry may fall due): a claim, a
// read and three lines a second for every waiting file would load the
// machine and bury the log. Returns true the first time this file waits.
bool RememberWaiting(const InboundFile& f) {
  struct stat st;
  if (fstat(f.Claim.fd, &st) != 0) st = {};
  WaitingFiles& w = Waiting();
  std::lock_guard<std::mutex> guard(w.Lock);
  if (w.Files.size() >= kMaxWaitingNames) w.Files.clear();
  auto found = w.Files.find(f.RelativeName);
  bool first = found == w.Files.end() || !SameFile(found->second, st);
  WaitingFile& entry = w.Files[f.RelativeName];
  entry.Device = st.st_dev;
  entry.Inode = st.st_ino;
  entry.WrittenNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  entry.LookedAtMs = ClockNowMs();
  return first;
}

// The two-way step. A URL that cannot be fetched is tried again n minutes
// after its n-th failure, and after RetryMaxAttempts failures the message is
// set aside as ".BAD": a server that is down is not asked once a second.
InboundOutcome RunTwoWayStep(InboundFile& f) {
  SMSMessageRecord& m = f.Message;
  if (m.RetryCount != 0 && !HasMinutesElapsed(static_cast<uint32_t>(m.RetryCount), m.LastRetryTime)) {
    RememberWaiting(f);
    return InboundOutcome::Keep;
  }
  char date[9];
  char time[7];
  TwoWayFileTime(f.Claim.fd, date, time);
  std::string options = TwoWayReplyOptions(m.SMPPOptions);
  switch (ExecuteTwoWayCommand(m, f.RelativeName, date, time, options, ThreadTwoWayConnection(), kTag)) {
    case TwoWayOutcome::Processed:
      return InboundOutcome::Processed;
    case TwoWayOutcome::NotHandled:
      return InboundOutcome::NotHandled;
    case TwoWayOutcome::Error:
      return InboundOutcome::Error;
    case TwoWayOutcome::Keep:
      return InboundOutcome::Keep;
    case TwoWayOutcome::Retry:
      break;
  }
  int32_t attempts = m.RetryCount + 1;
  if (attempts >= GetRetryMaxAttempts(nullptr)) {
    DebugLogFormat(kTag, "The command of %s failed %d times, the message is set aside", f.RelativeName,
                   static_cast<int>(attempts));
    return InboundOutcome::Error;
  }
  if (!RecordFailedAttempt(f.Claim.fd, attempts, "The command's URL could not be fetched")) {
    DebugLogFormat(kTag, "Unable to record the attempt in %s", f.RelativeName);
  }
  RememberWaiting(f);
  return InboundOutcome::Keep;
}

// A part of a long message: a byte copy of the file as a segment file in
// SMS-IN itself. A segment of that name that is already there with the same
// text is a part received twice; one with another text belongs to a set that
// is still being collected, and this part waits until that set is joined.
InboundOutcome StoreSegment(InboundFile& f, const InboundUdh& udh) {
  DebugLogFormat(kTag, "SAR Segment Reference = %X, Count = %u, Current = %u", udh.Reference, udh.Count,
                 udh.Part);
  char folder[kQueueFolderSize];
  GetSMSInDir(folder);
  char name[kQueueFolderSize];
  FormatSegmentFileName(f.Message.Sender, f.Message.PhoneNumber, udh.Reference, udh.Count, udh.Part, name,
                        sizeof name);
  std::string path = std::string(folder) + name;
  std::string text;
  if (!folder[0] || !ReadQueueFileText(f.Claim.fd, &text)) return InboundOutcome::Keep;
  if (WriteFileCreateNew(path.c_str(), text.data(), text.size())) return InboundOutcome::Processed;
  std::string existing;
  if (errno == EEXIST && ReadWholeFile(path.c_str(), &existing) && existing == text) {
    DebugLogFormat(kTag, "%s was received twice, the copy is dropped", name);
    return InboundOutcome::Processed;
  }
  DebugLogFormat(kTag, "Unable to write %s", name);
  return InboundOutcome::Keep;
}

InboundOutcome RouteInboundFile(InboundFile& f, int32_t kind) {
  SMSMessageRecord& m = f.Message;
  // The SMS-IN files of these DCS values hold text like DCS 0.
  if (m.DCS == 0x11 || m.DCS == 0xF1) m.DCS = 0;

  InboundUdh udh;
  ReadInboundUdh(m.UDH, &udh);
  bool mms_notification = udh.DestinationPort == kMmsNotificationPort && ReceiveMMSOn(m.ModemName);

  if (!mms_notification && (m.PhoneNumber[0] || m.RouteToLocalUser[0])) {
    char account[kLocalAccountSize];
    if (FindLocalUserRoute(m.PhoneNumber, m.ServiceType, m.RouteToLocalUser, account, sizeof account) &&
        !RoutesBackIntoScan(account, kind)) {
      return WriteLocalUserMessage(m, account, f.Path.c_str()) ? InboundOutcome::Processed
                                                              : InboundOutcome::Keep;
    }
  }
  if (!m.UDH[0]) return RunTwoWayStep(f);
  if (udh.Concatenated) return StoreSegment(f, udh);
  if (!mms_notification) {
    DebugLogFormat(kTag, "UDH Dest Port = %u", udh.DestinationPort);
    return RunTwoWayStep(f);
  }
  DebugLog(kTag, "Processing WAP Push Message");
  switch (ProcessWapPushMMS(m.Data, m.PhoneNumber, m.ModemName)) {
    case WapPushMMSOutcome::Processed:
      return InboundOutcome::Processed;
    case WapPushMMSOutcome::Keep:
      return InboundOutcome::Keep;
    case WapPushMMSOutcome::NotHandled:
      break;
  }
  return RunTwoWayStep(f);
}

// ---- Segment files -----------------------------------------------------------------------

struct SegmentName {
  std::string Key;        // "<sender>~<recipient>" as the name holds it
  uint16_t Reference = 0;
  uint32_t Count = 0;
  uint32_t Part = 0;
};

bool AllDigits(const std::string& s, bool hex) {
  if (s.empty() || s.size() > 8) return false;
  for (char c : s) {
    if (hex ? HexValue(c) < 0 : !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

std::string SegmentPartName(const std::string& key, uint16_t reference, uint32_t count, uint32_t part) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "-%X-%u-%u.SAR", reference, count, part);
  return key + tail;
}

// Reads a segment name from the right ("<key>-<ref>-<count>-<part>.SAR").
// Only names in the exact form this system writes are taken: any other
// name could never be found again under the name its numbers give.
bool ParseSegmentName(const std::string& name, SegmentName* out) {
  if (name.size() < 5 || !EqualsNoCase(name.c_str() + name.size() - 4, ".SAR")) return false;
  std::string rest = name.substr(0, name.size() - 4);
  std::string fields[3];
  for (int i = 2; i >= 0; --i) {
    size_t dash = rest.rfind('-');
    if (dash == std::string::npos) return false;
    fields[i] = rest.substr(dash + 1);
    rest.erase(dash);
  }
  if (rest.empty() || !AllDigits(fields[0], true) || !AllDigits(fields[1], false) ||
      !AllDigits(fields[2], false)) {
    return false;
  }
  uint32_t reference = HexToInt(fields[0].c_str());
  if (reference > 0xFFFF) return false;
  out->Key = rest;
  out->Reference = static_cast<uint16_t>(reference);
  out->Count = static_cast<uint32_t>(std::strtoul(fields[1].c_str(), nullptr, 10));
  out->Part = static_cast<uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 10));
  return SegmentPartName(out->Key, out->Reference, out->Count, out->Part) == name;
}

// A segment file that can never be joined is kept for the operator as ".SMS".
void SetSegmentAside(const std::string& folder, const std::string& name) {
  std::string from = folder + name;
  std::string to = ReplaceExtension(from, "SMS");
  // An SMS file of that name is another message's: never replaced.
  for (int n = 1; n <= kMaxCopyNames && PathIsFile(to.c_str()); ++n) {
    to = ReplaceExtension(from, "SMS", n);
  }
  if (!RenameNoReplace(from.c_str(), to.c_str())) {
    DebugLogFormat(kRecombineTag, "Unable to rename %s", from.c_str());
  } else {
    DebugLogFormat(kRecombineTag, "%s cannot be joined, renamed to SMS", name.c_str());
  }
}

struct SegmentPart {
  std::string Path;
  FileClaim Claim;
  bool Present = false;
  off_t Size = 0;
  SMSMessageRecord Message{};
};

void ReleaseParts(std::vector<SegmentPart>& parts) {
  for (SegmentPart& p : parts) {
    if (p.Present) ReleaseClaim(&p.Claim);
  }
}

// The joined message's text of one part: GSM 7-bit septets packed after a
// header come out as UTF-8 text, anything else as it is stored.
void AppendPartData(const SMSMessageRecord& part, bool gsm7, std::string* data) {
  if (gsm7 && part.UDH[0] && part.Binary) {
    InboundUdh udh;
    ReadInboundUdh(part.UDH, &udh);
    static thread_local char text[kSmsDataSize];
    UnpackGsm7HexToUTF8(part.Data, text, sizeof text, static_cast<int>(udh.Length));
    *data += text;
  } else {
    *data += part.Data;
  }
}

// The joined file's text from its parts, in order.
std::string JoinSegments(const std::vector<SegmentPart>& parts) {
  size_t first = 0;
  while (first < parts.size() && !(parts[first].Present && parts[first].Size > 0)) ++first;
  if (first == parts.size()) first = 0;
  DebugLogFormat(kRecombineTag, "First valid segment is %u", static_cast<unsigned>(first + 1));
  const SMSMessageRecord& m = parts[first].Message;

  bool gsm7 = IsGSM7BitDCS(m.DCS) != 0;
  std::string udh_line;
  bool binary = m.Binary != 0;
  if (HexValue(m.UDH[0]) >= 0 && HexValue(m.UDH[1]) >= 0) {
    InboundUdh udh;
    ReadInboundUdh(m.UDH, &udh);
    if (udh.HasPorts && (udh.DestinationPort || udh.SourcePort)) {
      char ports[32];
      std::snprintf(ports, sizeof ports, "060504%02X%02X%02X%02X", udh.DestinationPort >> 8,
                    udh.DestinationPort & 0xFF, udh.SourcePort >> 8, udh.SourcePort & 0xFF);
      udh_line = ports;
    } else if (gsm7) {
      binary = false;
    }
  } else {
    udh_line = m.UDH;
  }

  std::string data;
  for (const SegmentPart& p : parts) AppendPartData(p.Message, gsm7, &data);
  QueueFileValues values = QueueFileValuesOf(m, true);
  values.Set(QueueKey::UDH, udh_line.c_str()).Set(QueueKey::Data, data.c_str());
  values.Binary = binary ? 1 : 0;
  std::string text;
  FormatQueueFile(values, gsm7 ? QueueFileVariant::JoinedText : QueueFileVariant::Joined, &text);
  return text;
}

// Joins the set that the segment file `name` belongs to, when it is complete
// or old enough.
void RecombineSet(const std::string& folder, const std::string& name, int64_t cutoff_ms) {
  SegmentName seg;
  if (!ParseSegmentName(name, &seg) || seg.Count == 0 || seg.Part == 0 || seg.Count > kMaxSegments ||
      seg.Part > seg.Count) {
    SetSegmentAside(folder, name);
    return;
  }
  struct stat found;
  if (stat((folder + name).c_str(), &found) != 0 || !S_ISREG(found.st_mode)) return;
  int64_t found_ms = static_cast<int64_t>(found.st_mtim.tv_sec) * 1000 + found.st_mtim.tv_nsec / 1000000;
  bool stop_waiting = found_ms < cutoff_ms;

  std::vector<SegmentPart> parts(seg.Count);
  for (uint32_t i = 0; i < seg.Count; ++i) {
    SegmentPart& p = parts[i];
    p.Path = folder + SegmentPartName(seg.Key, seg.Reference, seg.Count, i + 1);
    ClaimResult r = ClaimFile(p.Path.c_str(), O_RDWR, &p.Claim);
    if (r == ClaimOk) {
      p.Present = true;
      struct stat st;
      p.Size = fstat(p.Claim.fd, &st) == 0 ? st.st_size : 0;
      LoadSMSMessage(p.Claim.fd, &p.Message);
      if (std::strcmp(p.Message.SMSCRoute, "ErrorLoadMessage") == 0) {
        // A part that cannot be read now is not joined as empty and deleted:
        // the set waits for the next round.
        DebugLogFormat(kRecombineTag, "Unable to read %s", p.Path.c_str());
        ReleaseParts(parts);
        return;
      }
    } else if (r == ClaimBusy || !stop_waiting) {
      ReleaseParts(parts);
      return;
    } else {
      DebugLogFormat(kRecombineTag, "Stopped waiting for %s", p.Path.c_str());
    }
  }

  std::string text = JoinSegments(parts);
  char out_folder[kQueueFolderSize] = "";
  char out_path[kQueueFolderSize] = "";
  GetSMSInWriteDir(out_folder);
  if (!out_folder[0] || !CreateUniqueFile(out_path, out_folder, "in", text.data(), text.size())) {
    DebugLogFormat(kRecombineTag, "Unable to create the joined file of %s", name.c_str());
    ReleaseParts(parts);
    return;
  }
  DebugLogFormat(kRecombineTag, "Created %s", out_path);
  for (SegmentPart& p : parts) {
    if (p.Present && !DeleteClaimedFile(p.Path.c_str(), &p.Claim)) {
      DebugLogFormat(kRecombineTag, "Unable to delete %s", p.Path.c_str());
    }
  }
  AddStatsCounter(SMSINQSIZE, 1);
}

}  // namespace

void ForgetWaitingInboundFiles() {
  WaitingFiles& w = Waiting();
  std::lock_guard<std::mutex> guard(w.Lock);
  w.Files.clear();
}

std::mutex& InboundFileLock() {
  static std::mutex lock;
  return lock;
}

int CopyInboundFileAs(int fd, const char* path, const char* extension) {
  std::string text;
  if (!ReadQueueFileText(fd, &text)) return 0;
  std::string copy = ReplaceExtension(path, extension);
  for (int n = 1; n <= kMaxCopyNames; ++n) {
    if (WriteFileCreateNew(copy.c_str(), text.data(), text.size())) return 1;
    if (errno != EEXIST) break;
    // The same text is an earlier attempt for this very file; another text
    // is the copy of another file of the same base name (x.in and x.rct),
    // which is never overwritten: this one takes the next free name.
    std::string existing;
    if (ReadWholeFile(copy.c_str(), &existing) && existing == text) return 1;
    copy = ReplaceExtension(path, extension, n);
  }
  DebugLogFormat(kTag, "Unable to write the %s copy of %s", extension, path);
  return 0;
}

int IsForeignInboundFile(int fd) {
  std::string text;
  return ReadQueueFileText(fd, &text) && !text.empty() && !FindNoCase(text.c_str(), "[SMS");
}

void ReadInboundUdh(const char* udh_hex, InboundUdh* out) {
  *out = InboundUdh{};
  if (!udh_hex) return;
  int hi = HexValue(udh_hex[0]);
  int lo = hi < 0 ? -1 : HexValue(udh_hex[1]);
  if (hi < 0 || lo < 0) return;
  uint32_t length = static_cast<uint32_t>(hi * 16 + lo);
  out->Length = length + 1;
  // The header's octets after its length octet; those the text lacks stay 0.
  uint8_t bytes[256] = {};
  const char* p = udh_hex + 2;
  for (uint32_t i = 0; i < length; ++i) {
    int a = HexValue(p[0]);
    int b = a < 0 ? -1 : HexValue(p[1]);
    if (a < 0 || b < 0) break;
    bytes[i] = static_cast<uint8_t>(a * 16 + b);
    p += 2;
  }
  uint32_t at = 0;
  while (at + 2 <= length) {
    uint8_t id = bytes[at];
    uint8_t element_length = bytes[at + 1];
    // The first octets of the element's value; past the header they read 0.
    uint8_t value[4] = {};
    for (uint32_t i = 0; i < 4 && i < element_length && at + 2 + i < sizeof bytes; ++i) {
      value[i] = bytes[at + 2 + i];
    }
    if (id == 0x00 && element_length >= 3) {
      out->Concatenated = true;
      out->Reference = value[0];
      out->Count = value[1];
      out->Part = value[2];
    } else if (id == 0x08 && element_length >= 4) {
      out->Concatenated = true;
      out->Reference = static_cast<uint16_t>(value[0] << 8 | value[1]);
      out->Count = value[2];
      out->Part = value[3];
    } else if (id == 0x05 && element_length >= 2) {
      out->HasPorts = true;
      out->DestinationPort = static_cast<uint16_t>(value[0] << 8 | value[1]);
      if (element_length >= 4) out->SourcePort = static_cast<uint16_t>(value[2] << 8 | value[3]);
    }
    at += 2u + element_length;
  }
}

void FormatSegmentFileName(const char* sender, const char* recipient, uint16_t reference, uint32_t count,
                           uint32_t part, char* out, size_t out_size) {
  char safe_sender[kSegmentNamePartSize];
  char safe_recipient[kSegmentNamePartSize];
  MakePathSafeName(sender ? sender : "", safe_sender, sizeof safe_sender);
  MakePathSafeName(recipient ? recipient : "", safe_recipient, sizeof safe_recipient);
  std::string name = SegmentPartName(std::string(safe_sender) + "~" + safe_recipient, reference, count, part);
  CopyBounded(out, name.c_str(), out_size);
}

int ProcessInboundFile(int32_t kind, const char* relative_name) {
  char folder[kQueueFolderSize];
  GetSMSInDir(folder);
  if (!folder[0]) return 0;
  InboundFile f;
  f.Path = std::string(folder) + relative_name;
  f.RelativeName = relative_name;
  if (WaitedRecently(f.Path, relative_name)) return 0;
  {
    std::lock_guard<std::mutex> guard(InboundFileLock());
    if (ClaimFile(f.Path.c_str(), O_RDWR, &f.Claim) != ClaimOk) return 0;
  }
  DebugLogFormat(kTag, "Processing %s...", relative_name);
  LoadSMSMessage(f.Claim.fd, &f.Message);
  SMSMessageRecord& m = f.Message;
  if (std::strcmp(m.SMSCRoute, "ErrorLoadMessage") == 0) {
    return FinishInboundFile(f, InboundOutcome::Keep);
  }
  if (!m.Sender[0] && !m.PhoneNumber[0]) {
    // An emptied file is one whose delete failed after it was processed. A
    // file with text but no message section is not this system's: it is
    // kept for the operator as ".BAD" rather than deleted unread.
    if (IsForeignInboundFile(f.Claim.fd)) {
      DebugLogFormat(kTag, "%s is not a message file", relative_name);
      return FinishInboundFile(f, InboundOutcome::Error);
    }
    DebugLogFormat(kTag, "Processing complete (empty) %s...", relative_name);
    DeleteInboundFile(f);
    return 1;
  }
  return FinishInboundFile(f, RouteInboundFile(f, kind));
}

void RecombineSARMessages() {
  char folder_buf[kQueueFolderSize];
  GetSMSInDir(folder_buf);
  if (!folder_buf[0]) return;
  std::string folder = folder_buf;
  int64_t cutoff = ClockNowMs() - kSegmentWaitMs;
  for (const std::string& name : ListFolder(folder.c_str(), "*.SAR", EntryKind::Files)) {
    if (Stopping()) break;
    if (!PathIsFile((folder + name).c_str())) continue;  // joined with an earlier one
    RecombineSet(folder, name, cutoff);
  }
}

int InboundSmsScan(int32_t kind) {
  char folder[kQueueFolderSize];
  GetSMSInDir(folder);
  int processed = 0;
  if (folder[0]) {
    QueueScanState scan{};
    const char* pattern = kind == InboundKindReceipts ? "*.REC" : "*.IN";
    for (int found = FindFirstQueueFile(&scan, folder, pattern); found && !Stopping();
         found = FindNextQueueFile(&scan)) {
      char name[kQueueResultSize];
      CopyBounded(name, scan.Result, sizeof name);
      processed += ProcessInboundFile(kind, name);
    }
    CloseQueueFind(&scan);
  }
  if (kind == InboundKindRecombine && !Stopping()) RecombineSARMessages();
  return processed;
}

void ThreadProcessInboundSMS(int32_t kind) {
  InboundEvent event = kind == InboundKindReceipts ? InboundEvent::Receipt : InboundEvent::Message;
  while (!Stopping()) {
    if (Debug2()) DebugLog(kTag, "Begin scan loop");
    int processed = InboundSmsScan(kind);
    if (Debug2()) DebugLog(kTag, "End scan loop");
    ThreadTwoWayConnection().CloseIfDead();
    if (processed == 0 && !Stopping()) WaitInboundEvent(event, 1000);
  }
}

void StartInboundThreads(bool receipt_processing, int32_t two_way_thread_count) {
  StartThread("ThreadProcessInboundSMS", [] { ThreadProcessInboundSMS(InboundKindRecombine); });
  StartThread("ThreadProcessInboundSMS", [] { ThreadProcessInboundSMS(InboundKindReceipts); });
  if (receipt_processing) {
    StartThread("ThreadProcessInboundReceipts", [] { ThreadProcessInboundReceipts(1); });
  }
  for (int32_t i = 1; i < two_way_thread_count; ++i) {
    StartThread("ThreadProcessInboundSMS", [] { ThreadProcessInboundSMS(InboundKindMessages); });
    StartThread("ThreadProcessInboundSMS", [] { ThreadProcessInboundSMS(InboundKindReceipts); });
  }
  if (two_way_thread_count > 1 && receipt_processing) {
    StartThread("ThreadProcessInboundReceipts", [] { ThreadProcessInboundReceipts(0); });
  }
}
