/*
 * Turns a queued MMS PDU and a route's settings into the text of an MM7 HTTP request. The caller
 * picks the request kind, and BuildMm7Soap passes it to one of three element writers, which look
 * up PDU fields as they need them and append to one shared string. The route's schema name is
 * first reduced to a few flags that the writers consult. The body functions then wrap the finished
 * SOAP text and the converted message in boundary lines. The header block comes last, since it
 * carries the length of that body. Nothing is kept between calls.
 */
#include "mmsc/connections/mm7request.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <strings.h>

#include "common/text.h"
#include "common/xmlescape.h"
#include "gateway/encoders/wspvalues.h"
#include "mmsc/connections/mm7xml.h"
#include "mmsc/connections/routehttptext.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/delivery/multipartconv.h"

namespace {

// GetMm7SchemaForms appends release names such as REL-5-MM7-1-0 to this and compares the result
// with the route's schema, so the final slash is needed.
constexpr char kSchemaBase[] = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/";
constexpr char kSoapEnvelope[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char kSchemaInstance[] = "http://www.w3.org/2001/XMLSchema-instance";
constexpr char kXmlSchema[] = "http://www.w3.org/2001/XMLSchema";

// Field codes as they stand in the PDU, high bit included. kContentType is special:
// PduMessageEntry takes whatever follows that field's value as the message body.
constexpr uint8_t kContentType = 0x84, kDeliveryReport = 0x86, kMessageClass = 0x8A, kPriority = 0x8F,
                  kReadReport = 0x90, kStatus = 0x95, kReadStatus = 0x9B, kApplicId = 0xB7,
                  kReplyApplicId = 0xB8, kAuxApplicInfo = 0xB9;

constexpr char kCrLf[] = "\r\n";

// A text as element content: escaped, control characters dropped.
std::string X(std::string_view text) { return XmlEscaped(text, kXmlDropControls); }

// The sizes are compared first, so strncasecmp stays inside both views, which need not end in a
// NUL.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The bound adds instead of subtracting, so a needle longer than the text gives no round and npos
// rather than an unsigned wrap. An empty needle is found at 0.
size_t FindNoCase(std::string_view text, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, needle.data(), needle.size()) == 0) return i;
  }
  return std::string_view::npos;
}

// When there is no type suffix, npos as the count keeps the whole address. "+4912/TYPE=PLMN"
// becomes "+4912".
std::string CutType(std::string_view address) {
  size_t at = FindNoCase(address, "/TYPE=");
  return std::string(address.substr(0, at));
}

// The whole field of code (its code octet first), empty when the PDU has
// none.
std::string Field(const uint8_t* pdu, size_t size, uint8_t code) {
  if (!pdu || size == 0) return std::string();
  // Room for any field of the PDU, not cleared: a request looks up some ten
  // fields of a message that may be large.
  std::unique_ptr<uint8_t[]> out(new uint8_t[size + 1]);
  uint32_t length = 0;
  if (!FindMMSHeader(pdu, static_cast<uint32_t>(size), code, out.get(), &length, static_cast<uint32_t>(size + 1))) {
    return std::string();
  }
  // Built from pointer and length, because a field may hold NUL octets; TextField looks for the
  // first one itself.
  return std::string(reinterpret_cast<const char*>(out.get()), length);
}

// The octet value of a one-octet field, 0 when missing.
uint8_t OctetField(const uint8_t* pdu, size_t size, uint8_t code) {
  std::string f = Field(pdu, size, code);
  // The code sits at index 0 and the value at index 1. The callers test for 0x80 and above only,
  // so the 0 for a missing field matches none of their cases.
  return f.size() >= 2 ? static_cast<uint8_t>(f[1]) : 0;
}

