// Random message values through the external push users' page rules: the
// sender and subject blocks of a template, the sender texts, the fixed WML
// page filled as the page generator fills it, and the service indication.
// Blocks only ever remove text, a filled page stays within its limit, and
// the indication's strings never hold a NUL or a control character.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mmsc/delivery/externaltexts.h"
#include "mmsc/delivery/pagetext.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t a = size / 3, b = 2 * size / 3;
  ExternalSender s{in.substr(0, a), in.substr(a, b - a), size % 2 == 1};
  std::string subject = in.substr(b);

  for (const char* t : {BuiltInExternalTemplate(false), BuiltInExternalTemplate(true)}) {
    std::string text = std::string(t) + in;
    std::string blocked = ApplyTemplateBlock(text, "@@BEGINFROM@@", "@@ENDFROM@@", s.FullName.empty());
    blocked = ApplyTemplateBlock(blocked, "@@BEGINSUBJECT@@", "@@ENDSUBJECT@@", subject.empty());
    Check(blocked.size() <= text.size());
  }

  std::string fixed = FixedWmlTemplate(s.FullName, subject, true, true);
  const std::string sender = ExternalPageSenderText(s), notify = ExternalNotifyText(s, subject);
  const PageTag tags[] = {{"@@FROM@@", sender, PageEscape::Xml},
                          {"@@SUBJECT@@", subject, PageEscape::Xml},
                          {"@@TEXT@@", notify, PageEscape::Xml}};
  size_t limit = 64 + size % 4096;
  Check(FillPageTags(fixed + in, tags, limit).size() <= limit);
  Check(!FixedWmlSenderText(s).empty() || (s.FullName.empty() && s.From.empty()));

  std::string address = ExternalPageAddress(s.From, 8080, size % 3 == 0, subject, ".WML", s.FullName);
  std::string hex = ServiceIndicationHex(address, ExternalNotifyText(s, subject));
  Check(hex.size() % 2 == 0 && hex.compare(0, 12, "02056A0045C6") == 0);
  // Past the header and the href token: string octets, each 20 or above.
  std::string octets;
  for (size_t i = 14; i + 1 < hex.size(); i += 2) octets += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  size_t inline_strings = 0;
  for (size_t i = 0; i < octets.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(octets[i]);
    if (c == 0x03) {
      size_t end = octets.find('\0', i + 1);
      Check(end != std::string::npos);
      for (size_t j = i + 1; j < end; ++j) Check(static_cast<unsigned char>(octets[j]) >= 0x20);
      i = end;
      ++inline_strings;
    }
  }
  Check(inline_strings >= 2);
  return 0;
}
