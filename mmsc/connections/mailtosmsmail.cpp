/*
 * Extracts sender, subject and plain text from a mail in either of two ways.
 * ParseMailSmsHeaderFile goes line by line through a header file and fetches each text part
 * through a callback, while ReadMailSmsFromMail splits the raw mail and lets WalkEntity recurse
 * through its MIME parts. Both paths end in AppendTextPart, which converts to UTF-8 and keeps the
 * collected text within one size limit. From and Subject are passed on still encoded, and text is
 * appended to what the input already holds.
 */
#include "mmsc/connections/mailtosmsmail.h"

#include <strings.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "mmsc/connections/mailtosmstext.h"
#include "mmsc/delivery/charsetconvert.h"
#include "mmsc/delivery/transferencoding.h"

namespace {

// Nested multiparts are followed this deep; deeper ones are not read.
constexpr int kMimeDepthMax = 8;

// Appends a piece of text in charset to the text as UTF-8, within the
// text's limit.
void AppendTextPart(std::string piece, const std::string& charset, std::string* text) {
  if (text->size() >= kMailSmsTextMax) return;
  // The piece is cut to the remaining room before conversion, which bounds the buffer below.
  // Conversion can lengthen it again, so the total is cut a second time at the end.
  if (piece.size() > kMailSmsTextMax - text->size()) piece.resize(kMailSmsTextMax - text->size());
  if (!charset.empty() && !piece.empty()) {
    // The converter gets writable, zero-terminated copies with spare room instead of the strings
    // themselves.
    std::vector<char> name(charset.begin(), charset.end());
    name.resize(charset.size() + 16, '\0');
    // A converted piece may grow up to three times (one byte to three).
    std::vector<char> buffer(piece.size() * 3 + 16, '\0');
    memcpy(buffer.data(), piece.data(), piece.size());
    // Conversion is done in place and the result is read up to its NUL, so callers cut a piece at
    // its first NUL beforehand. If the conversion fails, the piece is added with its original
    // bytes.
    if (ConvertCharsetToUTF8(name.data(), name.size(), buffer.data(), buffer.size())) piece = buffer.data();
  }
  *text += piece;
  CutMailSmsUtf8(text, kMailSmsTextMax);
}

// A header parameter's value ("charset", "boundary"): after "name=" (any
// case) at the start of a parameter, an opening quote skipped; up to a
// quote, or unquoted up to ";" or a blank; at most 99 characters.
std::string HeaderParameter(const std::string& value, const char* name) {
  size_t name_len = strlen(name);
  for (size_t at = 0; at + name_len < value.size(); ++at) {
    // A match counts only at the start or after a separator, so looking for "charset" does not hit
    // the tail of "xcharset=". The loop bound keeps the read of the "=" position inside the
    // string.
    if (at > 0 && value[at - 1] != ';' && value[at - 1] != ' ' && value[at - 1] != '\t') continue;
    if (strncasecmp(value.c_str() + at, name, name_len) != 0 || value[at + name_len] != '=') continue;
    size_t p = at + name_len + 1;
    bool quoted = p < value.size() && value[p] == '"';
    if (quoted) ++p;
    std::string out;
    while (p < value.size() && out.size() < 99) {
      char c = value[p];
      // Blanks and semicolons end an unquoted value only: charset=utf-8; gives utf-8, while
      // boundary="a b;c" gives a b;c.
      if (c == '"' || (!quoted && (c == ';' || c == ' ' || c == '\t'))) break;
      out += c;
      ++p;
    }
    return out;
  }
  return "";
}

// Splits an entity at its first empty line; header lines are unfolded.
void SplitEntity(std::string_view entity, std::vector<std::string>* headers, std::string_view* body) {
  size_t at = 0;
  *body = std::string_view();
  // Without an empty line the whole entity is taken as headers and the body stays empty. Body is a
  // view into the entity, so the entity's text must outlive it.
  while (at < entity.size()) {
    size_t end = entity.find('\n', at);
    std::string_view line = entity.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? entity.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      *body = entity.substr(at);
      return;
    }
    // A line starting with a blank continues the previous header and is joined with one space; as
    // the very first line it has nothing to join and is stored as a header.
    if ((line[0] == ' ' || line[0] == '\t') && !headers->empty()) {
      size_t start = line.find_first_not_of(" \t");
      if (start != std::string_view::npos) {
        headers->back() += ' ';
        headers->back().append(line.substr(start));
      }
    } else {
      headers->emplace_back(line);
    }
  }
}

