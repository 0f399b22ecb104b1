/*
 * Builds the mail texts of an MM4 route, a forwarded message or a delivery or read report, from a
 * queued PDU and the route's settings. Address, id and subject values lose CR, LF and NUL first,
 * so none of them can start a new header line. Fields are read from the PDU by a bounded walk that
 * starts afresh for each one. The Generic setting chooses plain internet mail, which leaves out
 * the X-Mms lines and gives addresses a mail domain. A forward also converts the content to MIME,
 * and signals failure with an empty result and an error text.
 */
#include "mmsc/connections/mm4mail.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/base64.h"
#include "gateway/encoders/octets.h"
#include "gateway/encoders/wspvalues.h"
#include "mmsc/connections/eaifroute.h"
#include "mmsc/connections/recipientlist.h"
#include "mmsc/delivery/multipartconv.h"
#include "mmsc/delivery/routepatterns.h"

std::string Mm4LineValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // The characters are dropped and not replaced: "ab", CR, LF, "cd" becomes "abcd".
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

namespace {

constexpr uint8_t kContentType = 0x84;

// Every value from the PDU, the entry or the route goes through this.
std::string Clean(std::string_view value) { return Mm4LineValue(value); }

bool HasAt(std::string_view s) { return s.find('@') != std::string_view::npos; }

// The domain that addresses without one get: Domain, else the sender's.
std::string MailDomain(const Mm4MailInput& in) { return Clean(in.Domain.empty() ? in.SenderDomain : in.Domain); }

// The part before "/TYPE=" (any case).
std::string BeforeType(std::string_view address) {
  std::string text(address);
  // The bound keeps all six characters of the comparison inside the text. "1234/TYPE=PLMN" gives
  // "1234", and a text without the marker comes back whole.
  for (size_t i = 0; i + 6 <= text.size(); ++i) {
    if (strncasecmp(text.c_str() + i, "/TYPE=", 6) == 0) return text.substr(0, i);
  }
  return text;
}

// The value span of the first header field with the code, up to
// Content-Type; false when absent or the header is cut short.
bool FieldValue(const uint8_t* pdu, size_t size, uint8_t code, const uint8_t** value, const uint8_t** next) {
  const uint8_t* end = pdu + size;
  const uint8_t* p = pdu;
  while (p < end) {
    uint8_t name = *p;
    const uint8_t* v = WspElementEnd(p, end);
    if (!v || v >= end) return false;
    const uint8_t* n = WspElementEnd(v, end);
    if (!n) return false;
    // The code is compared before the stop at Content-Type, so that field can be asked for too, as
    // BuildMm4Forward does. For it, next is the first octet of the body.
    if (name == code) {
      *value = v;
      *next = n;
      return true;
    }
    if (name == kContentType) return false;
    p = n;
  }
  return false;
}

int ShortValue(const uint8_t* pdu, size_t size, uint8_t code) {
  const uint8_t* v = nullptr;
  const uint8_t* n = nullptr;
  // No octet equals -1, so an absent field cannot be mistaken for a value and lands in the
  // callers' default branch. For a longer value only the first octet is returned.
  if (!FieldValue(pdu, size, code, &v, &n) || v >= n) return -1;
  return *v;
}

// A text field counts when its first octet is printable (at most 99
// characters kept).
std::string TextValue(const uint8_t* pdu, size_t size, uint8_t code) {
  const uint8_t* v = nullptr;
  const uint8_t* n = nullptr;
  if (!FieldValue(pdu, size, code, &v, &n) || v >= n || *v < 0x20 || *v > 0x7F) return std::string();
  const uint8_t* stop = std::find(v, n, static_cast<uint8_t>(0));
  // The cap applies to the octets read, before cleaning, and find stops at the end of the value
  // when there is no terminator.
  return Clean(std::string_view(reinterpret_cast<const char*>(v), std::min<size_t>(stop - v, 99)));
}

// "Subject: " line; 8-bit or control characters make it an encoded word.
std::string SubjectLine(const std::string& subject) {
  std::string text = Clean(subject);
  bool encode = std::any_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<uint8_t>(c);
    return u >= 0x80 || u < 0x20 || u == 0x7F;
  });
  if (!encode) return "Subject: " + text + "\r\n";
  // Each octet can grow to three characters, as C3 A9 grows to =C3=A9, and one more is needed for
  // the NUL. The encoder works in place on this zero-filled buffer.
  std::vector<char> buffer(text.size() * 3 + 1, 0);
  memcpy(buffer.data(), text.data(), text.size());
  QEncodeText(buffer.data(), buffer.size());
  std::string encoded(buffer.data());
  // The encoder leaves ESC and DEL as they are; a header carries neither.
  std::string out;
  for (char c : encoded) {
    auto u = static_cast<uint8_t>(c);
    // ESC, for example, becomes =1B, which is valid in the encoded word.
    if (u < 0x20 || u == 0x7F) {
      char hex[4];
      snprintf(hex, sizeof hex, "=%02X", u);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return "Subject: =?utf-8?Q?" + out + "?=\r\n";
}

std::string ExtraLines(const std::string& extra) {
  if (extra.empty()) return std::string();
  // Whole lines only: a value that would end the header block is dropped.
  std::string out;
  size_t pos = 0;
  // A position equal to the size is allowed: after a final newline it gives one empty piece, which
  // is dropped, and the loop ends because no further newline is found.
  while (pos <= extra.size()) {
    size_t end = extra.find('\n', pos);
    std::string line = Clean(extra.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (!line.empty()) out += line + "\r\n";
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

std::string RoutingForm(std::string_view address) { return EaifRoutingForm(Clean(address)); }

std::string ShownAddress(std::string_view address, const Mm4MailInput& in) {
  return in.Generic ? Mm4MailForm(address, in) : RoutingForm(address);
}

std::string FoldedList(const char* name, const std::vector<std::string>& list) {
  std::string line = name;
  // The blank after each line break marks a folded header line; without it the next address would
  // be read as a header of its own. One address stays on the first line.
  for (size_t i = 0; i < list.size(); ++i) line += (i ? ",\r\n " : "") + list[i];
  return line + "\r\n";
}

// The local message id in its external form ("/" turned into ".").
std::string ExternalId(std::string_view id) {
  std::string out = Clean(id);
  std::replace(out.begin(), out.end(), '/', '.');
  return out;
}

}  // namespace

std::string GetDomainForHost(std::string_view host_text, const std::string& mapping, const std::string& fallback) {
  // Only the part before the first "/" is matched, and of that at most 149 characters.
  std::string host(host_text.substr(0, host_text.find('/')));
  host = host.substr(0, 149);
  size_t pos = 0;
  // The mapping is a run of "pattern=domain" entries separated by NUL, and an empty entry ends it.
  // The final entry may lack its NUL.
  while (pos < mapping.size() && mapping[pos] != '\0') {
    size_t end = mapping.find('\0', pos);
    if (end == std::string::npos) end = mapping.size();
    std::string line = mapping.substr(pos, end - pos);
    size_t eq = line.find('=');
    // The first matching entry wins, so narrow patterns must come before wide ones. An entry
    // without "=" is skipped, and an empty domain after "=" is returned as it is, not replaced by
    // the fallback.
    if (eq != std::string::npos && CheckPatternMatch(line.substr(0, eq).c_str(), host.c_str())) {
      return line.substr(eq + 1);
    }
    pos = end + 1;
  }
  return fallback;
}

std::string Mm4MailForm(std::string_view address, const Mm4MailInput& in) {
  std::string text = Clean(address);
  if (HasAt(text)) return text;
  // With domain D, "1234/TYPE=PLMN" becomes "1234@D".
  return BeforeType(text) + "@" + MailDomain(in);
}

std::string Mm4RcptAddress(std::string_view address, const Mm4MailInput& in) {
  // A Domain that holds "@" is a complete address and replaces every recipient.
  if (HasAt(in.Domain)) return Clean(in.Domain);
  std::string text = Clean(address);
  if (HasAt(text)) return text;
  // Outside Generic mode the routing form stays in front of the domain; a generic address loses
  // its "/TYPE=" part.
  return (in.Generic ? BeforeType(text) : RoutingForm(text)) + "@" + MailDomain(in);
}

std::string Mm4StatusWord(const uint8_t* pdu, size_t size) {
  switch (ShortValue(pdu, size, 0x95)) {
    case 0x80: return "Expired";
    case 0x81: return "Retrieved";
    case 0x82: return "Rejected";
    // An absent status field ends up here too, through the -1 of ShortValue.
    default: return "Indeterminate";
  }
}

std::string Mm4ReadStatusWord(const uint8_t* pdu, size_t size) {
  // Only 0x81 means deleted; an absent field counts as read.
  return ShortValue(pdu, size, 0x9B) == 0x81 ? "Deleted without being read" : "Read";
}

std::string BuildMm4Report(const uint8_t* pdu, size_t size, const Mm4MailInput& in, bool read) {
  // A report concerns one message to one address, so just the first recipient is used.
  const std::string recipient = in.Recipients.empty() ? std::string() : in.Recipients.front();
  std::string status = read ? Mm4ReadStatusWord(pdu, size) : Mm4StatusWord(pdu, size);
  std::string mail;
  if (!in.Generic) {
    mail += "X-Mms-3GPP-MMS-Version: " + Clean(in.Version) + "\r\n";
    mail += read ? "X-Mms-Message-Type: MM4_read_reply_report.REQ\r\n" : "X-Mms-Message-Type: MM4_delivery_report.REQ\r\n";
    mail += "X-Mms-Transaction-ID: \"" + Clean(in.TransactionId) + "\"\r\n";
    mail += "X-Mms-Message-ID: \"" + Clean(in.MessageId) + "\"\r\n";
    mail += std::string("X-Mms-Ack-Request: ") + (in.RequestAck ? "Yes" : "No") + "\r\n";
  }
  mail += "Message-ID: <" + Clean(in.TransactionId) + ">\r\n";
  mail += "Date: " + Clean(in.Date) + "\r\n";
  if (in.Generic) {
    mail += "From: " + Mm4MailForm(in.Sender, in) + "\r\n";
  } else {
    mail += "Sender: " + Clean(in.Originator) + "\r\n";
    mail += "From: " + Clean(in.Sender) + "\r\n";
  }
  // A Domain that is a complete address takes the report in place of the recipient.
  mail += "To: " + (HasAt(in.Domain) ? Clean(in.Domain) : ShownAddress(recipient, in)) + "\r\n";
  if (!in.Generic) {
    if (read) {
      mail += "X-Mms-Read-Status: " + status + "\r\n";
    } else {
      mail += "X-Mms-MM-Status-Code: " + status + "\r\n";
      mail += "X-Mms-Status-text: " + status + "\r\n";
    }
    static constexpr std::pair<uint8_t, const char*> kApplic[] = {
        {0xB7, "X-Mms-Applic-ID: "}, {0xB8, "X-Mms-Reply-Applic-ID: "}, {0xB9, "X-Mms-Aux-Applic-Info: "}};
    for (const auto& [code, name] : kApplic) {
      std::string text = TextValue(pdu, size, code);
      if (!text.empty()) mail += name + text + "\r\n";
    }
  }
  // A report without a subject has no Subject line, whereas a forward writes the line even when it
  // is empty.
  if (!in.Subject.empty()) mail += SubjectLine(in.Subject);
  mail += "\r\n";
  mail += ExtraLines(in.ExtraHeader);
  if (read) {
    mail += "MMS message was " + status + " by recipient\r\n";
  } else {
    mail += "MMS message delivery to " + Clean(recipient) +
            (strcasecmp(status.c_str(), "Retrieved") == 0 ? " was successful" : " FAILED") + "\r\n";
  }
  return mail;
}

std::string BuildMm4Forward(const uint8_t* pdu, size_t size, const Mm4MailInput& in, std::string* error) {
  // The body: the Content-Type value and everything after it as one WSP
  // multipart entry.
  const uint8_t* end = pdu + size;
  const uint8_t* type_value = nullptr;
  const uint8_t* data = nullptr;
  if (FieldValue(pdu, size, kContentType, &type_value, &data) == false) {
    *error = "MM4 - error decoding message";
    return std::string();
  }
  // Two 32-bit uintvars take at most five octets each, which makes ten.
  uint8_t lengths[10];
  OctetWriter writer(lengths, sizeof lengths);
  EncodeUintvar(static_cast<uint32_t>(data - type_value), writer);
  EncodeUintvar(static_cast<uint32_t>(end - data), writer);
  // The entry starts with the length of its type and the length of its data. A type value of 3
  // octets with 200 octets of data gives 03 81 48. Type and data lie next to each other in the
  // PDU, so one append copies both.
  std::string entry(reinterpret_cast<const char*>(lengths), writer.length());
  entry.append(reinterpret_cast<const char*>(type_value), static_cast<size_t>(end - type_value));
  MimeEntity mime;
  // A conversion that succeeds but yields nothing at all is treated as a failure too, so no mail
  // without content is built.
  if (!ConvertWspMultipartToMime(reinterpret_cast<const uint8_t*>(entry.data()), entry.size(), &mime, nullptr, false,
                                 in.QuotedPrintableOk) ||
      (mime.ContentType.empty() && mime.Headers.empty() && mime.Body.empty())) {
    *error = "MM4 - error decoding message";
    return std::string();
  }

  std::string external = ExternalId(in.MessageId);
  std::string x = external;
  // Batches after the first carry their start position, so each mail of one message has its own
  // id: "ab.12" with Start 20 becomes "ab.12.x20".
  if (in.Start != 0) x += ".x" + std::to_string(in.Start);
  std::string b = ExternalId(std::string_view(in.MessageId).substr(0, in.MessageId.find('@')));
  std::string first = in.Recipients.empty() ? std::string() : Clean(in.Recipients.front());

  std::string mail;
  if (!in.Generic) {
    mail += "X-Mms-3GPP-MMS-Version: " + Clean(in.Version) + "\r\n";
    mail += "X-Mms-Message-Type: MM4_forward.REQ\r\n";
    std::string transaction = b;
    // With one recipient per mail, the recipient sets the transactions apart. Id "ab.12" and
    // recipient "+1234" give "ab.12-p1234". Otherwise the start position does it, and the first
    // batch keeps the bare id.
    if (in.MaxRecips == 1) {
      std::string r = first;
      if (!r.empty() && r[0] == '+') r[0] = 'p';
      transaction += "-" + r;
    } else if (in.Start != 0) {
      transaction += "-" + std::to_string(in.Start);
    }
    mail += "X-Mms-Transaction-ID: \"" + transaction + "\"\r\n";
    mail += "X-Mms-Message-ID: \"" + x + "\"\r\n";
    mail += std::string("X-Mms-Ack-Request: ") + (in.RequestAck ? "Yes" : "No") + "\r\n";
    mail += "X-Mms-Originator-System: " + Clean(in.Originator) + "\r\n";
  }
  mail += "Message-ID: <" + x + ">\r\n";
  mail += "Date: " + Clean(in.Date) + "\r\n";
  // An empty sender must not go through Mm4MailForm, which would turn it into "@" and the domain.
  // It stays empty, and the Sender and From lines are left out.
  std::string s = in.Generic && !in.Sender.empty() ? Mm4MailForm(in.Sender, in) : Clean(in.Sender);
  if (!s.empty()) {
    if (!in.Generic) mail += "Sender: " + (HasAt(s) ? s : s + "@" + Clean(in.SenderDomain)) + "\r\n";
    mail += "From: " + s + "\r\n";
  }
  std::vector<std::string> listed;
  GetMMSRecipientList(pdu, end, &listed);
  if (HasAt(in.Domain)) {
    mail += "To: " + Clean(in.Domain) + "\r\n";
  } else if (in.SupportCc && !in.ForceBcc && !listed.empty()) {
    std::vector<std::string> to;
    std::vector<std::string> cc;
    for (const std::string& item : listed) {
      // Entries with a prefix other than TO: or CC: are put in neither list, so their addresses do
      // not show in the mail.
      if (item.rfind("TO:", 0) == 0) to.push_back(ShownAddress(item.substr(3), in));
      if (item.rfind("CC:", 0) == 0) cc.push_back(ShownAddress(item.substr(3), in));
    }
    if (!to.empty()) mail += FoldedList("To: ", to);
    if (!cc.empty()) mail += FoldedList("Cc: ", cc);
  } else if (in.RouteRecipients > 10) {
    mail += "To: " + s + "\r\n";
  } else {
    std::vector<std::string> to;
    for (const std::string& r : in.Recipients) to.push_back(ShownAddress(r, in));
    mail += FoldedList("To: ", to);
  }
  if (!in.Generic) {
    // A class without a case here, or no class at all, writes no line. The same holds for the
    // priority below.
    switch (ShortValue(pdu, size, 0x8A)) {
      case 0x81: mail += "X-Mms-Message-Class: Advertisement\r\n"; break;
      case 0x82: mail += "X-Mms-Message-Class: Informational\r\n"; break;
      case 0x83: mail += "X-Mms-Message-Class: Auto\r\n"; break;
      default: break;
    }
    switch (ShortValue(pdu, size, 0x8F)) {
      case 0x80: mail += "X-Mms-Priority: Low\r\n"; break;
      case 0x81: mail += "X-Mms-Priority: Normal\r\n"; break;
      case 0x82: mail += "X-Mms-Priority: High\r\n"; break;
      default: break;
    }
    int report = ShortValue(pdu, size, 0x86);
    if (report == 0x80 || report == 0x81) mail += std::string("X-Mms-Delivery-Report: ") + (report == 0x80 ? "Yes" : "No") + "\r\n";
    int read = ShortValue(pdu, size, 0x90);
    // The request is passed on only with read receipts enabled and a value of yes or no.
    if (in.ReadReceipt && (read == 0x80 || read == 0x81)) {
      mail += std::string("X-Mms-Read-Reply: ") + (read == 0x80 ? "Yes" : "No") + "\r\n";
    }
    static constexpr std::pair<uint8_t, const char*> kApplic[] = {
        {0xB7, "X-Mms-Applic-ID: "}, {0xB8, "X-Mms-Reply-Applic-ID: "}, {0xB9, "X-Mms-Aux-Applic-Info: "}};
    for (const auto& [code, name] : kApplic) {
      std::string text = TextValue(pdu, size, code);
      if (!text.empty()) mail += name + text + "\r\n";
    }
  }
  mail += SubjectLine(in.Subject);
  mail += ExtraLines(in.ExtraHeader);
  mail += "Content-Type: " + Clean(mime.ContentType) + "\r\n";
  // The converted headers are added as they stand, so each line in them must already end in CRLF.
  // They belong before the blank line, or they would become body text.
  mail += mime.Headers;
  mail += "\r\n";
  mail += mime.Body;
  mail += "\r\n";
  return mail;
}
