/*
 * Parses and compares the text behind a login: Basic authorization, credentials in the path, query
 * parameters, phone number headers and addresses. The functions keep no state and read no setting;
 * rules and buffers come from the caller, and results are cut to the buffer by CopyOut.
 * DropAbsoluteUrl should run before the path parser, which expects a leading slash. A number
 * header passes through its format's reader, then the prefix conversion, then a final check that
 * it is a number. MakeInternationalNumberWith is a separate step for the caller.
 */
#include "mmsc/connections/mmsccredentials.h"

#include <cstdio>
#include <cstring>

#include "common/base64.h"

namespace {

// Folds A to Z only, without the locale, so comparisons give the same result on every machine.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Cuts the text to size - 1 characters and terminates it; with size 0 nothing is written, not even
// the terminator.
void CopyOut(std::string_view text, char* out, size_t size) {
  if (size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// The header block of a request text: up to and including the first LF
// followed by an optional CR and an LF (the whole text when there is none).
std::string_view HeaderBlock(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (i + 1 < text.size() && text[i + 1] == '\n') return text.substr(0, i + 2);
    if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') return text.substr(0, i + 3);
  }
  return text;
}

// Where the value of a header of that name (with its ":") starts in head:
// after the name and blanks, the name matching at a line start only.
bool FindHeaderValue(std::string_view head, std::string_view name, size_t* value_at) {
  for (size_t at = 0; at + name.size() <= head.size(); ++at) {
    // A control character before the name counts as a line start. "Proxy-Authorization:" is
    // therefore not taken for "Authorization:", because a "-" stands before the match.
    bool line_start = at == 0 || static_cast<unsigned char>(head[at - 1]) < 32;
    if (!line_start || !StartsNoCase(head.substr(at), name)) continue;
    size_t v = at + name.size();
    while (v < head.size() && IsBlank(head[v])) ++v;
    *value_at = v;
    return true;
  }
  return false;
}

bool IsPhoneNumber(std::string_view text) {
  // One leading plus is allowed but does not count as a digit, so "+" alone is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool IsIPv4Text(std::string_view text) {
  // NormalizeIPAddress rewrites its argument, so it is given a copy and the header text stays
  // unchanged.
  char buffer[64];
  if (text.size() >= sizeof buffer) return false;
  CopyOut(text, buffer, sizeof buffer);
  return NormalizeIPAddress(buffer, sizeof buffer);
}

// The Nokia form: "<address>, <number>".
bool ReadNokiaNumber(std::string_view value, std::string* number, std::vector<std::string>* notes) {
  size_t comma = value.find(',');
  std::string_view second = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  while (!second.empty() && IsBlank(second.front())) second.remove_prefix(1);
  size_t next = second.find(',');
  if (next != std::string_view::npos) second = second.substr(0, next);
  second = Trim(second);
  if (second.empty() || !(IsDigit(second.front()) || second.front() == '+')) {
    if (notes) notes->push_back("Phone number not present in header (2)");
    return false;
  }
  if (IsIPv4Text(second)) {
    if (notes) notes->push_back("No MSISDN is present, header contains IP address");
    return false;
  }
  if (!IsPhoneNumber(second)) {
    if (notes) notes->push_back("Phone number not present in header");
    return false;
  }
  number->assign(second);
  return true;
}

// The Ericsson form: an optional "<address> " and the number as pairs of
// hexadecimal digits.
void ReadEricssonNumber(std::string_view value, std::string* number, std::vector<std::string>* notes) {
  size_t blank = value.find_first_of(" \t");
  if (blank != std::string_view::npos && IsIPv4Text(value.substr(0, blank))) {
    if (notes) notes->push_back("Valid IP Address at start of MSISDN");
    value.remove_prefix(blank);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  }
  blank = value.find_first_of(" \t");
  if (blank != std::string_view::npos) value = value.substr(0, blank);
  std::string decoded;
  // An odd length cannot be pairs, so the loop is skipped and the value is kept as it stands.
  bool pairs = value.size() % 2 == 0;
  for (size_t i = 0; pairs && i + 1 < value.size(); i += 2) {
    int hi = HexValue(value[i]);
    int lo = HexValue(value[i + 1]);
    if (hi < 0 || lo < 0) {
      pairs = false;
      break;
    }
    // For "34393137" the pairs give the characters 4, 9, 1 and 7, so the number is 4917.
    decoded.push_back(static_cast<char>(hi * 16 + lo));
  }
  // The decoded text is used only when it consists of digits or plus signs. "491701" is all
  // hexadecimal, but its first pair is the letter I, so it stays 491701.
  bool digits = pairs && !decoded.empty();
  for (char c : decoded) {
    if (!IsDigit(c) && c != '+') digits = false;
  }
  number->assign(digits ? std::string_view(decoded) : value);
}

// Takes entries of the form prefix:replacement, and the first that fits ends the search, so longer
// prefixes must stand first. With "00:+,0:+49" both 0049170 and 0170 become +49170; in reverse
// order the first would turn into +490049170 minus its leading zero.
void ApplyPrefixConvert(std::string_view rules, std::string* number) {
  while (!rules.empty()) {
    size_t comma = rules.find(',');
    std::string_view entry = rules.substr(0, comma);
    rules = comma == std::string_view::npos ? std::string_view() : rules.substr(comma + 1);
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view prefix = Trim(entry.substr(0, colon));
    std::string_view replacement = Trim(entry.substr(colon + 1));
    // An empty prefix would fit every number, so such an entry is skipped. An empty replacement is
    // allowed and just removes the prefix.
    if (prefix.empty() || !StartsNoCase(*number, prefix)) continue;
    number->replace(0, prefix.size(), replacement);
    return;
  }
}

}  // namespace

bool NormalizeIPAddress(char* text, size_t size) {
  if (!text || size == 0) return false;
  std::string_view t = Trim(text);
  std::string_view port;
  size_t colon = t.find(':');
  if (colon != std::string_view::npos) {
    port = t.substr(colon + 1);
    t = t.substr(0, colon);
    // At most five digits are accepted, which keeps the later std::stoul within its range.
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (!IsDigit(c)) return false;
    }
  }
  int parts[4];
  int count = 0;
  size_t at = 0;
  for (;;) {
    // Tested before a part is stored, so a fifth part is refused instead of being written past the
    // array.
    if (count == 4) return false;
    size_t dot = t.find('.', at);
    std::string_view part = t.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (part == "*") {
      parts[count] = -1;
    } else {
      if (part.empty() || part.size() > 3) return false;
      int v = 0;
      for (char c : part) {
        if (!IsDigit(c)) return false;
        v = v * 10 + (c - '0');
      }
      // 256 is accepted as another way to write "*", and both are held as -1; 257 and above are
      // refused.
      if (v > 256) return false;
      parts[count] = v == 256 ? -1 : v;
    }
    ++count;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  if (parts[0] == 0) return false;
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += '.';
    out += parts[i] < 0 ? std::string("*") : std::to_string(parts[i]);
  }
  if (!port.empty()) out += ":" + std::to_string(std::stoul(std::string(port)));
  // Written last, because t and port still point into text until here. The new form is never
  // longer than the old one, as it only loses blanks and leading zeros or shortens 256.
  CopyOut(out, text, size);
  return true;
}

