// The MM1 route's m-send-req builder over any queued PDU. The first octet
// picks the route's choices (sender form, Bcc, version, read receipts), the
// second the length of a subject taken from the octets after it, and the
// rest is the queued PDU. Nothing may be read past the input, and what is
// built must be read back by the intake's PDU walk: an m-send-req whose
// header ends in a Content-Type, with the sender and every batch recipient.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mmsc/connections/mm1pdu.h"
#include "mmsc/connections/mm1sendreq.h"

// The text helpers log; the log is not part of what is tested.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const size_t subject_length = data[1] < size - 2 ? data[1] : size - 2;
  Mm1SendInput in;
  in.Sender = flags & 1 ? "" : (flags & 2 ? std::string(40, '7') + "/TYPE=PLMN" : "+441111/TYPE=PLMN");
  in.InsertAddress = (flags & 4) != 0;
  in.ForceBcc = (flags & 8) != 0;
  in.Version = static_cast<uint8_t>(0x90 + ((flags >> 4) & 3));
  in.ReadReceipt = (flags & 0x40) != 0;
  in.Subject.assign(reinterpret_cast<const char*>(data + 2), subject_length);
  in.Recipients = {"+442222", "someone@mail.example", "+443333/TYPE=PLMN"};
  in.Transaction = 0xDEADBEEF;
  // A copy of exactly the PDU's size, so a read past it is caught.
  std::vector<uint8_t> queued(data + 2 + subject_length, data + size);
  Mm1ApplicText(queued.data(), queued.size(), false);
  Mm1ApplicText(queued.data(), queued.size(), true);
  std::vector<uint8_t> out = BuildMm1SendReq(queued.data(), queued.size(), in);
  if (out.empty()) return 0;
  if (out.size() < 2 || out[0] != 0x8C || out[1] != 0x80) abort();
  MmsPduRecipients read;
  if (WalkMmsRecipients(out.data(), out.size(), false, &read) != MmsPduWalk::Ok || !read.HasContentType) abort();
  const bool address_present = !in.Sender.empty() && !in.InsertAddress;
  if (read.HasFromAddress != address_present || (address_present && read.FromText != in.Sender)) abort();
  const char* expected[] = {"+442222", "someone@mail.example", "+443333"};
  if (read.Entries.size() != 3) abort();
  for (size_t i = 0; i < 3; ++i) {
    std::string address;
    if (!MmsEntryAddress(read.Entries[i], &address) || address != expected[i]) abort();
    if (in.ForceBcc && read.Entries[i].rfind("BCC: ", 0) != 0) abort();
  }
  return 0;
}
