// The HTTP links' pure parts: header inspection, part names, CDMA segments,
// templates, requests and replies.

#include "gateway/links/httpprep.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/base64.h"
#include "common/text.h"

namespace {

int Hex(char c) { return HexDigitValue(static_cast<unsigned char>(c)); }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Up to max_octets octets of hex text, stopping at the first non-hex pair.
std::vector<uint8_t> DecodeOctets(const char* hex, size_t max_octets) {
  // The order of the tests matters: p[1] is read only once p[0] is a hex digit, so the scan stops
  // at the terminating NUL. A lone last digit is dropped: "0A1" gives the single octet 0x0A.
  std::vector<uint8_t> out;
  for (const char* p = hex; out.size() < max_octets && IsHex(p[0]) && IsHex(p[1]); p += 2) {
    out.push_back(static_cast<uint8_t>(Hex(p[0]) * 16 + Hex(p[1])));
  }
  return out;
}

// Folds A to Z only, whatever the locale; bytes above 0x7F have to match exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

size_t FindNoCaseIn(std::string_view text, std::string_view needle, size_t from = 0) {
  // An empty needle counts as not found, so a blank text in a rule list can match no reply.
  if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (EqualNoCase(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

void ReplaceAll(std::string* text, const std::string& what, const char* with) {
  // find() reports an empty string at every position, so the loop below would never end.
  if (what.empty()) return;
  size_t pos = 0;
  while ((pos = text->find(what, pos)) != std::string::npos) {
    text->replace(pos, what.size(), with);
    // Steps over the replacement, so that one containing the searched text is not replaced again.
    pos += std::strlen(with);
  }
}

// The header block's length (up to and including its blank line: LF LF
// or LF CR LF), 0 while it is incomplete.
size_t HeaderBlockLength(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    // In CR LF CR LF the scan stops at the first LF and the next test takes the CR LF after it;
    // this one covers bare LF LF. Either way the result is the offset of the body's first byte.
    if (i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
    if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') return i + 3;
  }
  return 0;
}

// The status line's code: the digits after "HTTP/<version>" and its
// blanks; 0 for a line that does not start so.
int StatusCode(std::string_view text) {
  size_t p = 0;
  while (p < text.size() && text[p] == ' ') ++p;
  if (!EqualNoCase(text.substr(p, 5), "HTTP/")) return 0;
  while (p < text.size() && text[p] != ' ' && text[p] != '\t' && text[p] != '\r' && text[p] != '\n') ++p;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  int code = 0;
  // Four digits at most keep the value small, and an overlong code still falls outside 200 to 299:
  // "20012" is read as 2001.
  for (int digits = 0; p < text.size() && text[p] >= '0' && text[p] <= '9' && digits < 4; ++p, ++digits) {
    code = code * 10 + (text[p] - '0');
  }
  return code;
}

// The value of the first header line of the block that starts with name
// (with its colon, any case), blanks skipped, up to a control character.
std::string HeaderValue(std::string_view head, std::string_view name) {
  // The search starts after the first LF, so the status line is never taken for a header.
  size_t pos = head.find('\n');
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    size_t line = pos + 1;
    if (EqualNoCase(head.substr(line, name.size()), name)) {
      size_t v = line + name.size();
      while (v < head.size() && (head[v] == ' ' || head[v] == '\t')) ++v;
      size_t end = v;
      while (end < head.size() && static_cast<unsigned char>(head[end]) >= 0x20) ++end;
      return std::string(head.substr(v, end - v));
    }
    pos = head.find('\n', line);
  }
  return "";
}

}  // namespace

// ---- The user data header ---------------------------------------------------------

UdhFacts InspectUdh(const char* udh_hex) {
  UdhFacts facts;
  if (!udh_hex || !IsHex(udh_hex[0]) || !IsHex(udh_hex[1])) return facts;
  // The first octet is the header's length without itself. In "0605040B8423F0" it is 6, and the
  // element 05 04 gives destination port 0x0B84 (2948) and source port 0x23F0 (9200).
  size_t length = std::min<size_t>(static_cast<size_t>(Hex(udh_hex[0]) * 16 + Hex(udh_hex[1])), 99);
  std::vector<uint8_t> o = DecodeOctets(udh_hex + 2, length);
  for (size_t i = 0; i + 1 < o.size();) {
    uint8_t id = o[i];
    size_t element_length = o[i + 1];
    if (id == 0x05) {
      // The declared length and the octets really present are both checked, so a cut-off element
      // sets only the ports it holds in full.
      if (element_length >= 2 && i + 3 < o.size()) {
        facts.DestinationPort = static_cast<uint16_t>(o[i + 2] << 8 | o[i + 3]);
      }
      if (element_length >= 4 && i + 5 < o.size()) {
        facts.SourcePort = static_cast<uint16_t>(o[i + 4] << 8 | o[i + 5]);
      }
    } else if (id == 0x00 || id == 0x08) {
      // 0x00 is concatenation with an 8-bit reference, 0x08 the one with a 16-bit reference.
      facts.Concatenated = true;
    } else {
      facts.OtherElement = true;
    }
    // Moves on by at least the id and length octets, so an element of length 0 cannot stall the
    // loop.
    i += element_length + 2;
  }
  // An element naming destination port 0 therefore does not make the message port addressed.
  facts.PortAddressed = facts.DestinationPort != 0;
  return facts;
}

std::string UdhWithoutConcatenation(const char* udh_hex) {
  if (!udh_hex || !IsHex(udh_hex[0]) || !IsHex(udh_hex[1])) return "";
  // Copies every element but the concatenation ones and writes a new length octet:
  // "0B0504158A00000003A50201" becomes "060504158A0000". The cap of 149 also keeps the new length
  // within two hex digits.
  size_t length = std::min<size_t>(static_cast<size_t>(Hex(udh_hex[0]) * 16 + Hex(udh_hex[1])), 149);
  std::vector<uint8_t> o = DecodeOctets(udh_hex + 2, length);
  std::vector<uint8_t> kept;
  for (size_t i = 0; i + 1 < o.size();) {
    uint8_t id = o[i];
    // An element whose declared length runs past the header is cut at the last octet present.
    size_t end = std::min(i + 2 + o[i + 1], o.size());
    if (id != 0x00 && id != 0x08) kept.insert(kept.end(), o.begin() + static_cast<long>(i), o.begin() + static_cast<long>(end));
    i += static_cast<size_t>(o[i + 1]) + 2;
  }
  // A header that held nothing but concatenation disappears altogether instead of becoming "00".
  if (kept.empty()) return "";
  std::string hex;
  char two[3];
  std::snprintf(two, sizeof two, "%02X", static_cast<unsigned>(kept.size()));
  hex += two;
  for (uint8_t b : kept) {
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex;
}

int UdhOctets(const char* udh_hex) {
  if (!udh_hex || !IsHex(udh_hex[0]) || !IsHex(udh_hex[1])) return 0;
  // The 1 is the length octet itself: "050003A50201" gives 6. The octets are not checked to be
  // there.
  return Hex(udh_hex[0]) * 16 + Hex(udh_hex[1]) + 1;
}

// ---- Long-message part names -------------------------------------------------------

bool ParseSarPartName(const char* file_name, std::string* prefix, uint32_t* reference, uint32_t* count,
                      uint32_t* number) {
  // The name is split from its right end, so the prefix may itself contain dashes:
  // "SAR-12-AB-1F-3-2.REQ" gives prefix "SAR-12-AB", reference 0x1F, count 3 and number 2. The
  // outputs mean something only when the result is true, since count can be written before a later
  // check fails.
  if (!file_name || !TextStartsWithNoCase(file_name, "SAR-")) return false;
  std::string name = file_name;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 4) name.erase(dot);
  size_t d3 = name.rfind('-');
  // Positions below 4 belong to "SAR-" itself, whose dash must not serve as a separator. The same
  // bound keeps d3 - 1 and d2 - 1 from going below zero.
  if (d3 == std::string::npos || d3 < 4) return false;
  size_t d2 = name.rfind('-', d3 - 1);
  if (d2 == std::string::npos || d2 < 4) return false;
  size_t d1 = name.rfind('-', d2 - 1);
  if (d1 == std::string::npos || d1 < 4) return false;
  auto decimal = [](const std::string& s, uint32_t* out) {
    // Nine digits at most, so the value cannot overflow 32 bits.
    if (s.empty() || s.size() > 9) return false;
    uint32_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    *out = v;
    return true;
  };
  std::string ref = name.substr(d1 + 1, d2 - d1 - 1);
  // Eight hex digits are the most a 32-bit reference can hold.
  if (ref.empty() || ref.size() > 8 || !std::all_of(ref.begin(), ref.end(), IsHex)) return false;
  if (!decimal(name.substr(d2 + 1, d3 - d2 - 1), count) || !decimal(name.substr(d3 + 1), number)) return false;
  if (*count == 0 || *number == 0) return false;
  *prefix = name.substr(0, d1);
  *reference = HexToInt(ref.c_str());
  return true;
}

// ---- CDMA WAP segments -------------------------------------------------------------

int32_t CdmaSizeLimit(int32_t configured) { return configured < 8 ? 112 : configured; }

uint32_t CdmaSegmentCount(size_t data_octets, int32_t size_limit) {
  // Each segment spends 3 octets on its own header. The limit is never below 8, so per is at least
  // 5 and the division is sound.
  size_t per = static_cast<size_t>(CdmaSizeLimit(size_limit) - 3);
  // The 4 port octets of the first segment are counted as data, then the sum is rounded up. With a
  // limit of 112 (109 per segment), 214 octets make 218 and fit in 2 segments; 215 need 3.
  size_t n = ((data_octets + 4) + per - 1) / per;
  return n < 1 ? 1 : static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
}

std::string CdmaWapSegment(std::string_view data_hex, uint32_t index, uint32_t count, uint16_t source_port,
                           uint16_t destination_port, int32_t size_limit) {
  const size_t limit = static_cast<size_t>(CdmaSizeLimit(size_limit));
  char head[32];
  // A zero octet, the segment count and the zero-based index, one octet each.
  std::snprintf(head, sizeof head, "00%02X%02X", count & 0xFF, index & 0xFF);
  std::string out = head;
  size_t first = 0, octets = 0;
  if (index == 0) {
    std::snprintf(head, sizeof head, "%04X%04X", source_port, destination_port);
    out += head;
    // 3 header octets and 4 port octets come off the limit: 105 data octets at a limit of 112.
    octets = limit - 7;
  } else {
    // Segment 0 carried 4 octets fewer than the others, so every later start moves back by 4: at a
    // limit of 112, segment 1 starts at octet 105 and segment 2 at 214. This must stay in step
    // with CdmaSegmentCount.
    first = static_cast<size_t>(index) * (limit - 3) - 4;
    octets = limit - 3;
  }
  const size_t total = data_hex.size() / 2;
  // Offsets count octets and the text holds two digits for each, hence the doubling. An index past
  // the data yields the header alone.
  if (first < total) out += data_hex.substr(first * 2, std::min(octets, total - first) * 2);
  return out;
}

// ---- Tags ----------------------------------------------------------------------------

std::string UrlEncodeValue(std::string_view value) {
  static const char kKept[] = "$'()-./:=@[]^_`{|}~";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    // '&', '+', '%', '#' and blanks are not in the kept set, so a value cannot end its parameter
    // or start another. The test of c comes before strchr because strchr would find the terminator
    // for a NUL.
    if (std::isalnum(c) || (c && std::strchr(kKept, c)) || c == 0x7F) {
      out += ch;
    } else {
      char three[4];
      std::snprintf(three, sizeof three, "%%%02X", c);
      out += three;
    }
  }
  return out;
}

std::string HexAsPercentPairs(std::string_view hex) {
  // Text that is not pure hex is encoded as ordinary text instead of being cut into false pairs.
  if (!std::all_of(hex.begin(), hex.end(), IsHex)) return UrlEncodeValue(hex);
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    out += '%';
    out += hex[i];
    // An odd last digit is completed with 0: "4142F" gives "%41%42%F0".
    out += i + 1 < hex.size() ? hex[i + 1] : '0';
  }
  return out;
}

