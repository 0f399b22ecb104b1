// The two-way command table and the texts built from it.

#include "gateway/links/twowaycommands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/cmdline.h"
#include "common/gsm7.h"
#include "common/text.h"
#include "common/unicode.h"
#include "gateway/links/wildcard.h"

namespace {

bool EqualsNoCase(const std::string& a, const std::string& b) { return CompareTextNoCase(a.c_str(), b.c_str()) == 0; }
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return TextStartsWithNoCase(text.c_str(), prefix) != 0;
}

// Cuts text to at most max bytes, never inside a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  // text is longer than max here, so text[end] is a real byte. Cutting "a\xC3\xA9" to 2 bytes
  // finds the continuation byte A9 at index 2, steps back to the lead byte at index 1 and returns
  // "a", so the result may be shorter than max.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Characters are counted by their first bytes: every byte except the 10xxxxxx continuation bytes
// adds one.
size_t Utf8Length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The RFC 3986 unreserved characters stay; every other byte is "%XX".
bool StaysUnencoded(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void AppendEncoded(const std::string& value, std::string* out) {
  static const char digits[] = "0123456789ABCDEF";
  // The unsigned type matters: a byte above 0x7F must give digit indexes from 0 to 15. The two
  // UTF-8 bytes C3 A9 become "%C3%A9".
  for (unsigned char c : value) {
    if (StaysUnencoded(c)) {
      *out += static_cast<char>(c);
    } else {
      *out += '%';
      *out += digits[c >> 4];
      *out += digits[c & 15];
    }
  }
}

std::string Encoded(const std::string& value) {
  std::string out;
  AppendEncoded(value, &out);
  return out;
}

// Every character below a blank as a blank.
std::string ControlsAsBlanks(std::string value) {
  // One byte replaces one byte, so the length and the UTF-8 characters stay as they were; 0x7F is
  // not changed.
  for (char& c : value) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return value;
}

// A header value: control characters (CR and LF among them) left out.
std::string HeaderSafe(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  }
  return out;
}

std::string Trimmed(const std::string& value) {
  size_t begin = 0, end = value.size();
  while (begin < end && IsBlank(value[begin])) ++begin;
  while (end > begin && IsBlank(value[end - 1])) --end;
  return value.substr(begin, end - begin);
}

// A form value decoded: "%XX" the byte, "+" a blank.
std::string Decoded(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // Both digits must lie inside the value. "%41" gives "A", while a "%4" at the end or a "%zz"
    // is copied as it stands.
    if (c == '%' && i + 2 < value.size() && HexDigitValue(value[i + 1]) >= 0 &&
        HexDigitValue(value[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(value[i + 1]) * 16 + HexDigitValue(value[i + 2]));
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The first value of name (any case) among the "&"-separated items of a
// query, decoded and cut; false when absent.
bool QueryParameter(const std::string& query, const char* name, size_t max, std::string* value) {
  // The item's name is compared undecoded; only its value is decoded, and the cut to max counts
  // decoded bytes. When the name is absent, *value keeps its old content, so callers must look at
  // it only after true.
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string item = query.substr(at, end - at);
    size_t eq = item.find('=');
    if (eq != std::string::npos && EqualsNoCase(item.substr(0, eq), name)) {
      *value = CutUtf8(Decoded(item.substr(eq + 1)), max);
      return true;
    }
    at = end + 1;
  }
  return false;
}

// Header lines for a list of addresses: the first on a line of its own
// after the header name, the others on continuation lines; each keeps the
// "," that followed it.
void AppendAddressLines(const char* header, const std::string& list, std::string* mail) {
  // The list "a@x, b@y" becomes "To: a@x," and then " b@y" on the next line; the leading blank is
  // what makes that line a continuation of the header. An empty list writes nothing, not even the
  // header name.
  bool first = true;
  size_t at = 0;
  while (at < list.size()) {
    size_t comma = list.find(',', at);
    size_t end = comma == std::string::npos ? list.size() : comma + 1;
    std::string address = Trimmed(HeaderSafe(list.substr(at, end - at)));
    at = end;
    // Empty items do not clear first, so the header name still goes before the first real address.
    if (address.empty() || address == ",") continue;
    *mail += first ? std::string(header) : std::string(" ");
    *mail += address;
    *mail += "\r\n";
    first = false;
  }
}

// A body with every line ended by CR LF.
std::string CrLfLines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // CR LF counts as one line end, and a lone CR or a lone LF as one each, so "a\r\nb\n" keeps
    // two line ends. NUL bytes are dropped.
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else if (c != '\0') {
      out += c;
    }
  }
  return out;
}