std::string_view DropAbsoluteUrl(std::string_view target) {
  if (!StartsNoCase(target, "http://")) return target;
  target.remove_prefix(7);
  size_t slash = target.find('/');
  return slash == std::string_view::npos ? std::string_view() : target.substr(slash);
}

bool ParseBasicAuth(std::string_view head, char* user, size_t user_size, char* password, size_t password_size) {
  CopyOut("", user, user_size);
  CopyOut("", password, password_size);
  // The search is limited to the header block, so a line in the body that looks like an
  // authorization header is not used.
  head = HeaderBlock(head);
  size_t at = 0;
  if (!FindHeaderValue(head, "Authorization:", &at)) return false;
  std::string_view v = head.substr(at);
  if (!StartsNoCase(v, "Basic")) return false;
  v.remove_prefix(5);
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  // Reads up to a control character or 500 characters. That many Base64 characters decode to at
  // most 375 bytes, which fits the buffer below.
  size_t n = 0;
  while (n < v.size() && n < 500 && static_cast<unsigned char>(v[n]) >= 32) ++n;
  std::string encoded(v.substr(0, n));
  while (!encoded.empty() && IsBlank(encoded.back())) encoded.pop_back();
  char decoded[512];
  size_t length = Base64DecodeString(encoded.c_str(), decoded, sizeof decoded);
  // The reported length is held below the buffer size, and the text then ends at the first NUL, as
  // later users treat it as a C string.
  std::string_view text(decoded, length < sizeof decoded ? length : sizeof decoded - 1);
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  // Splits at the first colon, so a password may contain colons: "bob:a:b" gives bob and "a:b".
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  CopyOut(text.substr(0, colon), user, user_size);
  CopyOut(text.substr(colon + 1), password, password_size);
  // An empty user name counts as no login, although the password may already be filled in; callers
  // must look at the result first.
  return user_size > 0 && user[0] != '\0';
}