std::string FillTemplate(std::string_view text, const std::vector<TagValue>& values) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("@@", pos);
    if (open == std::string_view::npos) break;
    size_t close = text.find("@@", open + 2);
    // A marker without its partner ends the walk; the rest of the template is then copied as it
    // stands.
    if (close == std::string_view::npos) break;
    std::string_view name = text.substr(open + 2, close - open - 2);
    out.append(text.substr(pos, open - pos));
    const TagValue* found = nullptr;
    for (const TagValue& v : values) {
      if (EqualNoCase(v.Name, name)) {
        found = &v;
        break;
      }
    }
    if (found) {
      // The value goes straight to the output and is not scanned again, so a message text
      // containing "@@" cannot be expanded as a tag.
      out += found->Value;
    } else {
      // An unknown tag stays in the text with its markers.
      out.append(text.substr(open, close + 2 - open));
    }
    pos = close + 2;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

bool TemplateHasTag(std::string_view text, std::string_view name) {
  std::string marker = "@@" + std::string(name) + "@@";
  // The same walk as FillTemplate: only a marker counts, never the text
  // between two of them.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("@@", pos);
    if (open == std::string_view::npos) return false;
    size_t close = text.find("@@", open + 2);
    if (close == std::string_view::npos) return false;
    if (EqualNoCase(text.substr(open, close + 2 - open), marker)) return true;
    pos = close + 2;
  }
  return false;
}

