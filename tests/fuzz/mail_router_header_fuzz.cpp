// Any text as an inbound mail file's header block: the router's header pass
// and report rules keep every value within its limit, take no recipient from
// a header line that the server alone writes unless it is one, and name a
// status file only in the store form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mmsc/connections/mailrouter.h"
#include "store/mailheaderblock.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsStoreForm(const std::string& name) {
  if (name.size() != 20 || name[8] != '/' || name[11] != '/') return false;
  return name.find("..") == std::string::npos;
}

}  // namespace

// The file-name helpers beside StripQuotes are not reached here.
uint32_t NextUniqueId() { return 1; }
char* MakePathSafeName(const char*, char* out, size_t out_size) {
  if (out_size) out[0] = '\0';
  return out;
}
int ReadWholeFile(const char*, std::string*) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  InboundMailSettings settings;
  settings.DomainName = "mmsc.test";
  settings.HostName = "mmsc.example.test";
  settings.SystemUsers = {"operator"};
  settings.ClientOnRelayList = [](const char* address) { return address[0] == '1'; };
  InboundMailContext c;
  ReadInboundMailHeader(MailHeaderLines(text), settings, &c);
  Check(c.MessageId.size() <= 249 && c.TransactionId.size() <= 249 && c.Status.size() <= 49);
  Check(c.AuthUser.size() <= 499 && c.VaspSubmitter.size() <= 199 && c.MessageType.size() <= 149);
  for (const std::string& r : c.MmsRecipients) Check(!r.empty() && r.find('\n') == std::string::npos);
  // Without one X-MMSC-RCPT-TO line no private kind is taken.
  if (text.find("X-MMSC-RCPT-TO:") == std::string::npos && text.find("x-mmsc-rcpt-to:") == std::string::npos) {
    Check(c.SmsRecipients.empty() && c.LocalUsers.empty() && c.RemoteRecipients.empty());
  }
  ApplyInboundReportRules(&c, settings.HostName, [](const std::string& store, std::string* sender) {
    Check(IsStoreForm(store));
    *sender = "+1";
    return true;
  });
  std::string copy = FormatRemoteMailCopy(c.RemoteRecipients, text);
  for (const std::string& line : MailHeaderLines(copy)) {
    Check(line.compare(0, 19, "X-MMSCSMTP-RCPT-TO:") == 0 || (line.size() < 6 || (line.compare(0, 6, "X-MMSC") != 0)));
  }
  std::string box = FormatMailboxCopy(text, [](const std::string&, std::string* name) {
    *name = "Name";
    return true;
  });
  for (const std::string& line : MailHeaderLines(box)) {
    Check(line.size() < 6 || !(line[0] == 'X' || line[0] == 'x') || line.compare(1, 5, "-MMSC") != 0 ||
          line.compare(1, 5, "-mmsc") == 0);
  }
  InboundAckRoute route;
  route.SystemSender = "system-user@mmsc.test";
  std::string ack = FormatInboundAcknowledgement(c, route, settings.HostName, "DATE", 1, c.Error);
  Check(ack.size() >= 2 && ack.compare(ack.size() - 4, 4, "\r\n\r\n") == 0);
  return 0;
}