// A plain address: one "@", no list, query or escape, nothing at or below
// a blank.
bool IsPlainAddress(const std::string& address) {
  if (address.empty() || address.find('@') == std::string::npos) return false;
  for (unsigned char c : address) {
    // Refusing "," and "?" means that an accepted address reaches AppendAddressLines as a single
    // item and that BuildTwoWayMail finds no query in it.
    if (c <= ' ' || c == 0x7F || c == ',' || c == '?' || c == '%' || c == '&' || c == ';' || c == '<' ||
        c == '>' || c == '"') {
      return false;
    }
  }
  return true;
}

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

std::string ConcatenationHeader(bool sixteen_bit, uint16_t reference, size_t count, size_t part) {
  char udh[32];
  // Both forms are a length byte, an element id, the element's length, then reference, count and
  // part number. Reference 0x1234, part 1 of 3, gives "06080412340301" with 16 bits and
  // "050003340301" with 8 bits, where only the low byte of the reference is kept. The masks hold
  // count and part to two digits, so the header length is fixed.
  if (sixteen_bit) {
    std::snprintf(udh, sizeof udh, "060804%04X%02X%02X", reference, static_cast<unsigned>(count & 0xFF),
                  static_cast<unsigned>(part & 0xFF));
  } else {
    std::snprintf(udh, sizeof udh, "050003%02X%02X%02X", reference & 0xFF, static_cast<unsigned>(count & 0xFF),
                  static_cast<unsigned>(part & 0xFF));
  }
  return udh;
}

// The ends of the parts of a sequence of n items cut at most per items
// each, where pair(i) says whether items i and i + 1 must stay together.
template <class Pair>
std::vector<size_t> CutPoints(size_t n, size_t per, Pair pair) {
  std::vector<size_t> ends;
  size_t at = 0;
  while (at < n) {
    size_t j = at;
    while (j < n) {
      // The bound is tested before pair(j) runs, so the callbacks may read item i + 1.
      size_t len = (j + 1 < n && pair(j)) ? 2 : 1;
      if (j + len - at > per) break;
      j += len;
    }
    if (j == at) j = at + 1;  // per below 2: never stuck
    ends.push_back(j);
    at = j;
  }
  return ends;
}

}  // namespace

