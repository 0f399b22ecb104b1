/*
 * Polls the inbound queue folder from one thread and carries each claimed mail file through to
 * deletion, a move into BAD or another try later. For each file a single context is filled from
 * the header lines, adjusted by the report and sender rules, and then drives the installed steps,
 * the acknowledgement, the mailbox copies and the remote copy, in that order. What was finished
 * goes into a Progress record, which is written to disk only when the file is kept and tells the
 * later pass what to skip. The stop flag and the steps function are the state shared with other
 * threads, both guarded by g_mutex. The steps have to be set before the thread starts, or mail
 * with MMS or SMS recipients is merely kept.
 */
#include "mmsc/connections/mailrouter.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/dates.h"
#include "common/debuglog.h"
#include "common/fileutil.h"
#include "common/runtime.h"
#include "common/text.h"
#include "common/threads.h"
#include "mmsc/connections/clientlists.h"
#include "mmsc/connections/emailnamelearn.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/charsetconvert.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/mmsvalues.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "store/alerts.h"
#include "store/mailheaderblock.h"
#include "store/mailqueuefile.h"
#include "store/queuedirs.h"

namespace {

constexpr char kTag[] = "ThreadRouteSMTPIn";
// A kept file is tried again after this long at the earliest.
constexpr int64_t kRetryPauseMs = 60000;
constexpr char kProgressSection[] = "Router";

// Guards g_stopping and g_steps. It is not recursive, so Stopping() and Steps() must not be called
// while it is held.
std::mutex g_mutex;
std::condition_variable g_wake;
bool g_stopping = false;
InboundMailStepsFn g_steps;

// True after StopInboundMailRouter or once the whole program shuts down; either one is enough to
// end the loop.
bool Stopping() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_stopping || Runtime.ShutdownRequested.load() != 0;
}

// Returns a copy, so the lock is free again while the steps run, which may take long.
InboundMailStepsFn Steps() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_steps;
}

// A missing key and an empty value both give "", so callers cannot tell them apart. max counts
// bytes, and a longer value is cut, not refused.
std::string MmscKey(const MmscConfig& config, const std::string& key, size_t max) {
  std::string value;
  if (!config.Mmsc.ini.Find("MMSC", key.c_str(), &value)) return "";
  if (value.size() > max) value.resize(max);
  return value;
}

// A value of a VASP account's or route's VASP.INI; empty for a name that
// is no plain folder name.
std::string VaspIniValue(const char* folder, const std::string& account, const char* key, size_t size) {
  if (account.empty()) return "";
  char safe[256];
  MakePathSafeName(account.c_str(), safe, sizeof safe);
  // The name becomes part of a path, so it must come back unchanged from the conversion. A name
  // that had to be altered is refused instead of being read from a different folder.
  if (account != safe) return "";
  std::string ini = GetVASPConfigDir() + folder + "/" + account + "/VASP.INI";
  // size is the longest value wanted, without its end mark, hence the extra byte.
  std::vector<char> out(size + 1, '\0');
  GetCachedProfileString("VASP", key, "", out.data(), out.size(), ini.c_str());
  return out.data();
}

// The progress of a kept file, kept beside it.
struct Progress {
  // Clock time in milliseconds at which the last pass that kept the file began; 0 when unknown.
  int64_t LastPass = 0;
  bool NotHandledLogged = false;
  bool SmsWritten = false;
  bool MailboxCopies = false;
  bool RemoteCopy = false;
  bool Acknowledged = false;
};

// Keys that are absent leave the defaults, and a LastPass that is no number reads as 0, which
// makes the file due at once. A flag counts only when its value is exactly "1".
Progress ReadProgress(const std::string& path) {
  Progress p;
  IniFile ini = IniReadFile(path.c_str());
  std::string v;
  if (ini.Find(kProgressSection, "LastPass", &v)) p.LastPass = std::atoll(v.c_str());
  auto flag = [&](const char* key) { return ini.Find(kProgressSection, key, &v) && v == "1"; };
  p.NotHandledLogged = flag("NotHandledLogged");
  p.SmsWritten = flag("SmsWritten");
  p.MailboxCopies = flag("MailboxCopies");
  p.RemoteCopy = flag("RemoteCopy");
  p.Acknowledged = flag("Acknowledged");
  return p;
}

