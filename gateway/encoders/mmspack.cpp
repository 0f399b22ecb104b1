/*
 * Turns header-file text into fields and parts, then encodes these as one MMS PDU. ReadMmsPackFile
 * sorts each line into a message field, a part or a detail of the latest part; EncodeMmsPack looks
 * up a table row per field and lets EncodeValue write the value its kind asks for. Message type,
 * transaction id and version are held back during that pass, because they must lead the PDU and
 * the version may depend on the other fields. EncodeBody then writes the content type and the
 * parts. Values that carry a length are built in a buffer of their own first, since the length
 * precedes them. Failures return false with a reason in *error.
 */
#include "gateway/encoders/mmspack.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "common/base64.h"
#include "common/dates.h"
#include "gateway/encoders/mmsfields.h"
#include "gateway/encoders/octets.h"
#include "gateway/encoders/wspvalues.h"

namespace {

using Octets = std::vector<uint8_t>;
using K = MmsValueKind;

// The three part-line names below begin with this prefix too, so ReadMmsPackFile must test them
// before it; otherwise part lines would be passed over as notes.
constexpr std::string_view kGatewayPrefix = "X-QorMMS-";
constexpr std::string_view kLocationLine = "X-QorMMS-Content-Location";
constexpr std::string_view kContentIdLine = "X-QorMMS-Content-ID";
constexpr std::string_view kContentHeaderLine = "X-QorMMS-Content-Header";

// Comparing sizes first bounds strncasecmp, as a view need not end in NUL. The empty test keeps a
// null data pointer of an empty view away from it.
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

// Gives a view into the caller's text, so that text must outlive the result. A carriage return is
// removed at the end only, which is what a CR LF line leaves once it is split at LF.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Surrounding double quotes or angle brackets removed.
std::string_view StripQuotes(std::string_view text) {
  // The size test keeps a lone quote from counting as both ends. One pair goes at most: "<a>"
  // within double quotes becomes <a>, still with its brackets.
  if (text.size() >= 2 && ((text.front() == '"' && text.back() == '"') || (text.front() == '<' && text.back() == '>')))
    return text.substr(1, text.size() - 2);
  return text;
}

// Takes digits only, with no sign or blanks, and leaves *value alone on failure.
bool ParseDecimal(std::string_view text, uint32_t* value) {
  // 4294967295 has ten digits, so longer text is refused, leading zeros included. Ten digits
  // cannot overflow the 64-bit sum, and the range test after the loop does the rest.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// ---- Writers --------------------------------------------------------------------

// Runs one of the WSP value encoders on a small block and appends it.
template <typename Encode>
void Append(Octets* out, Encode encode) {
  // The callers below write one 32-bit number each, which takes at most five octets in these WSP
  // forms.
  uint8_t block[16];
  OctetWriter writer(block, sizeof block);
  encode(writer);
  out->insert(out->end(), block, block + writer.length());
}

// Seven bits go in each octet, the high bit marking that more follow: 300 is 2 * 128 + 44 and
// becomes 82 2C.
void PutUintvar(Octets* out, uint32_t value) {
  Append(out, [&](OctetWriter& w) { EncodeUintvar(value, w); });
}
void PutLongInteger(Octets* out, uint32_t value) {
  Append(out, [&](OctetWriter& w) { EncodeWspLongInteger(value, w); });
}
void PutIntegerValue(Octets* out, uint32_t value) {
  Append(out, [&](OctetWriter& w) { EncodeWspIntegerValue(value, w); });
}
// Value-length: one octet up to 30, else the length quote and a uintvar.
void PutValueLength(Octets* out, size_t length) {
  // A first octet of 31 announces a uintvar length, so 30 is the largest length that can stand
  // alone. A value of 40 octets starts 1F 28.
  if (length <= 30) {
    out->push_back(static_cast<uint8_t>(length));
  } else {
    out->push_back(31);
    PutUintvar(out, static_cast<uint32_t>(length));
  }
}
// The value must be complete before this call, because its size is written ahead of it.
void PutWithLength(Octets* out, const Octets& value) {
  PutValueLength(out, value.size());
  out->insert(out->end(), value.begin(), value.end());
}
// Text-string: a text whose first octet has the high bit is quoted.
void PutText(Octets* out, std::string_view text) {
  // Without the quote a reader would take a first octet from 0x80 up as a binary value, not as
  // text. The text must hold no NUL, as the first one ends it; lines from ReadMmsPackFile have
  // none, since control characters other than tab are refused there.
  if (!text.empty() && static_cast<uint8_t>(text.front()) >= 0x80) out->push_back(0x7F);
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

bool HasEightBit(std::string_view text) {
  for (char c : text)
    if (static_cast<uint8_t>(c) >= 0x80) return true;
  return false;
}

// ---- Encoded words ------------------------------------------------------------------

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A value made wholly of encoded words ("=?charset?Q?...?=" or "?B?", with
// blanks between them) in one charset: its charset and decoded octets.
// Returns 0 when the value is no such text (it is then taken as it stands),
// -1 when it is one but cannot be read, 1 when read.
int DecodeEncodedWords(std::string_view value, std::string* charset, std::string* text) {
  if (!StartsNoCase(value, "=?")) return 0;
  charset->clear();
  text->clear();
  while (!value.empty()) {
    // Plain text after an encoded word makes the whole value ordinary text. The outputs may be
    // partly filled by then, so the caller must not use them on 0.
    if (!StartsNoCase(value, "=?")) return 0;
    size_t q1 = value.find('?', 2);
    // The encoding must be exactly one character between two question marks, and the bound is
    // checked before that second mark is read.
    if (q1 == std::string_view::npos || q1 + 2 >= value.size() || value[q1 + 2] != '?') return 0;
    // The search starts past the question mark that opens the data. In "=?utf-8?Q?=41?=" q1 is 7,
    // so it starts at 10, finds 13 and the data is "=41", which decodes to "A"; one position
    // earlier it would match the "?=" before "41".
    size_t end = value.find("?=", q1 + 3);
    if (end == std::string_view::npos) return 0;
    std::string_view name = value.substr(2, q1 - 2);
    size_t star = name.find('*');  // a language tag after the charset
    if (star != std::string_view::npos) name = name.substr(0, star);
    char encoding = value[q1 + 1];
    std::string_view data = value.substr(q1 + 3, end - q1 - 3);
    // One charset number precedes the whole text in the PDU, so words in different charsets cannot
    // be joined. Case and language tags do not count as a difference.
    if (charset->empty()) {
      *charset = std::string(name);
    } else if (!SameNoCase(*charset, name)) {
      return -1;
    }
    if (encoding == 'Q' || encoding == 'q') {
      for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '_') {
          text->push_back(' ');
        } else if (data[i] == '=') {
          // An escape cut off by the end of the data gives -1 here and is refused like one with a
          // wrong digit.
          int high = i + 1 < data.size() ? HexValue(data[i + 1]) : -1;
          int low = i + 2 < data.size() ? HexValue(data[i + 2]) : -1;
          if (high < 0 || low < 0) return -1;
          text->push_back(static_cast<char>(high << 4 | low));
          i += 2;
        } else {
          text->push_back(data[i]);
        }
      }
    } else if (encoding == 'B' || encoding == 'b') {
      std::string in(data);
      std::string decoded(in.size() + 4, '\0');
      size_t n = 0;
      Base64DecodeBuffer(in.c_str(), in.size(), decoded.data(), decoded.size(), &n);
      text->append(decoded.data(), n);
    } else {
      return -1;
    }
    // Blanks between two words are dropped, so a text split over several words joins without a
    // gap; a wanted blank must be encoded inside a word.
    value.remove_prefix(end + 2);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  }
  return 1;
}

// Encoded-string-value of a header-file value: encoded words give their
// charset and text, other text with octets from 0x80 is taken as utf-8, and
// plain text stays a Text-string.
bool PutEncodedText(Octets* out, std::string_view value, std::string* error) {
  std::string charset;
  std::string text;
  int words = DecodeEncodedWords(value, &charset, &text);
  if (words < 0) {
    *error = "an encoded word that cannot be read";
    return false;
  }
  // The number of utf-8, which stands for raw text with octets from 0x80; encoded words replace it
  // with the number of their own charset.
  uint32_t mib = 106;
  if (words > 0) {
    mib = EncodeWellKnownCharset(charset.c_str());
    if (mib == 0) {
      *error = "an encoded word of an unknown charset (" + charset + ")";
      return false;
    }
  } else if (!HasEightBit(value)) {
    // Plain text goes without charset or length. Values that fail to parse as encoded words but
    // are pure ASCII also end here, unchanged.
    PutText(out, value);
    return true;
  } else {
    text = std::string(value);
  }
  // An escape such as "=00" can bring in a NUL, which would end the string early for a reader.
  if (text.find('\0') != std::string::npos) {
    *error = "an encoded word that holds a NUL";
    return false;
  }
  // After the charset the text goes without a quote, as the project's other
  // encoders and Wireshark's reader take it.
  Octets inner;
  // For the two utf-8 octets C3 A9 the inner value is EA C3 A9 00, where EA is 106 as a short
  // integer, and the result is 04 EA C3 A9 00.
  PutIntegerValue(&inner, mib);
  inner.insert(inner.end(), text.begin(), text.end());
  inner.push_back(0);
  PutWithLength(out, inner);
  return true;
}

// ---- Dates ------------------------------------------------------------------------

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Decimal seconds, or an HTTP or mail date: the number and whether it was a
// date.
bool ParseSecondsOrDate(std::string_view text, uint32_t* value, bool* is_date) {
  // Digits are tried first, so a bare number is never read as a date. The caller decides what the
  // number means: Date fields take it as a point in time, TimeValue fields as a relative time.
  if (ParseDecimal(text, value)) {
    *is_date = false;
    return true;
  }
  int64_t seconds = 0;
  // The result must fit 32 unsigned bits. A mail date can fall below zero: midnight of 1 Jan 1970
  // at +0100 is -3600.
  if ((!ParseMmsHttpDate(text, &seconds) && !ParseMmsMailDate(text, &seconds)) || seconds < 0 ||
      seconds > 0xFFFFFFFFll)
    return false;
  *value = static_cast<uint32_t>(seconds);
  *is_date = true;
  return true;
}

// ---- Addresses ---------------------------------------------------------------------

// A phone number ("+" and digits) travels with its address type.
std::string AddressWithType(std::string_view address) {
  // Digits with an optional leading "+" count as a phone number: "+4512" becomes
  // "+4512/TYPE=PLMN". An address that already has a type holds other characters, so it does not
  // get a second one.
  bool phone = !address.empty();
  for (size_t i = 0; i < address.size(); ++i) {
    char c = address[i];
    if (!((c >= '0' && c <= '9') || (c == '+' && i == 0))) phone = false;
  }
  std::string out(address);
  if (phone && address != "+") out += "/TYPE=PLMN";
  return out;
}

// ---- Field values ---------------------------------------------------------------------

bool IsTokenText(std::string_view name) {
  // A field named in text starts with its name, so the name must be printable ASCII: a first octet
  // with the high bit would read as a field code.
  if (name.empty()) return false;
  for (char c : name) {
    uint8_t u = static_cast<uint8_t>(c);
    // The range tests come first because strchr also finds the terminating NUL, and so would match
    // a NUL in the name.
    if (u <= 0x20 || u >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  }
  return true;
}

// One field ready to be copied into the PDU. With code 0 the value already holds both the name and
// the value as texts, and no code octet goes before it.
struct Encoded {
  uint8_t code = 0;  // 0: a field named in text
  Octets value;
};

// The value after the first ",": count and the rest.
bool SplitCount(std::string_view value, uint32_t* count, std::string_view* rest) {
  // Only the first comma splits, so a date after the count keeps its own: "1, Sun, 06 Nov 1994
  // 08:49:37 GMT" gives 1 and the whole date.
  size_t comma = value.find(',');
  if (comma == std::string_view::npos || !ParseDecimal(Trim(value.substr(0, comma)), count)) return false;
  *rest = Trim(value.substr(comma + 1));
  return true;
}

// Appends to out->value and sets *error only when it is empty or a helper gives its own reason, so
// both must come in empty. A value the field does not take leaves the switch by break for the
// common message at the end; helpers that set a reason return directly.
bool EncodeValue(const MmsFieldRow& row, std::string_view value, Encoded* out, std::string* error) {
  Octets& v = out->value;
  out->code = row.code;
  switch (row.kind) {
    case K::Text:
      // Recipients are in the plain text case by kind, yet they need the phone type and charset
      // handling that addresses get.
      if (row.code == kMmsFieldTo || row.code == kMmsFieldCc || row.code == kMmsFieldBcc)
        return PutEncodedText(&v, AddressWithType(value), error);
      PutText(&v, value);
      return true;
    case K::EncodedText:
      return PutEncodedText(&v, value, error);
    case K::Token: {
      int octet = MmsFieldValueOctet(row, value);
      uint32_t number = 0;
      // Some rows also accept a value outside their list as a number. It must be 128 to 255,
      // because a token octet has its high bit set: "129" is written as 81.
      if (octet < 0 && row.number_when_unlisted && ParseDecimal(value, &number) && number >= 0x80 && number <= 0xFF)
        octet = static_cast<int>(number);
      if (octet < 0) break;
      v.push_back(static_cast<uint8_t>(octet));
      return true;
    }
    case K::LongInteger:
    case K::IntegerValue: {
      uint32_t number = 0;
      if (!ParseDecimal(value, &number)) break;
      if (row.kind == K::LongInteger) {
        PutLongInteger(&v, number);
      } else {
        PutIntegerValue(&v, number);
      }
      return true;
    }
    // A number and a date are written alike here, as seconds since 1970, so is_date is not needed.
    case K::Date: {
      uint32_t seconds = 0;
      bool is_date = false;
      if (!ParseSecondsOrDate(value, &seconds, &is_date)) break;
      PutLongInteger(&v, seconds);
      return true;
    }
    case K::TimeValue: {
      uint32_t seconds = 0;
      bool is_date = false;
      if (!ParseSecondsOrDate(value, &seconds, &is_date)) break;
      Octets inner;
      // 0x80 marks an absolute time and 0x81 a relative one. "3600" becomes 04 81 02 0E 10: the
      // length, the relative mark, then 3600 as a two-octet long integer.
      inner.push_back(is_date ? 0x80 : 0x81);
      if (is_date) {
        PutLongInteger(&inner, seconds);
      } else {
        PutIntegerValue(&inner, seconds);
      }
      PutWithLength(&v, inner);
      return true;
    }
    case K::Version: {
      // The octet is the high bit, three bits of major and four of minor. Minor 15 says that no
      // minor was given, so 14 is the highest accepted: "1.2" gives 92 and "1" gives 9F.
      unsigned major = 0, minor = 15;
      uint32_t whole = 0;
      size_t dot = value.find('.');
      if (dot == std::string_view::npos) {
        if (!ParseDecimal(value, &whole)) break;
        major = whole;
      } else {
        uint32_t m = 0;
        if (!ParseDecimal(value.substr(0, dot), &whole) || !ParseDecimal(value.substr(dot + 1), &m) || m > 14) break;
        major = whole;
        minor = m;
      }
      // Major must fit its three bits; a larger one would run into the high bit and beyond the
      // octet.
      if (major < 1 || major > 7) break;
      v.push_back(static_cast<uint8_t>(0x80 | major << 4 | minor));
      return true;
    }
    case K::FromAddress: {
      Octets inner;
      // This text asks the MMSC to fill in the sender, so only the mark 0x81 is written and the
      // value is 01 81. Otherwise 0x80 says that an address follows.
      if (SameNoCase(value, "Insert-address-token")) {
        inner.push_back(0x81);
      } else {
        inner.push_back(0x80);
        if (!PutEncodedText(&inner, AddressWithType(value), error)) return false;
      }
      PutWithLength(&v, inner);
      return true;
    }
    case K::CountedAddress:
    case K::CountedDate: {
      uint32_t count = 0;
      std::string_view rest;
      // The count goes first, then the address or date, all under one length. v is written only
      // once both halves are accepted.
      if (!SplitCount(value, &count, &rest)) break;
      Octets inner;
      PutIntegerValue(&inner, count);
      if (row.kind == K::CountedAddress) {
        if (!PutEncodedText(&inner, AddressWithType(rest), error)) return false;
      } else {
        uint32_t seconds = 0;
        bool is_date = false;
        if (!ParseSecondsOrDate(rest, &seconds, &is_date)) break;
        PutLongInteger(&inner, seconds);
      }
      PutWithLength(&v, inner);
      return true;
    }
    case K::TokenText:
    case K::TokenInteger: {
      // The token ends at the first comma, and later commas belong to the text. Unlike the Token
      // case, a number does not stand in for an unlisted token here.
      size_t comma = value.find(',');
      if (comma == std::string_view::npos) break;
      int octet = MmsFieldValueOctet(row, Trim(value.substr(0, comma)));
      if (octet < 0) break;
      std::string_view rest = Trim(value.substr(comma + 1));
      Octets inner;
      inner.push_back(static_cast<uint8_t>(octet));
      if (row.kind == K::TokenText) {
        if (!PutEncodedText(&inner, rest, error)) return false;
      } else {
        uint32_t number = 0;
        if (!ParseDecimal(rest, &number)) break;
        PutIntegerValue(&inner, number);
      }
      PutWithLength(&v, inner);
      return true;
    }
    case K::Ignored:
    case K::ContentType:
      *error = std::string(row.name) + " cannot be given in a header file";
      return false;
  }
  // Values refused by a break above arrive here.
  if (error->empty()) *error = "\"" + std::string(value) + "\" is no value of " + row.name;
  return false;
}

// ---- Content types ---------------------------------------------------------------------

// The media as a short integer when it is well known, else as text.
void PutMedia(Octets* out, std::string_view media) {
  std::string name(media);
  uint8_t code = EncodeWellKnownContentType(name.c_str());
  // 255 means the type has no number. A known code gets the high bit as a short integer, so 0x33
  // would be written as B3, the octet EncodeBody uses for multipart.related.
  if (code != 255) {
    out->push_back(static_cast<uint8_t>(0x80 | code));
  } else {
    PutText(out, media);
  }
}

// A prefix test, so a type with something after "application/smil" counts as well.
bool IsSmil(std::string_view type) { return StartsNoCase(type, "application/smil"); }

// Stripping before adding gives one pair of brackets whether or not the id came with them.
std::string AngleId(std::string_view id) { return "<" + std::string(StripQuotes(id)) + ">"; }

// The part's Content-ID: its own, else its name.
std::string PartContentId(const MmsPackPart& part) {
  // Both the part's Content-ID and the Start parameter in EncodeBody come from here, which keeps
  // the two equal; a reader finds the SMIL part by that match.
  return part.content_id.empty() ? MmsPackPartName(part) : std::string(StripQuotes(part.content_id));
}

// Appends one multipart entry: header length, data length, headers, data. The headers are built
// apart because their length comes first, and a failure is reported before anything reaches *out.
bool EncodePart(const MmsPackPart& part, const std::string& data, Octets* out, std::string* error) {
  std::string name = MmsPackPartName(part);
  if (part.content_type.empty()) {
    *error = "part " + part.location + " has no content type";
    return false;
  }
  Octets type;
  PutMedia(&type, part.content_type);
  if (!part.charset.empty()) {
    uint32_t mib = EncodeWellKnownCharset(part.charset.c_str());
    if (mib == 0) {
      *error = "part " + part.location + " has an unknown charset (" + part.charset + ")";
      return false;
    }
    // The charset parameter, its value the charset's number.
    type.push_back(0x81);
    PutIntegerValue(&type, mib);
  }
  // The name parameter, the same text as in Content-Location below.
  type.push_back(0x85);
  PutText(&type, name);

  Octets headers;
  // The content type opens the headers without a field code and is counted in the header length.
  PutWithLength(&headers, type);
  headers.push_back(0x8E);  // Content-Location
  PutText(&headers, name);
  headers.push_back(0xC0);  // Content-ID, a quoted string
  // Only the opening quote is written: in this encoding a quoted string ends with the NUL, not
  // with a second quote.
  headers.push_back('"');
  std::string id = AngleId(PartContentId(part));
  headers.insert(headers.end(), id.begin(), id.end());
  headers.push_back(0);
  for (const MmsPackField& header : part.headers) {
    if (!IsTokenText(header.name)) {
      *error = "part header \"" + header.name + "\" is no token";
      return false;
    }
    PutText(&headers, header.name);
    PutText(&headers, header.value);
  }
  // The length is cast to 32 bits below, so a larger part would be announced with a wrong length.
  if (data.size() > 0xFFFFFFF0u) {
    *error = "part " + part.location + " is too large";
    return false;
  }
  PutUintvar(out, static_cast<uint32_t>(headers.size()));
  PutUintvar(out, static_cast<uint32_t>(data.size()));
  out->insert(out->end(), headers.begin(), headers.end());
  out->insert(out->end(), data.begin(), data.end());
  return true;
}

// The Content-Type field's value and the body, from the parts.
bool EncodeBody(const MmsPackFile& file, const std::vector<std::string>& part_data, Octets* type, Octets* body,
                std::string* error) {
  // The number of parts stands for "no SMIL part". When there are several, the first one becomes
  // the start and the others stay ordinary parts.
  size_t smil = file.parts.size();
  for (size_t i = 0; i < file.parts.size(); ++i) {
    if (IsSmil(file.parts[i].content_type)) {
      smil = i;
      break;
    }
  }
  // Indexes are reordered, not the parts, so that each part keeps its data in part_data. With SMIL
  // at index 2 of three parts the order is 2, 0, 1.
  std::vector<size_t> order;
  if (smil < file.parts.size()) order.push_back(smil);
  for (size_t i = 0; i < file.parts.size(); ++i)
    if (i != smil) order.push_back(i);

  if (smil < file.parts.size()) {
    Octets value;
    value.push_back(0xB3);  // application/vnd.wap.multipart.related
    value.push_back(0x89);  // Type
    PutText(&value, "application/smil");
    value.push_back(0x8A);  // Start
    PutText(&value, AngleId(PartContentId(file.parts[smil])));
    PutWithLength(type, value);
  } else {
    // Without parameters the type is a single octet and takes no length.
    type->push_back(0xA3);  // application/vnd.wap.multipart.mixed
  }
  // The body starts with the number of parts, which must equal the number of entries that follow.
  PutUintvar(body, static_cast<uint32_t>(order.size()));
  for (size_t i : order)
    if (!EncodePart(file.parts[i], part_data[i], body, error)) return false;
  return true;
}

bool IsMultipart(std::string_view media) {
  return StartsNoCase(media, "application/vnd.wap.multipart.") || StartsNoCase(media, "multipart/");
}

}  // namespace

// Reads the fixed form with sscanf and then checks the ranges, leaving *seconds alone on failure.
// "Sun, 06 Nov 1994 08:49:37 GMT" is day 9075 since 1970 plus 31777 seconds, 784111777. The
// weekday must be there but is not compared with the date.
bool ParseMmsHttpDate(std::string_view text, int64_t* seconds) {
  std::string s(Trim(text));
  char weekday[8] = "", month[8] = "", zone[8] = "";
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  // The widths keep each word inside its buffer. %n is not counted among the eight results;
  // comparing it with the size refuses text after the zone.
  if (std::sscanf(s.c_str(), "%3[A-Za-z], %d %3[A-Za-z] %d %d:%d:%d %3[A-Za-z]%n", weekday, &day, month, &year, &hour,
                  &minute, &second, zone, &used) != 8 ||
      static_cast<size_t>(used) != s.size() || strcasecmp(zone, "GMT") != 0)
    return false;
  int m = -1;
  for (int i = 0; i < 12; ++i)
    if (strcasecmp(month, kMonths[i]) == 0) m = i + 1;
  // The month and year are checked before their casts to unsigned. Second 60 is let through for
  // leap seconds and counts as the first second of the next minute.
  if (m < 0 || year < 1970 || year > 9999 || !IsCalendarDate(static_cast<unsigned>(year), static_cast<unsigned>(m),
                                                               static_cast<unsigned>(day)) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
    return false;
  *seconds = DaysFromCivil(year, static_cast<unsigned>(m), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
             minute * 60 + second;
  return true;
}

// Cuts off the closing comment and the weekday, then scans the rest with seconds and, failing
// that, without them. The time is computed as local and the zone's offset is taken off last.
bool ParseMmsMailDate(std::string_view text, int64_t* seconds) {
  std::string s(Trim(text));
  // A closing comment, "(UTC)" say, says nothing the zone does not.
  if (!s.empty() && s.back() == ')') {
    size_t open = s.rfind('(');
    if (open == std::string::npos) return false;
    s = std::string(Trim(std::string_view(s).substr(0, open)));
  }
  size_t comma = s.find(',');
  if (comma != std::string::npos) {
    // The weekday must be three characters long, so its comma is at index 3 and the date starts
    // after it. The letters themselves are not checked.
    if (comma != 3) return false;
    s = std::string(Trim(std::string_view(s).substr(4)));
  }
  char month[8] = "", zone[8] = "";
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  if (std::sscanf(s.c_str(), "%d %3[A-Za-z] %d %d:%d:%d %7s%n", &day, month, &year, &hour, &minute, &second, zone,
                  &used) != 7 ||
      static_cast<size_t>(used) != s.size()) {
    // The first scan may have stored values before it failed, so these are reset; a date without
    // seconds counts from second 0.
    second = 0;
    used = 0;
    if (std::sscanf(s.c_str(), "%d %3[A-Za-z] %d %d:%d %7s%n", &day, month, &year, &hour, &minute, zone, &used) !=
            6 ||
        static_cast<size_t>(used) != s.size())
      return false;
  }
  int64_t offset = 0;
  if (strcasecmp(zone, "GMT") == 0 || strcasecmp(zone, "UT") == 0 || strcasecmp(zone, "UTC") == 0 ||
      strcasecmp(zone, "Z") == 0) {
    offset = 0;
  } else if ((zone[0] == '+' || zone[0] == '-') && std::strlen(zone) == 5 &&
             std::strspn(zone + 1, "0123456789") == 4) {
    int zh = (zone[1] - '0') * 10 + (zone[2] - '0');
    int zm = (zone[3] - '0') * 10 + (zone[4] - '0');
    if (zh > 23 || zm > 59) return false;
    // Zones east of Greenwich are positive, and the offset is subtracted at the end. "+0100" gives
    // 3600, so 22:07:53 becomes 21:07:53 UTC; "-0530" gives -19800.
    offset = (zh * 60 + zm) * 60 * (zone[0] == '-' ? -1 : 1);
  } else {
    return false;
  }
  int m = -1;
  for (int i = 0; i < 12; ++i)
    if (strcasecmp(month, kMonths[i]) == 0) m = i + 1;
  // These limits apply to the local time, before the offset, so early 1970 can still give a
  // negative result; ParseSecondsOrDate refuses that.
  if (m < 0 || year < 1970 || year > 9999 || day < 1 ||
      !IsCalendarDate(static_cast<unsigned>(year), static_cast<unsigned>(m), static_cast<unsigned>(day)) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
    return false;
  *seconds = DaysFromCivil(year, static_cast<unsigned>(m), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
             minute * 60 + second - offset;
  return true;
}

std::string MmsPackPartName(const MmsPackPart& part) {
  size_t cut = part.location.find_last_of("/\\");
  return cut == std::string::npos ? part.location : part.location.substr(cut + 1);
}

// Part detail lines attach to the latest location line, so the order of lines matters. Field names
// and values are not judged here; EncodeMmsPack does that. On failure *out holds what was read
// before the bad line.
bool ReadMmsPackFile(std::string_view text, MmsPackFile* out, std::string* error) {
  *out = MmsPackFile{};
  size_t number = 0;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // The last line may lack its LF; then the rest of the text is consumed, which ends the loop.
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    // Counted before blank lines are passed over, so the number in an error matches the line in
    // the file.
    ++number;
    line = Trim(line);
    if (line.empty()) continue;
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    // A value must not begin a binary form of its own (a length, a quote).
    for (char c : line)
      if ((static_cast<uint8_t>(c) < 0x20 && c != '\t') || c == 0x7F) return fail("a control character in the line");
    // The first colon ends the name, so values such as URLs and times keep theirs.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail("no \":\" after a name");
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    if (name.empty()) return fail("no name before \":\"");
    if (SameNoCase(name, kLocationLine)) {
      MmsPackPart part;
      size_t semi = value.find(';');
      part.location = std::string(Trim(value.substr(0, semi)));
      if (part.location.empty()) return fail("a part location without a path");
      if (semi != std::string_view::npos) {
        std::string_view rest = value.substr(semi + 1);
        size_t next = rest.find(';');
        part.content_type = std::string(Trim(rest.substr(0, next)));
        // Parameters other than charset are dropped, and of several charsets the last one counts.
        // "a.txt; text/plain; charset=utf-8" gives location "a.txt", type "text/plain" and charset
        // "utf-8".
        while (next != std::string_view::npos) {
          rest.remove_prefix(next + 1);
          next = rest.find(';');
          std::string_view parameter = Trim(rest.substr(0, next));
          if (StartsNoCase(parameter, "charset=")) part.charset = std::string(StripQuotes(Trim(parameter.substr(8))));
        }
      }
      out->parts.push_back(std::move(part));
    } else if (SameNoCase(name, kContentIdLine)) {
      // back() needs at least one part, hence this test here and for part headers.
      if (out->parts.empty()) return fail("a Content-ID before any part");
      out->parts.back().content_id = std::string(value);
    } else if (SameNoCase(name, kContentHeaderLine)) {
      if (out->parts.empty()) return fail("a part header before any part");
      size_t inner = value.find(':');
      std::string_view header = Trim(value.substr(0, inner));
      // The value is a header line itself: "X-Foo: bar" gives the name "X-Foo" and the value
      // "bar". Requiring "X-" keeps it from repeating the Content-Location and Content-ID that
      // EncodePart writes.
      if (inner == std::string_view::npos || !StartsNoCase(header, "X-")) return fail("a part header that is no X- header");
      out->parts.back().headers.push_back({std::string(header), std::string(Trim(value.substr(inner + 1)))});
    } else if (StartsNoCase(name, kGatewayPrefix)) {
      // The gateway's own notes (such as the submitting VASP) are not part of the message.
    } else {
      // Repeated names are kept as separate entries, so several To lines become several
      // recipients.
      out->fields.push_back({std::string(name), std::string(value)});
    }
  }
  return true;
}

// Encodes the fields into a list first, then writes the three leading fields, the list, the
// content type and the body. Use *pdu only when this returns true, as some failures leave it
// partly filled.
bool EncodeMmsPack(const MmsPackFile& file, const std::vector<std::string>& part_data, std::vector<uint8_t>* pdu,
                   std::string* error, size_t max_length) {
  error->clear();
  pdu->clear();
  if (part_data.size() != file.parts.size()) {
    *error = "parts without their data";
    return false;
  }
  int message_type = -1;
  Octets transaction_id;
  bool have_transaction_id = false;
  int version = -1;  // -1: not given or Auto
  const MmsPackField* content_type_line = nullptr;
  std::vector<Encoded> fields;
  uint8_t lowest_minor = 0;
  for (const MmsPackField& field : file.fields) {
    auto fail = [&](const std::string& why) {
      *error = field.name + ": " + why;
      return false;
    };
    std::string_view name = field.name;
    // Distribution-list recipients of the MMSC's header files are recipients.
    if (SameNoCase(name, "D-To")) name = "To";
    if (SameNoCase(name, "D-Cc")) name = "Cc";
    const MmsFieldRow* row = FindMmsFieldByName(name);
    if (!row) {
      // A name without a table row is sent in text, name then value, and does not raise the
      // version chosen below.
      if (!IsTokenText(field.name)) return fail("no field name");
      Encoded textual;
      PutText(&textual.value, field.name);
      PutText(&textual.value, field.value);
      fields.push_back(std::move(textual));
      continue;
    }
    // This header takes either a listed mode or free text; a value outside the list is encoded
    // through the row of the text field instead.
    if (row->code == kMmsFieldRetrievalMode && MmsFieldValueOctet(*row, field.value) < 0)
      row = FindMmsFieldByCode(kMmsFieldRetrievalModeText);
    // Set aside because the content type must come right before the body. It is used only when the
    // file has no parts; with parts the type follows from them.
    if (row->code == kMmsFieldContentType) {
      if (content_type_line) return fail("given twice");
      content_type_line = &field;
      continue;
    }
    if (row->code == kMmsFieldVersion && SameNoCase(field.value, "Auto")) {
      if (version != -1) return fail("given twice");
      // -2 marks Auto apart from -1, so that a second version line is still refused; both are
      // below zero and get the computed version.
      version = -2;
      continue;
    }
    Encoded encoded;
    std::string why;
    if (!EncodeValue(*row, field.value, &encoded, &why)) return fail(why);
    if (row->code == kMmsFieldMessageType) {
      if (message_type >= 0) return fail("given twice");
      message_type = encoded.value[0];
    } else if (row->code == kMmsFieldTransactionId) {
      if (have_transaction_id) return fail("given twice");
      transaction_id = std::move(encoded.value);
      have_transaction_id = true;
    } else if (row->code == kMmsFieldVersion) {
      if (version != -1) return fail("given twice");
      version = encoded.value[0];
    } else {
      // The highest since_minor among the written fields is the lowest version that knows them
      // all.
      if (row->since_minor > lowest_minor) lowest_minor = row->since_minor;
      fields.push_back(std::move(encoded));
    }
  }
  if (message_type < 0) {
    *error = "no message type";
    return false;
  }
  // Major 1 with that minor: a field known since minor 2 gives 92, version 1.2, and none above 0
  // gives 90.
  if (version < 0) version = 0x90 | lowest_minor;

  Octets& out = *pdu;
  out.push_back(kMmsFieldMessageType);
  out.push_back(static_cast<uint8_t>(message_type));
  if (have_transaction_id) {
    out.push_back(kMmsFieldTransactionId);
    out.insert(out.end(), transaction_id.begin(), transaction_id.end());
  }
  out.push_back(kMmsFieldVersion);
  out.push_back(static_cast<uint8_t>(version));
  for (const Encoded& field : fields) {
    if (field.code) out.push_back(field.code);
    out.insert(out.end(), field.value.begin(), field.value.end());
    // Stopping here loses nothing: out is already over max_length, so the size test before the
    // body fails.
    if (out.size() > max_length) break;
  }

  Octets type, body;
  if (!file.parts.empty()) {
    if (!EncodeBody(file, part_data, &type, &body, error)) return false;
  } else if (content_type_line) {
    // Parameters after the first ";" are dropped, and only the media type is written.
    std::string_view media = Trim(std::string_view(content_type_line->value).substr(
        0, std::string_view(content_type_line->value).find(';')));
    if (media.empty()) {
      *error = "Content-Type: no media type";
      return false;
    }
    PutMedia(&type, media);
    // A multipart without parts still needs its part count, here 0.
    if (IsMultipart(media)) body.push_back(0);
  } else if (message_type == kMmsSendReq || message_type == kMmsRetrieveConf) {
    // A send request and a retrieved message must have a content type, so without one they get an
    // empty multipart.mixed with part count 0. Other message types go without the field.
    type.push_back(0xA3);
    body.push_back(0);
  }
  if (!type.empty()) {
    out.push_back(kMmsFieldContentType);
    out.insert(out.end(), type.begin(), type.end());
  }
  // Tested before the body is appended, so a body that is too large is not copied. A PDU of
  // exactly max_length octets passes.
  if (out.size() + body.size() > max_length) {
    *error = "the message is larger than " + std::to_string(max_length) + " octets";
    out.clear();
    return false;
  }
  out.insert(out.end(), body.begin(), body.end());
  return true;
}
