#include "mmsc/delivery/mmsdecode.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "common/base64.h"
#include "common/dates.h"
#include "common/debuglog.h"
#include "common/text.h"
#include "gateway/encoders/mmsfields.h"
#include "gateway/encoders/wspvalues.h"
#include "mmsc/delivery/contenttypeextension.h"
#include "mmsc/delivery/wspcontenttype.h"
#include "platform/clock.h"
#include "store/mmsfilenames.h"
#include "store/mmsheaderfile.h"

namespace {

constexpr char kTag[] = "ParseMMSMessageToFile";
constexpr size_t kContentTypeMax = 511;
constexpr size_t kExtraHeadersMax = 2048;
constexpr size_t kExtraHeaderLineMax = 1023;
constexpr size_t kEncodedWordTextMax = 99;
// The latest date a header line shows (31 Dec 9999 23:59:59 UTC).
constexpr uint64_t kLastDate = 253402300799ULL;

using Octets = const uint8_t*;

// Control characters (CR and LF among them) and DEL become blanks: a value
// can never end its line or start one of its own.
std::string Clean(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

std::string CutUtf8(std::string text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

// A Text-string at p (first octet 32 to 127; a leading quote octet 127 is
// dropped) up to its NUL, which must lie before end. Sets *next after it.
bool ReadText(Octets p, Octets end, std::string* out, Octets* next) {
  if (p >= end || *p < 32 || *p >= 128) return false;
  Octets nul = static_cast<Octets>(std::memchr(p, 0, static_cast<size_t>(end - p)));
  if (!nul) return false;
  if (*p == 0x7F) ++p;
  out->assign(reinterpret_cast<const char*>(p), static_cast<size_t>(nul - p));
  *next = nul + 1;
  return true;
}

// Long-integer (1 to 30 octets; the low 64 bits of a longer one).
bool ReadLong(Octets p, Octets end, uint64_t* value, Octets* next) {
  if (p >= end || *p < 1 || *p > 30 || end - p - 1 < *p) return false;
  uint64_t v = 0;
  for (int i = 1; i <= *p; ++i) v = (v << 8) | p[i];
  *value = v;
  *next = p + 1 + *p;
  return true;
}

// Integer-value: Short-integer or Long-integer.
bool ReadInteger(Octets p, Octets end, uint64_t* value, Octets* next) {
  if (p < end && *p >= 0x80) {
    *value = *p & 0x7F;
    *next = p + 1;
    return true;
  }
  return ReadLong(p, end, value, next);
}

// A Value-length at p: one octet up to 30, or 31 and a uintvar. Sets the
// end of the value, which must not pass end.
bool ReadValueLength(Octets p, Octets end, Octets* value_start, Octets* value_end) {
  if (p >= end) return false;
  uint32_t length = 0;
  Octets q = p;
  if (*q <= 30) {
    length = *q++;
  } else if (*q == 31) {
    ++q;
    if (!DecodeUintvar(&q, end, &length)) return false;
  } else {
    return false;
  }
  if (static_cast<size_t>(end - q) < length) return false;
  *value_start = q;
  *value_end = q + length;
  return true;
}

std::string Decimal(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, v);
  return text;
}

bool FormatDate(uint64_t seconds, std::string* out) {
  if (seconds > kLastDate) return false;
  LocalTime utc = ToUtcTime(static_cast<int64_t>(seconds) * 1000);
  char text[64];
  FormatHttpDate(utc, text, sizeof text);
  *out = text;
  return true;
}

std::string CharsetName(uint64_t mib) {
  char name[64];
  GetCharsetName(mib > UINT32_MAX ? 0 : static_cast<uint32_t>(mib), name, sizeof name);
  return name;
}

// "=?charset?Q?text?=" with the text cut to 99 octets.
std::string EncodedWord(const std::string& charset, const std::string& text) {
  char work[kEncodedWordTextMax * 3 + 4];
  std::string cut = text.substr(0, kEncodedWordTextMax);
  CopyBounded(work, cut.c_str(), sizeof work);
  QEncodeText(work, sizeof work);
  return "=?" + Clean(charset) + "?Q?" + Clean(work) + "?=";
}

// Text (also empty) or an Encoded-string-value in its charset form, rendered
// for a header line: a utf-8 text as it is (unless always_word) and any
// other charset as an encoded word.
bool ReadEncodedText(Octets p, Octets end, bool always_word, std::string* out, Octets* next) {
  if (p >= end) return false;
  if (*p == 0) {  // an empty Text-string
    out->clear();
    *next = p + 1;
    return true;
  }
  if (*p >= 32) {
    if (!ReadText(p, end, out, next)) return false;
    *out = Clean(*out);
    return true;
  }
  Octets start, stop;
  if (!ReadValueLength(p, end, &start, &stop)) return false;
  uint64_t mib = 0;
  Octets q;
  if (!ReadInteger(start, stop, &mib, &q)) return false;
  // The text runs to its NUL, or to the end of the value when it has none.
  if (q < stop && *q == 0x7F) ++q;
  Octets nul = static_cast<Octets>(std::memchr(q, 0, static_cast<size_t>(stop - q)));
  std::string text(reinterpret_cast<const char*>(q), static_cast<size_t>((nul ? nul : stop) - q));
  std::string charset = CharsetName(mib);
  if (!always_word && CompareTextNoCase(charset.c_str(), "utf-8") == 0)
    *out = Clean(text);
  else
    *out = EncodedWord(charset, text);
  *next = stop;
  return true;
}

// A Q parameter value (a uintvar): 1 to 100 as hundredths after 1, from 101
// as thousandths after 100.
std::string QualityText(uint32_t v) {
  char text[32];
  if (v >= 1 && v <= 100)
    std::snprintf(text, sizeof text, "%u.%02u", (v - 1) / 100, (v - 1) % 100);
  else
    std::snprintf(text, sizeof text, "%u.%03u", (v - 100) / 1000, (v - 100) % 1000);
  return text;
}

std::string WellKnownMedia(uint8_t code) {
  char name[kWspNameSize + 32];
  GetWspContentTypeName(code, name, sizeof name);
  return name;
}

// The Content-Type field's value as header-line text (the media type and the
// parameters that a header file carries: Q, charset and text-named ones).
// Sets *media to the media type alone. Returns the end of the value, null
// when it runs past end.
Octets RenderContentType(Octets p, Octets end, std::string* line, std::string* media) {
  Octets value_end = WspElementEnd(p, end);
  if (!value_end || p >= end) return nullptr;
  if (*p >= 0x80) {
    *media = WellKnownMedia(*p);
    *line = *media;
    return value_end;
  }
  if (*p >= 32) {
    std::string text;
    Octets next;
    if (!ReadText(p, end, &text, &next)) return nullptr;
    *media = Clean(text);
    *line = *media;
    return value_end;
  }
  Octets q, stop;
  if (!ReadValueLength(p, end, &q, &stop)) return nullptr;
  if (q < stop && *q >= 0x80) {
    *media = WellKnownMedia(*q);
    ++q;
  } else if (q < stop && *q >= 32) {
    std::string text;
    if (!ReadText(q, stop, &text, &q)) return stop;
    *media = Clean(text);
  } else {
    // A media type given as a Long-integer code has no name of its own.
    uint64_t code = 0;
    if (!ReadLong(q, stop, &code, &q)) return stop;
    *media = "application/octet-stream";
  }
  *line = *media;
  while (q < stop) {
    uint8_t c = *q;
    if (c == 0x80) {  // Q
      Octets r = q + 1;
      uint32_t v = 0;
      if (!DecodeUintvar(&r, stop, &v)) break;
      if (v >= 1) *line += "; Q=" + QualityText(v);
      q = r;
    } else if (c == 0x81) {  // Charset
      uint64_t mib = 0;
      Octets r;
      if (!ReadInteger(q + 1, stop, &mib, &r)) {
        q = SkipWspValue(q + 1, stop);
        continue;
      }
      *line += "; charset=" + CharsetName(mib);
      q = r;
    } else if (c >= 0x82 && c <= 0x9D) {  // other well-known parameters: not carried
      q = SkipWspValue(q + 1, stop);
    } else if (c >= 0x9E) {
      // An unknown parameter: passed over with a short or text value; a
      // value with a length of its own ends the walk.
      Octets r = q + 1;
      if (r < stop && *r < 32) break;
      q = SkipWspValue(r, stop);
    } else if (c > 32) {  // a parameter named in text
      std::string name;
      Octets r;
      if (!ReadText(q, stop, &name, &r)) break;
      std::string value;
      uint64_t number = 0;
      Octets s;
      *line += "; " + Clean(name) + "=";
      if (r < stop && ReadText(r, stop, &value, &s)) {
        *line += Clean(value);
        q = s;
      } else if (r < stop && *r == 0) {
        q = r + 1;
      } else if (r < stop && ReadInteger(r, stop, &number, &s)) {
        *line += Decimal(number);
        q = s;
      } else {
        q = SkipWspValue(r, stop);
      }
    } else {
      break;  // an element from 0 to 32 ends the walk
    }
  }
  return stop;
}

// ---- One header field -------------------------------------------------------------

struct HeaderWalk {
  const MmsDecodeCaller* caller;
  std::string* out;
  std::string media;  // the Content-Type's media type, once met
  bool content_type_met = false;
};

void Line(std::string* out, const char* name, const std::string& value) {
  *out += name;
  *out += ": ";
  *out += value;
  *out += "\r\n";
}

// Renders one field of the table at p (the octet after the code). Returns
// the end of its value, null when the value runs past end.
Octets RenderField(const MmsFieldRow& row, Octets p, Octets end, HeaderWalk* walk) {
  Octets value_end = WspElementEnd(p, end);
  if (!value_end) return nullptr;
  std::string* out = walk->out;
  const bool have_recipients = walk->caller->recipients && walk->caller->recipient_count > 0;
  if ((row.code == kMmsFieldTo || row.code == kMmsFieldCc || row.code == kMmsFieldBcc) && have_recipients)
    return value_end;
  if (row.code == kMmsFieldFrom && walk->caller->sender && walk->caller->sender[0]) return value_end;
  if (p >= end) return end;

  std::string value;
  Octets next = nullptr;
  switch (row.kind) {
    case MmsValueKind::Ignored:
      return value_end;
    case MmsValueKind::Text:
      if (ReadText(p, end, &value, &next)) Line(out, row.name, Clean(value));
      return value_end;
    case MmsValueKind::EncodedText:
      if (ReadEncodedText(p, end, row.always_encoded_word, &value, &next)) Line(out, row.name, value);
      return value_end;
    case MmsValueKind::Token: {
      if (*p < 0x80) return value_end;
      const char* text = MmsFieldValueText(row, *p);
      if (text)
        Line(out, row.name, text);
      else if (row.number_when_unlisted)
        Line(out, row.name, Decimal(*p));
      return value_end;
    }
    case MmsValueKind::LongInteger: {
      uint64_t v = 0;
      if (ReadLong(p, end, &v, &next)) Line(out, row.name, Decimal(v));
      return value_end;
    }
    case MmsValueKind::IntegerValue: {
      uint64_t v = 0;
      if (ReadInteger(p, end, &v, &next)) Line(out, row.name, Decimal(v));
      return value_end;
    }
    case MmsValueKind::Date: {
      uint64_t v = 0;
      if (ReadLong(p, end, &v, &next) && FormatDate(v, &value)) Line(out, row.name, value);
      return value_end;
    }
    case MmsValueKind::Version: {
      if (*p < 0x80) return value_end;
      unsigned major = (*p >> 4) & 0x07, minor = *p & 0x0F;
      char text[16];
      if (minor == 15)
        std::snprintf(text, sizeof text, "%u", major);
      else
        std::snprintf(text, sizeof text, "%u.%u", major, minor);
      Line(out, row.name, text);
      return value_end;
    }
    case MmsValueKind::ContentType: {
      std::string line;
      Octets stop = RenderContentType(p, end, &line, &walk->media);
      if (!stop) return nullptr;
      Line(out, row.name, line);
      walk->content_type_met = true;
      return stop;
    }
    default:
      break;
  }

  // The forms with a Value-length of their own.
  Octets q, stop;
  if (!ReadValueLength(p, end, &q, &stop) || q >= stop) return value_end;
  switch (row.kind) {
    case MmsValueKind::TimeValue: {
      uint64_t v = 0;
      if (*q == 0x80 && ReadLong(q + 1, stop, &v, &next) && FormatDate(v, &value))
        Line(out, row.name, value);
      else if (*q == 0x81 && ReadInteger(q + 1, stop, &v, &next))
        Line(out, row.name, Decimal(v));
      break;
    }
    case MmsValueKind::FromAddress:
      if (*q == 0x80 && ReadEncodedText(q + 1, stop, row.always_encoded_word, &value, &next))
        Line(out, row.name, value);
      else if (*q == 0x81)
        Line(out, row.name, "Insert-address-token");
      break;
    case MmsValueKind::CountedAddress: {
      uint64_t count = 0;
      if (ReadInteger(q, stop, &count, &next) && ReadEncodedText(next, stop, true, &value, &next))
        Line(out, row.name, Decimal(count) + "," + value);
      break;
    }
    case MmsValueKind::CountedDate: {
      uint64_t count = 0, date = 0;
      std::string text;
      if (ReadInteger(q, stop, &count, &next) && ReadLong(next, stop, &date, &next) && FormatDate(date, &text))
        Line(out, row.name, Decimal(count) + "," + text);
      break;
    }
    case MmsValueKind::TokenText: {
      const char* token = MmsFieldValueText(row, *q);
      if (token && ReadEncodedText(q + 1, stop, row.always_encoded_word, &value, &next))
        Line(out, row.name, std::string(token) + "," + value);
      break;
    }
    case MmsValueKind::TokenInteger: {
      const char* token = MmsFieldValueText(row, *q);
      uint64_t v = 0;
      if (token && ReadInteger(q + 1, stop, &v, &next)) Line(out, row.name, std::string(token) + "," + Decimal(v));
      break;
    }
    default:
      break;
  }
  return stop;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return TextStartsWithNoCase(text.c_str(), prefix) != 0;
}

// The header fields up to and including Content-Type. Returns where the body
// starts (end when there is none or the fields run past the end).
Octets WalkHeaders(Octets pdu, Octets end, HeaderWalk* walk) {
  Octets p = pdu;
  while (p < end && !walk->content_type_met) {
    uint8_t c = *p;
    if (c >= 0x81 && c <= 0xBF) {
      const MmsFieldRow* row = FindMmsFieldByCode(c);
      Octets next = row ? RenderField(*row, p + 1, end, walk) : nullptr;
      if (!next) return end;
      p = next;
    } else if (c >= 32 && c < 128) {
      // A field named in text: its name and, when it is text, its value.
      std::string name, value;
      Octets q;
      if (!ReadText(p, end, &name, &q)) return end;
      Octets value_end = WspElementEnd(q, end);
      if (!value_end) return end;
      name = Clean(name);
      // The system's own part lines cannot come from a message.
      if (!StartsWithNoCase(name, "X-QorMMS-")) {
        Octets r;
        *walk->out += name + ": ";
        if (q < end && ReadText(q, end, &value, &r)) *walk->out += Clean(value);
        *walk->out += "\r\n";
      }
      p = value_end;
    } else if (c < 32) {
      // Taken as a length-prefixed element and passed over.
      Octets next = WspElementEnd(p, end);
      if (!next || next <= p) return end;
      p = next;
    } else {
      // 0x80 and 0xC0 to 0xFF: the code and the element after it.
      Octets next = WspElementEnd(p + 1, end);
      if (!next) return end;
      p = next;
    }
  }
  return walk->content_type_met ? p : end;
}

// ---- Body parts -------------------------------------------------------------------

struct PartInfo {
  std::string content_type;
  std::string name;
  std::string charset;
  std::string content_id;
  std::string extra_headers;
};

// The part's content type at the start of its headers and its Name and
// Charset parameters. Returns the end of the content type value.
Octets ReadPartContentType(Octets p, Octets end, unsigned number, PartInfo* part) {
  Octets value_end = SkipWspValue(p, end);
  if (p >= end) return end;
  if (*p >= 0x80) {
    part->content_type = WellKnownMedia(*p);
  } else {
    Octets q = p, stop = value_end;
    if (*q < 32) {
      Octets s, e;
      if (!ReadValueLength(q, end, &s, &e)) return value_end;
      q = s;
      stop = e;
    }
    if (q < stop && *q >= 0x80) {
      part->content_type = WellKnownMedia(*q);
      ++q;
    } else if (q < stop && *q >= 32) {
      std::string text;
      if (!ReadText(q, stop, &text, &q)) q = stop;
      part->content_type = CutUtf8(Clean(text), kContentTypeMax);
    } else {
      q = stop;
    }
    while (q < stop) {
      uint8_t c = *q;
      std::string text;
      Octets r;
      if (c == 0x85 && ReadText(q + 1, stop, &text, &r)) {
        part->name = Clean(text);
        DebugLogFormat(kTag, "body part #%u name = %s", number, part->name.c_str());
        q = r;
      } else if (c == 0x81) {
        uint64_t mib = 0;
        if (!ReadInteger(q + 1, stop, &mib, &r)) r = SkipWspValue(q + 1, stop);
        std::string charset = CharsetName(mib);
        part->charset = charset == "unknown" ? "" : charset;
        DebugLogFormat(kTag, "body part #%u charset = %s", number, part->charset.c_str());
        q = r;
      } else if (c >= 0x80) {
        q = SkipWspValue(q + 1, stop);
      } else {
        // A parameter named in text, or anything else: the element and its
        // value are passed over.
        r = SkipWspValue(q, stop);
        q = r < stop ? SkipWspValue(r, stop) : stop;
      }
    }
  }
  DebugLogFormat(kTag, "body part #%u Content-Type = %s", number, part->content_type.c_str());
  return value_end;
}

void ReadPartHeaders(Octets p, Octets end, unsigned number, PartInfo* part) {
  while (p < end) {
    uint8_t c = *p;
    std::string text;
    Octets next;
    if (c == 0x8E) {
      if (ReadText(p + 1, end, &text, &next)) {
        part->name = Clean(text);
        DebugLogFormat(kTag, "body part #%u Content-location = %s", number, part->name.c_str());
        p = next;
        continue;
      }
      p = SkipWspValue(p + 1, end);
    } else if (c == 0xC0) {
      if (ReadText(p + 1, end, &text, &next)) {
        if (!text.empty() && text[0] == '"') text.erase(0, 1);
        part->content_id = CutUtf8(Clean(text), kPartContentIdMax);
        DebugLogFormat(kTag, "body part #%u Content-ID = %s", number, part->content_id.c_str());
        p = next;
        continue;
      }
      p = SkipWspValue(p + 1, end);
    } else if (c >= 0x80) {
      p = SkipWspValue(p + 1, end);
    } else if (c >= 32 && ReadText(p, end, &text, &next)) {
      Octets value_end = next < end ? SkipWspValue(next, end) : end;
      if ((text[0] == 'X' || text[0] == 'x') && text.size() > 1 && text[1] == '-') {
        // The value's octets up to the next NUL.
        Octets stop = next;
        while (stop < end && *stop) ++stop;
        if (next < stop && *next == 0x7F) ++next;
        std::string line = Clean(text) + ": " +
                           Clean(std::string(reinterpret_cast<const char*>(next), static_cast<size_t>(stop - next)));
        line = CutUtf8(line, kExtraHeaderLineMax);
        size_t joined = part->extra_headers.empty() ? 0 : 1;
        if (part->extra_headers.size() + joined + line.size() + 3 <= kExtraHeadersMax) {
          if (joined) part->extra_headers += '\n';
          part->extra_headers += line;
        }
      }
      p = value_end;
    } else {
      p = SkipWspValue(p, end);
    }
  }
}

// The file name a part asks for: its name without quotes and folders, else
// its Content-ID (with the content type's extension when it has none), else
// "unk" and its number with the extension. Always a plain file name.
std::string WantedPartName(const PartInfo& part, unsigned number) {
  char extension[64];
  GetContentTypeExtension(part.content_type.c_str(), extension, sizeof extension);
  auto last_component = [](char* work) {
    for (char sep : {'\\', '/', ':'}) {
      char* cut = std::strrchr(work, sep);
      if (cut) std::memmove(work, cut + 1, std::strlen(cut + 1) + 1);
    }
  };
  char work[1024] = "";
  if (!part.name.empty()) {
    CopyBounded(work, part.name.c_str(), sizeof work);
    StripQuotes(work);
    last_component(work);
    MakeFileNameSafe(work);
  } else if (!part.content_id.empty()) {
    CopyBounded(work, part.content_id.c_str(), sizeof work);
    StripQuotes(work);
    last_component(work);
    MakeFileNameSafe(work);
    if (work[0] && !std::strchr(work, '.')) AppendBounded(work, extension, sizeof work);
  }
  std::string name = work;
  // No hidden or temporary names, no "." or "..".
  while (!name.empty() && name[0] == '.') name.erase(0, 1);
  if (name.empty()) {
    char unk[96];
    std::snprintf(unk, sizeof unk, "unk%u%s", number, extension);
    name = unk;
  }
  if (name.size() > kPartNameMax) {
    size_t dot = name.rfind('.');
    std::string ext = dot != std::string::npos && name.size() - dot <= 20 ? name.substr(dot) : "";
    name = CutUtf8(name.substr(0, name.size() - ext.size()), kPartNameMax - ext.size()) + ext;
  }
  return name;
}

std::string WithoutQuotes(const std::string& text) {
  char work[kPartContentIdMax + 2];
  CopyBounded(work, text.c_str(), sizeof work);
  StripQuotes(work);
  return work;
}

void WritePartLines(std::string* out, const std::string& folder_name, const std::string& file_name,
                    const PartInfo& part, bool content_id_line, const std::string& content_id) {
  AppendMmsHeaderFileLine(out, MmsHeaderFileLine::ContentLocation,
                          FormatMmsContentLocation(folder_name, file_name, part.content_type, part.charset));
  if (content_id_line) AppendMmsHeaderFileLine(out, MmsHeaderFileLine::ContentID, content_id);
  const std::string& headers = part.extra_headers;
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t stop = headers.find('\n', pos);
    if (stop == std::string::npos) stop = headers.size();
    AppendMmsHeaderFileLine(out, MmsHeaderFileLine::ContentHeader, headers.substr(pos, stop - pos));
    pos = stop + 1;
    while (pos < headers.size() && static_cast<unsigned char>(headers[pos]) <= 32) ++pos;
  }
}

void StoreOnePart(PartInfo& part, unsigned number, Octets data, size_t length, const std::string& folder_name,
                  MmsPartSink& sink, std::string* out, std::vector<CidMapping>* mappings) {
  std::string wanted = WantedPartName(part, number);
  std::string content_id = WithoutQuotes(part.content_id);
  bool mapped = !content_id.empty() && CompareTextNoCase(content_id.c_str(), wanted.c_str()) != 0;
  if (mapped) DebugLogFormat(kTag, "cid:%s=%s", content_id.c_str(), wanted.c_str());
  std::string stored;
  if (!sink.StorePart(wanted, data, length, &stored)) return;
  // The reference names the file as stored, also when its name had to be
  // made unique.
  if (mapped && mappings && mappings->size() < kMaxCidMappings)
    mappings->push_back(CidMapping{"cid:" + content_id, stored});
  WritePartLines(out, folder_name, stored, part, mapped, content_id);
}

bool IsMultipartMedia(const std::string& media) {
  return TextStartsWithNoCase(media.c_str(), "application/vnd.wap.multipart.") != 0;
}

void WalkBody(Octets p, Octets end, const std::string& media, const std::string& content_type_line,
              const std::string& folder_name, MmsPartSink& sink, std::string* out,
              std::vector<CidMapping>* mappings) {
  if (p >= end) return;
  if (!IsMultipartMedia(media)) {
    // A single-part body: the whole body is one part of the message's type.
    PartInfo part;
    part.content_type = CutUtf8(media, kContentTypeMax);
    size_t charset = content_type_line.find("; charset=");
    if (charset != std::string::npos) {
      std::string name = content_type_line.substr(charset + 10);
      part.charset = name.substr(0, name.find(';'));
      if (part.charset == "unknown") part.charset.clear();
    }
    StoreOnePart(part, 1, p, static_cast<size_t>(end - p), folder_name, sink, out, mappings);
    return;
  }
  uint32_t count = 0;
  if (!DecodeUintvar(&p, end, &count)) return;
  for (unsigned number = 1; p < end; ++number) {
    uint32_t headers_length = 0, data_length = 0;
    if (!DecodeUintvar(&p, end, &headers_length) || !DecodeUintvar(&p, end, &data_length)) return;
    size_t left = static_cast<size_t>(end - p);
    if (headers_length > left || data_length > left - headers_length) return;
    Octets headers = p, data = p + headers_length, next = data + data_length;
    PartInfo part;
    Octets after_type = ReadPartContentType(headers, data, number, &part);
    ReadPartHeaders(after_type, data, number, &part);
    StoreOnePart(part, number, data, data_length, folder_name, sink, out, mappings);
    p = next;
  }
}

bool IsRecipientPrefix(const std::string& entry) {
  for (const char* prefix : {"TO:", "CC:", "BCC:", "D-TO:", "D-CC:"})
    if (StartsWithNoCase(entry, prefix)) return true;
  return false;
}

bool IsReferenceEnd(char c) {
  return c == '\0' || c == '"' || c == '\'' || c == '<' || c == '>' || c == ')' || c == ';' ||
         static_cast<unsigned char>(c) <= 32;
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(CharToLower(static_cast<unsigned char>(c)));
  return text;
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

size_t ReplaceSmilCidReferences(std::string* smil, const std::vector<CidMapping>& mappings) {
  // One pass over the document: each "cid:" reference is looked up whole
  // (the first mapping of an id wins), so the work grows with the document
  // and the number of mappings, not with their product.
  std::unordered_map<std::string, size_t> by_cid;
  for (size_t i = 0; i < mappings.size(); ++i) {
    if (mappings[i].name.empty() || mappings[i].cid.size() <= 4) continue;
    by_cid.emplace(Lowered(mappings[i].cid), i);
  }
  if (by_cid.empty()) return 0;
  std::vector<bool> used(mappings.size(), false);
  std::string out;
  out.reserve(smil->size());
  size_t total = 0;
  size_t pos = 0;
  while (pos < smil->size()) {
    size_t at = pos;
    while (at + 4 <= smil->size() && strncasecmp(smil->data() + at, "cid:", 4) != 0) ++at;
    if (at + 4 > smil->size()) break;
    size_t end = at + 4;
    while (end < smil->size() && !IsReferenceEnd((*smil)[end])) ++end;
    out.append(*smil, pos, at - pos);
    auto hit = by_cid.find(Lowered(smil->substr(at, end - at)));
    if (hit == by_cid.end()) {
      out.append(*smil, at, end - at);
    } else {
      out += XmlEscaped(mappings[hit->second].name);
      used[hit->second] = true;
      ++total;
    }
    pos = end;
  }
  if (pos < smil->size()) out.append(*smil, pos, std::string::npos);
  if (total == 0) return 0;
  *smil = std::move(out);
  for (size_t i = 0; i < mappings.size(); ++i)
    if (used[i])
      DebugLogFormat(kTag, "Replaced cid reference in SMIL file:  %s=%s", mappings[i].cid.c_str(),
                     mappings[i].name.c_str());
  return total;
}

void DecodeMMSMessage(const uint8_t* pdu, size_t size, const MmsDecodeCaller& caller,
                      const std::string& part_folder_name, MmsPartSink& sink, std::string* header_text,
                      std::vector<CidMapping>* mappings) {
  std::string& out = *header_text;
  out.clear();
  if (caller.vasp_account && caller.vasp_account[0])
    Line(&out, "X-QorMMS-Received-From-VASP", Clean(caller.vasp_account));
  if (caller.sender && caller.sender[0]) {
    std::string sender = Clean(caller.sender);
    if (sender.find('@') == std::string::npos && !FindNoCase(sender.c_str(), "/TYPE=")) sender += "/TYPE=PLMN";
    Line(&out, "From", sender);
  }
  for (size_t i = 0; caller.recipients && i < caller.recipient_count; ++i) {
    if (!caller.recipients[i]) continue;
    std::string entry = Clean(caller.recipients[i]);
    if (IsRecipientPrefix(entry))
      out += entry + "\r\n";
    else
      Line(&out, "To", entry);
  }
  if (!pdu || size == 0) return;
  HeaderWalk walk{&caller, &out, {}, false};
  Octets end = pdu + size;
  Octets body = WalkHeaders(pdu, end, &walk);
  if (!walk.content_type_met) return;
  // The Content-Type line as written (its last line) gives a single part's
  // charset.
  size_t last = out.rfind("Content-Type: ");
  std::string content_type_line = last == std::string::npos ? "" : out.substr(last);
  WalkBody(body, end, walk.media, content_type_line, part_folder_name, sink, &out, mappings);
}

std::string MmsPartFolderOf(const std::string& header_path) {
  size_t slash = header_path.rfind('/');
  size_t dot = header_path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return header_path + "-parts";
  return header_path.substr(0, dot);
}
