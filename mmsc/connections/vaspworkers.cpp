/*
 * Sends queued multimedia messages over the outbound VASP routes, with one thread for each route
 * and worker index. A starter thread sweeps the route folders every seven seconds and starts a
 * worker wherever no live one holds the lock file. A worker's pass scans the queue, claims an
 * entry, sends this route's recipients in batches through the branch for its protocol, and strikes
 * settled recipients from the control file. The branches report through shared failure counters,
 * from which GiveUpStep and Tail decide on retry, giving up, back-off and alerts. Workers of one
 * route share a pacer that spaces their requests.
 */
#include "mmsc/connections/vaspworkers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/text.h"
#include "common/threads.h"
#include "gateway/encoders/wspvalues.h"
#include "http/httpclient.h"
#include "mmsc/connections/embedsender.h"
#include "mmsc/connections/listeners.h"
#include "mmsc/connections/mm1route.h"
#include "mmsc/connections/mm4deliveryreport.h"
#include "mmsc/connections/mm4route.h"
#include "mmsc/connections/mm7idtracking.h"
#include "mmsc/connections/recipientlist.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/connections/vaspentry.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/core/routeerrors.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/pagelabels.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "store/binders.h"
#include "store/counters.h"
#include "store/queuedirs.h"
#include "store/queuescan.h"

namespace {

constexpr char kTag[] = "ThreadProcessVASPQ";
constexpr char kStarterTag[] = "ThreadStartVASPQ";
constexpr size_t kSkipNameMax = 80;
// An SMS route's wait: steps of one second, a look at its settings when
// more than 30 seconds have passed.
constexpr uint32_t kSmsRouteStepMs = 1000;
constexpr uint64_t kSmsRouteCheckMs = 30000;

std::mutex g_wait_mutex;
std::condition_variable g_wake;
// Guarded by g_wait_mutex. It just cuts waits short: the loops end on Stopping(), which looks at
// Runtime.ShutdownRequested, so that request has to be set before StopVaspRouteWorkers is called.
bool g_stopping = false;

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }

// Waits up to ms of real time, woken by StopVaspRouteWorkers.
void PauseMs(uint32_t ms) {
  std::unique_lock<std::mutex> lock(g_wait_mutex);
  // The predicate is tested before the first wait as well, so a stop requested earlier returns at
  // once, and a spurious wake-up does not end the pause.
  g_wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_stopping || Stopping(); });
}

bool ContainsNoCase(const std::string& text, const char* needle) {
  size_t n = strlen(needle);
  for (size_t i = 0; i + n <= text.size(); ++i) {
    if (strncasecmp(text.c_str() + i, needle, n) == 0) return true;
  }
  return false;
}

// The default is an empty text, so a missing key and an empty one look the same to the caller.
std::string IniText(const char* section, const char* key, const char* path, uint32_t size = 250) {
  std::vector<char> out(size + 1);
  IniGetString(section, key, "", out.data(), static_cast<uint32_t>(out.size()), path);
  return out.data();
}

}  // namespace

// ---- Lock files and queue folders --------------------------------------------------

std::string GetVASPQLockFileName(const char* route, uint32_t index) {
  // Index 0 has no number in its name: worker 0 locks VASPQ.LCK and worker 2 locks VASPQ2.LCK.
  // SweepVaspRoutes and TakeLock both depend on getting the same name here.
  std::string path = GetVASPConfigDir() + "VASPOUT/" + route + "/VASPQ";
  if (index >= 1) path += std::to_string(index);
  return path + ".LCK";
}

namespace {
std::mutex g_batch_mutex;
bool g_batch_started = false;
uint32_t g_batch_number = 0;
uint64_t g_batch_calls = 0;
}  // namespace

// Gives the folder for a new queue entry. With bulk folders on, which is also the case when the
// key is missing or empty, entries are spread over numbered subfolders so that no single folder
// grows without limit. The buffer must hold kQueueFolderSize bytes.
void GetVASPQueueDir(char* out) {
  GetVASPQBaseDir(out);
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  std::string bulk;
  bool enabled = true;
  if (config->Mmsc.ini.Find("MMSC", "EnableBulkVASPQ", &bulk) && !bulk.empty()) {
    enabled = bulk[0] == 'Y' || bulk[0] == 'y' || bulk[0] == '1' || bulk[0] == 'T' || bulk[0] == 't';
  }
  if (!enabled) return;
  uint32_t number;
  {
    std::lock_guard<std::mutex> lock(g_batch_mutex);
    if (!g_batch_started) {
      g_batch_started = true;
      // The first number is the clock in seconds, so a later start normally goes on with a folder
      // name not used before.
      g_batch_number = static_cast<uint32_t>(ClockNowSeconds());
      g_batch_calls = 1;
    } else {
      // The number moves on after a full batch. With a limit of 1000, calls 1 to 1000 share the
      // first folder and call 1001 gets the next. The limit is a divisor here and must not be 0.
      if (g_batch_calls % MaxQDirEntriesInEffect() == 0) ++g_batch_number;
      ++g_batch_calls;
    }
    // The number is copied under the lock, so the formatting and the mkdir below run without
    // holding up other callers.
    number = g_batch_number;
  }
  char folder[16];
  snprintf(folder, sizeof folder, "%08X/", number);
  AppendBounded(out, folder, kQueueFolderSize);
  // After the first call of a batch the folder exists already and mkdir fails with EEXIST, which
  // is why its result is not looked at.
  mkdir(out, 0770);
}

// The next GetVASPQueueDir call takes its number from the clock again and counts a new batch from
// 1.
void ResetVASPQueueDirBatch() {
  std::lock_guard<std::mutex> lock(g_batch_mutex);
  g_batch_started = false;
}

// ---- Skip list --------------------------------------------------------------------

void VaspSkipList::Unmark() {
  // A pass runs Unmark, then Find and Add, then Clean and Sort. Marks left standing at the end
  // belong to entries the pass has seen, so names that have gone from the queue drop out by
  // themselves.
  for (auto& e : entries_) e.second = false;
}

bool VaspSkipList::Find(const std::string& name) {
  // The binary search covers the sorted front part alone. Names added during the pass lie behind
  // it and are found once Sort has run.
  auto end = entries_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  auto it = std::lower_bound(entries_.begin(), end, name,
                             [](const std::pair<std::string, bool>& e, const std::string& n) { return e.first < n; });
  if (it == end || it->first != name) return false;
  it->second = true;
  return true;
}

void VaspSkipList::Add(const std::string& name) {
  // A longer name is not remembered; its entry is simply examined again in each pass.
  if (name.size() > kSkipNameMax) return;
  entries_.emplace_back(name, true);
}

// When a pass ends early, names it had not reached are unmarked and dropped too. That costs one
// more look at those entries, nothing else. Sort must follow, because with sorted_ at 0 Find
// matches nothing.
void VaspSkipList::Clean() {
  std::vector<std::pair<std::string, bool>> kept;
  for (auto& e : entries_) {
    if (e.second) kept.push_back(std::move(e));
  }
  entries_.swap(kept);
  sorted_ = 0;
}