// ---- The request ----------------------------------------------------------------------

std::string HostText(const HttpLinkTarget& t) {
  // The scheme's default port is left out; port 443 without TLS, or 80 with it, is written.
  if ((t.Port == 80 && !t.UseTls) || (t.Port == 443 && t.UseTls)) return t.Host;
  return t.Host + ":" + std::to_string(t.Port);
}

std::string BuildHttpLinkRequest(const HttpLinkTarget& t, std::string_view path_query) {
  std::string host = HostText(t);
  std::string r;
  // Only a plain request through a proxy carries the absolute URL; with TLS the path alone is
  // sent, proxy or not. path_query goes in unchanged, so it must already be encoded and begin with
  // its slash.
  if (t.ThroughProxy && !t.UseTls) {
    r = "GET http://" + host + std::string(path_query) + " HTTP/1.1\r\nUser-Agent: " + t.Banner + "\r\n";
  } else {
    r = "GET " + std::string(path_query) + " HTTP/1.1\r\nUser-Agent: " + t.Banner + "\r\n";
  }
  // HTTP/1.1 asks every request for its Host, the proxy form included.
  r += "Host: " + host + "\r\n";
  if (t.BasicAuth) {
    std::string credentials = t.UserName + ":" + t.Password;
    // Base64 makes 4 characters of every 3 octets begun; the 8 extra leave room for the padding
    // and the terminator. 10 octets need 17 and get 21.
    std::vector<char> b64(credentials.size() * 4 / 3 + 8);
    Base64EncodeString(credentials.c_str(), b64.data(), b64.size());
    r += "Authorization: Basic " + std::string(b64.data()) + "\r\n";
  }
  r += "Accept: */*\r\n";
  r += t.KeepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
  r += "\r\n";
  return r;
}

