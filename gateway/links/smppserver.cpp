// The gateway's SMPP server: accept loops, session threads, login checks,
// submits into the queue and deliveries from the account's queue.

#include "gateway/links/smppserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/text.h"
#include "common/threads.h"
#include "gateway/core/accounting.h"
#include "store/binders.h"
#include "gateway/core/listeners.h"
#include "gateway/core/sessions.h"
#include "gateway/core/settings.h"
#include "gateway/links/failures.h"
#include "gateway/links/retryrules.h"
#include "gateway/links/routes.h"
#include "gateway/links/smpplink.h"
#include "gateway/links/smppsplit.h"
#include "gateway/links/smspdu.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "smpp/oxellink.h"
#include "store/addresses.h"
#include "store/counters.h"
#include "store/credits.h"
#include "store/groupcommit.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "store/quota.h"
#include "store/trafficlog.h"

namespace {

constexpr char kSessionTag[] = "ThreadProcessSMPPConnection";
constexpr char kCallbackTag[] = "SMPPServerReceiveMessageCallback";
constexpr char kSubmitEvent[] = "SMSSend";

// Command statuses the server answers with.
constexpr int kStatusInvalidLength = 0x01;  // ESME_RINVMSGLEN
constexpr int kStatusSystemError = 0x08;    // ESME_RSYSERR
constexpr int kStatusMessageQueueFull = 0x14;  // ESME_RMSGQFUL
constexpr int kStatusThrottled = 0x58;      // ESME_RTHROTTLED

constexpr size_t kMaxSenderLength = 50;
constexpr size_t kMaxDeliverOptions = 749;
constexpr size_t kMaxExtraValue = 99;
constexpr size_t kMaxRouteValue = 249;
constexpr size_t kMaxOptionItems = 499;

// ---- The SMPP library's server entries ------------------------------------

template <typename T>
T Entry(OxellinkEntry entry) {
  return reinterpret_cast<T>(OxellinkEntryAddress(entry));
}
using WaitForLoginFn = decltype(&SMPPServerWaitForLogin);
using AcceptLoginFn = decltype(&SMPPServerAcceptLogin);
using RejectLoginFn = decltype(&SMPPServerRejectLogin);
using YieldFn = decltype(&SMPPServerYield);
using SubmitFn = decltype(&SMPPServerSubmitMessage);

// ---- Stop and the live sockets --------------------------------------------

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_stopping = false;
int g_stop_event = -1;
int g_accept_loops = 0;
std::set<int> g_live_sockets;
std::atomic<int> g_waiting_for_bind{0};

bool Stopping() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_stopping || Runtime.ShutdownRequested.load() != 0;
}

// Waits ms milliseconds unless the server stops first. Returns false when it
// stopped.
bool WaitUnlessStopping(uint32_t ms) {
  std::unique_lock<std::mutex> lock(g_mutex);
  return !g_changed.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_stopping; });
}

// A session's socket is shut down by StopSmppServer while it is listed.
bool AddLiveSocket(int sock) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_stopping) return false;
  g_live_sockets.insert(sock);
  return true;
}
void RemoveLiveSocket(int sock) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_live_sockets.erase(sock);
}

// ---- Per-address login refusals -------------------------------------------

std::mutex g_refusals_mutex;
std::map<std::string, uint32_t> g_refusals;

// ---- Settings read per session --------------------------------------------

struct SessionLimits {
  uint32_t IdleSeconds = 120;
  uint32_t MaxConnections = kDefaultMaxConnectionsPerUser;
  uint32_t RevalidateMs = 60000;
};

SessionLimits ReadSessionLimits() {
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  SessionLimits limits;
  limits.IdleSeconds = static_cast<uint32_t>(config->Values.SMPPServerEnquireLink);
  limits.MaxConnections = static_cast<uint32_t>(config->Values.SMPPServerMaxConnectionsPerUser);
  limits.RevalidateMs = static_cast<uint32_t>(config->Values.SMPPServerValidateUserInterval) * 1000u;
  return limits;
}

bool OptionDefinedNow(const char* name) {
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  return !ConfigText(*config, "SMPPOptions", name).empty();
}

// ---- One session ------------------------------------------------------------

// A part written under its temporary name, waiting for its commit.
struct StagedFile {
  NewQueueFile File;
  bool WithAccount = false;
  std::string Account, Peer, Recipient, Sender, Udh, Data, MessageId;
  int Pid = 0, Dcs = 0, Binary = 0;
  int64_t Cost = 0;  // credits taken, in thousandths
};
// The parts of one submitted message.
struct StagedMessage {
  std::vector<std::unique_ptr<StagedFile>> Parts;
};


struct Session {
  int Socket = -1;
  TlsSession Tls = 0;
  char Peer[INET_ADDRSTRLEN] = "";
  unsigned Port = 0;
  char Account[SMPP_LOGIN_FIELD_SIZE] = "";
  AccountRuntimeRecord* Runtime = nullptr;
  uint32_t SubmitIntervalMs = 0;
  // The account's forced senders as last read (at the bind and at each
  // check), so a submit need not read the account database.
  char ForcedSenderAddress[sizeof(SMSAccountRecord::ForcedSenderAddress)] = "";
  // Messages written and answered "deferred", in the order of the answers
  // the library holds; the commit callback queues them.
  std::vector<StagedMessage> Staged;
  // Quota booked ahead at the first submit of a batch for the batch's
  // submits of the session's account (as many as the last batch had), so a
  // batch pays one count, not one per submit; what is left goes back at its
  // commit and whenever a reading call ends.
  uint32_t QuotaBooked = 0;
  uint32_t QuotaBlock = 1;
  bool QuotaBlockRefused = false;  // none fitted: one by one until the commit
};

