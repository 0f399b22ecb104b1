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

bool Same(const WspOctets& a, const WspOctets& b) {
  return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
}
bool Same(const WspGetPdu& a, const WspGetPdu& b) {
  return a.tid == b.tid && a.type == b.type && Same(a.uri, b.uri) && Same(a.headers, b.headers);
}
bool Same(const WspPostPdu& a, const WspPostPdu& b) {
  return a.tid == b.tid && a.type == b.type && Same(a.uri, b.uri) && Same(a.headers, b.headers) &&
         Same(a.data, b.data);
}
bool Same(const WspReplyPdu& a, const WspReplyPdu& b) {
  return a.tid == b.tid && a.type == b.type && a.status == b.status && Same(a.headers, b.headers) &&
         Same(a.data, b.data);
}

template <class Record>
void RoundTrip(const std::vector<uint8_t>& block) {
  Record record;
  if (!DecodeWspPdu(block.data(), block.size(), &record).ok()) return;
  std::vector<uint8_t> again(block.size() + 16);
  OctetWriter w(again.data(), static_cast<uint32_t>(again.size()));
  Check(EncodeWspPdu(record, w));
  Check(w.length() <= block.size());
  Record back;
  Check(DecodeWspPdu(again.data(), w.length(), &back).ok());
  Check(Same(record, back));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(data, data + size);
  WspReply reply;
  WspDecodeResult r = ReadWspReply(block.data(), block.size(), &reply);
  Check(r.offset <= size);
  if (r.ok()) {
    Check(reply.pdu.type == kWspPduReply);
    const uint8_t* end = block.data() + block.size();
    Check(reply.pdu.data.data + reply.pdu.data.length == end);
    Check(reply.pdu.headers.data + reply.pdu.headers.length == reply.pdu.data.data);
    Check(reply.content_type.length + reply.fields.length == reply.pdu.headers.length);
    std::string text = WspReplyToHttpText(reply);
    // The answer is bounded by the reply: the body as it came, and a
    // header block that each octet of the reply adds a bounded amount to.
    Check(text.size() >= reply.pdu.data.length);
    Check(text.size() <= 64 + 64 * size);
    Check(std::memcmp(text.data() + text.size() - reply.pdu.data.length, reply.pdu.data.data, reply.pdu.data.length) == 0);
    // No header line can be forged: the header block holds no bare CR or
    // LF and no NUL.
    std::string head = text.substr(0, text.size() - reply.pdu.data.length);
    for (size_t i = 0; i < head.size(); ++i) {
      Check(head[i] != '\0');
      if (head[i] == '\r') Check(i + 1 < head.size() && head[i + 1] == '\n');
      if (head[i] == '\n') Check(i > 0 && head[i - 1] == '\r');
    }
  }

  // What decodes re-encodes to a datagram that decodes to the same record
  // (a uintvar may come back shorter than a padded one that went in).
  RoundTrip<WspGetPdu>(block);
  RoundTrip<WspPostPdu>(block);
  RoundTrip<WspReplyPdu>(block);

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