void VaspSkipList::Sort() {
  std::sort(entries_.begin(), entries_.end());
  sorted_ = entries_.size();
}

// ---- Pacers -----------------------------------------------------------------------

struct VaspPacer {
  std::string Route;
  std::mutex Lock;
  uint64_t LastSendMs = 0;
  // Tells "nothing sent yet" apart from a tick count of 0, so the first request of a route does
  // not wait.
  bool Sent = false;
  uint32_t TickDelay = 0;
  // Guarded by g_pacers_mutex, not by Lock, which covers the timing fields.
  int References = 0;
};

namespace {
std::mutex g_pacers_mutex;
// The workers keep raw pointers to their pacers. Holding each through a unique_ptr keeps its
// address fixed when the vector grows or another element is erased.
std::vector<std::unique_ptr<VaspPacer>> g_pacers;
}  // namespace

// Workers of the same route, compared without regard to case, get the same pacer. Each call must
// be matched by one ReleaseVASPPacer, after which the pointer may no longer be used.
VaspPacer* AcquireVASPPacer(const char* route) {
  std::lock_guard<std::mutex> lock(g_pacers_mutex);
  for (auto& p : g_pacers) {
    if (strcasecmp(p->Route.c_str(), route) == 0) {
      ++p->References;
      return p.get();
    }
  }
  g_pacers.push_back(std::make_unique<VaspPacer>());
  g_pacers.back()->Route = std::string(route).substr(0, 249);
  g_pacers.back()->References = 1;
  return g_pacers.back().get();
}

void ReleaseVASPPacer(const char* route) {
  std::lock_guard<std::mutex> lock(g_pacers_mutex);
  for (auto it = g_pacers.begin(); it != g_pacers.end(); ++it) {
    if (strcasecmp((*it)->Route.c_str(), route) == 0) {
      if ((*it)->References > 0) --(*it)->References;
      // The last release destroys the pacer. The erase also invalidates the iterator, so the
      // function has to return without another step of the loop.
      if ((*it)->References == 0) g_pacers.erase(it);
      return;
    }
  }
}

void LoadVASPOutTickDelay(VaspPacer* pacer, const char* route, const char* send_limit) {
  uint32_t delay = SendLimitTickDelay(send_limit);
  std::lock_guard<std::mutex> lock(pacer->Lock);
  // Each worker calls this at the start of every pass, so a changed SendLimit takes effect without
  // a restart, and the comparison keeps the log to real changes.
  if (delay != pacer->TickDelay) {
    pacer->TickDelay = delay;
    DebugLogFormat("LoadVASPOutTickDelay", "%s Tick Delay = %u", route, delay);
  }
}

uint32_t VaspPacerTickDelay(const VaspPacer* pacer) { return pacer->TickDelay; }

// The lock is held during the sleep on purpose: other workers of the route queue behind it and
// each gets a slot of its own. With a delay of 400 ms and the last send 150 ms ago, the caller
// sleeps 250 ms.
void WaitVASPTick(VaspPacer* pacer) {
  std::lock_guard<std::mutex> lock(pacer->Lock);
  if (pacer->TickDelay == 0) return;
  uint64_t now = GetTickCount64ms();
  if (pacer->Sent && now - pacer->LastSendMs < pacer->TickDelay && !Stopping()) {
    SleepMs(static_cast<uint32_t>(pacer->TickDelay - (now - pacer->LastSendMs)));
  }
  // The clock is read again because the sleep has moved it; the next gap is measured from this
  // request.
  pacer->LastSendMs = GetTickCount64ms();
  pacer->Sent = true;
}

// ---- The worker -------------------------------------------------------------------


VaspRouteWorker::VaspRouteWorker(std::string route, uint32_t index) : route_(std::move(route)), index_(index) {
  // The reference is taken before TakeLock is tried, and the destructor gives it back even for a
  // worker that never got its lock.
  pacer_ = AcquireVASPPacer(route_.c_str());
}

VaspRouteWorker::~VaspRouteWorker() {
  if (connection_.Socket >= 0) {
    DebugLog(kTag, "closing keep-alive connection");
    CloseEaifConnection(&connection_);
  }
  WspCloseDataConnection(kTag, &data_connection_);
  ReleaseVASPPacer(route_.c_str());
  // A worker that did not get the lock must leave the file alone, as it belongs to another. The
  // name is removed while the lock is still held: after the close a successor could already have
  // locked that file, and the unlink would take its name away.
  if (lock_fd_ >= 0) {
    unlink(GetVASPQLockFileName(route_.c_str(), index_).c_str());
    close(lock_fd_);
  }
}

bool VaspRouteWorker::TakeLock() {
  std::string path = GetVASPQLockFileName(route_.c_str(), index_);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return false;
  // The lock belongs to the open descriptor, and the kernel drops it when the process dies, so a
  // file left over from a crash blocks nobody. LOCK_NB makes a second worker give up instead of
  // waiting.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  lock_fd_ = fd;
  return true;
}

void VaspRouteWorker::LogOut(const Entry& entry, const std::string& recipient, const std::string& status,
                             uint32_t size) {
  std::string route = "VASP:" + route_;
  WriteMMSCLog("MMSOUT", route.c_str(), entry.Sender.c_str(), recipient.c_str(), status.c_str(),
               entry.FileName.c_str(), size);
}

// Strikes one recipient from the control file, or removes the whole entry when no other is left.
// With recipients A and B, the first call deletes key A and the second, finding B alone, deletes
// both files. The caller must still hold the claim.
void VaspRouteWorker::FinishRecipient(Entry& entry, size_t at) {
  std::vector<std::pair<std::string, std::string>> listed = IniReadSection("Recipients", entry.IniPath.c_str());
  bool last = true;
  // The list is read afresh for each call, since earlier calls have removed keys from it. An empty
  // list leaves last true as well.
  for (const auto& kv : listed) last = last && strcasecmp(kv.first.c_str(), entry.Keys[at].c_str()) == 0;
  if (last && entry.Claim.fd >= 0) {
    // The entry's last recipient: the entry is finished and goes now,
    // control file first, rather than being rewritten empty and deleted at
    // its next opening.
    unlink(entry.IniPath.c_str());
    DeleteClaimedFile(entry.MmsPath.c_str(), &entry.Claim);
  } else {
    IniWriteString("Recipients", entry.Keys[at].c_str(), nullptr, entry.IniPath.c_str());
  }
  // An empty key marks this recipient as settled, and GiveUpStep passes it over.
  entry.Keys[at].clear();
}

