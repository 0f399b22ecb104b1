/*
 * Turns WSP content-type codes and charset numbers into names, media types into codes, and a whole
 * encoded Content-Type value into MIME text. DecodeWspContentType reads the media, then hands each
 * parameter to RenderParameter, which picks the value reader by the Form in kParameters and gives
 * back one piece to append. The readers share a cursor that they move past what they used. When
 * one returns false to the loop, the start of the next parameter is not known, so rendering stops
 * and the text already in out stays.
 */
#include "mmsc/delivery/wspcontenttype.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/dates.h"
#include "common/text.h"
#include "gateway/encoders/wspvalues.h"
#include "platform/clock.h"

namespace {

// The last code the MMSC names, and the last it encodes.
constexpr uint8_t kLastNamedContentType = 0x4B;
constexpr uint8_t kLastEncodedContentType = 0x46;

// ---- Value readers over [p, end) ---------------------------------------------------

// A text value: an optional quote (0x7F or '"'), then the characters up to
// the NUL (passed) or end.
std::string ReadText(const uint8_t** p, const uint8_t* end) {
  // Only one leading quote is dropped: the octets 22 61 62 00 give the text ab and move the cursor
  // by four.
  const uint8_t* q = *p;
  if (q < end && (*q == 0x7F || *q == '"')) ++q;
  const uint8_t* start = q;
  while (q < end && *q) ++q;
  std::string text(reinterpret_cast<const char*>(start), static_cast<size_t>(q - start));
  // Without a NUL the text stops at end, and the cursor must not step beyond it, since callers
  // compare it with end.
  if (q < end) ++q;
  *p = q;
  return text;
}

// Seconds of a Long-integer date, when it is one that can be written.
bool ReadDate(const uint8_t** p, const uint8_t* end, uint64_t* seconds) {
  // Works on a copy, so *p stays put when the octet is no length or the value is cut short. Once
  // the value is whole, *p moves even if the result is false; RenderParameter tells the two
  // failures apart by this.
  const uint8_t* q = *p;
  if (q >= end || *q > 30) return false;
  uint8_t n = *q++;
  if (static_cast<size_t>(end - q) < n) return false;
  uint64_t v = 0;
  // More than 8 octets do not fit in v, yet they are all read so that the cursor reaches the next
  // parameter.
  bool fits = n <= 8;
  for (uint8_t i = 0; i < n; ++i) v = (v << 8) | *q++;
  *p = q;
  // Beyond the year 9999 a date has no HTTP form.
  constexpr uint64_t kLastSecond = 253402300799ULL;
  if (!fits || v > kLastSecond) return false;
  *seconds = v;
  return true;
}

std::string IntegerText(uint32_t v) { return std::to_string(v); }

// The Q value: 1 to 100 in hundredths above 0, from 101 in thousandths.
std::string QualityText(uint32_t v) {
  // v must be at least 1, because v - 1 would wrap at 0; the caller checks this. 51 gives 0.50,
  // 100 gives 0.99, 101 gives 0.001 and 1099 gives 0.999.
  char text[32];
  if (v <= 100)
    std::snprintf(text, sizeof text, "%u.%02u", (v - 1) / 100, (v - 1) % 100);
  else
    std::snprintf(text, sizeof text, "%u.%03u", (v - 100) / 1000, (v - 100) % 1000);
  return text;
}

std::string VersionText(uint8_t octet) {
  // The major number is three bits and the minor four: 0x93 gives 1.3. A minor of 15 means that
  // there is none, so 0x9F gives 1.
  unsigned major = (octet >> 4) & 0x07, minor = octet & 0x0F;
  return minor == 15 ? std::to_string(major) : std::to_string(major) + "." + std::to_string(minor);
}

// How the value after a parameter octet is read. Quality is a variable-length integer, while
// Integer is a short or long one. Version and Name are one octet with the high bit set, or else
// text.
enum class Form { Integer, Text, Name, Version, Quality, Date, Secure, Skip };

struct ParameterRow {
  uint8_t octet;
  // Holds the separator and the equals sign too, so a piece is simply this plus the value; for
  // Secure it is the whole piece.
  const char* name;  // what is appended before the value
  Form form;
};

// The well-known parameters by octet.
constexpr ParameterRow kParameters[] = {
    {0x80, "; Q=", Form::Quality},
    {0x81, "; charset=", Form::Integer},  // rendered as a charset name
    {0x82, "; version=", Form::Version},
    {0x83, "; type=", Form::Integer},
    {0x85, "; name=", Form::Text},
    {0x86, "; filename=", Form::Text},
    {0x87, "", Form::Skip},
    {0x88, "; padding=", Form::Integer},
    {0x89, "; type=", Form::Name},
    {0x8A, "; start=", Form::Text},
    {0x8B, "; start-info=", Form::Text},
    {0x8C, "; comment=", Form::Text},
    {0x8D, "; domain=", Form::Text},
    {0x8E, "; max-age=", Form::Integer},
    {0x8F, "; path=", Form::Text},
    {0x90, "; secure", Form::Secure},
    {0x91, "; SEC=", Form::Integer},
    {0x92, "; MAC=", Form::Text},
    {0x93, "; creation-date=", Form::Date},
    {0x94, "; modification-date=", Form::Date},
    {0x95, "; read-date=", Form::Date},
    {0x96, "; size=", Form::Integer},
    {0x97, "; name=", Form::Text},
    {0x98, "; filename=", Form::Text},
    {0x99, "; start=", Form::Text},
    {0x9A, "; start-info=", Form::Text},
    {0x9B, "; comment=", Form::Text},
    {0x9C, "; domain=", Form::Text},
    {0x9D, "; path=", Form::Text},
};

// Null for an octet outside the table, such as 0x84 or 0x9E. The caller then tries to skip the
// value, so that later parameters can still be rendered.
const ParameterRow* FindParameter(uint8_t octet) {
  for (const ParameterRow& row : kParameters)
    if (row.octet == octet) return &row;
  return nullptr;
}

// Passes over a short integer or a text; false (the walk ends) for anything
// else.
bool SkipShortOrText(const uint8_t** p, const uint8_t* end) {
  if (*p >= end || **p < 33) return false;
  if (**p & 0x80)
    ++*p;
  else
    ReadText(p, end);
  return true;
}

// Renders one parameter at *p into piece; false when the walk ends.
bool RenderParameter(const uint8_t** p, const uint8_t* end, std::string* piece) {
  uint8_t octet = **p;
  if (!(octet & 0x80)) {
    // A parameter named in text, with a text or integer value.
    if (octet < 33) return false;
    std::string name = ReadText(p, end);
    // A name with nothing after it is dropped: piece stays empty, and the caller's loop ends
    // because the cursor is at end.
    if (*p >= end) return true;
    std::string value;
    // The high bit marks a short integer, and 0 to 30 is the length of a long one; anything else
    // is read as text.
    if (**p & 0x80 || **p <= 30) {
      uint32_t v = 0;
      if (!DecodeWspIntegerValue(p, end, &v)) return false;
      value = IntegerText(v);
    } else {
      value = ReadText(p, end);
    }
    *piece = "; " + name + "=" + value;
    return true;
  }
  ++*p;
  const ParameterRow* row = FindParameter(octet);
  if (!row) return SkipShortOrText(p, end);
  uint32_t v = 0;
  switch (row->form) {
    case Form::Skip:
      return SkipShortOrText(p, end);
    case Form::Integer: {
      if (!DecodeWspIntegerValue(p, end, &v)) return false;
      if (row->octet == 0x81) {
        char name[kWspNameSize];
        *piece = std::string(row->name) + GetCharsetName(v, name, sizeof name);
      } else {
        *piece = std::string(row->name) + IntegerText(v);
      }
      return true;
    }
    case Form::Quality:
      if (!DecodeUintvar(p, end, &v)) return false;
      // A value of 0 adds nothing, but the cursor is already past it and the walk goes on.
      if (v >= 1) *piece = std::string(row->name) + QualityText(v);
      return true;
    case Form::Version:
      if (*p >= end) return false;
      if (**p & 0x80) {
        *piece = std::string(row->name) + VersionText(**p);
        ++*p;
      } else {
        *piece = std::string(row->name) + ReadText(p, end);
      }
      return true;
    case Form::Name:
      if (*p >= end) return false;
      if (**p & 0x80) {
        char name[kWspNameSize];
        *piece = std::string(row->name) + GetWspContentTypeName(**p, name, sizeof name);
        ++*p;
      } else {
        *piece = std::string(row->name) + ReadText(p, end);
      }
      return true;
    case Form::Text:
      if (*p >= end) return false;
      *piece = std::string(row->name) + ReadText(p, end);
      return true;
    case Form::Secure:
      *piece = row->name;
      // The zero octet for "no value" may be absent; any other octet is left to be read as the
      // next parameter.
      if (*p < end && **p == 0) ++*p;
      return true;
    case Form::Date: {
      uint64_t seconds = 0;
      const uint8_t* before = *p;
      bool ok = ReadDate(p, end, &seconds);
      if (*p == before) return false;  // not a Long-integer at all
      // A whole date that cannot be written leaves piece empty, and the walk goes on behind it.
      if (ok) {
        char date[64];
        FormatHttpDate(ToUtcTime(static_cast<int64_t>(seconds) * 1000), date, sizeof date);
        *piece = std::string(row->name) + date;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

char* GetCharsetName(uint32_t mib_enum, char* out, size_t out_size) {
  return DecodeWellKnownCharset(mib_enum, out, out_size);
}

char* GetWspContentTypeName(uint8_t code, char* out, size_t out_size) {
  uint8_t index = code & 0x7F;
  // The bound is checked first, so codes 0x4C to 0x7F never reach the table; a null row gets the
  // same fallback name.
  const char* name = index <= kLastNamedContentType ? WellKnownContentTypeRow(index) : nullptr;
  CopyBounded(out, name ? name : "application/unknown", out_size);
  return out;
}

uint8_t GetWspContentTypeCode(const char* media_type) {
  uint8_t code = EncodeWellKnownContentType(media_type);
  return code <= kLastEncodedContentType ? code : 255;
}

size_t DecodeWspContentType(const uint8_t* field, const uint8_t* end, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  // Set before the input is looked at, so each early return of 0 below leaves an empty string.
  out[0] = '\0';
  if (!field || field >= end) return 0;
  const uint8_t* p = field + 1;
  if (p >= end) return 0;
  char name[kWspNameSize];
  if (*p & 0x80) return CopyBounded(out, GetWspContentTypeName(*p, name, sizeof name), out_size);
  if (*p >= 32) return CopyBounded(out, ReadText(&p, end).c_str(), out_size);

  // A value length, then the media and its parameters.
  uint32_t length = *p++;
  // 0 to 30 is the length itself, and 31 says that a variable-length integer with the length
  // follows. In 06 9E 85 61 2E 67 00 the length is 6, 9E gives image/jpeg and 85 adds ";
  // name=a.g".
  if (length == 31 && !DecodeUintvar(&p, end, &length)) return 0;
  // Compares with the octets left before adding, so a huge length cannot form a pointer beyond
  // end.
  const uint8_t* value_end = static_cast<size_t>(end - p) < length ? end : p + length;
  if (p >= value_end) return 0;
  if (*p & 0x80) {
    CopyBounded(out, GetWspContentTypeName(*p, name, sizeof name), out_size);
    ++p;
  } else if (*p >= 32) {
    CopyBounded(out, ReadText(&p, value_end).c_str(), out_size);
  } else {
    // A media given by number is passed over.
    uint32_t code = 0;
    if (!DecodeWspLongInteger(&p, value_end, &code)) return 0;
  }
  // Each successful call moves p by at least one octet, so the loop ends.
  while (p < value_end) {
    std::string piece;
    if (!RenderParameter(&p, value_end, &piece)) break;
    if (piece.size() > 500) piece.resize(500);
    AppendBounded(out, piece.c_str(), out_size);
  }
  return std::strlen(out);
}
