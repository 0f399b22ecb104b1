/*
 * Parses MM7 and PAP requests and turns each into an MMS PDU that is handed on for delivery.
 * HandleMm7Request sorts by content type: a multipart body is a message, or a report carried by
 * PAP, and goes to Request::Multipart, while plain text/xml is a delivery or read report and goes
 * to Request::Report. Both paths fill the same Mm7Outcome, whose Error stays empty only if
 * delivery succeeded. Storage names, id mapping, admission and delivery come from the
 * Mm7ServerContext callbacks. Admission comes before delivery on each path, since it may change or
 * refuse the recipients.
 */
#include "mmsc/connections/mm7serverrequest.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "gateway/encoders/wspvalues.h"
#include "gateway/encoders/xmlscan.h"
#include "http/httpclient.h"
#include "mmsc/connections/mm7xml.h"
#include "mmsc/delivery/documenttext.h"
#include "mmsc/delivery/mmsvalues.h"
#include "mmsc/delivery/multipartconv.h"

namespace {

constexpr char kNoRecipients[] = "No valid recipients";
constexpr char kDeliveryFailed[] = "Error Delivering message";
// Longest piece of text taken as one address; the rest of a longer piece is skipped.
constexpr size_t kAddressMax = 999;

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Comparing i plus the needle length with the text length avoids a subtraction that would wrap
// around for a needle longer than the text. A start behind the end gives npos.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0) {
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, needle.data(), needle.size()) == 0) return i;
  }
  return std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "/TYPE=PLMN" for an address that names neither a mail address nor a type.
std::string WithPlmn(const std::string& address) {
  // "+123" becomes "+123/TYPE=PLMN", while "a@b" and "+123/type=plmn" stay as they are. An empty
  // address stays empty and does not turn into a bare suffix.
  if (address.empty() || address.find('@') != std::string::npos || FindNoCase(address, "/TYPE=") != std::string::npos) {
    return address;
  }
  return address + "/TYPE=PLMN";
}

// At most size characters of the element; the buffer starts zeroed, so it reads as empty if
// nothing is written to it.
std::string Text(const char* path, bool strip, std::string_view soap, size_t size) {
  std::vector<char> out(size + 1);
  GetXmlElementText(path, strip, soap.data(), soap.size(), out.data(), out.size());
  return out.data();
}

// The entities are decoded in place in a NUL-terminated copy. Returning through c_str cuts off the
// added NUL and whatever follows an earlier one.
std::string Decoded(std::string text) {
  text.push_back('\0');
  DecodeXmlEntities(text.data());
  return text.c_str();
}

// An element without content counts as absent.
bool Present(const char* name, std::string_view soap) {
  const char* content = nullptr;
  size_t length = 0;
  return FindXmlElement(name, 0, soap.data(), soap.size(), &content, &length) && length > 0;
}

// Eight octets are enough, since a uintvar carries seven bits an octet and a 32-bit value needs at
// most five.
void PutUintvar(std::string& pdu, uint32_t value) {
  uint8_t buffer[8];
  OctetWriter w(buffer, sizeof buffer);
  EncodeUintvar(value, w);
  pdu.append(reinterpret_cast<const char*>(buffer), w.length());
}

// A text field ends at its NUL, so text is cut at the first NUL it contains; otherwise the
// remainder would be read as further header fields.
void PutText(std::string& pdu, uint8_t code, const std::string& text) {
  pdu.push_back(static_cast<char>(code));
  pdu.append(text.c_str());
  pdu.push_back('\0');
}

void PutDate(std::string& pdu, int64_t now) {
  // The field is left out when the time does not fit the unsigned 32-bit value that is encoded.
  if (now < 0 || now > 0xFFFFFFFFll) return;
  uint8_t buffer[8];
  OctetWriter w(buffer, sizeof buffer);
  EncodeWspLongInteger(static_cast<uint32_t>(now), w);
  pdu.push_back(static_cast<char>(0x85));
  pdu.append(reinterpret_cast<const char*>(buffer), w.length());
}

// The field is a length followed by a token and, with a sender, a NUL-terminated address. An empty
// sender gets the two-octet form with token 0x81 and no address, which in MMS encapsulation leaves
// it to the relay to insert one.
void PutFrom(std::string& pdu, const std::string& sender) {
  pdu.push_back(static_cast<char>(0x89));
  if (sender.empty()) {
    pdu.push_back(static_cast<char>(0x81));
    return;
  }
  std::string address = WithPlmn(sender);
  address = address.c_str();  // no NUL inside a text field
  // The two extra octets are the 0x80 token and the final NUL. "+123" grows to 14 characters with
  // its type, so the length is 16 and fits one octet. WSP allows that up to 30; a larger length
  // needs the 0x1F marker and a uintvar.
  uint32_t length = static_cast<uint32_t>(address.size() + 2);
  if (length <= 30) {
    pdu.push_back(static_cast<char>(length));
  } else {
    pdu.push_back(static_cast<char>(0x1F));
    PutUintvar(pdu, length);
  }
  pdu.push_back(static_cast<char>(0x80));
  pdu.append(address);
  pdu.push_back('\0');
}

