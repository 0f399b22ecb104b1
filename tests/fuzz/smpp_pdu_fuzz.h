// What every SMPP PDU family's fuzz target checks: decoding any octets reads
// nothing past them (the sanitizers watch), and a PDU that decodes without a
// fault encodes back to the very same octets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "smpp/pducodec.h"

template <class Record>
void FuzzSmppRecord(const uint8_t* data, size_t size) {
  // A copy of exactly size octets, so a read past them is caught.
  std::vector<uint8_t> input(data, data + size);
  const SmppDecoded<Record> decoded = DecodeSmppPdu<Record>(std::span<const uint8_t>(input.data(), input.size()));
  std::vector<uint8_t> again(kSmppHeaderLength + size + 1024);
  uint32_t length = 0;
  const SmppCodecError error = EncodeSmppPdu(decoded.Pdu, again.data(), again.size(), &length);
  if (!decoded.Ok()) return;
  // A response that came as its header alone is written with its body.
  if (Record::kResponse && size == kSmppHeaderLength) return;
  if (error != SmppCodecError::None || length != size || memcmp(again.data(), input.data(), size) != 0) abort();
}
