/*
 * Turns the binary header fields of an MMS PDU into lines of text, each a label, a value and CR
 * LF. DecodeMMSHeadersToText walks the block, finds the end of each value with WspElementEnd and
 * hands known fields to KnownField, which reads the value by the Form that kFields gives for the
 * code. Content-Type goes to ContentTypeLine and AppendParameters instead and ends the walk. The
 * small readers take a pointer and an end and report failure by false or null, so a value that
 * cannot be read can be left out while the walk goes on from the end already found.
 */
#include "gateway/encoders/mmsheadertext.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/base64.h"
#include "common/dates.h"
#include "common/text.h"
#include "gateway/encoders/mmsfields.h"
#include "gateway/encoders/wspvalues.h"

namespace {

using Octets = const uint8_t*;

// Apart from Other and ContentType, each value selects a reading branch in KnownField. Other is
// also the default of FieldRow, so it marks the slots of kFields that no set call fills.
enum class Form : uint8_t {
  Other,        // not a field of this table: a textual name or skipped
  Text,
  Encoded,
  Enum,
  Date,         // Date: a Long-integer of seconds
  TimeValue,    // Delivery-time, Expiry, Reply-Charging-Deadline
  LongInteger,  // Message-size, Reply-Charging-Size
  Version,
  From,
  PreviouslySentBy,
  PreviouslySentDate,
  MMFlags,
  MboxTotals,
  MboxQuotas,
  IntegerValue,
  ContentType,
};

// The label of a field in this text and the form of its value; the listed
// values of an enumerated field, and whether an unlisted one is written as a
// number, come from the MMS field table shared with the compiler.
struct FieldRow {
  // The label carries its own colon and space, so a line is simply label, value and line end. It
  // stays null in rows of form Other and must not be used there.
  const char* label = nullptr;
  Form form = Form::Other;
};

constexpr FieldRow EnumRow(const char* label) { return FieldRow{label, Form::Enum}; }

// The fields by code 0x80-0xBF.
struct FieldTable {
  // Codes without a set call (0x80, 0xA8, 0xAE, 0xB0 and 0xB2) keep the default row and are passed
  // over by the walk as unknown fields.
  FieldRow rows[0x40];
  constexpr FieldTable() : rows{} {
    // The slot is the code less 0x80, so 0x97 lands in slot 0x17. The table is built in a constant
    // expression, so a code outside 0x80 to 0xBF would fail to compile.
    auto set = [&](uint8_t code, FieldRow row) { rows[code - 0x80] = row; };
    set(0x81, {"Bcc: ", Form::Text});
    set(0x82, {"Cc: ", Form::Text});
    set(0x83, {"Content-location: ", Form::Text});
    set(0x84, {"Content-type: ", Form::ContentType});
    set(0x85, {"Date: ", Form::Date});
    set(0x86, EnumRow("Delivery-report: "));
    set(0x87, {"Delivery-time: ", Form::TimeValue});
    set(0x88, {"Expiry: ", Form::TimeValue});
    set(0x89, {"From: ", Form::From});
    set(0x8A, EnumRow("Message-class: "));
    set(0x8B, {"Message-id: ", Form::Text});
    set(0x8C, EnumRow("Message-type: "));
    set(0x8D, {"MMS-version: ", Form::Version});
    set(0x8E, {"Message-size: ", Form::LongInteger});
    set(0x8F, EnumRow("Priority: "));
    set(0x90, EnumRow("Read-reply: "));
    set(0x91, EnumRow("Report-allowed: "));
    set(0x92, EnumRow("Response-status: "));
    set(0x93, {"Response-text: ", Form::Text});
    set(0x94, EnumRow("Sender-visibility: "));
    set(0x95, EnumRow("Status: "));
    set(0x96, {"Subject: ", Form::Encoded});
    set(0x97, {"To: ", Form::Text});
    set(0x98, {"Transaction-id: ", Form::Text});
    set(0x99, EnumRow("X-Mms-Retrieve-Status: "));
    set(0x9A, {"X-Mms-Retrieve-Text: ", Form::Encoded});
    set(0x9B, EnumRow("X-Mms-Read-Status: "));
    set(0x9C, EnumRow("X-Mms-Reply-Charging: "));
    set(0x9D, {"X-Mms-Reply-Charging-Deadline: ", Form::TimeValue});
    set(0x9E, {"X-Mms-Reply-Charging-ID: ", Form::Text});
    set(0x9F, {"X-Mms-Reply-Charging-Size: ", Form::LongInteger});
    set(0xA0, {"X-Mms-Previously-Sent-By: ", Form::PreviouslySentBy});
    set(0xA1, {"X-Mms-Previously-Sent-Date: ", Form::PreviouslySentDate});
    set(0xA2, EnumRow("X-Mms-Store: "));
    set(0xA3, EnumRow("X-Mms-MM-State: "));
    set(0xA4, {"X-Mms-MM-Flags: ", Form::MMFlags});
    set(0xA5, EnumRow("X-Mms-Store-Status: "));
    set(0xA6, {"X-Mms-Store-Status-Text: ", Form::Encoded});
    set(0xA7, EnumRow("X-Mms-Stored: "));
    set(0xA9, EnumRow("X-Mms-Totals: "));
    set(0xAA, {"X-Mms-Mbox-Totals: ", Form::MboxTotals});
    set(0xAB, EnumRow("X-Mms-Quotas: "));
    set(0xAC, {"X-Mms-Mbox-Quotas: ", Form::MboxQuotas});
    set(0xAD, {"X-Mms-Message-Count: ", Form::IntegerValue});
    set(0xAF, {"X-Mms-Start: ", Form::IntegerValue});
    set(0xB1, EnumRow("X-Mms-Distribution-Indicator: "));
    set(0xB3, {"X-Mms-Limit: ", Form::IntegerValue});
    set(0xB4, EnumRow("X-Mms-Recommended-Retrieval-Mode: "));
    // The explanatory text of the retrieval mode, under the mode's name.
    set(0xB5, {"X-Mms-Recommended-Retrieval-Mode: ", Form::Encoded});
    set(0xB6, {"X-Mms-Status-Text: ", Form::Encoded});
    set(0xB7, {"X-Mms-Applic-ID: ", Form::Text});
    set(0xB8, {"X-Mms-Reply-Applic-ID: ", Form::Text});
    set(0xB9, {"X-Mms-Aux-Applic-Info: ", Form::Text});
    set(0xBA, EnumRow("X-Mms-Content-Class: "));
    set(0xBB, EnumRow("X-Mms-DRM-Content: "));
    set(0xBC, EnumRow("X-Mms-Adaptation-Allowed: "));
    set(0xBD, {"X-Mms-Replace-ID: ", Form::Text});
    set(0xBE, {"X-Mms-Cancel-ID: ", Form::Text});
    set(0xBF, EnumRow("X-Mms-Cancel-Status: "));
  }
};
constexpr FieldTable kFields;

// The longest part of an encoded-string that goes into an encoded word.
constexpr size_t kEncodedWordSource = 99;

// ---- Readers over [p, end) ------------------------------------------------------

bool IsTextStart(Octets p, Octets end) { return p < end && *p >= 0x20 && *p <= 0x7F; }

// The text at p (a text element of [p, end)), cut at its NUL, CR or LF.
std::string TextAt(Octets p, Octets end) {
  // Stopping at CR or LF keeps a value from starting a new line in the output. The reading
  // position does not depend on this cut: callers take the end of the element from WspElementEnd
  // or from a length.
  std::string text;
  while (p < end && *p && *p != '\r' && *p != '\n') text.push_back(static_cast<char>(*p++));
  return text;
}

// The inside of a value-length value at p: [*inside, return).
Octets LengthValueBody(Octets p, Octets end, Octets* inside) {
  // A first octet of 0 to 30 is the length itself and 31 says that a uintvar length follows; above
  // 31 the value has another form. For 03 81 01 05 the inside starts at 81 and the return points
  // just past 05. A length of 0 succeeds with an empty inside, which callers must check before
  // reading an octet.
  if (p >= end || *p > 31) return nullptr;
  Octets q = p + 1;
  uint32_t length = *p;
  if (*p == 31 && !DecodeUintvar(&q, end, &length)) return nullptr;
  // The length is compared with what remains before it is added to q, so no pointer past end is
  // ever formed from a length that is too large.
  if (static_cast<size_t>(end - q) < length) return nullptr;
  *inside = q;
  return q + length;
}

std::string CharsetName(uint32_t mib) {
  char name[kWspNameSize];
  DecodeWellKnownCharset(mib, name, sizeof name);
  return name;
}

// "%u" of major and ".%u" of minor (unless minor is 15) of a Short-integer.
std::string VersionText(uint8_t octet) {
  // 0x92 loses its high bit and becomes 0x12, major 1 and minor 2, written "1.2"; 0x9F has minor
  // 15 and is written "1".
  unsigned value = octet & 0x7F;
  unsigned major = (value >> 4) & 0x07, minor = value & 0x0F;
  char text[16];
  if (minor == 15)
    std::snprintf(text, sizeof text, "%u", major);
  else
    std::snprintf(text, sizeof text, "%u.%u", major, minor);
  return text;
}

// A Long-integer of seconds since 1970 as an HTTP date; false when it cannot
// be read or converted.
bool DateAt(Octets* p, Octets end, std::string* out) {
  // On success p has moved past the integer, which lets a caller read on behind the date. The
  // seconds are held unsigned in 32 bits and broken down in UTC, so the result does not depend on
  // the machine's time zone.
  uint32_t seconds = 0;
  if (!DecodeWspLongInteger(p, end, &seconds)) return false;
  time_t t = static_cast<time_t>(seconds);
  struct tm tm_utc;
  if (!gmtime_r(&t, &tm_utc)) return false;
  LocalTime utc{};
  // struct tm counts years from 1900 and months from 0, while LocalTime is filled with the full
  // year and months from 1.
  utc.Year = static_cast<uint16_t>(tm_utc.tm_year + 1900);
  utc.Month = static_cast<uint16_t>(tm_utc.tm_mon + 1);
  utc.DayOfWeek = static_cast<uint16_t>(tm_utc.tm_wday);
  utc.Day = static_cast<uint16_t>(tm_utc.tm_mday);
  utc.Hour = static_cast<uint16_t>(tm_utc.tm_hour);
  utc.Minute = static_cast<uint16_t>(tm_utc.tm_min);
  utc.Second = static_cast<uint16_t>(tm_utc.tm_sec);
  char text[64];
  FormatHttpDate(utc, text, sizeof text);
  *out = text;
  return true;
}

// The charset form of an encoded string ([inside, value_end): charset, text)
// as an encoded word "=?charset?Q?text?=" (at most 99 source characters),
// or, with raw_utf8 and a utf-8 charset, the text as it is.
bool EncodedWordAt(Octets inside, Octets value_end, bool raw_utf8, std::string* out) {
  uint32_t mib = 0;
  Octets q = inside;
  // Reading the charset moves q to the first octet of the text, so what follows up to value_end is
  // the text alone.
  if (!DecodeWspIntegerValue(&q, value_end, &mib)) return false;
  std::string charset = CharsetName(mib);
  std::string text = TextAt(q, value_end);
  if (raw_utf8 && CompareTextNoCase(charset.c_str(), "utf-8") == 0) {
    *out = text;
    return true;
  }
  // Q encoding can turn one octet into three ("=C3"), so 99 source octets need up to 297 places
  // and one for the NUL. The text is cut to 99 before the copy because it is then encoded in place
  // in this same buffer.
  char encoded[kEncodedWordSource * 3 + 1];
  CopyBounded(encoded, text.substr(0, kEncodedWordSource).c_str(), sizeof encoded);
  QEncodeText(encoded, sizeof encoded);
  *out = "=?" + charset + "?Q?" + encoded + "?=";
  return true;
}

// An Encoded-string-value over [p, value_end): a text, or the charset form.
bool EncodedStringAt(Octets p, Octets value_end, bool raw_utf8, std::string* out) {
  // The first octet decides the form: 0x20 to 0x7F starts a plain text, and 0 to 31 is a length
  // before charset and text. With the high bit set, LengthValueBody refuses it and the string
  // counts as unreadable.
  if (IsTextStart(p, value_end)) {
    *out = TextAt(p, value_end);
    return true;
  }
  Octets inside = nullptr;
  Octets body_end = LengthValueBody(p, value_end, &inside);
  if (!body_end) return false;
  return EncodedWordAt(inside, body_end, raw_utf8, out);
}

std::string Number(uint32_t value) { return std::to_string(value); }

// ---- Content type ------------------------------------------------------------

// Appends the parameters of a content type in [p, end); stops at the first
// one that cannot be read.
void AppendParameters(Octets p, Octets end, std::string* line) {
  while (p < end) {
    uint8_t name = *p;
    // The name octet sorts the parameters: up to 0x20 it cannot start a name and reading ends,
    // below 0x80 it starts a textual name, and from 0x80 it is a well-known code.
    if (name <= 0x20) return;
    if (name < 0x80) {
      // A token-text name, then its value.
      Octets value = WspElementEnd(p, end);
      if (!value) return;
      std::string token = TextAt(p, end);
      if (value >= end) return;
      Octets next = WspElementEnd(value, end);
      if (!next) return;
      // A text or a one-octet integer is written. A value in another form is passed over silently,
      // since next already marks its end.
      if (IsTextStart(value, end)) {
        *line += "; " + token + "=" + TextAt(value, end);
      } else if (*value >= 0x80) {
        *line += "; " + token + "=" + Number(*value & 0x7FU);
      }
      p = next;
      continue;
    }
    Octets v = p + 1;
    uint32_t n = 0;
    std::string date;
    // Both helpers move v past the value they read. False means the loop must end, because without
    // a known end of this value the next parameter cannot be found.
    auto text_param = [&](const char* label) {
      if (!IsTextStart(v, end)) return false;
      *line += std::string(label) + TextAt(v, end);
      v = WspElementEnd(v, end);
      return v != nullptr;
    };
    auto integer_param = [&](const char* label) {
      if (!DecodeWspIntegerValue(&v, end, &n)) return false;
      *line += std::string(label) + Number(n);
      return true;
    };
    bool ok = true;
    switch (name) {
      case 0x80: {  // Q
        if (!DecodeUintvar(&v, end, &n)) return;
        char q[16];
        // Values up to 100 are hundredths plus one, so 81 gives "0.80"; above that they are
        // thousandths plus 100, so 433 gives "0.333". The test for 0 keeps the unsigned n - 1 from
        // wrapping.
        if (n <= 100)
          std::snprintf(q, sizeof q, "0.%02u", n ? n - 1 : 0);
        else
          std::snprintf(q, sizeof q, "0.%03u", (n - 100) % 1000);
        *line += std::string("; Q=") + q;
        break;
      }
      case 0x81:
        if (!DecodeWspIntegerValue(&v, end, &n)) return;
        *line += "; charset=" + CharsetName(n);
        break;
      case 0x82:
        if (v < end && *v >= 0x80) {
          *line += "; version=" + VersionText(*v);
          ++v;
        } else {
          ok = text_param("; version=");
        }
        break;
      case 0x83:
        ok = integer_param("; type=");
        break;
      case 0x85:
      case 0x97:
        ok = text_param("; name=");
        break;
      case 0x86:
      case 0x98:
        ok = text_param("; filename=");
        break;
      case 0x87:
        // This parameter is stepped over without being written. Its value must take at least one
        // octet, or reading ends.
        v = WspElementEnd(v, end);
        ok = v != nullptr && v > p + 1;
        break;
      case 0x88:
        ok = integer_param("; padding=");
        break;
      case 0x89:
        if (v < end && *v >= 0x80) {
          char type[kWspNameSize];
          *line += std::string("; type=") + DecodeWellKnownContentType(*v, type, sizeof type);
          ++v;
        } else {
          ok = text_param("; type=");
        }
        break;
      case 0x8A:
      case 0x99:
        ok = text_param("; start=");
        break;
      case 0x8B:
      case 0x9A:
        ok = text_param("; start-info=");
        break;
      case 0x8C:
      case 0x9B:
        ok = text_param("; comment=");
        break;
      case 0x8D:
      case 0x9C:
        ok = text_param("; domain=");
        break;
      case 0x8E:
        ok = integer_param("; max-age=");
        break;
      case 0x8F:
      case 0x9D:
        ok = text_param("; path=");
        break;
      case 0x90:
        *line += "; secure";
        if (v >= end) return;
        ++v;
        break;
      case 0x91:
        ok = integer_param("; SEC=");
        break;
      case 0x92:
        ok = text_param("; MAC=");
        break;
      case 0x93:
      case 0x94:
      case 0x95: {
        static constexpr const char* kLabels[] = {"; creation-date=", "; modification-date=", "; read-date="};
        Octets after = v;
        // The integer is read once to find its end and once more as a date. A number that cannot
        // be converted to a date thus drops just this parameter, and reading goes on behind it.
        if (!DecodeWspLongInteger(&after, end, &n)) return;
        if (DateAt(&v, end, &date)) *line += kLabels[name - 0x93] + date;
        v = after;
        break;
      }
      case 0x96:
        ok = integer_param("; size=");
        break;
      default:  // 0x84 and 0x9E-0xFF: skipped when the value is an octet or a text
        if (v < end && *v >= 0x80) {
          ++v;
        } else if (v < end && *v > 0x20) {
          v = WspElementEnd(v, end);
          ok = v != nullptr;
        } else {
          return;
        }
        break;
    }
    // Demanding that v has moved beyond p guarantees that each round makes progress and the loop
    // ends.
    if (!ok || !v || v <= p) return;
    p = v;
  }
}

// The Content-type field at p (its value) to value_end.
void ContentTypeLine(const char* label, Octets p, Octets value_end, std::string* out) {
  std::string line = label;
  char name[kWspNameSize];
  // The media type comes as one octet, as a text, or inside a length together with parameters;
  // AppendParameters is needed for the last form alone. When none can be read, the label is still
  // written with an empty value.
  if (p < value_end && *p >= 0x80) {
    line += DecodeWellKnownContentType(*p, name, sizeof name);
  } else if (IsTextStart(p, value_end)) {
    line += TextAt(p, value_end);
  } else if (p < value_end) {
    Octets inside = nullptr;
    Octets body_end = LengthValueBody(p, value_end, &inside);
    if (body_end && inside < body_end) {
      Octets media_end = WspElementEnd(inside, body_end);
      if (media_end) {
        if (*inside >= 0x80)
          line += DecodeWellKnownContentType(*inside, name, sizeof name);
        else if (IsTextStart(inside, body_end))
          line += TextAt(inside, body_end);
        AppendParameters(media_end, body_end, &line);
      }
    }
  }
  *out += line + "\r\n";
}

// Writes the line of a known field whose value is [p, value_end).
void KnownField(uint8_t code, const FieldRow& row, Octets p, Octets value_end, std::string* out) {
  // A branch sets write once it has read its value completely. Otherwise no line appears, and the
  // caller still continues at value_end.
  std::string value;
  bool write = false;
  Octets inside = nullptr;
  Octets body_end = nullptr;
  uint32_t n = 0;
  // Success guarantees at least one octet inside, so the branches may read *inside unchecked. They
  // then read up to body_end rather than value_end, to stay within the stated length.
  auto length_value = [&]() {
    body_end = LengthValueBody(p, value_end, &inside);
    return body_end != nullptr && inside < body_end;
  };
  switch (row.form) {
    case Form::Other:
    case Form::ContentType:
      break;
    case Form::Text:
      if (IsTextStart(p, value_end)) {
        value = TextAt(p, value_end);
        write = true;
      }
      break;
    case Form::Encoded:
      // Subject (0x96) is the one field here whose utf-8 text is written raw; the other encoded
      // fields turn any charset form into an encoded word.
      if (p < value_end && *p < 0x80) write = EncodedStringAt(p, value_end, code == 0x96, &value);
      break;
    case Form::Enum:
      if (p < value_end && *p >= 0x80) {
        const MmsFieldRow* listed = FindMmsFieldByCode(code);
        const char* text = listed ? MmsFieldValueText(*listed, *p) : nullptr;
        if (text) {
          value = text;
          write = true;
        } else if (listed && listed->number_when_unlisted) {
          // The whole octet is written with its high bit, so 0x89 becomes 137 and not 9.
          value = Number(*p);
          write = true;
        }
      }
      break;
    case Form::Date:
      // A Long-integer starts with its count of octets, at most 30; 31 would announce a separate
      // length instead.
      if (p < value_end && *p < 0x1F) {
        Octets q = p;
        write = DateAt(&q, value_end, &value);
      }
      break;
    case Form::TimeValue:
      if (length_value()) {
        Octets q = inside + 1;
        // The first octet tells a point in time from a span, and the line shows which by its form:
        // a date or a bare number. The value 04 81 02 0E 10 has 0x81, then a two-octet integer
        // 0x0E10, and is written "3600".
        if (*inside == 0x80) {
          write = DateAt(&q, body_end, &value);
        } else if (*inside == 0x81 && DecodeWspIntegerValue(&q, body_end, &n)) {
          value = Number(n);
          write = true;
        }
      }
      break;
    case Form::LongInteger:
      if (p < value_end && *p < 0x1F) {
        Octets q = p;
        if (DecodeWspLongInteger(&q, value_end, &n)) {
          value = Number(n);
          write = true;
        }
      }
      break;
    case Form::Version:
      if (p < value_end && *p >= 0x80) {
        value = VersionText(*p);
        write = true;
      }
      break;
    case Form::From:
      if (length_value()) {
        Octets q = inside + 1;
        if (*inside == 0x81) {
          value = "Insert-address-token";
          write = true;
        } else if (*inside == 0x80) {
          if (IsTextStart(q, body_end)) {
            value = TextAt(q, body_end);
            write = true;
          } else {
            // A sender name with a charset is written as "?charset?text" with its octets
            // unchanged, without the Q encoding that EncodedWordAt applies.
            Octets word = nullptr;
            Octets word_end = LengthValueBody(q, body_end, &word);
            uint32_t mib = 0;
            if (word_end && DecodeWspIntegerValue(&word, word_end, &mib)) {
              value = "?" + CharsetName(mib) + "?" + TextAt(word, word_end);
              write = true;
            }
          }
        }
      }
      break;
    case Form::PreviouslySentBy:
      if (length_value()) {
        Octets q = inside;
        std::string address;
        // Reading the count moves q to the address, so the order of the two calls matters. Count 2
        // and a text address "+123" give "2,+123"; if either part fails, the line is left out.
        if (DecodeWspIntegerValue(&q, body_end, &n) && EncodedStringAt(q, body_end, false, &address)) {
          value = Number(n) + "," + address;
          write = true;
        }
      }
      break;
    case Form::PreviouslySentDate:
      if (length_value()) {
        Octets q = inside;
        std::string date;
        if (DecodeWspIntegerValue(&q, body_end, &n) && DateAt(&q, body_end, &date)) {
          value = Number(n) + "," + date;
          write = true;
        }
      }
      break;
    case Form::MMFlags:
      if (length_value()) {
        const MmsFieldRow* listed = FindMmsFieldByCode(code);
        const char* token = listed ? MmsFieldValueText(*listed, *inside) : nullptr;
        std::string flag;
        // The token may be the last octet of the value. EncodedStringAt then gets an empty range
        // and fails, so a token without its text writes nothing.
        if (token && EncodedStringAt(inside + 1, body_end, false, &flag)) {
          value = std::string(token) + "," + flag;
          write = true;
        }
      }
      break;
    case Form::MboxTotals:
    case Form::MboxQuotas:
      if (length_value()) {
        // Totals and quotas share this branch because the lookup by code supplies the right list
        // of tokens. A token outside that list leaves the line out.
        const MmsFieldRow* listed = FindMmsFieldByCode(code);
        const char* token = listed ? MmsFieldValueText(*listed, *inside) : nullptr;
        Octets q = inside + 1;
        if (token && DecodeWspIntegerValue(&q, body_end, &n)) {
          value = std::string(token) + "," + Number(n);
          write = true;
        }
      }
      break;
    case Form::IntegerValue: {
      Octets q = p;
      if (DecodeWspIntegerValue(&q, value_end, &n)) {
        value = Number(n);
        write = true;
      }
      break;
    }
  }
  if (write) *out += std::string(row.label) + value + "\r\n";
}

}  // namespace