bool ParseTwoWayEntry(const std::string& raw, TwoWayEntry* out) {
  std::string value = raw.substr(0, kTwoWayEntryMax);
  auto tabs = [&] { return std::count(value.begin(), value.end(), '\t'); };
  for (int round = 0; round < 2 && tabs() < 2; ++round) {
    size_t blank = value.rfind(' ');
    if (blank == std::string::npos) break;
    value[blank] = '\t';
  }
  // Without a tab there is a keyword and no command; *out is left untouched in this case.
  if (tabs() == 0) return false;
  std::vector<std::string> fields;
  size_t at = 0;
  // At most four fields are taken, and text after a fourth tab is dropped.
  while (fields.size() < 4) {
    size_t tab = value.find('\t', at);
    fields.push_back(value.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  // Missing trailing fields become empty strings, so the indexes below are valid for a short
  // entry.
  fields.resize(4);
  *out = TwoWayEntry{};
  out->Keyword = fields[0].substr(0, kTwoWayKeywordMax);
  out->Command = fields[1].substr(0, kTwoWayCommandMax);
  out->Reply = ParseYesNo(fields[2].c_str()) != 0;
  out->Recipients = fields[3].substr(0, kTwoWayRecipientsMax);
  // *out has already been filled when an empty command makes the result false.
  return !out->Command.empty();
}

TwoWayKind TwoWayCommandKind(const std::string& command) {
  if (StartsWithNoCase(command, "http://") || StartsWithNoCase(command, "https://")) return TwoWayKind::Url;
  // This exact match has to come before the "mailto:" prefix test, which would take the command as
  // ordinary mail.
  if (EqualsNoCase(command, "mailto:@@SMSPREFIX@@")) return TwoWayKind::MailToFirstWord;
  if (StartsWithNoCase(command, "mailto:")) return TwoWayKind::Mail;
  return TwoWayKind::Program;
}

// The word ends at the first byte at or below a blank, line breaks included. Text that begins with
// a blank has an empty first word.
std::string TwoWayFirstWord(const std::string& text) {
  size_t end = 0;
  while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ') ++end;
  return CutUtf8(text.substr(0, end), kTwoWayFirstWordMax);
}

// Only blanks and tabs are skipped after the word: "PING  hello" gives "hello", but a line break
// behind the word stays in the result.
std::string TwoWayTextAfterFirstWord(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && static_cast<unsigned char>(text[at]) > ' ') ++at;
  while (at < text.size() && IsBlank(text[at])) ++at;
  return text.substr(at);
}

// One pass keeps the best-scoring entry whose keyword matches the first word. Returns its index,
// or -1 when none matches.
int ChooseTwoWayEntry(const std::vector<TwoWayEntry>& entries, const std::string& first_word,
                      const std::string& recipient, bool binary) {
  int chosen = -1;
  size_t best = 0;
  bool by_recipient = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TwoWayEntry& e = entries[i];
    if (!WildcardMatch(e.Keyword.c_str(), first_word.c_str())) continue;
    // An empty recipient list, or one that starts with "*", stands for all numbers.
    bool has_list = !e.Recipients.empty() && e.Recipients[0] != '*';
    if (has_list) {
      if (!WildcardMatchList(e.Recipients.c_str(), recipient.c_str())) continue;
      // The best entry so far was for all numbers, so its score is discarded once; from here on
      // such entries are skipped whatever their score.
      if (!by_recipient) {
        // An entry for this very number beats every entry for all numbers.
        by_recipient = true;
        best = 0;
        chosen = -1;
      }
    } else if (by_recipient) {
      continue;
    }
    // A longer keyword is taken as the closer match, and an exact one gets one point more. For the
    // word "PING", the keyword "PING" scores 5, "PI*" 3 and "*" 1. Wildcard characters count
    // towards the length.
    size_t score = EqualsNoCase(e.Keyword, first_word) ? Utf8Length(first_word) + 1 : Utf8Length(e.Keyword);
    // The comparison is strict, so of two equal scores the earlier entry in the table wins.
    if (score > best) {
      best = score;
      chosen = static_cast<int>(i);
    }
  }
  // This test comes after the choice: if the winning command does not mention @@Binary@@, a binary
  // message gets no command at all, and no lower-scoring entry is tried.
  if (chosen >= 0 && binary && !FindNoCase(entries[chosen].Command.c_str(), "@@Binary@@")) return -1;
  return chosen;
}

std::vector<std::pair<std::string, std::string>> TwoWayVariables(const TwoWayMessage& m) {
  std::string receipt;
  if (!m.ReceiptMessageId.empty()) {
    receipt = m.ReceiptMessageId.substr(0, 149);
    // An ending already there in any case is removed before ".req" is added, so "abc" and
    // "abc.REQ" both give "abc.req". An empty id stays empty.
    if (receipt.size() >= 4 && EqualsNoCase(receipt.substr(receipt.size() - 4), ".req")) {
      receipt.resize(receipt.size() - 4);
    }
    receipt += ".req";
  }
  return {
      {"SENDER", m.Sender},
      {"RECIP", m.Recipient},
      {"SMSPREFIX", TwoWayFirstWord(m.Text)},
      {"FULLSMS", m.Text},
      {"TEXT", m.Text},
      {"SMS", TwoWayTextAfterFirstWord(m.Text)},
      {"Binary", m.Binary ? "1" : "0"},
      {"UDH", m.Udh},
      {"PID", Hex2(m.Pid)},
      {"DCS", Hex2(m.Dcs)},
      {"MESSAGEID", m.MessageId},
      {"RECEIPTMESSAGEID", receipt},
      {"SERVICETYPE", m.ServiceType},
      {"RECEIVEDSMSC", m.ReceivedSmsc},
      {"SMSCROUTE", m.SmscRoute},
      {"MSGDATE", m.Date},
      {"MSGTIME", m.Time},
  };
}

