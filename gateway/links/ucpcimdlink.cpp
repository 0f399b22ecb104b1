// The UCP and CIMD branches of the link sender thread, their settings, the
// receive listener and the receive callbacks.

#include "gateway/links/ucpcimdlink.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/settingstable.h"
#include "common/text.h"
#include "common/threads.h"
#include "gateway/core/accounting.h"
#include "gateway/core/settings.h"
#include "gateway/links/failures.h"
#include "gateway/links/inboundstore.h"
#include "gateway/links/linkoutcomes.h"
#include "gateway/links/linksender.h"
#include "gateway/links/linkwake.h"
#include "gateway/links/retryrules.h"
#include "gateway/links/routes.h"
#include "gateway/links/ucpcimddriver.h"
#include "platform/clock.h"
#include "platform/emi/oxelemi.h"
#include "platform/nk/oxelnk.h"
#include "store/addresses.h"
#include "store/binders.h"
#include "store/trafficlog.h"

namespace {

constexpr char kTag[] = "ThreadProcessModem";

bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }
bool EqualsNoCase(const char* a, const char* b) { return CompareTextNoCase(a, b) == 0; }
bool Debugging() { return Settings.Debug || Runtime.Debug; }

// The prefix "UCP - " is the part of a link name that LinkHostPort skips by its length, so it has
// to match the way these links are named, blanks included. The thread and tag texts keep the log
// lines of the two kinds apart where the code is shared.
const SmscKind kUcp = {SmscKindId::Ucp,
                       "UCP",
                       "UCP - ",
                       kUCPLibraryFailureText,
                       "CheckReloadUcpSet",
                       "UCPReceiveMessageCallback",
                       "ThreadProcessUCPReceive",
                       "ThreadProcessUCPReceiveConnection",
                       0x00B,
                       1,
                       IsUCPRejectCode};
const SmscKind kCimd = {SmscKindId::Cimd,
                        "CIMD",
                        "CIMD - ",
                        kCIMDLibraryFailureText,
                        "CheckReloadCimdSet",
                        "CIMDReceiveMessageCallbackEx",
                        "ThreadProcessCIMDReceive",
                        "ThreadProcessCIMDReceiveConnection",
                        0x045,
                        2,
                        IsCIMDRejectCode};

// ---- Entries ------------------------------------------------------------------------------

std::atomic<const SmscEntries*> g_test_entries[2] = {nullptr, nullptr};
// The receiver of UCP answers. The library takes one callback for all its connections, so this is
// one pointer for every UCP link. It is atomic because a driver starting on one link thread may
// store it while another link's yield is delivering an answer.
std::atomic<SmscSubmitResult> g_ucp_result{nullptr};
std::atomic<SmscSubmitResult> g_cimd_result{nullptr};

// Casts a library entry to the type its caller names. Nothing checks the cast at run time, so
// callers take the type from the declared function or from the table field. An entry the library
// does not have comes out as null, which is how optional entries are tested.
template <typename T>
T UcpEntry(OxelemiEntry entry) {
  return reinterpret_cast<T>(OxelemiEntryAddress(entry));
}
template <typename T>
T CimdEntry(OxelnkEntry entry) {
  return reinterpret_cast<T>(OxelnkEntryAddress(entry));
}

// The UCP library's entries take the socket first already; its submit has
// an unused text before the recipient and the options last.
int UcpSubmit(int s, const char* link, const char* sender, const char* options, const char* recipient, int pid, int dcs,
              const char* udh, const char* data, int flags, int binary) {
  return UcpEntry<decltype(&::UCPSubmitMessage)>(kUCPSubmitMessage)(s, link, sender, "", recipient, pid, dcs, udh, data,
                                                                    flags, binary, options);
}
// The library's return value goes back unchanged: SmscDriver::Offer uses it as the key of the open
// request, or as a failure code when it is negative.
int UcpSubmitAsync(int s, const char* link, const char* sender, const char* options, const char* recipient, int pid,
                   int dcs, const char* udh, const char* data, int flags, int binary) {
  return UcpEntry<decltype(&::UCPSubmitMessageAsync)>(kUCPSubmitMessageAsync)(s, link, sender, "", recipient, pid, dcs,
                                                                              udh, data, flags, binary, options);
}
// Turns the library's callback shape into the common one by dropping the link name: the driver is
// found by its socket alone. An answer that comes before a receiver is set is dropped.
void UcpResult(int s, const char*, int trn, int result, const char* smsc_id) {
  if (SmscSubmitResult to = g_ucp_result.load()) to(s, trn, result, smsc_id);
}
void UcpSetResult(SmscSubmitResult callback) {
  // Stored before the library learns of UcpResult, so the first answer already finds its receiver.
  g_ucp_result.store(callback);
  UcpEntry<decltype(&::UCPSetSubmitResultCallback)>(kUCPSetSubmitResultCallback)(UcpResult);
}
// The registration is library-wide and passes the same function each time, so several UCP links
// can run it one after another.
void UcpRegister() {
  UcpEntry<decltype(&::UCPSetReceiveMessageCallback)>(kUCPSetReceiveMessageCallback)(UCPReceiveMessageCallback);
}

