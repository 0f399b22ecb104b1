// The link sender thread: the skeleton every link kind runs, the reconnect
// back-off, the per-message checks and results, and ConnectToHost.

#include "gateway/links/linksender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "common/threads.h"
#include "gateway/core/accounting.h"
#include "gateway/core/settings.h"
#include "store/addresses.h"
#include "store/alerts.h"
#include "store/counters.h"
#include "store/linknames.h"
#include "store/queuedirs.h"
#include "store/trafficlog.h"
#include "gateway/links/failures.h"
#include "gateway/links/inboundstore.h"
#include "gateway/links/linkdriver.h"
#include "gateway/links/linkkinds.h"
#include "gateway/links/linkloop.h"
#include "gateway/links/linkoutcomes.h"
#include "gateway/links/linkstate.h"
#include "gateway/links/linkwake.h"
#include "gateway/links/retryrules.h"
#include "gateway/links/routes.h"
#include "gateway/links/sarlocks.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"

namespace {

constexpr char kTag[] = "ThreadProcessModem";
constexpr char kNoRouteText[] = "Error:  No SMSC defined to route message";
// The FailureCode of a message without a route; RecordMessageFailed passes it on to the rejection
// receipt.
constexpr int32_t kNoRouteCode = 0x0B;
constexpr size_t kOfferOptionsSize = 1024;
// The longest wait for a driver's room without an event: a driver sweeps
// its requests' time-outs when it is serviced.
constexpr int kLongestDriverWaitMs = 1000;

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }

bool StartsWithNoCase(const char* text, const char* prefix) { return TextStartsWithNoCase(text, prefix) != 0; }
bool EqualsNoCase(const char* a, const char* b) { return CompareTextNoCase(a, b) == 0; }

bool IsMmscFolder(const char* sub_folder) { return StartsWithNoCase(sub_folder, "MMSQ__"); }

bool Debug2() { return Settings.Debug2 || Runtime.Debug2; }

// From the current configuration, never the file itself.
void ReadSectionValue(const char* section, const char* key, char* out, size_t size) {
  // The temporary returned by CurrentGatewayConfig keeps that configuration alive until the whole
  // statement is done, so a reload meanwhile cannot free the text being copied.
  CopyBounded(out, ConfigText(*CurrentGatewayConfig(), section, key).c_str(), size);
}

void ReadLinkValue(const char* link, const char* key, char* out, size_t size) {
  char section[kLinkNameSize + 100];
  LinkNameToSection(link, section, sizeof section);
  ReadSectionValue(section, key, out, size);
}

// Reads Modem1, Modem2 and so on. An empty result marks the end of the list for the loops that
// count n upwards.
void ReadModemName(uint32_t n, char* out, size_t size) {
  char key[32];
  std::snprintf(key, sizeof key, "Modem%u", n);
  ReadSectionValue("SMSGW", key, out, size);
}

// ---- Results -------------------------------------------------------------------------------

void TakeFromQueueSize(const char* sub_folder) {
  if (!IsMmscFolder(sub_folder)) SubtractStatsCounter(SMSQSIZE, 1);
}

int ReceiptRequestedBit(const SMSMessageRecord& m) {
  return (m.Flags & SMSFlagReceiptRequested) ? 1 : 0;
}

// For branches that submit and get the result in one call. OfferToDriver updates the same pass
// counters itself, because the driver's answer goes to LinkOutcomes, which has no access to the
// state.
void RecordSuccess(LinkSenderState& state, LinkMessage& msg) {
  ++state.SentInFolder;
  ++state.SentInPass;
  state.LastSubmitTick = GetTickCount32();
  state.SubmittedOnConnection = true;
  RecordMessageSent(state.LinkName, msg);
}

void RecordPermanentFailure(LinkSenderState& state, LinkMessage& msg) {
  RecordMessageFailed(state.LinkName, msg);
}

void RecordTemporaryFailure(LinkSenderState& state, LinkMessage& msg) {
  RecordMessageRetry(state.LinkName, msg);
}

// A message that no link will ever take fails for good at once (with its own
// sender in the logs), instead of waiting in the queue unseen.
void FailUnroutable(LinkSenderState& state, LinkMessage& msg, const char* text) {
  CopyBounded(msg.ErrorText, text, sizeof msg.ErrorText);
  // ChooseSender has not run yet at this point, so SenderUsed would otherwise be empty in the log.
  CopyBounded(msg.SenderUsed, msg.Message.Sender, sizeof msg.SenderUsed);
  msg.FailureCode = kNoRouteCode;
  DebugLogFormat(kTag, "Error:  %s (%s)", text, msg.FileName);
  // Recording comes before the delete, since it copies the file and writes the receipt through the
  // claim's descriptor.
  RecordPermanentFailure(state, msg);
  DeleteQueueFile(msg.FilePath, &msg.Claim);
}

// A file that cannot be read is renamed to its error name whole, so nothing
// of it is lost, and the operator is told.
void FailUnreadable(LinkMessage& msg) {
  std::string error_path = msg.FilePath;
  size_t slash = error_path.rfind('/');
  size_t dot = error_path.rfind('.');
  // Only a dot after the last slash is an extension: "/q/12.REQ" becomes "/q/12.ERR", while
  // "/q/a.b/12" keeps its folder and becomes "/q/a.b/12.ERR".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) error_path.erase(dot);
  error_path += ".ERR";
  char alert[2 * kQueueFolderSize + 100];
  // The claim is still held during the rename. The counters move only if it works; otherwise the
  // file still lies in the queue under its old name and still counts as queued.
  if (rename(msg.FilePath, error_path.c_str()) == 0) {
    std::snprintf(alert, sizeof alert, "SMS message file %s could not be read; it was moved to %s",
                  msg.FilePath, error_path.c_str());
    AddStatsCounter(SMSFAILED, 1);
    TakeFromQueueSize(msg.SubFolder);
  } else {
    std::snprintf(alert, sizeof alert, "SMS message file %s could not be read", msg.FilePath);
  }
  DebugLog(kTag, alert);
  RaiseAlert(AlertError, alert);
  ReleaseClaim(&msg.Claim);
}