std::string MaskHttpLinkRequest(std::string_view request, const std::vector<std::string>& secrets) {
  std::string out(request);
  // The Basic credentials go first: their base64 text may hold a secret's
  // letters by chance.
  size_t auth = FindNoCaseIn(out, "\r\nAuthorization:");
  if (auth != std::string::npos) {
    size_t value = auth + std::strlen("\r\nAuthorization:");
    size_t end = out.find("\r\n", value);
    if (end != std::string::npos) out.replace(value, end - value, " ****");
  }
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    // The encoded form goes first: for the secret "5%", sent as "5%25", masking the plain form
    // first would leave "25" behind.
    ReplaceAll(&out, UrlEncodeValue(s), "****");
    ReplaceAll(&out, s, "****");
  }
  return out;
}

// ---- The reply ------------------------------------------------------------------------

std::string FindSmscMessageId(std::string_view reply, std::string_view prefix) {
  if (prefix.empty()) return "";
  size_t at = FindNoCaseIn(reply, prefix);
  if (at == std::string_view::npos) return "";
  size_t p = at + prefix.size();
  while (p < reply.size() && (reply[p] == ' ' || reply[p] == '\t')) ++p;
  // The id ends at a blank, a control character or an angle bracket, and then loses closing
  // punctuation: with prefix "ID:", the reply "ID: 7F3A.</p>" gives "7F3A".
  std::string id;
  while (p < reply.size() && id.size() < 149) {
    unsigned char c = static_cast<unsigned char>(reply[p]);
    if (c <= ' ' || c == 0x7F || c == '<' || c == '>') break;
    id += reply[p++];
  }
  while (!id.empty() && (id.back() == '.' || id.back() == ',' || id.back() == ';')) id.pop_back();
  return id;
}

