// Any bytes as a mail (its MIME structure walked for plain text) and as a
// header file of a mail's parts, then the text made one line, put into a
// template and planned as SMS under settings taken from the input: no
// crash, the text within its buffer, and every plan within the segment
// count and sizes the settings allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mmsc/connections/mailtosmsmail.h"
#include "mmsc/connections/mailtosmstext.h"

uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }
// The transfer encodings' file writers and line reader are not reached.
void* GWmalloc(size_t size) { return std::malloc(size); }
int GWfree(void* block) {
  std::free(block);
  return 1;
}
int ReadFileWithRetry(int, void*, uint32_t, uint32_t* transferred) {
  *transferred = 0;
  return 0;
}
int WriteAll(int, const void*, size_t) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const uint8_t setting = data[1];
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

  MailSmsInput in;
  if (mode & 1) {
    ParseMailSmsHeaderFile(input,
                           [&](const std::string& location, std::string* part) {
                             *part = location + input.substr(0, 64);
                             return true;
                           },
                           &in);
  } else {
    ReadMailSmsFromMail(input, &in);
  }
  Check(in.Text.size() <= kMailSmsTextMax);

  std::string text = FlattenMailSmsText(in.Text);
  std::string form = (mode & 2) ? input.substr(0, 200) : std::string("@@FromAddress@@ /@@Subject@@ /@@Text@@");
  std::string message = BuildMailSmsMessage(form, (mode & 4) != 0, in.From, in.From, in.Subject, text);
  Check(message.size() <= kMailSmsMessageMax);

  MailSmsLimits limits;
  limits.PerEmail = setting & 7;
  limits.ConcatRef16Bit = (mode & 8) != 0;
  limits.LongAsIs = (mode & 16) != 0;
  MailSmsPlan plan = PlanMailSms(message, limits, setting);
  Check(!plan.Files.empty());
  size_t allowed = limits.PerEmail < 1 ? 1 : static_cast<size_t>(limits.PerEmail);
  Check(plan.Files.size() == 1 || plan.Files.size() <= allowed);
  for (const MailSmsFile& f : plan.Files) {
    if (plan.Unicode) Check(f.Data.size() <= 70 * 4);
    else if (f.Binary) Check(f.Data.size() <= 140 * 2);
    else if (!limits.LongAsIs) Check(f.Data.size() <= 160 * 3);
  }
  return 0;
}