// A backup link also answers to its primary's link name and route name, so messages addressed to
// the primary pass here while the backup is active.
bool RouteNamesThisLink(LinkSenderState& state, LinkBranch& branch, const char* route) {
  return EqualsNoCase(route, branch.RouteName()) || EqualsNoCase(route, state.LinkName) ||
         (state.PrimaryLinkName[0] && EqualsNoCase(route, state.PrimaryLinkName)) ||
         (state.PrimaryRouteName[0] && EqualsNoCase(route, state.PrimaryRouteName));
}

// What is left of the send interval since the last paced submit.
int PacingLeftMs(const LinkSenderState& state) {
  // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
  // gives 32. With an interval of 100 and 30 ms gone, 70 are left.
  const uint32_t since = GetTickCount32() - state.LastPacedSendTick;
  return since < state.SendInterval ? static_cast<int>(state.SendInterval - since) : 0;
}

// Step 7 for a connection with a driver: the message, its claim and its
// lock go to the outcomes under a ticket; after the pacing the ticket is
// offered until the driver has room, the thread meanwhile letting the
// driver read its answers and waiting for an answer or a completion. A
// message never offered (link down, stop) goes back as it is.
void OfferToDriver(LinkSenderState& state, LinkBranch& branch, LinkDriver& driver, LinkOutcomes& outcomes,
                   LinkMessage& msg) {
  char options[kOfferOptionsSize];
  branch.SubmitOptions(msg, options, sizeof options);
  // The message needs its own heap copy because RunSendingPass reuses msg for the next file, while
  // the answer to this one may come much later.
  auto held = std::make_unique<LinkMessage>(msg);
  msg.Claim = FileClaim{};  // the claim and the lock go with the ticket
  msg.SarLock = -1;
  const LinkMessage& m = *held;
  // These pointers lead into the heap copy and the local options buffer. Handing the unique_ptr to
  // Hold does not move the message itself, so they stay valid while the ticket is being offered.
  const OutboundMessage out{&m.Message, m.SenderUsed, m.GatewayMessageId, options};
  const LinkTicket ticket = outcomes.Hold(std::move(held), state.RetryLimit);
  LinkWake& wake = WakeOf(state);

  while (!Stopping() && !state.LinkDown && !IntervalElapsed(state.SendInterval, &state.LastPacedSendTick)) {
    // Answers to earlier messages are still read while this one waits for its pacing, and the wait
    // below ends early when the driver's descriptor becomes readable.
    if (!driver.Service()) {
      state.LinkDown = 1;
      break;
    }
    wake.Wait(driver.WaitFd(), PacingLeftMs(state));
  }
  bool offered = false;
  while (!Stopping() && !state.LinkDown) {
    if (driver.Offer(ticket, out)) {
      offered = true;
      break;
    }
    if (!driver.Service()) {
      state.LinkDown = 1;
      break;
    }
    // The answers just read may have made room. Without this second offer the thread could sleep
    // for up to kLongestDriverWaitMs although the driver could take the message now.
    if (driver.Offer(ticket, out)) {
      offered = true;
      break;
    }
    wake.Wait(driver.WaitFd(), kLongestDriverWaitMs);
  }
  if (!offered) {
    outcomes.GiveBack(ticket);
    return;
  }
  // From here on the message must not be touched through m or out: once Offer has returned true,
  // an answer on another thread may already have finished and freed it.
  state.LastActivityTick = GetTickCount32();
  // These count messages handed over, not messages accepted. The outcome, with its logs and
  // statistics, is recorded by LinkOutcomes when the driver answers.
  ++state.SentInFolder;
  ++state.SentInPass;
  state.LastSubmitTick = state.LastActivityTick;
  state.SubmittedOnConnection = true;
  // The driver may have taken the message and lost its connection in the same call. Setting
  // LinkDown here ends the pass after this file; the ticket is left to the driver to answer.
  if (!driver.Connected()) state.LinkDown = 1;
}