// Only flags that are true are written, since ReadProgress takes an absent key as false. The file
// is committed after the whole text went in; a failure is logged and not reported to the caller.
void WriteProgress(const std::string& path, const Progress& p) {
  std::string text = "[Router]\r\nLastPass=" + std::to_string(p.LastPass) + "\r\n";
  auto flag = [&](const char* key, bool value) {
    if (value) text += std::string(key) + "=1\r\n";
  };
  flag("NotHandledLogged", p.NotHandledLogged);
  flag("SmsWritten", p.SmsWritten);
  flag("MailboxCopies", p.MailboxCopies);
  flag("RemoteCopy", p.RemoteCopy);
  flag("Acknowledged", p.Acknowledged);
  PendingFile f;
  if (!PendingFileCreate(&f, path.c_str()) || !WriteAll(f.fd, text.data(), text.size()) ||
      !PendingFileCommit(&f, true)) {
    DebugLogFormat(kTag, "Error %u writing %s", static_cast<unsigned>(errno), path.c_str());
  }
}

// Step 5: the sender rules.
void ApplySenderRules(InboundMailContext* c) {
  if (!c->VaspSubmitter.empty()) {
    VASPAccountRecord vasp{};
    // The 5 skips the "VASP:" prefix, leaving the bare account name.
    if (VASPFindUserRecord(c->VaspSubmitter.c_str() + 5, &vasp)) {
      vasp.SenderAddress[sizeof vasp.SenderAddress - 1] = '\0';
      if (vasp.ForceSenderAddress && vasp.SenderAddress[0]) {
        c->From = vasp.SenderAddress;
      } else if (c->From.find('@') == std::string::npos && !IsPhoneNumberAddress(c->From.c_str()) &&
                 vasp.SenderAddress[0]) {
        c->From = vasp.SenderAddress;
      }
    }
  }
  if (!c->AuthUser.empty()) {
    SMSUserFileHandle handle = nullptr;
    if (SMSOpenUserFile(&handle, SMS_GENERIC_READ)) {
      SMSAccountRecord account{};
      if (SMSFindUserRecord(handle, c->AuthUser.c_str(), &account)) {
        account.ForcedSenderAddress[sizeof account.ForcedSenderAddress - 1] = '\0';
        if (account.ForcedSenderAddress[0]) {
          // Unlike the VASP branch this also sets SenderOverride, so the steps can tell a forced
          // address from one the mail brought along.
          c->SenderOverride = account.ForcedSenderAddress;
          c->From = account.ForcedSenderAddress;
        }
      }
      SMSCloseUserFile(handle);
    }
  }
}

