/*
 * Turns the query and a form body into one list of HttpParam, built the first time a handler asks
 * and kept in the request. Param searches the list that Params returns, and Params picks the
 * body's reader by Content-Type. Both readers append to the same vector, so query parameters come
 * before body ones and win a lookup by name.
 */
#include "http/request.h"

#include <cctype>
#include <cstring>

namespace {

// The value 0 to 15 of a hexadecimal digit, or -1 for another character, which DecodeUrlText tests
// before it combines two digits.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < part.size() && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                                  std::tolower(static_cast<unsigned char>(part[k])))
      ++k;
    if (k == part.size()) return true;
  }
  return false;
}

// The value of attribute name (such as "boundary" or "filename") in a
// header value: after "name=", quoted or up to ';'.
std::string Attribute(std::string_view header, std::string_view name) {
  // Stopping while a character is left after the name keeps the read of '=' below in range.
  for (size_t i = 0; i + name.size() < header.size(); ++i) {
    // A name must start the text or follow ';', a blank or a tab, so "name" is not found inside
    // "filename".
    if (i > 0 && header[i - 1] != ';' && header[i - 1] != ' ' && header[i - 1] != '\t') continue;
    // Only the header's side is lowered, so callers must pass name in lower case.
    size_t k = 0;
    while (k < name.size() && std::tolower(static_cast<unsigned char>(header[i + k])) == name[k]) ++k;
    if (k != name.size() || header[i + k] != '=') continue;
    std::string_view v = header.substr(i + k + 1);
    if (!v.empty() && v.front() == '"') {
      v.remove_prefix(1);
      // Without a closing quote, find gives npos and the rest of the text is taken.
      return std::string(v.substr(0, v.find('"')));
    }
    v = v.substr(0, v.find(';'));
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    return std::string(v);
  }
  return {};
}

}  // namespace

std::string DecodeUrlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 &&
               Hex(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a '+'. It goes straight to out, so it is not read again as a
      // blank.
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Pairs are split before they are decoded, so "%26" or "%3D" inside a value does not cut it.
// "a=1&&b" gives a with "1" and b with an empty value; the empty pair is skipped.
void ParseUrlEncodedParams(std::string_view text, std::vector<HttpParam>* out) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      HttpParam p;
      p.Name = DecodeUrlText(pair.substr(0, eq));
      if (eq != std::string_view::npos) p.Value = DecodeUrlText(pair.substr(eq + 1));
      out->push_back(std::move(p));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
}

void ParseMultipartParams(std::string_view body, std::string_view boundary, std::vector<HttpParam>* out) {
  if (boundary.empty()) return;
  std::string delimiter = "--" + std::string(boundary);
  size_t at = body.find(delimiter);
  while (at != std::string_view::npos) {
    size_t start = at + delimiter.size();
    if (body.substr(start, 2) == "--") break;  // the closing delimiter
    size_t next = body.find(delimiter, start);
    // A part counts only when another delimiter follows it, so a body cut short loses its last
    // part.
    if (next == std::string_view::npos) break;
    std::string_view part = body.substr(start, next - start);
    if (part.substr(0, 2) == "\r\n") part.remove_prefix(2);
    else if (part.substr(0, 1) == "\n") part.remove_prefix(1);
    // The line break before a delimiter belongs to the delimiter. Just one is removed, so file
    // data that itself ends in a line break keeps it.
    if (part.size() >= 2 && part.substr(part.size() - 2) == "\r\n") part.remove_suffix(2);
    else if (!part.empty() && part.back() == '\n') part.remove_suffix(1);
    size_t head_end = part.find("\r\n\r\n");
    size_t skip = 4;
    if (head_end == std::string_view::npos) {
      head_end = part.find("\n\n");
      skip = 2;
    }
    if (head_end != std::string_view::npos) {
      std::string_view head = part.substr(0, head_end);
      HttpParam p;
      p.Name = Attribute(head, "name");
      p.FileName = Attribute(head, "filename");
      p.Value = std::string(part.substr(head_end + skip));
      if (!p.Name.empty() || !p.FileName.empty()) out->push_back(std::move(p));
    }
    at = next;
  }
}

const std::vector<HttpParam>& HttpRequest::Params() const {
  if (params_read_) return params_;
  // Set before the early returns below, so a request without a form body is not parsed again;
  // later changes to Query or Body go unseen.
  params_read_ = true;
  ParseUrlEncodedParams(Query, &params_);
  const std::string* type = Header("Content-Type");
  if (!type || Body.empty()) return params_;
  if (ContainsNoCase(*type, "multipart/form-data")) {
    ParseMultipartParams(Body, Attribute(*type, "boundary"), &params_);
  } else if (ContainsNoCase(*type, "application/x-www-form-urlencoded")) {
    ParseUrlEncodedParams(Body, &params_);
  }
  return params_;
}

const HttpParam* HttpRequest::Param(const std::string& name) const {
  for (const HttpParam& p : Params()) {
    if (p.Name == name) return &p;
  }
  return nullptr;
}
