// Any bytes as a request to the MM7 server (header block, blank line, body),
// with delivery stubbed: the decoder stays inside them, hands on at most one
// PDU of a known type with a bounded recipient list, and every request gets
// one well-formed answer head; a one-line answer holds no line break.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mmsc/connections/mm7serveranswer.h"
#include "mmsc/connections/mm7serverrequest.h"
#include "tests/fuzz/mmsc_mail_stubs.h"

namespace {
void Check(bool condition) {
  if (!condition) abort();
}
}  // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t split = all.find("\r\n\r\n");
  std::string_view head = split == std::string_view::npos ? all : all.substr(0, split + 4);
  std::string_view body = split == std::string_view::npos ? std::string_view() : all.substr(split + 4);

  Mm7AccountSettings settings;
  settings.StripWhiteSpace = flags & 1;
  if (flags & 2) settings.Schema = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-1";
  if (flags & 4) settings.MMSRouting = "route";
  settings.DefaultRecipient = "default@example.com";
  Mm7ServerContext context;
  context.HostName = "mmsc.example.com";
  if (flags & 8) context.AutoBcc = "copy@example.com";
  context.Now = 1700000000;
  int handed = 0;
  context.Admit = [](std::vector<std::string>* list, const std::string&, uint32_t, bool, std::string*) {
    Check(list->size() <= kMm7MaxRecipients + 1);
    return true;
  };
  context.NewStoreName = [](uint32_t* number, std::string* name) {
    *number = 0xABCD;
    *name = "20261217/19/0000ABCD";
    return true;
  };
  context.NewNumber = [] { return 1u; };
  context.MapId = [](const std::string&, std::string*) { return false; };
  context.Deliver = [&](Mm7Handoff& h, std::string*) {
    ++handed;
    Check(h.Pdu.size() >= 2 && static_cast<uint8_t>(h.Pdu[0]) == 0x8C);
    Check(!h.Recipients.empty() && h.Recipients.size() <= kMm7MaxRecipients + 1);
    Check(IsMmsStoreNameForm(h.StoreName));
    return (flags & 16) == 0;
  };
  Mm7Outcome outcome;
  HandleMm7Request(head, body, (flags & 32) == 0, settings, context, &outcome);
  Check(handed <= 1);
  std::string answer = BuildMm7ServerAnswer(outcome, settings);
  Check(answer.compare(0, 5, "<?xml") == 0);
  if (outcome.OneLine) Check(answer.find_first_of("\r\n") == std::string::npos);
  return 0;
}
