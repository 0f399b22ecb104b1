/*
 * Cuts the head of a mail text into lines, picks recipients, labelled values and routing fields
 * out of them, and builds header lines for writing. The lines MailHeaderLines returns are the
 * input of ScanMailRecipients and FindMailHeader, and a value found by label can go on to
 * ParseMailRouteInfo. Results are copies, so the text can be freed once the lines are out.
 */
#include "store/mailheaderblock.h"

#include <cstring>

#include "common/text.h"

namespace {

constexpr size_t kRouteFieldMax = 99;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool StartsNoCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (CharToLower(static_cast<unsigned char>(line[i])) != CharToLower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view TrimBlanks(std::string_view v) {
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  return v;
}

// Leading blanks skipped; trailing blanks and control characters removed.
std::string_view EnvelopeValue(std::string_view v) {
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && static_cast<unsigned char>(v.back()) <= ' ') v.remove_suffix(1);
  return v;
}

// A tab does not count here, unlike in IsBlank: a line holding only a tab stays a header line.
bool IsEndOfHeader(std::string_view line) {
  for (char c : line) {
    if (c != ' ') return false;
  }
  return true;
}

}  // namespace

std::string MailHeaderValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    // Replaced one for one, so the length stays and "a\r\nBcc: b" becomes "a  Bcc: b" instead of
    // opening a header line of its own.
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

void AppendMailHeaderLine(std::string* text, const char* name, std::string_view value) {
  *text += name;
  *text += ": ";
  *text += MailHeaderValue(value);
  *text += "\r\n";
}

std::vector<std::string> MailHeaderLines(std::string_view text) {
  std::vector<std::string> lines;
  if (text.size() > kMailHeaderBlockMax) text = text.substr(0, kMailHeaderBlockMax);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    bool last = end == std::string_view::npos;
    std::string_view line = text.substr(pos, last ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A last piece without its line end may be a line cut by the block limit;
    // it still counts as read.
    if (IsEndOfHeader(line)) break;
    // Cut only after the end test, so a line of 1023 blanks followed by text does not end the
    // block.
    lines.emplace_back(line.substr(0, kMailHeaderLineMax));
    if (last) break;
    pos = end + 1;
  }
  return lines;
}

MailRecipientScan ScanMailRecipients(const std::vector<std::string>& header_lines) {
  MailRecipientScan scan;
  for (const std::string& line : header_lines) {
    if (!StartsNoCase(line, kMailEnvelopeRecipientLabel)) continue;
    std::string_view value = EnvelopeValue(std::string_view(line).substr(std::strlen(kMailEnvelopeRecipientLabel)));
    if (!value.empty()) scan.values.emplace_back(value);
    // Set even for an empty value: a file whose envelope lines are all empty names nobody, and its
    // To lines are not consulted.
    scan.envelope = true;
  }
  if (scan.envelope) return scan;

  bool continues = false;  // the previous value ended with ","
  for (const std::string& raw : header_lines) {
    std::string_view line = raw;
    std::string_view value;
    // With "To: a," then " b" the values are "a" and "b"; a further " c" is skipped, since "b" has
    // no comma to carry the list on.
    if (continues && !line.empty() && IsBlank(line.front())) {
      value = line;
    } else if (StartsNoCase(line, "To:") || StartsNoCase(line, "Cc:")) {
      value = line.substr(3);
    } else if (StartsNoCase(line, "Bcc:")) {
      value = line.substr(4);
    } else {
      continues = false;
      continue;
    }
    value = TrimBlanks(value);
    continues = !value.empty() && value.back() == ',';
    // One comma goes and the flag stays, so a value of just "," adds nothing yet lets the next
    // line continue the list.
    if (continues) value = TrimBlanks(value.substr(0, value.size() - 1));
    if (!value.empty()) scan.values.emplace_back(value);
  }
  return scan;
}

bool FindMailHeader(const std::vector<std::string>& header_lines, const char* label, std::string* value) {
  for (const std::string& line : header_lines) {
    if (!StartsNoCase(line, label)) continue;
    std::string_view v = std::string_view(line).substr(std::strlen(label));
    while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
    *value = std::string(v);
    return true;
  }
  return false;
}

bool ParseMailRouteInfo(std::string_view value, MailRouteInfo* out) {
  *out = MailRouteInfo();
  std::vector<std::string> fields;
  size_t pos = 0;
  while (fields.size() < 3) {
    size_t comma = value.find(',', pos);
    std::string_view field = value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    field = TrimBlanks(field);
    fields.emplace_back(field.substr(0, kRouteFieldMax));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  // "host," has an empty second field and is refused; "host,relay,r1,x" gives server "relay" and
  // route "r1", the loop having stopped at three fields.
  if (fields.size() < 2 || fields[1].empty()) return false;
  out->server = fields[1];
  if (fields.size() > 2) out->route = fields[2];
  return true;
}

bool IsPrivateMailLine(std::string_view line) { return StartsNoCase(line, kMailPrivatePrefix); }
