/*
 * Takes one message through delivery as an all-or-nothing call. The arguments go into a call
 * record, the message kind and the recipient kinds are found, and the registered phases then run
 * on that record in table order. Phases gather new files, notes of in-place writes, status lines
 * and later work in it, and the group commit near the end decides whether they stand. When a step
 * fails, DropFiles reads from the same record what has to be undone. The phase table is shared by
 * all calls.
 */
#include "mmsc/delivery/deliver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>

#include <unistd.h>

#include "common/debuglog.h"
#include "common/text.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliverytext.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/receiptrouting.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "store/groupcommit.h"

namespace {

constexpr char kTag[] = "DeliverMMSMessage";
constexpr int64_t kScanIntervalMs = 60000;
constexpr size_t kURLHostMax = 250;
constexpr size_t kOverrideMax = 1024;
constexpr size_t kProtocolSize = 51;

// Indexed by recipient kind; null, the starting value, means that no phase is registered for the
// kind.
std::atomic<MmsDeliveryPhase> g_phases[kMmsRecipientKinds];
std::atomic<bool> g_scanned{false};
std::atomic<int64_t> g_last_scan{0};

// Indexed by the kind's number, so the order of the texts has to follow MmsRecipientKind.
const char* const kNotSupported[kMmsRecipientKinds] = {
    "Legacy phone recipients are not supported yet.",
    "External push recipients are not supported yet.",
    "Phone recipients are not supported yet.",
    "Service-provider recipients are not supported yet.",
    "Mail recipients are not supported yet.",
};

bool HasKind(const MmsDeliveryCall* call, MmsRecipientKind kind) { return call->Has[static_cast<int>(kind)]; }

bool StartsNoCase(const char* text, const char* prefix) { return TextStartsWithNoCase(text, prefix) != 0; }

std::string CutAtTypeNoCase(const char* text) {
  std::string s = text ? text : "";
  const char* type = FindNoCase(s.c_str(), "/TYPE=");
  if (type) s.resize(static_cast<size_t>(type - s.c_str()));
  return s;
}

// The external push switches are live in the settings snapshot; the
// operator still sees the rescan note in the error stream once a minute.
void NoteSettingsScan() {
  int64_t now = ClockNowMs();
  // The exchange lets exactly one thread be the first. A clock set back also counts as due below,
  // or the note would stay silent until the clock had caught up.
  bool first = !g_scanned.exchange(true);
  int64_t last = g_last_scan.load();
  if (first || now - last > kScanIntervalMs || now < last) {
    g_last_scan = now;
    fputs("Scanning INI...\r\n", stderr);
  }
}

void SetURLHost(MmsDeliveryCall* call) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  std::string host = config->Values.HostName[0] ? config->Values.HostName : "X";
  const char* sender = call->From && call->From[0] ? call->From : call->Submitter;
  // The override is looked up without the address type: "+123/TYPE=PLMN" gives the key "+123".
  std::string key = CutAtTypeNoCase(sender);
  std::string value;
  if (!key.empty() && config->Mmsc.ini.Find("HostNameSenderOverride", key.c_str(), &value) && !value.empty()) {
    if (value.size() > kOverrideMax) value.resize(kOverrideMax);
    host = value;
  }
  if (host.size() > kURLHostMax) host.resize(kURLHostMax);
  call->URLHost = host;
}

void ScanOptions(MmsDeliveryCall* call) {
  if (!call->Options) return;
  // Options is a run of NUL-terminated strings closed by an empty one, so each step passes a
  // string and its NUL. Without the closing empty string the loop would read past the end.
  for (const char* p = call->Options; *p; p += strlen(p) + 1) {
    // The prefix has 13 characters, so the value starts at p + 13. When the option is repeated,
    // the last one wins.
    if (StartsNoCase(p, "MMWAPURLOnly=")) call->URLOnly = ParseYesNo(p + 13) != 0;
  }
}

// The route's outbound protocol, or empty when the route names no folder.
std::string RouteProtocol(const char* route) {
  std::string name = route;
  char safe[256];
  MakePathSafeName(name.c_str(), safe, sizeof safe);
  // The name becomes a folder in the path below. One that MakePathSafeName would alter is refused,
  // not looked up in its altered form, so a route cannot reach another folder's settings.
  if (name.empty() || name.size() > 200 || name != safe) return "";
  std::string ini = GetVASPConfigDir() + kVaspOutFolder + "/" + name + "/VASP.INI";
  char protocol[kProtocolSize] = "";
  GetCachedProfileString("VASP", "Protocol", "", protocol, sizeof protocol, ini.c_str());
  return protocol;
}

bool LookupOutboundRoute(const char* sender, const char* address, char* route, size_t route_size) {
  return CheckOutboundRouting(sender, address, "", false, true, route, route_size);
}

void LogLine(const char* tag, const char* text) { DebugLog(tag, text); }

}  // namespace

void MmsDeliveryCall::SetErrorText(const char* text) {
  if (ErrorText) CopyBounded(ErrorText, text ? text : "", kDeliverErrorTextSize);
}