// The most submits quota is booked ahead for (the library holds at most 64
// answers before it commits).
constexpr uint32_t kMostQuotaBookedAhead = 64;

std::vector<bool> CommitStaged(std::vector<StagedMessage>* messages);

// The session whose thread runs the library's reading call; the receive
// callback runs on that thread.
thread_local Session* t_session = nullptr;

// Gives back the quota booked ahead and not used.
void ReturnBookedQuota(Session* s) {
  if (s->QuotaBooked) ReturnSMSQuota(s->Account, s->QuotaBooked);
  s->QuotaBooked = 0;
  s->QuotaBlockRefused = false;
}

// Books one message of the account's quota: from what the session booked
// ahead when the account is the session's own and its submits are committed
// in batches, else on its own. Returns false when refused (reason filled).
bool BookQuota(const char* account, bool deferred, char* reason, size_t reason_size);

bool FindAccount(const char* name, SMSAccountRecord* record, bool* opened) {
  SMSUserFileHandle db = nullptr;
  *opened = SMSOpenUserFile(&db, SMS_GENERIC_READ) != 0;
  if (!*opened) return false;
  const bool found = SMSFindUserRecord(db, name, record) != 0;
  SMSCloseUserFile(db);
  return found;
}

// The marker file of a bound session, held with an exclusive lock.
struct Marker {
  int fd = -1;
  std::string path;
};

void CreateMarker(const Session& s, uint32_t command, Marker* marker) {
  char folder[OXELACCT_PATH_SIZE];
  if (!GetPrivateDataDirectory(folder)) return;
  std::string path = std::string(folder) + "SMPPData/ActiveUsers/" +
                     SmppClientMarkerName(s.Peer, s.Port, command, s.Account);
  CreateDirectoryPath(path.c_str());
  // Locked under a hidden name first and only then given its name, so the
  // status pages, which delete a marker nobody holds, never find it
  // unlocked.
  const size_t slash = path.rfind('/');
  std::string hidden = path.substr(0, slash + 1) + ".~" + std::to_string(getpid()) + "-" +
                       std::to_string(reinterpret_cast<uintptr_t>(marker)) + ".tmp";
  int fd = open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd < 0) {
    DebugLogFormat(kSessionTag, "Error %d creating %s", errno, path.c_str());
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || rename(hidden.c_str(), path.c_str()) != 0) {
    DebugLogFormat(kSessionTag, "Error %d creating %s", errno, path.c_str());
    unlink(hidden.c_str());
    close(fd);
    return;
  }
  marker->fd = fd;
  marker->path = path;
}

void DeleteMarker(Marker* marker) {
  if (marker->fd < 0) return;
  // Deleted while still locked, so no reader sees a stale unlocked marker.
  unlink(marker->path.c_str());
  close(marker->fd);
  marker->fd = -1;
}

bool TemporaryDeliverFailure(int status) {
  return status == kStatusThrottled || status == kStatusMessageQueueFull ||
         (static_cast<uint32_t>(status) & 0xFFFF0000u) == 0xFFFF0000u;
}

// A message that is not delivered for good: its copy, its SMSOUT line, and
// the file goes.
void FailForGood(const char* path, FileClaim* claim, const SMSMessageRecord& m, const char* status) {
  SaveErrorCopy(claim->fd, path);
  char name[kQueueFolderSize];
  GetFileNamePart(path, name, sizeof name);
  WriteSMSOutLog(name, m.SubmittedBy, m.PhoneNumber, status, m.Binary, m.PID, m.DCS, m.UDH, m.Data, m.SubmitUser,
                 "", m.Sender);
  DeleteClaimedFile(path, claim);
}

// The files of the account's queue folder and its immediate sub-folders.
std::vector<std::string> AccountQueueFiles(const char* account) {
  char folder[kQueueFolderSize];
  GetUserQueueDir(folder, account);
  std::vector<std::string> paths;
  for (const std::string& name : ListFolder(folder, "*.REQ", EntryKind::Files)) paths.push_back(folder + name);
  for (const std::string& sub : ListFolder(folder, "*", EntryKind::Folders)) {
    std::string dir = std::string(folder) + sub + "/";
    for (const std::string& name : ListFolder(dir.c_str(), "*.REQ", EntryKind::Files)) paths.push_back(dir + name);
  }
  return paths;
}