void PutApplicIds(std::string& pdu, const std::string& applic, const std::string& reply, const std::string& aux) {
  if (!applic.empty()) PutText(pdu, 0xB7, applic);
  if (!reply.empty()) PutText(pdu, 0xB8, reply);
  if (!aux.empty()) PutText(pdu, 0xB9, aux);
}

uint8_t ReportStatus(const std::string& status) {
  if (strcasecmp(status.c_str(), "Expired") == 0) return 0x80;
  // A report without a status counts as Retrieved, and a text not listed here falls through to
  // 0x84.
  if (status.empty() || strcasecmp(status.c_str(), "Retrieved") == 0) return 0x81;
  if (strcasecmp(status.c_str(), "Rejected") == 0) return 0x82;
  return 0x84;
}

// The content of a message: the second part (a MIME entity) in WSP form; a
// single entity becomes a multipart of one entry.
void PutContent(std::string& pdu, std::string_view entity, const std::string& reply_applic, const std::string& applic) {
  WspEntity wsp;
  ConvertMimeMultipartToWsp(entity.data(), entity.size(), &wsp, reply_applic.empty() ? nullptr : reply_applic.c_str(),
                            applic.empty() ? nullptr : applic.c_str());
  pdu.push_back(static_cast<char>(0x84));
  // With parts found, ContentType and Body already form a complete multipart. Otherwise the
  // wrapper below is written by hand around the single entity.
  if (wsp.PartCount > 0) {
    pdu.append(wsp.ContentType);
    pdu.append(wsp.Body);
    return;
  }
  pdu.push_back(static_cast<char>(0xA3));
  pdu.push_back(0x01);
  // The first length covers the content type together with the other headers, and the second the
  // data alone. An empty content type is written as the single octet 0x80 below, so it has to
  // count as 1 here or a reader would split headers and data at the wrong place.
  size_t type_length = wsp.ContentType.empty() ? 1 : wsp.ContentType.size();
  PutUintvar(pdu, static_cast<uint32_t>(type_length + wsp.Headers.size()));
  PutUintvar(pdu, static_cast<uint32_t>(wsp.Body.size()));
  if (wsp.ContentType.empty()) {
    pdu.push_back(static_cast<char>(0x80));
  } else {
    pdu.append(wsp.ContentType);
  }
  pdu.append(wsp.Headers);
  pdu.append(wsp.Body);
}

// Entries beyond kMm7MaxRecipients are dropped without an error.
void AddEntry(std::vector<std::string>* list, std::string entry) {
  if (list->size() < kMm7MaxRecipients) list->push_back(std::move(entry));
}

// The addresses in one To, Cc, Bcc or Recipient element: text between tags,
// each tag clearing the display mark unless it says displayOnly="true".
// False when an address tag opens inside another one: such a list is not a
// list of addresses, and reading the pieces of text apart would make up
// recipients the sender never named.
bool ReadAddresses(std::string_view content, const char* prefix, const char* display_prefix,
                   std::vector<std::string>* list) {
  // With the To prefixes, <Number displayOnly="true">123</Number><Number>456</Number> gives "D-TO:
  // 123/TYPE=PLMN" and "TO: 456/TYPE=PLMN". The closing tag resets the mark, so it does not carry
  // over to the second number. Content without tags is read as one address.
  size_t i = 0;
  bool display = false;
  int open_tags = 0;
  while (i < content.size() && IsWhite(content[i])) ++i;
  while (i < content.size()) {
    if (content[i] == '<') {
      display = false;
      ++i;
      const bool end_tag = i < content.size() && content[i] == '/';
      const bool declaration = i < content.size() && (content[i] == '?' || content[i] == '!');
      bool self_closing = false;
      while (i < content.size() && content[i] != '>') {
        // Rewritten for each character outside quotes, so at the end it tells whether the last one
        // before '>' was a slash. Quoted values are skipped whole, which keeps a '>' or '/' inside
        // them from counting.
        self_closing = content[i] == '/';
        if (content[i] == '"' || content[i] == '\'') {
          char quote = content[i++];
          while (i < content.size() && content[i] != quote) ++i;
          if (i < content.size()) ++i;
          continue;
        }
        if (StartsNoCase(content.substr(i), "displayOnly")) {
          i += 11;
          while (i < content.size() && IsWhite(content[i])) ++i;
          if (i < content.size() && content[i] == '=') ++i;
          while (i < content.size() && IsWhite(content[i])) ++i;
          std::string_view rest = content.substr(i);
          // The position stays on the value, so a quoted one is next skipped by the quote branch
          // above.
          if (StartsNoCase(rest, "true") || StartsNoCase(rest, "\"true\"") || StartsNoCase(rest, "'true'")) {
            display = true;
          }
          continue;
        }
        ++i;
      }
      if (i < content.size()) ++i;
      if (end_tag) {
        if (open_tags > 0) --open_tags;
      } else if (!declaration && !self_closing) {
        // Depth is at most one: end tags lower it, and declarations and self-closing tags leave it
        // alone.
        if (open_tags > 0) return false;
        ++open_tags;
      }
      while (i < content.size() && IsWhite(content[i])) ++i;
      continue;
    }
    size_t end = content.find('<', i);
    if (end == std::string_view::npos) end = content.size();
    std::string address(content.substr(i, std::min(end - i, kAddressMax)));
    i = end;
    while (!address.empty() && IsWhite(address.back())) address.pop_back();
    if (address.empty()) continue;
    // Decoded only after the split at '<', so an escaped "&lt;" becomes part of the address and
    // cannot start a tag.
    address = Decoded(address);
    if (address.empty()) continue;
    if (display && !display_prefix) continue;  // a display-only Bcc is nobody
    AddEntry(list, std::string(display ? display_prefix : prefix) + WithPlmn(address));
  }
  return true;
}