// The CIMD library's entries take the link name first.
int CimdConnect(int s, const char* link, const char* host, int port) {
  return CimdEntry<decltype(&::CIMDConnect)>(kCIMDConnect)(link, s, host, port);
}
int CimdBind(int s, const char* link, const char* user, const char* password) {
  return CimdEntry<decltype(&::CIMDBind)>(kCIMDBind)(link, s, user, password);
}
int CimdSubmit(int s, const char* link, const char* sender, const char* options, const char* recipient, int pid,
               int dcs, const char* udh, const char* data, int flags, int binary) {
  return CimdEntry<decltype(&::CIMDSubmitMessage)>(kCIMDSubmitMessage)(link, s, sender, options, recipient, pid, dcs,
                                                                       udh, data, flags, binary);
}
int CimdSubmitAsync(int s, const char* link, const char* sender, const char* options, const char* recipient, int pid,
                    int dcs, const char* udh, const char* data, int flags, int binary) {
  return CimdEntry<decltype(&::CIMDSubmitMessageAsync)>(kCIMDSubmitMessageAsync)(link, s, sender, options, recipient,
                                                                                 pid, dcs, udh, data, flags, binary);
}
int CimdEnquireLink(int s, const char* link, const char* user) {
  return CimdEntry<decltype(&::CIMDEnquireLink)>(kCIMDEnquireLink)(link, s, user);
}
int CimdCheckLinkStatus(int s, const char* link) {
  return CimdEntry<decltype(&::CIMDCheckLinkStatus)>(kCIMDCheckLinkStatus)(link, s);
}
int CimdYield(int s, const char* link, int seconds) {
  return CimdEntry<decltype(&::CIMDYield)>(kCIMDYield)(link, s, seconds);
}
// Here the link name comes before the socket, the reverse of UcpResult, and the request is named
// by its packet number.
void CimdResult(const char*, int s, int packet, int result, const char* smsc_id) {
  if (SmscSubmitResult to = g_cimd_result.load()) to(s, packet, result, smsc_id);
}
void CimdSetResult(SmscSubmitResult callback) {
  g_cimd_result.store(callback);
  CimdEntry<decltype(&::CIMDSetSubmitResultCallback)>(kCIMDSetSubmitResultCallback)(CimdResult);
}
void CimdRegister() {
  // The plain callback is set first, so a library without the extended one still delivers
  // messages, though without flags, message id and extra parameters.
  CimdEntry<decltype(&::CIMDSetReceiveMessageCallback)>(kCIMDSetReceiveMessageCallback)(CIMDReceiveMessageCallback);
  // The extended callback also carries receipts; when the library has it,
  // it is called instead of the plain one.
  if (auto ex = CimdEntry<decltype(&::CIMDSetReceiveMessageCallbackEx)>(kCIMDSetReceiveMessageCallbackEx)) {
    ex(CIMDReceiveMessageCallbackEx);
  }
}

// The tables of the bound libraries, made again when a library was bound
// anew (the binder's tests unload them).
std::mutex g_bound_lock;

// Gives the call table of the loaded UCP library, or null when the library cannot be loaded. The
// table is static and filled in place, so its address stays the same and a branch can keep the
// pointer for as long as its connection lives. It is filled again when the module handle differs
// from the one it was made for.
const SmscEntries* BoundUcpEntries() {
  std::lock_guard<std::mutex> lock(g_bound_lock);
  static void* made_for = nullptr;
  static SmscEntries e;
  void* module = LoadUCPLibrary();
  if (!module) return nullptr;
  if (module != made_for) {
    made_for = module;
    // Most UCP entries already have the argument order of the table and are called directly. The
    // submits and the callback setters go through the adapters above.
    e.Connect = UcpEntry<decltype(e.Connect)>(kUCPConnect);
    e.Bind = UcpEntry<decltype(e.Bind)>(kUCPBind);
    e.Submit = UcpSubmit;
    // Both entries are needed: an asynchronous submit without the result callback would never
    // learn its outcome. When one is missing, both fields stay null, SmscDriver::Applies says no,
    // and the link sends one message at a time whatever its WindowSize.
    bool windowed = OxelemiEntryAddress(kUCPSubmitMessageAsync) && OxelemiEntryAddress(kUCPSetSubmitResultCallback);
    e.SubmitAsync = windowed ? UcpSubmitAsync : nullptr;
    e.SetSubmitResultCallback = windowed ? UcpSetResult : nullptr;
    e.ErrorText = UcpEntry<decltype(e.ErrorText)>(kUCPErrorText);
    e.EnquireLink = UcpEntry<decltype(e.EnquireLink)>(kUCPEnquireLink);
    e.CheckLinkStatus = UcpEntry<decltype(e.CheckLinkStatus)>(kUCPCheckLinkStatus);
    e.Yield = UcpEntry<decltype(e.Yield)>(kUCPYield);
    e.RegisterReceiveCallbacks = UcpRegister;
  }
  return &e;
}

// As BoundUcpEntries, with its own static table under the same lock. Because the CIMD library
// takes the link name first, everything but ErrorText goes through an adapter, and the adapters
// look up the library's entry at each call.
const SmscEntries* BoundCimdEntries() {
  std::lock_guard<std::mutex> lock(g_bound_lock);
  static void* made_for = nullptr;
  static SmscEntries e;
  void* module = LoadCIMDLibrary();
  if (!module) return nullptr;
  if (module != made_for) {
    made_for = module;
    e.Connect = CimdConnect;
    e.Bind = CimdBind;
    e.Submit = CimdSubmit;
    bool windowed = OxelnkEntryAddress(kCIMDSubmitMessageAsync) && OxelnkEntryAddress(kCIMDSetSubmitResultCallback);
    e.SubmitAsync = windowed ? CimdSubmitAsync : nullptr;
    e.SetSubmitResultCallback = windowed ? CimdSetResult : nullptr;
    e.ErrorText = CimdEntry<decltype(e.ErrorText)>(kCIMDErrorText);
    e.EnquireLink = CimdEnquireLink;
    e.CheckLinkStatus = CimdCheckLinkStatus;
    e.Yield = CimdYield;
    e.RegisterReceiveCallbacks = CimdRegister;
  }
  return &e;
}

