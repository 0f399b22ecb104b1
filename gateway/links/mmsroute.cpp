/*
 * Passes a fetched MMS on along a link's route, either into the VASP queue or, when the route
 * holds an "@", by HTTP POST to an MMSC on this machine. The caller takes a settings snapshot, may
 * let the Subject replace the route, and then calls the VASP routine, which itself branches off to
 * the e-mail one. Header fields are looked up by their one-byte code in the message and, where
 * given, in the notification that announced it. Both routing functions return 1 when the message
 * was queued or accepted and 0 otherwise.
 */
#include "gateway/links/mmsroute.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/sockets.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "gateway/encoders/mmsparts.h"
#include "gateway/encoders/wspvalues.h"
#include "gateway/links/linksender.h"
#include "http/httpclient.h"
#include "store/queuedirs.h"
#include "store/storesettings.h"
#include "store/vaspqueue.h"

namespace {

constexpr char kTagEmbed[] = "CheckEmbedSenderAddress";
constexpr char kTagVasp[] = "RouteInboundMMSToVASP";
constexpr char kTagEMail[] = "RouteInboundMMSToEMail";
// Bounds the address text alone; a "/TYPE=" suffix is added on top of it.
constexpr size_t kAddressMax = 249;
constexpr size_t kSubjectMax = 499;
constexpr uint32_t kMMSCAnswerSeconds = 1800;

// The first field of the code in the message, else the notification.
bool FindField(uint8_t code, const uint8_t* message, uint32_t message_length, const uint8_t* notification,
               uint32_t notification_length, std::string* field) {
  uint8_t buffer[4096];
  uint32_t n = 0;
  // A null buffer is skipped, so a caller restricts the search to one source by passing null for
  // the other. The field returned starts with its code byte, which is why readers begin at index
  // 1.
  if ((message && FindMMSHeader(message, message_length, code, buffer, &n, sizeof buffer)) ||
      (notification && FindMMSHeader(notification, notification_length, code, buffer, &n, sizeof buffer))) {
    field->assign(reinterpret_cast<const char*>(buffer), n);
    return true;
  }
  return false;
}

// Tells a text from the other value forms by its first byte: below 0x20 stands a length, from 0x80
// up a token or short integer. A position past the end gives false, so callers need no size check
// of their own.
bool IsTextStart(const std::string& value, size_t at) {
  return at < value.size() && static_cast<uint8_t>(value[at]) >= 0x20 && static_cast<uint8_t>(value[at]) <= 0x7F;
}

// The text at a position of a field, up to its NUL, cut at a line break and
// at max characters.
std::string TextOf(const std::string& field, size_t at, size_t max) {
  std::string text;
  while (at < field.size() && field[at] && field[at] != '\r' && field[at] != '\n' && text.size() < max)
    text.push_back(field[at++]);
  return text;
}

// The text of a text-valued field (code and value), empty when its value is
// not a text.
std::string TextField(const std::string& field, size_t max) {
  return IsTextStart(field, 1) ? TextOf(field, 1, max) : std::string();
}

// The address with its "/TYPE=" value replaced by "VASP:" and the route, or
// "/TYPE=VASP:" and the route appended.
std::string WithVaspType(const std::string& address, const char* route) {
  // The 6 keeps "/TYPE=" itself, and whatever followed it is dropped: "+15550100/TYPE=PLMN" with
  // route "news" becomes "+15550100/TYPE=VASP:news".
  const char* type = FindNoCase(address.c_str(), "/TYPE=");
  if (type) return address.substr(0, static_cast<size_t>(type - address.c_str()) + 6) + "VASP:" + route;
  return address + "/TYPE=VASP:" + route;
}

std::string CharsetName(uint32_t mib) {
  char name[kWspNameSize];
  DecodeWellKnownCharset(mib, name, sizeof name);
  return name;
}

// The sender of a From field (code, value length, address-present token,
// address): a text as it is; the charset form as "?charset?text", or the text
// alone in utf-8. Empty for any other form.
std::string FromAddress(const std::string& field) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(field.data()) + 1;
  const uint8_t* end = reinterpret_cast<const uint8_t*>(field.data()) + field.size();
  // A WSP value length is one byte up to 30, while 31 announces a longer length in uintvar form. A
  // larger byte is no length, so the field is refused.
  if (p >= end || *p > 31) return std::string();
  uint32_t length = *p++;
  if (length == 31 && !DecodeUintvar(&p, end, &length)) return std::string();
  // The length comes from the message, so it is checked against the bytes left before it becomes
  // the new end. Zero is refused because the token is read next.
  if (static_cast<size_t>(end - p) < length || length == 0) return std::string();
  end = p + length;
  if (*p++ != 0x80) return std::string();
  std::string value(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
  if (IsTextStart(value, 0)) return TextOf(value, 0, kAddressMax);
  if (p >= end || *p > 31) return std::string();
  uint32_t inner = *p++;
  if (inner == 31 && !DecodeUintvar(&p, end, &inner)) return std::string();
  if (static_cast<size_t>(end - p) < inner) return std::string();
  const uint8_t* inner_end = p + inner;
  uint32_t mib = 0;
  if (!DecodeWspIntegerValue(&p, inner_end, &mib)) return std::string();
  std::string text = TextOf(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(inner_end - p)), 0,
                            kAddressMax);
  std::string charset = CharsetName(mib);
  if (CompareTextNoCase(charset.c_str(), "utf-8") == 0) return text;
  return "?" + charset + "?" + text;
}