// Tells whether the XML of a part came on one line, so that the answer can be given the same
// shape. Line breaks before or after the document do not count: "<a/>\r\n" is one line,
// "<a>\n<b/></a>" is not.
bool OneLine(std::string_view part) {
  size_t start = 0;
  size_t i = 0;
  while (i < part.size() && IsWhite(part[i])) ++i;
  // A part that does not start with '<' has MIME headers first. The earlier of the two kinds of
  // blank line ends them; without one, the headers are tested along with the rest.
  if (i < part.size() && part[i] != '<') {
    size_t crlf = part.find("\r\n\r\n");
    size_t lf = part.find("\n\n");
    if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) {
      start = crlf + 4;
    } else if (lf != std::string_view::npos) {
      start = lf + 2;
    }
  }
  while (start < part.size() && IsWhite(part[start])) ++start;
  for (size_t k = start; k < part.size(); ++k) {
    if (part[k] != '\r' && part[k] != '\n') continue;
    // A break counts only when something other than white space follows it.
    size_t j = k;
    while (j < part.size() && IsWhite(part[j])) ++j;
    if (j < part.size()) return false;
  }
  return true;
}

std::string HeaderField(const std::string& block, const char* name, size_t size) {
  std::vector<char> out(size + 1);
  GetHttpHeaderField(block.c_str(), name, out.data(), out.size());
  return out.data();
}

// A PAP control entity: true when a push-message tag is there (its push-id
// to push_id); then every address tag's address-value is a recipient.
bool ReadPap(const std::string& part, std::string* push_id, std::vector<std::string>* list) {
  // Tag names and attributes go to buffers of the sizes the scanner functions are declared with,
  // kept on the heap instead of the stack.
  std::vector<char> name(kXmlTagNameSize), attribute(kXmlAttributeSize), value(kXmlAttributeSize);
  bool pap = false;
  for (const char* pos = part.c_str(); (pos = FindNextXmlTag(pos, name.data())) != nullptr;) {
    if (strcasecmp(name.data(), "push-message") != 0) continue;
    pap = true;
    for (int n = 1; GetXmlAttribute(pos, n, attribute.data(), value.data()); ++n) {
      if (strcasecmp(attribute.data(), "push-id") == 0) {
        *push_id = Decoded(std::string(value.data()).substr(0, 250));
        break;
      }
    }
    break;
  }
  if (!pap) return false;
  // The scan starts again at the top, so address tags count wherever they stand. These entries get
  // no "TO: " prefix, unlike those of ReadAddresses, and Multipart therefore writes no To field
  // for them.
  for (const char* pos = part.c_str(); (pos = FindNextXmlTag(pos, name.data())) != nullptr;) {
    if (strcasecmp(name.data(), "address") != 0) continue;
    for (int n = 1; GetXmlAttribute(pos, n, attribute.data(), value.data()); ++n) {
      if (strcasecmp(attribute.data(), "address-value") == 0 && value[0]) AddEntry(list, Decoded(value.data()));
    }
  }
  return true;
}

// Handles one request. It keeps references to settings, context and outcome, so these must outlive
// it. Each path either sets an error and stops or ends in Deliver.
class Request {
 public:
  Request(const Mm7AccountSettings& settings, Mm7ServerContext& context, Mm7Outcome* outcome)
      : settings_(settings), context_(context), out_(*outcome) {}

  void Multipart(std::string_view whole);
  void Report(std::string_view soap, size_t total);

