// The text rules of the inbound mail router: the header pass, the report
// rules and the files it writes. No file, setting or store is touched here.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/text.h"
#include "mmsc/connections/mailrouter.h"
#include "mmsc/delivery/mailaddress.h"
#include "store/mailheaderblock.h"
#include "store/mmsfilenames.h"

namespace {

// Size in bytes of the stack buffers for a bare address or a display name, the closing NUL
// included. The extractors are given sizeof of the buffer, so changing this constant moves their
// limit too.
constexpr size_t kAddressSize = 251;

bool StartsNoCase(const std::string& text, const char* prefix) { return TextStartsWithNoCase(text.c_str(), prefix); }
bool EqualNoCase(const std::string& a, const std::string& b) { return CompareTextNoCase(a.c_str(), b.c_str()) == 0; }

std::string Cut(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

std::string SkipLeading(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  return i == std::string::npos ? std::string() : text.substr(i);
}

std::string TrimRightBlanks(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

std::string Bare(const std::string& value) {
  char out[kAddressSize];
  ExtractEmailAddress(value.c_str(), out, sizeof out);
  return out;
}

// Cuts first and strips after, so the limit counts the quotes as well. StripQuotes edits a
// NUL-terminated text in place, hence the writable copy with its own NUL. The result is built from
// a char pointer and so ends at the first NUL.
std::string Unquoted(const std::string& value, size_t max) {
  std::string text = Cut(value, max);
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  StripQuotes(buffer.data());
  return buffer.data();
}

bool IsYes(const std::string& value) { return ParseYesNo(value.c_str()) != 0; }

// The text before the first "/TYPE=" (any case).
std::string CutAtType(const std::string& value) {
  const char* at = FindNoCase(value.c_str(), "/TYPE=");
  return at ? value.substr(0, static_cast<size_t>(at - value.c_str())) : value;
}

// Compares the whole name, any case. "system-user" counts even when the settings list is empty,
// while a form with a domain counts only if the list holds that same text.
bool IsSystemUser(const std::string& name, const InboundMailSettings& settings) {
  if (EqualNoCase(name, "system-user")) return true;
  for (const std::string& user : settings.SystemUsers) {
    if (EqualNoCase(name, user)) return true;
  }
  return false;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "YYYYMMDD/HH/XXXXXXXX": the only form of a store name.
bool IsStoreName(const std::string& name) {
  // The size test comes first because the fixed positions 8 and 11 are read right after it.
  if (name.size() != 20 || name[8] != '/' || name[11] != '/') return false;
  for (size_t i = 0; i < 20; ++i) {
    if (i == 8 || i == 11) continue;
    // Positions 0 to 7 and 9 to 10 must be decimal digits, 12 to 19 hex digits of either case.
    // Only the form is tested: "20249999/77/0000ABCD" passes too.
    if (i < 11 ? !IsDigit(name[i]) : !IsHex(name[i])) return false;
  }
  return true;
}

// The header lines that fill one text of the context: the name as
// compared (a prefix, any case), the field, the limit and the form.
struct TextHeader {
  // What ReadInboundMailHeader does to the cut value: Address reduces it to the bare address,
  // Quoted strips quotes, Plain stores it as it is, and AuthUser sends a "VASP:" login to another
  // field.
  enum Form { Plain, Address, Quoted, AuthUser };
  const char* name;
  // A pointer to member, so one assignment in the header pass serves every row. A new header of
  // these forms needs only a new row.
  std::string InboundMailContext::*field;
  size_t limit;
  Form form;
};

// In the order the names are tried; the later of X-Mms-Status and
// X-Mms-MM-Status-Code wins as both fill Status.
const TextHeader kTextHeaders[] = {
    {"Sender:", &InboundMailContext::Sender, 1023, TextHeader::Address},
    {"X-MMSC-ENV-MAIL-FROM:", &InboundMailContext::EnvelopeSender, 1023, TextHeader::Address},
    {"Subject:", &InboundMailContext::Subject, 1023, TextHeader::Plain},
    {"X-MMSC-Auth-User:", &InboundMailContext::AuthUser, 499, TextHeader::AuthUser},
    {"X-MMSC-Received-From:", &InboundMailContext::ReceivedFrom, 49, TextHeader::Plain},
    {"X-Mms-Message-ID:", &InboundMailContext::MessageId, 249, TextHeader::Quoted},
    {"X-Mms-Transaction-ID:", &InboundMailContext::TransactionId, 249, TextHeader::Quoted},
    {"References:", &InboundMailContext::References, 249, TextHeader::Quoted},
    {"X-Mms-Status:", &InboundMailContext::Status, 49, TextHeader::Plain},
    {"X-Mms-Read-Status:", &InboundMailContext::ReadStatus, 49, TextHeader::Plain},
    {"X-Mms-MM-Status-Code:", &InboundMailContext::Status, 49, TextHeader::Plain},
    {"X-Mms-Request-Status-Code:", &InboundMailContext::RequestStatus, 49, TextHeader::Plain},
    {"X-Mms-Originator-System:", &InboundMailContext::OriginatorSystem, 249, TextHeader::Plain},
    {"X-MMSC-Sender-Override:", &InboundMailContext::SenderOverride, 49, TextHeader::Plain},
};
// Tried after the message type and the request flags.
const TextHeader kApplicationHeaders[] = {
    {"X-Mms-Applic-ID:", &InboundMailContext::ApplicId, 99, TextHeader::Plain},
    {"X-Mms-Reply-Applic-ID:", &InboundMailContext::ReplyApplicId, 99, TextHeader::Plain},
    {"X-Mms-Aux-Applic-Info:", &InboundMailContext::AuxApplicInfo, 99, TextHeader::Plain},
};

// The first row that matches wins. The names end in a colon, so "X-Mms-Status:" cannot match a
// longer header name that merely begins the same way.
const TextHeader* FindIn(const std::string& line, const TextHeader* begin, const TextHeader* end) {
  for (const TextHeader* h = begin; h != end; ++h) {
    if (StartsNoCase(line, h->name)) return h;
  }
  return nullptr;
}
const TextHeader* FindTextHeader(const std::string& line) {
  return FindIn(line, std::begin(kTextHeaders), std::end(kTextHeaders));
}

// One envelope recipient. from_header: a To, Cc or Bcc value read after the
// system user, which names phones only.
void Classify(const std::string& value, bool from_header, const InboundMailSettings& settings,
              InboundMailContext* c) {
  // The tests below depend on their order: server prefixes first, then the stop for responses,
  // then a fixed VASP route, then the system user, and last the plain phone recipient.
  if (value.empty()) return;
  if (!from_header) {
    // With the value "SMS:+4412" the SMS list gets "+4412"; with "WAPP:+4412" the MMS list gets
    // "+4412/TYPE=WAPP". A prefix with nothing behind it adds no recipient, yet still ends the
    // search.
    struct Kind {
      const char* prefix;
      std::vector<std::string>* list;
      const char* suffix;
    } kinds[] = {{"SMS:", &c->SmsRecipients, ""},
                 {"LOCALEMAIL:", &c->LocalUsers, ""},
                 {"REMOTEEMAIL:", &c->RemoteRecipients, ""},
                 {"WAPP:", &c->MmsRecipients, "/TYPE=WAPP"},
                 {"SMSP:", &c->MmsRecipients, "/TYPE=SMSP"}};
    for (const Kind& k : kinds) {
      if (StartsNoCase(value, k.prefix)) {
        std::string rest = value.substr(std::strlen(k.prefix));
        if (!rest.empty()) k.list->push_back(rest + k.suffix);
        return;
      }
    }
  }
  // This holds back only recipients read after the message type line. Those read before it are
  // already in the lists, and ApplyInboundReportRules clears the MMS and SMS lists for them.
  if (c->ForwardResponse || c->OtherResponse) return;
  // An envelope value with a VASP route is stored whole. The same text from a To, Cc or Bcc line
  // goes on to the cut below, so a mail header cannot choose a route.
  if (!from_header && FindNoCase(value.c_str(), "/TYPE=VASP:")) {
    c->MmsRecipients.push_back(value);
    return;
  }
  // Removes whatever type the value carried, so "+4412/TYPE=SMSP" becomes "+4412" here and is
  // stored as "+4412/TYPE=PLMN" at the end.
  std::string cut = CutAtType(value);
  if (from_header) {
    // Only the address itself: no prefix of the server's own lines.
    for (const char* prefix : {"SMS:", "LOCALEMAIL:", "REMOTEEMAIL:", "WAPP:", "SMSP:", "TO:", "CC:", "BCC:"}) {
      if (StartsNoCase(cut, prefix)) return;
    }
  }
  // The system user is no recipient itself. Its flag makes the header pass read later To, Cc and
  // Bcc lines as recipients, so it takes effect only for lines that follow.
  if (IsSystemUser(cut, settings)) {
    c->SystemUserSeen = true;
    return;
  }
  if (!cut.empty()) c->MmsRecipients.push_back(cut + "/TYPE=PLMN");
}

// The flags are set and never cleared here: a second type line replaces MessageType but leaves the
// flags of the first. The comparisons see the value after its cut to 149 bytes.
void SetMessageType(const std::string& value, InboundMailContext* c) {
  c->MessageType = Cut(value, 149);
  const std::string& t = c->MessageType;
  if (EqualNoCase(t, "MM4_delivery_report.REQ") || EqualNoCase(t, "m-delivery-ind")) c->DeliveryReport = true;
  if (EqualNoCase(t, "MM4_read_reply_report.REQ") || EqualNoCase(t, "m-read-orig-ind") ||
      EqualNoCase(t, "m-read-rec-ind")) {
    c->ReadReport = true;
  }
  if (EqualNoCase(t, "MM4_forward.RES")) {
    c->ForwardResponse = true;
  } else if (StartsNoCase(t, "MM4_") && t.size() >= 8 && EqualNoCase(t.substr(t.size() - 4), ".RES")) {
    // Reached for an "MM4_" type ending in ".RES" other than the forward response. The minimum of
    // 8 is the four characters of the prefix plus the four of the suffix, so the two cannot
    // overlap.
    c->OtherResponse = true;
  }
}

}  // namespace

// Works in two passes: escapes of the form "-xHHx-" become the byte they name, then the two dots
// of a leading store name become slashes. "20240131.09.0000ABCD-x40x-host" gives
// "20240131/09/0000ABCD@host".
std::string MM7IdToLocalId(const std::string& id) {
  std::string out;
  for (size_t i = 0; i < id.size(); ++i) {
    // An escape is six characters long, so i + 5 must still be inside the text. The "x" marks must
    // be lower case, the hex digits may be either; anything else is copied unchanged.
    if (i + 5 < id.size() && id.compare(i, 2, "-x") == 0 && IsHex(id[i + 2]) && IsHex(id[i + 3]) &&
        id.compare(i + 4, 2, "x-") == 0) {
      out += static_cast<char>(HexDigitValue(id[i + 2]) * 16 + HexDigitValue(id[i + 3]));
      // Five here and one from the loop step over the six characters. The decoded byte is not
      // scanned again, so it cannot become part of another escape.
      i += 5;
      continue;
    }
    out += id[i];
  }
  // The tests run on the decoded text, 20 being the length of a store name (8 + 1 + 2 + 1 + 8).
  // Text after those 20 characters is kept.
  if (out.size() >= 20 && out[8] == '.' && out[11] == '.') {
    std::string candidate = out.substr(0, 20);
    candidate[8] = '/';
    candidate[11] = '/';
    // The slashes go in only when the result is a proper store name, so another id that happens to
    // have dots at these places keeps them.
    if (IsStoreName(candidate)) {
      out[8] = '/';
      out[11] = '/';
    }
  }
  return out;
}

// One pass over the lines, each taken by the first branch that matches, with the From line settled
// after the loop. Recipients and display names are appended and flags only raised, so values
// already in the context stay unless a line overwrites them.
void ReadInboundMailHeader(const std::vector<std::string>& lines, const InboundMailSettings& settings,
                           InboundMailContext* c) {
  enum class Mode { None, Envelope, Header, HeaderAsEnvelope };
  Mode previous = Mode::None;
  bool continues = false;
  std::string from_value;
  bool has_from = false;

  // Handles one address line or its continuation. It leaves two things for the next line: whether
  // the list goes on, and the mode in which to read it.
  auto address = [&](const std::string& raw, Mode mode) {
    std::string value = TrimRightBlanks(raw);
    // A comma at the end means that the next indented line holds more of the list. It is taken off
    // so that it does not reach the address extractor.
    continues = !value.empty() && value.back() == ',';
    if (continues) value.pop_back();
    previous = mode;
    std::string bare = Bare(value);
    // An ordinary To, Cc or Bcc line adds no recipient, since the envelope lines name those; it
    // only supplies display names.
    if (mode == Mode::Header) {
      char name[kAddressSize];
      ExtractAddressDisplayName(value.c_str(), name, sizeof name);
      size_t at = bare.find('@');
      if (name[0] && at != std::string::npos && !EqualNoCase(name, bare) && !EqualNoCase(name, bare.substr(0, at))) {
        c->DisplayNames.emplace_back(bare, name);
      }
    }
    if (mode == Mode::Envelope) {
      Classify(bare, false, settings, c);
    } else if (mode == Mode::HeaderAsEnvelope) {
      Classify(bare, true, settings, c);
    }
  };

  for (const std::string& line : lines) {
    // Continuation applies only right after an address line that ended in a comma, and keeps that
    // line's mode. Any other line ends the run, because the flag is cleared below.
    if (continues && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      address(SkipLeading(line), previous);
      continue;
    }
    continues = false;
    auto value_after = [&](const char* name) { return SkipLeading(line.substr(std::strlen(name))); };
    if (StartsNoCase(line, "X-MMSC-RCPT-TO:")) {
      address(value_after("X-MMSC-RCPT-TO:"), Mode::Envelope);
    } else if (StartsNoCase(line, "To:") || StartsNoCase(line, "Cc:") || StartsNoCase(line, "Bcc:")) {
      // "To:" and "Cc:" have the same length, so one name serves to cut off either; "Bcc:" is one
      // longer.
      const char* name = StartsNoCase(line, "Bcc:") ? "Bcc:" : "To:";
      // Decided line by line: the mode changes only if the system user was met on an earlier line.
      address(value_after(name), c->SystemUserSeen ? Mode::HeaderAsEnvelope : Mode::Header);
    } else if (StartsNoCase(line, "From:")) {
      // Kept raw until the loop is over, because the rule for From depends on login and origin
      // lines that may come later. The last From line wins.
      from_value = value_after("From:");
      has_from = true;
    } else if (const TextHeader* h = FindTextHeader(line)) {
      // The limit applies to the raw value, before the address is extracted or the quotes are
      // stripped.
      std::string v = Cut(value_after(h->name), h->limit);
      if (h->form == TextHeader::Address) v = Bare(v);
      if (h->form == TextHeader::Quoted) v = Unquoted(v, h->limit);
      // A VASP login keeps its "VASP:" prefix in VaspSubmitter, and clearing AuthUser drops a
      // plain login read earlier. The continue skips the common assignment, which would fill
      // AuthUser again.
      if (h->form == TextHeader::AuthUser && StartsNoCase(v, "VASP:")) {
        c->VaspSubmitter = Cut(v, 199);
        c->AuthUser.clear();
        continue;
      }
      c->*(h->field) = v;
      // Records that the line was there, even with an empty value; the From rule below treats a
      // mail without the line differently.
      if (h->field == &InboundMailContext::ReceivedFrom) c->HasReceivedFrom = true;
    } else if (StartsNoCase(line, "X-Mms-Message-Type:")) {
      SetMessageType(value_after("X-Mms-Message-Type:"), c);
    } else if (StartsNoCase(line, "X-Mms-Ack-Request:") || StartsNoCase(line, "X-Mms-Acq-Request:")) {
      // The two spellings are equally long, so one name cuts off both. A "no" leaves the flag as
      // an earlier line set it.
      if (IsYes(value_after("X-Mms-Ack-Request:"))) c->AckRequested = true;
    } else if (StartsNoCase(line, "Return-Receipt-To:") || StartsNoCase(line, "Disposition-Notification-To:")) {
      // The presence of either line is the request; its value is not looked at.
      c->DeliveryReportRequested = true;
    } else if (StartsNoCase(line, "X-Mms-Delivery-Report:")) {
      if (IsYes(value_after("X-Mms-Delivery-Report:"))) c->DeliveryReportRequested = true;
    } else if (StartsNoCase(line, "Delivery-Report:")) {
      if (IsYes(value_after("Delivery-Report:"))) c->DeliveryReportRequested = true;
    } else if (StartsNoCase(line, "X-Mms-Read-Reply:")) {
      if (IsYes(value_after("X-Mms-Read-Reply:"))) c->ReadReplyRequested = true;
    } else if (const TextHeader* a = FindIn(line, std::begin(kApplicationHeaders), std::end(kApplicationHeaders))) {
      c->*(a->field) = Cut(value_after(a->name), a->limit);
    } else if (StartsNoCase(line, "Content-type:")) {
      std::string v = value_after("Content-type:");
      if (StartsNoCase(v, "multipart/report") || StartsNoCase(v, "message/disposition-notification")) {
        c->ReportContent = true;
      }
    }
  }

  if (has_from) {
    c->From = Bare(from_value);
    // The phone form of a local address only for mail the server vouched
    // for (a login, a trusted client, or the MMSC's own file).
    bool vouched = !c->AuthUser.empty() || !c->VaspSubmitter.empty() || !c->HasReceivedFrom ||
                   (settings.ClientOnRelayList && settings.ClientOnRelayList(c->ReceivedFrom.c_str()));
    size_t at = c->From.find('@');
    if (vouched && at != std::string::npos && !settings.DomainName.empty() &&
        EqualNoCase(c->From.substr(at + 1), settings.DomainName) && IsPhoneNumber(c->From.substr(0, at).c_str())) {
      c->From = c->From.substr(0, at);
    }
  }
}

// Must run after ReadInboundMailHeader, whose flags and ids it reads. The order inside matters
// too: the id taken from References has to be in place before ids are converted, and converted ids
// are needed for the store lookup.
void ApplyInboundReportRules(InboundMailContext* c, const std::string& host_name,
                             const std::function<bool(const std::string&, std::string*)>& sender_of_message) {
  if (c->ReportContent && c->MessageId.empty() && !c->References.empty()) {
    c->ReadReport = true;
    c->MessageId = c->References;
  }
  if (c->ForwardResponse || c->OtherResponse || c->ReadReport || c->DeliveryReportRequested) {
    // An id that already holds a slash is taken to be in local form and is not decoded a second
    // time.
    if (c->MessageId.find('/') == std::string::npos) c->MessageId = MM7IdToLocalId(c->MessageId);
    if (c->TransactionId.find('/') == std::string::npos) c->TransactionId = MM7IdToLocalId(c->TransactionId);
    size_t at = c->MessageId.find('@');
    if (at != std::string::npos && !host_name.empty()) {
      std::string after = c->MessageId.substr(at + 1);
      size_t h = host_name.size();
      if (after.size() > h + 2 && StartsNoCase(after, host_name.c_str()) && after[h] == '.' &&
          (after[h + 1] == 'x' || after[h + 1] == 'X') && IsDigit(after[h + 2])) {
        c->MessageId.resize(at + 1 + h);
      }
    }
  }
  // A response answers a message sent earlier and is not delivered to its own addressees. The one
  // recipient it can get is the original sender, for a refused forward.
  if (c->ForwardResponse) {
    c->MmsRecipients.clear();
    c->SmsRecipients.clear();
    // A status that is present and does not begin with "OK" means refusal. The response is then
    // turned into a "Rejected" delivery report, for which both ids are needed. An empty status
    // makes no report.
    if (!c->TransactionId.empty() && !c->MessageId.empty() && !c->RequestStatus.empty() &&
        !StartsNoCase(c->RequestStatus, "OK")) {
      c->DeliveryReport = true;
      c->Status = "Rejected";
      // The part after the last dash of the transaction id is the refused recipient, with a
      // leading "p" standing for "+": "abc-p4412" gives "+4412". Without a dash the flags stay
      // set, but the recipient list remains empty.
      size_t dash = c->TransactionId.rfind('-');
      if (dash == std::string::npos) return;
      std::string r = c->TransactionId.substr(dash + 1);
      if (!r.empty() && r[0] == 'p') r[0] = '+';
      // Reduces the message id to the store name: "20240131/09/0000ABCD.x@host" loses "@host"
      // first and then ".x". In the other order, a dot in the host name would be taken for the
      // extension.
      std::string store = c->MessageId;
      size_t last_at = store.rfind('@');
      if (last_at != std::string::npos) store.resize(last_at);
      size_t dot = store.rfind('.');
      if (dot != std::string::npos) store.resize(dot);
      std::string sender;
      // The form is tested before the callback runs, so the callback is handed only names shaped
      // like a store name.
      if (IsStoreName(store) && sender_of_message && sender_of_message(store, &sender) && !sender.empty()) {
        c->MmsRecipients = {sender};
        // The report goes to the original sender and appears to come from the recipient who was
        // refused.
        c->From = r;
      }
    }
  } else if (c->OtherResponse) {
    c->MmsRecipients.clear();
    c->SmsRecipients.clear();
  }
}

// Returns a complete mail that is all header: the lines in order, then the empty line that ends
// them. Nothing is sent here.
std::string FormatInboundAcknowledgement(const InboundMailContext& c, const InboundAckRoute& route,
                                         const std::string& own_host, const std::string& date, uint32_t random,
                                         bool failed) {
  std::string text;
  auto line = [&text](const std::string& name, const std::string& value) {
    AppendMailHeaderLine(&text, name.c_str(), value);
  };
  if (!route.RelayHost.empty()) {
    std::string info = own_host + "," + route.RelayHost;
    if (!route.RouteName.empty()) info += "," + route.RouteName;
    line("X-MMSC-MM4-Route-Info", info);
  }
  line("X-Mms-3GPP-MMS-Version", route.Version.empty() ? "5.3.0" : route.Version);
  const std::string& t = c.MessageType;
  // Swaps the last letter, so "MM4_delivery_report.REQ" is answered with
  // "MM4_delivery_report.RES". Any other type gets the forward response.
  if (StartsNoCase(t, "MM4_") && t.size() >= 8 && EqualNoCase(t.substr(t.size() - 4), ".REQ")) {
    line("X-Mms-Message-Type", t.substr(0, t.size() - 1) + "S");
  } else {
    line("X-Mms-Message-Type", "MM4_forward.RES");
  }
  line("Date", date);
  // The originator may be a full address or only a host; a bare host gets the system user in
  // front.
  if (c.OriginatorSystem.find('@') != std::string::npos) {
    line("To", c.OriginatorSystem);
  } else {
    line("To", "system-user@" + c.OriginatorSystem);
  }
  line("Sender", route.SystemSender);
  line("From", route.SystemSender);
  // Ids go out in quotes, which the Quoted form strips when such a line is read. An empty id gets
  // no line.
  if (!c.MessageId.empty()) line("X-Mms-Message-ID", "\"" + c.MessageId + "\"");
  if (!c.TransactionId.empty()) line("X-Mms-Transaction-ID", "\"" + c.TransactionId + "\"");
  if (failed) {
    line("X-Mms-Request-Status-Code", "Error-unspecified");
    line("X-Mms-Status-Text",
         c.Circular ? "Recipient is not local, circular routing" : "Unknown error occurred processing message");
  } else {
    line("X-Mms-Request-Status-Code", "Ok");
  }
  line("Subject", "MM4 Acknowledgement");
  char id[16];
  std::snprintf(id, sizeof id, "%08X", random);
  line("Message-ID", std::string(id) + "@" + own_host);
  text += "\r\n";
  return text;
}

namespace {

// The header block's end in the file's text: the offset just past the
// first line that is empty or holds only blanks (the text's size when there
// is none), and the header lines before it.
size_t HeaderEnd(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t stop = end == std::string::npos ? text.size() : end;
    std::string_view line(text.data() + pos, stop - pos);
    // The CR goes first, so that a CRLF empty line counts as empty. The blank test below accepts
    // spaces only, not tabs.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(' ') == std::string_view::npos) return end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) return text.size();
    pos = end + 1;
  }
  return text.size();
}

}  // namespace

// Writes the remote recipients as lines of their own in front, then the mail's header without the
// server's private lines, then the body unchanged.
std::string FormatRemoteMailCopy(const std::vector<std::string>& remote, const std::string& mail_text) {
  std::string text;
  for (const std::string& r : remote) AppendMailHeaderLine(&text, "X-MMSCSMTP-RCPT-TO", r);
  for (const std::string& line : MailHeaderLines(mail_text)) {
    if (StartsNoCase(line, kMailPrivatePrefix)) continue;
    text += line + "\r\n";
  }
  text += "\r\n";
  // Starts past the original's empty line, since one was just written. For a mail without that
  // line the offset equals the size and nothing is appended.
  text.append(mail_text, HeaderEnd(mail_text), std::string::npos);
  return text;
}

namespace {

// The wire form of a text (RFC 5321 and RFC 1939 transparency): each line
// that begins with "." gets another one.
std::string DotStuffed(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 64);
  // True from the start, so that a dot as the very first character is doubled as well.
  bool line_start = true;
  for (char ch : text) {
    // A line holding only "." becomes "..", so it cannot be read as the end of the mail.
    if (line_start && ch == '.') out += '.';
    out += ch;
    line_start = ch == '\n';
  }
  return out;
}

}  // namespace

// Rebuilds the header line by line, may add a name to From, and copies the body from HeaderEnd.
// Dots are doubled last, over the finished text, so header lines are covered too.
std::string FormatMailboxCopy(const std::string& mail_text,
                              const std::function<bool(const std::string&, std::string*)>& name_of) {
  std::string text;
  for (const std::string& line : MailHeaderLines(mail_text)) {
    // The server's private lines would show the mail's other (blind)
    // recipients to the mailbox user.
    if (StartsNoCase(line, kMailPrivatePrefix)) continue;
    if (name_of && StartsNoCase(line, "From:")) {
      std::string value = SkipLeading(line.substr(5));
      std::string bare = Bare(value);
      char shown[kAddressSize];
      ExtractAddressDisplayName(value.c_str(), shown, sizeof shown);
      size_t at = bare.find('@');
      // A shown name that only repeats the address or its part before the at sign tells the reader
      // nothing, so the lookup is tried as if there were none.
      bool useful = shown[0] && !EqualNoCase(shown, bare) &&
                    (at == std::string::npos || !EqualNoCase(shown, bare.substr(0, at)));
      std::string name;
      // If the lookup finds no name, the original line is copied. With one, the line becomes, for
      // example, "From: +4412 (Bob Smith)".
      if (!useful && !bare.empty() && name_of(bare, &name) && !name.empty()) {
        AppendMailHeaderLine(&text, "From", bare + " (" + name + ")");
        continue;
      }
    }
    text += line + "\r\n";
  }
  text += "\r\n";
  text.append(mail_text, HeaderEnd(mail_text), std::string::npos);
  // Mailboxes keep the wire form: the POP3 server sends the file as it is.
  return DotStuffed(text);
}