// Step 7: the acknowledgement in MMSCACK.
void WriteAcknowledgement(InboundMailContext* c, bool failed) {
  if (!c->AckRequested) return;
  // For a delivery or read report the Sender takes the place of the originator system named in the
  // mail. Without a Sender the named system stays, and the envelope sender is the last resort;
  // with none of them there is nobody to answer.
  if (!c->Sender.empty() && (c->DeliveryReport || c->ReadReport)) c->OriginatorSystem.clear();
  if (c->OriginatorSystem.empty()) c->OriginatorSystem = !c->Sender.empty() ? c->Sender : c->EnvelopeSender;
  if (c->OriginatorSystem.empty()) return;

  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  InboundAckRoute route;
  std::string originator;
  if (!c->VaspSubmitter.empty()) {
    std::string ack_route = VaspIniValue(kVaspInFolder, c->VaspSubmitter.substr(5), "MM4AckRoute", 1024);
    if (!ack_route.empty()) {
      route.RelayHost = VaspIniValue(kVaspOutFolder, ack_route, "Server", 250);
      if (!VaspIniValue(kVaspOutFolder, ack_route, "UserName", 100).empty()) route.RouteName = ack_route;
      route.Version = VaspIniValue(kVaspOutFolder, ack_route, "MM7Version", 250);
      originator = VaspIniValue(kVaspOutFolder, ack_route, "MMSOriginatorSystem", 250);
    }
  }
  // The source address is used only when the account's acknowledgement route gave no server, so a
  // configured route wins over this option.
  if (route.RelayHost.empty() && config->Values.MM4AckToSourceIP && !c->ReceivedFrom.empty()) {
    route.RelayHost = c->ReceivedFrom;
  }
  if (!originator.empty()) {
    route.SystemSender = originator;
  } else {
    std::string user = MmscKey(*config, "SystemUser1", 100);
    route.SystemSender = (user.empty() ? std::string("system-user") : user) + "@" + GetMMSCDomainName();
  }
  char date[100];
  FormatMailDate(date, sizeof date);
  std::string text = FormatInboundAcknowledgement(*c, route, GetMMSCHostName(), date, NextRandom(), failed);
  char path[kQueueFolderSize] = "";
  if (!WriteMailQueueFile(kMmscAckFolder, text, path)) {
    DebugLogFormat(kTag, "Unable to create acknowledgement file in %s", kMmscAckFolder);
  } else {
    DebugLogFormat(kTag, "Acknowledgement %s", path);
  }
}

// Step 8: a copy into the mailbox of each local user.
bool WriteMailboxCopies(const InboundMailContext& c, const std::string& mail_text) {
  bool all = true;
  bool lookup = !CurrentMmscConfig()->Values.DisableEmailFullNameLookup;
  for (const std::string& user : c.LocalUsers) {
    // Names are looked up for the mailbox's own user, so the copies of two users can show
    // different names for the same sender. With the lookup disabled the callback finds nothing.
    std::string copy = FormatMailboxCopy(mail_text, [&user, lookup](const std::string& address, std::string* name) {
      char found[256] = "";
      if (!lookup || !FindEMailDisplayName(user.c_str(), address.c_str(), found, sizeof found)) return false;
      *name = found;
      return true;
    });
    std::string folder = GetUserMMSQDir(user.c_str());
    char path[kQueueFolderSize] = "";
    if (folder.empty() || !CreateUniqueFileNoPrefix(path, folder.c_str(), "RFC", copy.data(), copy.size())) {
      DebugLogFormat(kTag, "Unable to create mailbox copy for %s", user.c_str());
      // One user's failure does not hold back the others, but it makes the whole result false, and
      // the caller then keeps the mail.
      all = false;
      continue;
    }
    DebugLogFormat(kTag, "Mailbox copy %s", path);
  }
  return all;
}

// Step 9: one copy for the remote recipients.
bool WriteRemoteCopy(const InboundMailContext& c, const std::string& mail_text) {
  char path[kQueueFolderSize] = "";
  if (!WriteMailQueueFile(kMmscOutFolder, FormatRemoteMailCopy(c.RemoteRecipients, mail_text), path)) {
    DebugLog(kTag, "Unable to create the remote copy in MMSCOUT");
    return false;
  }
  DebugLogFormat(kTag, "Remote copy %s", path);
  return true;
}

// The MMS step's scratch files of a mail in DECODE (the header file, the
// compiled message and the part folder), named by the mail file's name
// without its extension. A pass that failed may have left them; they go
// before the steps run again, so the header file can be made anew.
void RemoveScratchFiles(const std::string& path) {
  // "/q/MMSCIN/AB12.RFC" gives the folder "/q/MMSCIN/DECODE/" and the stem "AB12".
  size_t slash = path.rfind('/');
  std::string folder = path.substr(0, slash + 1) + "DECODE/";
  std::string stem = path.substr(slash + 1);
  size_t dot = stem.rfind('.');
  if (dot != std::string::npos) stem.resize(dot);
  // An empty stem, as from a file named ".RFC", would make the part folder below the DECODE folder
  // itself, and the scratch files of every mail would be deleted with it.
  if (stem.empty()) return;
  unlink((folder + stem + ".HDR").c_str());
  unlink((folder + stem + ".MMS").c_str());
  std::string parts = folder + stem;
  if (PathIsFolder(parts.c_str())) DeleteDirectoryTree(parts.c_str());
}

