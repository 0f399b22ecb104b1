// Form fields and the cross-site test of the MMSC administration site.

#include "mmsc/connections/mmscforms.h"

#include <string>

namespace {

// Picks single values out of URL-encoded form text and decides two things about a request: whether
// it was posted from another site, and whether a field's value may be logged. No state is kept
// between calls; a form value goes into the caller's buffer and the tests return a plain yes or
// no. Names and hosts share one ASCII-only case folding, so the locale has no influence on a
// match.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Without "://" the result is empty. An Origin of "null" therefore gives an empty host, which
// differs from a non-empty Host header and counts as cross-site.
std::string_view HostOfUrl(std::string_view url) {
  size_t at = url.find("://");
  if (at == std::string_view::npos) return {};
  url.remove_prefix(at + 3);
  size_t end = 0;
  while (end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#' &&
         static_cast<unsigned char>(url[end]) > ' ') {
    ++end;
  }
  return url.substr(0, end);
}

std::string_view Trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= ' ') t.remove_suffix(1);
  return t;
}

}  // namespace

bool ReadFormField(std::string_view text, std::string_view name, uint32_t occurrence, char* value, size_t size) {
  if (!value || size == 0) return false;
  value[0] = '\0';
  if (name.empty() || occurrence == 0) return false;
  uint32_t seen = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('&', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view field = text.substr(at, end - at);
    size_t eq = field.find('=');
    // The count rises only once the name has matched, because && stops before ++seen. For
    // "a=1&b=5&A=2" and occurrence 2 the value is "2".
    if (eq != std::string_view::npos && EqualsNoCase(field.substr(0, eq), name) && ++seen == occurrence) {
      std::string_view raw = field.substr(eq + 1);
      const size_t limit = size - 1 < kPostValueMax ? size - 1 : kPostValueMax;
      size_t n = 0;
      for (size_t i = 0; i < raw.size() && n < limit; ++i) {
        char c = raw[i];
        // Tested before decoding, so a literal "?" ends the value while "%3F" and "%20" stay in it
        // as characters.
        if (c == ' ' || c == '?') break;
        if (c == '+') {
          c = ' ';
        } else if (c == '%' && i + 2 < raw.size() && HexDigit(raw[i + 1]) >= 0 && HexDigit(raw[i + 2]) >= 0) {
          c = static_cast<char>(HexDigit(raw[i + 1]) * 16 + HexDigit(raw[i + 2]));
          i += 2;
        }
        // A decoded NUL ends the value: the caller's text ends there.
        if (c == '\0') break;
        value[n++] = c;
      }
      while (n > 0 && static_cast<unsigned char>(value[n - 1]) <= ' ') --n;
      value[n] = '\0';
      return n > 0;
    }
    if (end == text.size()) break;
    at = end + 1;
  }
  return false;
}

bool IsCrossSitePost(std::string_view origin, std::string_view referer, std::string_view host) {
  std::string_view source = Trimmed(origin);
  if (source.empty()) source = Trimmed(referer);
  if (source.empty()) return false;
  return !EqualsNoCase(HostOfUrl(source), Trimmed(host));
}

bool IsLoggableFormField(std::string_view name) {
  if (EqualsNoCase(name, "AuthCode")) return false;
  // Written as i + 8 so that a name shorter than 8 characters skips the loop instead of wrapping
  // below zero.
  for (size_t i = 0; i + 8 <= name.size(); ++i) {
    if (EqualsNoCase(name.substr(i, 8), "Password")) return false;
  }
  return true;
}