 private:
  // Records the refusal for the answer; callers return right after it, so a later step cannot
  // overwrite the text.
  bool Fail(const char* text) {
    out_.Error = text;
    return false;
  }
  // May rewrite list, so what is built or delivered afterwards must use the list as it is then.
  // Without a callback everything is admitted, and a refusal without text gets a general one,
  // because an empty Error would read as success.
  bool Admit(std::vector<std::string>* list, const std::string& sender, uint32_t size, bool report) {
    std::string refusal;
    if (context_.Admit && !context_.Admit(list, sender, size, report, &refusal)) {
      out_.Error = refusal.empty() ? "Message quota exceeded or invalid recipient" : refusal;
      return false;
    }
    return true;
  }
  // A missing callback counts as failure here, unlike in Admit: success may be reported only when
  // delivery confirmed it. The fallback text keeps Error from being empty after a failure.
  void Deliver(Mm7Handoff& handoff) {
    std::string refusal;
    if (context_.Deliver && context_.Deliver(handoff, &refusal)) {
      out_.Error.clear();
      return;
    }
    out_.Error = refusal.empty() ? kDeliveryFailed : refusal;
  }
  std::string LocalId(const std::string& remote);
  // A report on the stored message local, from the phone that reports.
  Mm7Handoff NewReport(const std::string& local, const std::string& from) {
    // A report gets a fresh number but no store name of its own; StoreName and MessageId both
    // point to the message it reports on.
    Mm7Handoff handoff;
    handoff.Report = true;
    handoff.Number = context_.NewNumber ? context_.NewNumber() : 0;
    handoff.StoreName = local;
    handoff.MessageId = local;
    handoff.From = from;
    return handoff;
  }
  void PapReport(const std::string& headers, std::vector<std::string>& list);

  const Mm7AccountSettings& settings_;
  Mm7ServerContext& context_;
  Mm7Outcome& out_;
};