// False ends the worker: its route has no settings any more, or ThreadCount was lowered to its
// index or below. True means that Run should pause and call again.
bool VaspRouteWorker::RunPass() {
  if (back_off_until_ != 0 && ClockNowSeconds() < back_off_until_) return true;
  back_off_until_ = 0;
  rules_ = LoadVaspRetryRules(nullptr);
  PollVaspRouteSettings(route_.c_str());
  // This snapshot stays in use for the whole pass, so settings changed in the meantime do not
  // alter the protocol or the server between two batches.
  settings_ = CurrentVaspRouteSettings(route_.c_str());
  if (!settings_) return false;
  uint32_t thread_count = settings_->ThreadCount > 0 ? static_cast<uint32_t>(settings_->ThreadCount) : 1;
  if (index_ >= thread_count) return false;
  LoadVASPOutTickDelay(pacer_, route_.c_str(), settings_->SendLimit);

  skip_.Unmark();
  sent_this_pass_ = 0;
  char base[kQueueFolderSize];
  GetVASPQBaseDir(base);
  QueueScanState scan{};
  // A back-off set by Tail ends the scan, because further entries would meet the same unreachable
  // peer.
  for (int more = FindFirstQueueFile(&scan, base, "*.MMS"); more && !Stopping() && back_off_until_ == 0;
       more = FindNextQueueFile(&scan)) {
    HandleEntry(base, scan.Result);
  }
  CloseQueueFind(&scan);
  skip_.Clean();
  skip_.Sort();

  // A connection the peer dropped since the last send is cleared here, so the next batch opens a
  // new one instead of writing to a dead socket.
  if (connection_.Socket >= 0 && !IsSocketConnected(connection_.Socket)) {
    DebugLog(kTag, "closing keep-alive connection");
    CloseEaifConnection(&connection_);
  }
  if (sent_this_pass_) {
    idle_since_ = 0;
  } else if (connection_.Socket >= 0) {
    int64_t now = ClockNowSeconds();
    // A value of 0 means that no idle time is running. With a KeepAliveTimeout of 30, a first idle
    // pass at second 100 starts the count, one at second 130 keeps the connection, and one at
    // second 131 closes it.
    if (idle_since_ == 0) {
      idle_since_ = now;
    } else if (now - idle_since_ > settings_->KeepAliveTimeout) {
      DebugLog(kTag, "closing keep-alive connection");
      // An SMTP peer is told the session ends.
      if (settings_->ProtocolKind == VaspProtocol::MM4) CloseMm4Connection(&connection_);
      CloseEaifConnection(&connection_);
      idle_since_ = 0;
    }
  }
  // A modem the MM1 route holds is given back when another user (a modem
  // link of the gateway) waits for it.
  if (WspModemWanted(data_connection_)) {
    if (connection_.Socket >= 0) {
      DebugLog(kTag, "closing keep-alive connection");
      CloseEaifConnection(&connection_);
    }
    WspReleaseModem(kTag, &data_connection_, " (#3)", true);
  }
  return true;
}

// Takes one queue entry from its file name to its outcome. The cheap tests come first (skip list,
// control file, due time), so an entry that is not for now costs neither a claim nor a read of the
// message.
void VaspRouteWorker::HandleEntry(const char* base, const char* relative) {
  Entry entry;
  entry.Relative = relative;
  if (skip_.Find(entry.Relative)) return;
  entry.MmsPath = std::string(base) + relative;
  size_t slash = entry.Relative.rfind('/');
  entry.FileName = slash == std::string::npos ? entry.Relative : entry.Relative.substr(slash + 1);
  // The control file has the same name with ".INI" in any case.
  std::string folder = entry.MmsPath.substr(0, entry.MmsPath.size() - entry.FileName.size());
  std::string stem = entry.FileName.substr(0, entry.FileName.rfind('.'));
  // The two usual spellings are tried first: listing a queue folder of
  // thousands of entries for every entry would cost more than the sending.
  char found[256];
  if (PathIsFile((folder + stem + ".INI").c_str())) {
    entry.IniPath = folder + stem + ".INI";
  } else if (PathIsFile((folder + stem + ".ini").c_str())) {
    entry.IniPath = folder + stem + ".ini";
  } else if (!PathIsFile(entry.MmsPath.c_str())) {
    // Another worker of the route finished it since the folder was listed:
    // nothing to look for (a listing per vanished entry made several
    // workers slower than one).
    return;
  } else {
    // The last resort is a folder listing for a spelling such as ".Ini". If that finds nothing
    // either, the usual name is used.
    entry.IniPath = folder + (FindNameNoCase(folder.c_str(), (stem + ".INI").c_str(), found, sizeof found)
                                  ? std::string(found)
                                  : stem + ".INI");
  }

  // Due test before the claim: an entry that waits is not opened.
  entry.RetryCount = static_cast<uint32_t>(std::max(0, IniGetInt("Routing", "RetryCount", 0, entry.IniPath.c_str())));
  if (entry.RetryCount > 0) {
    LocalTime last = ParseLastRetryTime(IniText("Routing", "LastRetryTime", entry.IniPath.c_str()).c_str());
    if (!IsRetryDue(rules_, entry.RetryCount, last, GetLocalTimeNow())) return;
  }
  // Another holder of the claim is working on the entry. It is left as it is and met again in a
  // later pass.
  if (ClaimFile(entry.MmsPath.c_str(), O_RDWR, &entry.Claim) != ClaimOk) return;

  // Read after the claim, so the list shows what the previous holder left and a recipient already
  // served is not sent to again.
  std::vector<std::pair<std::string, std::string>> recipients = IniReadSection("Recipients", entry.IniPath.c_str());
  if (recipients.empty()) {
    // Finished: the control file goes first, so no half entry is left.
    unlink(entry.IniPath.c_str());
    DeleteClaimedFile(entry.MmsPath.c_str(), &entry.Claim);
    return;
  }
  struct stat st {};
  if (fstat(entry.Claim.fd, &st) != 0) {
    DebugLog(kTag, "message file access error");
    // Counting this as a connection failure makes Tail back the route off and end the pass, while
    // the entry's own RetryCount stays as it is.
    ++connect_failures_;
    ReleaseClaim(&entry.Claim);
    Tail(entry);
    return;
  }
  entry.Pdu.resize(static_cast<size_t>(st.st_size));
  // A short read counts as an error too, so a message is not sent cut off.
  if (pread(entry.Claim.fd, entry.Pdu.data(), entry.Pdu.size(), 0) != static_cast<ssize_t>(entry.Pdu.size())) {
    DebugLog(kTag, "message file access error");
    ++connect_failures_;
    ReleaseClaim(&entry.Claim);
    Tail(entry);
    return;
  }
  int64_t birth_ms = 0;
  // Without a creation time BirthS stays 0, and the entry is then never given up for its age.
  if (GetFileCreationTimeOfFd(entry.Claim.fd, &birth_ms)) entry.BirthS = birth_ms / 1000;

  entry.MessageId = IniText("Routing", "MessageID", entry.IniPath.c_str());
  if (entry.MessageId.empty()) {
    // The made-up id is not written to the control file, so a later attempt at an entry without
    // MessageID gets another one.
    char id[300];
    uint32_t a = NextRandom();
    uint32_t b = NextRandom();
    snprintf(id, sizeof id, "%08X.%08X@%s", a, b, GetMMSCHostName().c_str());
    entry.MessageId = id;
  }
  entry.Sender = IniText("Routing", "SenderAddress", entry.IniPath.c_str());
  // A sender with neither a type nor an "@" is taken as a phone number: "+123" becomes
  // "+123/TYPE=PLMN".
  if (!entry.Sender.empty() && !ContainsNoCase(entry.Sender, "/TYPE=") && entry.Sender.find('@') == std::string::npos) {
    entry.Sender += "/TYPE=PLMN";
  }
  const uint8_t* pdu = reinterpret_cast<const uint8_t*>(entry.Pdu.data());
  entry.Type = GetMMSMessageType(pdu, entry.Pdu.size());
  GetMMSRecipientList(pdu, pdu + entry.Pdu.size(), &entry.PduRecipients);

  std::string route_by_sender = IniText("Routing", "RouteBySender", entry.IniPath.c_str());
  const std::string& lookup_sender = route_by_sender.empty() ? entry.Sender : route_by_sender;
  for (const auto& [key, value] : recipients) {
    std::string text = value.substr(0, 1023);
    // There are three cases: a recipient that names this route is ours, one that names just other
    // routes is left to their workers, and one without any route is looked up in the routing
    // table.
    bool ours = RecipientNamesRoute(text, route_);
    if (!ours && !RecipientHasVaspRoute(text)) {
      // A recipient without a route list goes where the routing table sends it.
      char found[kMmsRouteListSize] = "";
      ours = CheckOutboundRouting(lookup_sender.c_str(), RecipientAddress(text).c_str(), route_.c_str(), false, true,
                                  found, sizeof found) &&
             strcasecmp(found, route_.c_str()) == 0;
    }
    if (ours) {
      entry.Addresses.push_back(RecipientAddress(text));
      entry.Keys.push_back(key);
    }
  }
  if (entry.Addresses.empty()) {
    // No recipient is for this route, so later passes pass the entry by without opening it. Tail
    // is not called, as nothing was tried and the counters must not change.
    skip_.Add(entry.Relative);
    ReleaseClaim(&entry.Claim);
    return;
  }
  DebugLogFormat(kTag, "recipArray count = %u", static_cast<unsigned>(entry.Addresses.size()));
  entry.StoredError = IniText("Routing", "LastErrorInfo", entry.IniPath.c_str(), 499);

  size_t max_recips = settings_->EffectiveMaxRecips > 0 ? static_cast<size_t>(settings_->EffectiveMaxRecips) : 1;
  for (size_t first = 0; first < entry.Addresses.size() && !Stopping(); first += max_recips) {
    // last is inclusive. With five recipients and a limit of 2, the batches are 0 to 1, 2 to 3,
    // and 4 to 4.
    size_t last = entry.Type == 0x86 ? first : std::min(first + max_recips, entry.Addresses.size()) - 1;
    WaitVASPTick(pacer_);
    // A stop that came during the wait sends nothing more.
    if (Stopping()) break;
    SendBatch(entry, first, last);
  }
  // Giving up may delete the entry through its claim, so it has to come before the release.
  GiveUpStep(entry);
  ReleaseClaim(&entry.Claim);
  Tail(entry);
}

