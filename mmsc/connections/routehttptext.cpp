/*
 * Prepares values for requests to a peer and reads the header of its answer by scanning the text,
 * with no parsed form kept. AnswerAsksToClose joins the two readers: AnswerHeaderLength cuts off
 * the body first, so that AnswerHeaderValue cannot take a line of the body for a header.
 */
#include "mmsc/connections/routehttptext.h"

#include <strings.h>

namespace {

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

// "12345" becomes "12345/TYPE=PLMN"; an address with "@" or a type of its own comes back
// unchanged.
std::string EaifRoutingForm(std::string_view address) {
  std::string out(address);
  if (!out.empty() && out.find('@') == std::string::npos && !ContainsNoCase(out, "/TYPE=")) out += "/TYPE=PLMN";
  return out;
}

std::string HeaderLineValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

size_t AnswerHeaderLength(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    // Looks for the line end that follows another: in CR LF CR LF the first LF matches the second
    // test, and i + 3 lies just past the last LF.
    if (i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
    if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') return i + 3;
  }
  return text.size();
}

std::string AnswerHeaderValue(std::string_view header, std::string_view name, bool* found) {
  if (found) *found = false;
  // Starting at the first LF leaves out the status line.
  size_t at = header.find('\n');
  while (at != std::string_view::npos && at + 1 < header.size()) {
    std::string_view line = header.substr(at + 1);
    if (StartsNoCase(line, name)) {
      line.remove_prefix(name.size());
      while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
      size_t end = 0;
      while (end < line.size() && static_cast<unsigned char>(line[end]) >= 0x20) ++end;
      if (found) *found = true;
      return std::string(line.substr(0, end));
    }
    at = header.find('\n', at + 1);
  }
  return std::string();
}

bool AnswerAsksToClose(std::string_view answer) {
  std::string connection = AnswerHeaderValue(answer.substr(0, AnswerHeaderLength(answer)), "Connection:");
  // A missing Connection header reads as an empty string, which equals neither word: HTTP/1.0 then
  // closes and other versions stay open.
  if (StartsNoCase(answer, "HTTP/1.0")) return strcasecmp(connection.c_str(), "Keep-Alive") != 0;
  return strcasecmp(connection.c_str(), "close") == 0;
}
