// Arbitrary octets as a PDU attached to a mail, through the MMSC's
// FixMMSHeader: the octets alone and the file routine. A rewrite keeps
// every octet from Content-Type on, leaves no message type but
// m-retrieve-conf and a Date field before Content-Type, and a second
// rewrite changes nothing; without a rewrite the octets are as they were.
// The file routine (every 50th input: each rewrite is flushed to disk)
// leaves exactly what the octet routine gives.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateway/encoders/wspvalues.h"
#include "mmsc/connections/mailtommsfix.h"
#include "platform/clock.h"
#include "platform/files.h"

uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

constexpr int64_t kNow = 1800000000;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::string g_dir;

void RemoveScratch() {
  unlink((g_dir + "/a.mms").c_str());
  rmdir(g_dir.c_str());
}

std::string ScratchFile() {
  if (g_dir.empty()) {
    char dir[] = "/tmp/mailmmsfixXXXXXX";
    Check(mkdtemp(dir) != nullptr);
    g_dir = dir;
    std::atexit(RemoveScratch);
  }
  return g_dir + "/a.mms";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakeClock clock(kNow * 1000);
  SetClockSource(&clock);
  const std::vector<uint8_t> original(data, data + size);
  std::vector<uint8_t> pdu = original;
  mailmms::MailMmsFix what;
  bool changed = mailmms::FixMailMmsPdu(&pdu, kNow, &what);
  if (!changed) {
    Check(pdu == original);
    Check(!what.TypeChanged && !what.DateInserted);
  } else {
    Check(what.TypeChanged || what.DateInserted);
    // Walk the new header block: m-retrieve-conf only, a Date, then
    // Content-Type with the original's tail.
    const uint8_t* p = pdu.data();
    const uint8_t* end = p + pdu.size();
    bool date = false;
    while (p < end && *p != 0x84) {
      const uint8_t* value = SkipWspValue(p, end);
      Check(value < end);
      if (*p == 0x8C) Check(*value == 0x84);
      if (*p == 0x85) date = true;
      p = SkipWspValue(value, end);
    }
    Check(p < end && date);
    size_t tail = static_cast<size_t>(end - p);
    Check(tail <= original.size());
    Check(std::equal(p, end, original.end() - static_cast<long>(tail)));
    std::vector<uint8_t> again = pdu;
    Check(!mailmms::FixMailMmsPdu(&again, kNow, nullptr));
    Check(again == pdu);
  }

  static unsigned inputs = 0;
  if (inputs++ % 50 != 0) {
    SetClockSource(nullptr);
    return 0;
  }
  std::string path = ScratchFile();
  Check(WriteFileAtomic(path.c_str(), data, size) == 1);
  mailmms::FixMMSHeader(path.c_str());
  std::string file;
  Check(ReadWholeFile(path.c_str(), &file) == 1);
  Check(file == std::string(pdu.begin(), pdu.end()));
  SetClockSource(nullptr);
  return 0;
}
