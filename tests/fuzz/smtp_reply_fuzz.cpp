// Any octets as an SMTP reply: the final line found starts a line with three
// digits and a blank, the verdicts follow from its code, and the one-line
// form holds no control character.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mmsc/connections/smtpreplytext.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t at = FindSmtpFinalLine(text);
  if (at == std::string::npos) {
    Check(!SmtpReplyPositive(text) && !SmtpReplyPermanent(text));
  } else {
    Check(at + 4 <= text.size());
    Check(Digit(text[at]) && Digit(text[at + 1]) && Digit(text[at + 2]) && text[at + 3] == ' ');
    Check(at == 0 || text[at - 1] == '\n');
    Check(SmtpReplyPositive(text) == (text[at] == '2' || text[at] == '3' || text[at] == '0'));
    Check(SmtpReplyPermanent(text) == (text[at] == '5'));
  }
  std::string line = SmtpReplyOneLine(text);
  for (char c : line) Check(static_cast<unsigned char>(c) >= ' ' && c != 0x7F);
  Check(line.size() <= text.size());
  return 0;
}