// Picks the branch by protocol, dialect and a configured server. The branches return nothing: they
// settle recipients or raise connect_failures_ or delivery_failures_, and GiveUpStep and Tail read
// the result from there.
void VaspRouteWorker::SendBatch(Entry& entry, size_t first, size_t last) {
  // Cleared for each batch, so that Tail judges by the connection of the last one.
  entry.Reused = false;
  if (settings_->ProtocolKind == VaspProtocol::EAIF && settings_->Server[0]) {
    SendEaifBatch(entry, first, last);
    return;
  }
  if (settings_->ProtocolKind == VaspProtocol::MM7 && settings_->Server[0] &&
      (settings_->Mm7Dialect == VaspMm7Dialect::Plain || settings_->Mm7Dialect == VaspMm7Dialect::FirstHop)) {
    SendMm7Batch(entry, first, last);
    return;
  }
  if (settings_->Server[0] && (settings_->ProtocolKind == VaspProtocol::EricssonMM7 ||
                               (settings_->ProtocolKind == VaspProtocol::MM7 &&
                                (settings_->Mm7Dialect == VaspMm7Dialect::AnnyWay ||
                                 settings_->Mm7Dialect == VaspMm7Dialect::LogicaCMG ||
                                 settings_->Mm7Dialect == VaspMm7Dialect::PHPMultipartPost)))) {
    SendMm7DialectBatch(entry, first, last);
    return;
  }
  if (settings_->ProtocolKind == VaspProtocol::MM1 && settings_->Server[0]) {
    SendMm1Batch(entry, first, last);
    return;
  }
  if (settings_->ProtocolKind == VaspProtocol::MM4 && settings_->Server[0]) {
    SendMm4Batch(entry, first, last);
    return;
  }
  DebugLogFormat(kTag, "Invalid MMSC route for VASP %s", route_.c_str());
  // A route that fits no branch is treated as unreachable: it backs off, and its entries stay
  // queued until the settings are put right.
  last_error_ = "Invalid MMSC route for VASP " + route_;
  ++connect_failures_;
}

std::string VaspRouteWorker::RouteSender(const Entry& entry) const {
  // The route's own when forced or when the entry has none.
  std::string sender = entry.Sender;
  if (settings_->ForceSenderAddress || sender.empty()) {
    sender = settings_->SenderAddress;
    if (!sender.empty() && !ContainsNoCase(sender, "/TYPE=") && sender.find('@') == std::string::npos) {
      sender += "/TYPE=PLMN";
    }
  }
  return sender;
}

void VaspRouteWorker::FillSubject(Entry& entry) {
  // The subject is made once for an entry. Later batches reuse it, which also keeps the sender
  // from being embedded a second time.
  if (!entry.Subject.empty()) return;
  entry.Subject = EaifSubjectText(reinterpret_cast<const uint8_t*>(entry.Pdu.data()), entry.Pdu.size());
  if (entry.Subject.empty()) entry.Subject = TranslateMultimediaMessage();
  if (settings_->ForceSenderAddress && settings_->EmbedSenderAddress) {
    char subject[150];
    CopyBounded(subject, entry.Subject.c_str(), sizeof subject);
    ApplyEmbedSenderAddress(entry.Sender.c_str(), subject, sizeof subject);
    entry.Subject = subject;
  }
}

