// A queued SMS shown as a mail: the record's fields come from the input
// (lines: sender, recipient, header, data; then the coding byte and the
// binary flag). The mail always has its seven header lines, lines end in
// CR LF only, and no body line is a lone "." that would end the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/debuglog.h"

#include "common/text.h"
#include "mmsc/connections/pop3render.h"

// The text helpers write debug lines; here they go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::unique_ptr<SMSMessageRecord> m(new SMSMessageRecord());
  m->DCS = data[0];
  m->Binary = data[1] & 1;
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  rest = rest.substr(0, rest.find('\0'));
  char* fields[] = {m->Sender, m->PhoneNumber, m->UDH, m->Data};
  size_t sizes[] = {sizeof m->Sender, sizeof m->PhoneNumber, sizeof m->UDH, sizeof m->Data};
  size_t pos = 0;
  for (int i = 0; i < 4 && pos <= rest.size(); ++i) {
    size_t end = i == 3 ? rest.size() : rest.find('\n', pos);
    if (end == std::string::npos) end = rest.size();
    CopyBounded(fields[i], rest.substr(pos, end - pos).c_str(), sizes[i]);
    pos = end + 1;
  }
  std::string mail = RenderQueuedSMSMail(*m, "alice", "mmsc.test", "Name");
  size_t body = mail.find("\r\n\r\n");
  if (body == std::string::npos) std::abort();
  size_t headers = 0;
  for (size_t at = mail.find("\r\n"); at < body; at = mail.find("\r\n", at + 2)) ++headers;
  if (headers != 5) std::abort();
  for (size_t i = 0; i < mail.size(); ++i) {
    if (mail[i] == '\n' && (i == 0 || mail[i - 1] != '\r')) std::abort();
    if (mail[i] == '\r' && (i + 1 >= mail.size() || mail[i + 1] != '\n')) std::abort();
  }
  if (mail.find("\r\n.\r\n") != std::string::npos) std::abort();
  if (mail.size() < 2 || mail.compare(mail.size() - 2, 2, "\r\n") != 0) std::abort();
  return 0;
}
