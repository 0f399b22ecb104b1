/*
 * Builds the strings for external push users: pages, page address, push and SMS. Each function
 * works on its arguments alone, so calls need no order among themselves. Templates carry markers
 * between double at-signs; ApplyTemplateBlock settles an optional block, and value markers stay
 * for the caller to fill. SplitPageTextSms picks the alphabet first, then Pieces finds the cuts
 * and ConcatHeader numbers the segments.
 */
#include "mmsc/delivery/externaltexts.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/gsm7.h"
#include "common/text.h"
#include "common/unicode.h"
#include "mmsc/delivery/pagetext.h"

namespace {

constexpr size_t kTextMax = 4096;
constexpr int kGsmMax = 4095;
constexpr size_t kOneUcs2 = 70;
constexpr int kOneGsm = 160;
constexpr size_t kSegmentsMax = 255;

// Each block marker is followed by CR LF, which ApplyTemplateBlock removes with it, so no empty
// line stays. The title's subject lies outside the block and needs a value even when the block
// goes.
const char kWmlTemplate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
    "<wml>\r\n"
    "<card title=\"@@SUBJECT@@\">\r\n"
    "<p>\r\n"
    "@@BEGINFROM@@\r\n"
    "<b>From:</b> @@FROM@@<br/>\r\n"
    "@@ENDFROM@@\r\n"
    "@@BEGINSUBJECT@@\r\n"
    "<b>@@SUBJECT@@</b><br/>\r\n"
    "@@ENDSUBJECT@@\r\n"
    "<br/>\r\n"
    "@@BEGINTEXT@@\r\n"
    "@@TEXT@@\r\n"
    "<br/>\r\n"
    "@@ENDTEXT@@\r\n"
    "@@BEGINCONTENT@@\r\n"
    "@@CONTENTPREVIEW@@\r\n"
    "@@CONTENTLINK@@\r\n"
    "<br/>\r\n"
    "@@ENDCONTENT@@\r\n"
    "</p>\r\n"
    "</card>\r\n"
    "</wml>\r\n";

// "&#160;" rather than "&nbsp;": the page must read as XML without its DTD.
const char kXhtmlTemplate[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.0//EN\" "
    "\"http://www.wapforum.org/DTD/xhtml-mobile10.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
    "<head>\r\n"
    "<title>@@SUBJECT@@</title>\r\n"
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"/css/qorsms.css\"/>\r\n"
    "<meta name=\"viewport\" content=\"width=320, user-scalable=yes\"/>\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "@@BEGINFROM@@\r\n"
    "   <p class=\"from\">From:&#160;&#160;@@FROM@@</p>\r\n"
    "@@ENDFROM@@\r\n"
    "@@BEGINSUBJECT@@\r\n"
    "   <p class=\"subject\">@@SUBJECT@@</p>\r\n"
    "@@ENDSUBJECT@@\r\n"
    "@@BEGINTEXT@@\r\n"
    "   <p class=\"text\">\r\n"
    "@@TEXT@@\r\n"
    "   </p>\r\n"
    "@@ENDTEXT@@\r\n"
    "@@BEGINCONTENT@@\r\n"
    "   <p class=\"content\">\r\n"
    "@@CONTENTPREVIEW@@\r\n"
    "@@CONTENTLINK@@\r\n"
    "   </p>\r\n"
    "@@ENDCONTENT@@\r\n"
    "</body>\r\n"
    "</html>\r\n";

size_t FindNoCaseIn(const std::string& text, const char* needle, size_t from = 0) {
  size_t n = strlen(needle);
  for (size_t i = from; i + n <= text.size(); ++i)
    if (strncasecmp(text.data() + i, needle, n) == 0) return i;
  return std::string::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t SkipBlanks(const std::string& text, size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

std::string HexOf(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    s += HexDigitChar(c >> 4);
    s += HexDigitChar(c & 0x0F);
  }
  return s;
}

// The header starts with its own length, not counting that first byte. Reference 0x1234 as segment
// 1 of 3 gives 06080412340301, or 050003340301 with the high byte dropped. Count and number must
// stay within 255 to fit two digits each.
std::string ConcatHeader(uint16_t reference, bool concat16, size_t count, size_t number) {
  char udh[24];
  if (concat16) {
    snprintf(udh, sizeof udh, "060804%04X%02X%02X", reference, static_cast<unsigned>(count),
             static_cast<unsigned>(number));
  } else {
    snprintf(udh, sizeof udh, "050003%02X%02X%02X", reference & 0xFF, static_cast<unsigned>(count),
             static_cast<unsigned>(number));
  }
  return udh;
}

// Cuts count units into pieces of at most each, never after a unit that
// needs its follower (an escape, a high surrogate).
template <typename Unit, typename Pred>
std::vector<std::pair<size_t, size_t>> Pieces(const Unit* units, size_t count, size_t each, Pred needs_next) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t at = 0;
  while (at < count) {
    size_t n = std::min(each, count - at);
    // The cut moves back one unit when the last one needs its follower; the final piece has
    // nothing after it and is exempt. Without n > 1 a piece could become empty and the loop never
    // end.
    if (at + n < count && n > 1 && needs_next(units[at + n - 1])) --n;
    out.emplace_back(at, n);
    at += n;
  }
  return out;
}

}  // namespace

const char* BuiltInExternalTemplate(bool xhtml) { return xhtml ? kXhtmlTemplate : kWmlTemplate; }

std::string ExternalPageAddress(const std::string& host, int port, bool secure, const std::string& store_name,
                                const std::string& extension, const std::string& recipient) {
  std::string a = secure ? "https://" : "http://";
  a += host;
  if (port != (secure ? 443 : 80)) a += ":" + std::to_string(port);
  a += "/" + store_name + extension + "?id=";
  for (unsigned char c : recipient) {
    if (isalnum(c)) {
      a += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02x", c);
      a += hex;
    }
  }
  return a;
}

// An account that does not start with "VASP:" is hidden, leaving the full name, which may be
// empty. "Shop" with the account "VASP:s1" gives "Shop (VASP:s1)".
std::string ExternalPageSenderText(const ExternalSender& s) {
  bool shown = s.FromGiven || TextStartsWithNoCase(s.From.c_str(), "VASP:");
  if (!shown || s.From.empty()) return s.FullName;
  if (s.FullName.empty()) return s.From;
  return s.FullName + " (" + s.From + ")";
}

// Unlike in ExternalPageSenderText, a "VASP:" account is the one held back here, and From only
// replaces a missing name. With neither, the subject stands without the dash.
std::string ExternalNotifyText(const ExternalSender& s, const std::string& subject) {
  std::string text = s.FullName;
  if (text.empty() && (s.FromGiven || !TextStartsWithNoCase(s.From.c_str(), "VASP:"))) text = s.From;
  if (!text.empty()) text += " - ";
  return text + subject;
}

// Works on the first block only. With markers "[B]" and "[E]", "a[B] x [E] y" becomes "ay" for an
// empty value and "ax y" otherwise. A begin marker without a later end marker is still removed,
// its content kept.
std::string ApplyTemplateBlock(std::string text, const char* begin, const char* end, bool value_empty) {
  size_t at = FindNoCaseIn(text, begin);
  if (at == std::string::npos) return text;
  text.erase(at, SkipBlanks(text, at + strlen(begin)) - at);
  // The content now starts at this position, so an end marker standing earlier in the text is not
  // taken.
  size_t stop = FindNoCaseIn(text, end, at);
  if (stop == std::string::npos) return text;
  size_t after = SkipBlanks(text, stop + strlen(end));
  if (value_empty) {
    text.erase(at, after - at);
  } else {
    text.erase(stop, after - stop);
  }
  return text;
}

std::string FixedWmlSenderText(const ExternalSender& s) {
  std::string text;
  if (!s.FullName.empty()) text = s.FullName + " ";
  if (!s.From.empty()) text += "(" + s.From + ")";
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string FixedWmlTemplate(const std::string& from_label, const std::string& subject_label, bool show_sender,
                             bool show_subject) {
  std::string t =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\"\r\n"
      "    \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
      "<wml>\r\n"
      "<card title=\"@@SUBJECT@@\">\r\n"
      "<p>\r\n";
  if (show_sender) t += "<b>" + EscapePageValue(from_label, PageEscape::Xml) + ":</b> @@FIXEDFROM@@<br/>\r\n";
  if (show_subject)
    t += "<b>" + EscapePageValue(subject_label, PageEscape::Xml) + ":</b> @@SUBJECT@@\r\n<br/>\r\n";
  t += "<br/>\r\n"
       "@@BEGINTEXT@@@@TEXT@@\r\n<br/>\r\n@@ENDTEXT@@"
       "@@BEGINCONTENT@@@@CONTENTPREVIEW@@@@CONTENTLINK@@@@ENDCONTENT@@"
       "</p>\r\n</card>\r\n</wml>\r\n";
  return t;
}

std::string ServiceIndicationHex(const std::string& address, const std::string& text) {
  struct Prefix {
    const char* text;
    const char* token;
  };
  static const Prefix kPrefixes[] = {
      {"http://www.", "0D"}, {"http://", "0C"}, {"https://www.", "0F"}, {"https://", "0E"}};
  std::string hex = "02056A0045C6";
  std::string rest = address;
  const char* token = "0C";
  for (const Prefix& p : kPrefixes) {
    if (address.compare(0, strlen(p.text), p.text) == 0) {
      token = p.token;
      rest = address.substr(strlen(p.text));
      break;
    }
  }
  // A string of the document ends at its first NUL; line breaks and other
  // control characters become blanks.
  std::string shown = EscapePageValue(text, PageEscape::None);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  for (char& c : rest)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  hex += token;
  hex += "03" + HexOf(rest) + "00";
  hex += "01";
  hex += "03" + HexOf(shown) + "00";
  hex += "0101";
  return hex;
}

// Data is hex where Binary is true and plain UTF-8 for a GSM text sent whole. A text that needs
// UCS-2 ignores long_as_is and is segmented once it passes 70 units.
std::vector<PageTextSms> SplitPageTextSms(const std::string& text, uint16_t reference, bool concat16,
                                          bool long_as_is) {
  std::vector<PageTextSms> out;
  if (UTF8StringRequiresUnicodeEncoding(text.c_str())) {
    std::vector<uint16_t> units(kTextMax + 1);
    size_t n = static_cast<size_t>(UTF8ToUCS2(text.c_str(), units.data(), static_cast<int>(kTextMax)));
    auto hex_of = [&](size_t at, size_t count) {
      std::string h;
      char u[8];
      for (size_t i = at; i < at + count; ++i) {
        snprintf(u, sizeof u, "%04X", units[i]);
        h += u;
      }
      return h;
    };
    if (n <= kOneUcs2) {
      out.push_back({hex_of(0, n), "", 8, true});
      return out;
    }
    // Of 140 bytes in an SMS the 6-byte header leaves 134, room for 67 units, and the 7-byte one
    // 133, room for 66. A high surrogate moves to the next segment with its partner.
    auto pieces = Pieces(units.data(), n, concat16 ? 66 : 67, [](uint16_t u) { return u >= 0xD800 && u < 0xDC00; });
    if (pieces.size() > kSegmentsMax) return {};
    for (size_t i = 0; i < pieces.size(); ++i)
      out.push_back({hex_of(pieces[i].first, pieces[i].second), ConcatHeader(reference, concat16, pieces.size(), i + 1),
                     8, true});
    return out;
  }
  std::vector<uint8_t> septets(kGsmMax + 4);
  // The count goes in as the limit and comes back as the septets written. An escape pair takes
  // two, so the 160 limit counts septets, not characters.
  int count = kGsmMax;
  UTF8ToGSM(text.c_str(), septets.data(), septets.size(), &count);
  if (count <= kOneGsm || long_as_is) {
    std::vector<char> utf8(static_cast<size_t>(count) * 4 + 8);
    GSMToUTF8(septets.data(), count, utf8.data(), utf8.size());
    out.push_back({utf8.data(), "", 0, false});
    return out;
  }
  // A message holds 160 septets; the header takes seven of them with 8-bit references (48 bits and
  // one of fill) and eight with 16-bit ones. With 8-bit references 200 septets are cut into 153
  // and 47, or 152 and 48 when the 153rd is an escape.
  auto pieces = Pieces(septets.data(), static_cast<size_t>(count), concat16 ? 152 : 153,
                       [](uint8_t s) { return s == 0x1B; });
  if (pieces.size() > kSegmentsMax) return {};
  for (size_t i = 0; i < pieces.size(); ++i) {
    char packed[400];
    // The last argument is the header's length in bytes and must match ConcatHeader's form, as the
    // packed text begins at a septet boundary behind it.
    PackGsm7Hex(septets.data() + pieces[i].first, static_cast<int>(pieces[i].second), packed, sizeof packed,
                concat16 ? 7 : 6);
    out.push_back({packed, ConcatHeader(reference, concat16, pieces.size(), i + 1), 0, true});
  }
  return out;
}