// A peer that cannot be reached raises connect_failures_, a missing or temporary answer raises
// delivery_failures_, and a final answer, good or bad, goes to SettleBatch. In the first two cases
// the recipients stay in the control file for a later attempt.
void VaspRouteWorker::SendEaifBatch(Entry& entry, size_t first, size_t last) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const uint8_t* pdu = reinterpret_cast<const uint8_t*>(entry.Pdu.data());
  std::string route_label = "VASP:" + route_;
  std::vector<std::string> batch(entry.Addresses.begin() + static_cast<std::ptrdiff_t>(first),
                                 entry.Addresses.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  bool report = entry.Type == 0x86 && config->Values.RouteEAIFDeliveryReport;
  if (entry.Type == 0x86 || entry.Type == 0x87 || entry.Type == 0x88) {
    if (!report) {
      // Reports this route does not carry are finished without a request.
      FinishRecipient(entry, first);
      // Counted as work done, so Run comes back after one second instead of five.
      ++sent_this_pass_;
      WriteMMSCLog("MMSOUT-DeliveryReport", route_label.c_str(), entry.Sender.c_str(), entry.Addresses[first].c_str(),
                   "FAILED", entry.FileName.c_str(), 16);
      return;
    }
  }
  std::string sender = RouteSender(entry);
  FillSubject(entry);
  bool wants_report = false;
  uint32_t transaction = NextRandom();
  std::vector<uint8_t> request =
      report ? BuildEaifDeliveryInd(pdu, entry.Pdu.size(), entry.MessageId, entry.Sender, transaction)
             : BuildEaifSendReq(pdu, entry.Pdu.size(), sender, batch, config->Values.EnableReadReceipt, transaction,
                                &wants_report);
  if (request.empty()) {
    // A queued PDU whose header is cut short cannot be sent in any form.
    last_error_ = "EAIF - message not convertible";
    ++connect_failures_;
    return;
  }
  EaifTarget target = ParseEaifServer(settings_->Server);
  EaifHeaderInput in;
  in.Path = target.Path;
  in.HostPort = target.HostPort;
  in.UserName = settings_->UserName;
  in.Password = settings_->Password;
  in.ContentLength = request.size();
  in.KeepAlive = settings_->UseKeepAlive;
  // The fields of the request form come from the newest settings, while server, credentials and
  // timeout stay those of the pass. If the route has lost its settings meanwhile, the snapshot
  // serves for both.
  std::shared_ptr<const VASPRouteSettings> live = CurrentVaspRouteSettings(route_.c_str());
  const VASPRouteSettings& now = live ? *live : *settings_;
  in.ReverseCharging = now.ReverseCharging;
  in.DeliveryReport = report;
  in.DeliverForm = now.mm7DeliverReq;
  in.From = report ? entry.Sender : sender;
  in.MessageId = entry.MessageId;
  for (const std::string& a : batch) in.To.push_back(EaifRoutingForm(a));
  in.ExtraHeader = now.ExtraHeader;
  std::string header = BuildEaifHeaderBlock(in);
  char masked[kEaifHeaderBlockMax + 64];
  // The masked copy is for the log; the request goes out with the header as built.
  MaskSecretsForLog(header.c_str(), masked, sizeof masked);
  DebugLog(kTag, masked);

  char* response = nullptr;
  uint32_t response_length = 0;
  std::string failure;
  uint32_t timeout = settings_->HttpTimeout > 0 ? static_cast<uint32_t>(settings_->HttpTimeout) : 600;
  EaifSendResult result = SendEaifRequest(&connection_, target, settings_->UseKeepAlive, header, request, timeout,
                                          &response, &response_length, &failure);
  // Tail uses this to tell a failure on a kept connection, which may just have gone stale, from a
  // failure on a new one.
  entry.Reused = connection_.Reused;
  if (result == EaifSendResult::ConnectFailed || result == EaifSendResult::TlsFailed) {
    DebugLog(kTag, failure.c_str());
    last_error_ = failure;
    ++connect_failures_;
    return;
  }
  // The peer was reached, so the run of connection failures ends here even if no answer follows.
  connect_failures_ = 0;
  if (result != EaifSendResult::Answered) {
    DebugLog(kTag, failure.c_str());
    last_error_ = failure;
    ++delivery_failures_;
    return;
  }
  EaifAnswer answer = ReadEaifAnswer(response, response_length, !report);
  GWfree(response);
  for (const std::string& note : answer.Notes) DebugLog(kTag, note.c_str());
  FinishEaifRequest(&connection_, settings_->UseKeepAlive, answer.PeerCloses);
  uint32_t size = static_cast<uint32_t>(request.size());
  if (answer.Outcome == EaifOutcome::Temporary) {
    DebugLog(kTag, answer.FailureText.c_str());
    last_error_ = answer.FailureText;
    ++delivery_failures_;
    return;
  }
  SettleBatch(entry, first, last, answer, !report, size, std::string(), std::string());
}

// Closes the books on a batch with a final answer. Accepted and rejected recipients are both
// struck from the entry, so neither is sent again; they differ in log line, accounting, counters
// and the mail to the sender.
void VaspRouteWorker::SettleBatch(Entry& entry, size_t first, size_t last, const EaifAnswer& answer,
                                  bool mail_rejects, uint32_t size, const std::string& applic,
                                  const std::string& reply_applic) {
  ++sent_this_pass_;
  delivery_failures_ = 0;
  // The function pointer is empty when the database part does not provide it; the remote id is
  // then not stored here.
  if (!answer.RemoteId.empty() && Oxeldb.sqlMMSRemoteIDAdd) {
    Oxeldb.sqlMMSRemoteIDAdd(answer.RemoteId.c_str(), entry.MessageId.c_str());
  }
  for (size_t at = first; at <= last; ++at) {
    const std::string& address = entry.Addresses[at];
    // The recipient is struck before it is logged. An interruption between the two loses a log
    // line, but does not send the message twice.
    FinishRecipient(entry, at);
    if (answer.Outcome == EaifOutcome::Accepted) {
      LogOut(entry, address, "OK", size);
      MmsAccountingMMSOut(entry.Sender.c_str(), address.c_str(), entry.MessageId.c_str(), size, route_.c_str());
    } else {
      // mail_rejects is false when a delivery report was sent, so a rejected report does not cause
      // another one.
      if (mail_rejects) {
        MM4DeliveryReport mail;
        mail.Recipient = entry.Sender;
        mail.From = address.empty() ? address : address + "/TYPE=PLMN";
        mail.MessageID = entry.MessageId;
        mail.Subject = entry.Subject;
        mail.ApplicID = applic;
        mail.ReplyApplicID = reply_applic;
        mail.Status = "Rejected";
        mail.StatusText = "Message Rejected by MMSC";
        WriteMM4DeliveryReport(mail);
      }
      LogOut(entry, address, answer.FailureText.empty() ? "FAILED" : answer.FailureText, size);
      MmsAccountingMMSOutFailed(entry.Sender.c_str(), address.c_str(), entry.MessageId.c_str(), size,
                                route_.c_str());
    }
  }
  if (answer.Outcome == EaifOutcome::Accepted) {
    // Recipients are counted, not requests: a batch from 2 to 4 adds 3.
    uint32_t n = static_cast<uint32_t>(last - first + 1);
    CountVASPOutMessage(route_.c_str(), n, false);
    AddStatsCounter(MMSOUT_VASP, n);
    AddRouteCounter(route_.c_str(), n);
  } else {
    DebugLog(kTag, answer.FailureText.c_str());
    // The text is kept, but no failure counter is raised: a rejection concerns this message and
    // must not back off the route.
    last_error_ = answer.FailureText;
  }
}

