/*
 * Turns the target of a store request into a relative file path with its query fields.
 * ResolveStoreTarget decodes and splits the target, rewrites a compact name through
 * ConvertCompactName when no file bears it, and fills Path only after IsServableStorePath accepted
 * the final form. ShortLinkId handles the separate "/MZ/" form. Nothing here opens a file;
 * existence is asked through the caller's function.
 */
#include "mmsc/connections/storetarget.h"

#include <cstdio>

#include "mmsc/core/mmscfiles.h"

namespace {

// Changes ASCII letters only, so the comparisons do not depend on the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsNoCase(a, b); }

bool EndsNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && StartsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Decodes in one pass: "%2541" becomes "%41", not "A". A percent sign without two hex digits
    // behind it is kept as it is.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

// The identifier ends at a blank, a control character or after 20 characters. It can be empty
// while the result is still true, since that only tells that the prefix was there.
bool ShortLinkId(std::string_view target, std::string* id) {
  if (!StartsNoCase(target, "/MZ/")) return false;
  target.remove_prefix(4);
  size_t n = 0;
  while (n < target.size() && n < 20 && static_cast<unsigned char>(target[n]) > 32) ++n;
  id->assign(target.substr(0, n));
  return true;
}

// Unpacks the date folders from the first five characters: "1A" is 26 and so the year 2026, "C" is
// month 12. Day and hour take one base-62 digit each, and the other eight characters become the
// file name.
bool ConvertCompactName(std::string_view name, std::string_view query, std::string* out) {
  if (name.size() != 13) return false;
  for (size_t i = 0; i < 13; ++i) {
    bool ok = (i == 3 || i == 4) ? IsAlnum(name[i]) : HexValue(name[i]) >= 0;
    if (!ok) return false;
  }
  int year = 2000 + HexValue(name[0]) * 16 + HexValue(name[1]);
  int month = HexValue(name[2]);
  int day = DecodeBase62Digit(static_cast<unsigned char>(name[3]));
  int hour = DecodeBase62Digit(static_cast<unsigned char>(name[4]));
  char head[64];
  std::snprintf(head, sizeof head, "%04d%02d%02d/%02d/", year, month, day, hour);
  std::string q(query);
  // A leading 'I' stands for the plus of a number: "I4912" gives "id=+4912".
  if (!q.empty() && q.front() == 'I') q.front() = '+';
  *out = std::string(head) + std::string(name.substr(5)) + ".mms?id=" + q;
  return true;
}

bool IsServableStorePath(std::string_view path) {
  if (path.empty()) return false;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 32 || c == '\\' || c == 0x7F) return false;
  }
  if (path.front() == '/') return false;
  size_t at = 0;
  bool first = true;
  // The bound includes path.size() so that a path ending in a slash yields one more, empty segment
  // and is refused.
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    std::string_view segment = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    // Empty segments ("a//b"), the current and parent folders and hidden
    // names never name a message file.
    if (segment.empty() || segment.front() == '.') return false;
    // TEMP is barred as the top folder only; deeper folders may have that name.
    if (first && EqualsNoCase(segment, "TEMP")) return false;
    if (EqualsNoCase(segment, "URL.DB") || StartsNoCase(segment, "URL.DB")) return false;
    first = false;
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  if (EndsNoCase(path, ".INI") || EndsNoCase(path, ".HDR")) return false;
  return true;
}

bool ResolveStoreTarget(std::string_view target, const std::function<bool(const std::string&)>& exists,
                        MmscStoreTarget* out) {
  *out = MmscStoreTarget{};
  if (!target.empty() && target.front() == '/') target.remove_prefix(1);
  size_t end = 0;
  while (end < target.size() && static_cast<unsigned char>(target[end]) > 32) ++end;
  std::string text = PercentDecoded(target.substr(0, end));
  // The limit is applied after decoding, so it counts decoded bytes.
  if (text.size() > kMmscStorePathMax) text.resize(kMmscStorePathMax);

  size_t q = text.find('?');
  std::string path = text.substr(0, q);
  std::string query = q == std::string::npos ? std::string() : text.substr(q + 1);
  if (path.empty() && q == std::string::npos) {
    if (!exists("index.htm")) return false;
    path = "index.htm";
  }
  // An existing file goes before the compact reading of the same name.
  if (q != std::string::npos && !path.empty() && !exists(path)) {
    std::string converted;
    if (ConvertCompactName(path, query, &converted)) {
      out->Converted = true;
      out->ConvertedFrom = text;
      size_t cq = converted.find('?');
      path = converted.substr(0, cq);
      query = converted.substr(cq + 1);
    }
  }
  // The check has to follow the decoding and the conversion, so that it sees the path that is
  // handed out.
  if (!IsServableStorePath(path)) return false;
  out->Path = path;
  out->Query = query;
  // "id=+4912&replytext=Hi" gives the recipient "+4912" and the reply "Hi". The reply runs to the
  // end of the query, including further '&' signs.
  if (StartsNoCase(query, "id=")) {
    std::string_view rest(query);
    rest.remove_prefix(3);
    size_t stop = rest.find_first_of("?&");
    out->HasRecipientId = true;
    out->RecipientId.assign(rest.substr(0, stop));
    if (stop != std::string_view::npos) {
      size_t amp = rest.find('&');
      if (amp != std::string_view::npos && StartsNoCase(rest.substr(amp + 1), "replytext=")) {
        out->HasReplyText = true;
        out->ReplyText.assign(rest.substr(amp + 1 + 10));
      }
    }
  }
  return true;
}