void SetMmsDeliveryPhase(MmsRecipientKind kind, MmsDeliveryPhase phase) {
  g_phases[static_cast<int>(kind)] = phase;
}

NewQueueFile* AddCallFile(MmsDeliveryCall* call, std::unique_ptr<NewQueueFile> file) {
  // The call owns the file from here on. The vector holds pointers, so the returned address stays
  // valid when more files are added.
  if (!file) return nullptr;
  call->Files.push_back(std::move(file));
  return call->Files.back().get();
}

NewQueueFile* AddCallUniqueFile(MmsDeliveryCall* call, const char* folder, const char* extension) {
  auto file = std::make_unique<NewQueueFile>();
  if (!BeginUniqueFile(file.get(), folder, extension, false)) {
    // Set here so that the call fails even if the phase overlooks the null and returns 1.
    call->Failed = true;
    return nullptr;
  }
  return AddCallFile(call, std::move(file));
}

int NoteCallWrittenFile(MmsDeliveryCall* call, const std::string& path) {
  MmsDeliveryCall::WrittenFile note;
  note.Path = path;
  note.Existed = PathIsFile(path.c_str());
  // A file that exists but cannot be read is not noted, since putting back its empty OldText would
  // wipe it.
  if (note.Existed && !ReadWholeFile(path.c_str(), &note.OldText)) return 0;
  call->Written.push_back(std::move(note));
  return 1;
}

const MmsClassifyLookups& MmscClassifyLookups() {
  static const MmsClassifyLookups lookups = {MapShortCode, LookupOutboundRoute, RouteProtocol, LogLine};
  return lookups;
}

namespace {

// The phases in their order, with the rule that says whether each runs.
struct PhaseRow {
  MmsRecipientKind kind;
  bool (*runs)(const MmsDeliveryCall*);
};

const PhaseRow kPhaseRows[] = {
    {MmsRecipientKind::Legacy,
     [](const MmsDeliveryCall* c) {
       // A report with such recipients skips this row, so it is not refused when the phase is
       // unregistered.
       return HasKind(c, MmsRecipientKind::Legacy) && c->Kind == MmsMessageKind::NewMessage;
     }},
    {MmsRecipientKind::ExternalPush,
     [](const MmsDeliveryCall* c) {
       return HasKind(c, MmsRecipientKind::ExternalPush) && c->Kind == MmsMessageKind::NewMessage;
     }},
    {MmsRecipientKind::Phone,
     [](const MmsDeliveryCall* c) {
       // A new message with only external push recipients runs this phase as well as the one
       // above, so both must be registered or the call is refused.
       return HasKind(c, MmsRecipientKind::Phone) || HasKind(c, MmsRecipientKind::ExternalPush);
     }},
    {MmsRecipientKind::ServiceProvider,
     [](const MmsDeliveryCall* c) { return HasKind(c, MmsRecipientKind::ServiceProvider); }},
    {MmsRecipientKind::Mail, [](const MmsDeliveryCall* c) { return HasKind(c, MmsRecipientKind::Mail); }},
};

// Drops the call's new files and puts back what its phases wrote in place,
// the latest first.
void DropFiles(MmsDeliveryCall* call) {
  for (auto& f : call->Files) AbandonQueueFile(f.get());
  call->Files.clear();
  // Going backwards matters when a path was noted twice. If a file held "A", was noted and written
  // as "B", then noted and written as "C", the undo writes "B" and then "A".
  for (auto it = call->Written.rbegin(); it != call->Written.rend(); ++it) {
    const char* path = it->Path.c_str();
    // A file that did not exist is removed, and ENOENT is accepted because the phase may have
    // failed before creating it. A file that cannot be put back is logged and the loop goes on
    // with the rest.
    if (it->Existed ? !WriteFileAtomic(path, it->OldText.data(), it->OldText.size())
                    : unlink(path) != 0 && errno != ENOENT) {
      DebugLogFormat(kTag, "%s could not be put back (error %d)", path, errno);
    }
  }
  call->Written.clear();
}

int CommitFiles(MmsDeliveryCall* call) {
  if (call->Files.empty()) return 1;
  std::vector<NewQueueFile*> files;
  // Sized in full up front, so the pointers collected in path_ptrs stay valid.
  std::vector<std::vector<char>> paths(call->Files.size(), std::vector<char>(kQueueFolderSize, '\0'));
  std::vector<char*> path_ptrs;
  for (size_t i = 0; i < call->Files.size(); ++i) {
    files.push_back(call->Files[i].get());
    path_ptrs.push_back(paths[i].data());
  }
  int ok = CommitQueueFileGroup(files.data(), path_ptrs.data(), files.size());
  if (ok) {
    // The paths from the commit are copied into the files only on success, where the AfterCommit
    // work can read them through the call.
    for (size_t i = 0; i < call->Files.size(); ++i) CopyBounded(call->Files[i]->Path, paths[i].data(), kQueueFolderSize);
  }
  return ok;
}

}  // namespace