// Lines are appended to out, which is not cleared first. When a field's end cannot be found the
// walk stops, and the lines written so far stay.
void DecodeMMSHeadersToText(const uint8_t* block, uint32_t length, std::string* out) {
  if (!block || !out) return;
  Octets p = block;
  Octets end = block + length;
  while (p < end) {
    uint8_t code = *p;
    const FieldRow* row = code >= 0x80 && code <= 0xBF ? &kFields.rows[code - 0x80] : nullptr;
    if (row && row->form != Form::Other) {
      Octets value = p + 1;
      Octets value_end = WspElementEnd(value, end);
      if (!value_end) return;
      // Content-Type closes the header fields, and what comes after it is the message body, so
      // reading on would take body octets for field codes.
      if (row->form == Form::ContentType) {
        ContentTypeLine(row->label, value, value_end, out);
        return;
      }
      KnownField(code, *row, value, value_end, out);
      p = value_end;
      continue;
    }
    // A field this table does not know: a textual name is written with its
    // text value; a binary one is passed over with its value.
    Octets name_end = WspElementEnd(p, end);
    if (!name_end) return;
    Octets value_end = WspElementEnd(name_end, end);
    if (!value_end) return;
    // The line is written even when the value is not a text; it then holds the name, a colon and a
    // space alone.
    if (IsTextStart(p, end)) {
      std::string line = TextAt(p, end) + ": ";
      if (IsTextStart(name_end, end)) line += TextAt(name_end, end);
      *out += line + "\r\n";
    }
    if (value_end <= p) return;
    p = value_end;
  }
}
