/*
 * Turns header text with RFC 2047 encoded words into the octets of an MMS Encoded-string-value,
 * and tests whether an address is a phone number. The encoder replaces each word in place with its
 * decoded text, remembering the last charset named, and then writes either plain text or a length,
 * charset and text through a bounded writer. The two word decoders share a contract: they start
 * after the encoding letter and report where the remaining text begins.
 */
#include "mmsc/delivery/mmsvalues.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "common/base64.h"
#include "gateway/encoders/octets.h"
#include "gateway/encoders/wspvalues.h"

namespace {

constexpr size_t kCharsetNameMax = 99;
constexpr uint32_t kUtf8 = 106;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the base64 text at text[at..]: groups of four while none of the
// four is NUL or "?"; then what is left up to the "?" goes with it, and an
// "=" after it. Returns the decoded octets and sets *after past what was
// taken.
std::string DecodeBase64Word(const std::string& text, size_t at, size_t* after) {
  std::string out;
  size_t j = at;
  while (j + 4 <= text.size()) {
    bool stop = false;
    for (size_t k = 0; k < 4; ++k) stop = stop || text[j + k] == '\0' || text[j + k] == '?';
    if (stop) break;
    uint8_t v[4];
    for (size_t k = 0; k < 4; ++k) v[k] = Base64LookupValue(static_cast<unsigned char>(text[j + k]));
    // 255 marks a character without a base64 value, such as "=". An invalid first character counts
    // as 0, while an invalid later one ends the group's output: "QQ==" has values 16, 16, 255, 255
    // and gives the single octet 65, "A".
    const uint8_t a = v[0] == 255 ? 0 : v[0];
    if (v[1] != 255) {
      out.push_back(static_cast<char>((a << 2) | (v[1] >> 4)));
      if (v[2] != 255) {
        out.push_back(static_cast<char>(((v[1] & 0x0F) << 4) | (v[2] >> 2)));
        if (v[3] != 255) out.push_back(static_cast<char>(((v[2] & 0x03) << 6) | v[3]));
      }
    }
    j += 4;
  }
  // Fewer than four characters left before the "?" are skipped without being decoded.
  size_t q = text.find('?', j);
  if (q == std::string::npos) {
    *after = text.size();
  } else {
    *after = q + 1;
    if (*after < text.size() && text[*after] == '=') ++*after;
  }
  // The result ends up in a NUL-terminated value, so the text stops at the first decoded NUL.
  const size_t nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  return out;
}

// Decodes quoted-printable text at text[at..] up to "?=" (removed) or the
// end; a lone "?" at the end goes too.
std::string DecodeQWord(const std::string& text, size_t at, size_t* after) {
  std::string out;
  size_t j = at;
  while (j < text.size()) {
    const char c = text[j];
    if (c == '?' && (j + 1 == text.size() || text[j + 1] == '=')) {
      j += j + 1 == text.size() ? 1 : 2;
      break;
    }
    if (c == '_') {
      out.push_back(' ');
      // An "=" without two hex digits after it is copied as it stands; "=C3=A9" gives the two
      // octets C3 and A9.
      ++j;
    } else if (c == '=' && j + 2 < text.size() && HexValue(text[j + 1]) >= 0 && HexValue(text[j + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[j + 1]) * 16 + HexValue(text[j + 2])));
      j += 3;
    } else {
      out.push_back(c);
      ++j;
    }
  }
  *after = j;
  return out;
}

}  // namespace

size_t EncodeMmsEncodedStringValue(const char* input, uint8_t* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  std::string text = input ? input : "";
  std::string charset;
  size_t from = 0;
  for (;;) {
    // An unfinished word is tolerated: with no further "?" the rest of the text counts as the
    // charset name and nothing remains to decode.
    const size_t pos = text.find("=?", from);
    if (pos == std::string::npos) break;
    size_t i = text.find('?', pos + 2);
    if (i == std::string::npos) i = text.size();
    // Overwritten by each word, so the last one decides the charset declared for the whole text;
    // the octets themselves are not converted.
    charset = text.substr(pos + 2, std::min(i - (pos + 2), kCharsetNameMax));
    char letter = 0;
    if (i < text.size()) {
      ++i;  // the "?" after the charset
      if (i < text.size() && text[i] != '?') letter = text[i++];
      if (i < text.size() && text[i] == '?') ++i;
    }
    size_t after = 0;
    // A missing or unknown letter is handled as "Q".
    const std::string decoded =
        (letter == 'B' || letter == 'b') ? DecodeBase64Word(text, i, &after) : DecodeQWord(text, i, &after);
    text = text.substr(0, pos) + decoded + text.substr(after);
    // What was decoded is text, never a word to decode again.
    from = pos + decoded.size();
  }
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  if (charset.empty()) {
    // Plain text without a named charset needs a declaration once it leaves the range 32 to 127.
    for (unsigned char c : text) {
      if (c < 32 || c > 127) {
        charset = "utf-8";
        break;
      }
    }
  }
  OctetWriter w(out, static_cast<uint32_t>(out_size < UINT32_MAX ? out_size : UINT32_MAX));
  if (charset.empty()) {
    if (!w.Put(text.data(), text.size()) || !w.Put(0)) return 0;
    return w.length();
  }
  uint32_t mib = EncodeWellKnownCharset(charset.c_str());
  if (mib == 0) mib = kUtf8;
  uint8_t charset_octets[8];
  OctetWriter cw(charset_octets, sizeof charset_octets);
  if (!EncodeWspIntegerValue(mib, cw)) return 0;
  // Counts the charset octets, the text and its NUL. The two octets C3 A9 with utf-8 (106, encoded
  // as EA) give length 4 and the output 04 EA C3 A9 00.
  const size_t value_length = text.size() + 1 + cw.length();
  if (value_length > UINT32_MAX) return 0;
  // One octet can state a length up to 30; 0x1F announces a longer one as a uintvar.
  if (value_length <= 30) {
    if (!w.Put(static_cast<uint8_t>(value_length))) return 0;
  } else if (!w.Put(0x1F) || !EncodeUintvar(static_cast<uint32_t>(value_length), w)) {
    return 0;
  }
  if (!w.Put(charset_octets, cw.length()) || !w.Put(text.data(), text.size()) || !w.Put(0)) return 0;
  return w.length();
}

int IsPhoneNumberAddress(const char* address) {
  if (!address) return 0;
  const char* p = address;
  if (*p == '+') ++p;
  const char* end = p + strlen(p);
  for (const char* q = p; *q; ++q) {
    if (*q == '/' && strncasecmp(q, "/TYPE=", 6) == 0) {
      end = q;
      break;
    }
  }
  // Nothing between the "+" and the end, as in "+" or "/TYPE=PLMN", is not a number.
  if (end == p) return 0;
  for (const char* q = p; q < end; ++q) {
    if (*q < '0' || *q > '9') return 0;
  }
  return 1;
}