// A text-valued field (first octet 32 to 127), up to its NUL; empty when
// missing or of another form.
std::string TextField(const uint8_t* pdu, size_t size, uint8_t code) {
  std::string f = Field(pdu, size, code);
  if (f.size() < 2) return std::string();
  unsigned char first = static_cast<unsigned char>(f[1]);
  // In WSP a value that starts below 32 carries a length, and one that starts at 128 or more is a
  // coded octet; neither can be copied out as text.
  if (first < 32 || first > 127) return std::string();
  std::string text = f.substr(1);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

void Line(std::string* out, std::string_view text) {
  out->append(text);
  out->append(kCrLf);
}

// "<Name>text</Name>" as one line.
void Element(std::string* out, const char* name, std::string_view escaped) {
  *out += "<";
  *out += name;
  *out += ">";
  // Written as it is: text from a message or a setting must have gone through X first, while the
  // fixed words need no escaping.
  out->append(escaped);
  *out += "</";
  *out += name;
  *out += ">";
  *out += kCrLf;
}

// Writes the identifiers the PDU has as text and skips the others. The callers ask for this only
// when the schema's ApplicationIds flag is set.
void ApplicationIds(std::string* out, const Mm7Message& m) {
  for (auto [code, name] : {std::pair<uint8_t, const char*>{kApplicId, "ApplicID"},
                            {kReplyApplicId, "ReplyApplicID"},
                            {kAuxApplicInfo, "AuxApplicInfo"}}) {
    std::string text = TextField(m.Pdu, m.PduSize, code);
    if (!text.empty()) Element(out, name, X(text));
  }
}

// The closing Z declares UTC and nothing is converted here, so the caller has to pass a UTC time,
// as ReportElement does with UtcNow.
std::string IsoTime(const LocalTime& t) {
  char text[40];
  snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
  return text;
}

// Guards names that go into a tag unescaped. Only ASCII is accepted; a digit, "-", "." or ":" may
// follow the first character but not be it, so "ns:Code" passes and "1Code" does not.
bool IsXmlName(std::string_view name) {
  if (name.empty()) return false;
  char first = name[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_')) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// The address after a "TO:"/"CC:" prefix, leading blanks skipped.
std::string ListAddress(const std::string& entry, size_t prefix) {
  size_t at = prefix;
  while (at < entry.size() && entry[at] == ' ') ++at;
  return entry.substr(at);
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// With CC support the PDU's To and Cc lists are shown in full, and addresses outside this batch
// are marked displayOnly. Batch members found in neither list follow as Bcc. Example: PDU "TO:A",
// "CC:B" and batch A, C give To A, Cc B with displayOnly, and Bcc C. In the other cases the batch
// alone is written, in a single To or Bcc element.
void RecipientsBlock(std::string* out, const VASPRouteSettings& route, const Mm7Message& m, bool old_ids) {
  Line(out, "<Recipients>");
  if (route.SupportCC && !route.ForceBCC && !m.PduRecipients.empty()) {
    std::vector<std::string> listed;
    for (auto [prefix, tag] : {std::pair<const char*, const char*>{"TO:", "To"}, {"CC:", "Cc"}}) {
      // Entries beginning "BCC:" match neither prefix and are never listed here. Such a recipient
      // appears only if it is in the batch, through the loop below.
      for (const std::string& entry : m.PduRecipients) {
        if (!StartsNoCase(entry, prefix)) continue;
        std::string address = ListAddress(entry, strlen(prefix));
        listed.push_back(address);
        bool in_batch = false;
        // Compares the whole address without regard to case, a "/TYPE=" suffix included. An
        // address outside the batch is for display only.
        for (const std::string& b : m.Batch) in_batch = in_batch || EqualsNoCase(b, address);
        Line(out, std::string("<") + tag + ">");
        Line(out, Mm7AddressElement(address, !in_batch, old_ids, m.ShortCodeMaxLength));
        Line(out, std::string("</") + tag + ">");
      }
    }
    for (const std::string& b : m.Batch) {
      bool found = false;
      for (const std::string& l : listed) found = found || EqualsNoCase(b, l);
      if (found) continue;
      Line(out, "<Bcc>");
      Line(out, Mm7AddressElement(b, false, old_ids, m.ShortCodeMaxLength));
      Line(out, "</Bcc>");
    }
  } else {
    // ForceBCC also rules out the branch above, so the other recipients named in the PDU are not
    // disclosed to the peer.
    const char* tag = route.ForceBCC ? "Bcc" : "To";
    Line(out, std::string("<") + tag + ">");
    for (const std::string& b : m.Batch) Line(out, Mm7AddressElement(b, false, old_ids, m.ShortCodeMaxLength));
    Line(out, std::string("</") + tag + ">");
  }
  Line(out, "</Recipients>");
}

// A missing field or another value writes no element, which leaves the priority to the peer.
void Priority(std::string* out, const Mm7Message& m) {
  switch (OctetField(m.Pdu, m.PduSize, kPriority)) {
    case 0x80: Line(out, "<Priority>Low</Priority>"); break;
    case 0x81: Line(out, "<Priority>Normal</Priority>"); break;
    case 0x82: Line(out, "<Priority>High</Priority>"); break;
    default: break;
  }
}

// A report travels against the message it is about: the entry's sender becomes the Recipient
// element, and the first batch address becomes the Sender. Only Batch[0] is read, so the caller
// has to send one request for each recipient.
void ReportElement(std::string* out, const VASPRouteSettings& route, const Mm7Message& m, const Mm7SchemaForms& f,
                   const std::string& ns) {
  bool read = m.Kind == Mm7RequestKind::ReadReplyReq;
  const char* name = read ? "ReadReplyReq" : "DeliveryReportReq";
  Line(out, std::string("<") + name + " xmlns=\"" + ns + "\">");
  Element(out, "MM7Version", X(route.MM7Version));
  std::string id = m.MessageId;
  if (f.OldIdentifiers) {
    // Room for six characters per character of the id, plus the NUL. EncodeMM7Id writes a C
    // string, which is then copied back into id.
    std::vector<char> escaped(id.size() * 6 + 1);
    EncodeMM7Id(id.c_str(), escaped.data(), escaped.size());
    id = escaped.data();
  }
  Element(out, "MessageID", X(id));
  Line(out, "<Recipient>");
  Line(out, Mm7AddressElement(m.EntrySender, false, f.OldIdentifiers, m.ShortCodeMaxLength));
  Line(out, "</Recipient>");
  std::string sender = m.Batch.empty() ? std::string() : m.Batch[0];
  if (sender.find('@') == std::string::npos && FindNoCase(sender, "/TYPE=") == std::string::npos) {
    sender += "/TYPE=PLMN";
  }
  // A sender that is itself a VASP route label is no user address, so the Sender element is left
  // out.
  if (!StartsNoCase(sender, "VASP:")) {
    Line(out, "<Sender>");
    Line(out, Mm7AddressElement(sender, false, f.OldIdentifiers, m.ShortCodeMaxLength));
    Line(out, "</Sender>");
  }
  // The "or" binds tighter than the conditional: a read reply has TimeStamp under every schema, a
  // delivery report only when the schema flag asks for it, and Date otherwise.
  Element(out, read || f.TimeStamp ? "TimeStamp" : "Date", IsoTime(m.UtcNow));
  // Stays in place when the status field is missing or has a value not tested below, so MMStatus
  // is never empty.
  const char* word = "Indeterminate";
  if (read) {
    uint8_t s = OctetField(m.Pdu, m.PduSize, kReadStatus);
    if (s == 0x80) word = "Read";
    if (s == 0x81) word = "Deleted";
  } else {
    switch (OctetField(m.Pdu, m.PduSize, kStatus)) {
      case 0x80: word = "Expired"; break;
      case 0x81: word = "Retrieved"; break;
      case 0x82: word = "Rejected"; break;
      default: break;
    }
  }
  Element(out, "MMStatus", word);
  Element(out, "StatusText", word);
  if (f.ApplicationIds) ApplicationIds(out, m);
  Line(out, std::string("</") + name + ">");
}

void DeliverElement(std::string* out, const VASPRouteSettings& route, const Mm7Message& m, const Mm7SchemaForms& f,
                    const std::string& ns) {
  Line(out, "<DeliverReq xmlns=\"" + ns + "\">");
  Element(out, "MM7Version", X(route.MM7Version));
  if (!m.Sender.empty() && !StartsNoCase(m.Sender, "VASP:")) {
    Line(out, "<Sender>");
    Line(out, Mm7AddressElement(m.Sender, false, f.OldIdentifiers, m.ShortCodeMaxLength));
    Line(out, "</Sender>");
  }
  RecipientsBlock(out, route, m, f.OldIdentifiers);
  Priority(out, m);
  // Written even when the subject is empty, unlike the optional elements around it.
  Element(out, "Subject", X(m.Subject));
  if (f.ApplicationIds) ApplicationIds(out, m);
  // The cid has to stay equal to the Content-ID that AssembleMm7Body gives the second part of a
  // two-level body; the peer finds the message through it.
  Line(out, "<Content href=\"cid:mms_cid\" />");
  Line(out, "</DeliverReq>");
}

// Builds the request from three sources: settings that stand alone (VASPID, VASID, service code),
// settings that override a PDU field (message class), and plain PDU fields. It is the only writer
// that gets facts, because it reads the delivery report field anyway.
void SubmitElement(std::string* out, const VASPRouteSettings& route, const Mm7Message& m, const Mm7SchemaForms& f,
                   const std::string& ns, Mm7RequestFacts* facts) {
  Line(out, "<SubmitReq xmlns=\"" + ns + "\">");
  Element(out, "MM7Version", X(route.MM7Version));
  Line(out, "<SenderIdentification>");
  if (route.VASPID[0]) Element(out, "VASPID", X(route.VASPID));
  if (route.VASID[0]) Element(out, "VASID", X(route.VASID));
  if (!m.Sender.empty() && !StartsNoCase(m.Sender, "VASP:")) {
    // The old identifiers form puts the bare address text straight into SenderAddress; later
    // schemas nest a typed address element there.
    std::string inner = f.OldIdentifiers ? X(CutType(m.Sender))
                                         : Mm7AddressElement(m.Sender, false, false, m.ShortCodeMaxLength);
    Line(out, "<SenderAddress>" + inner + "</SenderAddress>");
  }
  Line(out, "</SenderIdentification>");
  RecipientsBlock(out, route, m, f.OldIdentifiers);
  if (route.ServiceCode[0]) Element(out, "ServiceCode", X(route.ServiceCode));
  // An empty setting passes the PDU's class on, "None" suppresses the element, and any other text
  // replaces the PDU's class.
  if (!route.MessageClass[0]) {
    switch (OctetField(m.Pdu, m.PduSize, kMessageClass)) {
      case 0x80: Element(out, "MessageClass", "Personal"); break;
      case 0x81: Element(out, "MessageClass", "Advertisement"); break;
      case 0x82: Element(out, "MessageClass", "Informational"); break;
      case 0x83: Element(out, "MessageClass", "Auto"); break;
      default: break;
    }
  } else if (strcasecmp(route.MessageClass, "None") != 0) {
    Element(out, "MessageClass", X(route.MessageClass));
  }
  uint8_t report = OctetField(m.Pdu, m.PduSize, kDeliveryReport);
  // 0x80 is yes and 0x81 is no. A missing field writes nothing, and an explicit no is written only
  // for schemas that know the false form.
  if (report == 0x80) {
    Element(out, "DeliveryReport", "true");
    if (facts) facts->WantsDeliveryReport = true;
  } else if (report == 0x81 && !f.OldIdentifiers) {
    Element(out, "DeliveryReport", "false");
  }
  // While read receipts are switched off for the MMSC, the peer is not asked for one, whatever the
  // PDU says.
  if (m.EnableReadReceipt) {
    uint8_t read = OctetField(m.Pdu, m.PduSize, kReadReport);
    if (read == 0x80) Element(out, "ReadReply", "true");
    if (read == 0x81 && !f.OldIdentifiers) Element(out, "ReadReply", "false");
  }
  Priority(out, m);
  Element(out, "Subject", X(m.Subject));
  // An explicit ChargedParty wins; ReverseCharging only supplies "Recipient" when that setting is
  // empty.
  std::string charged = route.ChargedParty;
  if (charged.empty() && route.ReverseCharging) charged = "Recipient";
  if (!charged.empty()) Element(out, "ChargedParty", X(charged));
  if (f.ApplicationIds) ApplicationIds(out, m);
  Line(out, "<Content href=\"cid:mms_cid\" />");
  // [AdditionalSettings]: "name=value" entries, each ended by a NUL. Names
  // that are not element names are left out: they would break the document.
  std::string_view block = route.AdditionalSettings;
  // Ends at an empty entry or at the end of the block. A block holding "A=1", NUL, "B", NUL gives
  // element A with text 1 and then an empty element B.
  while (!block.empty() && block[0] != '\0') {
    size_t nul = block.find('\0');
    std::string_view entry = block.substr(0, nul);
    // The block moves on before the name is checked, so the continue below cannot repeat the same
    // entry.
    block = nul == std::string_view::npos ? std::string_view() : block.substr(nul + 1);
    // The first "=" splits, so a value may contain further ones. Without any "=", npos makes the
    // whole entry the name, and "B" and "B=" both give an empty element.
    size_t eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1);
    if (!IsXmlName(name)) continue;
    if (value.empty()) {
      Line(out, "<" + std::string(name) + "/>");
    } else {
      Line(out, "<" + std::string(name) + ">" + X(value) + "</" + std::string(name) + ">");
    }
  }
  Line(out, "</SubmitReq>");
}

}  // namespace

Mm7RequestKind ChooseMm7RequestKind(uint8_t message_type, bool deliver_req, bool submit_req) {
  // Report types are tested before the flags, so a route set to mm7DeliverReq or mm7SubmitReq
  // still sends its reports as reports.
  if (message_type == 0x86) return Mm7RequestKind::DeliveryReportReq;
  if (message_type == 0x87 || message_type == 0x88) return Mm7RequestKind::ReadReplyReq;
  if (deliver_req) return Mm7RequestKind::DeliverReq;
  if (submit_req) return Mm7RequestKind::SubmitReq;
  return message_type == 0x84 ? Mm7RequestKind::DeliverReq : Mm7RequestKind::SubmitReq;
}

const char* Mm7RequestName(Mm7RequestKind kind) {
  switch (kind) {
    case Mm7RequestKind::DeliveryReportReq: return "DeliveryReportReq";
    case Mm7RequestKind::ReadReplyReq: return "ReadReplyReq";
    case Mm7RequestKind::DeliverReq: return "DeliverReq";
    case Mm7RequestKind::SubmitReq: return "SubmitReq";
  }
  // Reached only by a value outside the enumeration; callers get a usable string even then.
  return "SubmitReq";
}

Mm7SchemaForms GetMm7SchemaForms(const char* schema) {
  Mm7SchemaForms f;
  // A null schema is treated as empty, which matches no release and leaves every flag false: the
  // newer identifiers, Date, no application ids.
  std::string_view s = schema ? schema : "";
  std::string base = kSchemaBase;
  auto is = [&](const char* release) { return EqualsNoCase(s, base + release); };
  f.OldIdentifiers = is("REL-5-MM7-1-0") || is("REL-5-MM7-1-1");
  f.TimeStamp = is("REL-5-MM7-1-4") || is("REL-6-MM7-1-1");
  std::string rel6 = base + "REL-6-MM7-1-";
  if (StartsNoCase(s, rel6)) {
    std::string_view number = s.substr(rel6.size());
    size_t digits = 0;
    while (digits < number.size() && number[digits] >= '0' && number[digits] <= '9') ++digits;
    // One digit must be 4 or more, while two or more digits always count as later: "...1-3" is
    // false, "...1-4" and "...1-10" are true. Text after the digits is ignored.
    f.ApplicationIds = digits > 0 && (digits > 1 || number[0] >= '4');
  }
  return f;
}

std::string Mm7AddressElement(const std::string& address, bool display_only, bool old_identifiers,
                              int short_code_max) {
  const char* attribute = display_only ? " displayOnly=\"true\"" : "";
  if (address.find('@') != std::string::npos) {
    // Cut to 1023 characters before escaping, so an entity is never split; the escaped text may be
    // longer. A "/TYPE=" suffix is not removed from such an address.
    return std::string("<RFC2822Address") + attribute + ">" + X(address.substr(0, 1023)) + "</RFC2822Address>";
  }
  std::string text = CutType(address);
  // The length is compared as a signed number, so a negative limit means no short codes instead of
  // wrapping to a huge one. With a limit of 5, "12345/TYPE=PLMN" is the short code 12345 and
  // "123456" is a Number.
  if (!text.empty() && text[0] != '+' && static_cast<int64_t>(text.size()) <= short_code_max) {
    return std::string("<ShortCode") + attribute + ">" + X(text) + "</ShortCode>";
  }
  if (old_identifiers && !text.empty() && text[0] == '+') text.erase(0, 1);
  return std::string("<Number") + attribute + ">" + X(text) + "</Number>";
}

std::string MakeMm7TransactionId(bool report, const LocalTime& t, uint32_t random, const std::string& host) {
  // snprintf cuts the id at 399 characters, so a very long host name is shortened rather than
  // overrunning the buffer.
  char id[400];
  if (report) {
    snprintf(id, sizeof id, "%08X-temp@%s", random, host.c_str());
  } else {
    snprintf(id, sizeof id, "%04d%02d%02d%02d%02d%02d-%08X@%s", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second,
             random, host.c_str());
  }
  return id;
}

std::string BuildMm7Soap(const VASPRouteSettings& route, const Mm7Message& m, Mm7RequestFacts* facts) {
  // Cleared first, because SubmitElement only ever sets WantsDeliveryReport to true; a value from
  // an earlier request would survive.
  if (facts) *facts = Mm7RequestFacts();
  Mm7SchemaForms f = GetMm7SchemaForms(route.MM7Schema);
  std::string ns = X(route.MM7Schema);
  // The envelope prefix, used in every envelope tag and on mustUnderstand. A FirstHop route has a
  // fixed one; others take their setting, or "env" when it is empty.
  std::string p = route.FirstHop ? "soap-env" : X(route.NSSoapEnvelope[0] ? route.NSSoapEnvelope : "env");
  std::string t = X(route.NSMM7TransactionID);
  std::string out;
  out.reserve(4096);
  Line(&out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  if (route.FirstHop) {
    Line(&out, "<" + p + ":Envelope xmlns:" + p + "=\"" + kSoapEnvelope + "\" xmlns:xsi=\"" + kSchemaInstance +
                   "\" xsi:schemaLocation=\"" + kSoapEnvelope + " soap-envelope.xsd\">");
  } else {
    std::string start = "<" + p + ":Envelope xmlns:" + p + "=\"" + kSoapEnvelope + "\"";
    if (route.NSXMLSchema[0]) start += " xmlns:" + X(route.NSXMLSchema) + "=\"" + kXmlSchema + "\"";
    if (route.NSXMLSchemaInstance[0]) start += " xmlns:" + X(route.NSXMLSchemaInstance) + "=\"" + kSchemaInstance + "\"";
    Line(&out, start + ">");
  }
  Line(&out, "<" + p + ":Header>");
  std::string id = m.TransactionId;
  if (f.OldIdentifiers) {
    std::vector<char> escaped(id.size() * 6 + 1);
    EncodeMM7Id(id.c_str(), escaped.data(), escaped.size());
    id = escaped.data();
  }
  // With a configured prefix the element is qualified by it, otherwise it declares the schema as
  // its default namespace. The id and both tags share a line, so no line break becomes part of the
  // id.
  if (!t.empty()) {
    out += "<" + t + ":TransactionID " + p + ":mustUnderstand=\"1\" xmlns:" + t + "=\"" + ns + "\">" + X(id);
    Line(&out, "</" + t + ":TransactionID>");
  } else {
    out += "<TransactionID xmlns=\"" + ns + "\" " + p + ":mustUnderstand=\"1\">" + X(id);
    Line(&out, "</TransactionID>");
  }
  Line(&out, "</" + p + ":Header>");
  Line(&out, "<" + p + ":Body>");
  switch (m.Kind) {
    case Mm7RequestKind::DeliveryReportReq:
    case Mm7RequestKind::ReadReplyReq: ReportElement(&out, route, m, f, ns); break;
    case Mm7RequestKind::DeliverReq: DeliverElement(&out, route, m, f, ns); break;
    case Mm7RequestKind::SubmitReq: SubmitElement(&out, route, m, f, ns, facts); break;
  }
  Line(&out, "</" + p + ":Body>");
  Line(&out, "</" + p + ":Envelope>");
  if (facts) {
    // Filled whatever the schema's ApplicationIds flag says: the route worker needs the ids for
    // its own failure reports even when the SOAP text leaves them out.
    facts->ApplicId = TextField(m.Pdu, m.PduSize, kApplicId).substr(0, 99);
    facts->ReplyApplicId = TextField(m.Pdu, m.PduSize, kReplyApplicId).substr(0, 99);
    if (m.Kind != Mm7RequestKind::SubmitReq) {
      facts->WantsDeliveryReport = OctetField(m.Pdu, m.PduSize, kDeliveryReport) == 0x80;
    }
  }
  if (route.StripWhiteSpace) {
    // Line breaks are removed in place in the character buffer, which does not change the string's
    // own size; the resize then cuts it to the new terminator.
    RemoveLineBreaks(out.data());
    out.resize(strlen(out.c_str()));
  }
  return out;
}

// Walks the PDU's header fields as pairs of name and value until Content-Type, whose value is
// followed directly by the body. Entry is cleared first, so it is empty on each failure.
bool PduMessageEntry(const uint8_t* pdu, size_t size, std::string* entry) {
  entry->clear();
  if (!pdu) return false;
  // The Content-Type field's value and the body after it.
  const uint8_t* end = pdu + size;
  const uint8_t* p = pdu;
  const uint8_t* type_value = nullptr;
  const uint8_t* data = nullptr;
  while (p < end) {
    uint8_t name = *p;
    const uint8_t* value = WspElementEnd(p, end);
    // Fails when an element runs past the end or a name has no value after it; without this, the
    // next step would read beyond the PDU.
    if (!value || value >= end) return false;
    const uint8_t* next = WspElementEnd(value, end);
    if (!next) return false;
    if (name == kContentType) {
      type_value = value;
      data = next;
      break;
    }
    p = next;
  }
  if (!type_value) return false;
  // A 32-bit number takes at most five octets as a uintvar, so ten hold both lengths.
  uint8_t lengths[10];
  OctetWriter writer(lengths, sizeof lengths);
  // The header length, then the data length, in the order of a WSP multipart entry. A 3-octet
  // Content-Type value and a 200-octet body give 03, then 81 48.
  EncodeUintvar(static_cast<uint32_t>(data - type_value), writer);
  EncodeUintvar(static_cast<uint32_t>(end - data), writer);
  entry->assign(reinterpret_cast<const char*>(lengths), writer.length());
  // Value and body are adjacent in the PDU, so one append copies both.
  entry->append(reinterpret_cast<const char*>(type_value), static_cast<size_t>(end - type_value));
  return true;
}

bool ConvertMm7Message(const uint8_t* pdu, size_t size, const std::string& boundary, bool single_level, bool qp_ok,
                       MimeEntity* mime) {
  std::string entry;
  if (!PduMessageEntry(pdu, size, &entry)) return false;
  // With single_level the converter gets the request's own boundary, so the message's parts stand
  // beside the SOAP part. An empty content type counts as failure, since the second part's header
  // could not be written.
  return ConvertWspMultipartToMime(reinterpret_cast<const uint8_t*>(entry.data()), entry.size(), mime,
                                   single_level ? boundary.c_str() : nullptr, true, qp_ok) &&
         !mime->ContentType.empty();
}

// first_hop must have the same value here as in BuildMm7HeaderBlock, whose start parameter names
// the SOAP part by the id chosen here.
void AssembleMm7Body(const MimeEntity& mime, const std::string& soap, const std::string& boundary, bool first_hop,
                     bool single_level, std::string* body) {
  body->clear();
  body->reserve(soap.size() + mime.Headers.size() + mime.Body.size() + 3 * boundary.size() + 4096);
  *body += "--" + boundary + kCrLf;
  *body += "Content-Type: text/xml; charset=utf-8\r\n";
  *body += first_hop ? "Content-ID: <mm7-submit>\r\n" : "Content-ID: <mm7_msg>\r\n";
  *body += kCrLf;
  *body += soap;
  *body += kCrLf;
  // With single_level the converted body already carries the part headers and boundary lines, so
  // none are added here or at the end.
  if (!single_level) {
    *body += "--" + boundary + kCrLf;
    *body += "Content-Type: " + HeaderLineValue(mime.ContentType) + kCrLf;
    *body += "Content-ID: <mms_cid>\r\n";
    *body += mime.Headers;
    *body += kCrLf;
  }
  *body += mime.Body;
  *body += kCrLf;
  if (!single_level) *body += "--" + boundary + "--" + kCrLf;
}

bool BuildMm7Body(const uint8_t* pdu, size_t size, const std::string& soap, const std::string& boundary,
                  bool first_hop, bool single_level, bool qp_ok, std::string* body) {
  // Cleared before the conversion, so a failure leaves no earlier text in body.
  body->clear();
  MimeEntity mime;
  if (!ConvertMm7Message(pdu, size, boundary, single_level, qp_ok, &mime)) return false;
  AssembleMm7Body(mime, soap, boundary, first_hop, single_level, body);
  return true;
}

std::string BuildMm7HeaderBlock(const Mm7HeaderInput& in) {
  // The slash is written here, so Path must come without a leading one.
  std::string block = "POST /" + HeaderLineValue(in.Path) + " HTTP/1.1\r\n";
  // HeaderLineValue drops the CR LF the line arrives with, and exactly one is put back; a break
  // inside the value cannot start another line.
  if (!in.Authorization.empty()) block += HeaderLineValue(in.Authorization) + kCrLf;
  block += "Host: " + HeaderLineValue(in.HostPort) + kCrLf;
  block += "SOAPAction: \"\"\r\n";
  // Must be the size of the very body that is sent, so the body has to be finished before this
  // call.
  block += "Content-Length: " + std::to_string(in.ContentLength) + kCrLf;
  if (in.Report) {
    block += "Content-Type: text/xml; charset=\"utf-8\"\r\n";
  } else {
    block += "Content-Type: multipart/related; boundary=\"" + HeaderLineValue(in.Boundary) + "\"; type=\"text/xml\"; start=" +
             (in.FirstHop ? "\"mm7-submit\"" : "\"<mm7_msg>\"") + kCrLf;
  }
  if (!in.KeepAlive) block += "Connection: close\r\n";
  std::string_view extra = in.ExtraHeader;
  // Splits at LF, and HeaderLineValue removes the CR. Empty lines are dropped because one would
  // end the header block early: "A: 1", a blank line and "B: 2" give two header lines.
  while (!extra.empty()) {
    size_t eol = extra.find('\n');
    std::string line = HeaderLineValue(extra.substr(0, eol));
    if (!line.empty()) block += line + kCrLf;
    if (eol == std::string_view::npos) break;
    extra.remove_prefix(eol + 1);
  }
  block += kCrLf;
  return block;
}
