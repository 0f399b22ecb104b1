/*
 * Converts integers, strings, content types and charsets to and from their WSP octets and walks
 * blocks of header fields. Encoders build the short parts in a local array and then append them to
 * the caller's OctetWriter. Decoders read through a local pointer and move the caller's only on
 * success. ElementEnd holds the one rule for how long an element is, and WspElementEnd,
 * SkipWspValue and FindMMSHeader all rest on it. The only shared data are constant tables,
 * searched by name for encoding and by code for decoding.
 */
#include "gateway/encoders/wspvalues.h"

#include <cstring>
#include <string>

#include "common/text.h"
#include "common/unicode.h"

namespace {

// The well-known content types by code. Encoding knows every row; decoding
// knows the rows up to kDecodedContentTypes - 1, and the later codes read as
// "application/unknown", as the phones and servers this system talks to
// expect of it.
constexpr const char* kContentTypes[] = {
    "*/*",                                        // 0x00
    "text/*",                                     // 0x01
    "text/html",                                  // 0x02
    "text/plain",                                 // 0x03
    "text/x-hdml",                                // 0x04
    "text/x-ttml",                                // 0x05
    "text/x-vCalendar",                           // 0x06
    "text/x-vCard",                               // 0x07
    "text/vnd.wap.wml",                           // 0x08
    "text/vnd.wap.wmlscript",                     // 0x09
    "text/vnd.wap.wta-event",                     // 0x0A
    "multipart/*",                                // 0x0B
    "multipart/mixed",                            // 0x0C
    "multipart/form-data",                        // 0x0D
    "multipart/byteranges",                       // 0x0E
    "multipart/alternative",                      // 0x0F
    "application/*",                              // 0x10
    "application/java-vm",                        // 0x11
    "application/x-www-form-urlencoded",          // 0x12
    "application/x-hdmlc",                        // 0x13
    "application/vnd.wap.wmlc",                   // 0x14
    "application/vnd.wap.wmlscriptc",             // 0x15
    "application/vnd.wap.wta-eventc",             // 0x16
    "application/vnd.wap.uaprof",                 // 0x17
    "application/vnd.wap.wtls-ca-certificate",    // 0x18
    "application/vnd.wap.wtls-user-certificate",  // 0x19
    "application/x-x509-ca-cert",                 // 0x1A
    "application/x-x509-user-cert",               // 0x1B
    "image/*",                                    // 0x1C
    "image/gif",                                  // 0x1D
    "image/jpeg",                                 // 0x1E
    "image/tiff",                                 // 0x1F
    "image/png",                                  // 0x20
    "image/vnd.wap.wbmp",                         // 0x21
    "application/vnd.wap.multipart.*",            // 0x22
    "application/vnd.wap.multipart.mixed",        // 0x23
    "application/vnd.wap.multipart.form-data",    // 0x24
    "application/vnd.wap.multipart.byteranges",   // 0x25
    "application/vnd.wap.multipart.alternative",  // 0x26
    "application/xml",                            // 0x27
    "text/xml",                                   // 0x28
    "application/vnd.wap.wbxml",                  // 0x29
    "application/x-x968-cross-cert",              // 0x2A
    "application/x-x968-ca-cert",                 // 0x2B
    "application/x-x968-user-cert",               // 0x2C
    "text/vnd.wap.si",                            // 0x2D
    "application/vnd.wap.sic",                    // 0x2E
    "text/vnd.wap.sl",                            // 0x2F
    "application/vnd.wap.slc",                    // 0x30
    "text/vnd.wap.co",                            // 0x31
    "application/vnd.wap.coc",                    // 0x32
    "application/vnd.wap.multipart.related",      // 0x33
    "application/vnd.wap.sia",                    // 0x34
    "text/vnd.wap.connectivity-xml",              // 0x35
    "application/vnd.wap.connectivity-wbxml",     // 0x36
    "application/pkcs7-mime",                     // 0x37
    "application/vnd.wap.hashed-certificate",     // 0x38
    "application/vnd.wap.signed-certificate",     // 0x39
    "application/vnd.wap.cert-response",          // 0x3A
    "application/xhtml+xml",                      // 0x3B
    "application/wml+xml",                        // 0x3C
    "text/css",                                   // 0x3D
    "application/vnd.wap.mms-message",            // 0x3E
    "application/vnd.wap.rollover-certificate",   // 0x3F
    "application/vnd.wap.locc+wbxml",             // 0x40
    "application/vnd.wap.loc+xml",                // 0x41
    "application/vnd.syncml.dm+wbxml",            // 0x42
    "application/vnd.syncml.dm+xml",              // 0x43
    "application/vnd.syncml.notification",        // 0x44
    "application/vnd.wap.xhtml+xml",              // 0x45
    "application/vnd.wv.csp.cir",                 // 0x46
    "application/vnd.oma.dd+xml",                 // 0x47
    "application/vnd.oma.drm.message",            // 0x48
    "application/vnd.oma.drm.content",            // 0x49
    "application/vnd.oma.drm.rights+xml",         // 0x4A
    "application/vnd.oma.drm.rights+wbxml",       // 0x4B
    "application/vnd.wv.csp+xml",                 // 0x4C
    "application/vnd.wv.csp+wbxml",               // 0x4D
    "application/vnd.syncml.ds.notification",     // 0x4E
};
// A row's position is its code, so rows may only be added at the end; the assertion below stops
// the build when the count changes.
constexpr size_t kEncodedContentTypes = sizeof(kContentTypes) / sizeof(kContentTypes[0]);
// One past the last code that decoding names: 0x46 still has its name, 0x47 reads as
// "application/unknown".
constexpr size_t kDecodedContentTypes = 0x47;
static_assert(kEncodedContentTypes == 0x4F);

// mib_enum is the IANA number of the charset. Both lookups compare fields, so unlike the content
// types the order of the rows does not matter, but a number or name must not appear twice.
struct CharsetRow {
  uint32_t mib_enum;
  const char* name;
};
constexpr CharsetRow kCharsets[] = {
    {3, "us-ascii"},    {4, "iso-8859-1"},  {5, "iso-8859-2"},       {6, "iso-8859-3"},
    {7, "iso-8859-4"},  {8, "iso-8859-5"},  {9, "iso-8859-6"},       {10, "iso-8859-7"},
    {11, "iso-8859-8"}, {12, "iso-8859-9"}, {17, "shift_JIS"},       {106, "utf-8"},
    {1000, "iso-10646-ucs-2"},              {2025, "gb2312"},        {2026, "big5"},
};

// Runs at compile time. The comparison is >= because the NUL needs a place too:
// "application/vnd.wap.multipart.alternative" has 41 characters and just fits the 42.
constexpr bool NamesFit() {
  for (const char* name : kContentTypes)
    if (std::char_traits<char>::length(name) >= kWspNameSize) return false;
  for (const CharsetRow& row : kCharsets)
    if (std::char_traits<char>::length(row.name) >= kWspNameSize) return false;
  return true;
}
static_assert(NamesFit(), "every name fits kWspNameSize");

// Where the element at pos ends, or nullptr when its declared length runs
// past end.
const uint8_t* ElementEnd(const uint8_t* pos, const uint8_t* end) {
  // The end is a normal result here, not a failure, so null is left to mean only a damaged
  // element.
  if (pos >= end) return end;
  uint8_t o = *pos;
  // From 0x80 the octet is complete in itself, as a field code or a short integer.
  if (o >= 0x80) return pos + 1;
  if (o <= 30) {
    // Compares against the octets that remain instead of forming a pointer that could lie beyond
    // end.
    if (static_cast<size_t>(end - pos - 1) < o) return nullptr;
    return pos + 1 + o;
  }
  // The length quote: a uintvar with the real length follows. 1F 28 and 40 octets of data make an
  // element of 42.
  if (o == 31) {
    const uint8_t* p = pos + 1;
    uint32_t n = 0;
    if (!DecodeUintvar(&p, end, &n)) return nullptr;
    if (static_cast<size_t>(end - p) < n) return nullptr;
    return p + n;
  }
  // An octet from 32 to 127 begins a text, which ends after its NUL; without a NUL before end the
  // element is cut off.
  const void* nul = std::memchr(pos, 0, static_cast<size_t>(end - pos));
  if (!nul) return nullptr;
  return static_cast<const uint8_t*>(nul) + 1;
}

}  // namespace