// One delivery pass. Returns false when the connection was found lost.
bool DeliveryPass(Session* s, SMSMessageRecord* m) {
  SubmitFn submit = Entry<SubmitFn>(kSMPPServerSubmitMessage);
  for (const std::string& path : AccountQueueFiles(s->Account)) {
    if (Stopping()) return true;
    FileClaim claim;
    if (ClaimFile(path.c_str(), O_RDWR, &claim) != ClaimOk) continue;
    LoadSMSMessage(claim.fd, m);
    const int max_attempts = GetRetryMaxAttempts(nullptr);
    if (m->RetryCount > max_attempts) {
      FailForGood(path.c_str(), &claim, *m, "SMPP Failure -- retry limit reached");
      continue;
    }
    if (m->RetryCount > 0 && !IsRetryDue(static_cast<uint32_t>(m->RetryCount), m->LastRetryTime, nullptr)) {
      ReleaseClaim(&claim);
      continue;
    }
    if (!m->PhoneNumber[0]) {
      DeleteClaimedFile(path.c_str(), &claim);
      continue;
    }
    const std::string options = DeliverOptionsText(m->SMPPOptions, m->ServiceType, m->RouteName);
    const int status = submit(s->Socket, static_cast<SmppTlsSession>(s->Tls), s->Account, m->Sender,
                              m->PhoneNumber, m->PID, m->DCS, m->UDH, m->Data, m->Flags, m->Binary,
                              m->ReceiptMessageId, nullptr, options.c_str());
    if (status == 0) {
      DeleteClaimedFile(path.c_str(), &claim);
      TouchSocketActivity(s->Socket);
      continue;
    }
    if (TemporaryDeliverFailure(status)) {
      char info[64];
      std::snprintf(info, sizeof info, "SMPP client status 0x%X", static_cast<unsigned>(status));
      RecordFailedAttempt(claim.fd, m->RetryCount + 1, info);
      ReleaseClaim(&claim);
      if (!IsSocketConnected(s->Socket)) return false;
      continue;
    }
    char text[96];
    std::snprintf(text, sizeof text, "SMPP Failure -- client refused the message with status 0x%X",
                  static_cast<unsigned>(status));
    FailForGood(path.c_str(), &claim, *m, text);
  }
  return true;
}

enum class Revalidation { Keep, End, Later };

Revalidation Revalidate(Session& s, const char* password) {
  SMSAccountRecord record{};
  bool opened = false;
  const bool found = FindAccount(s.Account, &record, &opened);
  if (!opened) return Revalidation::Later;
  const char* reason = nullptr;
  if (!found) {
    reason = "Connection terminated - user account deleted";
  } else if (!record.EnableSmppLogin) {
    reason = "Connection terminated - SMPP access is not enabled for account";
  } else if (std::strcmp(record.Password, password) != 0) {
    reason = "Connection terminated - account password is no longer valid";
  } else if (record.RestrictIPAddress[0] && !AddressInMaskList(s.Peer, record.RestrictIPAddress)) {
    reason = "Connection terminated - IP address restrictions have changed";
  }
  if (!reason) {
    CopyBounded(s.ForcedSenderAddress, record.ForcedSenderAddress, sizeof s.ForcedSenderAddress);
    return Revalidation::Keep;
  }
  DebugLog(kSessionTag, reason);
  return Revalidation::End;
}

// Serves a bound session until it ends.
void Serve(Session* s, uint32_t command, const char* password, SessionLimits limits) {
  YieldFn yield = Entry<YieldFn>(kSMPPServerYield);
  const bool receives = command != SMPP_BIND_TRANSMITTER;
  std::unique_ptr<SMSMessageRecord> message(receives ? new SMSMessageRecord : nullptr);
  uint32_t revalidated = GetTickCount32();
  int stop = 0;
  while (!Stopping() && !GetSocketUnbindFlag(s->Socket)) {
    if (receives && !DeliveryPass(s, message.get())) break;
    yield(s->Socket, static_cast<SmppTlsSession>(s->Tls), receives ? 1 : 5, s->Account, &stop);
    ReturnBookedQuota(s);
    if (stop || !IsSocketConnected(s->Socket)) break;
    const uint32_t now = GetTickCount32();
    if (limits.IdleSeconds != 0 && now - GetSocketLastActivity(s->Socket) > limits.IdleSeconds * 1000u) {
      DebugLog(kSessionTag, "Closing inactive connection");
      break;
    }
    if (now - revalidated > limits.RevalidateMs) {
      limits.IdleSeconds = ReadSessionLimits().IdleSeconds;
      const Revalidation r = Revalidate(*s, password);
      if (r == Revalidation::End) break;
      if (r == Revalidation::Keep) revalidated = now;
    }
  }
}

