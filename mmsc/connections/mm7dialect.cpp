/*
 * Writes requests for MMS peers that speak their own variants of MM7: two SOAP envelopes, a push
 * control document with a mail-like message, and a web form post. The builders read the route's
 * settings and one Mm7Message and append to a string from top to bottom, so the order of the
 * statements is the order on the wire. OctetField fetches the PDU's one-octet fields, X prepares
 * values for XML and HeaderLineValue those for header lines. The header block states the body's
 * length and boundary, so the body has to be complete before it is built.
 */
#include "mmsc/connections/mm7dialect.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <strings.h>
#include <vector>

#include "common/xmlescape.h"
#include "gateway/encoders/wspvalues.h"
#include "mmsc/connections/eaifroute.h"
#include "mmsc/connections/mm7xml.h"
#include "mmsc/connections/routehttptext.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/delivery/multipartconv.h"

namespace {

constexpr char kSoapEncoding[] = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr char kEnvelopeStart[] =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";
// The early MM7 namespace without its scheme, as the AnnyWay peers expect it.
constexpr char kAnnyWayNs[] = "//www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-0";

constexpr uint8_t kDeliveryReport = 0x86, kMessageClass = 0x8A, kPriority = 0x8F, kReadReport = 0x90;

std::string X(std::string_view text) { return XmlEscaped(text, kXmlDropControls); }

size_t FindNoCase(std::string_view text, std::string_view needle) {
  // Adding on the left avoids a subtraction that would wrap around when the needle is longer than
  // the text.
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, needle.data(), needle.size()) == 0) return i;
  }
  return std::string_view::npos;
}

// "123/TYPE=PLMN" gives "123". Without the suffix the search returns npos, and substr then keeps
// the whole address.
std::string CutType(std::string_view address) { return std::string(address.substr(0, FindNoCase(address, "/TYPE="))); }

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The octet value of a one-octet header field of the PDU, 0 when missing.
uint8_t OctetField(const Mm7Message& m, uint8_t code) {
  // No caller has a case for 0, so a missing field simply produces no element.
  if (!m.Pdu || m.PduSize == 0) return 0;
  std::unique_ptr<uint8_t[]> out(new uint8_t[m.PduSize + 1]);
  uint32_t length = 0;
  if (!FindMMSHeader(m.Pdu, static_cast<uint32_t>(m.PduSize), code, out.get(), &length,
                     static_cast<uint32_t>(m.PduSize + 1)) ||
      length < 2) {
    return 0;
  }
  // The value is the second byte of what FindMMSHeader delivers, which is why a result shorter
  // than two bytes counts as missing.
  return out[1];
}

void Line(std::string* out, std::string_view text) {
  out->append(text);
  out->append("\r\n");
}

// One RPC-encoded element: <Name xsi:type="type">content</Name>.
void Typed(std::string* out, const char* name, const char* type, std::string_view escaped,
           const char* attributes = "") {
  *out += "<";
  *out += name;
  *out += attributes;
  *out += " xsi:type=\"";
  *out += type;
  *out += "\">";
  // The content goes in as it stands, so callers pass it through X first or give a fixed word.
  // Attributes must bring their own leading blank.
  out->append(escaped);
  *out += "</";
  *out += name;
  *out += ">\r\n";
}

// The Z is appended without any conversion, so the time passed in must already be UTC.
std::string IsoTime(const LocalTime& t) {
  char text[40];
  snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
  return text;
}

// Mail addresses stay as they are. Callers cut an existing suffix first, otherwise it would appear
// twice.
std::string WithPlmn(std::string text) {
  if (text.find('@') == std::string::npos) text += "/TYPE=PLMN";
  return text;
}

void Finish(const VASPRouteSettings& route, std::string* soap) {
  if (!route.StripWhiteSpace) return;
  std::vector<char> text(soap->begin(), soap->end());
  // RemoveLineBreaks works in place on a NUL-terminated text, and the assignment below finds the
  // new end by that NUL. The result can be shorter, so a length must be taken after this call.
  text.push_back('\0');
  RemoveLineBreaks(text.data());
  *soap = text.data();
}

}  // namespace

