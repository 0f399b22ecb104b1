#include "store/linknames.h"

#include <string>

#include "common/text.h"

namespace {

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++prefix, ++text) {
    if (CharToLower(static_cast<unsigned char>(*text)) !=
        CharToLower(static_cast<unsigned char>(*prefix))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void LinkNameToSection(const char* name, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  const char* src = name ? name : "";
  // An SDKLink link (the virtual SMSC "SDKLINK - VirtualSMSC" among them)
  // keeps its own name as its section, like the other kinds with a prefix.
  static const char* const kKinds[] = {"SMPP - ", "HTTP - ", "UCP - ",     "CIMD - ",
                                       "IPModem - ", "SDKLink - "};
  bool known = false;
  for (const char* kind : kKinds) known = known || StartsWithNoCase(src, kind);
  // Built apart from out, since the caller may convert in place.
  std::string section = known ? "" : "Modem - ";
  for (const char* p = src; *p; ++p) {
    std::string piece = *p == '[' ? "\\x5B" : *p == ']' ? "\\x5D" : std::string(1, *p);
    if (section.size() + piece.size() + 1 > out_size) break;
    section += piece;
  }
  CopyBounded(out, section.c_str(), out_size);
}

void SectionToLinkName(const char* section, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  std::string name;
  for (const char* p = section ? section : ""; *p; ++p) {
    if (p[0] == '\\' && p[1] == 'x' && p[2] == '5' && (p[3] == 'B' || p[3] == 'D')) {
      name += p[3] == 'B' ? '[' : ']';
      p += 3;
    } else {
      name += *p;
    }
  }
  CopyBounded(out, name.c_str(), out_size);
}