// ---- Settings ------------------------------------------------------------------------------

using Row = SettingRow<SmscLinkSettings>;
using SLS = SmscLinkSettings;

// Builds one row of the settings table. The field is a template argument, so its type is known at
// compile time and a row cannot be tied to a field that does not exist.
template <auto Field>
constexpr Row Text(const char* key, TakesEffect when, uint32_t flags = 0) {
  return {{.key = key, .type = SettingType::Text, .when = when, .flags = flags}, SettingFieldOf<Field>()};
}
template <auto Field>
constexpr Row Flag(const char* key, const char* def, TakesEffect when) {
  return {{.key = key, .type = SettingType::Flag, .def = def, .when = when}, SettingFieldOf<Field>()};
}
template <auto Field>
constexpr Row Port(const char* key) {
  // A port runs from 0 to 65535, and 0 means none: LocalPort 0 leaves the local port to the
  // system, ReceivePort 0 starts no listener. BindLocal relies on this range when it narrows the
  // number to 16 bits.
  return {{.key = key,
           .type = SettingType::Number,
           .def = "0",
           .min = 0,
           .max = 65535,
           .when = TakesEffect::NextConnection},
          SettingFieldOf<Field>()};
}

// The keys of the link's own section. Live: taken over by the re-check
// without a reconnection; NextConnection: a change reconnects.
const Row kSmscLinkRows[] = {
    Text<&SLS::UserName>("UserName", TakesEffect::NextConnection),
    Text<&SLS::Password>("Password", TakesEffect::NextConnection, kSettingSecret),
    Port<&SLS::LocalPort>("LocalPort"),
    Flag<&SLS::Receive>("Receive", "No", TakesEffect::NextConnection),
    Text<&SLS::SenderAddressList>("SenderAddress", TakesEffect::Live),
    // The first of the list (cut at its first comma after the load).
    Text<&SLS::SenderAddress>("SenderAddress", TakesEffect::Live),
    Text<&SLS::BindIP>("BindIP", TakesEffect::NextConnection),
    Flag<&SLS::SenderAddressOverride>("SenderAddressOverride", "Yes", TakesEffect::Live),
    // Seconds; 0 = no enquire link. At most what milliseconds in 32 bits hold.
    {{.key = "KeepAlive", .type = SettingType::Number, .def = "0", .min = 0, .max = 2147483, .when = TakesEffect::Live},
     SettingFieldOf<&SLS::KeepAlive>()},
    Text<&SLS::RouteName>("RouteName", TakesEffect::Live),
    Flag<&SLS::DisableDeliveryReceipt>("DisableDeliveryReceipt", "No", TakesEffect::Live),
    Port<&SLS::ReceivePort>("ReceivePort"),
    Text<&SLS::ReceiveAllowIP>("ReceiveAllowIP", TakesEffect::NextConnection),
    // 1: one message at a time; more: that many outstanding through the
    // library's windowed submit. Turning the window on or off reconnects.
    {{.key = "WindowSize", .type = SettingType::Number, .def = "1", .min = 1, .max = 1000, .when = TakesEffect::Live},
     SettingFieldOf<&SLS::WindowSize>()},
};

void ReadAll(const char* section, SmscLinkSettings* s, SettingReports* reports) {
  // The shared pointer keeps this configuration alive during the load, even when another thread
  // puts a newer one in its place meanwhile.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  LoadSettingsRecord(kSmscLinkRows, {&config->Smsgw}, section, nullptr, s, reports);
  // SenderAddress and SenderAddressList are both read from the key SenderAddress. With
  // "100,200,300" the list keeps the whole text, while the address becomes "100", the default
  // sender of ChooseSender.
  if (char* comma = std::strchr(s->SenderAddress, ',')) *comma = '\0';
}

// Host and port of the SMSC from the link name (port 0 without a colon).
void LinkHostPort(const SmscKind& kind, const char* link, char* host, size_t host_size, int* port) {
  *port = 0;
  // The prefix is skipped by length and not compared. "UCP - host:5000" gives host "host" and port
  // 5000; a name shorter than the prefix gives an empty host.
  size_t prefix = std::strlen(kind.Prefix);
  SplitHostPort(std::strlen(link) >= prefix ? link + prefix : "", host, host_size, port);
  // A number that is no port, such as 70000, is treated like a missing one.
  if (*port < 0 || *port > 65535) *port = 0;
}

