/*
 * Builds the MMS PDUs and HTTP header blocks for an EAIF peer and posts them over a connection
 * that can be kept between requests. The PDU builders write fresh leading fields and copy the
 * others from the queued PDU through CopyField. ParseEaifServer supplies the target that
 * SendEaifRequest connects to. SendEaifRequest settles which connection to use, sends header and
 * PDU, and checks that the answer is whole. After an answer the caller must call
 * FinishEaifRequest, which decides whether the socket stays open; on a failure the connection is
 * already closed.
 */
#include "mmsc/connections/eaifroute.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/base64.h"
#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/text.h"
#include "gateway/encoders/wspvalues.h"
#include "http/httpclient.h"
#include "mmsc/connections/listeners.h"
#include "mmsc/connections/routehttptext.h"
#include "mmsc/connections/smtpreply.h"
#include "mmsc/delivery/charsetconvert.h"
#include "mmsc/delivery/wspcontenttype.h"
#include "common/heap.h"

namespace {

// These are the field codes as they stand in the PDU, top bit included, so they can be pushed to
// the output or compared with a name octet directly.
constexpr uint8_t kBcc = 0x81, kCc = 0x82, kContentType = 0x84, kDate = 0x85, kDeliveryReport = 0x86,
                  kDeliveryTime = 0x87, kExpiry = 0x88, kFrom = 0x89, kMessageClass = 0x8A, kMessageId = 0x8B,
                  kMessageType = 0x8C, kVersion = 0x8D, kPriority = 0x8F, kReadReport = 0x90, kStatus = 0x95,
                  kSubject = 0x96, kTo = 0x97, kTransactionId = 0x98;

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Writes seven bits per octet, highest group first, with the top bit set on all but the last. 300
// splits into 0x2C and 0x02 and goes out as 0x82 0x2C. Five digits hold any 32-bit value, and the
// do loop makes zero one octet.
void PutUintvar(std::vector<uint8_t>* out, uint32_t value) {
  uint8_t digits[5];
  int n = 0;
  do {
    digits[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value && n < 5);
  while (n > 1) out->push_back(static_cast<uint8_t>(digits[--n] | 0x80));
  out->push_back(digits[0]);
}

void PutText(std::vector<uint8_t>* out, std::string_view text) {
  // The text is cleaned before the NUL is added, since a NUL inside it would end the value early
  // and the rest would be read as further fields.
  std::string clean = HeaderLineValue(text);
  // A text whose first octet is above 0x7F would be read as another form.
  if (!clean.empty() && static_cast<uint8_t>(clean[0]) >= 0x80) out->push_back(0x7F);
  out->insert(out->end(), clean.begin(), clean.end());
  out->push_back(0);
}

void PutTransaction(std::vector<uint8_t>* out, uint32_t transaction) {
  // Eight hex digits and the NUL fill the array exactly; 0x1A2B becomes "00001A2B".
  char id[9];
  snprintf(id, sizeof id, "%08X", transaction);
  out->push_back(kTransactionId);
  PutText(out, id);
}

// Copies a whole header field of the queued PDU; false when it has none.
bool CopyField(const uint8_t* pdu, size_t size, uint8_t code, std::vector<uint8_t>* out) {
  // No field can be longer than the PDU that holds it, so a buffer of size + 1 has room for
  // whichever one is found.
  std::vector<uint8_t> field(size + 1);
  uint32_t length = 0;
  if (!FindMMSHeader(pdu, static_cast<uint32_t>(size), code, field.data(), &length,
                     static_cast<uint32_t>(field.size()))) {
    return false;
  }
  // The output is touched only on success, so a caller that gets false can append a default field
  // in its place.
  out->insert(out->end(), field.begin(), field.begin() + length);
  return true;
}

// Where the body of the queued PDU starts: after the Content-Type value, or
// at its end when it has none; null when the header is cut short.
const uint8_t* BodyStart(const uint8_t* pdu, const uint8_t* end) {
  // The header is walked as pairs of a name element and a value element. A name without a value,
  // or an element that WspElementEnd cannot close, gives null, which stops BuildEaifSendReq.
  const uint8_t* p = pdu;
  while (p < end) {
    uint8_t name = *p;
    const uint8_t* value = WspElementEnd(p, end);
    if (!value || value >= end) return nullptr;
    const uint8_t* next = WspElementEnd(value, end);
    if (!next) return nullptr;
    if (name == kContentType) return next;
    p = next;
  }
  return end;
}

}  // namespace

std::vector<uint8_t> BuildEaifSendReq(const uint8_t* pdu, size_t size, std::string_view sender,
                                      const std::vector<std::string>& recipients, bool read_receipt,
                                      uint32_t transaction, bool* wants_report) {
  std::vector<uint8_t> out;
  const uint8_t* end = pdu + size;
  const uint8_t* body = BodyStart(pdu, end);
  // An empty vector is the sign of failure, so this test comes before the first octet is written.
  if (!body) return out;
  out.reserve(size + 4096);
  out.push_back(kMessageType);
  out.push_back(0x80);
  PutTransaction(&out, transaction);
  out.push_back(kVersion);
  out.push_back(0x90);
  out.push_back(kFrom);
  std::string from = HeaderLineValue(sender);
  if (from.empty()) {
    // A value one octet long holding the Insert-address token: the peer is to fill in the sender.
    out.push_back(0x01);
    out.push_back(0x81);
  } else {
    // The length counts the 0x80 token and the closing NUL besides the text. A 10-character sender
    // gives 12 and one length octet, 0x0C; a 40-character one gives 42, written as 0x1F and then
    // the uintvar 0x2A.
    uint32_t length = static_cast<uint32_t>(from.size() + 2);
    if (length <= 30) {
      out.push_back(static_cast<uint8_t>(length));
    } else {
      out.push_back(0x1F);
      PutUintvar(&out, length);
    }
    out.push_back(0x80);
    out.insert(out.end(), from.begin(), from.end());
    out.push_back(0);
  }
  for (const std::string& recipient : recipients) {
    out.push_back(kTo);
    PutText(&out, EaifRoutingForm(recipient));
  }
  // The results are ignored on purpose: an optional field the queued PDU lacks is simply left out.
  CopyField(pdu, size, kSubject, &out);
  CopyField(pdu, size, kMessageClass, &out);
  CopyField(pdu, size, kExpiry, &out);
  CopyField(pdu, size, kDeliveryTime, &out);
  CopyField(pdu, size, kPriority, &out);
  // Remembering the position lets the copied field be examined in the output: its code is at
  // report_at and its value one octet later, where 0x80 means yes. *wants_report is written in
  // either case.
  size_t report_at = out.size();
  bool report = CopyField(pdu, size, kDeliveryReport, &out);
  if (wants_report) *wants_report = report && out.size() >= report_at + 2 && out[report_at + 1] == 0x80;
  if (read_receipt) CopyField(pdu, size, kReadReport, &out);
  // Content-Type must be the last field, because the body octets follow it directly. When the
  // queued PDU has none, BodyStart returned its end, so the insert below adds nothing after the
  // default type.
  if (!CopyField(pdu, size, kContentType, &out)) {
    out.push_back(kContentType);
    out.push_back(0xB3);
  }
  out.insert(out.end(), body, end);
  return out;
}

std::vector<uint8_t> BuildEaifDeliveryInd(const uint8_t* pdu, size_t size, std::string_view message_id,
                                          std::string_view to, uint32_t transaction) {
  std::vector<uint8_t> out;
  out.reserve(size + 4096);
  out.push_back(kMessageType);
  out.push_back(0x86);
  PutTransaction(&out, transaction);
  out.push_back(kVersion);
  out.push_back(0x90);
  out.push_back(kMessageId);
  PutText(&out, message_id);
  out.push_back(kTo);
  PutText(&out, to);
  CopyField(pdu, size, kDate, &out);
  // The status is required in the report, so a queued PDU without one is reported as Retrieved
  // instead of sending no status at all.
  if (!CopyField(pdu, size, kStatus, &out)) {
    out.push_back(kStatus);
    out.push_back(0x81);
  }
  return out;
}

std::string EaifSubjectText(const uint8_t* pdu, size_t size) {
  std::vector<uint8_t> field(size + 1);
  uint32_t length = 0;
  // Besides a missing field this catches an empty subject: the code and a lone NUL make a length
  // of 2.
  if (!FindMMSHeader(pdu, static_cast<uint32_t>(size), kSubject, field.data(), &length,
                     static_cast<uint32_t>(field.size())) ||
      length <= 2) {
    return std::string();
  }
  const uint8_t* p = field.data() + 1;
  const uint8_t* end = field.data() + length;
  constexpr size_t kSubjectMax = 150;  // 149 octets and the NUL of the old text field
  char charset[kWspNameSize] = "";
  // A first octet from 1 to 31 opens the form with a charset: a length, where 31 means a uintvar
  // follows, then the charset number, then the text. Any other first octet is plain text already,
  // and charset stays empty so that no conversion is done.
  if (*p >= 1 && *p <= 31) {
    uint32_t value_length = 0;
    if (*p == 31) {
      ++p;
      if (!DecodeUintvar(&p, end, &value_length)) return std::string();
    } else {
      value_length = *p++;
    }
    uint32_t mib = 0;
    if (!DecodeWspIntegerValue(&p, end, &mib)) return std::string();
    if (mib != 0) GetCharsetName(mib, charset, sizeof charset);
  }
  // 0x7F is the quote that PutText also writes before a text starting above 0x7F; it is not part
  // of the subject. The p < end test is needed because the charset number may have used up the
  // field.
  if (p < end && *p == 0x7F) ++p;
  // Converted whole first, then cut at 149 octets on a character's start: a
  // cut inside a UTF-8 sequence would leave a broken character (a lone
  // "=C3" once the subject is Q-encoded).
  char converted[600];
  CopyBoundedN(converted, reinterpret_cast<const char*>(p), static_cast<size_t>(end - p), sizeof converted);
  if (charset[0]) ConvertCharsetToUTF8(charset, sizeof charset, converted, sizeof converted);
  size_t n = strlen(converted);
  if (n >= kSubjectMax) {
    // If a two-octet character lies at indexes 148 and 149, converted[149] is a continuation
    // octet, so n steps back to 148 and the whole character is dropped.
    n = kSubjectMax - 1;
    while (n > 0 && (static_cast<unsigned char>(converted[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(converted, n);
}

// Splits text such as "peer:8080/in/mms" into HostPort "peer:8080" and Path "in/mms". A null
// server is read as empty text.
EaifTarget ParseEaifServer(const char* server) {
  EaifTarget target;
  std::string_view rest = server ? server : "";
  if (StartsNoCase(rest, "https://")) {
    target.Tls = true;
    rest.remove_prefix(8);
  } else if (StartsNoCase(rest, "http://")) {
    rest.remove_prefix(7);
  }
  size_t cut = rest.find('/');
  // A backslash counts as the separator only when there is no slash anywhere in the rest.
  if (cut == std::string_view::npos) cut = rest.find('\\');
  target.HostPort = std::string(rest.substr(0, cut));
  if (cut != std::string_view::npos) target.Path = std::string(rest.substr(cut + 1));
  char host[256] = "";
  int port = 0;
  SplitHostPort(target.HostPort.c_str(), host, sizeof host, &port);
  target.Host = host;
  // The range test must come before the cast: 70000 would otherwise wrap to 4464 in a uint16_t
  // instead of falling back to the scheme's default port.
  if (port <= 0 || port > 65535) port = target.Tls ? 443 : 80;
  target.Port = static_cast<uint16_t>(port);
  return target;
}

std::string RouteAuthorizationLine(std::string_view user, std::string_view password) {
  if (user.empty()) return std::string();
  std::string pair = HeaderLineValue(user) + ":" + HeaderLineValue(password);
  // Base64 needs four characters for each started group of three, plus the NUL. For 10 characters
  // that is 17, and this gives 13 + 8 = 21.
  std::vector<char> encoded(pair.size() * 4 / 3 + 8);
  Base64EncodeString(pair.c_str(), encoded.data(), encoded.size());
  return "Authorization: Basic " + std::string(encoded.data()) + "\r\n";
}

std::string RouteExtraHeaderLines(std::string_view extra) {
  // The extra lines are the route's own text; only whole lines are added
  // and the block never ends early through an empty line in them.
  std::string lines;
  while (!extra.empty()) {
    // When no "\n" is left, substr takes the whole rest, so a last line without a line end is
    // still added before the loop breaks.
    size_t eol = extra.find('\n');
    std::string line = HeaderLineValue(extra.substr(0, eol));
    // "A: 1\r\n\r\nB: 2" yields two lines: the middle one is empty once its CR is removed, and
    // writing it would end the header block there.
    if (!line.empty()) lines += line + "\r\n";
    if (eol == std::string_view::npos) break;
    extra.remove_prefix(eol + 1);
  }
  return lines;
}

std::string BuildEaifHeaderBlock(const EaifHeaderInput& in) {
  // The slash is written here because the path is kept without its leading one.
  std::string block = "POST /" + HeaderLineValue(in.Path) + " HTTP/1.1\r\n";
  block += RouteAuthorizationLine(in.UserName, in.Password);
  block += "Host: " + HeaderLineValue(in.HostPort) + "\r\n";
  block += "Content-Length: " + std::to_string(in.ContentLength) + "\r\n";
  block += "Content-Type: application/vnd.wap.mms-message\r\n";
  // HTTP/1.1 connections persist by default, so only the wish to close has to be stated.
  if (!in.KeepAlive) block += "Connection: close\r\n";
  if (!in.DeliveryReport && in.ReverseCharging) block += "x-nokia-mmsc-charged-party: Recipient\r\n";
  if (in.DeliveryReport || in.DeliverForm) {
    block += "x-nokia-mmsc-version: 2.0\r\n";
    block += in.DeliveryReport ? "x-nokia-mmsc-message-type: DeliveryReport\r\n"
                               : "x-nokia-mmsc-message-type: MultiMediaMessage\r\n";
    if (!in.From.empty()) block += "x-nokia-mmsc-from: " + HeaderLineValue(in.From) + "\r\n";
    if (!in.MessageId.empty()) block += "x-nokia-mmsc-message-id: " + HeaderLineValue(in.MessageId) + "\r\n";
    for (const std::string& to : in.To) {
      std::string line = "x-nokia-mmsc-to: " + HeaderLineValue(to) + "\r\n";
      // The limit is tested for each line against the block built so far, so an overlong recipient
      // is skipped while a shorter one after it can still fit.
      if (block.size() + line.size() <= kEaifHeaderRecipientLimit) block += line;
    }
  }
  block += RouteExtraHeaderLines(in.ExtraHeader);
  block += "\r\n";
  return block;
}

// The session is freed before the socket it runs over is closed. Resetting both handles makes a
// second call harmless, so failure paths may close without checking first.
void CloseEaifConnection(EaifConnection* connection) {
  if (connection->Session) FreeTlsSession(connection->Session);
  connection->Session = 0;
  if (connection->Socket >= 0) CloseSocketGracefully(connection->Socket);
  connection->Socket = -1;
  connection->PeerCloses = false;
  connection->Reused = false;
  connection->Peer.clear();
}

// On every result but Answered the connection is left closed and *response is null, so the caller
// owns a buffer only with Answered.
EaifSendResult SendEaifRequest(EaifConnection* connection, const EaifTarget& target, bool keep_alive,
                               const std::string& header, const std::vector<uint8_t>& pdu,
                               uint32_t timeout_seconds, char** response, uint32_t* response_length,
                               std::string* failure_text, const char* label) {
  const std::string prefix = std::string(label ? label : "EAIF") + " - ";
  *response = nullptr;
  *response_length = 0;
  connection->Reused = false;
  // A connection kept for another peer (the route's Server changed) is not
  // reused.
  std::string peer = (target.Tls ? "https://" : "http://") + target.Host + ":" + std::to_string(target.Port);
  // Closing sets Socket to -1, so the tests that follow fall through to opening a new connection.
  if (connection->Socket >= 0 && connection->Peer != peer) CloseEaifConnection(connection);
  if (keep_alive && connection->Socket >= 0) {
    // The peer may have closed the idle connection since the last request, so it is checked before
    // reuse.
    if (IsSocketConnected(connection->Socket)) {
      DebugLog("SendRouteBatch", "Re-using keep-alive connection");
      connection->Reused = true;
    } else {
      DebugLog("SendRouteBatch", "Error Re-using keep-alive connection");
      CloseEaifConnection(connection);
    }
  } else if (connection->Socket >= 0) {
    CloseEaifConnection(connection);
  }
  // Here either the old connection is reused or Socket is -1, so storing the new socket below
  // cannot lose an open one.
  if (!connection->Reused) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
      *failure_text = prefix + "general socket error";
      return EaifSendResult::ConnectFailed;
    }
    BindLocalAddress(sock, 0);
    char host[256];
    CopyBounded(host, target.Host.c_str(), sizeof host);
    if (InetServerConnect(sock, host, sizeof host, target.Port) != 0) {
      *failure_text = prefix + "unable to connect to server " + target.HostPort;
      // The socket does not belong to the connection yet, so it is closed directly; once it is
      // stored below, CloseEaifConnection takes care of it.
      close(sock);
      return EaifSendResult::ConnectFailed;
    }
    connection->Socket = sock;
    connection->PeerCloses = false;
    connection->Peer = peer;
    if (target.Tls) {
      // The peer must prove it is the Server host; nothing goes in clear.
      char message[OXELTLS_INIT_MESSAGE_SIZE] = "";
      // If the TLS entries are not ready the session is 0 and the route fails just as after a
      // failed handshake; there is no fallback to plain HTTP.
      TlsSession session = TlsEntriesReady() ? StartTlsClientSession(sock, target.Host.c_str(), message) : 0;
      if (!session) {
        if (message[0]) DebugLog("SendRouteBatch", message);
        *failure_text = prefix + "unable to negotiate SSL/TLS connection with server " + target.HostPort;
        CloseEaifConnection(connection);
        return EaifSendResult::TlsFailed;
      }
      connection->Session = session;
      DebugLog("SendRouteBatch", "SSL OK");
    }
  }
  // Header and PDU go in one send: two small writes would wait out the
  // peer's delayed acknowledgement on every request.
  std::string request = header;
  request.append(reinterpret_cast<const char*>(pdu.data()), pdu.size());
  // A plain route passes session 0 here, so both kinds of route share one send and one wait.
  if (!SendData(connection->Socket, connection->Session, request.data(), static_cast<uint32_t>(request.size()))) {
    *failure_text = prefix + "timeout waiting for response from server";
    // The failure text equals the one for a missing answer; only the result tells SendFailed from
    // NoAnswer.
    CloseEaifConnection(connection);
    return EaifSendResult::SendFailed;
  }
  *response_length = HttpResponseWait(connection->Socket, connection->Session, response, 0, timeout_seconds);
  // An answer cut short of its Content-Length is no answer: the peer may
  // not have finished deciding, so the batch is tried again.
  bool complete = *response_length != 0 && *response;
  if (complete) {
    uint32_t head = HttpHeaderLength(*response);
    char declared[24] = "";
    GetHttpHeaderField(*response, "Content-Length:", declared, sizeof declared);
    // With a header of 120 bytes, 400 received and 300 declared, 280 < 300 makes the answer
    // incomplete. Without a Content-Length, any answer with a recognised header block counts as
    // complete.
    if (head == 0 || (declared[0] && *response_length - head < HttpContentLength(*response))) complete = false;
  }
  if (!complete) {
    if (*response) GWfree(*response);
    *response = nullptr;
    *failure_text = prefix + "timeout waiting for response from server";
    // The connection cannot be kept: a late answer to this request would be read as the answer to
    // the next one.
    CloseEaifConnection(connection);
    return EaifSendResult::NoAnswer;
  }
  return EaifSendResult::Answered;
}

void FinishEaifRequest(EaifConnection* connection, bool keep_alive, bool peer_closes) {
  // After a failed send there is no socket left, so calling this then does nothing.
  if (connection->Socket < 0) return;
  if (!keep_alive || peer_closes || !IsSocketConnected(connection->Socket)) CloseEaifConnection(connection);
}
