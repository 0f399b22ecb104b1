// The SMPP branch of the link sender thread, its settings, the separate
// receiver connection and the receive callback.

#include "gateway/links/smpplink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/gsm7.h"
#include "common/runtime.h"
#include "common/text.h"
#include "gateway/core/accounting.h"
#include "store/binders.h"
#include "gateway/core/settings.h"
#include "store/queuedirs.h"
#include "gateway/links/retryrules.h"
#include "store/queuescan.h"
#include "store/trafficlog.h"
#include "gateway/links/failures.h"
#include "gateway/links/inboundstore.h"
#include "gateway/links/linkloop.h"
#include "gateway/links/linkoutcomes.h"
#include "gateway/links/linksender.h"
#include "gateway/links/linkwake.h"
#include "gateway/links/routes.h"
#include "gateway/links/smppdriver.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr char kTag[] = "ThreadProcessModem";
// Throttling and a full message queue are kept out of the attempt count in IsPermanentSmppResult,
// so neither result on its own uses up a message's retries.
constexpr int32_t kThrottled = 0x58;
constexpr int32_t kQueueFull = 0x14;
// Highest part count Prepare joins. It is checked before a file is claimed, so a name with an
// absurd count starts no long search of the queue folder.
constexpr uint32_t kMaxJoinedParts = 255;

// Reads the process-wide flag on each call, so loops that use it as a condition end at their next
// turn.
bool Stopping() { return Runtime.ShutdownRequested.load() != 0; }

bool StartsWithNoCase(const char* text, const char* prefix) { return TextStartsWithNoCase(text, prefix) != 0; }
bool EqualsNoCase(const char* a, const char* b) { return CompareTextNoCase(a, b) == 0; }

// ---- Entries ------------------------------------------------------------------------------

std::atomic<const SmppEntries*> g_test_entries{nullptr};

// T is taken from the field that receives the pointer. The cast is unchecked, so the field's
// declared signature must match the library's entry exactly; a mismatch would still compile.
template <typename T>
T Entry(OxellinkEntry entry) {
  return reinterpret_cast<T>(OxellinkEntryAddress(entry));
}

// ---- Settings ------------------------------------------------------------------------------

int32_t DecimalOf(const char* text) {
  // Reads leading digits after blanks and stops at the first other character, so "3x" gives 3 and
  // text without digits gives 0. Prepare treats a 0 count or number as "not a part".
  int32_t value = 0;
  for (const char* p = SkipBlanks(text); *p >= '0' && *p <= '9'; ++p) {
    // Checked before the multiplication, so the value cannot overflow: the largest one still
    // extended is 100000000, which becomes at most 1000000009. Further digits are dropped.
    if (value > 100000000) break;
    value = value * 10 + (*p - '0');
  }
  return value;
}

// SMPPVersion: "V3.3" (any case) gives 3.3; anything else 3.4.
bool ParseInterfaceVersion(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason,
                           std::string* used) {
  // The length check comes first, so text such as "V3.3x" counts as unknown rather than as 3.3.
  bool v33 = text.size() == 4 && CompareTextNoCase(std::string(text).c_str(), "v3.3") == 0;
  *static_cast<int32_t*>(field) = v33 ? 0x33 : 0x34;
  // An empty value takes 3.4 silently. Other unknown text also gets 3.4, but with a reason and the
  // value used, so that it can be reported.
  if (!v33 && !text.empty() && CompareTextNoCase(std::string(text).c_str(), "v3.4") != 0) {
    *reason = "not V3.3 or V3.4";
    *used = "V3.4";
  }
  // True even for unknown text, because the field already holds a usable version.
  return true;
}

// SenderPort and ReceiverPort: "local[:remote]", each a port from 0 (none)
// to 65535; one row takes the local part, another the remote one.
bool ParsePortPart(std::string_view text, bool remote, void* field, std::string* reason) {
  // "2775:2776" gives 2775 for the local row and 2776 for the remote one. Without a colon the
  // whole text is the local part and the remote part is empty, which leaves port 0.
  size_t colon = text.find(':');
  std::string_view part = remote ? (colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1))
                                 : text.substr(0, colon);
  // Wider than the field, so a number such as 70000 or -1 reaches the range check unchanged before
  // it is narrowed.
  int64_t port = 0;
  if (!part.empty() && !ParseSettingNumber(part, &port)) {
    *reason = remote ? "remote port not a number" : "local port not a number";
    // The field is not written on failure. The two halves are parsed by separate rows, so a bad
    // remote part does not spoil the local one.
    return false;
  }
  if (port < 0 || port > 65535) {
    *reason = remote ? "remote port out of range (0-65535)" : "local port out of range (0-65535)";
    return false;
  }
  *static_cast<int32_t*>(field) = static_cast<int32_t>(port);
  return true;
}
bool ParseLocalPort(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason,
                    std::string*) {
  return ParsePortPart(text, false, field, reason);
}
bool ParseRemotePort(std::string_view text, SettingFieldKind, size_t, void* field, std::string* reason,
                     std::string*) {
  return ParsePortPart(text, true, field, reason);
}

using LinkRow = SettingRow<SmppLinkSettings>;
using SLS = SmppLinkSettings;

// The member pointer is a template argument, so the row's key and the field it fills are fixed
// together at compile time. Text rows carry no default; flags is where Password gets its secret
// mark.
template <auto Field>
constexpr LinkRow LinkText(const char* key, TakesEffect when, uint32_t flags = 0) {
  return {{.key = key, .type = SettingType::Text, .when = when, .flags = flags}, SettingFieldOf<Field>()};
}
template <auto Field>
constexpr LinkRow LinkFlag(const char* key, const char* def, TakesEffect when) {
  return {{.key = key, .type = SettingType::Flag, .def = def, .when = when}, SettingFieldOf<Field>()};
}
// Custom rows are fixed to NextConnection, which suits the version and the ports: they matter only
// while a connection is being opened. A key that may change live needs a row of its own.
template <auto Field>
constexpr LinkRow LinkCustom(const char* key, const char* def, SettingParserReporting parse) {
  return {{.key = key, .type = SettingType::Custom, .def = def, .when = TakesEffect::NextConnection,
           .parse_reporting = parse},
          SettingFieldOf<Field>()};
}