// The local MMSC is reached only on this machine: the internal account's
// password never leaves it.
bool IsLocalHost(const std::string& host) {
  in_addr address;
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return (ntohl(address.s_addr) >> 24) == 127;
  return CompareTextNoCase(host.c_str(), "localhost") == 0;
}

}  // namespace

InboundMMSRouteSettings CurrentInboundMMSRouteSettings() {
  // The shared pointer must outlive v, which refers into the configuration it holds.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  const GatewaySettings& v = config->Values;
  InboundMMSRouteSettings s;
  s.EmbedSenderAddressEnabled = v.EmbedSenderAddressEnabled;
  s.EmbedSenderDefaultDomain = v.EmbedSenderDefaultDomain;
  s.DomainName = CurrentStoreConfig()->Values.MmscDomainName;
  // An unset address or port falls back to the local default, and that address passes the
  // IsLocalHost check made before sending.
  s.MmscIPAddress = v.MmscIPAddress[0] ? v.MmscIPAddress : "127.0.0.1";
  s.MmscWebPort = v.MmscWebPort ? v.MmscWebPort : 8080;
  s.LocalSystemPassword = v.LocalSystemPassword;
  return s;
}

// Overwrites route in place when the Subject carries "(FM:address)"; each early return leaves it
// as it was. It has to run before the routing, since the "@" it puts into route is what selects
// the e-mail branch there.
void CheckEmbedSenderAddress(const InboundMMSRouteSettings& settings, const uint8_t* message_buffer,
                             uint32_t message_offset, uint32_t message_length, char* route, size_t route_size) {
  if (!settings.EmbedSenderAddressEnabled || !message_buffer || !route) return;
  const uint8_t* message = message_buffer + message_offset;
  std::string field;
  if (!FindField(0x96, message, message_length, nullptr, 0, &field)) return;
  std::string subject;
  if (IsTextStart(field, 1)) {
    subject = TextOf(field, 1, kSubjectMax);
  } else if (field.size() > 1 && static_cast<uint8_t>(field[1]) <= 31) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(field.data()) + 1;
    const uint8_t* end = reinterpret_cast<const uint8_t*>(field.data()) + field.size();
    uint32_t length = *p++;
    uint32_t mib = 0;
    // The declared length must fit in the field before value_end is formed from it; otherwise the
    // subject stays empty and no marker is found.
    if ((length != 31 || DecodeUintvar(&p, end, &length)) && static_cast<size_t>(end - p) >= length) {
      const uint8_t* value_end = p + length;
      if (DecodeWspIntegerValue(&p, value_end, &mib))
        subject = TextOf(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(value_end - p)), 0,
                         kSubjectMax);
    }
  }
  DebugLogFormat(kTagEmbed, "Subject: %s", subject.c_str());
  const char* marker = FindNoCase(subject.c_str(), "(FM:");
  if (!marker) return;
  const char* p = SkipBlanks(marker + 4);
  std::string address;
  while (*p && *p != ')' && static_cast<unsigned char>(*p) > 32) {
    if (address.size() < kEmbeddedAddressMax) address.push_back(*p);
    ++p;
  }
  if (address.empty()) return;
  if (address.find('@') == std::string::npos) {
    const std::string& domain =
        !settings.EmbedSenderDefaultDomain.empty() ? settings.EmbedSenderDefaultDomain : settings.DomainName;
    // Without a domain the address is no e-mail address: the route stays.
    if (domain.empty()) return;
    address += "@" + domain;
    if (address.size() > kEmbeddedAddressMax) address.resize(kEmbeddedAddressMax);
  }
  DebugLogFormat(kTagEmbed, "Route from the subject: %s", address.c_str());
  CopyBounded(route, address.c_str(), route_size);
}