// The label includes its colon, and the first matching header wins. The found flag tells a header
// with an empty value from an absent one, which the return value alone cannot do.
std::string HeaderValue(const std::vector<std::string>& headers, const char* label, bool* found = nullptr) {
  size_t len = strlen(label);
  for (const std::string& h : headers) {
    if (h.size() >= len && strncasecmp(h.c_str(), label, len) == 0) {
      if (found) *found = true;
      size_t start = h.find_first_not_of(" \t", len);
      return start == std::string::npos ? "" : h.substr(start);
    }
  }
  if (found) *found = false;
  return "";
}

std::string DecodeBody(std::string_view body, const std::string& encoding) {
  // The four spare bytes keep the buffer non-empty for an empty body. Encodings other than base64
  // and quoted-printable, such as 7bit or 8bit, are copied unchanged.
  std::vector<char> out(body.size() + 4, '\0');
  size_t n = body.size();
  if (strcasecmp(encoding.c_str(), "base64") == 0) {
    n = Base64DecodeBuffer(body.data(), body.size(), out.data(), out.size(), nullptr);
  } else if (strcasecmp(encoding.c_str(), "quoted-printable") == 0) {
    n = QuotedPrintableDecodeBuffer(body.data(), body.size(), out.data(), out.size());
  } else {
    if (!body.empty()) memcpy(out.data(), body.data(), body.size());
  }
  return std::string(out.data(), n);
}

void WalkEntity(std::string_view entity, int depth, std::string* text) {
  if (text->size() >= kMailSmsTextMax) return;
  std::vector<std::string> headers;
  std::string_view body;
  SplitEntity(entity, &headers, &body);
  std::string type = HeaderValue(headers, "Content-Type:");
  // A part without a Content-Type counts as plain text, which is also the MIME default.
  if (type.empty() || strncasecmp(type.c_str(), "text/plain", 10) == 0) {
    std::string piece = DecodeBody(body, HeaderValue(headers, "Content-Transfer-Encoding:"));
    // Text ends at its first NUL.
    piece.resize(strnlen(piece.c_str(), piece.size()));
    AppendTextPart(piece, HeaderParameter(type, "charset"), text);
    return;
  }
  // Other media types are ignored, as are multiparts at depth 8, which bounds the recursion
  // however deeply a mail is nested.
  if (strncasecmp(type.c_str(), "multipart/", 10) != 0 || depth >= kMimeDepthMax) return;
  std::string boundary = HeaderParameter(type, "boundary");
  if (boundary.empty()) return;
  std::string delimiter = "--" + boundary;
  // The parts between delimiter lines; an unterminated last part runs to
  // the end of the body.
  size_t start = std::string_view::npos;
  size_t at = 0;
  // Without a further newline, next becomes body.size() + 1, which is what ends this loop; a bound
  // of "less than" would also work on fewer empty tails but the step past the end is needed in
  // both cases.
  while (at <= body.size()) {
    size_t end = body.find('\n', at);
    size_t next = end == std::string_view::npos ? body.size() + 1 : end + 1;
    std::string line(body.substr(at, (end == std::string_view::npos ? body.size() : end) - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsMimeBoundaryLine(line.c_str(), delimiter.c_str())) {
      if (start != std::string_view::npos) {
        // The line break before a delimiter belongs to the delimiter, so it is left out of the
        // part. With a delimiter at offset 8 after CRLF, stop is 6; after a bare LF it would be 7.
        // When two delimiter lines follow each other directly, stop falls before start and is
        // raised to it, giving an empty part.
        size_t stop = at >= 2 && body[at - 2] == '\r' ? at - 2 : (at >= 1 ? at - 1 : at);
        if (stop < start) stop = start;
        WalkEntity(body.substr(start, stop - start), depth + 1, text);
      }
      if (IsMimeEndBoundaryLine(line.c_str(), delimiter.c_str())) return;
      // Text before the first delimiter is never walked because start is set only here. A
      // delimiter on an unterminated last line would put next past the end, so start is limited to
      // the body size.
      start = next > body.size() ? body.size() : next;
    }
    at = next;
  }
  if (start != std::string_view::npos && start < body.size()) WalkEntity(body.substr(start), depth + 1, text);
}


// A location inside the part folder: no absolute path, no "..", no empty
// or control-character component.
bool SafeLocation(const std::string& location) {
  if (location.empty() || location[0] == '/') return false;
  size_t at = 0;
  // The bound includes size() so that a trailing slash is seen as an empty last component: "a/" is
  // refused, "a/b" passes.
  while (at <= location.size()) {
    size_t end = location.find('/', at);
    if (end == std::string::npos) end = location.size();
    std::string part = location.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      if (static_cast<unsigned char>(c) < 32) return false;
    }
    at = end + 1;
  }
  return true;
}

}  // namespace