void RunSession(int sock, bool tls) {
  Session s;
  s.Socket = sock;
  bool counted_waiting = true;
  auto done_waiting = [&] {
    if (counted_waiting) g_waiting_for_bind.fetch_sub(1);
    counted_waiting = false;
  };
  sockaddr_in peer{};
  socklen_t peer_length = sizeof peer;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0) {
    inet_ntop(AF_INET, &peer.sin_addr, s.Peer, sizeof s.Peer);
    s.Port = ntohs(peer.sin_port);
  }
  if (!AddLiveSocket(sock)) {
    done_waiting();
    close(sock);
    return;
  }
  if (tls) {
    char error[OXELTLS_ACCEPT_MESSAGE_SIZE] = "";
    s.Tls = Oxeltls.sslAcceptSession ? Oxeltls.sslAcceptSession(sock, error) : 0;
    if (!s.Tls) {
      DebugLogFormat("ThreadProcessSSLSMPPConnection", "%s", error[0] ? error : "TLS is not available");
      done_waiting();
      RemoveLiveSocket(sock);
      close(sock);
      return;
    }
  }
  DebugLogFormat(kSessionTag, "Processing SMPP connection from %s...", s.Peer);
  SessionLimits limits = ReadSessionLimits();

  char password[SMPP_LOGIN_FIELD_SIZE] = "";
  uint32_t sequence = 0, command = 0;
  int interface_version = 0;
  const int bound = Entry<WaitForLoginFn>(kSMPPServerWaitForLogin)(
      sock, static_cast<SmppTlsSession>(s.Tls), kBindWaitSeconds, s.Account, password, &sequence, &command,
      &interface_version);
  done_waiting();
  if (bound) {
    SMSAccountRecord record{};
    bool opened = false;
    const bool found = FindAccount(s.Account, &record, &opened);
    // Passwords are compared exactly: a case-blind compare would make them
    // easier to guess.
    const bool credentials = found && record.EnableSmppLogin && std::strcmp(record.Password, password) == 0;
    bool allowed = credentials && (!record.RestrictIPAddress[0] || AddressInMaskList(s.Peer, record.RestrictIPAddress));
    if (credentials) {
      CopyBounded(s.ForcedSenderAddress, record.ForcedSenderAddress, sizeof s.ForcedSenderAddress);
      s.Runtime = AcquireAccountRuntime(s.Account);
      uint32_t interval = 0;
      uint32_t max_connections = limits.MaxConnections;
      if (ParseThrottleSpeed(record.ThrottleSpeed, &interval, &max_connections)) {
        s.SubmitIntervalMs = interval;
        if (s.Runtime) s.Runtime->SubmitInterval.store(interval);
      }
      if (GetAccountRuntimeActiveCount(s.Runtime) > static_cast<int32_t>(max_connections)) {
        DebugLogFormat(kSessionTag, "SMPP Connection rejected, connection count for user %s exceeds maximum of %u",
                       s.Account, max_connections);
        allowed = false;
      }
    }
    if (!allowed) {
      const uint32_t delay = LoginFailureDelaySeconds(NoteLoginRefused(s.Peer));
      if (WaitUnlessStopping(delay * 1000u)) {
        Entry<RejectLoginFn>(kSMPPServerRejectLogin)(sock, static_cast<SmppTlsSession>(s.Tls), sequence, command);
      }
    } else {
      NoteLoginAccepted(s.Peer);
      // Marked before the client hears it is bound, so whoever sees the
      // answer also finds the marker.
      Marker marker;
      CreateMarker(s, command, &marker);
      Entry<AcceptLoginFn>(kSMPPServerAcceptLogin)(sock, static_cast<SmppTlsSession>(s.Tls), sequence, command,
                                                    interface_version);
      RegisterSocketActivity(sock);
      SetSmppSocketOptions(sock);
      t_session = &s;
      Serve(&s, command, password, limits);
      // The library commits what it answered deferred before each reading
      // call returns; nothing should be left, but nothing is left behind.
      if (!s.Staged.empty()) CommitStaged(&s.Staged);
      ReturnBookedQuota(&s);
      t_session = nullptr;
      UnregisterSocketActivity(sock);
      DeleteMarker(&marker);
    }
  }
  ReleaseAccountRuntime(s.Runtime);
  DebugLogFormat(kSessionTag, "Releasing SMPP connection from %s", s.Peer);
  if (s.Tls && Settings.TlsReady && Oxeltls.sslFreeSession) Oxeltls.sslFreeSession(s.Tls);
  RemoveLiveSocket(sock);
  // A client that never bound gets no answer and is not waited for; an
  // answered one is closed gracefully, so its last answer reaches it.
  if (bound) {
    CloseSocketGracefully(sock);
  } else {
    close(sock);
  }
}

void AcceptLoop(int listen_socket, bool tls) {
  while (true) {
    pollfd fds[2] = {{listen_socket, POLLIN, 0}, {g_stop_event, POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) || Stopping()) break;
    if (fds[0].revents & (POLLERR | POLLNVAL)) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int sock = accept4(listen_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0) continue;
    // Connections without a bind cost a thread each: only so many may wait.
    if (g_waiting_for_bind.fetch_add(1) >= kMaxWaitingForBind) {
      g_waiting_for_bind.fetch_sub(1);
      close(sock);
      continue;
    }
    if (!StartThread("InternalProcessSMPPConnection", [sock, tls] { RunSession(sock, tls); })) {
      g_waiting_for_bind.fetch_sub(1);
      DebugLog(tls ? "ThreadListenForSSLSMPPConnections" : "ThreadListenForSMPPConnections", "Error starting thread");
      CloseSocketGracefully(sock);
    }
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  --g_accept_loops;
  g_changed.notify_all();
}

bool StartAcceptLoop(int* sock, bool tls) {
  if (*sock < 0) return true;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_accept_loops;
  }
  const int listen_socket = *sock;
  if (StartThread(tls ? "ThreadListenForSSLSMPPConnections" : "ThreadListenForSMPPConnections",
                  [listen_socket, tls] { AcceptLoop(listen_socket, tls); })) {
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    --g_accept_loops;
  }
  DebugLog("main", "Error starting thread");
  CloseSocketGracefully(*sock);
  *sock = -1;
  return false;
}

// ---- The callbacks ----------------------------------------------------------

// Quota and credits of a part that is not queued go back.
void GiveBack(const StagedFile& f) {
  if (!f.WithAccount) return;
  ReturnSMSQuota(f.Account.c_str(), 1);
  ChargeSMSCredits(f.Account.c_str(), nullptr, 0, -f.Cost, 0);
}