// The command is scanned once from left to right. Inserted values are not scanned again, so an
// "@@" inside a received text remains plain text. out never grows past max, which keeps the
// subtractions max - out.size() from wrapping.
std::string FillTwoWayVariables(const std::string& command,
                                const std::vector<std::pair<std::string, std::string>>& variables,
                                TwoWayFill fill, size_t max) {
  std::string out;
  size_t at = 0;
  while (at < command.size()) {
    size_t open = command.find("@@", at);
    size_t close = open == std::string::npos ? std::string::npos : command.find("@@", open + 2);
    const std::string* value = nullptr;
    if (close != std::string::npos) {
      std::string name = command.substr(open + 2, close - open - 2);
      for (const auto& [n, v] : variables) {
        if (EqualsNoCase(n, name)) {
          value = &v;
          break;
        }
      }
    }
    // For an unknown name only the first "@" is copied and the scan goes on at the second, because
    // the closing "@@" may open a real variable: in "@@x@@SMS@@" the "@@x" stays and SMS is still
    // filled in.
    size_t literal_end = open == std::string::npos ? command.size() : (value ? open : open + 1);
    std::string literal = command.substr(at, literal_end - at);
    if (out.size() + literal.size() > max) {
      out += CutUtf8(literal, max - out.size());
      return out;
    }
    out += literal;
    at = literal_end;
    if (!value) continue;
    std::string piece = fill == TwoWayFill::PercentEncoded ? Encoded(*value) : *value;
    if (out.size() + piece.size() > max) {
      // Cut where a whole character (or a whole "%XX") ends; the text ends.
      size_t room = max - out.size();
      // In encoded text a "%" always begins a three-byte escape, since a "%" of the value itself
      // became "%25". With room for 3 bytes, "a%20b" is cut to "a".
      if (fill == TwoWayFill::PercentEncoded) {
        size_t keep = 0;
        while (keep < piece.size()) {
          size_t len = piece[keep] == '%' ? 3 : 1;
          if (keep + len > room) break;
          keep += len;
        }
        out += piece.substr(0, keep);
      } else {
        out += CutUtf8(piece, room);
      }
      return out;
    }
    out += piece;
    at = close + 2;
  }
  return out;
}

std::string TwoWaySmppOptionArguments(const std::string& smpp_options,
                                      const std::function<bool(const std::string&)>& enabled) {
  static const char kPrefix[] = "SMPPOption_";
  std::string out;
  size_t at = 0;
  while (at < smpp_options.size()) {
    size_t end = smpp_options.find(';', at);
    if (end == std::string::npos) end = smpp_options.size();
    std::string item = Trimmed(smpp_options.substr(at, end - at));
    at = end + 1;
    if (!StartsWithNoCase(item, kPrefix)) continue;
    size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    // The prefix contains no "=", so eq lies at or behind its end and the length cannot wrap. Name
    // and value are cut to 99 bytes before encoding, which may make them longer.
    std::string name = item.substr(sizeof kPrefix - 1, eq - (sizeof kPrefix - 1)).substr(0, 99);
    std::string value = item.substr(eq + 1).substr(0, 99);
    if (name.empty() || !enabled(name)) continue;
    // Each item brings its own leading "&", so the result is meant to follow a query that has
    // begun. The prefix is written in the spelling of kPrefix, whatever case the item used.
    out += "&" + Encoded(kPrefix + name) + "=" + Encoded(value);
  }
  return out;
}

std::vector<std::string> TwoWayProgramArguments(const std::string& command,
                                                const std::vector<std::pair<std::string, std::string>>& variables) {
  std::vector<std::pair<std::string, std::string>> safe;
  safe.reserve(variables.size());
  for (const auto& [name, value] : variables) safe.emplace_back(name, ControlsAsBlanks(value));
  std::vector<std::string> args;
  // The command is split before the variables are filled in, so blanks or quotes in a value cannot
  // create further arguments: "prog @@SMS@@" with the text "a b" gives "prog" and "a b".
  for (const std::string& arg : SplitCommandLine(command.c_str())) {
    args.push_back(FillTwoWayVariables(arg, safe, TwoWayFill::AsIs));
  }
  // An empty program name, for instance from an empty variable, yields an empty vector, as there
  // is nothing to start.
  if (!args.empty() && args[0].empty()) args.clear();
  return args;
}