// Steps 4 to 8 for one file of the scan.
void ProcessQueueFile(LinkSenderState& state, LinkBranch& branch, LinkMessage& msg,
                      const char* folder_path, const char* sub_folder, const char* name) {
  // One LinkMessage serves the whole pass, so everything the previous file left in it is cleared,
  // including flags such as ForcePermanent and KeepUntouched.
  msg = LinkMessage{};
  CopyBounded(msg.FolderPath, folder_path, sizeof msg.FolderPath);
  CopyBounded(msg.SubFolder, sub_folder, sizeof msg.SubFolder);
  CopyBounded(msg.FileName, name, sizeof msg.FileName);
  std::snprintf(msg.FilePath, sizeof msg.FilePath, "%s%s", folder_path, name);
  if (Debug2()) DebugLog(state.LinkName, name);

  // Looked up before the claim, so a file this link has already turned down costs neither a lock
  // nor a read.
  if (SkipQFind(&state.Skip, msg.FilePath)) return;
  // A file that cannot be claimed, for instance because another thread has it, is left without a
  // skip entry, so a later pass tries it again.
  if (ClaimFile(msg.FilePath, O_RDWR, &msg.Claim) != ClaimOk) return;

  SMSMessageRecord& m = msg.Message;
  LoadSMSMessage(msg.Claim.fd, &m);
  // These two texts together are how LoadSMSMessage reports a file it could not read.
  if (std::strcmp(m.PhoneNumber, "ERROR") == 0 && std::strcmp(m.SMSCRoute, "ErrorLoadMessage") == 0) {
    FailUnreadable(msg);
    return;
  }
  // Runs before the checks below, so they judge the record as the branch has completed it.
  branch.ApplyLinkDefaults(m);

  if (!m.PhoneNumber[0]) {
    DeleteQueueFile(msg.FilePath, &msg.Claim);
    return;
  }
  if (m.SMSCRoute[0] && !RouteNamesThisLink(state, branch, m.SMSCRoute)) {
    // A route that some configured link answers to leaves the file for that link; a route nobody
    // knows would keep it queued for ever, so it fails now.
    if (!IsKnownSMSCRoute(m.SMSCRoute)) {
      char text[sizeof msg.ErrorText];
      std::snprintf(text, sizeof text, "%s (SMSCRoute=%s)", kNoRouteText, m.SMSCRoute);
      FailUnroutable(state, msg, text);
      return;
    }
    ReleaseClaim(&msg.Claim);
    SkipQAdd(&state.Skip, msg.FilePath);
    return;
  }
  if (m.RetryCount != 0 && !IsRetryDue(static_cast<uint32_t>(m.RetryCount), m.LastRetryTime, state.LinkName)) {
    // No skip entry here: the message becomes due simply by time passing, and an entry would make
    // SkipQFind pass over it.
    ReleaseClaim(&msg.Claim);
    return;
  }
  char account[kLocalAccountSize];
  // A message for a local user needs no link. It is written to the user's account and its queue
  // file deleted; if the write fails, only the claim is released and the file stays for another
  // pass.
  if (FindLocalUserRoute(m.PhoneNumber, m.ServiceType, m.RouteToLocalUser, account, sizeof account)) {
    if (WriteLocalUserMessage(m, account, msg.FilePath)) {
      TakeFromQueueSize(msg.SubFolder);
      DeleteQueueFile(msg.FilePath, &msg.Claim);
    } else {
      ReleaseClaim(&msg.Claim);
    }
    return;
  }
  if (!branch.CanSubmit() || !branch.TakesRecipient(m)) {
    ReleaseClaim(&msg.Claim);
    SkipQAdd(&state.Skip, msg.FilePath);
    return;
  }

  int32_t pref_only = 0;
  bool routed = true;
  // A message that names its route has already been matched to this link above, so only one
  // without a route goes through the routing rules. A backup link is judged under its primary's
  // name, as the rules are written for that link.
  if (!m.SMSCRoute[0]) {
    routed = CheckRouteForLink(m.SubmitUser, m.Sender, m.PhoneNumber, m.Binary, m.ServiceType,
                               state.PrimaryLinkName[0] ? state.PrimaryLinkName : state.LinkName,
                               &pref_only) != 0;
  }
  if (routed) {
    // Claimed last, after every other ground for turning the message down, so the earlier returns
    // have no long-message lock to release. From here on each path has to give it back or pass it
    // on.
    routed = ClaimSarLock(msg.FileName, msg.SubFolder, state.LinkName, &msg.SarLock) != 0;
  }
  if (!routed) {
    if (Debug2()) DebugLogFormat(kTag, "%s not a supported route for %s", m.PhoneNumber, state.LinkName);
    if (pref_only) {
      FailUnroutable(state, msg, kNoRouteText);
    } else {
      ReleaseClaim(&msg.Claim);
      SkipQAdd(&state.Skip, msg.FilePath);
    }
    return;
  }

  // A refusal by the branch puts the message back as it was, without a skip entry or a counted
  // attempt.
  if (!branch.Prepare(state, msg)) {
    ReleaseSarLock(msg.FileName, msg.SubFolder, state.LinkName, 1, msg.SarLock);
    ReleaseClaim(&msg.Claim);
    return;
  }
  DebugLogFormat(kTag, "Processing %s...", msg.FileName);
  CopyBounded(msg.GatewayMessageId, msg.FileName, sizeof msg.GatewayMessageId);
  if (char* dot = std::strrchr(msg.GatewayMessageId, '.')) *dot = '\0';
  // A user data header makes the message binary whatever the file says; the branch, the logs and
  // accounting all see the changed value.
  if (m.UDH[0]) m.Binary = 1;
  // Cleaned only now: the local-user and routing checks above have worked on the number as it was
  // loaded. The submit and the logs use the cleaned one.
  CleanPhoneNumber(m.PhoneNumber, nullptr, 0);
  branch.ChooseSender(m, msg.SenderUsed, sizeof msg.SenderUsed);
  // A branch with a driver is finished with the file here; the answer arrives through
  // LinkOutcomes. A ForcePermanent message is not offered, but goes on to be failed below without
  // any submit.
  if (!msg.ForcePermanent && branch.Driver() && branch.Outcomes()) {
    OfferToDriver(state, branch, *branch.Driver(), *branch.Outcomes(), msg);
    return;
  }

  if (!msg.ForcePermanent) {
    // Pacing: the link's send interval, while incoming traffic is processed.
    while (!Stopping() && !state.LinkDown &&
           !IntervalElapsed(state.SendInterval, &state.LastPacedSendTick)) {
      branch.Pace(state, PacingLeftMs(state));
    }
    if (state.LinkDown) {
      // The link went down before the submit: the message was never sent,
      // so it waits for the next connection as it is, no attempt counted.
      ReleaseClaim(&msg.Claim);
      ReleaseSarLock(msg.FileName, msg.SubFolder, state.LinkName, 1, msg.SarLock);
      msg.SarLock = -1;
      branch.AfterResult(state, msg, false, false);
      return;
    }
    msg.Result = branch.Submit(state, msg);
    msg.FailureCode = msg.Result;
    if (msg.Result != 0) {
      // For the rest of this method LinkDown also means "this message did not get through". A
      // permanent failure clears it again below; any other failure leaves it set, which ends the
      // connection.
      state.LinkDown = 1;
    } else {
      state.LastActivityTick = GetTickCount32();
    }
  } else {
    // Nothing was submitted and the link is fine; this only steers the message into the failure
    // branch, where ForcePermanent sets LinkDown back to 0.
    state.LinkDown = 1;
  }

  // The branch can ask for a failed submit not to be held against the message. No attempt is
  // recorded and no retry is logged, but LinkDown stays set, so the connection is still closed and
  // made again.
  if (msg.Result != 0 && msg.KeepUntouched) {
    if (msg.ErrorText[0]) DebugLogFormat(kTag, "Error:  %s", msg.ErrorText);
    ReleaseClaim(&msg.Claim);
    ReleaseSarLock(msg.FileName, msg.SubFolder, state.LinkName, 1, msg.SarLock);
    msg.SarLock = -1;
    branch.AfterResult(state, msg, false, false);
    return;
  }
  bool success = !state.LinkDown;
  if (success) {
    RecordSuccess(state, msg);
  } else {
    if (msg.ErrorText[0]) DebugLogFormat(kTag, "Error:  %s", msg.ErrorText);
    if (msg.ForcePermanent || branch.IsPermanentFailure(state, msg)) {
      RecordPermanentFailure(state, msg);
      // The fault lies with the message, not the connection, so the link stays up and the pass
      // goes on to the next file.
      state.LinkDown = 0;
    } else {
      RecordTemporaryFailure(state, msg);
    }
  }
  // Sent and failed for good both arrive with LinkDown 0 and delete the file. A temporary failure
  // arrives with 1, keeps the file for its retry and passes that 1 on to ReleaseSarLock.
  bool finished = !state.LinkDown;
  if (finished) {
    DeleteQueueFile(msg.FilePath, &msg.Claim);
  } else {
    ReleaseClaim(&msg.Claim);
  }
  ReleaseSarLock(msg.FileName, msg.SubFolder, state.LinkName, state.LinkDown, msg.SarLock);
  msg.SarLock = -1;
  branch.AfterResult(state, msg, finished, success);
}