// Gives a socket its local address, both for the outgoing connection (LocalPort) and for the
// listener (ReceivePort). On false the socket is still open and the caller has to close it.
bool BindLocal(int sock, const char* bind_ip, int32_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // An empty BindIP keeps the "any address" set above. Otherwise it must be a dotted IPv4 address:
  // a host name fails here and is reported by the callers as a bind error.
  if (bind_ip[0] && inet_pton(AF_INET, bind_ip, &local.sin_addr) != 1) return false;
  int on = 1;
  // Lets a fixed port be bound again while an earlier connection on it is still in TIME_WAIT.
  // Without it a reconnection from the same LocalPort could fail until the system lets the port
  // go.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

// ---- Receive callbacks ---------------------------------------------------------------------

int TakeInbound(const char* tag, bool with_recipient, const char* link, const char* sender, const char* recipient,
                int pid, int dcs, const char* udh, const char* data, int flags, int binary, const char* message_id,
                const char* extra_parameters) {
  // The one path of all three receive callbacks: log, accounting, then processing. Texts may come
  // in as null (the plain CIMD callback passes null for the message id and the extra parameters)
  // and become empty here, so the formatting and strlen below never meet a null.
  link = link ? link : "";
  sender = sender ? sender : "";
  recipient = recipient ? recipient : "";
  udh = udh ? udh : "";
  data = data ? data : "";
  message_id = message_id ? message_id : "";
  const char* extra = extra_parameters ? extra_parameters : "";
  if (Debugging()) {
    if (with_recipient) {
      DebugLogFormat(tag, "inbound message:  sender=%s, recip=%s, pid=%X, dcs=%X, msgFlags=%X, udh=%s, msg=%s%s%s",
                     sender, recipient, static_cast<unsigned>(pid), static_cast<unsigned>(dcs),
                     static_cast<unsigned>(flags), udh, data, extra[0] ? ", extraParms=" : "", extra);
    } else {
      DebugLogFormat(tag, "inbound message:  sender=%s, pid=%X, dcs=%X, udh=%s, msg=%s", sender,
                     static_cast<unsigned>(pid), static_cast<unsigned>(dcs), udh, data);
    }
  }
  // The logs take these two as single bytes. A value that arrives sign-extended, such as -11, is
  // logged as F5. ProcessInboundSMS gets the numbers as they came.
  const unsigned pid8 = static_cast<unsigned>(pid) & 0xFF;
  const unsigned dcs8 = static_cast<unsigned>(dcs) & 0xFF;
  // Logged and accounted before the processing, so a received message leaves its trace whatever
  // the processing makes of it.
  WriteSMSInLog(sender, link, recipient, binary, pid8, dcs8, udh, data, message_id, "");
  if (Settings.AccountingExtended) {
    SMSAccountingCallback("SMSIN", "", recipient, "", sender, binary, pid8, dcs8, udh, data, 0, nullptr, nullptr,
                          message_id, "", link, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // ProcessInboundSMS is given a writable buffer and its size, while the library's text is const,
  // so it gets a copy. The room is at least kInboundExtraParametersSize, and larger when the text
  // with its end needs more; the zero fill supplies the terminator.
  std::vector<char> room(std::max(std::strlen(extra) + 1, kInboundExtraParametersSize), '\0');
  std::memcpy(room.data(), extra, std::strlen(extra));
  ProcessInboundSMS(link, sender, recipient, udh, data, pid, dcs, flags, binary, message_id, room.data(), room.size());
  return 1;
}

// ---- The receive listener --------------------------------------------------------------------

// What a listener shares with its connections, which may outlive it.
struct ReceiveConnections {
  // Connections accepted and not yet ended. The listener raises it, and each raise is undone once:
  // by the connection thread as it ends, or by the listener when that thread could not be started.
  std::atomic<int> open{0};
};

// Serves one accepted connection on its own thread and owns the socket. The link name, the peer
// and the count are held by value or shared ownership, because the listener's locals may be gone
// by then. The loop watches the program's shutdown, not the listener's stop flag, so an open
// connection goes on after its listener has ended.
void ReceiveConnection(const SmscKind& kind, const SmscEntries& e, std::string link, int sock, std::string peer,
                       std::shared_ptr<ReceiveConnections> shared) {
  DebugLogFormat(kind.ConnectionThread, "Processing %s connection from %s...\n", kind.Name, peer.c_str());
  // The link's name goes with what arrives here, so the SMSIN log and the
  // link's inbound routing name the link the message came over.
  while (!Stopping() && e.CheckLinkStatus(sock, link.c_str()) != 0) {
    pollfd p{sock, POLLIN, 0};
    // The wait ends when the SMSC sends; the time limit lets shutdown end it.
    poll(&p, 1, 1000);
    // Runs after a timeout too, so the library gets its turn at least about once a second. The
    // receive callbacks are called from within such a yield.
    if (e.Yield(sock, link.c_str(), 0) != 0) break;
  }
  // Closed before the count goes down, so the number of open sockets never exceeds what the count
  // says.
  CloseSocketGracefully(sock);
  DebugLog(kind.ConnectionThread, "Releasing Connection");
  shared->open.fetch_sub(1);
}

void ReceiveListener(const SmscKind& kind, ReceiveThreadBlock& block) {
  const char* tag = kind.ListenerThread;
  // The listener loads its own copy of the settings: the branch's record belongs to the link
  // thread, which changes it during a re-check.
  auto settings = std::make_unique<SmscLinkSettings>();
  std::memset(settings.get(), 0, sizeof *settings);
  LoadSmscSet(kind, block.LinkName, settings.get());
  // Receive without a ReceivePort is a normal setup and ends quietly. The callbacks registered by
  // StartReceivers stay in place for the link's own connection.
  if (settings->ReceivePort == 0) return;
  const SmscEntries* e = GetSmscEntries(kind);
  char host[256];
  int smsc_port = 0;
  LinkHostPort(kind, block.LinkName, host, sizeof host, &smsc_port);
  // Reports a failed start in both the outgoing SMS log and the debug log, then closes the socket
  // when there is one (-1: none yet). Nothing tries again here, so the listener is over after it.
  auto fail = [&](const char* what, int sock) {
    char text[200];
    std::snprintf(text, sizeof text, "%s Receive Failure -- %s", kind.Name, what);
    WriteSMSOutLog("System", "", block.LinkName, text, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    DebugLog(tag, text);
    if (sock >= 0) CloseSocketGracefully(sock);
  };
  if (!e) {
    fail("Support library not loaded", -1);
    return;
  }
  // SOCK_CLOEXEC keeps the socket out of programs the gateway starts; an inherited copy would hold
  // the port after the listener has closed it.
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return fail("General Socket Error", -1);
  if (!BindLocal(sock, settings->BindIP, settings->ReceivePort)) return fail("Socket Bind Error", sock);
  if (listen(sock, 100) != 0) return fail("Socket listen Error", sock);
  DebugLogFormat(tag, "%s Receive started on port %u", kind.Name, static_cast<unsigned>(settings->ReceivePort));
  auto shared = std::make_shared<ReceiveConnections>();
  const std::string link = block.LinkName;
  while (!Stopping() && !block.Stop.load()) {
    // Anything but a waiting connection (the 30 seconds are over, or a wake-up) goes back to the
    // loop's test, so a stop request is seen without a connection having to arrive.
    if (block.Wake.WaitFor(sock, 30000) != LinkWake::Woken::Descriptor) continue;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    int c = accept4(sock, reinterpret_cast<sockaddr*>(&from), &from_size, SOCK_CLOEXEC);
    if (c < 0) {
      // These errors concern the one call or the one client, and the listening socket stays
      // usable. After any other error the loop ends and the socket is closed.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      break;
    }
    char peer[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer);
    // Whoever may connect here may hand in messages and receipts, which can
    // run two-way commands: only the SMSC's addresses, or those listed.
    if (!SmscReceivePeerAllowed(peer, settings->ReceiveAllowIP, host)) {
      DebugLogFormat(tag, "Connection from %s refused: not an allowed address", peer);
      close(c);
      continue;
    }
    // Test and raise need no lock: this thread alone raises the count, and the connection threads
    // only lower it, so the limit cannot be overshot.
    if (shared->open.load() >= kMostReceiveConnections) {
      DebugLogFormat(tag, "Connection from %s refused: %d connections are open", peer, kMostReceiveConnections);
      close(c);
      continue;
    }
    // Raised before the thread starts. A connection that ended at once would otherwise lower the
    // count first and bring it to -1.
    shared->open.fetch_add(1);
    std::string from_peer = peer;
    // The thread may outlive this function, so it captures a pointer to the file's constant and
    // copies of the locals, never a reference to them.
    const SmscKind* k = &kind;
    if (!StartThread(kind.ConnectionThread,
                     [k, e, link, c, from_peer, shared] { ReceiveConnection(*k, *e, link, c, from_peer, shared); })) {
      DebugLog(tag, "Error starting thread");
      // No thread has taken over the socket and the count, so both are given back here.
      shared->open.fetch_sub(1);
      close(c);
    }
  }
  CloseSocketGracefully(sock);
}

// ---- The branch ------------------------------------------------------------------------------------

class SmscBranch : public LinkBranch {
 public:
  explicit SmscBranch(const SmscKind& kind) : kind_(kind) {}
  // Closes the connection only. The listener is ended by StopReceivers.
  ~SmscBranch() override { CloseConnection(); }

  void LoadSettings(LinkSenderState& state) override {
    // The record is cleared as raw bytes, here and in the other places that load it, so it may
    // hold plain fields only: a std::string member would be corrupted.
    std::memset(&settings_, 0, sizeof settings_);
    LoadSmscSet(kind_, state.LinkName, &settings_);
    // Host and port come from the link's name, not from its section, so the settings re-check
    // cannot change them.
    LinkHostPort(kind_, state.LinkName, host_, sizeof host_, &port_);
  }
  int CheckReload(LinkSenderState& state) override { return CheckReloadSmscSet(kind_, state.LinkName, &settings_); }
  const char* RouteName() const override { return settings_.RouteName; }
  void ApplyLinkDefaults(SMSMessageRecord& m) override {
    // Takes the receipt requests off the message itself, so neither way of submitting asks the
    // SMSC for one.
    if (settings_.DisableDeliveryReceipt) {
      m.Flags &= ~(SMSFlagReceiptRequested | SMSFlagNonDeliveryReceiptRequested);
    }
  }

  void StartReceivers(LinkSenderState& state) override {
    if (!settings_.Receive) return;
    // Registered whether or not a ReceivePort is set. Without the library nothing is registered,
    // and a listener with a port reports the missing library itself.
    if (const SmscEntries* e = GetSmscEntries(kind_)) e->RegisterReceiveCallbacks();
    // A new block for each start: a stop flag set for an earlier listener cannot end the new one.
    // The shared ownership keeps the block alive for whichever side lets go last.
    receiver_ = std::make_shared<ReceiveThreadBlock>();
    CopyBounded(receiver_->LinkName, state.LinkName, sizeof receiver_->LinkName);
    // The thread gets the kind and its block and nothing of this branch, so it does not depend on
    // the branch's lifetime.
    const SmscKind* kind = &kind_;
    StartReceiveThread(kind_.ListenerThread, receiver_,
                       [kind](ReceiveThreadBlock& block) { ReceiveListener(*kind, block); });
  }
  void StopReceivers(LinkSenderState&) override {
    StopReceiveThread(receiver_);
    receiver_.reset();
  }

  // Opens the socket, binds it locally when asked, connects and logs in, in that order. Returns 0
  // with a logged-in connection, or 1 with the reason in error and no socket left open. The
  // sending methods use entries_ and sock_ without a test, so they need a successful Connect
  // first.
  int Connect(LinkSenderState& state, char* error, size_t error_size) override {
    // Frees the old socket first: with a fixed LocalPort the old connection would stand in the way
    // of the new one.
    CloseConnection();
    // Fetched at each connection, so a library bound anew, or a table set by a test, is used from
    // the next connection on.
    entries_ = GetSmscEntries(kind_);
    if (!entries_) {
      CopyBounded(error, kind_.LibraryFailure, error_size);
      return 1;
    }
    sock_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock_ < 0) {
      std::snprintf(error, error_size, "%s Failure -- General Socket Error", kind_.Name);
      return 1;
    }
    // Has to come before the connect, which would otherwise pick a local port. With LocalPort 0
    // BindIP is not applied to the outgoing connection.
    if (settings_.LocalPort != 0) {
      if (!BindLocal(sock_, settings_.BindIP, settings_.LocalPort)) {
        std::snprintf(error, error_size, "%s Failure -- Unable to bind to local %s port %u", kind_.Name, kind_.Name,
                      static_cast<unsigned>(settings_.LocalPort));
        CloseConnection();
        return 1;
      }
      DebugLogFormat(kTag, "Debug:  %s local port bound to %u", kind_.Name, static_cast<unsigned>(settings_.LocalPort));
    }
    if (entries_->Connect(sock_, state.LinkName, host_, port_) != 0) {
      std::snprintf(error, error_size, "%s Failure -- Unable to connect to %s server at %s:%u", kind_.Name, kind_.Name,
                    host_, static_cast<unsigned>(port_));
      CloseConnection();
      return 1;
    }
    int r = entries_->Bind(sock_, state.LinkName, settings_.UserName, settings_.Password);
    if (r != 0) {
      std::snprintf(error, error_size, "%s Failure -- Unable to login to %s server with specified parameters:  %s",
                    kind_.Name, kind_.Name, entries_->ErrorText(r));
      CloseConnection();
      return 1;
    }
    return 0;
  }
  // No logout: the connection is only closed.
  void EndSession(LinkSenderState&) override { CloseConnection(); }

  void SendingLoop(LinkSenderState& state) override {
    last_failed_ = false;
    // Decided once per loop. That is enough because CheckReloadSmscSet asks for a reconnection
    // when the window is turned on or off, and takes over other sizes while the loop runs.
    if (!SmscDriver::Applies(*entries_, settings_)) {
      RunSynchronousLoop(state, *this);
      return;
    }
    // The window's outstanding requests are read, or given up, at the end
    // of the loop, before the outcomes let their files go.
    LinkOutcomes outcomes(state.LinkName, &WakeOf(state));
    outcomes.SetFailureCode(kind_.RejectionCode);
    // Windowed results arrive through the outcomes and not through the return of Submit, so this
    // sets the same two flags that AfterResult sets for a single submit.
    outcomes.SetObserver([this](LinkMessage&, bool, bool success) {
      if (!success) last_failed_ = file_failed_ = true;
    });
    // Declared after outcomes, so it is destroyed first: the driver's Stop still reports failures
    // to outcomes.
    SmscDriver driver(kind_, *entries_, settings_, state.LinkName, sock_);
    driver.Start(outcomes);
    driver_ = &driver;
    outcomes_ = &outcomes;
    RunSynchronousLoop(state, *this);
    // On a broken link Stop would otherwise go on yielding for the open requests. Marked lost, it
    // does one last yield and returns the rest as temporary failures.
    if (state.LinkDown) driver.MarkLost();
    driver.Stop();
    // Both point at locals of this function and must be null again before it returns.
    driver_ = nullptr;
    outcomes_ = nullptr;
  }
  LinkDriver* Driver() override { return driver_; }
  LinkOutcomes* Outcomes() override { return outcomes_; }
  void SubmitOptions(const LinkMessage& msg, char* out, size_t out_size) override {
    BuildSmscSubmitOptions(msg.Message, msg.GatewayMessageId, out, std::min(out_size, kSmscOptionsSize));
  }

  void ChooseSender(const SMSMessageRecord& m, char* out, size_t out_size) override {
    // The message's own sender is used when overriding is allowed or the list names it. With
    // SenderAddressOverride off and the list "100,200", sender 200 stays, while 300 or an empty
    // sender becomes 100.
    if (m.Sender[0] && (settings_.SenderAddressOverride || IsInCommaList(m.Sender, settings_.SenderAddressList))) {
      CopyBounded(out, m.Sender, out_size);
    } else {
      CopyBounded(out, settings_.SenderAddress, out_size);
    }
  }

  int32_t Submit(LinkSenderState& state, LinkMessage& msg) override {
    char options[kSmscOptionsSize];
    SubmitOptions(msg, options, sizeof options);
    const SMSMessageRecord& m = msg.Message;
    int r = entries_->Submit(sock_, state.LinkName, msg.SenderUsed, options, m.PhoneNumber, m.PID, m.DCS, m.UDH, m.Data,
                             m.Flags, m.Binary);
    // The text is fetched right after the failure and kept with the message. The number itself
    // goes back to the caller, and IsPermanentFailure judges it as msg.Result.
    if (r != 0) CopyBounded(msg.ErrorText, entries_->ErrorText(r), sizeof msg.ErrorText);
    return r;
  }
  bool IsPermanentFailure(LinkSenderState& state, LinkMessage& msg) override {
    // Set before the decision, so a failure that will be retried carries the code as well.
    msg.FailureCode = kind_.RejectionCode;
    // Any one of three reasons ends the retries: a code on the kind's reject list, the message's
    // age, or the count. The attempt just made is not yet in RetryCount, hence the + 1: with a
    // RetryLimit of 3, a count of 2 gives another try (3 > 3 is false) and a count of 3 does not.
    return kind_.IsRejectCode(msg.Result) || IsRetryMaxAgeExceeded(msg.Claim.fd, state.LinkName) ||
           msg.Message.RetryCount + 1 > state.RetryLimit;
  }
  void AfterResult(LinkSenderState&, LinkMessage&, bool, bool success) override {
    if (!success) last_failed_ = file_failed_ = true;
  }

  // After a failed message the connection's status decides: the scan goes
  // on over a usable connection, else the link reconnects. No keep-alive
  // between files.
  void AfterFile(LinkSenderState& state) override {
    // The status is asked for only when something went wrong, so a file that went through costs no
    // extra call.
    if (!state.LinkDown && !file_failed_) return;
    // A window that has lost its connection counts as unusable even if the library's status still
    // looks good. A usable connection also takes back an earlier LinkDown, so one refused message
    // does not cost a reconnection.
    bool usable = entries_->CheckLinkStatus(sock_, state.LinkName) != 0 && (!driver_ || driver_->Connected());
    state.LinkDown = usable ? 0 : 1;
    // Cleared for the next file; last_failed_ stays until EndOfPass, where it brings the enquire
    // link forward.
    file_failed_ = false;
  }
  // After a pass: the keep-alive when due or after a failure, the
  // connection's status, then the wait (ended early by the SMSC, a new
  // queue file or a stop request).
  void EndOfPass(LinkSenderState& state, int) override {
    // The largest KeepAlive, 2147483 seconds, gives 2147483000 milliseconds, which still fits. The
    // tick difference below is unsigned and stays right when the counter wraps: from FFFFFFF0 to
    // 00000010 (hex) is 32 ms.
    const uint32_t keep_alive_ms = static_cast<uint32_t>(settings_.KeepAlive) * 1000;
    if (keep_alive_ms &&
        (state.LinkDown || last_failed_ || GetTickCount32() - state.LastActivityTick > keep_alive_ms)) {
      // An answered enquire link proves the connection: it clears LinkDown and restarts the idle
      // time. With KeepAlive 0 none is sent, not even after a failure.
      if (entries_->EnquireLink(sock_, state.LinkName, settings_.UserName) != 0) {
        state.LinkDown = 1;
      } else {
        state.LinkDown = 0;
        state.LastActivityTick = GetTickCount32();
      }
    }
    last_failed_ = false;
    // Asked after the keep-alive, so a connection the library already reports as closed is down
    // even if the enquire link looked good.
    if (entries_->CheckLinkStatus(sock_, state.LinkName) == 0 || (driver_ && !driver_->Connected())) {
      state.LinkDown = 1;
    }
    if (state.LinkDown || Stopping()) return;
    const uint32_t idle = (GetTickCount32() - state.LastActivityTick) / 1000;
    int wait = SmscYieldSeconds(kind_.YieldSeconds, state.Skip.Searchable, settings_.KeepAlive, idle);
    // The waiting is done here and not inside the library's yield, which would not notice a new
    // queue file. The yield of 0 seconds then reads what has arrived, and it runs even when there
    // was no wait.
    if (wait > 0) WakeOf(state).Wait(sock_, wait * 1000);
    if (entries_->Yield(sock_, state.LinkName, 0) != 0) state.LinkDown = 1;
  }
  // The send interval: a plain wait (a new queue file or a stop ends it).
  void Pace(LinkSenderState& state, uint32_t wait_ms) override { WakeOf(state).Wait(-1, static_cast<int>(wait_ms)); }

 private:
  // Setting -1 makes a repeated call do nothing. Connect, EndSession and the destructor may each
  // call it, and a second close could hit a descriptor number that meanwhile belongs to another
  // thread.
  void CloseConnection() {
    if (sock_ >= 0) CloseSocketGracefully(sock_);
    sock_ = -1;
  }

  const SmscKind& kind_;
  // The driver holds a reference to this record, so it is changed in place and a new WindowSize
  // reaches the running window.
  SmscLinkSettings settings_{};
  char host_[256] = "";
  int port_ = 0;
  // Null until Connect has found the library.
  const SmscEntries* entries_ = nullptr;
  int sock_ = -1;
  std::shared_ptr<ReceiveThreadBlock> receiver_;
  bool last_failed_ = false;  // a message of this pass failed
  bool file_failed_ = false;  // the file just handled failed
  // Set only while a windowed SendingLoop runs; null means messages go out one at a time.
  SmscDriver* driver_ = nullptr;
  LinkOutcomes* outcomes_ = nullptr;
};

}  // namespace

// ---- Public routines -------------------------------------------------------------------------

const SmscKind& UcpKind() { return kUcp; }
const SmscKind& CimdKind() { return kCimd; }

std::unique_ptr<LinkBranch> MakeUcpBranch() { return std::make_unique<SmscBranch>(kUcp); }
std::unique_ptr<LinkBranch> MakeCimdBranch() { return std::make_unique<SmscBranch>(kCimd); }

// A test's table comes first and keeps the real library from being loaded. Null means the library
// is not available, and each caller has to test for it.
const SmscEntries* GetSmscEntries(const SmscKind& kind) {
  const size_t i = kind.Id == SmscKindId::Ucp ? 0 : 1;
  if (const SmscEntries* test = g_test_entries[i].load()) return test;
  return kind.Id == SmscKindId::Ucp ? BoundUcpEntries() : BoundCimdEntries();
}

// Only the pointer is stored: the table stays the caller's and must outlive its use. Null brings
// the bound library back.
void SetSmscEntriesForTest(SmscKindId kind, const SmscEntries* entries) {
  g_test_entries[kind == SmscKindId::Ucp ? 0 : 1].store(entries);
}

// Loads the whole record and logs what the settings reader reports. The callers clear the record
// beforehand.
void LoadSmscSet(const SmscKind&, const char* section, SmscLinkSettings* settings) {
  SettingReports reports;
  ReadAll(section, settings, &reports);
  for (const SettingReport& r : reports) DebugLog(kTag, r.Text().c_str());
}

// Compares the section as it is now with the record in use. Live values are taken over at once.
// Those that need a new connection are left as they were, so the answer stays 1 at each re-check
// until LoadSettings reads the record anew. No reports are collected, which keeps a faulty value
// from being logged at every re-check.
int CheckReloadSmscSet(const SmscKind& kind, const char* section, SmscLinkSettings* settings) {
  auto fresh = std::make_unique<SmscLinkSettings>();
  std::memset(fresh.get(), 0, sizeof *fresh);
  ReadAll(section, fresh.get(), nullptr);
  const SmscLinkSettings& f = *fresh;
  SmscLinkSettings& s = *settings;
  // The password is compared exactly: a change of letter case reaches the
  // SMSC at the next login.
  bool changed = !EqualsNoCase(f.UserName, s.UserName) || std::strcmp(f.Password, s.Password) != 0 ||
                 !EqualsNoCase(f.BindIP, s.BindIP) || f.Receive != s.Receive || f.LocalPort != s.LocalPort ||
                 f.ReceivePort != s.ReceivePort || std::strcmp(f.ReceiveAllowIP, s.ReceiveAllowIP) != 0 ||
                 (f.WindowSize > 1) != (s.WindowSize > 1);
  CopyBounded(s.SenderAddress, f.SenderAddress, sizeof s.SenderAddress);
  CopyBounded(s.SenderAddressList, f.SenderAddressList, sizeof s.SenderAddressList);
  s.SenderAddressOverride = f.SenderAddressOverride;
  s.KeepAlive = f.KeepAlive;
  CopyBounded(s.RouteName, f.RouteName, sizeof s.RouteName);
  s.DisableDeliveryReceipt = f.DisableDeliveryReceipt;
  // From 5 to 10 is taken over live. From 1 to 5 or from 5 to 1 the old value stays, so the
  // running loop keeps the way of sending it began with until the reconnection.
  if (f.WindowSize > 1 && s.WindowSize > 1) s.WindowSize = f.WindowSize;
  if (changed) {
    DebugLog(kind.SettingsTag, "Connection settings have changed, requiring a reconnection");
    return 1;
  }
  return 0;
}

void BuildSmscSubmitOptions(const SMSMessageRecord& m, const char* gateway_message_id, char* options, size_t size) {
  if (!size) return;
  options[0] = '\0';
  // Adds one item and leaves out those without a value; the separator goes in only when something
  // is there already. A BillingInfo of A1, no SubmitUser and the id 7 give "BillingInfo=A1;
  // OurMsgId=7".
  auto append = [&](const char* key, const char* value) {
    if (!value || !value[0]) return;
    if (options[0]) AppendBounded(options, "; ", size);
    AppendBounded(options, key, size);
    AppendBounded(options, value, size);
  };
  append("BillingInfo=", m.BillingInfo);
  append("LocalUser=", m.SubmitUser);
  append("OurMsgId=", gateway_message_id);
}

int SmscYieldSeconds(int kind_seconds, size_t skip_entries, int32_t keep_alive_seconds, uint32_t idle_seconds) {
  int wait = kind_seconds;
  // A long skip list stretches the pause between passes: 20001 entries give 2 seconds, 35000 give
  // 3, and from 50000 on it stays at 5.
  if (skip_entries > 20000) wait = static_cast<int>(std::min<size_t>(skip_entries / 10000, 5));
  if (keep_alive_seconds > 0) {
    const uint32_t limit = static_cast<uint32_t>(keep_alive_seconds);
    // The wait ends when the next keep-alive falls due: with KeepAlive 30 and 29 seconds idle, a
    // wait of 2 becomes 1. The overdue case is handled first, because the unsigned difference
    // would wrap to a huge number.
    wait = idle_seconds > limit ? 0 : std::min<int>(wait, static_cast<int>(limit - idle_seconds));
  }
  return wait;
}

int UCPReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                              const char* udh, const char* data, int flags, int binary, const char* message_id,
                              const char* extra_parameters) {
  return TakeInbound("UCPReceiveMessageCallback", true, link, sender, recipient, pid, dcs, udh, data, flags, binary,
                     message_id, extra_parameters);
}

int CIMDReceiveMessageCallbackEx(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                                 const char* udh, const char* data, int flags, int binary, const char* message_id,
                                 const char* extra_parameters) {
  return TakeInbound("CIMDReceiveMessageCallbackEx", true, link, sender, recipient, pid, dcs, udh, data, flags, binary,
                     message_id, extra_parameters);
}

int CIMDReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                               const char* udh, const char* data, int binary) {
  // This callback has no flags, message id or extra parameters, so they go on as 0 and null, and
  // the debug line takes its shorter form.
  return TakeInbound("CIMDReceiveMessageCallback", false, link, sender, recipient, pid, dcs, udh, data, 0, binary,
                     nullptr, nullptr);
}

bool SmscReceivePeerAllowed(const char* peer, const char* allow_masks, const char* smsc_host) {
  // A list that is not blank replaces the SMSC's own addresses and does not add to them: the SMSC
  // must then be listed too.
  const char* masks = SkipBlanks(allow_masks ? allow_masks : "");
  if (masks[0]) return AddressInMaskList(peer, masks) != 0;
  addrinfo hints{};
  // IPv4 only, as the listener is. The cast to sockaddr_in below depends on it.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Without a host, or when the lookup fails, the peer is refused. Nothing has been allocated at
  // that point, so there is nothing to free.
  if (!smsc_host || !smsc_host[0] || getaddrinfo(smsc_host, nullptr, &hints, &found) != 0) return false;
  bool allowed = false;
  for (addrinfo* a = found; a && !allowed; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    // Both texts come from inet_ntop, so equal addresses are written alike and a plain comparison
    // is enough. The loop ends at the first match.
    allowed = std::strcmp(text, peer) == 0;
  }
  freeaddrinfo(found);
  return allowed;
}
