#include "gateway/encoders/wbxmltext.h"

#include <cctype>
#include <cstring>
#include <string>

#include "common/text.h"
#include "common/unicode.h"
#include "gateway/encoders/wspvalues.h"

namespace {

struct NamedEntity {
  const char* text;
  size_t length;
  uint8_t code;
};
constexpr NamedEntity kEntities[] = {
    {"&amp;", 5, '&'}, {"&quot;", 6, '"'}, {"&lt;", 4, '<'},
    {"&gt;", 4, '>'},  {"&apos;", 6, '\''}, {"&nbsp;", 6, 0xA0},
};

bool StartsNoCase(const char* text, const char* prefix, size_t prefix_length) {
  for (size_t i = 0; i < prefix_length; ++i) {
    if (!text[i] || CharToLower(static_cast<unsigned char>(text[i])) !=
                        CharToLower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Reads a numeric character reference after "&#" at p: hexadecimal after
// "x" or "X", else decimal, then an optional ";". Returns the position after
// it; *value gets the value in 32 bits (callers narrow it).
const char* ReadNumericReference(const char* p, uint32_t* value) {
  uint32_t v = 0;
  if (*p == 'x' || *p == 'X') {
    ++p;
    while (std::isxdigit(static_cast<unsigned char>(*p))) {
      v = (v << 4) | static_cast<uint32_t>(HexDigitValue(static_cast<unsigned char>(*p)));
      ++p;
    }
  } else {
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<uint32_t>(*p - '0');
      ++p;
    }
  }
  if (*p == ';') ++p;
  *value = v;
  return p;
}

bool PutUTF8(uint32_t v, OctetWriter& out) {
  uint8_t octets[3];
  size_t n;
  if (v < 0x80) {
    octets[0] = static_cast<uint8_t>(v);
    n = 1;
  } else if (v < 0x800) {
    octets[0] = static_cast<uint8_t>(0xC0 | (v >> 6));
    octets[1] = static_cast<uint8_t>(0x80 | (v & 0x3F));
    n = 2;
  } else {
    octets[0] = static_cast<uint8_t>(0xE0 | (v >> 12));
    octets[1] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
    octets[2] = static_cast<uint8_t>(0x80 | (v & 0x3F));
    n = 3;
  }
  return out.Put(octets, n);
}

// Code pages whose characters may take two octets, and their lead octets.
bool IsLeadOctet(unsigned code_page, unsigned char c) {
  switch (code_page) {
    case 932:
      return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950:
      return c >= 0x81 && c <= 0xFE;
    default:
      return false;
  }
}

size_t UTF8SequenceLength(unsigned char lead) {
  if (lead >= 0xFC) return 6;
  if (lead >= 0xF8) return 5;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

class TextEncoder {
 public:
  TextEncoder(OctetWriter& out) : out_(out) {}
  void OpenInline() {
    if (!open_) {
      out_.Put(kWbxmlStrI);
      open_ = true;
    }
  }
  void CloseInline() {
    if (open_) {
      out_.Put(0x00);
      open_ = false;
    }
  }

 private:
  OctetWriter& out_;
  bool open_ = false;
};

// The offset of the table entry equal to text (case matters, or not), -1
// when there is none.
long FindTableEntry(const WbxmlStringTable& table, const char* text, size_t length,
                         bool ignore_case) {
  uint32_t offset = 0;
  while (offset < table.length) {
    const char* entry = table.data + offset;
    const void* nul = std::memchr(entry, 0, table.length - offset);
    size_t entry_length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - entry)
                              : table.length - offset;
    if (entry_length == length &&
        (ignore_case ? StartsNoCase(entry, text, length)
                     : std::memcmp(entry, text, length) == 0))
      return offset;
    offset += static_cast<uint32_t>(entry_length) + 1;
  }
  return -1;
}

}  // namespace

bool EncodeWbxmlString(const WbxmlStringTable& table, char* text, OctetWriter& out,
                       bool attribute_mode, unsigned code_page, bool input_utf8, bool emit_utf8) {
  (void)emit_utf8;
  size_t length = std::strlen(text);
  // Code page 0 is the system's default, UTF-8.
  if (!input_utf8 && (code_page == kCodePageSystemDefault || code_page == kCodePageUTF8))
    input_utf8 = true;
  TextEncoder inline_string(out);
  size_t i = 0;
  // Removes count characters at position at (the text shrinks in place).
  auto fold = [&](size_t at, size_t count, char replacement) {
    text[at] = replacement;
    std::memmove(text + at + 1, text + at + count, length - at - count + 1);
    length -= count - 1;
  };
  std::string name;
  while (i < length && text[i] && !out.overflow()) {
    char* p = text + i;
    // A character that an entity stood for is written as that character: it
    // never starts a reference of its own, and the non-breaking space is
    // written in its UTF-8 form.
    int entity_code = -1;
    // A dollar written as a character reference is a dollar.
    if (StartsNoCase(p, "&#36;", 5)) fold(i, 5, '$');
    else if (StartsNoCase(p, "&#x24;", 6)) fold(i, 6, '$');

    if (*p == '&') {
      const NamedEntity* found = nullptr;
      for (const NamedEntity& e : kEntities) {
        if (StartsNoCase(p, e.text, e.length)) {
          found = &e;
          break;
        }
      }
      if (found) {
        fold(i, found->length, static_cast<char>(found->code));
        entity_code = found->code;
        if (!attribute_mode) {
          inline_string.CloseInline();
          out.Put(kWbxmlEntity);
          EncodeUintvar(found->code, out);
          ++i;
          continue;
        }
      }
    }

    if (*p == '$' && entity_code < 0) {
      if (p[1] == '$') {
        fold(i, 2, '$');
      } else {
        const char* q = p + 1;
        bool parenthesised = false;
        if (*q == '(') {
          parenthesised = true;
          ++q;
        }
        // The name is kept whole, however long: the text piece bounds it.
        name.clear();
        for (;;) {
          if (IsNameChar(static_cast<unsigned char>(*q))) {
            name.push_back(*q++);
          } else if (q[0] == '&' && q[1] == '#') {
            uint32_t v = 0;
            q = ReadNumericReference(q + 2, &v);
            if (v & 0xFF) name.push_back(static_cast<char>(v & 0xFF));
          } else {
            break;
          }
        }
        int kind = 2;  // noesc
        if (*q == ':') {
          ++q;
          static constexpr struct {
            const char* text;
            size_t length;
            int kind;
          } kSuffixes[] = {{"noesc", 5, 2}, {"n", 1, 2},     {"escape", 6, 0}, {"esc", 3, 0},
                           {"e", 1, 0},     {"unesc", 5, 1}, {"u", 1, 1}};
          for (const auto& s : kSuffixes) {
            if (StartsNoCase(q, s.text, s.length)) {
              q += s.length;
              kind = s.kind;
              break;
            }
          }
        }
        if (parenthesised && *q == ')') ++q;
        if (!name.empty()) {
          inline_string.CloseInline();
          long offset = FindTableEntry(table, name.data(), name.size(), true);
          if (offset >= 0) {
            out.Put(static_cast<uint8_t>(kWbxmlExtT0 + kind));
            EncodeUintvar(static_cast<uint32_t>(offset), out);
          } else {
            out.Put(static_cast<uint8_t>(kWbxmlExtI0 + kind));
            out.Put(name.data(), name.size());
            out.Put(0x00);
          }
        }
        i = static_cast<size_t>(q - text);
        continue;
      }
    }

    // The whole rest of the text as a table reference.
    if (table.length) {
      size_t rest = length - i;
      bool skip = attribute_mode && rest == 8 && StartsNoCase(p, "MAXPTIME", 8);
      long offset = skip ? -1 : FindTableEntry(table, p, rest, false);
      if (offset >= 0) {
        inline_string.CloseInline();
        out.Put(kWbxmlStrT);
        EncodeUintvar(static_cast<uint32_t>(offset), out);
        return !out.overflow();
      }
    }

    inline_string.OpenInline();
    unsigned char c = static_cast<unsigned char>(*p);
    if (entity_code >= 0) {
      PutUTF8(static_cast<uint32_t>(entity_code), out);
      ++i;
    } else if (input_utf8 && c >= 0x80) {
      size_t n = UTF8SequenceLength(c);
      if (n > length - i) n = length - i;
      out.Put(p, n);
      i += n;
    } else if (p[0] == '&' && p[1] == '#') {
      uint32_t v = 0;
      const char* q = ReadNumericReference(p + 2, &v);
      v &= 0xFFFF;
      PutUTF8(v ? v : '-', out);
      i = static_cast<size_t>(q - text);
    } else if (c >= 0x80) {
      // One character of the document's code page (two octets after a lead
      // octet), through the code-page tables of common/unicode.
      size_t n = (IsLeadOctet(code_page, c) && p[1]) ? 2 : 1;
      char piece[16] = {};
      std::memcpy(piece, p, n);
      CodePageToUTF8(piece, sizeof piece, code_page);
      if (std::memcmp(piece, p, n) == 0 && piece[n] == 0) PutUTF8(c, out);
      else out.Put(piece, std::strlen(piece));
      i += n;
    } else {
      out.Put(c);
      ++i;
    }
  }
  inline_string.CloseInline();
  return !out.overflow();
}