int RouteInboundMMSToVASP(const InboundMMSRouteSettings& settings, const char* route, const char* recipient_in,
                          const uint8_t* notification, uint32_t notification_length,
                          const uint8_t* message_buffer, uint32_t message_offset, uint32_t message_length) {
  if (!route || !message_buffer) return 0;
  const uint8_t* message = message_buffer + message_offset;
  std::string recipient = recipient_in ? std::string(recipient_in).substr(0, kAddressMax) : std::string();
  if (std::strchr(route, '@')) {
    DebugLogFormat(kTagEMail, "Routing inbound MMS to e-mail address:  %s", route);
    return RouteInboundMMSToEMail(settings, route, notification, notification_length, message_buffer,
                                  message_offset, message_length);
  }
  std::string type;
  // Type 0x86 is a delivery report, and a type found nowhere counts as a report too. The message
  // is asked first, so the notification's type matters just when the message has none.
  bool report = !FindField(0x8C, message, message_length, notification, notification_length, &type) ||
                (type.size() >= 2 && static_cast<uint8_t>(type[1]) == 0x86);
  DebugLogFormat(kTagVasp, "Routing inbound MMS to VASP:  %s", route);

  VASPQueueEntry entry;
  // For a report the given recipient is the one to be told, so it becomes Recip1. Clearing it
  // makes the next step read To (0x97), the party the report is about, which then serves as
  // sender. For other messages To merely fills in for a missing recipient.
  if (report && !recipient.empty()) {
    entry.Recip1 = WithVaspType(recipient, route);
    recipient.clear();
  }
  std::string field;
  if (recipient.empty() && FindField(0x97, message, message_length, nullptr, 0, &field))
    recipient = TextField(field, kAddressMax);
  if (report) {
    std::string sender = recipient;
    // The type is cut off first so that it is not doubled: "+15550100/TYPE=PLMN" and "+15550100"
    // both end as "+15550100/TYPE=PLMN". An e-mail address stays without a type.
    const char* type_part = FindNoCase(sender.c_str(), "/TYPE=");
    if (type_part) sender.resize(static_cast<size_t>(type_part - sender.c_str()));
    if (!sender.empty() && sender.find('@') == std::string::npos) sender += "/TYPE=PLMN";
    entry.SenderAddress = sender;
  } else if (!recipient.empty()) {
    entry.Recip1 = WithVaspType(recipient, route);
  }
  if (FindField(0x8B, message, message_length, notification, notification_length, &field))
    entry.MessageID = TextField(field, 499);
  // From is skipped for reports because it would replace the sender just derived from To.
  if (!report && FindField(0x89, message, message_length, notification, notification_length, &field))
    entry.SenderAddress = FromAddress(field);

  char folder[kQueueFolderSize];
  GetVASPQBaseDir(folder);
  char path[kQueueFolderSize];
  if (!folder[0] || !WriteVASPQueueEntry(folder, message, message_length, entry, path)) return 0;
  DebugLogFormat(kTagVasp, "Queued %s", path);
  return 1;
}

// Turns a retrieved message (type 0x84) into a send request (0x80) addressed to the route alone,
// and returns an empty string for any other type. The order matters: MMS encapsulation wants type,
// transaction id (0x98) and version (0x8D) first, and the content type last.
std::string BuildEMailRouteRequest(const char* address, const uint8_t* notification, uint32_t notification_length,
                                   const uint8_t* message, uint32_t message_length) {
  std::string type;
  if (!FindField(0x8C, message, message_length, notification, notification_length, &type) || type.size() < 2 ||
      static_cast<uint8_t>(type[1]) != 0x84)
    return std::string();
  constexpr size_t kBlockMax = 2048;
  std::string block = "\x8C\x80";
  auto add = [&](const std::string& field) {
    // A field that does not fit is left out whole, never cut, and a later, shorter one may still
    // go in: at 2000 bytes a field of 100 is dropped but one of 20 is added. The body is appended
    // past this limit.
    if (block.size() + field.size() <= kBlockMax) block += field;
  };
  std::string field;
  if (FindField(0x98, message, message_length, notification, notification_length, &field)) add(field);
  if (FindField(0x8D, message, message_length, notification, notification_length, &field)) add(field);
  std::string to = "\x97";
  for (const char* p = address; *p && *p != '\r' && *p != '\n'; ++p) to.push_back(*p);
  to.push_back('\0');
  add(to);
  if (FindField(0x89, message, message_length, notification, notification_length, &field)) add(field);
  // Cc (0x82) and Bcc (0x81) stay out: the MMSC would send the message to
  // them again.
  for (unsigned code = 0x85; code <= 0x98; ++code) {
    // These codes were written above, except the message's own To (0x97), which is replaced by the
    // route address so that the original recipients do not get the message again.
    if (code == 0x89 || code == 0x8C || code == 0x8D || code == 0x97 || code == 0x98) continue;
    if (FindField(static_cast<uint8_t>(code), message, message_length, notification, notification_length, &field))
      add(field);
  }
  // The content type comes last because the body it describes follows directly.
  if (FindField(0x84, notification, notification_length, message, message_length, &field)) add(field);
  const uint8_t* body = FindMMSBody(message, message_length);
  if (body) block.append(reinterpret_cast<const char*>(body), static_cast<size_t>(message + message_length - body));
  return block;
}