// The keys of the link's own section. Live: taken over by the re-check
// without a reconnection; NextConnection: a change reconnects.
const LinkRow kSmppLinkRows[] = {
    LinkCustom<&SLS::InterfaceVersion>("SMPPVersion", "V3.4", ParseInterfaceVersion),
    LinkText<&SLS::UserName>("UserName", TakesEffect::NextConnection),
    LinkText<&SLS::Password>("Password", TakesEffect::NextConnection, kSettingSecret),
    LinkText<&SLS::AddressRange>("AddressRange", TakesEffect::NextConnection),
    LinkText<&SLS::SystemType>("SystemType", TakesEffect::NextConnection),
    LinkText<&SLS::SenderAddressList>("SenderAddress", TakesEffect::Live),
    // The first of the list (cut at its first comma after the load).
    LinkText<&SLS::FirstSenderAddress>("SenderAddress", TakesEffect::Live),
    LinkText<&SLS::BindIP>("BindIP", TakesEffect::NextConnection),
    LinkText<&SLS::RouteName>("RouteName", TakesEffect::Live),
    LinkText<&SLS::Validity>("Validity", TakesEffect::Live),
    LinkFlag<&SLS::DisableDeliveryReceipt>("DisableDeliveryReceipt", "No", TakesEffect::Live),
    LinkCustom<&SLS::SenderLocalPort>("SenderPort", "0", ParseLocalPort),
    LinkCustom<&SLS::SenderRemotePort>("SenderPort", "0", ParseRemotePort),
    LinkCustom<&SLS::ReceiverLocalPort>("ReceiverPort", "0", ParseLocalPort),
    LinkCustom<&SLS::ReceiverRemotePort>("ReceiverPort", "0", ParseRemotePort),
    LinkFlag<&SLS::Receive>("Receive", "No", TakesEffect::NextConnection),
    LinkFlag<&SLS::SenderAddressOverride>("SenderAddressOverride", "Yes", TakesEffect::Live),
    LinkFlag<&SLS::ReceiveSingleConnection>("ReceiveSingleConnection", "No", TakesEffect::NextConnection),
    LinkFlag<&SLS::WDPAdaptation>("WDPAdaptation", "No", TakesEffect::NextConnection),
    LinkFlag<&SLS::UseTLV>("UseTLV", "No", TakesEffect::Live),
    // Seconds; 0 = no enquire_link. At most what milliseconds in 32 bits hold.
    {{.key = "KeepAlive", .type = SettingType::Number, .def = "58", .min = 0, .max = 2147483,
      .when = TakesEffect::Live},
     SettingFieldOf<&SLS::KeepAliveSeconds>()},
    LinkFlag<&SLS::UseSSL>("UseSSL", "No", TakesEffect::NextConnection),
    // Turning it on or off reconnects; another size is taken over at once.
    {{.key = "WindowSize", .type = SettingType::Number, .def = "0", .min = 0, .max = INT32_MAX,
      .when = TakesEffect::Live},
     SettingFieldOf<&SLS::WindowSize>()},
    // Seconds; 0 stands for the default.
    {{.key = "CommandTimeout", .type = SettingType::Number, .def = "120", .min = 0, .max = 2147483,
      .when = TakesEffect::Live, .flags = kSettingZeroIsDefault},
     SettingFieldOf<&SLS::CommandTimeout>()},
};

// Gives 1 when the link receives on a connection of its own (Receive on, ReceiveSingleConnection
// off), takes preferred routes only and has no Route1. With Route1 filled, or RoutePrefOnly off,
// messages could still be routed here, so the link must also send.
int32_t ComputeReceiveOnly(const GatewayConfig& config, const char* section, const SmppLinkSettings& s) {
  if (s.ReceiveSingleConnection || !s.Receive) return 0;
  if (!ParseYesNo(ConfigText(config, section, "RoutePrefOnly").c_str())) return 0;
  return ConfigText(config, section, "Route1").empty() ? 1 : 0;
}

// The link's settings from the current configuration. Bad values go to
// reports (may be null).
void ReadAll(const char* section, SmppLinkSettings* s, SettingReports* reports) {
  // The shared pointer is held to the end, so both the record and ReceiveOnly come from the same
  // configuration even when a new one is put in place meanwhile.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  LoadSettingsRecord(kSmppLinkRows, {&config->Smsgw}, section, nullptr, s, reports);
  // SenderAddress is loaded twice. "1000,2000" stays whole in SenderAddressList, while this copy
  // becomes "1000".
  if (char* comma = std::strchr(s->FirstSenderAddress, ',')) *comma = '\0';
  // KeepAliveSeconds is at most 2147483, so the product is at most 2147483000 and fits a signed
  // 32-bit field. A higher limit in the row would overflow here.
  s->KeepAliveMs = s->KeepAliveSeconds * 1000;
  // Comes after the load because it is derived from Receive and ReceiveSingleConnection of the
  // same record.
  s->ReceiveOnly = ComputeReceiveOnly(*config, section, *s);
}

// Host and port of the SMSC from the link name.
void LinkHostPort(const char* link, char* host, size_t host_size, int* port) {
  *port = 0;
  // The prefix is skipped by its length without a check, so callers must pass a link name that
  // starts with "SMPP - ".
  SplitHostPort(link + std::strlen("SMPP - "), host, host_size, port);
  if (*port > 65535) *port = 0;
}

// Fixes the local end of the socket before the connect. An empty bind_ip means any interface, and
// port 0 lets the system choose one.
bool BindLocal(int sock, const char* bind_ip, int32_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // Only a numeric IPv4 address is accepted; a host name or an IPv6 address makes the call fail
  // instead of falling back to any interface.
  if (bind_ip[0] && inet_pton(AF_INET, bind_ip, &local.sin_addr) != 1) return false;
  int on = 1;
  // A fixed local port may still be in TIME_WAIT from the previous connection; without this option
  // a quick reconnection could fail at bind.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

// Clears the caller's handle after freeing it, so a second call on the same variable does nothing.
// Error paths and the normal close can both use it.
void FreeTlsSession(uint32_t* session) {
  if (*session && Oxeltls.sslFreeSession) Oxeltls.sslFreeSession(*session);
  *session = 0;
}

// Connect, TLS and bind of one SMPP connection. 0 on success, else the text.
int OpenSmppConnection(const SmppEntries& e, const char* link, const SmppLinkSettings& s,
                       int32_t local_port, int32_t remote_port, int bind_command, const char* role,
                       int* sock_out, uint32_t* session_out, char* error, size_t error_size) {
  // Ownership on failure is split. The socket is handed out through sock_out as soon as it exists,
  // so the caller closes it whatever fails later; the TLS session is handed out only on success
  // and is freed here when the bind is refused.
  char host[256];
  int link_port = 0;
  LinkHostPort(link, host, sizeof host, &link_port);
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    CopyBounded(error, "SMPP Failure -- General Socket Error", error_size);
    return 1;
  }
  *sock_out = sock;
  // Without BindIP and local port the bind is skipped and the system picks both at connect.
  if (s.BindIP[0] || local_port != 0) {
    if (!BindLocal(sock, s.BindIP, local_port)) {
      std::snprintf(error, error_size, "SMPP Failure -- Unable to bind to SMPP %s port %u", role,
                    static_cast<unsigned>(local_port));
      return 1;
    }
    if (local_port) DebugLogFormat(kTag, "Debug:  SMPP %s port bound to %u", role, static_cast<unsigned>(local_port));
  }
  // A remote port from SenderPort or ReceiverPort replaces the one in the link name, so sender and
  // receiver can reach different ports of the same host.
  int port = remote_port ? remote_port : link_port;
  if (e.Connect(sock, link, host, port) != 0) {
    std::snprintf(error, error_size, "SMPP Failure -- Unable to connect to SMPP server at %s:%u", host,
                  static_cast<unsigned>(port));
    return 1;
  }
  // Stays 0 for a connection without TLS, and the later library calls are given that 0 along with
  // the socket.
  uint32_t session = 0;
  if (s.UseSSL && Settings.TlsReady && Oxeltls.sslInitSessionHost) {
    char message[1024] = "";
    session = Oxeltls.sslInitSessionHost(sock, host, message);
    if (!session) {
      std::snprintf(error, error_size,
                    "SMPP Failure -- Unable to negotiate SSL/TLS connection with SMPP server at %s:%u",
                    host, static_cast<unsigned>(link_port));
      if (message[0]) DebugLog(kTag, message);
      return 1;
    }
    if (message[0]) DebugLog(kTag, message);
  }
  int r = e.Bind(sock, session, link, s.InterfaceVersion, bind_command, s.UserName, s.Password,
                 s.SystemType);
  if (r != 0) {
    std::snprintf(error, error_size,
                  "SMPP Failure -- Unable to login to SMPP server with specified parameters:  %s",
                  e.ErrorText(r));
    // session_out has not been written yet, so the caller does not know this session and could not
    // free it.
    FreeTlsSession(&session);
    return 1;
  }
  *session_out = session;
  return 0;
}