namespace {

constexpr uint8_t kDeliveryReportField = 0x86;

// The request header, written to the debug log with its credential masked.
std::string LoggedMm1Header(const Mm1HeaderInput& in) {
  // The log gets the masked copy, while the caller gets the real header with its credential.
  std::string header = BuildMm1HeaderBlock(in);
  char masked[kEaifHeaderBlockMax + 64];
  MaskSecretsForLog(header.c_str(), masked, sizeof masked);
  DebugLog(kTag, masked);
  return header;
}

}  // namespace

// Posts through the WAP gateway when one is set and the library loads, otherwise straight to the
// server by HTTP. Both ways end in the same answer handling, and they share the failure counters
// with the EAIF branch.
void VaspRouteWorker::SendMm1Batch(Entry& entry, size_t first, size_t last) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const uint8_t* pdu = reinterpret_cast<const uint8_t*>(entry.Pdu.data());
  if (entry.Type == 0x86 || entry.Type == 0x87 || entry.Type == 0x88) {
    // Reports do not travel over a phone's submission interface.
    std::string route_label = "VASP:" + route_;
    FinishRecipient(entry, first);
    ++sent_this_pass_;
    WriteMMSCLog("MMSOUT-DeliveryReport", route_label.c_str(), entry.Sender.c_str(), entry.Addresses[first].c_str(),
                 "FAILED", entry.FileName.c_str(), 16);
    return;
  }
  std::shared_ptr<const VASPRouteSettings> live = CurrentVaspRouteSettings(route_.c_str());
  const VASPRouteSettings& now = live ? *live : *settings_;
  FillSubject(entry);
  Mm1SendInput in;
  in.Sender = RouteSender(entry);
  in.InsertAddress = settings_->EmbedSenderAddress;
  in.Recipients.assign(entry.Addresses.begin() + static_cast<std::ptrdiff_t>(first),
                       entry.Addresses.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  in.ForceBcc = settings_->ForceBCC;
  in.Version = ParseMmsVersion(now.MMSVersion);
  in.ReadReceipt = config->Values.EnableReadReceipt;
  in.Subject = entry.Subject;
  in.Transaction = NextRandom();
  std::vector<uint8_t> request = BuildMm1SendReq(pdu, entry.Pdu.size(), in);
  if (request.empty()) {
    last_error_ = "MM1 - message not convertible";
    ++connect_failures_;
    return;
  }
  EaifTarget target = ParseEaifServer(settings_->Server);
  Mm1HeaderInput header_in;
  header_in.Path = target.Path;
  header_in.HostPort = target.HostPort;
  header_in.UserName = settings_->UserName;
  header_in.Password = settings_->Password;
  header_in.ContentLength = request.size();
  header_in.UserAgent = config->Values.HeaderUserAgent;
  header_in.Profile = config->Values.HeaderProfile;
  header_in.ExtraHeader = now.ExtraHeader;
  std::string gateway = settings_->WAPGatewayIP;
  char* response = nullptr;
  uint32_t response_length = 0;
  bool via_gateway = false;
  // Without the WAP library the gateway is passed by.
  if (!gateway.empty() && LoadWSPLibrary()) {
    // OpenMm1DataConnection has already counted and logged its failure, so nothing more is added
    // here.
    if (settings_->DialUpProfile[0] && !OpenMm1DataConnection()) return;
    // Set for the gateway form of the header alone. The NoLibrary case clears it again, and the
    // header is then built a second time for the direct request.
    header_in.GatewayUrl = Mm1GatewayUrl(settings_->Server);
    std::string header = LoggedMm1Header(header_in);
    std::string connect_lines;
    if (!header_in.UserAgent.empty()) connect_lines += "User-Agent: " + header_in.UserAgent + "\r\n";
    if (!header_in.Profile.empty()) connect_lines += "x-wap-profile: " + header_in.Profile + "\r\n";
    std::string whole = header + std::string(request.begin(), request.end());
    Mm1GatewayResult posted = PostMm1ViaGateway(gateway, connect_lines, whole, settings_->DialUpProfile, &response,
                                                &response_length);
    switch (posted) {
      case Mm1GatewayResult::NoLibrary:
        // Without the WAP library the gateway is passed by.
        header_in.GatewayUrl.clear();
        break;
      case Mm1GatewayResult::NoSocket:
      case Mm1GatewayResult::ConnectFailed:
        last_error_ = posted == Mm1GatewayResult::NoSocket ? std::string("MM1 - general socket error")
                                                           : "MM1 - unable to connect to WAP Gateway " + gateway;
        DebugLog(kTag, last_error_.c_str());
        ++connect_failures_;
        return;
      case Mm1GatewayResult::NoAnswer:
        connect_failures_ = 0;
        last_error_ = "MM1 - timeout waiting for response";
        DebugLog(kTag, last_error_.c_str());
        ++delivery_failures_;
        return;
      case Mm1GatewayResult::Answered:
        connect_failures_ = 0;
        // Skips the direct request below and tells ReadMm1Answer which way the response came.
        via_gateway = true;
        break;
    }
  }
  if (!via_gateway) {
    std::string header = LoggedMm1Header(header_in);
    // MM1 keeps no connection between batches.
    EaifConnection connection;
    std::string failure;
    uint32_t timeout = settings_->HttpTimeout > 0 ? static_cast<uint32_t>(settings_->HttpTimeout) : 600;
    EaifSendResult result =
        SendEaifRequest(&connection, target, false, header, request, timeout, &response, &response_length, &failure);
    CloseEaifConnection(&connection);
    if (result == EaifSendResult::ConnectFailed || result == EaifSendResult::TlsFailed) {
      // The sender shared with EAIF puts its own name in front. Replacing the first four
      // characters turns "EAIF - x" into "MM1 - x".
      if (failure.rfind("EAIF - ", 0) == 0) failure.replace(0, 4, "MM1");
      DebugLog(kTag, failure.c_str());
      last_error_ = failure;
      ++connect_failures_;
      return;
    }
    connect_failures_ = 0;
    if (result != EaifSendResult::Answered) {
      last_error_ = "MM1 - timeout waiting for response";
      DebugLog(kTag, last_error_.c_str());
      ++delivery_failures_;
      return;
    }
  }
  EaifAnswer answer = ReadMm1Answer(response, response_length, via_gateway);
  GWfree(response);
  for (const std::string& note : answer.Notes) DebugLog(kTag, note.c_str());
  if (answer.Outcome == EaifOutcome::Temporary) {
    DebugLog(kTag, answer.FailureText.c_str());
    last_error_ = answer.FailureText;
    ++delivery_failures_;
    return;
  }
  // Without the SQL store the remote id is kept in the id tracking index,
  // and only for a message whose sender asked for a delivery report.
  if (!answer.RemoteId.empty() && !(LoadSQLLibrary() && Oxeldb.sqlMMSRemoteIDAdd)) {
    uint8_t field[8];
    uint32_t length = 0;
    // The field must be exactly two bytes long, the field code and one value, and a value of 0x80
    // means yes.
    if (FindMMSHeader(pdu, static_cast<uint32_t>(entry.Pdu.size()), kDeliveryReportField, field, &length,
                      sizeof field) &&
        length == 2 && field[1] == 0x80) {
      AddMM7MessageIDTracking(answer.RemoteId.c_str(), entry.MessageId.c_str());
    }
  }
  SettleBatch(entry, first, last, answer, true, static_cast<uint32_t>(request.size()),
              Mm1ApplicText(pdu, entry.Pdu.size(), false), Mm1ApplicText(pdu, entry.Pdu.size(), true));
}