// Set when the library takes the commit callback: submits are then answered
// after a commit of all those read together.
std::atomic<bool> g_deferred_commits{false};

// One message or part written whole under its temporary name, with the
// quota and credits taken; it is queued once committed. Returns 0 with
// *staged filled, else the command status (nothing is then kept).
int StagePart(const char* peer, const char* account, const char* sender_in, const char* recipient, int pid, int dcs,
              const char* udh, const char* data, int flags, int binary, const char* receipted_id, const char* extra,
              StagedFile* staged) {
  char sender[kMaxSenderLength + 1];
  CopyBounded(sender, sender_in ? sender_in : "", sizeof sender);
  SubmitExtras extras;
  ReadSubmitExtras(extra, OptionDefinedNow, &extras);
  if (!extras.SMSCRouteInfo.empty() && !IsConfiguredLink(extras.SMSCRouteInfo.c_str())) {
    DebugLogFormat("ValidateSMSCRoute", "Unknown smscRoute=%s", extras.SMSCRouteInfo.c_str());
  }
  const bool with_account = account && account[0];
  const int receipt_requested = (flags & SMSFlagReceiptRequested) ? 1 : 0;
  std::string route = extras.SMSCRouteInfo;
  char reason[512] = "";
  char route_out[kAccountingTextSize] = "", charge[kAccountingTextSize] = "", user_data[kAccountingTextSize] = "";
  int64_t cost = 0;
  if (with_account) {
    // Quota and credits are taken before the file is written, each under its
    // file's lock, and given back when the file cannot be written: a message
    // is never queued unpaid or uncounted.
    if (!BookQuota(account, g_deferred_commits.load(), reason, sizeof reason)) {
      DebugLogFormat(kCallbackTag, "%s", reason);
      DebugLog(kCallbackTag, "User over quota");
      return kStatusThrottled;
    }
    const int pre = SMSAccountingPreAuth(kSubmitEvent, account, recipient, 1, peer, sender, binary,
                                         static_cast<unsigned>(pid), static_cast<unsigned>(dcs), udh, data,
                                         receipt_requested, route.c_str(), route_out, charge, user_data, reason);
    cost = charge[0] ? ParseCredits(charge) : 1000;
    if (pre != 0 || ChargeSMSCredits(account, reason, sizeof reason, cost, 0) < 0) {
      ReturnSMSQuota(account, 1);
      if (reason[0]) DebugLogFormat(kCallbackTag, "%s", reason);
      DebugLog(kCallbackTag, "User over quota");
      return pre != 0 ? pre : kStatusThrottled;
    }
    if (route_out[0]) route = route_out;
  }
  staged->WithAccount = with_account;
  staged->Account = with_account ? account : "";
  staged->Cost = cost;

  AccountRuntimeRecord* runtime = with_account ? FindAccountRuntime(account) : nullptr;
  // The session's copy of the account record; a callback on another thread
  // (none in the gateway) reads the database.
  SMSAccountRecord record{};
  const char* forced = nullptr;
  if (t_session && CompareTextNoCase(t_session->Account, account ? account : "") == 0) {
    forced = t_session->ForcedSenderAddress;
  } else if (with_account) {
    bool opened = false;
    if (FindAccount(account, &record, &opened)) forced = record.ForcedSenderAddress;
  }
  if (forced && forced[0] && !IsInCommaList(sender, forced)) {
    // The first entry of the list.
    size_t n = 0;
    while (forced[n] && forced[n] != ',') ++n;
    CopyBounded(sender, std::string(forced, n).c_str(), sizeof sender);
  }

  uint8_t reference = 0, total = 0, number = 0;
  if (udh && udh[0]) ParseUDH(udh, &reference, &total, &number, nullptr, nullptr);
  const bool segment = total != 0 && number != 0;
  char folder[kQueueFolderSize];
  const uint32_t index = segment ? static_cast<uint32_t>(reference) * MaxQDirEntriesInEffect()
                                 : static_cast<uint32_t>(runtime ? TakeSmppQueueCounter(runtime) : 0);
  NewQueueFile& out = staged->File;
  const bool begun = GetQueueDir(folder, Settings.SeparateUserQueues && with_account ? account : nullptr, index,
                                 nullptr) &&
                     (segment ? BeginSARSegmentFile(&out, folder, recipient, reference, total, number, "req")
                              : BeginUniqueFile(&out, folder, "req", true));
  if (!begun) {
    DebugLogFormat(kCallbackTag, "Error %d creating a queue file for %s", errno, recipient);
    GiveBack(*staged);
    return kStatusSystemError;
  }
  char name[kQueueFolderSize];
  GetFileNamePart(out.Path, name, sizeof name);
  if (with_account) {
    char override_route[kAccountingTextSize] = "";
    SMSAccountingCallback(kSubmitEvent, account, recipient, peer, sender, binary, static_cast<unsigned>(pid),
                          static_cast<unsigned>(dcs), udh, data, receipt_requested, name, "", "", "", "", "",
                          route.c_str(), override_route, charge, user_data);
    if (override_route[0]) route = override_route;
  }

  QueueFileValues values;
  values.Header = "[SMS]";
  values.Set(QueueKey::SubmittedBy, peer)
      .Set(QueueKey::SubmitUser, with_account ? account : nullptr)
      .Set(QueueKey::Sender, sender)
      .Set(QueueKey::PhoneNumber, recipient)
      .Set(QueueKey::Data, data)
      .Set(QueueKey::UDH, udh)
      .Set(QueueKey::ReceiptMessageId, receipted_id)
      .Set(QueueKey::ServiceType, extras.ServiceType.c_str())
      .Set(QueueKey::Validity, extras.Validity.c_str())
      .Set(QueueKey::SMPPOptions, extras.SMPPOptions.c_str())
      .Set(QueueKey::SMSCRoute, route.c_str());
  values.PID = static_cast<uint8_t>(pid);
  values.DCS = static_cast<uint8_t>(dcs);
  values.Binary = binary ? 1 : 0;
  values.Flags = flags;
  std::string text;
  FormatQueueFile(values, QueueFileVariant::SmppServer, &text);
  if (!WriteAll(out.File.fd, text.data(), text.size())) {
    DebugLogFormat(kCallbackTag, "Error %d writing the queue file for %s", errno, recipient);
    AbandonQueueFile(&out);
    GiveBack(*staged);
    return kStatusSystemError;
  }
  staged->Peer = peer;
  staged->Recipient = recipient;
  staged->Sender = sender;
  staged->Udh = udh ? udh : "";
  staged->Data = data;
  staged->Pid = pid;
  staged->Dcs = dcs;
  staged->Binary = binary;
  if (runtime) {
    const uint32_t interval = runtime->SubmitInterval.load();
    if (interval) runtime->LastSubmitTick.store(WaitIntervalSince(interval, runtime->LastSubmitTick.load()));
  }
  return 0;
}