void ParseCredentialPath(std::string_view target, MmscPathCredentials* out) {
  *out = MmscPathCredentials{};
  // The target ends at the first blank or control character, so a protocol version behind it does
  // not become part of the password.
  size_t end = 0;
  while (end < target.size() && static_cast<unsigned char>(target[end]) > 32) ++end;
  target = target.substr(0, end);
  if (target.empty() || target.front() != '/') return;
  std::string_view p = target.substr(1);
  // "/mm1/bob=secret?x=1" sets Mm1 and gives bob and secret. The slash is part of the test, so
  // "/mm1x" is a user name and not a route.
  if (StartsNoCase(p, "mm1/")) {
    out->Mm1 = true;
    p.remove_prefix(4);
  } else if (StartsNoCase(p, "eaif/")) {
    out->Eaif = true;
    p.remove_prefix(5);
  } else if (p.size() == 3 && StartsNoCase(p, "mm1")) {
    // The bare word is a route without credentials; without this branch it would be taken as a
    // user named mm1.
    out->Mm1 = true;
    return;
  } else if (p.size() == 4 && StartsNoCase(p, "eaif")) {
    out->Eaif = true;
    return;
  }
  size_t u = 0;
  while (u < p.size() && u < kMmscAuthUserSize - 1 && p[u] != '=' && p[u] != '?') ++u;
  // The name is kept even when no "=" follows, so "/bob" gives a user with an empty password. A
  // name too long for the buffer is cut before its "=" and brings no password either.
  CopyOut(p.substr(0, u), out->User, sizeof out->User);
  if (u >= p.size() || p[u] != '=') return;
  std::string_view pw = p.substr(u + 1);
  // The password ends at "/", "=" or "?" and is taken literally, without percent decoding, so it
  // cannot contain these characters when given in the path.
  size_t w = 0;
  while (w < pw.size() && w < kMmscAuthPasswordSize - 1 && pw[w] != '/' && pw[w] != '=' && pw[w] != '?') ++w;
  CopyOut(pw.substr(0, w), out->Password, sizeof out->Password);
}

std::vector<std::string> ParseMmscQueryParameters(std::string_view target) {
  std::vector<std::string> params;
  size_t end = 0;
  while (end < target.size() && static_cast<unsigned char>(target[end]) > 32) ++end;
  target = target.substr(0, end);
  size_t q = target.find('?');
  if (q == std::string_view::npos) return params;
  std::string_view query = target.substr(q + 1, kMmscQueryMax);
  while (!query.empty()) {
    // The query is split before decoding, so an encoded separator stays inside its value:
    // "a=x%26y" gives the one parameter "a=x&y". A further "?" separates like "&", and empty
    // pieces are dropped.
    size_t sep = query.find_first_of("?&");
    std::string_view raw = query.substr(0, sep);
    query = sep == std::string_view::npos ? std::string_view() : query.substr(sep + 1);
    if (raw.empty()) continue;
    std::string decoded;
    for (size_t i = 0; i < raw.size(); ++i) {
      // A "%" without two hexadecimal digits after it is kept as an ordinary character, so "100%"
      // passes unchanged.
      if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0) {
        decoded.push_back(static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2])));
        i += 2;
      } else {
        decoded.push_back(raw[i]);
      }
    }
    params.push_back(std::move(decoded));
  }
  return params;
}

std::string MaskedQueryParameter(std::string_view parameter) {
  size_t eq = parameter.find('=');
  std::string_view name = parameter.substr(0, eq);
  bool secret = false;
  for (size_t i = 0; i + 4 <= name.size(); ++i) {
    if (StartsNoCase(name.substr(i), "pass") || StartsNoCase(name.substr(i), "pwd")) secret = true;
  }
  if (!secret || eq == std::string_view::npos) return std::string(parameter);
  // The number of stars is fixed, so the log does not show the length of the value either.
  return std::string(name) + "=*****";
}