// The link's error text for the status pages and the backup links; a change
// wakes the link threads, so a backup link waiting for its primary's error
// starts at once.
void SetLinkError(const char* link_name, const char* text) {
  SetSMSCLinkError(link_name, text);
  WakeAllLinks();
}

bool FolderHasQueueFiles(const char* folder) {
  return !ListFolder(folder, "*.REQ", EntryKind::Files).empty();
}

}  // namespace

// ---- Kinds ------------------------------------------------------------------------------


std::unique_ptr<LinkBranch> MakeModemBranch();  // gateway/links/modem/modemlink.cpp

std::unique_ptr<LinkBranch> MakeLinkBranch(const char* link_name) {
  if (const LinkKindEntry* entry = FindLinkKind(link_name)) return entry->Make();
  return MakeModemBranch();
}

void LinkBranch::Run(LinkSenderState& state) { RunLinkBranch(state, *this); }

void LinkBranch::SendingLoop(LinkSenderState& state) { RunSynchronousLoop(state, *this); }

void LinkBranch::ChooseSender(const SMSMessageRecord& message, char* out, size_t out_size) {
  CopyBounded(out, message.Sender, out_size);
}

// ---- Receive threads ------------------------------------------------------------------

namespace {

// Done is set under DoneLock because StopReceiveThread tests it under the same lock. Otherwise the
// notification could fall between its test and its wait, and be missed.
void MarkReceiveThreadDone(ReceiveThreadBlock& block) {
  std::lock_guard<std::mutex> lock(block.DoneLock);
  block.Done.store(1);
  block.DoneSignal.notify_all();
}

}  // namespace

int StartReceiveThread(const char* description, const std::shared_ptr<ReceiveThreadBlock>& block,
                       std::function<void(ReceiveThreadBlock&)> work) {
  // The thread holds its own reference, so the block lives until the work has ended even if the
  // starter drops its pointer.
  std::shared_ptr<ReceiveThreadBlock> held = block;
  int started = StartThread(description, [held, work]() {
    work(*held);
    MarkReceiveThreadDone(*held);
  });
  // No thread will ever mark the block done in this case, and StopReceiveThread would wait for it
  // without end.
  if (!started) MarkReceiveThreadDone(*block);
  return started;
}

void StopReceiveThread(const std::shared_ptr<ReceiveThreadBlock>& block) {
  if (!block) return;
  // Set before the signal, so the thread finds the stop request when it wakes.
  block->Stop.store(1);
  block->Wake.Signal();
  std::unique_lock<std::mutex> lock(block->DoneLock);
  // The 15 seconds only decide when the delay is logged. The second wait has no limit, so when
  // this returns the receive work has ended and no longer uses what it shares with the link.
  if (!block->DoneSignal.wait_for(lock, std::chrono::seconds(15), [&] { return block->Done.load() != 0; })) {
    DebugLogFormat(kTag, "Waiting for the receive thread of %s to end", block->LinkName);
    block->DoneSignal.wait(lock, [&] { return block->Done.load() != 0; });
  }
}

// ---- The skeleton ---------------------------------------------------------------------

void DeleteQueueFile(const char* path, FileClaim* claim) {
  // Kept, hidden, for the next new file of its folder, else deleted; a
  // deleted file's blocks are freed on the background threads, not by the
  // thread that answers the next submit.
  if (RetireClaimedFile(path, claim)) return;
  DeleteClaimedFileLater(path, claim);  // releases the claim in every case
}

void RecheckLinkSettings(LinkSenderState& state, LinkBranch& branch) {
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  // Comparing pointers is enough to see a reload, since each one publishes a new object.
  // SettingsSeen keeps the old one alive, so its address cannot be used again for the new one.
  if (config != state.SettingsSeen) {
    state.SettingsSeen = config;
    // Link 0 takes its name from kVirtualSMSCName and has no ModemN line to compare. For the
    // others, a changed or removed line restarts the thread, which then reads its name afresh.
    if (!state.RunAgain && state.N > 0) {
      char name[kLinkNameSize];
      ReadModemName(state.N, name, sizeof name);
      if (!EqualsNoCase(name, state.LinkName)) {
        DebugLogFormat(kTag, "Connection settings have changed for %s, init required for %s.", state.LinkName,
                       name);
        state.RunAgain = 1;
      }
    }
    if (!state.RunAgain) state.RunAgain = branch.CheckReload(state);
  }
  // Outside the configuration test, because the primary can recover without any change of
  // settings. RunAgain then ends this run, and the new one waits in RunLinkThreadBody for the
  // primary's next error.
  if (!state.RunAgain && state.BackupRoute[0] && !IsPrimaryRouteInError(state.BackupRoute)) {
    state.RunAgain = 1;
  }
  state.RetryLimit = GetRetryMaxAttempts(state.LinkName);
  state.SendInterval = GetSMSCSendInterval(state.LinkName);
}