HttpReplyResult EvaluateHttpLinkReply(const char* reply, size_t length, const HttpReplyRules& rules) {
  HttpReplyResult r;
  // NULs inside the reply are read as blanks, so that no text hides the
  // rest of it.
  std::string copy(reply ? reply : "", reply ? length : 0);
  std::replace(copy.begin(), copy.end(), '\0', ' ');
  const size_t head_length = HeaderBlockLength(copy);
  // While the header block is incomplete, all the text received counts as head.
  const std::string_view head = std::string_view(copy).substr(0, head_length ? head_length : copy.size());
  r.Status = StatusCode(copy);

  // Settled before the status checks, so error replies carry it too. HTTP/1.0 closes unless the
  // reply says Keep-Alive; later versions stay open unless it says close.
  if (rules.KeepAliveAsked) {
    std::string connection = HeaderValue(head, "Connection:");
    if (TextStartsWithNoCase(SkipBlanks(copy.c_str()), "HTTP/1.0")) {
      r.KeepConnection = EqualNoCase(connection, "Keep-Alive");
    } else {
      r.KeepConnection = !EqualNoCase(connection, "close");
    }
  }

  // The status errors leave Outcome at its initial value; only the text rules below set Permanent.
  if (r.Status == 401) {
    r.Error = "HTTPSMSC:  Invalid user name or password";
    return r;
  }
  if (r.Status == 403) {
    r.Error =
        "HTTPSMSC:  Connection denied.  Possible invalid user name or password, or connection not allowed from "
        "this IP address.";
    return r;
  }
  if (r.Status < 200 || r.Status > 299) {
    r.Error = "HTTPSMSC:  Connection failed, HTTP status code = " + std::to_string(r.Status) + ".";
    return r;
  }
  if (rules.CheckTexts) {
    // A reply without a whole header block has no body and matches no text.
    const bool has_body = head_length != 0;
    std::string_view body = has_body ? std::string_view(copy).substr(head_length) : std::string_view();
    // Failure texts come before success texts, so a reply containing both is a failure.
    for (const std::string& t : rules.FailureTexts) {
      if (has_body && FindNoCaseIn(body, t) != std::string_view::npos) {
        r.Outcome = HttpReplyOutcome::Permanent;
        r.Error = "HTTPSMSC:  Failure Response from SMSC";
        return r;
      }
    }
    // Without success texts, any 2xx reply that passed the failure texts is accepted. With them,
    // one match is enough, and a reply without a body fails.
    if (!rules.SuccessTexts.empty()) {
      bool found = false;
      for (const std::string& t : rules.SuccessTexts) {
        found = found || (has_body && FindNoCaseIn(body, t) != std::string_view::npos);
      }
      if (!found) {
        r.Outcome = HttpReplyOutcome::Permanent;
        r.Error = "HTTPSMSC:  SMSC Response indicates Failure";
        return r;
      }
    }
  }
  r.Outcome = HttpReplyOutcome::Accepted;
  // The id is looked for in the whole reply, headers included, so the prefix's first occurrence
  // may lie in a header line.
  r.SmscId = FindSmscMessageId(copy, rules.IdPrefix);
  return r;
}
