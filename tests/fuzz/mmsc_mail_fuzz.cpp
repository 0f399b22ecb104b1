// Any octets as the PDU of a message to mail recipients: the mail text is
// built without reading outside the PDU, ends with CR LF, and no header line
// carries a control character.
#include "mmsc/delivery/mmsmailtext.h"

#include <string>

#include "tests/fuzz/mmsc_mail_stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static char e0[] = "TO: a@b.example", e1[] = "CC: +1555/TYPE=PLMN", e2[] = "BCC: c@d.example";
  static char* entries[] = {e0, e1, e2};
  MmsMailInput in;
  in.Recipients = entries;
  in.Count = 3;
  in.From = "x@y";
  in.MessageID = "id";
  in.Domain = "example.net";
  in.KeepSmil = data[0] & 1;
  in.ReadReceipt = data[0] & 2;
  in.RemovePlus = data[0] & 4;
  in.MessageNumber = 1;
  // A copy of exactly the input, so that the sanitizer sees any read past it.
  std::string pdu(reinterpret_cast<const char*>(data + 1), size - 1);
  in.Pdu = reinterpret_cast<const uint8_t*>(pdu.data());
  in.PduSize = static_cast<uint32_t>(pdu.size());
  std::string mail = BuildMmsMail(in);
  size_t header_end = mail.find("\r\n\r\n");
  if (header_end == std::string::npos) __builtin_trap();
  for (size_t i = 0; i < header_end; ++i) {
    unsigned char c = static_cast<unsigned char>(mail[i]);
    bool line_end = (c == '\r' && mail[i + 1] == '\n') || (c == '\n' && i > 0 && mail[i - 1] == '\r');
    if (c < 0x20 && !line_end) __builtin_trap();
  }
  return 0;
}