// Makes one trip over the queue: the top folder first, then each subfolder, with every file going
// through ProcessQueueFile. LinkDown, a stop or RunAgain is checked after each file and each
// folder, so the pass ends soon after any of them.
void RunSendingPass(LinkSenderState& state, LinkBranch& branch) {
  state.SentInPass = 0;
  SkipQUnmark(&state.Skip);
  char queue[kQueueFolderSize];
  if (!GetQueueDir(queue, nullptr, 0, nullptr)) return;
  // The queue folder is read once a pass, for its files and its folders.
  std::vector<std::string> top_files, sub_folders;
  ListFilesAndFolders(queue, "*.REQ", &top_files, &sub_folders);
  // The empty name stands for the queue folder itself, which makes it the first one scanned.
  std::vector<std::string> folders = {""};
  for (std::string& f : sub_folders) {
    if (f.size() < kQueueSubFolderSize) folders.push_back(std::move(f));
  }
  auto msg = std::make_unique<LinkMessage>();
  for (const std::string& sub : folders) {
    std::string folder_path = std::string(queue) + sub + (sub.empty() ? "" : "/");
    // A path or name too long for its buffer is passed over rather than cut, since a shortened
    // path would name another file.
    if (folder_path.size() >= kQueueFolderSize) continue;
    state.SentInFolder = 0;
    const std::vector<std::string> names =
        sub.empty() ? std::move(top_files) : ListFolder(folder_path.c_str(), "*.REQ", EntryKind::Files);
    for (const std::string& name : names) {
      if (name.size() >= sizeof msg->FileName) continue;
      ProcessQueueFile(state, branch, *msg, folder_path.c_str(), sub.c_str(), name.c_str());
      branch.BetweenFiles(state);
      branch.AfterFile(state);
      // A long folder would otherwise hold back a new send interval, retry limit or restart until
      // its last file.
      if (state.SentInFolder != 0 && state.SentInFolder % 256 == 0) RecheckLinkSettings(state, branch);
      // Keeps one full subfolder from holding up the others: with a threshold of 10 the 11th send
      // ends it for this pass and the rest waits for the next. The top folder has no such limit.
      if (!sub.empty() && static_cast<uint32_t>(state.SentInFolder) > Settings.UserQueueThreshold) break;
      if (state.LinkDown || Stopping() || state.RunAgain) break;
    }
    // Listed again, because the names above were read before the sending and new files may have
    // arrived since. The path is passed without its trailing slash.
    if (!sub.empty() && !FolderHasQueueFiles(folder_path.c_str())) {
      RemoveStaleQueueSubdir(folder_path.substr(0, folder_path.size() - 1).c_str());
    }
    branch.BetweenFiles(state);
    RecheckLinkSettings(state, branch);
    if (state.LinkDown || Stopping() || state.RunAgain) break;
  }

  // Tells EndOfPass how idle the link is: 0 after a pass that sent something, 1 within 60000 ms of
  // the last submit, 2 later or before the first submit on this connection. A long skip list makes
  // idle passes costly and raises it further: 35000 entries give 3, and from 100000 on it stays at
  // 10.
  int wait = 0;
  if (state.SentInPass == 0) {
    wait = 1;
    if (!state.SubmittedOnConnection || GetTickCount32() - state.LastSubmitTick > 60000) {
      wait = 2;
      if (state.Skip.Searchable > 20000) wait = std::min<int>(state.Skip.Searchable / 10000, 10);
    }
  }
  branch.EndOfPass(state, wait);
  // A pass cut short by a lost link may not have come to every file on the skip list, so the list
  // is not cleaned after it.
  if (!state.LinkDown) SkipQClean(&state.Skip);
  SkipQSort(&state.Skip);
}

void RunSynchronousLoop(LinkSenderState& state, LinkBranch& branch) {
  while (!state.LinkDown && !Stopping() && !state.RunAgain) RunSendingPass(state, branch);
}