// Returns 1 with *mail filled, or 0 with *reply holding the text for the sender; the other string
// is left alone. The first 7 characters of command are dropped as "mailto:" without being checked,
// so the caller must have established the kind.
int BuildTwoWayMail(const std::string& command, bool plain_address_only, const std::string& sender,
                    const std::string& domain, const std::string& text, std::string* mail, std::string* reply) {
  std::string rest = command.size() >= 7 ? command.substr(7) : "";
  size_t question = rest.find('?');
  std::string addresses = rest.substr(0, question);
  std::string query = question == std::string::npos ? "" : rest.substr(question + 1);
  // The "@" may stand anywhere in rest, so "mailto:?to=a@b" is usable: its address part is empty
  // and the To line comes from the query.
  bool usable = rest.find('@') != std::string::npos && (!plain_address_only || IsPlainAddress(rest));
  if (!usable) {
    *reply = CutUtf8("Invalid e-mail recipient: " + HeaderSafe(rest) +
                         ".  Please specify a valid e-mail address to start the text of your message.",
                     kTwoWayMailBodyMax);
    return 0;
  }
  // The sender is cut at its first "@" so that the From address is formed with the given domain.
  std::string from = HeaderSafe(sender.substr(0, sender.find('@')));
  mail->clear();
  *mail += "From: " + from + "@" + HeaderSafe(domain) + "\r\n";
  AppendAddressLines("To: ", addresses, mail);
  std::string value;
  if (!plain_address_only) {
    if (QueryParameter(query, "to", kTwoWayMailParameterMax, &value)) AppendAddressLines("To: ", value, mail);
    if (QueryParameter(query, "cc", kTwoWayMailParameterMax, &value)) AppendAddressLines("Cc: ", value, mail);
    if (QueryParameter(query, "bcc", kTwoWayMailParameterMax, &value)) AppendAddressLines("Bcc: ", value, mail);
  }
  std::string subject = "SMS";
  // HeaderSafe has to run on the decoded value, as "%0D%0A" turns into a line break only by
  // decoding. A "subject=" without a value replaces the default "SMS" with an empty subject.
  if (!plain_address_only && QueryParameter(query, "subject", kTwoWayMailParameterMax, &value)) subject = HeaderSafe(value);
  *mail += "Subject: " + subject + "\r\n";
  *mail += "Content-type: text/plain; charset=\"utf-8\"\r\n";
  *mail += "\r\n";
  std::string body = text;
  // A body parameter replaces the message text entirely, even when its value is empty.
  if (!plain_address_only && QueryParameter(query, "body", kTwoWayMailBodyMax, &value)) body = value;
  *mail += CrLfLines(body) + "\r\n";
  return 1;
}