// ---- The separate receiver connection --------------------------------------------------------

void ThreadProcessSMPPReceive(ReceiveThreadBlock& block) {
  // Runs the separate receiver connection by filling in the steps that RunConnectionLoop drives:
  // connect, run until the link or the sender ends it, close, and back off. The lambdas share the
  // locals of this function by reference, so these must outlive the loop.
  constexpr char kReceiveTag[] = "ThreadProcessSMPPReceive";
  // The thread keeps its own record. Its re-checks therefore never write to the one that the
  // sender thread and its driver read.
  auto settings = std::make_unique<SmppLinkSettings>();
  std::memset(settings.get(), 0, sizeof *settings);
  LoadSmppSet(-1, block.LinkName, settings.get());
  const SmppEntries* e = nullptr;
  int sock = -1;
  uint32_t session = 0;
  // The 16 extra characters hold the 11 of " (receiver)" and the terminator.
  char name[kLinkNameSize + 16];
  std::snprintf(name, sizeof name, "%s (receiver)", block.LinkName);
  LinkStateMachine machine(name);
  ConnectionSteps steps;
  // Two ways to stop: the shutdown of the whole process, or the Stop flag of this receiver's block
  // when only the link ends.
  steps.KeepGoing = [&] { return !Stopping() && !block.Stop.load(); };
  steps.Connect = [&](char* error, size_t error_size) {
    e = GetSmppEntries();
    // Reset before each attempt, so the clean-up below cannot close a descriptor number left from
    // an earlier connection and since reused.
    sock = -1;
    session = 0;
    if (!e) {
      CopyBounded(error, kSMPPLibraryFailureText, error_size);
      return false;
    }
    if (OpenSmppConnection(*e, block.LinkName, *settings, settings->ReceiverLocalPort, settings->ReceiverRemotePort,
                           SMPP_BIND_RECEIVER, "receiver", &sock, &session, error, error_size) == 0) {
      return true;
    }
    // OpenSmppConnection leaves the socket open when it fails after creating it; without this
    // close each failed attempt would leak a descriptor.
    if (sock >= 0) close(sock);
    sock = -1;
    return false;
  };
  steps.Failed = [&](const char* error, int32_t) {
    WriteSMSOutLog("System", "", block.LinkName, error, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    DebugLog(kReceiveTag, error);
  };
  steps.Run = [&] {
    SetSmppSocketOptions(sock);
    int link_error = 0;
    uint32_t keep_alive_tick = GetTickCount32();
    // The status check stands in the condition, so a closed connection ends the loop even with
    // KeepAlive at 0, when no enquire_link is sent.
    while (!link_error && steps.KeepGoing() && e->CheckLinkStatus(sock, session, "") != 0) {
      // Unsigned subtraction stays right when the 32-bit millisecond tick wraps, about every 49.7
      // days. The timer counts from the last answered enquire_link, so received messages do not
      // postpone the next one.
      if (settings->KeepAliveMs &&
          GetTickCount32() - keep_alive_tick > static_cast<uint32_t>(settings->KeepAliveMs)) {
        if (e->EnquireLink(sock, session, block.LinkName, settings->InterfaceVersion) != 0) {
          link_error = 1;
        } else {
          keep_alive_tick = GetTickCount32();
        }
        // The settings are looked at again at the pace of the keep-alive. Live keys, among them
        // KeepAlive itself, then apply from the next turn.
        CheckReloadSmppSet(-1, block.LinkName, settings.get());
      }
      e->ReceiveFromAsyncQ(block.LinkName);
      // Waits up to one second inside the library, which paces the loop and bounds how late a stop
      // request is noticed. It is skipped once the enquire_link went unanswered.
      if (!link_error) e->Yield(sock, session, block.LinkName, settings->InterfaceVersion, 1, &link_error);
    }
  };
  // KeepGoing is asked again after the run: if it still holds, nobody asked for the stop, so the
  // link itself must have ended the loop.
  steps.EndCause = [&] { return steps.KeepGoing() ? "link down" : "stop requested"; };
  steps.Close = [&] {
    // The order matters: the unbind still needs the TLS session and the socket, and the session
    // must be freed before the socket under it is closed.
    e->Unbind(sock, session, block.LinkName, settings->InterfaceVersion);
    FreeTlsSession(&session);
    CloseSocketGracefully(sock);
    sock = -1;
  };
  // Re-checks between attempts too, so live keys are current when the next connection starts.
  steps.DuringBackOff = [&] { CheckReloadSmppSet(-1, block.LinkName, settings.get()); };
  RunConnectionLoop(block.LinkName, machine, block.Wake, steps);
  machine.Move(LinkState::Stopped, "stop requested");
}

// ---- Long messages joined for SMSCs that segment themselves ----------------------------------

struct JoinedPart {
  // One of the other files of a joined message; numbers start at 1. name is the spelling found in
  // the folder, which may differ in case from the one searched for. The claim is held until
  // ReleaseParts or FinishParts ends it.
  uint32_t number = 0;
  char name[256] = "";
  char path[kQueueFolderSize + 256] = "";
  FileClaim claim;
};

// "SAR-<base>-<ref>-<count>-<number>.<ext>", read from the end so that a
// base holding "-" is kept whole.
bool ParsePartName(const char* file_name, std::string* base, uint32_t* reference, uint32_t* count,
                   uint32_t* number) {
  // The caller has already matched "SAR-", so skipping four characters is within the name.
  // "SAR-AB-C1-1F-3-2.req" gives base "AB-C1", reference 0x1F (31), count 3 and number 2.
  std::string name = file_name + 4;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  size_t d3 = name.rfind('-');
  if (d3 == std::string::npos) return false;
  size_t d2 = name.rfind('-', d3 - 1);
  // The check for 0 also covers a name whose only "-" is its first character: d3 - 1 then wraps to
  // the largest value, the search finds position 0 again, and the name is refused here. It keeps
  // d2 - 1 below from wrapping as well.
  if (d2 == std::string::npos || d2 == 0) return false;
  size_t d1 = name.rfind('-', d2 - 1);
  if (d1 == std::string::npos) return false;
  *base = name.substr(0, d1);
  *reference = HexToInt(name.substr(d1 + 1, d2 - d1 - 1).c_str());
  *count = static_cast<uint32_t>(DecimalOf(name.substr(d2 + 1, d3 - d2 - 1).c_str()));
  *number = static_cast<uint32_t>(DecimalOf(name.substr(d3 + 1).c_str()));
  return true;
}

// The header without its concatenation elements, as hex ("" when nothing is
// left).
std::string HeaderWithoutConcatenation(const char* udh) {
  // Walks the elements (identifier, length, content) after the length octet and copies the ones to
  // keep. "0B05040B8423F000031F0302" becomes "0605040B8423F0": the port element stays, the
  // concatenation element goes and the length is counted anew. "0500031F0302" becomes "".
  std::vector<uint8_t> octets;
  // Taking digits in pairs drops an odd last digit instead of reading past the terminator.
  for (const char* p = udh; p[0] && p[1]; p += 2) {
    octets.push_back(static_cast<uint8_t>(HexDigitValue(p[0]) * 16 + HexDigitValue(p[1])));
  }
  if (octets.empty()) return "";
  // The length octet comes from the file and may claim more than is there, so it is limited both
  // to a fixed maximum and to the octets really present.
  size_t length = std::min<size_t>(octets[0], 149);
  length = std::min(length, octets.size() - 1);
  std::vector<uint8_t> kept;
  size_t i = 1;
  while (i + 1 <= length) {
    uint8_t id = octets[i];
    size_t element_length = octets[i + 1];
    // An element whose own length runs past the header is cut at the header's end, which keeps the
    // copy within octets.
    size_t end = std::min(i + 2 + element_length, length + 1);
    // 0x00 and 0x08 are the concatenation elements with an 8-bit and a 16-bit reference. They must
    // go, because the SMSC segments the joined message itself and adds its own.
    if (id != 0x00 && id != 0x08) kept.insert(kept.end(), octets.begin() + i, octets.begin() + end);
    i = i + 2 + element_length;
  }
  if (kept.empty()) return "";
  std::string hex;
  char two[3];
  // At most 149 octets can be kept, so the new length fits the two hex digits.
  std::snprintf(two, sizeof two, "%02X", static_cast<unsigned>(kept.size()));
  hex += two;
  for (uint8_t o : kept) {
    std::snprintf(two, sizeof two, "%02X", o);
    hex += two;
  }
  return hex;
}

// The "Data=" and "UDH=" values of the "[SMS]" section of a part's text.
void PartValues(const std::string& text, std::string* data, std::string* udh) {
  // Lines before "[SMS]" are ignored and the next section ends the search, so keys of the same
  // name elsewhere in the file are not picked up. A missing key leaves its output as the caller
  // passed it.
  size_t pos = 0;
  bool in_section = false;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // Files may have CRLF line ends; a "\r" left at the end would become part of the hex data or
    // the text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A last line without a line end is still handled, and pos then equals the size, which ends
    // the loop.
    pos = end == std::string::npos ? text.size() : end + 1;
    if (!in_section) {
      if (FindNoCase(line.c_str(), "[SMS]")) in_section = true;
      continue;
    }
    const char* body = SkipBlanks(line.c_str());
    if (*body == '[') break;
    // Keys match in any case, and a repeated key overwrites the earlier value, so the last one in
    // the section counts.
    if (StartsWithNoCase(line.c_str(), "Data=")) *data = line.substr(5);
    if (StartsWithNoCase(line.c_str(), "UDH=")) *udh = line.substr(4);
  }
}