// Turns the branch's calls into the steps of RunConnectionLoop, which runs them on this thread
// until a stop or RunAgain. The receivers start before the first connection and end after the
// last, so they span the reconnects in between.
void RunLinkBranch(LinkSenderState& state, LinkBranch& branch) {
  LinkStateMachine machine(state.LinkName);
  LinkWake wake;  // a stop request ends the back-off at once
  // Points to a local object and has to be cleared again before this returns, or WakeOf would hand
  // out a wake-up that no longer exists.
  state.Wake = &wake;
  state.SettingsSeen = CurrentGatewayConfig();
  branch.LoadSettings(state);
  branch.StartReceivers(state);
  ConnectionSteps steps;
  steps.KeepGoing = [&] { return !Stopping() && !state.RunAgain; };
  steps.Connect = [&](char* error, size_t error_size) {
    // Still set from the connection that was lost; left at 1 it would end the new sending loop
    // before its first pass.
    state.LinkDown = 0;
    return branch.Connect(state, error, error_size) == 0;
  };
  steps.Failed = [&](const char* error, int32_t) {
    WriteSMSOutLog("System", "", state.LinkName, error, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    DebugLog(kTag, error);
    SetLinkError(state.LinkName, error);
  };
  steps.Run = [&] {
    SetLinkError(state.LinkName, "");
    if (state.InterfaceAlertRaised) {
      state.InterfaceAlertRaised = 0;
      RaiseInterfaceResolvedAlert(state.LinkName);
    }
    state.LastActivityTick = GetTickCount32();
    // Until the first submit on this connection, idle passes report at least 2 to EndOfPass,
    // whatever LastSubmitTick says.
    state.SubmittedOnConnection = false;
    branch.AfterLogin(state);
    branch.SendingLoop(state);
  };
  steps.EndCause = [&] {
    // Several causes can hold at once, so the order decides which one is logged: a stop before
    // changed settings, changed settings before a lost link.
    return Stopping() ? "stop requested" : state.RunAgain ? "settings changed" : state.LinkDown ? "link down"
                                                                                               : "sending loop ended";
  };
  steps.Close = [&] {
    branch.Logout(state);
    branch.EndSession(state);
  };
  steps.BeforeBackOff = [&](int32_t failures) {
    // From a fresh start the alert comes with the third failed attempt. After a working connection
    // has ended, that end already counts as 1, so the second failed attempt raises it.
    // InterfaceAlertRaised keeps it to one alert until the next login.
    if (failures > 2 && !state.InterfaceAlertRaised) {
      state.InterfaceAlertRaised = 1;
      RaiseInterfaceErrorAlert(state.LinkName);
    }
    RecheckLinkSettings(state, branch);
  };
  steps.DuringBackOff = [&] { RecheckLinkSettings(state, branch); };
  RunConnectionLoop(state.LinkName, machine, wake, steps, &state.FailureCount);
  branch.StopReceivers(state);
  // RunConnectionLoop itself makes no move to Stopped; it is made here, once the receivers have
  // ended too.
  machine.Move(LinkState::Stopped, Stopping() ? "stop requested" : "settings changed");
  state.Wake = nullptr;
}

LinkWake& WakeOf(LinkSenderState& state) {
  if (state.Wake) return *state.Wake;
  // For callers outside RunLinkBranch, where the state has no wake-up: each thread gets one of its
  // own, which lives as long as the thread.
  thread_local LinkWake own;
  return own;
}

// ---- Results ----------------------------------------------------------------------------

namespace {

// Applies to accounting only; the outbound log is given SenderUsed in either case.
const char* AccountingSender(const LinkMessage& msg) {
  return msg.AccountOwnSender ? msg.Message.Sender : msg.SenderUsed;
}

}  // namespace

// Takes the link's name rather than its LinkSenderState, because LinkOutcomes::Sent calls it on
// whatever thread the driver answers from, and the state belongs to the link thread.
void RecordMessageSent(const char* link_name, LinkMessage& msg) {
  const SMSMessageRecord& m = msg.Message;
  AddRouteCounter(link_name, 1);
  AddStatsCounter(SMSSENT, 1);
  TakeFromQueueSize(msg.SubFolder);
  char status[kLinkNameSize + 16];
  std::snprintf(status, sizeof status, "OK -- %s", link_name);
  WriteSMSOutLog(msg.FileName, m.SubmittedBy, m.PhoneNumber, status, m.Binary, m.PID, m.DCS, m.UDH,
                 m.Data, m.SubmitUser, m.ReceiptMessageId, msg.SenderUsed);
  if (Settings.AccountingExtended) {
    SMSAccountingCallbackOut("SMSOut", m.SubmitUser, m.PhoneNumber, m.SubmittedBy, AccountingSender(msg),
                             m.Binary, m.PID, m.DCS, m.UDH, m.Data, ReceiptRequestedBit(m),
                             msg.FileName, m.ReceiptMessageId, nullptr, status);
  }
}

void RecordMessageFailed(const char* link_name, LinkMessage& msg) {
  const SMSMessageRecord& m = msg.Message;
  // Keeps the log, the alert and accounting from showing an empty reason.
  const char* error = msg.ErrorText[0] ? msg.ErrorText : "ERROR";
  char status[sizeof msg.ErrorText + kLinkNameSize + 8];
  std::snprintf(status, sizeof status, "%s -- %s", error, link_name);
  WriteSMSOutLog(msg.FileName, m.SubmittedBy, m.PhoneNumber, status, m.Binary, m.PID, m.DCS, m.UDH,
                 m.Data, m.SubmitUser, nullptr, msg.SenderUsed);
  if (Settings.AccountingExtended) {
    SMSAccountingCallbackOut("SMSOut", m.SubmitUser, m.PhoneNumber, m.SubmittedBy, AccountingSender(msg),
                             m.Binary, m.PID, m.DCS, m.UDH, m.Data, ReceiptRequestedBit(m),
                             msg.FileName, nullptr, nullptr, status);
  }
  char alert[sizeof msg.ErrorText + kSmsAddressSize + 64];
  std::snprintf(alert, sizeof alert, "SMS message could not be sent to %s, %s", m.PhoneNumber, error);
  RaiseAlert(AlertWarning, alert);
  // The copy and the receipt both work through the claim's descriptor, so callers must delete the
  // queue file and give up the claim only after this function.
  SaveErrorCopy(msg.Claim.fd, msg.FilePath);
  // Either flag is enough: a sender who asked for any receipt, or for failures only, is told of
  // the rejection.
  if (m.Flags & (SMSFlagReceiptRequested | SMSFlagNonDeliveryReceiptRequested)) {
    WriteRejectionReceipt(msg.Claim.fd, msg.FileName, link_name, m.SubmitUser, m.Sender,
                          m.PhoneNumber, msg.FailureCode, m.Data);
  }
  AddStatsCounter(SMSFAILED, 1);
  TakeFromQueueSize(msg.SubFolder);
}

void RecordMessageRetry(const char* link_name, LinkMessage& msg) {
  const SMSMessageRecord& m = msg.Message;
  const char* error = msg.ErrorText[0] ? msg.ErrorText : "ERROR";
  // SMSRETRY counts messages, not attempts: only the first failure, while RetryCount is still 0,
  // adds to it. SMSQSIZE is left alone because the message stays in the queue.
  if (m.RetryCount == 0) AddStatsCounter(SMSRETRY, 1);
  char info[sizeof msg.ErrorText + kLinkNameSize + 8];
  std::snprintf(info, sizeof info, "%s -- %s", error, link_name);
  // The new count goes into the file, not into the record in memory. The next pass to load the
  // file sees it and lets IsRetryDue decide when to try again.
  if (!RecordFailedAttempt(msg.Claim.fd, m.RetryCount + 1, info)) {
    DebugLogFormat(kTag, "Unable to record the failed attempt in %s", msg.FilePath);
  }
  // "Retry Pending - " has 16 characters and sizeof info already includes the terminator, so the
  // 20 extra bytes are enough for the longest text.
  char log[sizeof info + 20];
  std::snprintf(log, sizeof log, "Retry Pending - %s", info);
  WriteSMSOutLog(msg.FileName, m.SubmittedBy, m.PhoneNumber, log, 0, 0, 0, nullptr, nullptr,
                 m.SubmitUser, nullptr, msg.SenderUsed);
  if (Settings.AccountingExtended) {
    char status[sizeof msg.ErrorText + 16];
    std::snprintf(status, sizeof status, "Error:  %s", error);
    SMSAccountingCallbackOut("SMSOut", m.SubmitUser, m.PhoneNumber, m.SubmittedBy, AccountingSender(msg),
                             m.Binary, m.PID, m.DCS, m.UDH, m.Data, ReceiptRequestedBit(m),
                             msg.FileName, nullptr, nullptr, status);
  }
}

// ---- Parts of joined messages ------------------------------------------------------------

void RecordPartSent(LinkSenderState& state, const char* sub_folder, const char* file_name,
                    const SMSMessageRecord& m, const char* sender_used) {
  // Does for one part of a joined message what RecordMessageSent does for a whole one, and raises
  // the pass counters as well. The log line leaves out the content and message id; accounting
  // still gets them.
  AddRouteCounter(state.LinkName, 1);
  AddStatsCounter(SMSSENT, 1);
  TakeFromQueueSize(sub_folder);
  ++state.SentInFolder;
  ++state.SentInPass;
  char status[kLinkNameSize + 16];
  std::snprintf(status, sizeof status, "OK -- %s", state.LinkName);
  WriteSMSOutLog(file_name, m.SubmittedBy, m.PhoneNumber, status, 0, 0, 0, nullptr, nullptr,
                 m.SubmitUser, nullptr, sender_used);
  if (Settings.AccountingExtended) {
    SMSAccountingCallbackOut("SMSOut", m.SubmitUser, m.PhoneNumber, m.SubmittedBy, sender_used,
                             m.Binary, m.PID, m.DCS, m.UDH, m.Data, ReceiptRequestedBit(m), file_name,
                             m.ReceiptMessageId, nullptr, status);
  }
}

// Unlike RecordMessageFailed this raises no alert and writes no receipt or accounting record. The
// queue file is not deleted here either, so that remains with the caller.
void RecordPartFailed(LinkSenderState& state, int fd, const char* path, const char* sub_folder,
                      const char* file_name, const SMSMessageRecord& m, const char* sender_used,
                      const char* error_text) {
  char status[1200];
  std::snprintf(status, sizeof status, "%s -- %s", error_text && *error_text ? error_text : "ERROR",
                state.LinkName);
  WriteSMSOutLog(file_name, m.SubmittedBy, m.PhoneNumber, status, 0, 0, 0, nullptr, nullptr,
                 m.SubmitUser, nullptr, sender_used);
  SaveErrorCopy(fd, path);
  AddStatsCounter(SMSFAILED, 1);
  TakeFromQueueSize(sub_folder);
}

// ---- The thread ---------------------------------------------------------------------------

namespace {

// One run of the thread's body. Returns 0 when the thread must end.
int RunLinkThreadBody(uint32_t n, int32_t* run_again) {
  // Each run starts from a new state, so a restart after RunAgain reads the name, the section and
  // the backup settings again and carries nothing over.
  auto state = std::make_unique<LinkSenderState>();
  state->N = n;
  if (n == 0) {
    CopyBounded(state->LinkName, kVirtualSMSCName, sizeof state->LinkName);
  } else {
    ReadModemName(n, state->LinkName, sizeof state->LinkName);
  }
  // The ModemN line is gone, for example after a reload that shortened the list, so the thread
  // ends.
  if (!state->LinkName[0]) return 0;
  DebugLog(kTag, state->LinkName);

  state->LastPacedSendTick = 0;
  state->SendInterval = GetSMSCSendInterval(state->LinkName);
  state->RetryLimit = GetRetryMaxAttempts(state->LinkName);
  LinkNameToSection(state->LinkName, state->LinkSection, sizeof state->LinkSection);

  char backup[kLinkNameSize];
  ReadSectionValue(state->LinkSection, "BackupForRoute", backup, sizeof backup);
  if (backup[0]) {
    // "Modem - " is 8 characters long and is dropped, so "Modem - COM1" is matched as "COM1".
    const char* route = StartsWithNoCase(backup, "Modem - ") ? backup + 8 : backup;
    CopyBounded(state->BackupRoute, route, sizeof state->BackupRoute);
    // The setting may name a link or a route. For a link its RouteName is looked up too, so that
    // RouteNamesThisLink accepts messages addressed either way; for a route name there is no link
    // name to fill in.
    if (IsConfiguredLinkName(state->BackupRoute)) {
      CopyBounded(state->PrimaryLinkName, state->BackupRoute, sizeof state->PrimaryLinkName);
      ReadLinkValue(state->PrimaryLinkName, "RouteName", state->PrimaryRouteName,
                    sizeof state->PrimaryRouteName);
    } else {
      CopyBounded(state->PrimaryRouteName, state->BackupRoute, sizeof state->PrimaryRouteName);
    }
    DebugLogFormat(kTag, "Route %s is a backup for %s", state->LinkName, state->BackupRoute);
    // A primary's link error wakes every link thread (and so this wait), as
    // does a stop request; the wake-up exists before the first test, so a
    // change between the test and the wait is not missed.
    LinkWake primary_changed;
    while (!Stopping() && !IsPrimaryRouteInError(state->BackupRoute)) primary_changed.Wait(-1, -1);
    if (Stopping()) return 0;
    DebugLogFormat(kTag, "Activating backup route %s for %s", state->LinkName, state->BackupRoute);
  }

  std::unique_ptr<LinkBranch> branch = MakeLinkBranch(state->LinkName);
  branch->Run(*state);
  // The skip list is kept across the reconnects of one run and freed only when the run is over.
  SkipQFree(&state->Skip);
  *run_again = state->RunAgain;
  return 1;
}

}  // namespace

void ThreadProcessModem(uint32_t n) {
  int32_t run_again = 1;
  while (!Stopping() && run_again) {
    // Cleared before each run, so the thread goes round again only if the body reports a restart.
    run_again = 0;
    if (!RunLinkThreadBody(n, &run_again)) break;
  }
}

int StartLinkSenderThreads(bool sdk_link_enabled) {
  int started = 0;
  // A new outbound queue file ends the idle wait of every link thread.
  SetQueueFilePublishedHook(WakeLinksForQueueFile);
  bool routing = !CurrentGatewayConfig()->Smsgw.ini.Section("Inbound SMS Routing").empty();
  if (routing || sdk_link_enabled) {
    started += StartThread("ThreadProcessModem", [] { ThreadProcessModem(0); });
  }
  // The list ends at the first empty line: with Modem1 and Modem3 set but no Modem2, only Modem1
  // is started.
  for (uint32_t n = 1;; ++n) {
    char name[kLinkNameSize];
    ReadModemName(n, name, sizeof name);
    if (!name[0]) break;
    // A line whose port or section is unusable was reported at load.
    if (LinkRefused(*CurrentGatewayConfig(), name)) continue;
    char count_text[32];
    ReadLinkValue(name, "ThreadCount", count_text, sizeof count_text);
    int32_t count = SettingNumber(count_text);
    // A missing, zero or negative ThreadCount still gives the link one thread.
    if (count < 1) count = 1;
    for (int32_t i = 0; i < count; ++i) {
      // All threads of a link share the same n and scan the same queue; the claim on each file
      // keeps two of them from sending it. n is captured by value because the loop goes on
      // changing it.
      started += StartThread("ThreadProcessModem", [n] { ThreadProcessModem(n); });
    }
  }
  return started;
}

// ---- Routes --------------------------------------------------------------------------------

int IsKnownSMSCRoute(const char* route) {
  // Decides in ProcessQueueFile whether a message for another route waits for its link or fails at
  // once. Link names, their RouteName and the primary named in BackupForRoute all count, and the
  // virtual SMSC is known even without a ModemN line.
  if (!route || !*route) return 0;
  for (uint32_t n = 1;; ++n) {
    char name[kLinkNameSize];
    ReadModemName(n, name, sizeof name);
    if (!name[0]) break;
    if (EqualsNoCase(route, name)) return 1;
    char value[kLinkNameSize];
    ReadLinkValue(name, "RouteName", value, sizeof value);
    if (value[0] && EqualsNoCase(route, value)) return 1;
    ReadLinkValue(name, "BackupForRoute", value, sizeof value);
    const char* backup = StartsWithNoCase(value, "Modem - ") ? value + 8 : value;
    if (backup[0] && EqualsNoCase(route, backup)) return 1;
  }
  return EqualsNoCase(route, kVirtualSMSCName) ? 1 : 0;
}

// ---- ConnectToHost ----------------------------------------------------------------------------

namespace {

bool TryConnect(int sock, const sockaddr_in& address) {
  int flags = fcntl(sock, F_GETFL, 0);
  // Non-blocking, so that the wait below can be cut short by a stop request. The original flags
  // are put back at the end, whether the attempt worked or not.
  if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  bool connected = false;
  if (connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    // Each round waits up to 100 ms, so a second of kConnectTimeoutSeconds takes ten rounds and a
    // stop request is noticed within about one of them.
    for (int waited = 0; waited < kConnectTimeoutSeconds * 10 && !Stopping(); ++waited) {
      pollfd p{sock, POLLOUT, 0};
      int r = poll(&p, 1, 100);
      if (r < 0 && errno != EINTR) break;
      if (r > 0) {
        int error = 0;
        socklen_t length = sizeof error;
        // The socket also becomes writable when the attempt has failed; SO_ERROR tells the two
        // apart.
        connected = getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        break;
      }
    }
  }
  fcntl(sock, F_SETFL, flags);
  return connected;
}

// A fresh socket under the descriptor number sock, bound like the old one.
bool RenewSocket(int sock, const sockaddr_in* local) {
  // A socket whose connect has failed cannot be relied on for another attempt, so each further
  // address gets a new one.
  int fresh = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fresh < 0) return false;
  if (local) {
    int on = 1;
    setsockopt(fresh, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fresh, reinterpret_cast<const sockaddr*>(local), sizeof *local) != 0) {
      close(fresh);
      return false;
    }
  }
  // Closes the old socket and puts the new one under its number in one step, so the caller's sock
  // stays valid. The close-on-exec flag has to be given again because a duplicate does not inherit
  // it. Closing fresh afterwards drops only the spare number.
  bool ok = dup3(fresh, sock, O_CLOEXEC) == sock;
  close(fresh);
  return ok;
}

}  // namespace