// The text is folded first, then the encoding is chosen, and then the length is measured in units
// of that encoding. Hex parts set Binary and carry their own Dcs; a reply that needs neither
// Unicode nor splitting goes out as plain text in one part.
TwoWayReplyPlan PlanTwoWayReply(const std::string& text_in, const TwoWayReplySettings& s, uint16_t reference) {
  TwoWayReplyPlan plan;
  // The fold works in place on a C string, so the buffer has 64 spare bytes and is zero-filled to
  // keep the copy terminated. Reading it back as a C string ends the reply at the first NUL.
  std::vector<char> buffer(kTwoWayTextMax + 1 + 64, '\0');
  std::string cut = CutUtf8(text_in, kTwoWayTextMax);
  std::memcpy(buffer.data(), cut.data(), cut.size());
  FoldGreekCapitals(buffer.data(), buffer.size());
  std::string text = buffer.data();
  bool sixteen = s.ConcatRef16Bit;

  if (UTF8StringRequiresUnicodeEncoding(text.c_str())) {
    plan.Unicode = true;
    plan.Binary = true;
    plan.Dcs = 0x08;
    std::vector<uint16_t> units(8192 + 1);
    size_t n = static_cast<size_t>(UTF8ToUCS2(text.c_str(), units.data(), 8192));
    auto surrogate_pair = [&](size_t i) {
      return units[i] >= 0xD800 && units[i] <= 0xDBFF && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    };
    auto hex_of = [&](size_t from, size_t to) {
      std::string hex;
      char unit[8];
      for (size_t i = from; i < to; ++i) {
        std::snprintf(unit, sizeof unit, "%04X", units[i]);
        hex += unit;
      }
      return hex;
    };
    if (n > 70 && !s.SendLongMessagesAsIs) {
      // A message holds 140 octets, which is 70 units. A 6-octet header leaves 134 octets or 67
      // units, a 7-octet header 133 octets or 66 whole units. Surrogate pairs are kept in one
      // part.
      std::vector<size_t> ends = CutPoints(n, sixteen ? 66 : 67, surrogate_pair);
      size_t from = 0;
      for (size_t p = 0; p < ends.size(); ++p) {
        // All parts share one reference and the total count, by which the receiving phone joins
        // them; part numbers start at 1.
        plan.Parts.push_back({hex_of(from, ends[p]), ConcatenationHeader(sixteen, reference, ends.size(), p + 1)});
        from = ends[p];
      }
    } else {
      std::vector<size_t> ends = CutPoints(n, 70, surrogate_pair);
      // ends is empty when there are no units, and the reply is then one part without data.
      plan.Parts.push_back({hex_of(0, ends.empty() ? 0 : ends[0]), ""});
    }
    return plan;
  }

  std::vector<uint8_t> septets(16384 + 2);
  int count = 16383;
  UTF8ToGSM(text.c_str(), septets.data(), septets.size(), &count);
  size_t n = static_cast<size_t>(count);
  // The limit counts septets, not characters: an extension character such as the euro sign takes
  // two, so 155 letters and 3 euro signs make 161 and are split.
  if (n > 160 && !s.SendLongMessagesAsIs) {
    plan.Binary = true;
    plan.Dcs = s.LongTextDcs;
    // 0x1B only has meaning together with the septet behind it; split over two parts, the
    // character would be lost.
    auto escape_pair = [&](size_t i) { return septets[i] == 0x1B; };
    // 160 septets fill 140 octets. A 6-octet header takes 48 bits, thus the room of 7 septets, and
    // leaves 153; a 7-octet header takes 56 bits, exactly 8 septets, and leaves 152. The
    // alternative form gives up one septet to its leading CR.
    std::vector<size_t> ends = CutPoints(n, (sixteen || s.AltLongText) ? 152 : 153, escape_pair);
    // The length byte of the header is counted. After 6 octets one fill bit is needed to reach a
    // septet border (49 bits); after 7 octets (56 bits) none is.
    int udh_length = sixteen ? 7 : 6;
    size_t from = 0;
    for (size_t p = 0; p < ends.size(); ++p) {
      // 153 septets and a fill bit are 1072 bits, 134 octets or 268 hex digits, so the digits and
      // the final NUL fit.
      char packed[2 * 160 + 8];
      std::string data;
      if (s.AltLongText) {
        // A CR as the first septet right behind the header's fill bit, then
        // the part's septets from the next octet.
        data = "1A";
        // CR is 0x0D, and shifted past the fill bit it is 0x1A, a full octet. The septets behind
        // it therefore start on an octet border and are packed with offset 0.
        PackGsm7Hex(septets.data() + from, static_cast<int>(ends[p] - from), packed, sizeof packed, 0);
      } else {
        PackGsm7Hex(septets.data() + from, static_cast<int>(ends[p] - from), packed, sizeof packed, udh_length);
      }
      data += packed;
      plan.Parts.push_back({data, ConcatenationHeader(sixteen, reference, ends.size(), p + 1)});
      from = ends[p];
    }
    return plan;
  }
  plan.Dcs = 0;
  // This part holds the folded text itself, not hex, and has no header. With SendLongMessagesAsIs
  // a text above 160 septets also arrives here, in one piece.
  plan.Parts.push_back({text, ""});
  return plan;
}