// ---- The branch ------------------------------------------------------------------------------------

class SmppBranch : public LinkBranch {
 public:
  ~SmppBranch() override { CloseConnection(); }

  void LoadSettings(LinkSenderState& state) override {
    // Cleared as raw bytes, so SmppLinkSettings must stay a plain record; a member such as
    // std::string would be corrupted here.
    std::memset(&settings_, 0, sizeof settings_);
    LoadSmppSet(static_cast<int32_t>(state.N), state.LinkName, &settings_);
  }
  int CheckReload(LinkSenderState& state) override {
    // The skeleton has tested the ModemN key already.
    return CheckReloadSmppSet(-1, state.LinkName, &settings_);
  }
  const char* RouteName() const override { return settings_.RouteName; }
  // The message's own validity wins over the link's, while the receipt switch wins over the
  // message: both receipt flags are cleared even when the sender asked for them.
  void ApplyLinkDefaults(SMSMessageRecord& m) override {
    if (!m.Validity[0]) CopyBounded(m.Validity, settings_.Validity, sizeof m.Validity);
    if (settings_.DisableDeliveryReceipt) {
      m.Flags &= ~(SMSFlagReceiptRequested | SMSFlagNonDeliveryReceiptRequested);
    }
  }

  void StartReceivers(LinkSenderState& state) override {
    // Set whatever the Receive settings are, since the callback is library-wide and also serves
    // messages read on the sender's own connection.
    if (const SmppEntries* e = GetSmppEntries()) e->SetReceiveMessageCallback(SMPPReceiveMessageCallback);
    // A receive-only link needs no second connection, because Connect binds the sender's own one
    // as receiver. With a single connection the transceiver bind does both jobs.
    if (settings_.Receive && !settings_.ReceiveSingleConnection && !settings_.ReceiveOnly) {
      receiver_ = std::make_shared<ReceiveThreadBlock>();
      CopyBounded(receiver_->LinkName, state.LinkName, sizeof receiver_->LinkName);
      StartReceiveThread("ThreadProcessSMPPReceive", receiver_, ThreadProcessSMPPReceive);
    }
  }
  void StopReceivers(LinkSenderState&) override {
    StopReceiveThread(receiver_);
    receiver_.reset();
  }

