/*
 * Turns raw text into markup-safe text in one pass, byte by byte, so multi-byte UTF-8 sequences
 * pass through unchanged.
 */
#include "common/xmlescape.h"

std::string XmlEscaped(std::string_view text, unsigned options) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '$':
        out += (options & kXmlDoubleDollar) ? "$$" : "$";
        break;
      default: {
        const unsigned char u = static_cast<unsigned char>(c);
        // DEL is tested apart because it lies above the blank; this break leaves only the switch.
        if ((options & kXmlDropControls) && (u < 0x20 || u == 0x7F)) break;
        out += c;
      }
    }
  }
  return out;
}
