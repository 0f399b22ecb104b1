/*
 * Picks values out of handset profile text by searching for a property name followed by ">",
 * without parsing the XML as a whole, and collects media types from Accept headers.
 * ProfileValueStart serves the resolution, number and colour readers, while ReadProfileListItems
 * walks tags and texts itself and asks IsProfileEndTag where to stop. The functions share no
 * state. The two list readers append to the caller's vector without clearing it, so one vector can
 * gather items from several calls.
 */
#include "mmsc/delivery/uaprofread.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"

namespace {

constexpr size_t kMaxListItem = 2047;
constexpr size_t kMaxAcceptItem = 500;

bool IsWhite(unsigned char c) { return c >= 1 && c <= 32; }

size_t FindNoCase(const std::string& text, const std::string& what, size_t from = 0) {
  if (what.empty() || text.size() < what.size()) return std::string::npos;
  for (size_t i = from; i + what.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, what.data(), what.size()) == 0) return i;
  return std::string::npos;
}

uint32_t ReadDigits(const std::string& text, size_t* pos) {
  uint64_t value = 0;
  while (*pos < text.size() && std::isdigit(static_cast<unsigned char>(text[*pos]))) {
    // Limiting the value at each digit keeps the next value * 10 + 9 within 64 bits: "99999999999"
    // gives 4294967295. The remaining digits are still consumed, so pos ends behind the whole
    // number.
    value = std::min<uint64_t>(value * 10 + static_cast<unsigned>(text[*pos] - '0'), 0xFFFFFFFFu);
    ++*pos;
  }
  return static_cast<uint32_t>(value);
}

void ReadResolution(const std::string& profile, const char* name, uint32_t* width, uint32_t* height) {
  *width = *height = 0;
  size_t pos = ProfileValueStart(profile, name);
  if (pos == std::string::npos) return;
  size_t start = pos;
  *width = ReadDigits(profile, &pos);
  // "176x220" gives 176 and 220. "176 x 220" gives 176 and 0, since no blank is passed here, and
  // the caller takes a zero as a miss.
  if (pos > start && pos < profile.size() && (profile[pos] == 'x' || profile[pos] == 'X')) {
    ++pos;
    *height = ReadDigits(profile, &pos);
  }
}

}  // namespace

std::string EscapeProfileKey(const std::string& url) {
  std::string key;
  for (char c : url) {
    if (c == '=')
      key += "\\x3D";
    else
      key += c;
  }
  return key;
}

size_t ProfileValueStart(const std::string& profile, const char* name) {
  // The "<" and a namespace prefix are not part of the search, so "<prf:ScreenSize>" is found
  // through "ScreenSize>".
  size_t pos = FindNoCase(profile, std::string(name) + ">");
  if (pos == std::string::npos) return pos;
  pos += std::strlen(name) + 1;
  while (pos < profile.size() && IsWhite(static_cast<unsigned char>(profile[pos]))) ++pos;
  // This can equal the text's length when nothing follows the tag, which differs from npos, so a
  // caller must test it before indexing.
  return pos;
}

void GetProfileImageResolution(const std::string& profile, bool scale_to_screen, uint32_t* width,
                               uint32_t* height) {
  const char* first = scale_to_screen ? "ScreenSize" : "MmsMaxImageResolution";
  const char* second = scale_to_screen ? "MmsMaxImageResolution" : "ScreenSize";
  ReadResolution(profile, first, width, height);
  if (*width && *height) return;
  // ReadResolution clears both outputs first, so a width from one property is never paired with a
  // height from the other.
  ReadResolution(profile, second, width, height);
}

uint32_t ProfileNumber(const std::string& profile, const char* name) {
  size_t pos = ProfileValueStart(profile, name);
  return pos == std::string::npos ? 0 : ReadDigits(profile, &pos);
}

bool ProfileColourCapable(const std::string& profile) {
  size_t pos = ProfileValueStart(profile, "ColorCapable");
  return pos == std::string::npos || pos >= profile.size() || (profile[pos] != 'N' && profile[pos] != 'n');
}

int IsProfileEndTag(const char* pos, const char* end, const char* name) {
  size_t length = std::strlen(name);
  if (end - pos < 2 || pos[0] != '<' || pos[1] != '/') return 0;
  const char* p = pos + 2;
  if (static_cast<size_t>(end - p) >= length && strncasecmp(p, name, length) == 0) return 1;
  while (p < end && *p != ':' && *p != '>') ++p;
  // Without a ":" before the ">" there is no prefix to pass. For the name "CcppAccept",
  // "</prf:CcppAccept>" matches from behind the ":", while "</rdf:li>" compares "li>" and gives 0.
  if (p >= end || *p != ':') return 0;
  ++p;
  return static_cast<size_t>(end - p) >= length && strncasecmp(p, name, length) == 0 ? 1 : 0;
}