// A mail that cannot become an MMS goes into MMSCIN/BAD for the operator,
// under its own name or, when that is taken, the first free "<name>-<n>".
bool MoveMailToBad(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = path.substr(0, slash + 1) + "BAD/";
  std::string name = path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // The number goes before the extension: when "AB12.RFC" is taken, "AB12-1.RFC" is tried next.
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  if (!CreateFolders(folder.c_str(), false)) {
    DebugLogFormat(kTag, "Error %u creating %s", static_cast<unsigned>(errno), folder.c_str());
    return false;
  }
  for (unsigned n = 0; n < 1000; ++n) {
    std::string target = folder + (n == 0 ? name : stem + "-" + std::to_string(n) + extension);
    if (MoveFileNoReplace(path.c_str(), target.c_str())) {
      std::string text = "The mail " + path + " could not be made into an MMS; it was moved to " + target;
      DebugLog(kTag, text.c_str());
      RaiseAlert(AlertError, text.c_str());
      return true;
    }
    // Only a taken name is worth another number; any other error would come back for each of the
    // 1000 names.
    if (errno != EEXIST) break;
  }
  DebugLogFormat(kTag, "Error %u moving %s into %s", static_cast<unsigned>(errno), path.c_str(), folder.c_str());
  return false;
}

// Reads through the claimed descriptor with its own offset, so the descriptor's file position is
// neither used nor moved. On failure text may hold the part read so far.
bool ReadAll(int fd, std::string* text) {
  text->clear();
  char block[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, block, sizeof block, offset);
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(block, static_cast<size_t>(n));
    offset += n;
  }
}

// Callback for ApplyInboundReportRules. The store name is joined to the data folder without a
// separator, so that folder has to end with one. A longer sender is cut to 250 bytes.
bool SenderOfStoredMessage(const std::string& store_name, std::string* sender) {
  char data[kQueueFolderSize] = "";
  GetMMSCDataDir(data);
  if (!data[0]) return false;
  std::string path = std::string(data) + store_name + ".INI";
  if (!PathIsFile(path.c_str())) return false;
  IniFile ini = IniReadFile(path.c_str());
  if (!ini.Find("Message", "Sender", sender)) return false;
  if (sender->size() > 250) sender->resize(250);
  return true;
}

