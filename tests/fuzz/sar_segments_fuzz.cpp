// The segment readers of a mailbox queue folder: the concatenation and port
// elements of a header, the segment file name, and the WAP push content
// type, each given the input as text and as its octets in hex. Nothing is
// read past the input; a name that parses formats back to a name that
// parses to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/debuglog.h"

#include "mmsc/connections/sarsegments.h"

// The text helpers write debug lines; here they go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex.push_back(kHex[data[i] >> 4]);
    hex.push_back(kHex[data[i] & 15]);
  }
  for (const std::string* input : {&text, &hex}) {
    SarConcatenation c;
    if (ReadSarConcatenation(input->c_str(), &c)) {
      if (c.Count == 0 || c.Number == 0 || c.Number > c.Count || c.Count > 255 || c.Reference > 0xFFFF) std::abort();
    }
    SarPorts ports = ReadSarPorts(input->c_str());
    std::string joined = JoinedSarHeader(ports);
    if (!joined.empty() && (ports.ParseError || joined.size() != 14)) std::abort();
    std::string type;
    int push = ReadWapPushContentType(input->c_str(), &type);
    if (push < 0 || push > 2) std::abort();
    IsWapPushMmsNotification(input->c_str());
  }
  SarSegmentName name;
  if (ParseSarSegmentName(text.c_str(), &name)) {
    std::string again = FormatSarSegmentName(name.Sender.c_str(), name.Reference, name.Count, name.Number);
    SarSegmentName back;
    if (!ParseSarSegmentName(again.c_str(), &back) || back.Sender != name.Sender ||
        back.Reference != name.Reference || back.Count != name.Count || back.Number != name.Number) {
      std::abort();
    }
  }
  return 0;
}