// Expects HTTP head and body in one piece, since the boundary is named in the head. The first part
// holds the XML, the second the content. The order is parse, choose kind, collect fields, admit,
// name, build, deliver; each failure before the last step leaves nothing delivered.
void Request::Multipart(std::string_view whole) {
  size_t at = FindNoCase(whole, "boundary=");
  if (at == std::string_view::npos) return (void)Fail("Multipart MIME boundary invalid or missing");
  // 9 is the length of "boundary=".
  size_t p = at + 9;
  while (p < whole.size() && IsBlank(whole[p])) ++p;
  std::string boundary;
  if (p < whole.size() && (whole[p] == '"' || whole[p] == '\'')) {
    char quote = whole[p++];
    while (p < whole.size() && whole[p] != quote && boundary.size() < 150) boundary.push_back(whole[p++]);
  } else {
    while (p < whole.size() && static_cast<unsigned char>(whole[p]) > 32 && whole[p] != ';' && whole[p] != '"' &&
           whole[p] != '\'' && boundary.size() < 150) {
      boundary.push_back(whole[p++]);
    }
  }
  // The searches below take the delimiter as a C string, so a NUL would shorten it and make it
  // match in the wrong place.
  if (boundary.empty() || boundary.find('\0') != std::string::npos) {
    return (void)Fail("Multipart MIME boundary invalid or missing");
  }
  const std::string delimiter = "--" + boundary;
  // The search starts behind the boundary parameter, so the header's own text is not taken for a
  // delimiter.
  size_t first = FindNoCase(whole, delimiter, p);
  if (first == std::string_view::npos) return (void)Fail("Invalid MIME boundary");
  size_t start1 = first + delimiter.size();
  if (start1 < whole.size() && whole[start1] == '\r') ++start1;
  if (start1 < whole.size() && whole[start1] == '\n') ++start1;
  const char* end1 = FindTextInBuffer(whole.data() + start1, delimiter.c_str(), whole.size() - start1);
  if (!end1) return (void)Fail("Closing MIME boundary not found");
  size_t start2 = static_cast<size_t>(end1 - whole.data()) + delimiter.size();
  if (start2 < whole.size() && whole[start2] == '\r') ++start2;
  if (start2 < whole.size() && whole[start2] == '\n') ++start2;
  // With only one part, the second delimiter is the closing one, "--b--". If the data stops right
  // after "--b", this check refuses it; otherwise the trailing "--" is taken as the start of a
  // part and the search for its end fails.
  if (start2 >= whole.size()) return (void)Fail("Second MIME content part not found");
  const char* end2 = FindTextInBuffer(whole.data() + start2, delimiter.c_str(), whole.size() - start2);
  if (!end2) return (void)Fail("Closing MIME boundary for second content part not found");
  // Each part ends before the line break that belongs to its delimiter.
  std::string soap(whole.substr(start1, static_cast<size_t>(end1 - whole.data()) - start1));
  std::string_view entity = whole.substr(start2, static_cast<size_t>(end2 - whole.data()) - start2);
  if (entity.size() >= 2 && entity.substr(entity.size() - 2) == "\r\n") {
    entity.remove_suffix(2);
  } else if (!entity.empty() && entity.back() == '\n') {
    entity.remove_suffix(1);
  }

  out_.OneLine = settings_.StripWhiteSpace || OneLine(soap);
  // Read this early so that a refusal for missing recipients can already carry the id. It is read
  // again below, where other spellings are tried too.
  out_.TransactionId = Decoded(Text("TransactionID", false, soap, 250));
  std::vector<std::string> list;
  // False means nested address tags. An empty list is not yet an error, because a PAP entity or
  // the default recipient may still fill it.
  if (!GetMM7RecipientList(soap.data(), soap.size(), &list)) return (void)Fail(kNoRecipients);
  static const struct {
    const char* name;
    Mm7RequestKind kind;
  } kKinds[] = {{"DeliverReq", Mm7RequestKind::DeliverReq},
                {"deliverRequest", Mm7RequestKind::DeliverRequest},
                {"submitRequest", Mm7RequestKind::SubmitRequest},
                {"MultiMediaDeliver", Mm7RequestKind::MultiMediaDeliver},
                {"MultiMediaSubmit", Mm7RequestKind::MultiMediaSubmit},
                {"SubmitReq", Mm7RequestKind::None}};
  bool known = false;
  // The first element present in table order decides. SubmitReq is stored as None, the same as an
  // unrecognised request, so known keeps the two apart and PAP is tried only for the latter.
  for (const auto& k : kKinds) {
    if (Present(k.name, soap)) {
      out_.Kind = k.kind;
      known = true;
      break;
    }
  }
  if (!known && ReadPap(soap, &out_.PushId, &list)) out_.Kind = Mm7RequestKind::Pap;
  const Mm7RequestKind kind = out_.Kind;
  const bool deliver = kind == Mm7RequestKind::DeliverReq || kind == Mm7RequestKind::MultiMediaDeliver ||
                       kind == Mm7RequestKind::DeliverRequest;
  // The default recipient stands in only for deliver requests of an account with MMSRouting; a
  // submission without recipients is refused by the next line.
  if (list.empty() && deliver && !settings_.MMSRouting.empty()) list.push_back(settings_.DefaultRecipient);
  if (list.empty()) return (void)Fail(kNoRecipients);
  // Added after the check for an empty list, so the automatic copy alone does not make a request
  // without recipients valid.
  if (!context_.AutoBcc.empty()) AddEntry(&list, "BCC: " + context_.AutoBcc);

  // The three element names are tried in turn and the first one with text wins.
  std::string sender = Text("SenderAddress", true, soap, 250);
  if (sender.empty()) sender = Text("Sender", true, soap, 250);
  if (sender.empty()) sender = Text("From", true, soap, 250);
  sender = Decoded(sender);

  const bool ericsson = kind == Mm7RequestKind::MultiMediaDeliver || kind == Mm7RequestKind::MultiMediaSubmit;
  const bool pap = kind == Mm7RequestKind::Pap;
  const std::string headers(entity);
  std::string vasp_id, message_class, priority, subject, delivery_report, read_reply, applic, reply_applic, aux;
  std::string pap_type;
  if (pap) {
    // For PAP these values come from the headers of the second part, since the XML holds only the
    // push data. The transaction id is replaced even if the header is missing.
    out_.TransactionId = HeaderField(headers, "X-Mms-Transaction-ID:", 250);
    sender = HeaderField(headers, "From:", 250);
    message_class = HeaderField(headers, "X-Mms-Message-Class:", 100);
    priority = HeaderField(headers, "X-Mms-Priority:", 100);
    subject = HeaderField(headers, "Subject:", 250);
    delivery_report = HeaderField(headers, "X-Mms-Delivery-Report:", 100);
    read_reply = HeaderField(headers, "X-Mms-Read-Reply:", 100);
    pap_type = HeaderField(headers, "X-MMS-Message-Type:", 100);
  } else {
    std::string transaction = Text("TransactionID", false, soap, 250);
    if (transaction.empty()) transaction = Text("Transaction-ID", false, soap, 250);
    out_.TransactionId = Decoded(transaction);
    vasp_id = Text("VASPID", false, soap, 150);
    message_class = Text("MessageClass", false, soap, 100);
    if (message_class.empty() && ericsson) message_class = Text("Message-Class", false, soap, 100);
    priority = Text("Priority", false, soap, 100);
    subject = Decoded(Text("Subject", false, soap, 250));
    delivery_report = Text("DeliveryReport", false, soap, 100);
    if (delivery_report.empty() && ericsson) delivery_report = Text("Delivery-Report", false, soap, 100);
    read_reply = Text("ReadReply", false, soap, 100);
    if (read_reply.empty() && ericsson) read_reply = Text("Read-Reply", false, soap, 100);
    applic = Text("ApplicID", false, soap, 100);
    reply_applic = Text("ReplyApplicID", false, soap, 100);
    aux = Text("AuxApplicInfo", false, soap, 100);
  }
  // A PAP request without a message type is treated as a submission. Types are compared by prefix,
  // so anything after the name does not matter.
  const bool pap_report = pap && StartsNoCase(pap_type, "m-delivery-ind");
  if (pap && !pap_report && !pap_type.empty() && !StartsNoCase(pap_type, "m-send-req") &&
      !StartsNoCase(pap_type, "m-deliver-req")) {
    // Nothing is delivered, and the provider is told so rather than told
    // it succeeded.
    return (void)Fail("Unsupported Logica PAP request");
  }

  // Something that is neither a mail address nor a phone number is dropped in favour of the
  // account's address. With ForceSender the account's address also replaces a valid sender, but an
  // empty one does not. If all are empty, PutFrom writes the form without an address.
  if (!sender.empty() && sender.find('@') == std::string::npos && !IsPhoneNumberAddress(sender.c_str())) sender.clear();
  if (sender.empty()) sender = context_.AccountSender;
  if (context_.ForceSender && !context_.AccountSender.empty()) sender = context_.AccountSender;

  // Comes before the store name is drawn, so a refused request uses up none. The size covers
  // headers and both parts as received.
  if (!Admit(&list, sender, static_cast<uint32_t>(whole.size()), false)) return;
  Mm7Handoff handoff;
  if (!context_.NewStoreName || !context_.NewStoreName(&handoff.Number, &handoff.StoreName)) {
    return (void)Fail(kDeliveryFailed);
  }
  handoff.MessageId = handoff.StoreName + "@" + context_.HostName;
  // Set before delivery is tried; the answer shows it only when Error is empty in the end.
  out_.MessageId = handoff.MessageId;
  if (pap_report) return PapReport(headers, list);

  std::string& pdu = handoff.Pdu;
  // An estimate that saves reallocations; the string grows further if needed.
  pdu.reserve(whole.size() * 2 + 1024);
  pdu.push_back(static_cast<char>(0x8C));
  pdu.push_back(static_cast<char>(0x80));
  char number[16];
  // Eight hex digits with leading zeros, for instance 6699 as "00001A2B".
  std::snprintf(number, sizeof number, "%08X", handoff.Number);
  PutText(pdu, 0x98, number);
  // The application id fields raise the version octet from 0x90 to 0x93. MMS encapsulation wants
  // message type, transaction id and version first and in this order, so they are written ahead of
  // all other fields.
  const bool v13 = !applic.empty() || !reply_applic.empty() || !aux.empty();
  pdu.push_back(static_cast<char>(0x8D));
  pdu.push_back(static_cast<char>(v13 ? 0x93 : 0x90));
  PutText(pdu, 0x8B, handoff.MessageId);
  PutDate(pdu, context_.Now);
  PutFrom(pdu, sender);
  // With ten or more entries no To or Cc field is written at all; delivery still uses the whole
  // list. In a shorter list, entries with other prefixes such as "BCC:" or "D-TO:" are passed
  // over, which keeps blind copies out of what recipients see.
  if (list.size() < 10) {
    for (const std::string& e : list) {
      uint8_t code = 0;
      size_t skip = 0;
      if (StartsNoCase(e, "TO:")) {
        code = 0x97;
        skip = 3;
      } else if (StartsNoCase(e, "CC:")) {
        code = 0x82;
        skip = 3;
      } else {
        continue;
      }
      while (skip < e.size() && IsBlank(e[skip])) ++skip;
      PutText(pdu, code, e.substr(skip));
    }
  }
  if (!subject.empty()) {
    std::vector<uint8_t> encoded(subject.size() * 4 + 16);
    size_t n = EncodeMmsEncodedStringValue(subject.c_str(), encoded.data(), encoded.size());
    // A subject that cannot be encoded is left out and the message still goes.
    if (n) {
      pdu.push_back(static_cast<char>(0x96));
      pdu.append(reinterpret_cast<const char*>(encoded.data()), n);
    }
  }
  static const struct {
    const char* text;
    uint8_t value;
  } kClasses[] = {{"Personal", 0x80}, {"Advertisement", 0x81}, {"Advertizement", 0x81}, {"Informational", 0x82},
                  {"Auto", 0x83}},
    kPriorities[] = {{"Low", 0x80}, {"Normal", 0x81}, {"High", 0x82}};
  // A text not in the table adds no field, and since the names differ at most one row matches. The
  // priorities below work the same way.
  for (const auto& c : kClasses) {
    if (strcasecmp(message_class.c_str(), c.text) == 0) {
      pdu.push_back(static_cast<char>(0x8A));
      pdu.push_back(static_cast<char>(c.value));
    }
  }
  for (const auto& c : kPriorities) {
    if (strcasecmp(priority.c_str(), c.text) == 0) {
      pdu.push_back(static_cast<char>(0x8F));
      pdu.push_back(static_cast<char>(c.value));
    }
  }
  // No element means no field, whereas any other text is written as an explicit yes or no.
  if (!delivery_report.empty()) {
    pdu.push_back(static_cast<char>(0x86));
    pdu.push_back(static_cast<char>(ParseYesNo(delivery_report.c_str()) ? 0x80 : 0x81));
  }
  if (!read_reply.empty() && context_.EnableReadReceipt) {
    pdu.push_back(static_cast<char>(0x90));
    pdu.push_back(static_cast<char>(ParseYesNo(read_reply.c_str()) ? 0x80 : 0x81));
  }
  PutApplicIds(pdu, applic, reply_applic, aux);
  // Has to come last: in an MMS PDU the content type ends the headers and the body follows at
  // once.
  PutContent(pdu, entity, reply_applic, applic);

  handoff.Recipients = std::move(list);
  handoff.From = sender;
  handoff.SubmittedBy = vasp_id;
  Deliver(handoff);
}