// Once the claim is held, each way out must release it or delete the file through it.
void ProcessMailFile(const std::string& path, const InboundMailSettings& settings) {
  FileClaim claim;
  if (ClaimFile(path.c_str(), O_RDWR, &claim) != ClaimOk) return;  // still written, or held
  std::string progress_path = MailControlFilePath(path);
  bool had_progress = PathIsFile(progress_path.c_str());
  Progress progress = had_progress ? ReadProgress(progress_path) : Progress{};
  int64_t now = ClockNowMs();
  // With LastPass 1000000 the file is skipped at 1030000 and taken again from 1060000 on. A clock
  // set back to before LastPass makes the file due at once; otherwise it would wait until the
  // clock had caught up.
  if (had_progress && now - progress.LastPass < kRetryPauseMs && now >= progress.LastPass) {
    ReleaseClaim(&claim);
    return;
  }
  DebugLog(kTag, path.c_str());
  std::string text;
  if (!ReadAll(claim.fd, &text)) {
    DebugLogFormat(kTag, "Error %u reading %s", static_cast<unsigned>(errno), path.c_str());
    ReleaseClaim(&claim);
    return;
  }
  std::vector<std::string> lines = MailHeaderLines(text);
  for (const std::string& line : lines) DebugLog(kTag, line.c_str());

  InboundMailContext c;
  c.MailPath = path;
  c.SmsAlreadyWritten = progress.SmsWritten;
  ReadInboundMailHeader(lines, settings, &c);
  char subject[1025];
  CopyBounded(subject, c.Subject.c_str(), sizeof subject);
  DecodeMimeHeaderWords(subject, sizeof subject);
  c.Subject = subject;
  // Cut after decoding, because the encoded form is longer than the text it stands for and would
  // lose more of it.
  if (c.Subject.size() > 49) c.Subject.resize(49);
  if (c.DeliveryReport) DebugLog("ThreadRouteSMTPIN", "X-Mms-Message-Type: m-delivery-ind");
  if (c.ReadReport) DebugLog("ThreadRouteSMTPIN", "X-Mms-Message-Type: m-read-orig-ind");
  if (!c.AuthUser.empty() && !CurrentMmscConfig()->Values.DisableEmailFullNameLookup) {
    for (const auto& [address, name] : c.DisplayNames) AddEMailDisplayName(c.AuthUser.c_str(), address.c_str(), name.c_str());
  }
  ApplyInboundReportRules(&c, settings.HostName, SenderOfStoredMessage);
  // Runs after the report rules, so a forced sender address is the From that the steps get.
  ApplySenderRules(&c);

  InboundMmsOutcome outcome = InboundMmsOutcome::NoMessage;
  if (!c.MmsRecipients.empty() || !c.SmsRecipients.empty()) {
    InboundMailStepsFn steps = Steps();
    if (steps) {
      RemoveScratchFiles(path);
      outcome = steps(&c);
      // Mail for SMS alone compiles nothing: its header file and part
      // folder served the SMS step only.
      if (c.MmsRecipients.empty()) RemoveScratchFiles(path);
      // Set whatever the outcome was; a later pass hands it on as SmsAlreadyWritten, so the SMS
      // files are not written twice.
      if (!c.SmsRecipients.empty()) progress.SmsWritten = true;
    } else {
      if (!progress.NotHandledLogged) {
        DebugLogFormat(kTag, "%s: MMS and SMS recipients not handled yet", path.c_str());
        progress.NotHandledLogged = true;
      }
      // Keeps the mail for the time when steps are set. The mailbox and remote copies below are
      // still made now and recorded as done.
      c.Keep = true;
    }
    // NoMessage, as for mail without MMS or SMS recipients, gets no acknowledgement.
    bool asked = outcome == InboundMmsOutcome::Delivered || outcome == InboundMmsOutcome::Failed;
    if (asked && !progress.Acknowledged) {
      WriteAcknowledgement(&c, outcome == InboundMmsOutcome::Failed);
      progress.Acknowledged = true;
    }
  }
  if (!progress.MailboxCopies && !c.LocalUsers.empty()) progress.MailboxCopies = WriteMailboxCopies(c, text);
  if (!progress.RemoteCopy && !c.RemoteRecipients.empty()) progress.RemoteCopy = WriteRemoteCopy(c, text);
  // A copy that could not be written keeps the file for the next pass,
  // which writes only what is missing.
  if ((!c.LocalUsers.empty() && !progress.MailboxCopies) || (!c.RemoteRecipients.empty() && !progress.RemoteCopy)) {
    c.Keep = true;
  }

  // A mail that could not be moved aside stays for the next pass.
  if (c.Bad && !c.Keep && !MoveMailToBad(path)) c.Keep = true;
  if (c.Keep) {
    // The time is that of the start of this pass. The progress is written while the claim is still
    // held, so whoever claims the file next finds it up to date.
    progress.LastPass = now;
    WriteProgress(progress_path, progress);
    ReleaseClaim(&claim);
    return;
  }
  // A bad mail has already been moved at this point and path no longer names it, so there is only
  // the claim to give back.
  if (c.Bad) {
    ReleaseClaim(&claim);
  } else {
    DeleteClaimedFile(path.c_str(), &claim);
  }
  // Comes last: should the program end before it, the cleanup in RunInboundMailPass removes the
  // leftover.
  if (had_progress) unlink(progress_path.c_str());
}

}  // namespace

