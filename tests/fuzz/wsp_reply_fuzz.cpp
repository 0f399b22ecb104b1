// Arbitrary datagrams through the WAP library's Reply decoder and its HTTP
// form, and arbitrary request texts through the request reader and the
// datagram builder. The input sits in a heap block of exactly its size, so
// the address checker sees any octet read past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/wsp/wsppdu.h"
#include "platform/wsp/wsprequest.h"

// This target carries no debug log: its lines go nowhere.
uint32_t DebugLog(const char*, const char*) { return 0; }
uint32_t DebugLogFormat(const char*, const char*, ...) { return 0; }

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(data, data + size);
  WspReplyPdu reply;
  WspDecodeResult r = DecodeWspReplyPdu(block.data(), block.size(), &reply);
  Check(r.offset <= size);
  if (r.ok()) {
    Check(reply.type == kWspPduReply);
    const uint8_t* end = block.data() + block.size();
    Check(reply.data + reply.data_length == end);
    Check(reply.headers + reply.headers_length == reply.data);
    std::string text = WspReplyToHttpText(reply);
    // The answer is bounded by the reply: the body as it came, and a
    // header block that each octet of the reply adds a bounded amount to.
    Check(text.size() >= reply.data_length);
    Check(text.size() <= 64 + 64 * size);
    Check(std::memcmp(text.data() + text.size() - reply.data_length, reply.data, reply.data_length) == 0);
    // No header line can be forged: the header block holds no bare CR or
    // LF and no NUL.
    std::string head = text.substr(0, text.size() - reply.data_length);
    for (size_t i = 0; i < head.size(); ++i) {
      Check(head[i] != '\0');
      if (head[i] == '\r') Check(i + 1 < head.size() && head[i + 1] == '\n');
      if (head[i] == '\n') Check(i > 0 && head[i - 1] == '\r');
    }
  }

  std::vector<char> text(data, data + size);
  WspRequestText request;
  std::string reason;
  if (ParseWspRequestText(text.data(), static_cast<uint32_t>(text.size()), &request, &reason)) {
    Check(request.head_length <= size);
    Check(request.head_length + request.body_length <= size);
    std::vector<uint8_t> datagram;
    if (BuildWspRequestDatagram(request, 1, 65507, &datagram, &reason)) Check(datagram.size() <= 65507);
  }
  return 0;
}