  int Connect(LinkSenderState& state, char* error, size_t error_size) override {
    // Drops whatever an earlier attempt left, so that connection_ is not overwritten while it
    // still owns a socket or a session.
    CloseConnection();
    entries_ = GetSmppEntries();
    if (!entries_) {
      CopyBounded(error, kSMPPLibraryFailureText, error_size);
      return 1;
    }
    // ReceiveOnly implies a separate receiver setup, so it is asked first; otherwise one
    // connection for both directions needs the transceiver bind and a sender alone the transmitter
    // bind.
    int bind_command = settings_.ReceiveOnly ? SMPP_BIND_RECEIVER
                       : settings_.ReceiveSingleConnection ? SMPP_BIND_TRANSCEIVER
                                                           : SMPP_BIND_TRANSMITTER;
    // The results go straight into connection_, so the socket of a failed attempt is already there
    // for CloseConnection to close.
    if (OpenSmppConnection(*entries_, state.LinkName, settings_, settings_.SenderLocalPort,
                           settings_.SenderRemotePort, bind_command, "sender", &connection_.Socket,
                           &connection_.TlsSession, error, error_size) != 0) {
      CloseConnection();
      return 1;
    }
    // Only the synchronous driver is made here and lasts for the whole connection. For a windowed
    // link driver_ stays null until SendingLoop makes one.
    if (!SmppDriver::Applies(settings_)) {
      // A window of one, answered within each offer on the link thread, so
      // the other parts of a joined message follow its outcome at once.
      sync_outcomes_ = std::make_unique<LinkOutcomes>(state.LinkName, &WakeOf(state));
      // The observer finishes the other parts once the first one's outcome is known. It holds this
      // and state by reference, so the outcomes must be gone before either; EndSession sees to
      // that.
      sync_outcomes_->SetObserver([this, &state](LinkMessage& msg, bool finished, bool success) {
        FinishParts(state, msg, finished, success);
      });
      sync_driver_ = std::make_unique<SmppSyncDriver>(*entries_, settings_, state, connection_);
      sync_driver_->Start(*sync_outcomes_);
      driver_ = sync_driver_.get();
      outcomes_ = sync_outcomes_.get();
    }
    return 0;
  }
  void AfterLogin(LinkSenderState& state) override {
    DebugLog(kTag, "SMPP connection OK");
    DebugLog(kTag, state.LinkName);
    SetSmppSocketOptions(connection_.Socket);
  }
  void Logout(LinkSenderState& state) override {
    entries_->Unbind(connection_.Socket, connection_.TlsSession, state.LinkName, settings_.InterfaceVersion);
  }
  // MarkLost precedes Stop so that the driver knows the connection is dead before it winds up. The
  // driver goes before the outcomes it reports to, and the socket both used is closed last.
  void EndSession(LinkSenderState& state) override {
    if (sync_driver_) {
      if (state.LinkDown) sync_driver_->MarkLost();
      sync_driver_->Stop();
      driver_ = nullptr;
      outcomes_ = nullptr;
      sync_driver_.reset();
      sync_outcomes_.reset();
    }
    CloseConnection();
  }

  void SendingLoop(LinkSenderState& state) override {
    if (settings_.ReceiveOnly) {
      // Nothing can be routed to a receive-only link: it only reads.
      while (!state.LinkDown && !Stopping() && !state.RunAgain) {
        // The same tick is moved on by the sending code, so the enquire_link is sent only on an
        // idle connection. KeepAlive at 0 turns it off.
        if (KeepAliveMs() && GetTickCount32() - state.LastActivityTick > KeepAliveMs()) {
          if (KeepAlive(state) != 0) {
            state.LinkDown = 1;
            break;
          }
          state.LastActivityTick = GetTickCount32();
        }
        // The one-second wait paces this loop, since no offers or queue files do.
        Yield(state, 1);
        if (!LinkUp(state)) state.LinkDown = 1;
        RecheckLinkSettings(state, *this);
      }
      return;
    }
    // The skeleton offers each message to the connection's driver: the
    // synchronous one of the connection (made at its login), or a windowed
    // one for this sending loop, whose outstanding requests are read or
    // given up at its end before the outcomes let the files go.
    if (SmppDriver::Applies(settings_)) {
      // Declared before the driver so that it is destroyed after it: the driver still reports
      // outcomes to it while it stops.
      LinkOutcomes outcomes(state.LinkName, &WakeOf(state));
      outcomes_ = &outcomes;
      SmppDriver driver(*entries_, settings_, state, connection_, WakeOf(state));
      driver.Start(outcomes);
      driver_ = &driver;
      windowed_ = &driver;
      RunSynchronousLoop(state, *this);
      // The same order as in EndSession. With the link down, the driver learns it before Stop,
      // which otherwise would look for answers still on their way.
      if (state.LinkDown) driver.MarkLost();
      driver.Stop();
      // These pointers lead to locals of this block and must be cleared before it ends; Yield and
      // BetweenFiles test windowed_ before using it.
      windowed_ = nullptr;
      driver_ = nullptr;
      outcomes_ = nullptr;
      return;
    }
    RunSynchronousLoop(state, *this);
  }
  LinkDriver* Driver() override { return driver_; }
  LinkOutcomes* Outcomes() override { return outcomes_; }
  void SubmitOptions(const LinkMessage& msg, char* out, size_t out_size) override {
    BuildSmppSubmitOptions(msg.Message, out, out_size);
  }
  void BetweenFiles(LinkSenderState& state) override {
    // Needed for a windowed connection alone: the synchronous driver has its answer before an
    // offer returns, so nothing is outstanding between files.
    if (windowed_ && !state.LinkDown && windowed_->IdleYieldDue(state.LastActivityTick)) Yield(state, 0);
  }

  // With SenderAddress "1000,2000" and the override off, a message from 2000 keeps its sender,
  // while one from 3000 or without a sender goes out as 1000. With the override on, any sender
  // given in the message is kept.
  void ChooseSender(const SMSMessageRecord& m, char* out, size_t out_size) override {
    if (m.Sender[0] && (settings_.SenderAddressOverride || IsInCommaList(m.Sender, settings_.SenderAddressList))) {
      CopyBounded(out, m.Sender, out_size);
    } else {
      CopyBounded(out, settings_.FirstSenderAddress, out_size);
    }
  }

  int Prepare(LinkSenderState& state, LinkMessage& msg) override;
  int32_t Submit(LinkSenderState& state, LinkMessage& msg) override;
  bool IsPermanentFailure(LinkSenderState& state, LinkMessage& msg) override;
  void AfterResult(LinkSenderState& state, LinkMessage& msg, bool finished, bool success) override;

  // After a file: a link that a failed submit marked down is up again when
  // the SMSC still answers an enquire_link; an idle one gets its keep-alive
  // when due.
  void AfterFile(LinkSenderState& state) override {
    if (state.LinkDown) {
      if (KeepAlive(state) == 0) {
        state.LinkDown = 0;
        state.LastActivityTick = GetTickCount32();
      }
    } else if (KeepAliveMs() && GetTickCount32() - state.LastActivityTick > KeepAliveMs()) {
      if (KeepAlive(state) != 0) {
        state.LinkDown = 1;
      } else {
        state.LastActivityTick = GetTickCount32();
      }
    }
  }
  // After a pass: the keep-alive when due (or to test a link marked down),
  // the connection's status, then the wait, cut short so that the next
  // keep-alive is not late.
  void EndOfPass(LinkSenderState& state, int wait_seconds) override {
    uint32_t keep_alive_ms = KeepAliveMs();
    if (keep_alive_ms && (state.LinkDown || GetTickCount32() - state.LastActivityTick > keep_alive_ms)) {
      if (KeepAlive(state) == 0) {
        state.LinkDown = 0;
        state.LastActivityTick = GetTickCount32();
      } else {
        state.LinkDown = 1;
      }
    }
    state.LinkDown = LinkUp(state) ? 0 : 1;
    if (state.LinkDown || Stopping()) return;
    int wait = wait_seconds;
    if (keep_alive_ms) {
      // With KeepAlive 58 and the link idle for 50 s, a wait of 15 s is cut to 8 and one of 5 s
      // stays. The comparison comes before the subtraction because both values are unsigned and
      // limit - idle would wrap.
      uint32_t idle = (GetTickCount32() - state.LastActivityTick) / 1000;
      uint32_t limit = keep_alive_ms / 1000;
      wait = idle > limit ? 0 : std::min<int>(wait, static_cast<int>(limit - idle));
    }
    Yield(state, wait);
  }
  void Pace(LinkSenderState& state, uint32_t wait_ms) override {
    // Reads what has arrived before waiting, so answers are not left lying for the length of the
    // pause, and a link found down is not waited on.
    Yield(state, 0);
    if (!LinkUp(state)) state.LinkDown = 1;
    if (!state.LinkDown) WakeOf(state).Wait(connection_.Socket, wait_ms);
  }