bool BookQuota(const char* account, bool deferred, char* reason, size_t reason_size) {
  Session* s = t_session;
  if (deferred && s && CompareTextNoCase(s->Account, account) == 0) {
    if (s->QuotaBooked == 0 && s->QuotaBlock > 1 && !s->QuotaBlockRefused) {
      s->QuotaBooked = TakeSMSQuotaBlock(account, s->QuotaBlock);
      s->QuotaBlockRefused = s->QuotaBooked == 0;
    }
    if (s->QuotaBooked > 0) {
      --s->QuotaBooked;
      return true;
    }
  }
  return CheckSMSQuota(account, reason, reason_size, 1, 0) != 0;
}

// The log lines of the parts of one commit, written together after it.
struct CommitLogLines {
  std::string Web;
  std::vector<std::pair<std::string, std::string>> User;  // account, its lines
};

// After the commit: a queued file is logged and counted; one that is not
// gives its quota and credits back. Returns 1 when queued.
int FinishPart(StagedFile* f, int committed, int error, const char* path, CommitLogLines* log) {
  if (!committed) {
    DebugLogFormat(kCallbackTag, "Error %d writing the queue file for %s", error, f->Recipient.c_str());
    AbandonQueueFile(&f->File);
    GiveBack(*f);
    return 0;
  }
  char name[kQueueFolderSize];
  GetFileNamePart(path, name, sizeof name);
  if (char* dot = std::strrchr(name, '.')) *dot = '\0';
  f->MessageId = name;
  const char* kind = f->Binary ? "Binary" : "Text";
  char file_name[kQueueFolderSize];
  GetFileNamePart(path, file_name, sizeof file_name);
  if (!LogSettings.DisableWebLog) log->Web += FormatSMSWebLogLine(f->Peer.c_str(), f->Account.c_str(), file_name, kind);
  if (f->WithAccount && !LogSettings.DisableUserLog) {
    if (log->User.empty() || log->User.back().first != f->Account) log->User.emplace_back(f->Account, "");
    log->User.back().second += FormatUserSMSLogLine(
        f->Account.c_str(), "SMSSubmit", f->Recipient.c_str(), f->Peer.c_str(), file_name, kind, f->Binary,
        static_cast<unsigned>(f->Pid), static_cast<unsigned>(f->Dcs), f->Udh.c_str(), f->Data.c_str(),
        f->Sender.c_str());
  }
  AddStatsCounter(SMSSUBMIT, 1);
  AddStatsCounter(SMSQSIZE, 1);
  return 1;
}

// Commits the staged parts of one or more messages in one round and
// finishes each. Returns for each message whether all its parts are queued.
std::vector<bool> CommitStaged(std::vector<StagedMessage>* messages) {
  std::vector<NewQueueFile*> files;
  std::vector<std::array<char, kQueueFolderSize>> paths;
  for (StagedMessage& m : *messages) {
    for (auto& f : m.Parts) files.push_back(&f->File);
  }
  paths.resize(files.size());
  std::vector<char*> path_pointers;
  for (auto& p : paths) {
    p[0] = '\0';
    path_pointers.push_back(p.data());
  }
  std::vector<int> results(files.size(), 0), errors(files.size(), 0);
  if (!files.empty()) {
    CommitQueueFiles(files.data(), path_pointers.data(), results.data(), errors.data(), files.size());
  }
  std::vector<bool> queued;
  size_t i = 0;
  // The lines of all the parts go out in one write per log.
  CommitLogLines log;
  for (StagedMessage& m : *messages) {
    bool all = true;
    for (auto& f : m.Parts) {
      all = FinishPart(f.get(), results[i], errors[i], paths[i].data(), &log) && all;
      ++i;
    }
    queued.push_back(all);
  }
  if (!log.Web.empty()) WriteSMSWebLogLine(log.Web.c_str());
  for (const auto& [account, lines] : log.User) WriteUserSMSLogLines(account.c_str(), lines);
  return queued;
}