int DeliverMMSMessage(char** recipients, int count, const char* submitter, const char* from, const char* full_name,
                      const char* client_info, const char* submitted_by, uint32_t message_number,
                      const char* store_name, const char* message_id, int /*ignored*/, int mail_origin,
                      const uint8_t* pdu, int pdu_size, const char* options, char* error_text,
                      const char* sms_sender, const char* request) {
  MmsDeliveryCall call;
  call.Recipients = recipients;
  call.Count = recipients ? count : 0;
  call.Submitter = submitter ? submitter : "";
  call.From = from && from[0] ? from : call.Submitter;
  call.FullName = full_name ? full_name : "";
  call.ClientInfo = client_info ? client_info : "";
  call.SubmittedBy = submitted_by ? submitted_by : "";
  call.MessageNumber = message_number;
  call.StoreName = store_name ? store_name : "";
  call.MessageID = message_id ? message_id : "";
  call.MailOrigin = mail_origin != 0;
  call.Pdu = pdu;
  // A negative size becomes 0; the plain cast would make it a huge unsigned length.
  call.PduSize = pdu_size > 0 ? static_cast<uint32_t>(pdu_size) : 0;
  // Empty options become null, the one case ScanOptions tests before walking the list.
  call.Options = options && options[0] ? options : nullptr;
  call.ErrorText = error_text;
  call.SMSSender = sms_sender;
  call.Request = request;

  // Cleared first, so the caller never finds text of an earlier call in the buffer.
  call.SetErrorText("");
  NoteSettingsScan();
  SetURLHost(&call);
  ScanOptions(&call);
  const char* complaint = "";
  if (!MmsMessageKindOf(call.Pdu, call.PduSize, &call.Kind, &complaint)) {
    // The complaint goes to the debug log alone; the caller's error text stays empty.
    DebugLog(kTag, complaint);
    return 0;
  }
  WholeMessageRouting whole = ApplyWholeMessageRouting(&call);
  // Routing of the whole message can end the call before any recipient is sorted. HandedOver
  // counts as accepted, and any other result except Continue as a failure.
  if (whole != WholeMessageRouting::Continue) return whole == WholeMessageRouting::HandedOver ? 1 : 0;
  MmsClassification sorted;
  const char* routing_sender = call.SMSSender && call.SMSSender[0] ? call.SMSSender : call.From;
  int sorted_ok = ClassifyMmsRecipientList(call.Recipients, call.Count, routing_sender, MmscClassifyLookups(), &sorted);
  // Copied before the result is tested, so a text reaches the caller whether sorting succeeded or
  // not.
  if (!sorted.ErrorText.empty()) call.SetErrorText(sorted.ErrorText.c_str());
  if (!sorted_ok) return 0;
  for (size_t k = 0; k < kMmsRecipientKinds; ++k) call.Has[k] = sorted.Has[k];
  call.Counted = sorted.Counted;
  call.TemplateName = sorted.TemplateName;

  // Every phase that must run has to be in the table before anything is
  // written: a kind nobody delivers yet is refused, not dropped.
  MmsDeliveryPhase run[kMmsRecipientKinds] = {};
  for (const PhaseRow& row : kPhaseRows) {
    if (!row.runs(&call)) continue;
    // Loaded once and kept in run, so a table change between the two loops cannot replace a phase
    // that was already checked.
    MmsDeliveryPhase phase = g_phases[static_cast<int>(row.kind)];
    if (!phase) {
      DebugLog(kTag, kNotSupported[static_cast<int>(row.kind)]);
      call.SetErrorText(kNotSupported[static_cast<int>(row.kind)]);
      return 0;
    }
    run[static_cast<int>(row.kind)] = phase;
  }
  for (const PhaseRow& row : kPhaseRows) {
    MmsDeliveryPhase phase = run[static_cast<int>(row.kind)];
    if (!phase) continue;
    // A phase can fail by returning 0 or by a helper setting Failed; either stops the phases after
    // it.
    if (!phase(&call)) call.Failed = true;
    if (call.Failed) break;
  }
  if (call.Failed) {
    DropFiles(&call);
    return 0;
  }

  // The status tail, then the call's files as one group.
  std::string path, old_text;
  bool appended = false;
  if (!call.Status.Empty()) {
    path = MessageStatusFilePath(call.StoreName);
    StatusFileResult r = AppendStatusTail(path, call.Status, &old_text);
    if (r == StatusFileResult::Failed) {
      DebugLogFormat(kTag, "Status file %s could not be written", path.c_str());
      DropFiles(&call);
      return 0;
    }
    // Remembers whether the status file was really changed, since only then does a failed commit
    // have old text to restore.
    appended = r == StatusFileResult::Written;
  }
  if (!CommitFiles(&call)) {
    DebugLogFormat(kTag, "Message files could not be made durable (error %d)", errno);
    // With the list emptied, DropFiles abandons nothing and only undoes the in-place writes; the
    // files of a failed group are left to the group commit.
    call.Files.clear();
    // The tail was added after the phases' in-place writes, so it is undone before them. If a
    // phase also wrote this status file, its older text is then what remains.
    if (appended) RestoreStatusFile(path, old_text);
    DropFiles(&call);
    return 0;
  }
  // This work returns nothing, so it cannot turn an accepted message into a refused one.
  for (const auto& work : call.AfterCommit) work(call);
  return 1;
}