// Brings up the dial-up or modem link. The link is kept in data_connection_ beyond the batch and
// given back by RunPass, Tail or the destructor. On false the failure is already counted and
// last_error_ is set.
bool VaspRouteWorker::OpenMm1DataConnection() {
  WspDialSettings dial;
  dial.DialUpProfile = settings_->DialUpProfile;
  dial.UseModem = settings_->UseModem;
  dial.Apn = settings_->APN;
  dial.ApnLogin = settings_->APNLogin;
  dial.ApnPass = settings_->APNPass;
  dial.Gateway = settings_->WAPGatewayIP;
  int code = 0;
  switch (WspDialUp(kTag, &data_connection_, dial, &code)) {
    case WspDialResult::Up:
      return true;
    case WspDialResult::NoLibrary:
    case WspDialResult::Failed:
      last_error_ = ("Network connection failed" + WspDialErrorDetail(code)).substr(0, 500);
      break;
    case WspDialResult::ModemBusy:
      last_error_ = "Modem Busy - " + dial.UseModem;
      break;
    case WspDialResult::GatewayUnreachable:
      last_error_ = "Unable to connect to WAP Gateway";
      break;
  }
  DebugLog(kTag, last_error_.c_str());
  ++connect_failures_;
  return false;
}

// Decides after the batches whether the recipients still open get another attempt. On giving up,
// each one is struck from the entry and logged as failed, and the sender gets a mail unless the
// entry is itself a report.
void VaspRouteWorker::GiveUpStep(Entry& entry) {
  bool too_old = IsRetryMaxAgeExceeded(rules_, entry.BirthS, ClockNowSeconds());
  // Connection failures alone do not use up an entry's attempts, since the route is at fault and
  // not the message. They leave one pending line in the log. Age counts in any case.
  if (delivery_failures_ == 0 && !too_old) {
    if (connect_failures_ != 0) {
      LogOut(entry, entry.Addresses[0],
             "Retry Pending - " + (last_error_.empty() ? std::string("Unable to deliver message") : last_error_), 0);
    }
    return;
  }
  uint32_t n = entry.RetryCount + 1;
  std::string stored = entry.StoredError.empty() ? "Unable to deliver message" : entry.StoredError;
  // n includes the attempt just made. With a limit of 20, an entry whose RetryCount is 19 gives n
  // = 20 and is kept; at 20 it gives n = 21 and is given up.
  bool give_up = n > rules_.RetryMaxAttempts || too_old;
  // Read again because batches that went through have already struck their recipients. The loop
  // below acts on those still listed.
  std::vector<std::pair<std::string, std::string>> listed = IniReadSection("Recipients", entry.IniPath.c_str());
  for (size_t at = 0; at < entry.Addresses.size(); ++at) {
    if (entry.Keys[at].empty()) continue;
    bool still = false;
    for (const auto& kv : listed) still = still || strcasecmp(kv.first.c_str(), entry.Keys[at].c_str()) == 0;
    if (!still) continue;
    const std::string& address = entry.Addresses[at];
    if (!give_up) {
      LogOut(entry, address, "Retry Pending - " + stored, 0);
      continue;
    }
    // A report that cannot be delivered is dropped without a mail, otherwise reports would give
    // rise to further reports.
    if (entry.Type != 0x86 && entry.Type != 0x87 && entry.Type != 0x88) {
      MM4DeliveryReport mail;
      mail.Recipient = entry.Sender;
      mail.From = address + "/TYPE=PLMN";
      mail.MessageID = entry.MessageId;
      mail.Subject = entry.Subject;
      mail.Status = "Rejected";
      mail.StatusText = "Message Delivery Failure";
      WriteMM4DeliveryReport(mail);
    }
    FinishRecipient(entry, at);
    LogOut(entry, address, "FAILED - " + stored, 0);
    MmsAccountingMMSOutFailed(entry.Sender.c_str(), address.c_str(), entry.MessageId.c_str(), 0, route_.c_str());
  }
}

// Turns the counters into the state of the route and the entry. A connection failure holds back
// the whole route through back_off_until_; a delivery failure holds back this entry through its
// control file.
void VaspRouteWorker::Tail(Entry& entry) {
  if (connect_failures_ == 0 && delivery_failures_ == 0) {
    SetMMSCRouteError(route_.c_str(), "");
  } else if (entry.Reused) {
    if (connection_.Socket >= 0) {
      CloseEaifConnection(&connection_);
      DebugLog(kTag, "closing keep-alive connection after error");
    }
  } else if (connect_failures_ != 0) {
    // Each fifth connection failure in a row (5, 10, 15) also resets the modem, if the route has
    // one.
    if (connect_failures_ % 5 == 0 && settings_->UseModem[0]) WspResetModem(settings_->UseModem);
    WspReleaseModem(kTag, &data_connection_, " (connect error)", true);
    SetMMSCRouteError(route_.c_str(), last_error_.c_str());
    back_off_until_ = IsInitRetryDue(rules_, connect_failures_, ClockNowSeconds());
    // A wait of 0 must not leave the value set, because RunPass would take it as a back-off and
    // end its scan.
    if (back_off_until_ <= ClockNowSeconds()) back_off_until_ = 0;
  } else {
    // Up to ten delivery failures in a row show no route error, as they may come from single
    // messages.
    SetMMSCRouteError(route_.c_str(), delivery_failures_ > 10 ? last_error_.c_str() : "");
    DebugLogFormat(kTag, "Outbound route %s:  setting retry for %s", route_.c_str(), entry.FileName.c_str());
    // If the batches or GiveUpStep finished the entry, its control file is gone and there is no
    // retry to note.
    if (PathIsFile(entry.IniPath.c_str())) {
      char now_text[15];
      FormatLastRetryTime(GetLocalTimeNow(), now_text);
      const char* ini = entry.IniPath.c_str();
      // Together with LastRetryTime this feeds the due test of the next pass. With the default
      // rules, count 1 is due at once and count 2 after 30 seconds.
      IniWriteString("Routing", "RetryCount", std::to_string(entry.RetryCount + 1).c_str(), ini);
      IniWriteString("Routing", "LastRetryTime", now_text, ini);
      // Written once and then left alone, so it keeps the time of the first failed attempt.
      if (IniText("Routing", "FirstAttemptTime", ini).empty()) IniWriteString("Routing", "FirstAttemptTime", now_text, ini);
      if (!last_error_.empty()) IniWriteString("Routing", "LastErrorInfo", last_error_.substr(0, 500).c_str(), ini);
    }
  }
  // The third connection failure or the eleventh delivery failure in a row raises the alert.
  // alert_raised_ limits an outage to one report and one recovery notice.
  bool failing = connect_failures_ > 2 || delivery_failures_ > 10;
  if (failing && !alert_raised_) {
    ReportMMSCRouteError(route_.c_str(), last_error_.c_str());
    alert_raised_ = true;
  } else if (!failing && alert_raised_) {
    ReportMMSCRouteRecovered(route_.c_str());
    alert_raised_ = false;
  }
}