extern "C" {

static int SmppServerReceiveCallback(const char* peer_address, const char* account, const char* sender,
                                     const char* recipient, int pid, int dcs, const char* udh, const char* data,
                                     int flags, int binary, const char* receipted_message_id,
                                     char* message_id_out, const char* extra_parameters) {
  message_id_out[0] = '\0';
  if (!udh) udh = "";
  if (!data) data = "";
  if (!recipient) recipient = "";
  SubmitSplitSettings split;
  split.ConcatRef16Bit = Settings.ConcatRef16Bit;
  split.AltLongText = Settings.AltLongText;
  split.LongTextDCS = static_cast<uint8_t>(Settings.LongTextDCS);
  const uint16_t reference = NextPushTransactionId();
  const std::vector<SubmitPart> parts = SplitSubmit(udh, data, dcs, binary, split, reference);
  if (parts.empty()) return kStatusInvalidLength;
  if (parts.size() > 1) {
    DebugLogFormat(kCallbackTag,
                   "inbound message:  sender=%s, recip=%s, pid=%X, dcs=%X, msgFlags=%X, udh=%s, msg=%s%s%s",
                   sender ? sender : "", recipient, static_cast<unsigned>(pid), static_cast<unsigned>(dcs),
                   static_cast<unsigned>(flags), udh, data, extra_parameters && extra_parameters[0] ? ", extraParms=" : "",
                   extra_parameters ? extra_parameters : "");
  }
  // Deferred: the parts are written now and made durable, with the other
  // submits read together, before the library answers.
  const bool deferred = g_deferred_commits.load() && t_session != nullptr;
  StagedMessage message;
  int status = 0;
  for (const SubmitPart& part : parts) {
    auto staged = std::make_unique<StagedFile>();
    status = StagePart(peer_address ? peer_address : "", account, sender, recipient, pid, part.Dcs, part.Udh.c_str(),
                       part.Data.c_str(), flags, part.Binary, receipted_message_id, extra_parameters, staged.get());
    if (status != 0) break;
    message.Parts.push_back(std::move(staged));
  }
  if (deferred && status == 0) {
    t_session->Staged.push_back(std::move(message));
    return SMPP_RESULT_DEFERRED;
  }
  // Parts already written stay queued; the message id is the first part's.
  std::vector<StagedMessage> now;
  now.push_back(std::move(message));
  const bool queued = CommitStaged(&now)[0];
  if (!now[0].Parts.empty() && !now[0].Parts[0]->MessageId.empty()) {
    CopyBounded(message_id_out, now[0].Parts[0]->MessageId.c_str(), SMPP_MESSAGE_ID_SIZE);
  }
  if (status != 0) return status;
  return queued ? 0 : kStatusSystemError;
}

static void CommitHeldSubmits(SmppSocket /*socket*/, int count, int* statuses, char* message_ids) {
  Session* s = t_session;
  if (!s) return;
  std::vector<StagedMessage> messages;
  messages.swap(s->Staged);
  const std::vector<bool> queued = CommitStaged(&messages);
  size_t parts = 0;
  for (const StagedMessage& m : messages) parts += m.Parts.size();
  ReturnBookedQuota(s);
  s->QuotaBlock = static_cast<uint32_t>(std::clamp<size_t>(parts, 1, kMostQuotaBookedAhead));
  for (size_t i = 0; i < messages.size() && i < static_cast<size_t>(count); ++i) {
    statuses[i] = queued[i] ? 0 : kStatusSystemError;
    if (!messages[i].Parts.empty() && !messages[i].Parts[0]->MessageId.empty()) {
      CopyBounded(message_ids + i * SMPP_MESSAGE_ID_SIZE, messages[i].Parts[0]->MessageId.c_str(),
                  SMPP_MESSAGE_ID_SIZE);
    }
  }
}

static void SmppServerActivityCallback(SmppSocket socket, int event) {
  if (event == 0) {
    TouchSocketActivity(socket);
  } else {
    SetSocketUnbindFlag(socket);
  }
}

}  // extern "C"

std::string SafePart(const char* text) {
  char out[256];
  MakePathSafeName(text ? text : "", out, sizeof out);
  // "-" separates the parts of the name.
  for (char* p = out; *p; ++p) {
    if (*p == '-') *p = '_';
  }
  return out;
}

}  // namespace

// ---- Public --------------------------------------------------------------------

void InstallSmppServer() {
  InstallSMPPServerCallbacks(&SmppServerReceiveCallback, &SmppServerActivityCallback);
  g_deferred_commits.store(InstallSMPPServerCommitCallback(&CommitHeldSubmits));
}

int StartSmppServer(const GatewaySettings& settings, GatewaySockets* sockets) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stopping = false;
    if (g_stop_event < 0) g_stop_event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_stop_event < 0) return 0;
  }
  if (!OxellinkEntryAddress(kSMPPServerWaitForLogin)) return 1;
  if (!StartAcceptLoop(&sockets->Smpp, false)) return 0;
  if (settings.TlsReady) {
    if (!StartAcceptLoop(&sockets->SmppSSL, true)) return 0;
  }
  return 1;
}