// Returns the store name of a message, or an empty string if the id is not known. A mapped id is
// taken only if it has the store name form; otherwise the remote id itself is converted and tested
// the same way.
std::string Request::LocalId(const std::string& remote) {
  std::string local;
  if (context_.MapId && context_.MapId(remote, &local) && IsMmsStoreNameForm(local)) return local;
  char converted[256];
  MM7IdToLocalId(remote.c_str(), converted, sizeof converted);
  std::string id = converted;
  // Only an id of this MMSC's own form may name a stored message.
  if (IsMmsStoreNameForm(id)) return id.substr(0, 20);
  return "";
}

// A delivery report carried by PAP: the headers of its mail part name the
// reported message, the phone and the status.
void Request::PapReport(const std::string& headers, std::vector<std::string>& list) {
  // Without a stored message to refer to, the report is refused before a PDU is built.
  std::string local = LocalId(HeaderField(headers, "Message-ID:", 250));
  if (local.empty()) return (void)Fail("Unknown message id in report");
  std::string to = HeaderField(headers, "To:", 250);
  Mm7Handoff handoff = NewReport(local, to);
  std::string& pdu = handoff.Pdu;
  // Appending a C string works because none of the four octets is zero.
  pdu.append("\x8C\x86\x8D\x90");
  PutText(pdu, 0x8B, local);
  PutText(pdu, 0x97, WithPlmn(to));
  PutDate(pdu, context_.Now);
  pdu.push_back(static_cast<char>(0x95));
  pdu.push_back(static_cast<char>(ReportStatus(HeaderField(headers, "X-MMS-Status:", 50))));
  if (list.empty()) return (void)Fail("No valid recipients");
  // Only the first recipient gets the report. It is admitted in a list of its own, as a report,
  // with size 0.
  std::vector<std::string> one(list.begin(), list.begin() + 1);
  if (!Admit(&one, to, 0, true)) return;
  handoff.Recipients = std::move(one);
  Deliver(handoff);
}