 private:
  uint32_t KeepAliveMs() const { return static_cast<uint32_t>(settings_.KeepAliveMs); }
  // The enquire_link (0 = answered) and the connection's status (1 = open).
  int KeepAlive(LinkSenderState& state) {
    return entries_->EnquireLink(connection_.Socket, connection_.TlsSession, state.LinkName,
                                 settings_.InterfaceVersion) == 0
               ? 0
               : 1;
  }
  int LinkUp(LinkSenderState& state) {
    return entries_->CheckLinkStatus(connection_.Socket, connection_.TlsSession, state.LinkName) != 0 ? 1 : 0;
  }
  // Lets the library process what the SMSC sent (sets state.LinkDown when
  // the link failed). A wait of seconds ends early when the SMSC sends
  // something, a new queue file is published or a stop is requested; what
  // arrived is then read at once.
  void Yield(LinkSenderState& state, int seconds) {
    // The waiting is done here and the library is then called with 0 seconds, because its own wait
    // would not notice a new queue file or a stop request.
    if (seconds > 0) WakeOf(state).Wait(connection_.Socket, seconds * 1000);
    int link_error = 0;
    entries_->Yield(connection_.Socket, connection_.TlsSession, state.LinkName, settings_.InterfaceVersion, 0,
                    &link_error);
    // Sets the flag only; a clean yield does not bring a link marked down up again. That is left
    // to the keep-alive and status checks.
    if (link_error) state.LinkDown = 1;
    // The answers just read may complete submits. Without completion threads this call is what
    // reports them.
    if (windowed_) windowed_->AfterYield();
  }
  // Frees the TLS session and closes the socket, when open.
  void CloseConnection() {
    // Called from Connect, EndSession and the destructor, so the record is reset at the end to
    // keep a later call from closing the same socket twice.
    FreeTlsSession(&connection_.TlsSession);
    if (connection_.Socket >= 0) CloseSocketGracefully(connection_.Socket);
    connection_ = SmppConnection{};
  }

  // Gives the claimed files back unchanged, for the cases where the message cannot be joined now.
  void ReleaseParts() {
    for (JoinedPart& p : parts_) ReleaseClaim(&p.claim);
    parts_.clear();
  }

  // Both drivers keep a reference to this record, so it is updated in place while a connection
  // runs and must not be replaced by another object.
  SmppLinkSettings settings_{};
  // Set by Connect; the helpers for keep-alive, status and yield use it unchecked, so they may run
  // only after a successful Connect.
  const SmppEntries* entries_ = nullptr;
  SmppConnection connection_;  // the sender's connection while it is open
  std::shared_ptr<ReceiveThreadBlock> receiver_;
  std::vector<JoinedPart> parts_;  // the other parts of a joined message
  void FinishParts(LinkSenderState& state, LinkMessage& msg, bool finished, bool success);

  // Declared before the driver, so that on destruction the driver, which reports to it, goes
  // first.
  std::unique_ptr<LinkOutcomes> sync_outcomes_;   // from the login to the end of a synchronous
  std::unique_ptr<SmppSyncDriver> sync_driver_;   // connection
  LinkDriver* driver_ = nullptr;      // while a connection runs
  SmppDriver* windowed_ = nullptr;    // the same while the connection submits windowed
  LinkOutcomes* outcomes_ = nullptr;  // the messages offered to it
};

// Turns one part of a long message into the whole message. Returns 1 when msg can go on, be it
// unchanged, joined or marked as a permanent failure; returns 0 when a part is missing, claimed
// elsewhere or unreadable, with the other claims given back.
int SmppBranch::Prepare(LinkSenderState&, LinkMessage& msg) {
  // Only forgets the entries, so FinishParts or ReleaseParts must have ended the previous
  // message's claims before.
  parts_.clear();
  if (!settings_.WDPAdaptation || settings_.UseTLV || !StartsWithNoCase(msg.FileName, "SAR-")) return 1;
  std::string base;
  uint32_t reference = 0, count = 0, number = 0;
  // A name that starts with "SAR-" but does not parse is treated as an ordinary message and sent
  // as it is.
  if (!ParsePartName(msg.FileName, &base, &reference, &count, &number)) return 1;
  if (count == 0 || number == 0) return 1;
  SMSMessageRecord& m = msg.Message;
  if (count > kMaxJoinedParts || number > count) {
    std::snprintf(msg.ErrorText, sizeof msg.ErrorText,
                  "Error:  Long message part %u of %u cannot be joined (at most %u parts)", number, count,
                  kMaxJoinedParts);
    msg.ForcePermanent = true;
    msg.FailureCode = 0x0B;
    return 1;
  }
  std::fprintf(stderr, "Debug:  segCount=%u, segNum=%u\r\n", count, number);
  for (uint32_t i = 1; i <= count; ++i) {
    // This part is the message itself, already claimed in msg.Claim; claiming it again would fail
    // or take it twice.
    if (i == number) continue;
    JoinedPart part;
    part.number = i;
    char wanted[256];
    // The name is rebuilt with the reference in upper-case hex without leading zeros: base "AB",
    // reference 31 and count 3 give "SAR-AB-1F-3-1.req" for part 1. The search ignores case.
    std::snprintf(wanted, sizeof wanted, "SAR-%s-%X-%u-%u.req", base.c_str(), reference, count, i);
    std::fprintf(stderr, "tempFilename=%s%s\r\n", msg.FolderPath, wanted);
    if (!FindNameNoCase(msg.FolderPath, wanted, part.name, sizeof part.name)) {
      ReleaseParts();
      return 0;
    }
    std::snprintf(part.path, sizeof part.path, "%s%s", msg.FolderPath, part.name);
    // On failure the parts claimed so far are given back. Otherwise two senders that started from
    // different parts could each hold what the other needs.
    if (ClaimFile(part.path, O_RDWR, &part.claim) != ClaimOk) {
      ReleaseParts();
      return 0;
    }
    parts_.push_back(part);
  }

  std::string header = HeaderWithoutConcatenation(m.UDH);
  // Only plain GSM 7-bit text can be decoded to characters. With another header element left, or
  // another coding, the parts' data is joined in its queue form.
  bool as_text = IsGSM7BitDCS(m.DCS) && header.empty();
  std::string joined;
  for (uint32_t i = 1; i <= count; ++i) {
    // Parts are joined in number order whichever of them started the join; the message's own
    // descriptor stands in for the number that has no entry in parts_.
    int fd = msg.Claim.fd;
    for (JoinedPart& p : parts_) {
      if (p.number == i) fd = p.claim.fd;
    }
    std::string text, data, udh;
    if (!ReadQueueFileText(fd, &text)) {
      ReleaseParts();
      return 0;
    }
    PartValues(text, &data, &udh);
    if (as_text) {
      // The length octet plus one for itself: a UDH starting with "05" gives 6. The septets of a
      // part begin after its header, so the unpacker needs this to find their start.
      int header_octets = udh.size() >= 2 ? HexDigitValue(udh[0]) * 16 + HexDigitValue(udh[1]) + 1 : 0;
      std::vector<char> out(kSmsDataSize + 16, '\0');
      UnpackGsm7HexToUTF8(data.c_str(), out.data(), out.size(), header_octets);
      joined += out.data();
    } else {
      // A writable, terminated copy, because the unescaping works in place.
      std::vector<char> value(data.begin(), data.end());
      value.push_back('\0');
      UnescapeQueueData(value.data());
      joined += value.data();
    }
  }
  // The size must stay below the field's to leave room for the terminator; otherwise CopyBounded
  // would cut the message and a truncated text would be sent.
  if (joined.size() >= sizeof m.Data) {
    std::snprintf(msg.ErrorText, sizeof msg.ErrorText,
                  "Error:  Joined long message of %u parts is longer than %u characters", count,
                  static_cast<unsigned>(sizeof m.Data - 1));
    // The parts stay claimed on purpose: AfterResult then has FinishParts record them as failed
    // and delete them together with this message.
    msg.ForcePermanent = true;
    msg.FailureCode = 0x0B;
    return 1;
  }
  CopyBounded(m.Data, joined.c_str(), sizeof m.Data);
  // Replaces the part's own header. The old one would still announce the message as one part of
  // several.
  CopyBounded(m.UDH, header.c_str(), sizeof m.UDH);
  // Data now holds UTF-8 text instead of hex, so the binary mark has to go with it.
  if (as_text) m.Binary = 0;
  return 1;
}