void ParseMailSmsHeaderFile(const std::string& content,
                            const std::function<bool(const std::string& location, std::string* data)>& read_part,
                            MailSmsInput* in) {
  // Only the first From line counts, even if its value is empty. The subject uses HasSubject in
  // the input itself, so a subject that is already set there is kept.
  bool from_seen = false;
  size_t at = 0;
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    std::string line = content.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? content.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines are cut at 1023 bytes before any matching, so a location line longer than that loses
    // its tail, possibly with the charset. The one-element vector lets HeaderValue serve single
    // lines too.
    if (line.size() > 1023) line.resize(1023);
    std::vector<std::string> one{line};
    bool found = false;
    if (!from_seen) {
      std::string value = HeaderValue(one, "From:", &found);
      if (found) {
        in->From = value;
        from_seen = true;
        continue;
      }
    }
    if (!in->HasSubject) {
      std::string value = HeaderValue(one, "Subject:", &found);
      if (found) {
        in->Subject = value;
        in->HasSubject = true;
        continue;
      }
    }
    std::string location = HeaderValue(one, "X-QorMMS-Content-Location:", &found);
    if (!found) continue;
    // The value has the form "folder/file; text/plain; charset=...": the location ends at the
    // first semicolon and the rest is the type. A line without a semicolon has no type and is
    // skipped.
    size_t semi = location.find(';');
    if (semi == std::string::npos) continue;
    std::string type = location.substr(semi + 1);
    type.erase(0, type.find_first_not_of(" \t"));
    if (strncasecmp(type.c_str(), "text/plain", 10) != 0) continue;
    std::string file = location.substr(0, semi);
    while (!file.empty() && (file.back() == ' ' || file.back() == '\t')) file.pop_back();
    // A full text does not end the parsing, since From or Subject may still follow.
    if (!SafeLocation(file) || in->Text.size() >= kMailSmsTextMax) continue;
    std::string piece;
    if (!read_part(file, &piece)) continue;
    piece.resize(strnlen(piece.c_str(), piece.size()));
    AppendTextPart(piece, HeaderParameter(type, "charset"), &in->Text);
  }
}

void ReadMailSmsFromMail(const std::string& mail_text, MailSmsInput* in) {
  // The SMTP server took the transparency dots off as the mail came in.
  const std::string& mail = mail_text;
  std::vector<std::string> headers;
  std::string_view body;
  SplitEntity(mail, &headers, &body);
  in->From = HeaderValue(headers, "From:");
  in->Subject = HeaderValue(headers, "Subject:", &in->HasSubject);
  // The whole mail is passed, not just the body, because WalkEntity splits off the headers itself
  // to find the top-level type and encoding.
  WalkEntity(mail, 0, &in->Text);
}