// Returns 0 once sock is connected and 1 on any failure, including a name that does not resolve or
// a stop request. The descriptor number stays the caller's, to use or to close.
int ConnectToHost(int sock, const char* host, uint16_t port) {
  char name[250];
  CopyBounded(name, host ? host : "", sizeof name);
  if (char* hash = std::strchr(name, '#')) {
    bool digits = true;
    for (const char* p = hash + 1; *p; ++p) digits = digits && *p >= '0' && *p <= '9';
    // Only a tail made of digits is cut off: "host#2" becomes "host", while "host#a" is looked up
    // as it stands.
    if (digits) *hash = '\0';
  }
  std::vector<in_addr> addresses;
  char dotted[250];
  CopyBounded(dotted, name, sizeof dotted);
  in_addr one{};
  // An address in dotted form is used directly, without a call to the resolver.
  if (IsDottedIPv4(dotted) && inet_pton(AF_INET, SkipBlanks(dotted), &one) == 1) {
    addresses.push_back(one);
  } else if (name[0]) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) == 0) {
      for (addrinfo* a = list; a; a = a->ai_next) {
        addresses.push_back(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
      }
      freeaddrinfo(list);
    }
  }
  if (addresses.empty()) return 1;

  sockaddr_in local{};
  socklen_t local_length = sizeof local;
  // Noted before the first attempt, so that RenewSocket can repeat a binding the caller made. An
  // IPv4 socket that was never bound reports port 0 and address 0.
  bool bound = getsockname(sock, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
               local.sin_family == AF_INET && (local.sin_port != 0 || local.sin_addr.s_addr != 0);

  // Varies the first address from call to call, so connections spread over a host with several.
  // With three addresses and start 2 the order is 2, 0, 1, each tried once.
  size_t start = GetTickCount32() % addresses.size();
  for (size_t i = 0; i < addresses.size() && !Stopping(); ++i) {
    // The first attempt uses the caller's own socket; only later ones replace it.
    if (i > 0 && !RenewSocket(sock, bound ? &local : nullptr)) return 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = addresses[(start + i) % addresses.size()];
    if (TryConnect(sock, address)) return 0;
  }
  return 1;
}