// Every submit goes through the connection's driver.
int32_t SmppBranch::Submit(LinkSenderState&, LinkMessage& msg) {
  // Reached only when no driver took the message; it then fails with an explanation rather than
  // being reported as sent.
  CopyBounded(msg.ErrorText, "SMPP Failure -- the connection has no driver", sizeof msg.ErrorText);
  return SMPP_RESULT_NO_RESPONSE;
}

bool SmppBranch::IsPermanentFailure(LinkSenderState& state, LinkMessage& msg) {
  return IsPermanentSmppResult(msg.Result, msg.Claim.fd, state.LinkName, msg.Message.RetryCount,
                               state.RetryLimit);
}

// Gives the other parts the fate of the message: recorded as sent or failed and then deleted when
// it is finished, released for a later attempt when it is not. Clearing the list makes a second
// call for the same message do nothing.
void SmppBranch::FinishParts(LinkSenderState& state, LinkMessage& msg, bool finished, bool success) {
  for (JoinedPart& p : parts_) {
    if (finished) {
      if (success) {
        RecordPartSent(state, msg.SubFolder, p.name, msg.Message, msg.SenderUsed);
      } else {
        // The record is made before the file is deleted, because it still needs the part's
        // descriptor and path.
        RecordPartFailed(state, p.claim.fd, p.path, msg.SubFolder, p.name, msg.Message, msg.SenderUsed,
                         msg.ErrorText);
      }
      DeleteQueueFile(p.path, &p.claim);
    } else {
      ReleaseClaim(&p.claim);
    }
  }
  parts_.clear();
}

// A message the skeleton finished itself (a joined message that cannot be
// sent) or never offered.
void SmppBranch::AfterResult(LinkSenderState& state, LinkMessage& msg, bool finished, bool success) {
  FinishParts(state, msg, finished, success);
}

}  // namespace

// ---- Public routines -------------------------------------------------------------------------

std::unique_ptr<LinkBranch> MakeSmppBranch() { return std::make_unique<SmppBranch>(); }

// A table set with SetSmppEntriesForTest takes precedence on each call. Otherwise the library is
// bound once, at the first call, with concurrent first calls waiting for it. A failed load is
// remembered as null for the life of the process.
const SmppEntries* GetSmppEntries() {
  if (const SmppEntries* test = g_test_entries.load()) return test;
  static const SmppEntries* bound = []() -> const SmppEntries* {
    if (!LoadSMPPLibrary()) return nullptr;
    // Static, so the address returned from the lambda stays valid.
    static SmppEntries e;
    e.SetReceiveMessageCallback = Entry<decltype(e.SetReceiveMessageCallback)>(kSMPPSetReceiveMessageCallback);
    e.Connect = Entry<decltype(e.Connect)>(kSMPPConnect);
    e.Bind = Entry<decltype(e.Bind)>(kSMPPBind);
    e.SubmitMessage = Entry<decltype(e.SubmitMessage)>(kSMPPSubmitMessage);
    e.Yield = Entry<decltype(e.Yield)>(kSMPPYield);
    e.CheckLinkStatus = Entry<decltype(e.CheckLinkStatus)>(kSMPPCheckLinkStatus);
    e.EnquireLink = Entry<decltype(e.EnquireLink)>(kSMPPEnquireLink);
    e.Unbind = Entry<decltype(e.Unbind)>(kSMPPUnbind);
    e.ErrorText = Entry<decltype(e.ErrorText)>(kSMPPErrorText);
    e.ReceiveFromAsyncQ = Entry<decltype(e.ReceiveFromAsyncQ)>(kSMPPReceiveFromAsyncQ);
    return &e;
  }();
  return bound;
}

// The table is not copied, so it must outlive every connection that uses it. Null goes back to the
// library's own entries.
void SetSmppEntriesForTest(const SmppEntries* entries) { g_test_entries.store(entries); }

// Adds the message's fields to its own options, separated by "; ". Options "A=1" with SubmitUser
// "joe", no ServiceType and Validity "24H" give "A=1; LocalUser=joe; Validity=24H".
void BuildSmppSubmitOptions(const SMSMessageRecord& m, char* options, size_t size) {
  CopyBoundedN(options, m.SMPPOptions, 749, size);
  auto append = [&](const char* key, const char* value) {
    if (!value[0]) return;
    if (options[0]) AppendBounded(options, "; ", size);
    AppendBounded(options, key, size);
    AppendBounded(options, value, size);
  };
  append("LocalUser=", m.SubmitUser);
  append("ServiceType=", m.ServiceType);
  append("Validity=", m.Validity);
}

bool IsPermanentSmppResult(int32_t result, int fd, const char* link, int32_t retry_count, int32_t retry_limit) {
  // The order of these checks decides. The configured reject list comes first, so an operator can
  // make even a throttling code permanent.
  if (IsSMPPRejectCode(result)) return true;
  // The age limit stands before the throttling exception, so a message cannot be kept forever by
  // an SMSC that goes on throttling.
  if (IsRetryMaxAgeExceeded(fd, link)) return true;
  if (result == kThrottled || result == kQueueFull) return false;
  // retry_count holds the attempts before this one. With a limit of 3, a count of 2 allows another
  // attempt (3 > 3 is false) and a count of 3 ends it.
  if (retry_count + 1 > retry_limit) return true;
  return result == 0x0B || result == 0x0A || result == 0x66;
}