void ReadProfileListItems(const std::string& profile, const char* name, std::vector<std::string>* list,
                          const char* tag) {
  size_t start = FindNoCase(profile, std::string(name) + ">");
  if (start == std::string::npos) return;
  const char* p = profile.data() + start + std::strlen(name) + 1;
  const char* end = profile.data() + profile.size();
  while (true) {
    while (p < end && IsWhite(static_cast<unsigned char>(*p))) ++p;
    // When the closing tag is missing, the list runs to the end of the text.
    if (p >= end || IsProfileEndTag(p, end, name)) break;
    if (*p == '<') {
      // Passes one whole tag. The depth count keeps the ">" of a nested "<...>" from ending the
      // outer one; if it never returns to zero, p reaches the end and the list is finished.
      int depth = 0;
      for (; p < end; ++p) {
        if (*p == '<') {
          ++depth;
        } else if (*p == '>' && --depth == 0) {
          ++p;
          break;
        }
      }
      continue;
    }
    const char* q = p;
    while (q < end && *q != '<' && static_cast<unsigned char>(*q) >= 32 &&
           static_cast<size_t>(q - p) < kMaxListItem)
      ++q;
    if (q == p) {
      ++p;  // a NUL or another character the item cannot hold
      continue;
    }
    std::string item(p, q);
    while (!item.empty() && static_cast<unsigned char>(item.back()) <= 32) item.pop_back();
    if (!item.empty() && list->size() < kMaxAcceptItems) {
      DebugLog(tag, item.c_str());
      list->push_back(std::move(item));
    }
    // Text past the item limit, or behind a line break or TAB, is read as the next item:
    // "image/gif", a line feed and "image/png" give two items. Blanks inside an item stay.
    p = q;
  }
}

void ParseAcceptHeaderToArray(const char* request, size_t length, std::vector<std::string>* list,
                              size_t max_count) {
  constexpr char kTag[] = "ParseAcceptHeaderToArray";
  if (!request) return;
  // The header block: up to the first empty line.
  std::string head(request, length);
  size_t blank = head.find("\n\r\n");
  size_t blank2 = head.find("\n\n");
  // The earlier of the two blank-line forms ends the block, which keeps an "Accept:" in the body
  // from being read. The + 1 keeps the last header's own line feed.
  size_t stop = std::min(blank == std::string::npos ? head.size() : blank + 1,
                         blank2 == std::string::npos ? head.size() : blank2 + 1);
  head.resize(stop);
  const char* end = head.data() + head.size();
  size_t from = 0;
  while (true) {
    // The colon is part of the search, so "Accept-Charset:" does not match.
    size_t at = FindNoCase(head, "Accept:", from);
    if (at == std::string::npos) break;
    from = at + 7;
    const char* p = head.data() + from;
    while (p < end) {
      while (p < end && (*p == ' ' || *p == '\t')) ++p;
      if (p >= end) break;
      if (*p == '\r' || *p == '\n') {
        if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
        ++p;
        if (p < end && (*p == ' ' || *p == '\t')) continue;  // a folded line
        break;
      }
      const char* q = p;
      while (q < end && static_cast<unsigned char>(*q) > 32 && *q != ',' && *q != ';' &&
             static_cast<size_t>(q - p) < kMaxAcceptItem)
        ++q;
      if (q > p && list->size() < max_count) {
        std::string item(p, q);
        DebugLog(kTag, item.c_str());
        list->push_back(std::move(item));
      }
      // The rest of an over-long item, or a control character, is passed.
      while (q < end && static_cast<unsigned char>(*q) > 32 && *q != ',' && *q != ';') ++q;
      // Stops in front of CR or LF without consuming it, so that the next round sees the line end
      // and can tell a folded line from the header's end.
      if (q < end && *q == ';')
        while (q < end && *q != ',' && *q != '\r' && *q != '\n') ++q;
      if (q < end && *q == ',') ++q;
      // Nothing was consumed, so a control character stands at p; without this step the loop would
      // not move on.
      if (q == p) ++q;
      p = q;
    }
  }
}