void VaspRouteWorker::Run() {
  while (!Stopping()) {
    if (!RunPass()) break;
    if (Stopping()) break;
    int64_t now = ClockNowSeconds();
    if (back_off_until_ > now) {
      // A long back-off is waited out in pieces of an hour at most, which also keeps the
      // milliseconds well within 32 bits. RunPass returns at once while the time has not come.
      PauseMs(static_cast<uint32_t>(std::min<int64_t>(back_off_until_ - now, 3600) * 1000));
    } else {
      // After a pass that sent something, more work is likely, so the next look comes sooner.
      PauseMs(sent_this_pass_ ? 1000 : 5000);
    }
  }
}

// ---- Threads ------------------------------------------------------------------------

namespace {

// An SMS route only publishes the MMS-as-SMS retrieval site on its port.
void RunSmsRoute(const std::string& route) {
  std::shared_ptr<const VASPRouteSettings> settings = CurrentVaspRouteSettings(route.c_str());
  uint16_t port = settings ? settings->MMSSMSServerPort : 0;
  // Without a port there is nothing to publish. The thread ends and gives up its lock, and a later
  // sweep starts it again, which picks up a port set in the meantime.
  if (port == 0) return;
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    DebugLog(kTag, "Error opening socket");
    return;
  }
  int one = 1;
  // Lets the port be bound again at once after a restart, while old connections are still in
  // TIME_WAIT.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (BindLocalAddress(sock, port) != 0) {
    DebugLogFormat(kTag, "Error %lu from socket bind", static_cast<unsigned long>(errno));
    close(sock);
    return;
  }
  if (listen(sock, 100) != 0) {
    DebugLogFormat(kTag, "Error %lu from socket listen", static_cast<unsigned long>(errno));
    close(sock);
    return;
  }
  DebugLogFormat(kTag, "Web interface for MMS message retrieval started on port %u", port);
  if (!ThreadListenForConnectionsMMSSMS(sock)) {
    DebugLog(kTag, "Error starting thread");
    close(sock);
    return;
  }
  // The settings are looked at again every 30 s or so: a route that is no
  // longer an SMS route, or whose port changed, gives its socket back and
  // ends, and the starter starts a worker with the new settings.
  uint64_t last_check = GetTickCount64ms();
  while (!Stopping()) {
    PauseMs(kSmsRouteStepMs);
    uint64_t now = GetTickCount64ms();
    if (now - last_check <= kSmsRouteCheckMs) continue;
    last_check = now;
    PollVaspRouteSettings(route.c_str());
    std::shared_ptr<const VASPRouteSettings> next = CurrentVaspRouteSettings(route.c_str());
    // Settings that cannot be had at the moment (a null pointer) do not end the service; just a
    // changed protocol or port does.
    if (next && (next->ProtocolKind != VaspProtocol::SMS || next->MMSSMSServerPort != port)) break;
  }
  // The listener is ended before its socket is closed, as the system may give the closed
  // descriptor's number to another file or socket.
  EndListenForConnectionsMMSSMS(sock);
  close(sock);
}

// The argument is the route name, with a comma and the index for workers after the first: "news,2"
// is worker 2 of route "news", and "news" alone is worker 0.
void ThreadProcessVASPQ(const std::string& argument) {
  std::string route = argument;
  uint32_t index = 0;
  size_t comma = argument.find(',');
  if (comma != std::string::npos) {
    route = argument.substr(0, comma);
    index = static_cast<uint32_t>(strtoul(argument.c_str() + comma + 1, nullptr, 10));
  }
  VaspRouteWorker worker(route, index);
  // The sweep's look at the lock and this call are separate steps, so two threads can be started
  // for one place. The lock lets one of them go on and the other ends here.
  if (!worker.TakeLock()) return;
  std::shared_ptr<const VASPRouteSettings> settings = CurrentVaspRouteSettings(route.c_str());
  if (settings && settings->ProtocolKind == VaspProtocol::SMS) {
    RunSmsRoute(route);
  } else {
    worker.Run();
  }
  DebugLog(kTag, "Thread ended");
}

// True when a live worker holds the lock file.
bool LockFileHeld(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // flock tells open descriptors apart even within one process, so a worker thread of this same
  // process is seen as a holder. If the lock is free, this probe takes it for a moment and the
  // close gives it back.
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

}  // namespace

// Starts the missing workers and returns how many threads were started, some of which may still
// end at TakeLock. Repeating it is harmless for running workers, as their lock files are held.
int SweepVaspRoutes() {
  std::string folder = GetVASPConfigDir() + "VASPOUT/";
  int started = 0;
  for (const std::string& route : ListFolder(folder.c_str(), "*", EntryKind::Folders)) {
    if (route.empty() || route[0] == '.') continue;
    std::string ini = folder + route + "/VASP.INI";
    int count = IniGetInt("VASP", "ThreadCount", 0, ini.c_str());
    // The same rule as in RunPass: no count, or one below 1, means one worker.
    if (count <= 0) count = 1;
    for (int index = 0; index < count; ++index) {
      if (LockFileHeld(GetVASPQLockFileName(route.c_str(), static_cast<uint32_t>(index)))) continue;
      std::string argument = route;
      if (index >= 1) argument += "," + std::to_string(index);
      // The argument is captured by value because the thread outlives this loop.
      if (StartThread(kTag, [argument] { ThreadProcessVASPQ(argument); })) ++started;
    }
  }
  return started;
}

void StartVaspRouteWorkers() {
  {
    std::lock_guard<std::mutex> lock(g_wait_mutex);
    // Clears an earlier stop, without which the new threads' pauses would return at once.
    g_stopping = false;
  }
  StartThread(kStarterTag, [] {
    while (!Stopping()) {
      SweepVaspRoutes();
      PauseMs(7000);
    }
  });
}

void StopVaspRouteWorkers() {
  {
    std::lock_guard<std::mutex> lock(g_wait_mutex);
    // Set under the mutex, so a thread that has just tested the predicate and is about to wait
    // cannot miss the notification. The function does not wait for the workers to end.
    g_stopping = true;
  }
  g_wake.notify_all();
}