// The octets are stored from the end of the array forwards and the count is set in front of them.
// 1000 gives 02 03 E8. The loop runs at least once, so 0 gives 01 00, and a full 32-bit value uses
// all five places.
bool EncodeWspLongInteger(uint32_t value, OctetWriter& out) {
  uint8_t octets[5];
  int count = 0;
  do {
    octets[4 - count++] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  } while (value);
  octets[4 - count] = static_cast<uint8_t>(count);
  return out.Put(octets + 4 - count, static_cast<size_t>(count) + 1);
}

bool EncodeWspIntegerValue(uint32_t value, OctetWriter& out) {
  // 126 is the last value sent as one octet, FE; 127 already takes the long form, 01 7F.
  if (value < 127) return out.Put(static_cast<uint8_t>(value | 0x80));
  return EncodeWspLongInteger(value, out);
}

// The lowest seven bits are taken first and placed last. 300 is 2 * 128 + 44 and gives 82 2C. Five
// groups hold 35 bits, so any 32-bit value fits the array.
bool EncodeUintvar(uint32_t value, OctetWriter& out) {
  uint8_t octets[5];
  int count = 0;
  do {
    // count is 0 only for the final octet, the one that must not carry the continuation bit.
    octets[4 - count] = static_cast<uint8_t>((value & 0x7F) | (count ? 0x80 : 0));
    ++count;
    value >>= 7;
  } while (value);
  return out.Put(octets + 5 - count, static_cast<size_t>(count));
}