// Handles a delivery or read report sent as bare XML. Recipient is the phone that reports and
// Sender is the one who sent the original message, so the handoff comes from Recipient and goes to
// Sender.
void Request::Report(std::string_view soap, size_t total) {
  (void)total;
  out_.OneLine = settings_.StripWhiteSpace;
  out_.TransactionId = Decoded(Text("TransactionID", false, soap, 250));
  // The transaction id is mandatory here, while a multipart request may go without.
  if (out_.TransactionId.empty()) return (void)Fail("Missing transaction id in request");
  bool delivery = false;
  if (Present("DeliveryReportReq", soap)) {
    delivery = true;
    out_.Kind = Mm7RequestKind::DeliveryReportReq;
  } else if (Present("ReadReplyReq", soap)) {
    out_.Kind = Mm7RequestKind::ReadReplyReq;
  } else {
    return (void)Fail("Unsupported MM7 transaction");
  }
  std::string sender = Decoded(Text("Sender", true, soap, 250));
  std::string recipient = Decoded(Text("Recipient", true, soap, 150));
  std::string remote = Text("MessageID", false, soap, 250);
  // Undoes the encoding that IdText applied in the answer to the submission, so that LocalId sees
  // the plain id.
  if (settings_.OldIds()) {
    char decoded[256];
    DecodeMM7Id(remote.c_str(), decoded, sizeof decoded);
    remote = decoded;
  }
  std::string status = Text("MMStatus", false, soap, 150);
  std::string applic = Text("ApplicID", false, soap, 100);
  std::string reply_applic = Text("ReplyApplicID", false, soap, 100);
  std::string aux = Text("AuxApplicInfo", false, soap, 100);
  std::string local = LocalId(remote);
  if (local.empty()) return (void)Fail("Unknown message id in report");

  Mm7Handoff handoff = NewReport(local, recipient);
  std::string& pdu = handoff.Pdu;
  const bool applic_set = !applic.empty() || !reply_applic.empty() || !aux.empty();
  pdu.push_back(static_cast<char>(0x8C));
  // The two reports differ in their address fields. A delivery report names the phone in To and
  // has no From; a read report has the phone in From and the original sender in To.
  if (delivery) {
    pdu.push_back(static_cast<char>(0x86));
    pdu.push_back(static_cast<char>(0x8D));
    pdu.push_back(static_cast<char>(applic_set ? 0x93 : 0x90));
    PutText(pdu, 0x8B, local);
    PutText(pdu, 0x97, WithPlmn(recipient));
    PutDate(pdu, context_.Now);
    pdu.push_back(static_cast<char>(0x95));
    pdu.push_back(static_cast<char>(ReportStatus(status)));
  } else {
    pdu.push_back(static_cast<char>(0x87));
    pdu.push_back(static_cast<char>(0x8D));
    pdu.push_back(static_cast<char>(applic_set ? 0x93 : 0x92));
    PutText(pdu, 0x8B, local);
    PutFrom(pdu, recipient);
    PutText(pdu, 0x97, WithPlmn(sender));
    PutDate(pdu, context_.Now);
    pdu.push_back(static_cast<char>(0x9B));
    // Any status other than one starting with "Deleted" counts as read, an empty one included.
    pdu.push_back(static_cast<char>(StartsNoCase(status, "Deleted") ? 0x81 : 0x80));
  }
  PutApplicIds(pdu, applic, reply_applic, aux);
  std::vector<std::string> list{WithPlmn(sender)};
  // A refusal here drops the finished PDU, and nothing is delivered.
  if (!Admit(&list, recipient, 0, true)) return;
  handoff.Recipients = std::move(list);
  Deliver(handoff);
}

}  // namespace