std::string BuildEricssonMm7Soap(const VASPRouteSettings& route, const Mm7Message& m, const LocalTime& birth_utc,
                                 const std::string& content_type, bool* wants_report) {
  // One flag switches the whole envelope between deliver and submit: element names, namespace, the
  // elements written only for deliver, and which side's address carries the type suffix.
  bool deliver = route.mm7DeliverReq;
  const char* kind = deliver ? "MultiMediaDeliver" : "MultiMediaSubmit";
  std::string s;
  Line(&s, "<?xml version='1.0' ?>");
  Line(&s, kEnvelopeStart);
  Line(&s, "<SOAP-ENV:Header>");
  Line(&s, std::string("<MM7Header SOAP-ENV:encodingStyle=\"") + kSoapEncoding + "\" xmlns:ns1=\"urn:xml-MM7Header\">");
  Typed(&s, "Transaction-ID", "xsd:string", X(m.TransactionId));
  Line(&s, "</MM7Header>");
  Line(&s, "</SOAP-ENV:Header>");
  Line(&s, "<SOAP-ENV:Body>");
  Line(&s, std::string("<") + kind + " SOAP-ENV:encodingStyle=\"" + kSoapEncoding + "\" xmlns=\"" +
               (deliver ? "urn:MM7_deliver.REQ" : "urn:MM7Submit.Req") + "\">");
  Typed(&s, "Version", "xsd:string", "1");
  Typed(&s, "Message-Type", "xsd:string", deliver ? "MM7_deliver.REQ" : "MM7Submit.Req");
  if (deliver) Typed(&s, "Date", "xsd:dateTime", IsoTime(birth_utc));
  if (route.VASPID[0]) Typed(&s, "VASP-ID", "xsd:string", X(route.VASPID));
  if (route.VASID[0]) Typed(&s, "VAS-ID", "xsd:string", X(route.VASID));
  if (route.ReverseCharging) Typed(&s, "Reverse-Charging", "xsd:boolean", "True");
  if (deliver) Typed(&s, "Linked-ID", "xsd:string", X(m.MessageId));
  if (!m.Sender.empty()) {
    std::string from = CutType(m.Sender);
    // In a deliver the sender gets the suffix and the recipients go bare; in a submit it is the
    // other way round. A recipient stored as "123/TYPE=PLMN" is therefore sent as "123" in a
    // deliver and with its suffix in a submit.
    Typed(&s, "From", "xsd:string", X(deliver ? WithPlmn(from) : from));
  }
  for (const std::string& r : m.Batch) {
    std::string to = CutType(r);
    Typed(&s, "Recipient", "xsd:string", X(deliver ? to : WithPlmn(to)), " Recipient-Type=\"TO\"");
  }
  // Class 0x80 has no case here and yields no element, unlike in BuildAnnyWaySoap, which writes
  // Personal for it.
  switch (OctetField(m, kMessageClass)) {
    case 0x81: Typed(&s, "Message-Class", "xsd:string", "Advertisement"); break;
    case 0x82: Typed(&s, "Message-Class", "xsd:string", "Informational"); break;
    case 0x83: Typed(&s, "Message-Class", "xsd:string", "Auto"); break;
    default: break;
  }
  switch (OctetField(m, kPriority)) {
    case 0x80: Typed(&s, "Priority", "xsd:string", "Low"); break;
    case 0x81: Typed(&s, "Priority", "xsd:string", "Normal"); break;
    case 0x82: Typed(&s, "Priority", "xsd:string", "High"); break;
    default: break;
  }
  uint8_t report = OctetField(m, kDeliveryReport);
  // The caller learns only whether a report was asked for. The element below has three outcomes:
  // True for 0x80, False for 0x81, and none when the field is missing or holds another value.
  if (wants_report) *wants_report = report == 0x80;
  if (report == 0x80 || report == 0x81) Typed(&s, "Delivery-Report", "xsd:boolean", report == 0x80 ? "True" : "False");
  // With read receipts switched off the element is left out entirely, even if the message asks for
  // one.
  if (m.EnableReadReceipt) {
    uint8_t read = OctetField(m, kReadReport);
    if (read == 0x80 || read == 0x81) Typed(&s, "Read-Reply", "xsd:boolean", read == 0x80 ? "True" : "False");
  }
  Typed(&s, "Subject", "xsd:string", X(m.Subject));
  if (deliver) Typed(&s, "Content-Type", "xsd:string", X(content_type));
  Line(&s, std::string("</") + kind + ">");
  Line(&s, "</SOAP-ENV:Body>");
  s += "</SOAP-ENV:Envelope>";
  Finish(route, &s);
  return s;
}

