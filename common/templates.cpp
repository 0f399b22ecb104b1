#include "common/templates.h"

#include <cstring>

#include "common/text.h"

namespace {

enum class Escape { None, Url, CommandLine, Html };

// How the value is written in front of or instead of a placeholder.
struct ValueForm {
  Escape escape = Escape::None;
  size_t width = 0;       // HTML only: 0 = no width
  bool pad_front = false; // HTML ":-N"
};

bool UrlKeeps(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("$'()-./:=@[]^_`{|}~\x7F", c) != nullptr;
}

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// The escaped form of one unit of the value (one byte, or for HTML one UTF-8
// character) into out (at least 8 bytes). Sets *consumed to the value bytes
// taken. Returns the length written.
size_t EscapeUnit(Escape escape, const char* v, size_t* consumed, char* out) {
  unsigned char c = static_cast<unsigned char>(v[0]);
  *consumed = 1;
  switch (escape) {
    case Escape::None:
      out[0] = static_cast<char>(c);
      return 1;
    case Escape::Url:
      if (UrlKeeps(c)) {
        out[0] = static_cast<char>(c);
        return 1;
      }
      out[0] = '%';
      out[1] = HexDigitChar(c >> 4);
      out[2] = HexDigitChar(c & 0x0F);
      return 3;
    case Escape::CommandLine:
      if (c < 0x20) {
        out[0] = ' ';
        return 1;
      }
      if (c == '&' || c == '<' || c == '>' || c == '^' || c == '|') {
        out[0] = '^';
        out[1] = static_cast<char>(c);
        return 2;
      }
      out[0] = static_cast<char>(c);
      return 1;
    case Escape::Html: {
      const char* entity = nullptr;
      switch (c) {
        case '"': entity = "&quot;"; break;
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '\'': entity = "&#39;"; break;
        default: break;
      }
      if (entity) {
        size_t n = std::strlen(entity);
        std::memcpy(out, entity, n);
        return n;
      }
      // A UTF-8 character is one unit: its lead byte and the continuation
      // bytes after it (at most three), so a width never splits it.
      size_t n = 1;
      if (c >= 0xC0) {
        while (n < 4 && IsContinuationByte(static_cast<unsigned char>(v[n]))) ++n;
      }
      std::memcpy(out, v, n);
      *consumed = n;
      return n;
    }
  }
  return 0;
}

// Writes the value in its form into dst, at most room bytes, whole units
// only; with dst null it only measures. Sets *complete when nothing had to be
// left out. Returns the bytes written (or needed).
size_t WriteValue(const ValueForm& form, const char* value, char* dst, size_t room, bool* complete) {
  size_t w = 0;
  *complete = true;
  auto put = [&](const char* bytes, size_t n) {
    if (w + n > room) {
      *complete = false;
      return false;
    }
    if (dst) std::memcpy(dst + w, bytes, n);
    w += n;
    return true;
  };
  auto spaces = [&](size_t n) {
    size_t fit = room - w < n ? room - w : n;
    if (dst) std::memset(dst + w, ' ', fit);
    w += fit;
    if (fit < n) *complete = false;
    return fit == n;
  };

  size_t units = 0;  // value units written (HTML width counting)
  size_t pad = 0;
  if (form.width) {
    size_t count = 0;
    for (const char* p = value; *p && count < form.width; ++count) {
      size_t used;
      char scratch[8];
      EscapeUnit(form.escape, p, &used, scratch);
      p += used;
    }
    pad = form.width - count;
    if (form.pad_front) {
      if (!spaces(pad)) return w;
      pad = 0;
    }
  }
  for (const char* p = value; *p; ++units) {
    if (form.width && units >= form.width) break;
    size_t used;
    char unit[8];
    size_t n = EscapeUnit(form.escape, p, &used, unit);
    if (!put(unit, n)) return w;
    p += used;
  }
  spaces(pad);
  return w;
}

// Case-sensitive search for the tag with each byte of it passed through map.
const char* FindMapped(const char* text, const char* tag, int (*map)(int)) {
  size_t n = std::strlen(tag);
  for (const char* p = text; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i] && p[i] == static_cast<char>(map(static_cast<unsigned char>(tag[i])))) ++i;
    if (i == n) return p;
  }
  return nullptr;
}

int SameByte(int c) { return c; }

const char* FindHtmlTag(const char* text, const char* tag) {
  if (const char* p = FindMapped(text, tag, SameByte)) return p;
  if (const char* p = FindMapped(text, tag, CharToLower)) return p;
  return FindMapped(text, tag, CharToUpper);
}

// Reads the width option after an HTML placeholder: ":" then an optional "-"
// then digits. Returns the position after what was consumed.
constexpr size_t kMaxWidth = 100000000;

size_t ReadWidthOption(const char* text, size_t pos, ValueForm* form) {
  if (text[pos] != ':') return pos;
  ++pos;
  if (text[pos] == '-') {
    form->pad_front = true;
    ++pos;
  }
  size_t n = 0;
  for (; text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    // Widths beyond any buffer are held at kMaxWidth; the cut does the rest.
    n = n * 10 + static_cast<size_t>(text[pos] - '0');
    if (n > kMaxWidth) n = kMaxWidth;
  }
  form->width = n;
  return pos;
}

void ReplaceTag(char* text, const char* tag, const char* value, size_t size, Escape escape) {
  if (!text || size == 0 || !tag || !*tag) return;
  if (!value) value = "";
  size_t len = strnlen(text, size);
  if (len == size) text[--len] = '\0';
  const size_t limit = size - 1;  // longest text the buffer holds

  size_t start = 0;
  while (start < len) {
    const char* hit = escape == Escape::Html ? FindHtmlTag(text + start, tag)
                                             : FindNoCase(text + start, tag);
    if (!hit) break;
    size_t occ = static_cast<size_t>(hit - text);
    size_t after = occ + std::strlen(tag);
    ValueForm form;
    form.escape = escape;
    if (escape == Escape::Html) after = ReadWidthOption(text, after, &form);

    bool complete;
    size_t needed = WriteValue(form, value, nullptr, static_cast<size_t>(-1), &complete);
    size_t suffix = len - after;
    if (occ + needed <= limit) {
      // The whole value fits: move the rest of the text to its new place (cut
      // to the buffer), then write the value in front of it.
      size_t keep = limit - (occ + needed);
      if (keep > suffix) keep = suffix;
      std::memmove(text + occ + needed, text + after, keep);
      WriteValue(form, value, text + occ, needed, &complete);
      len = occ + needed + keep;
      text[len] = '\0';
      start = occ + needed;
    } else {
      // The value itself is cut: the text ends with as much of it as fits.
      size_t wrote = WriteValue(form, value, text + occ, limit - occ, &complete);
      len = occ + wrote;
      text[len] = '\0';
      break;
    }
  }
}

}  // namespace

void ReplaceTagNoCase(char* text, const char* tag, const char* value, size_t size) {
  ReplaceTag(text, tag, value, size, Escape::None);
}

void ReplaceTagURLEncoded(char* text, const char* tag, const char* value, size_t size) {
  ReplaceTag(text, tag, value, size, Escape::Url);
}

void ReplaceTagCommandLine(char* text, const char* tag, const char* value, size_t size) {
  ReplaceTag(text, tag, value, size, Escape::CommandLine);
}

void ReplaceTagHTML(char* text, const char* tag, const char* value, size_t size) {
  ReplaceTag(text, tag, value, size, Escape::Html);
}