// A text of the two octets C3 A9 gives 04 EA C3 A9 00: the length 4 covers the charset octet, the
// text and the NUL.
bool EncodeWspEncodedString(const char* text, OctetWriter& out) {
  size_t length = std::strlen(text);
  // Keeps the narrowed length plus 2 from wrapping in 32 bits.
  if (length > 0xFFFFFF00u) return out.Refuse();
  if (!HasEightBitChars(text)) return out.Put(text, length + 1);
  // The Value-length and the charset first, into a small block, so that a
  // value that does not fit is refused whole.
  uint32_t value_length = static_cast<uint32_t>(length) + 2;
  // Needs at most seven octets: the quote, a uintvar of up to five and the charset.
  uint8_t head[8];
  OctetWriter prefix(head, sizeof head);
  if (value_length > 30) {
    prefix.Put(31);
    EncodeUintvar(value_length, prefix);
  } else {
    prefix.Put(static_cast<uint8_t>(value_length));
  }
  // 0xEA is utf-8's number 106 (0x6A) with the high bit set, a short integer.
  prefix.Put(0xEA);
  if (prefix.length() + length + 1 > out.capacity() - out.length()) return out.Refuse();
  out.Put(head, prefix.length());
  return out.Put(text, length + 1);
}

// Works on a copy of *p, so a failure leaves the caller's position alone. A count of 0 is accepted
// and gives the value 0.
bool DecodeWspLongInteger(const uint8_t** p, const uint8_t* end, uint32_t* value) {
  const uint8_t* q = *p;
  if (q >= end) return false;
  uint8_t n = *q++;
  if (n > 30 || static_cast<size_t>(end - q) < n) return false;
  uint32_t v = 0;
  // With more than four octets the high ones are shifted out: 05 01 00 00 00 02 gives 2.
  for (uint8_t i = 0; i < n; ++i) v = (v << 8) | *q++;
  *value = v;
  *p = q;
  return true;
}

// The high bit alone tells the forms apart, so both encodings of 127, FF and 01 7F, are read back
// as 127.
bool DecodeWspIntegerValue(const uint8_t** p, const uint8_t* end, uint32_t* value) {
  if (*p >= end) return false;
  if (**p & 0x80) {
    *value = **p & 0x7F;
    ++*p;
    return true;
  }
  return DecodeWspLongInteger(p, end, value);
}

