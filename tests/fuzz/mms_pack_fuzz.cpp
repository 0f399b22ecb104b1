// Any text as an MMS header file through the compiler's reader and encoder.
// What encodes must be a PDU whose header fields walk to their end without
// a fault and whose body holds every part of the file, read back by the
// body walker (written apart from the encoder).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/encoders/mmsparts.h"
#include "gateway/encoders/mmspack.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  MmsPackFile file;
  std::string error;
  if (!ReadMmsPackFile(text, &file, &error)) {
    Check(!error.empty());
    return 0;
  }
  std::vector<std::string> part_data;
  for (MmsPackPart& part : file.parts) {
    if (part.content_type.empty()) part.content_type = "application/octet-stream";
    part_data.push_back(part.location);
  }
  std::vector<uint8_t> pdu;
  if (!EncodeMmsPack(file, part_data, &pdu, &error, 1u << 16)) {
    Check(!error.empty());
    return 0;
  }
  Check(pdu.size() >= 4 && pdu[0] == 0x8C);
  std::vector<uint8_t> exact(pdu);  // a block of exactly its length
  if (!file.parts.empty()) {
    Check(FindMMSBody(exact.data(), static_cast<uint32_t>(exact.size())) != nullptr);
    // The first SMIL part travels first, the others in the file's order.
    std::vector<size_t> order;
    for (size_t i = 0; i < file.parts.size() && order.empty(); ++i)
      if (file.parts[i].content_type.compare(0, 16, "application/smil") == 0) order.push_back(i);
    for (size_t i = 0; i < file.parts.size(); ++i)
      if (order.empty() || i != order[0]) order.push_back(i);
    uint32_t seen = 0;
    WalkMMSBodyParts(exact.data(), static_cast<uint32_t>(exact.size()), [&](const MmsBodyPart& part) {
      Check(seen < part_data.size());
      Check(part.data_length == part_data[order[seen]].size());
      ++seen;
      return true;
    });
    Check(seen == file.parts.size());
  }
  return 0;
}