std::string BuildAnnyWaySoap(const VASPRouteSettings& route, const Mm7Message& m, bool* wants_report) {
  // An empty schema setting is handed over as null. The result chooses the form of both the sender
  // and the recipient addresses below.
  bool old_ids = GetMm7SchemaForms(route.MM7Schema[0] ? route.MM7Schema : nullptr).OldIdentifiers;
  std::string s;
  Line(&s, "<?xml version='1.0' encoding='UTF-8'?>");
  Line(&s, kEnvelopeStart);
  Line(&s, "<SOAP-ENV:Header>");
  Line(&s, std::string("<mm7:Transaction-ID  xmlns:mm7=\"") + kAnnyWayNs + "\" SOAP-ENV:mustUnderstand=\"1\">");
  Line(&s, X(m.TransactionId));
  Line(&s, "</mm7:Transaction-ID>");
  Line(&s, "</SOAP-ENV:Header>");
  Line(&s, "<SOAP-ENV:Body>");
  Line(&s, std::string("<mm7:submitRequest xmlns=\"") + kAnnyWayNs + "\" xmlns:mm7=\"" + kAnnyWayNs + "\">");
  Line(&s, "<MM7-Version>5.3.0</MM7-Version>");
  Line(&s, "<SenderIdentification>");
  if (route.VASPID[0]) Line(&s, "<VASPID>" + X(route.VASPID) + "</VASPID>");
  if (route.VASID[0]) Line(&s, "<VASID>" + X(route.VASID) + "</VASID>");
  // A sender that begins with "VASP:" is left out, and the request then identifies itself by the
  // VASPID and VASID elements alone, as far as they are set.
  if (!m.Sender.empty() && !StartsNoCase(m.Sender, "VASP:")) {
    // The old form is the bare address as escaped text. The newer one comes from Mm7AddressElement
    // and is inserted without further escaping, so that function has to return finished XML.
    std::string inner = old_ids ? X(CutType(m.Sender)) : Mm7AddressElement(m.Sender, false, false, m.ShortCodeMaxLength);
    Line(&s, "<SenderAddress>" + inner + "</SenderAddress>");
  }
  Line(&s, "</SenderIdentification>");
  Line(&s, "<Recipients>");
  // The whole batch goes into a single group, whose name depends on ForceBCC.
  const char* tag = route.ForceBCC ? "Bcc" : "To";
  Line(&s, std::string("<") + tag + ">");
  for (const std::string& b : m.Batch) Line(&s, Mm7AddressElement(b, false, old_ids, m.ShortCodeMaxLength));
  Line(&s, std::string("</") + tag + ">");
  Line(&s, "</Recipients>");
  if (route.ServiceCode[0]) Line(&s, "<ServiceCode>" + X(route.ServiceCode) + "</ServiceCode>");
  // "None" in any case suppresses the route's class just as an empty setting does.
  if (route.MessageClass[0] && strcasecmp(route.MessageClass, "None") != 0) {
    Line(&s, "<MessageClass>" + X(route.MessageClass) + "</MessageClass>");
  }
  // The message's own class besides the route's: both may go out.
  switch (OctetField(m, kMessageClass)) {
    case 0x80: Line(&s, "<MessageClass>Personal</MessageClass>"); break;
    case 0x81: Line(&s, "<MessageClass>Advertisement</MessageClass>"); break;
    case 0x82: Line(&s, "<MessageClass>Informational</MessageClass>"); break;
    case 0x83: Line(&s, "<MessageClass>Auto</MessageClass>"); break;
    default: break;
  }
  switch (OctetField(m, kPriority)) {
    case 0x80: Line(&s, "<Priority>Low</Priority>"); break;
    case 0x81: Line(&s, "<Priority>Normal</Priority>"); break;
    case 0x82: Line(&s, "<Priority>High</Priority>"); break;
    default: break;
  }
  // Only a request for a report is written. An explicit refusal, 0x81, looks the same as a missing
  // field here, whereas the Ericsson envelope spells it out as False.
  bool report = OctetField(m, kDeliveryReport) == 0x80;
  if (wants_report) *wants_report = report;
  if (report) Line(&s, "<DeliveryReport>true</DeliveryReport>");
  if (m.EnableReadReceipt && OctetField(m, kReadReport) == 0x80) Line(&s, "<ReadReply>true</ReadReply>");
  Line(&s, "<Subject>" + X(m.Subject) + "</Subject>");
  if (route.ReverseCharging) Line(&s, "<Reverse-Charging>Recipient</Reverse-Charging>");
  // The reference resolves only if the part that carries the message has mms_cid as its
  // Content-ID.
  Line(&s, "<Content href=\"cid:mms_cid\" />");
  Line(&s, "</mm7:submitRequest>");
  Line(&s, "</SOAP-ENV:Body>");
  s += "</SOAP-ENV:Envelope>";
  Finish(route, &s);
  return s;
}