InboundMailSettings LoadInboundMailSettings() {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  InboundMailSettings s;
  s.DomainName = GetMMSCDomainName();
  s.HostName = GetMMSCHostName();
  for (int i = 1; i <= 100; ++i) {
    std::string value = MmscKey(*config, "SystemUser" + std::to_string(i), 100);
    // The numbering must have no gap: with SystemUser1, 2 and 4 set, only the first two are read.
    if (value.empty()) break;
    s.SystemUsers.push_back(value);
  }
  // The lambda holds the configuration itself, so the list it points into stays valid when a newer
  // configuration becomes current. An empty list matches no address.
  s.ClientOnRelayList = [config](const char* address) {
    const char* list = config->Values.SMTPIPAddressList;
    return list[0] != '\0' && IsAddressInMmscList(list, address, false);
  };
  return s;
}

bool CheckCircularRouting(const char* submitter, const std::vector<std::string>& recipients) {
  std::string off = MmscKey(*CurrentMmscConfig(), "DisableCircularRoutingCheck", 50);
  if (ParseYesNo(off.c_str())) return false;
  // "VASP:" alone is 5 characters long and names no account.
  if (!submitter || std::strlen(submitter) <= 5) return false;
  std::string route = VaspIniValue(kVaspInFolder, submitter + 5, "MM4AckRoute", 49);
  if (route.empty()) return false;
  // For the route "ABC" the recipient "+123/TYPE=VASP:abc" matches, as case does not count, while
  // "+123/TYPE=VASP:ABCD" does not.
  std::string marker = "/TYPE=VASP:" + route;
  for (const std::string& r : recipients) {
    const char* at = FindNoCase(r.c_str(), marker.c_str());
    // The route's whole name: nothing of another name may follow.
    if (at && (at[marker.size()] == '\0' || at[marker.size()] == '/')) return true;
  }
  return false;
}

void SetInboundMailSteps(InboundMailStepsFn steps) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_steps = std::move(steps);
}

void RunInboundMailPass() {
  std::string folder = MailQueueFolder(kMmscInFolder);
  if (folder.empty()) return;
  // Loaded once, so all files of a pass are judged by the same settings; a changed configuration
  // shows here at the next pass.
  InboundMailSettings settings = LoadInboundMailSettings();
  for (const std::string& name : ListFolder(folder.c_str(), "*.RFC", EntryKind::Files)) {
    // A stop is looked at between files, so a mail already begun is finished first.
    if (Stopping()) break;
    ProcessMailFile(folder + name, settings);
  }
  // Progress files whose mail is gone.
  for (const std::string& name : ListFolder(folder.c_str(), "*.INI", EntryKind::Files)) {
    std::string progress = folder + name;
    // Replaces the last three letters: "AB12.INI" belongs to "AB12.RFC".
    std::string mail = progress.substr(0, progress.size() - 3) + "RFC";
    if (!PathIsFile(mail.c_str())) unlink(progress.c_str());
  }
}

void ThreadRouteSMTPIn() {
  DebugLog(kTag, "Thread started");
  while (!Stopping()) {
    RunInboundMailPass();
    // Locked only after the pass, because the pass takes the same mutex itself. The lock ends with
    // the loop body, before Stopping() is asked again.
    std::unique_lock<std::mutex> lock(g_mutex);
    // The condition is tested before waiting too, so a stop that came during the pass ends the
    // pause at once. A program shutdown without StopInboundMailRouter is noticed when the second
    // is over.
    g_wake.wait_for(lock, std::chrono::seconds(1), [] { return g_stopping; });
  }
  DebugLog(kTag, "Thread ended");
}

void StartInboundMailRouter() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Must be cleared before the thread starts, or a restart after a stop would end at once. Call
    // this again only when the earlier thread has ended, since clearing the flag could let that
    // one run on.
    g_stopping = false;
  }
  if (!StartThread(kTag, ThreadRouteSMTPIn)) DebugLog(kTag, "Error starting thread");
}

// Only asks for the end and does not wait for it; the thread may still be finishing its current
// mail when this returns.
void StopInboundMailRouter() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stopping = true;
  }
  g_wake.notify_all();
}