// Tries the header names in their configured order and takes the first that yields a number. A
// header that is missing or unreadable only moves on to the next name. On false, number is an
// empty string if size allows; notes may be null.
bool ParseMsisdnHeaderWith(std::string_view head, const MsisdnHeaderRules& rules, char* number, size_t size,
                           std::vector<std::string>* notes) {
  CopyOut("", number, size);
  // The smallest result is one digit and its terminator.
  if (size < 2) return false;
  head = HeaderBlock(head);
  std::string_view names = rules.Names;
  while (!names.empty()) {
    size_t comma = names.find(',');
    std::string name(Trim(names.substr(0, comma)));
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    if (name.empty()) continue;
    // The colon makes the whole name match: "X-Number" does not fit a header called
    // "X-Number-Type:".
    if (name.back() != ':') name += ':';
    size_t at = 0;
    if (!FindHeaderValue(head, name, &at)) continue;
    // Both special forms may have a blank between address and number, so blanks are part of the
    // value there. In the plain form the value ends at the first one.
    const bool blanks = rules.NokiaFormat || rules.EricssonFormat;
    size_t end = at;
    while (end < head.size() && end - at < size - 1) {
      unsigned char c = static_cast<unsigned char>(head[end]);
      if (!(c >= 33 || (blanks && IsBlank(head[end])))) break;
      ++end;
    }
    std::string_view value = Trim(head.substr(at, end - at));
    std::string found;
    // The Nokia form goes first when both flags are set.
    if (rules.NokiaFormat) {
      if (notes) notes->push_back("Parsing Nokia MSISDN Format: " + std::string(value));
      if (!ReadNokiaNumber(value, &found, notes)) continue;
    } else if (rules.EricssonFormat) {
      if (notes) notes->push_back("Parsing Ericsson MSISDN Format: " + std::string(value));
      ReadEricssonNumber(value, &found, notes);
    } else {
      found.assign(value);
    }
    // Converted before the check below, so a replacement that contains other characters is refused
    // as well.
    if (!found.empty()) ApplyPrefixConvert(rules.PrefixConvert, &found);
    // The number becomes a user's key: only a number is taken.
    if (!IsPhoneNumber(found) || found.size() > size - 1) {
      if (notes && !found.empty()) notes->push_back("Phone number header holds no number");
      continue;
    }
    CopyOut(found, number, size);
    return true;
  }
  return false;
}

void MakeInternationalNumberWith(char* number, size_t size, std::string_view country_code,
                                 std::string_view local_prefix) {
  if (!number || size == 0) return;
  std::string n(number);
  while (!country_code.empty() && country_code.front() == '+') country_code.remove_prefix(1);
  // A number that already has its plus is left alone, and so is any number when no country code is
  // given.
  if (n.empty() || n.front() == '+' || country_code.empty()) return;
  std::string out;
  // With code 49 and prefix 0, 0049170, 0170, 49170 and 170 all become +49170. The doubled prefix
  // must be tested first, since it also begins with the single one; 0049170 would otherwise become
  // +49049170.
  if (!local_prefix.empty() && n.size() >= 2 * local_prefix.size() && StartsNoCase(n, local_prefix) &&
      StartsNoCase(std::string_view(n).substr(local_prefix.size()), local_prefix)) {
    // The international access prefix: the rest holds its country code.
    out = "+" + n.substr(2 * local_prefix.size());
  } else if (!local_prefix.empty() && StartsNoCase(n, local_prefix)) {
    out = "+" + std::string(country_code) + n.substr(local_prefix.size());
  } else if (StartsNoCase(n, country_code)) {
    out = "+" + n;
  } else {
    out = "+" + std::string(country_code) + n;
  }
  CopyOut(out, number, size);
}

bool SecretEqualsNoCase(std::string_view stored, std::string_view given) {
  // Returns before the comparison, so an empty stored secret does not match an empty given one.
  if (stored.empty()) return false;
  size_t n = stored.size() > given.size() ? stored.size() : given.size();
  // A length difference is recorded separately, because the shorter text is padded with NUL below
  // and a given text ending in NUL would otherwise be equal.
  unsigned diff = stored.size() != given.size() ? 1u : 0u;
  for (size_t i = 0; i < n; ++i) {
    char a = i < stored.size() ? stored[i] : '\0';
    char b = i < given.size() ? given[i] : '\0';
    // Differences are gathered without leaving the loop, so its length depends on the longer text
    // and not on where the first difference lies.
    diff |= static_cast<unsigned>(static_cast<unsigned char>(Lower(a)) ^ static_cast<unsigned char>(Lower(b)));
  }
  return diff == 0;
}
