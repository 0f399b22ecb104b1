// Any octets as a queued PDU, with route settings and entry values taken
// from the tail of the input, through the three MM4 mail builders: nothing
// reads outside the input, and no header line of a built mail holds CR, LF
// or NUL of its own, so no value adds or cuts header lines.
#include "mmsc/connections/mm4mail.h"

#include <strings.h>

#include <string>
#include <string_view>

#include "tests/fuzz/mmsc_mail_stubs.h"

// What the builders take from the outbound routes' address helpers.
std::string EaifRoutingForm(std::string_view address) {
  std::string out(address);
  bool typed = false;
  for (size_t i = 0; i + 6 <= out.size(); ++i) typed = typed || strncasecmp(out.c_str() + i, "/TYPE=", 6) == 0;
  if (!out.empty() && out.find('@') == std::string::npos && !typed) out += "/TYPE=PLMN";
  return out;
}

namespace {

// Takes a value from the end of the input: a length octet (at most 40) and
// that many octets before it.
struct Tail {
  const uint8_t* begin;
  size_t size;
  std::string Take() {
    if (size == 0) return std::string();
    size_t n = begin[--size] % 41;
    if (n > size) n = size;
    size -= n;
    return std::string(reinterpret_cast<const char*>(begin + size), n);
  }
  uint8_t Octet() { return size ? begin[--size] : 0; }
};

// The header block (up to the first empty line) must exist, hold no CR
// without LF, no LF without CR and no NUL, and hold each line named.
void CheckHeader(const std::string& mail, std::initializer_list<const char*> names) {
  size_t end = mail.find("\r\n\r\n");
  if (end == std::string::npos) __builtin_trap();
  std::string header = "\r\n" + mail.substr(0, end + 2);
  for (size_t i = 0; i < header.size(); ++i) {
    char c = header[i];
    if (c == '\0') __builtin_trap();
    if (c == '\r' && (i + 1 >= header.size() || header[i + 1] != '\n')) __builtin_trap();
    if (c == '\n' && header[i - 1] != '\r') __builtin_trap();
  }
  for (const char* name : names) {
    if (header.find(std::string("\r\n") + name) == std::string::npos) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tail tail{data, size};
  uint8_t flags = tail.Octet();
  uint8_t more = tail.Octet();
  Mm4MailInput in;
  in.Generic = flags & 1;
  in.RequestAck = flags & 2;
  in.SupportCc = flags & 4;
  in.ForceBcc = flags & 8;
  in.ReadReceipt = flags & 16;
  in.QuotedPrintableOk = flags & 32;
  in.MaxRecips = flags & 64 ? 1 : 3;
  in.Start = flags & 128 ? more % 8 : 0;
  in.RouteRecipients = more % 16;
  in.Subject = tail.Take();
  in.Sender = tail.Take();
  in.Domain = tail.Take();
  in.ExtraHeader = tail.Take();
  in.MessageId = tail.Take();
  in.Originator = tail.Take();
  in.SenderDomain = tail.Take();
  in.TransactionId = tail.Take();
  in.Version = tail.Take();
  in.Date = "Thu, 17 Dec 2026 20:00:00 +0000";
  in.Recipients.push_back(tail.Take());
  if (more & 1) in.Recipients.push_back(tail.Take());
  // A copy of exactly the PDU, so that the sanitizer sees any read past it.
  std::string pdu(reinterpret_cast<const char*>(data), tail.size);
  const auto* octets = reinterpret_cast<const uint8_t*>(pdu.data());
  std::string error;
  std::string forward = BuildMm4Forward(octets, pdu.size(), in, &error);
  if (!forward.empty()) CheckHeader(forward, {"Message-ID: <", "Date: ", "Subject: ", "Content-Type: "});
  for (bool read : {false, true}) {
    CheckHeader(BuildMm4Report(octets, pdu.size(), in, read), {"Message-ID: <", "Date: ", "To: "});
  }
  for (const std::string& r : in.Recipients) {
    for (char c : Mm4RcptAddress(r, in) + Mm4MailForm(r, in)) {
      if (c == '\r' || c == '\n' || c == '\0') __builtin_trap();
    }
  }
  return 0;
}