std::string BuildMm7DialectHeaderBlock(const Mm7DialectHeaderInput& in) {
  // The slash is added here, so the path is expected without a leading one.
  std::string block = "POST /" + HeaderLineValue(in.Path) + " HTTP/1.1\r\n";
  block += RouteAuthorizationLine(in.UserName, in.Password);
  block += "Host: " + HeaderLineValue(in.HostPort) + "\r\n";
  // Only these two kinds send a SOAPAction and declare their first part as text/xml; any other
  // related body is declared as application/xml.
  bool soap = in.Kind == Mm7DialectKind::EricssonMM7 || in.Kind == Mm7DialectKind::AnnyWay;
  if (soap) block += "SOAPAction: \"" + HeaderLineValue(in.SoapAction) + "\"\r\n";
  // This must be the byte count of the finished body, with the closing delimiter and any removal
  // of line breaks included.
  block += "Content-Length: " + std::to_string(in.ContentLength) + "\r\n";
  // A form post has no root part, so it carries neither a type nor a start parameter.
  if (in.Kind == Mm7DialectKind::PHPMultipartPost) {
    block += "Content-Type: multipart/form-data; boundary=\"" + HeaderLineValue(in.Boundary) + "\"\r\n";
  } else {
    // The start parameter names the root part by its Content-ID. BuildLogicaCmgBody writes the
    // same mm7_msg id into its first part, and the two have to change together.
    block += "Content-Type: multipart/related; boundary=\"" + HeaderLineValue(in.Boundary) + "\"; type=\"" +
             (soap ? "text/xml" : "application/xml") + "\"; start=\"<mm7_msg>\"\r\n";
  }
  block += "Connection: close\r\n";
  // Extra lines must come before the empty line below, which ends the header.
  block += RouteExtraHeaderLines(in.ExtraHeader);
  block += "\r\n";
  return block;
}

namespace {

// The message converted to MIME; form: as form file fields.
bool ConvertMessage(const Mm7Message& m, const char* boundary, bool form, bool qp_ok, MimeEntity* mime) {
  // Owns the bytes that the converter reads through a plain pointer, so it has to live until the
  // conversion is done.
  std::string entry;
  if (!PduMessageEntry(m.Pdu, m.PduSize, &entry)) return false;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(entry.data());
  // The quoted-printable choice applies to the mail form only; the form-field converter does not
  // receive it.
  bool ok = form ? ConvertWspMultipartToMimeCharset(bytes, entry.size(), mime, boundary)
                 : ConvertWspMultipartToMime(bytes, entry.size(), mime, boundary, true, qp_ok);
  // A result without a content type counts as failed, because BuildLogicaCmgBody writes that type
  // into a header line.
  return ok && !mime->ContentType.empty();
}

// "TO: 123" with prefix 3 gives "123". The prefix must not exceed the entry's length, which
// callers ensure by testing for it first; an entry with nothing behind the prefix gives an empty
// text.
std::string ListAddress(const std::string& entry, size_t prefix) {
  size_t at = prefix;
  while (at < entry.size() && entry[at] == ' ') ++at;
  return entry.substr(at);
}

}  // namespace