void StopSmppServer() {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_stopping = true;
  if (g_stop_event >= 0) {
    uint64_t one = 1;
    if (write(g_stop_event, &one, sizeof one) < 0) {
      // The counter is full, which wakes the loops all the same.
    }
  }
  for (int sock : g_live_sockets) shutdown(sock, SHUT_RDWR);
  g_changed.notify_all();
  g_changed.wait(lock, [] { return g_accept_loops == 0; });
}

int ParseThrottleSpeed(const char* text, uint32_t* interval_ms, uint32_t* max_connections) {
  if (!text || text[0] < '0' || text[0] > '9') return 0;
  auto number = [](const char** p) {
    uint64_t v = 0;
    while (**p >= '0' && **p <= '9') {
      v = v * 10 + static_cast<uint64_t>(**p - '0');
      if (v > UINT32_MAX) v = UINT32_MAX;
      ++*p;
    }
    return static_cast<uint32_t>(v);
  };
  const char* p = text;
  const uint32_t messages = number(&p);
  while (*p == ' ') ++p;
  uint32_t seconds = 0, connections = 0;
  if (*p == '/') {
    ++p;
    while (*p == ' ') ++p;
    seconds = number(&p);
    while (*p == ' ') ++p;
    if (*p == '/') {
      ++p;
      while (*p == ' ') ++p;
      connections = number(&p);
    }
  }
  if (messages != 0) {
    const uint64_t ms = static_cast<uint64_t>(seconds ? seconds : 1) * 1000u / messages;
    *interval_ms = static_cast<uint32_t>(ms > UINT32_MAX ? UINT32_MAX : ms);
  }
  if (connections != 0) *max_connections = connections;
  return 1;
}

uint32_t LoginFailureDelaySeconds(uint32_t failures) { return (failures < 100 ? failures : 100) + 5; }

uint32_t NoteLoginRefused(const char* peer_address) {
  std::lock_guard<std::mutex> lock(g_refusals_mutex);
  uint32_t& count = g_refusals[peer_address ? peer_address : ""];
  if (count < UINT32_MAX) ++count;
  return count;
}

void NoteLoginAccepted(const char* peer_address) {
  std::lock_guard<std::mutex> lock(g_refusals_mutex);
  g_refusals.erase(peer_address ? peer_address : "");
}

std::string SmppClientMarkerName(const char* peer_address, unsigned port, uint32_t bind_command,
                                 const char* account) {
  const char* kind = bind_command == SMPP_BIND_TRANSMITTER ? "S" : bind_command == SMPP_BIND_RECEIVER ? "R" : "T";
  return SafePart(peer_address) + "-" + std::to_string(port) + "-" + kind + "-" + SafePart(account) + ".FLG";
}

void ReadSubmitExtras(const char* extra, bool (*option_defined)(const char* name), SubmitExtras* out) {
  *out = SubmitExtras();
  if (!extra) return;
  const char* p = extra;
  while (*p) {
    while (*p == ' ' || *p == ';') ++p;
    const char* end = std::strchr(p, ';');
    if (!end) end = p + std::strlen(p);
    const std::string item(p, end);
    p = end;
    auto value_of = [&](size_t key_length, size_t max) {
      size_t at = key_length;
      while (at < item.size() && item[at] == ' ') ++at;
      std::string v = item.substr(at);
      if (v.size() > max) v.resize(max);
      return v;
    };
    if (TextStartsWithNoCase(item.c_str(), "ServiceType=")) {
      out->ServiceType = value_of(12, kMaxExtraValue);
    } else if (TextStartsWithNoCase(item.c_str(), "Validity=")) {
      out->Validity = value_of(9, kMaxExtraValue);
    } else if (TextStartsWithNoCase(item.c_str(), "SMSCRouteInfo=")) {
      out->SMSCRouteInfo = value_of(14, kMaxRouteValue);
    } else if (TextStartsWithNoCase(item.c_str(), "SMPPOption_")) {
      const size_t eq = item.find('=');
      if (eq == std::string::npos) continue;
      std::string name = item.substr(11, eq - 11);
      if (name.size() > kMaxExtraValue) name.resize(kMaxExtraValue);
      if (name.empty() || !option_defined || !option_defined(name.c_str())) continue;
      std::string entry = "SMPPOption_" + name + "=" + value_of(eq + 1, kMaxExtraValue);
      const size_t added = entry.size() + (out->SMPPOptions.empty() ? 0 : 2);
      if (out->SMPPOptions.size() + added > kMaxOptionItems) continue;
      if (!out->SMPPOptions.empty()) out->SMPPOptions += "; ";
      out->SMPPOptions += entry;
    }
  }
}

std::string DeliverOptionsText(const char* smpp_options, const char* service_type, const char* route_name) {
  std::string text = smpp_options ? smpp_options : "";
  auto add = [&](const char* key, const char* value) {
    if (!value || !value[0]) return;
    if (!text.empty()) text += "; ";
    text += key;
    text += value;
  };
  add("ServiceType=", service_type);
  add("SMSCRouteInfo=", route_name);
  if (text.size() > kMaxDeliverOptions) text.resize(kMaxDeliverOptions);
  return text;
}