void LoadSmppSet(int32_t, const char* section, SmppLinkSettings* settings) {
  SettingReports reports;
  // Bad values are logged at the load only. The periodic re-check passes null, so the same
  // complaint is not repeated each time.
  ReadAll(section, settings, &reports);
  for (const SettingReport& r : reports) DebugLog(kTag, r.Text().c_str());
  if (settings->ReceiveOnly) DebugLogFormat(kTag, "Receive only connection for %s", section);
}

int CheckReloadSmppSet(int32_t n, const char* section, SmppLinkSettings* settings) {
  // Only a positive n has the ModemN key compared. When it now names another link, the function
  // returns before it touches the record.
  if (n > 0) {
    char key[32], name[kLinkNameSize];
    std::snprintf(key, sizeof key, "Modem%d", n);
    CopyBounded(name, ConfigText(*CurrentGatewayConfig(), "SMSGW", key).c_str(), sizeof name);
    if (!EqualsNoCase(name, section)) {
      DebugLogFormat("CheckReloadSmppSet", "Connection settings have changed for %s, init required for %s.",
                     section, name);
      return 1;
    }
  }
  auto fresh = std::make_unique<SmppLinkSettings>();
  std::memset(fresh.get(), 0, sizeof *fresh);
  ReadAll(section, fresh.get(), nullptr);
  const SmppLinkSettings& f = *fresh;
  SmppLinkSettings& s = *settings;
  // The password is compared exactly, the other texts without regard to case. WindowSize counts
  // only as zero or not: going from 10 to 20 is no change here, going from 0 to 10 is.
  bool changed = f.InterfaceVersion != s.InterfaceVersion || !EqualsNoCase(f.UserName, s.UserName) ||
                 std::strcmp(f.Password, s.Password) != 0 || !EqualsNoCase(f.AddressRange, s.AddressRange) ||
                 !EqualsNoCase(f.SystemType, s.SystemType) || !EqualsNoCase(f.BindIP, s.BindIP) ||
                 f.Receive != s.Receive || f.ReceiveSingleConnection != s.ReceiveSingleConnection ||
                 f.WDPAdaptation != s.WDPAdaptation || f.UseSSL != s.UseSSL ||
                 f.SenderLocalPort != s.SenderLocalPort || f.SenderRemotePort != s.SenderRemotePort ||
                 f.ReceiverLocalPort != s.ReceiverLocalPort || f.ReceiverRemotePort != s.ReceiverRemotePort ||
                 (f.WindowSize == 0) != (s.WindowSize == 0) || f.ReceiveOnly != s.ReceiveOnly;
  if (f.ReceiveOnly && !s.ReceiveOnly) DebugLogFormat(kTag, "Receive only connection for %s", section);
  // Live keys are taken over even when a reconnection is due. The reconnecting ones are
  // deliberately not copied, so the record keeps describing the open connection and later calls
  // report the change again until LoadSmppSet reads it afresh.
  CopyBounded(s.FirstSenderAddress, f.FirstSenderAddress, sizeof s.FirstSenderAddress);
  CopyBounded(s.SenderAddressList, f.SenderAddressList, sizeof s.SenderAddressList);
  s.SenderAddressOverride = f.SenderAddressOverride;
  s.KeepAliveSeconds = f.KeepAliveSeconds;
  s.KeepAliveMs = f.KeepAliveMs;
  s.UseTLV = f.UseTLV;
  CopyBounded(s.RouteName, f.RouteName, sizeof s.RouteName);
  CopyBounded(s.Validity, f.Validity, sizeof s.Validity);
  s.DisableDeliveryReceipt = f.DisableDeliveryReceipt;
  s.CommandTimeout = f.CommandTimeout;
  // A switch between zero and non-zero is left out, because a running connection cannot change
  // between synchronous and windowed.
  if (f.WindowSize != 0 && s.WindowSize != 0) s.WindowSize = f.WindowSize;
  if (changed) {
    DebugLog("CheckReloadSmppSet", "Connection settings have changed, requiring a reconnection");
    return 1;
  }
  return 0;
}

void SetSmppSocketOptions(int sock) {
  int receive = 32768;
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
  // With SMPPNoDelay small requests leave at once and the send buffer keeps the system's size.
  // Otherwise the system may gather them, and a fixed send buffer is asked for.
  if (CurrentGatewayConfig()->Values.SMPPNoDelay) {
    int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  } else {
    int send = 16384;
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
  }
}

int SMPPReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid,
                               int dcs, const char* udh, const char* data, int flags, int binary,
                               const char* message_id, char* extra_parameters) {
  // The library may pass null for any of the texts; the logging and the string handling below need
  // real strings.
  link = link ? link : "";
  sender = sender ? sender : "";
  recipient = recipient ? recipient : "";
  udh = udh ? udh : "";
  data = data ? data : "";
  message_id = message_id ? message_id : "";
  const char* extra = extra_parameters ? extra_parameters : "";
  if (Settings.Debug || Runtime.Debug) {
    DebugLogFormat("SMPPReceiveMessageCallback",
                   "inbound message:  sender=%s, recip=%s, pid=%X, dcs=%X, msgFlags=%X, udh=%s, msg=%s%s%s",
                   sender, recipient, static_cast<unsigned>(pid), static_cast<unsigned>(dcs),
                   static_cast<unsigned>(flags), udh, data, extra[0] ? ", extraParms=" : "", extra);
  }
  // A message carrying this mark is neither logged nor accounted for here, but it is still
  // delivered below.
  if (!std::strstr(extra, "ResolveReceiptID=Yes")) {
    char original[150] = "";
    GetExtraParameter(extra, "ReceiptMsgIdOrig", original, sizeof original);
    // The mask reduces a sign-extended octet to its value: a dcs passed as -12 is logged as 0xF4
    // (244). The delivered message gets the number as it came.
    WriteSMSInLog(sender, link, recipient, binary, static_cast<unsigned>(pid) & 0xFF,
                  static_cast<unsigned>(dcs) & 0xFF, udh, data, message_id, original);
    if (Settings.AccountingExtended) {
      SMSAccountingCallback("SMSIN", "", recipient, "", sender, binary, static_cast<unsigned>(pid) & 0xFF,
                            static_cast<unsigned>(dcs) & 0xFF, udh, data, 0, nullptr, nullptr,
                            message_id, original, link, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }
  InboundMessage in;
  in.Sender = sender;
  in.Recipient = recipient;
  in.Udh = udh;
  in.Data = data;
  in.MessageId = message_id;
  in.Extra = extra;
  in.Pid = pid;
  in.Dcs = dcs;
  in.Flags = flags;
  in.Binary = binary;
  DeliverSmppInbound(link, in);
  // The extra parameters travel both ways. The delivery may have changed them, and the result is
  // written over the caller's buffer, which must therefore hold SMPP_EXTRA_PARAMETERS_SIZE
  // characters.
  if (extra_parameters) CopyBounded(extra_parameters, in.Extra.c_str(), SMPP_EXTRA_PARAMETERS_SIZE);
  return 1;
}