int RouteInboundMMSToEMail(const InboundMMSRouteSettings& settings, const char* address,
                           const uint8_t* notification, uint32_t notification_length,
                           const uint8_t* message_buffer, uint32_t message_offset, uint32_t message_length) {
  if (!address || !message_buffer) return 0;
  const uint8_t* message = message_buffer + message_offset;
  std::string request = BuildEMailRouteRequest(address, notification, notification_length, message, message_length);
  if (request.empty()) {
    DebugLogFormat(kTagEMail, "Not a retrieved message: not sent to %s", address);
    return 0;
  }
  const std::string& host = settings.MmscIPAddress;
  if (!IsLocalHost(host)) {
    DebugLogFormat(kTagEMail, "The MMSC address %s is not on this machine: the message is not sent", host.c_str());
    return 0;
  }
  // The password stands inside the request line, where a blank would end the path and a line break
  // would start a new header. The cast keeps bytes from 0x80 up from comparing as negative and
  // being refused.
  for (char c : settings.LocalSystemPassword) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      DebugLogFormat(kTagEMail, "The internal account's password cannot travel in a request line");
      return 0;
    }
  }
  // Close-on-exec keeps the connection from being inherited by programs the gateway starts. From
  // here on each path must close the socket.
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return 0;
  if (ConnectToHost(sock, host.c_str(), settings.MmscWebPort) != 0) {
    DebugLogFormat(kTagEMail, "Unable to connect to %s:%u", host.c_str(), static_cast<unsigned>(settings.MmscWebPort));
    close(sock);
    return 0;
  }
  std::string head = "POST /localSystem=" + settings.LocalSystemPassword + " HTTP/1.0\r\n";
  head += "Content-type: application/vnd.wap.mms-message\r\n";
  // The length counts the header block and body but not this head. The request contains NUL bytes,
  // so it is sent by data and size rather than as a C string.
  head += "Content-length: " + std::to_string(request.size()) + "\r\n\r\n";
  int sent = SendData(sock, 0, head.data(), static_cast<uint32_t>(head.size())) &&
             SendData(sock, 0, request.data(), static_cast<uint32_t>(request.size()));
  if (!sent) {
    DebugLogFormat(kTagEMail, "Error sending to %s:%u", host.c_str(), static_cast<unsigned>(settings.MmscWebPort));
    close(sock);
    return 0;
  }
  char* answer = nullptr;
  uint32_t length = HttpResponseWait(sock, 0, &answer, 0, kMMSCAnswerSeconds);
  // The answer sits in its own buffer, so the socket can go before it is parsed; the buffer is
  // freed at the end.
  close(sock);
  int result = 0;
  if (!answer) {
    DebugLogFormat(kTagEMail, "Invalid response from MMSC");
  } else if (length > 0) {
    // Only a status line with the status 200 is an acceptance.
    unsigned status = 0;
    // The status follows the first blank: "HTTP/1.0 200 OK" is read as 2, 20, 200. The bound of
    // 1000 in the loop stops a long run of digits from overflowing the number.
    const char* blank = std::strchr(answer, ' ');
    if (TextStartsWithNoCase(answer, "HTTP/") && blank) {
      const char* p = SkipBlanks(blank);
      while (*p >= '0' && *p <= '9' && status < 1000) status = status * 10 + static_cast<unsigned>(*p++ - '0');
    }
    if (status == 200) {
      result = 1;
    } else {
      DebugLogFormat(kTagEMail, "Error code %u from MMSC", status);
    }
  }
  if (answer) GWfree(answer);
  return result;
}