bool DecodeUintvar(const uint8_t** p, const uint8_t* end, uint32_t* value) {
  const uint8_t* q = *p;
  uint32_t v = 0;
  // A fifth octet that still has its high bit set ends the loop and fails, with neither *p nor
  // *value changed. The limit also bounds the read on damaged input.
  for (int i = 0; i < 5; ++i) {
    if (q >= end) return false;
    uint8_t o = *q++;
    v = (v << 7) | (o & 0x7F);
    if (!(o & 0x80)) {
      *value = v;
      *p = q;
      return true;
    }
  }
  return false;
}

// 255 can stand for "no code" because the table ends at 0x4E.
uint8_t EncodeWellKnownContentType(const char* media_type) {
  if (!media_type) return 255;
  for (size_t code = 0; code < kEncodedContentTypes; ++code)
    if (CompareTextNoCase(media_type, kContentTypes[code]) == 0) return static_cast<uint8_t>(code);
  return 255;
}

char* DecodeWellKnownContentType(uint8_t code, char* out, size_t out_size) {
  // Dropping the high bit lets the octet be passed as it stands in a message: 0x83 and 0x03 both
  // give "text/plain".
  size_t index = code & 0x7F;
  CopyBounded(out, index < kDecodedContentTypes ? kContentTypes[index] : "application/unknown",
              out_size);
  return out;
}

// The code is not masked here, unlike in DecodeWellKnownContentType: 0x83 gives null, so a caller
// must clear the high bit first.
const char* WellKnownContentTypeRow(uint8_t code) {
  return code < kEncodedContentTypes ? kContentTypes[code] : nullptr;
}

// 0 is free to mean unknown since no row uses it.
uint32_t EncodeWellKnownCharset(const char* name) {
  if (!name) return 0;
  for (const CharsetRow& row : kCharsets)
    if (CompareTextNoCase(name, row.name) == 0) return row.mib_enum;
  return 0;
}

char* DecodeWellKnownCharset(uint32_t mib_enum, char* out, size_t out_size) {
  const char* name = "unknown";
  for (const CharsetRow& row : kCharsets)
    if (row.mib_enum == mib_enum) name = row.name;
  CopyBounded(out, name, out_size);
  return out;
}

const uint8_t* WspElementEnd(const uint8_t* pos, const uint8_t* end) { return ElementEnd(pos, end); }

// Turns a cut-off element into end, which lets a simple walk finish. A caller that must tell
// damage from a proper end needs WspElementEnd instead.
const uint8_t* SkipWspValue(const uint8_t* pos, const uint8_t* end) {
  const uint8_t* next = ElementEnd(pos, end);
  return next ? next : end;
}

// An element before end is at least one octet long, so pos advances on each turn and the walk
// finishes. The first field with the code decides the result; a later duplicate is not looked at.
bool FindMMSHeader(const uint8_t* block, uint32_t block_length, uint8_t code, uint8_t* out,
                   uint32_t* out_length, uint32_t out_capacity) {
  if (!block || block_length == 0) return false;
  const uint8_t* end = block + block_length;
  const uint8_t* pos = block;
  while (pos < end) {
    // The end of the field name is the start of its value.
    const uint8_t* value = ElementEnd(pos, end);
    if (!value) return false;
    const uint8_t* next = value;
    // A name that is the last thing in the block has no value, and the field then consists of the
    // name alone.
    if (value < end) {
      next = ElementEnd(value, end);
      if (!next) return false;
    }
    uint8_t first = *pos;
    // Tested before the Content-Type stop below, so 0x84 itself can be asked for.
    if (first == code) {
      // The code octet is part of the copy: 98 31 32 00 is stored as four octets, and the reader
      // must step over the first to reach the value.
      size_t length = static_cast<size_t>(next - pos);
      if (length > out_capacity || !out) return false;
      std::memcpy(out, pos, length);
      // out_length may be null, and it is written only on success.
      if (out_length) *out_length = static_cast<uint32_t>(length);
      return true;
    }
    // The body's own headers follow Content-Type; they are never searched.
    if (first == 0x84) return false;
    pos = next;
  }
  return false;
}