// Builds two parts: a control document that lists the batch's addresses, and the message with mail
// headers. When the message cannot be converted the result is false, *body is empty and
// *wants_report keeps its old value.
bool BuildLogicaCmgBody(const VASPRouteSettings& route, const Mm7Message& m, const std::string& push_id,
                        const std::string& mail_transaction_id, const std::string& boundary, bool qp_ok,
                        std::string* body, bool* wants_report) {
  body->clear();
  // The message keeps a boundary of its own: inside a part of the request,
  // the request's boundary would end that part early.
  MimeEntity mime;
  if (!ConvertMessage(m, nullptr, false, qp_ok, &mime)) return false;
  std::string control;
  Line(&control, "<?xml version=\"1.0\"?>");
  Line(&control, "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\" "
                 "\"http://www.wapforum.org/DTD/pap_2.0.dtd\">");
  Line(&control, "<pap>");
  Line(&control, "<push-message push-id=\"" + X(push_id) + "\">");
  for (const std::string& r : m.Batch) Line(&control, "<address address-value=\"" + X(CutType(r)) + "\"/>");
  Line(&control, "</push-message>");
  control += "</pap>";
  // Applied to the control document alone, before the message is added, because the MIME part
  // depends on its line breaks.
  Finish(route, &control);

  bool report = OctetField(m, kDeliveryReport) == 0x80;
  if (wants_report) *wants_report = report;
  std::string& b = *body;
  b.reserve(control.size() + mime.Headers.size() + mime.Body.size() + 32768);
  b += "--" + boundary + "\r\n";
  b += "Content-Type: application/xml\r\nContent-ID: <mm7_msg>\r\n\r\n";
  b += control + "\r\n";
  b += "--" + boundary + "\r\n";
  b += "Content-Type: " + HeaderLineValue(mime.ContentType) + "\r\n";
  b += "Message-ID: <" + HeaderLineValue(m.MessageId) + ">\r\n";
  if (!m.Sender.empty()) b += "From: " + HeaderLineValue(CutType(m.Sender)) + "\r\n";
  // With Cc support the headers show the recipients listed in the PDU, which can be more than this
  // batch; the control part still addresses the batch only. Entries with a prefix other than TO:
  // or CC: are passed over.
  if (route.SupportCC && !route.ForceBCC && !m.PduRecipients.empty()) {
    for (const std::string& e : m.PduRecipients) {
      if (StartsNoCase(e, "TO:")) b += "To: " + HeaderLineValue(ListAddress(e, 3)) + "\r\n";
      if (StartsNoCase(e, "CC:")) b += "Cc: " + HeaderLineValue(ListAddress(e, 3)) + "\r\n";
    }
  } else {
    for (const std::string& r : m.Batch) b += "To: " + HeaderLineValue(CutType(r)) + "\r\n";
  }
  b += "Subject: " + HeaderLineValue(m.Subject) + "\r\n";
  b += "Mime-Version: 1.0\r\n";
  b += "X-Mms-Message-Type: m-send-req\r\n";
  b += "X-Mms-transaction-ID: " + HeaderLineValue(mail_transaction_id) + "\r\n";
  b += "X-Mms-MMS-Version: 1.0\r\n";
  if (report) b += "X-Mms-Delivery-Report: yes\r\n";
  // Copied as they are, so these headers must be empty or end in a line break; otherwise the next
  // one would end the last header line instead of making the empty line before the body.
  b += mime.Headers;
  b += "\r\n";
  b += mime.Body;
  // The line break in front of the delimiter belongs to the delimiter under MIME rules and adds
  // nothing to the message.
  b += "\r\n--" + boundary + "--\r\n";
  return true;
}

// Here the converter gets the request's own boundary, since its file fields are parts of the same
// form as the text fields written below. The header block must name that boundary too.
bool BuildPhpFormBody(const Mm7Message& m, const std::string& boundary, std::string* body) {
  body->clear();
  MimeEntity mime;
  if (!ConvertMessage(m, boundary.c_str(), true, false, &mime)) return false;
  // Each field ends with the line break that has to stand before the next delimiter, so fields can
  // follow one another directly.
  auto field = [&](const char* name, const std::string& value) {
    *body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
             HeaderLineValue(value) + "\r\n";
  };
  if (!m.Sender.empty()) field("MMSFrom", CutType(m.Sender));
  // All recipients share one field: "123/TYPE=PLMN" and "456" become "123,456".
  std::string numbers;
  for (const std::string& r : m.Batch) {
    if (!numbers.empty()) numbers += ",";
    numbers += CutType(r);
  }
  field("PhoneNumber", numbers);
  field("MMSSubject", m.Subject);
  // The converter's body holds the file fields and the closing delimiter:
  // a blank line before it would end up in the subject's value.
  *body += mime.Body;
  return true;
}
