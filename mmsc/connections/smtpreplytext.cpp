/*
 * Finds the line that ends an SMTP reply and reads the verdict from its first digit, so text
 * without such a line is neither positive nor permanent.
 */
#include "mmsc/connections/smtpreplytext.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

size_t FindSmtpFinalLine(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Four characters are enough, the line need not have ended: in "250-a", CR LF, "250 b" the
    // hyphen rules out offset 0 and the result is 7.
    if (text.size() - pos >= 4 && IsDigit(text[pos]) && IsDigit(text[pos + 1]) && IsDigit(text[pos + 2]) &&
        text[pos + 3] == ' ') {
      return pos;
    }
    size_t crlf = text.find("\r\n", pos);
    size_t next;
    if (crlf != std::string_view::npos) {
      next = crlf + 2;
    } else {
      size_t lf = text.find('\n', pos);
      if (lf == std::string_view::npos) break;
      next = lf + 1;
    }
    pos = next;
  }
  return std::string_view::npos;
}

bool SmtpReplyPositive(std::string_view text) {
  size_t at = FindSmtpFinalLine(text);
  return at != std::string_view::npos && (text[at] == '2' || text[at] == '3' || text[at] == '0');
}

bool SmtpReplyPermanent(std::string_view text) {
  size_t at = FindSmtpFinalLine(text);
  return at != std::string_view::npos && text[at] == '5';
}

std::string SmtpReplyOneLine(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    // The cast keeps bytes above 0x7F, which a signed char would make negative and so turn into
    // blanks.
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}