// True for the two schemas whose providers exchange message ids in encoded form; the match works
// anywhere in the schema text and in any case.
bool Mm7AccountSettings::OldIds() const {
  return FindNoCase(Schema, "REL-5-MM7-1-0") != std::string::npos ||
         FindNoCase(Schema, "REL-5-MM7-1-1") != std::string::npos;
}

// The 3GPP answer leaves out the id for these schemas. REL-5-MM7-1-0 also satisfies OldIds, so in
// that answer an encoded id appears only for REL-5-MM7-1-1, while the early and PAP answers encode
// it for both.
bool Mm7AccountSettings::NoMessageId() const {
  return (Schema.size() >= 6 && strcasecmp(Schema.c_str() + Schema.size() - 6, "/v0.09") == 0) ||
         FindNoCase(Schema, "REL-5-MM7-1-0") != std::string::npos;
}

// Eight digits, '/', two digits, '/', eight hex digits, as in "12345678/90/0123ABCD". Ids from
// providers must pass this before they name a stored message: the fixed length and character set
// leave no room for dots or further slashes that would lead to another path.
bool IsMmsStoreNameForm(std::string_view text) {
  if (text.size() != 20 || text[8] != '/' || text[11] != '/') return false;
  for (size_t i = 0; i < 20; ++i) {
    if (i == 8 || i == 11) continue;
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool ok = i < 11 ? (c >= '0' && c <= '9') : std::isxdigit(c) != 0;
    if (!ok) return false;
  }
  return true;
}

// Appends to list and reads To, Cc and Bcc under Recipients in that order. Bare Recipient elements
// are read only if those added nothing. False means an address tag inside another one, and list
// may then hold entries found earlier. Finding no address still gives true.
bool GetMM7RecipientList(const char* soap, size_t length, std::vector<std::string>* list) {
  static const struct {
    const char* path;
    const char* prefix;
    const char* display;
  } kKinds[] = {{"Recipients/To", "TO: ", "D-TO: "}, {"Recipients/Cc", "CC: ", "D-CC: "}, {"Recipients/Bcc", "BCC: ", nullptr}};
  const size_t before = list->size();
  for (const auto& k : kKinds) {
    // Takes repeated elements by index until one is missing or the list is full.
    for (int n = 0; list->size() < kMm7MaxRecipients; ++n) {
      const char* content = nullptr;
      size_t content_length = 0;
      if (!FindXmlElement(k.path, n, soap, length, &content, &content_length)) break;
      if (!ReadAddresses(std::string_view(content, content_length), k.prefix, k.display, list)) return false;
    }
  }
  if (list->size() != before) return true;
  for (int n = 0; list->size() < kMm7MaxRecipients; ++n) {
    const char* content = nullptr;
    size_t content_length = 0;
    if (!FindXmlElement("Recipient", n, soap, length, &content, &content_length)) break;
    // Both prefixes are "TO: ", so a displayOnly mark makes no difference here.
    if (!ReadAddresses(std::string_view(content, content_length), "TO: ", "TO: ", list)) return false;
  }
  return true;
}

void HandleMm7Request(std::string_view head, std::string_view body, bool post, const Mm7AccountSettings& settings,
                      Mm7ServerContext& context, Mm7Outcome* outcome) {
  *outcome = Mm7Outcome();
  // Set before the first refusal, so that early errors are also answered on one line.
  if (settings.StripWhiteSpace) outcome->OneLine = true;
  if (!post) {
    outcome->Error = "HTTP GET not supported on MM7 interface";
    return;
  }
  // Found anywhere in the head and in any case; 13 below is the length of the name with its colon.
  size_t at = FindNoCase(head, "Content-Type:");
  if (at == std::string_view::npos) {
    outcome->Error = "Missing Content-type header";
    return;
  }
  size_t p = at + 13;
  while (p < head.size() && IsBlank(head[p])) ++p;
  std::string_view type = head.substr(p);
  // The request object works through references, so errors it records land directly in outcome.
  Request request(settings, context, outcome);
  if (StartsNoCase(type, "multipart/")) {
    // The boundary parameter is in the head and the parts are in the body, so Multipart gets both
    // joined. The string has to live through the call, because Multipart works on views into it.
    std::string whole;
    whole.reserve(head.size() + body.size());
    whole.append(head);
    whole.append(body);
    request.Multipart(whole);
  } else if (StartsNoCase(type, "text/xml")) {
    request.Report(body, head.size() + body.size());
  } else {
    outcome->Error = "Unsupported content type in request";
  }
}
