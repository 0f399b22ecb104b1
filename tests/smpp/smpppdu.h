// The tests' own reading and writing of message PDUs (submit_sm, deliver_sm,
// data_sm), field by field, independent of the library's code: a peer's hex
// dump becomes a record to compare, and a record becomes the octets a test
// sends.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace smpptest {

// Converts message PDUs both ways between octets and a MessagePdu record, with helpers for hex
// text and raw octets. ParseMessagePdu walks the octets with one shared position, and
// BuildMessagePdu writes the same fields in the same order, so the two must change together. Both
// branch on command id 0x103, which has fewer fields and no short message. FromHex takes digits in
// pairs, reads other characters as 0 and drops an odd last one.
inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(value(hex[i]) << 4 | value(hex[i + 1])));
  }
  return out;
}

inline std::string HexOfBytes(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: an octet from 0x80 up held in a signed char would give a negative
  // index into digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct MessagePdu {
  uint32_t CommandId = 0;
  uint32_t Status = 0;
  uint32_t Sequence = 0;
  std::string ServiceType;
  int SourceTon = 0, SourceNpi = 0;
  std::string Source;
  int DestTon = 0, DestNpi = 0;
  std::string Destination;
  int EsmClass = 0, Pid = 0, Priority = 0;
  std::string Schedule, Validity;
  int Registered = 0, Replace = 0, Dcs = 0, DefaultMsgId = 0;
  // Stays -1 after parsing a data_sm, whose layout has no such field, which tells it from a length
  // of 0.
  int SmLength = -1;
  std::string ShortMessage;  // raw octets
  std::vector<std::pair<uint16_t, std::string>> Tlvs;  // in order, raw values
  // For building only: octets written after the TLVs, and an sm_length
  // that differs from the short message's (-1: its length).
  std::string RawTail;
  int SmLengthOverride = -1;
  size_t CutAt = 0;  // when not 0: the PDU ends after this many octets

  bool HasTlv(uint16_t tag) const {
    for (const auto& t : Tlvs) {
      if (t.first == tag) return true;
    }
    return false;
  }
  // The first TLV wins when a tag is repeated. An absent TLV and an empty one both give an empty
  // string; HasTlv tells them apart.
  std::string Tlv(uint16_t tag) const {
    for (const auto& t : Tlvs) {
      if (t.first == tag) return t.second;
    }
    return "";
  }
  std::string TlvHex(uint16_t tag) const { return HexOfBytes(Tlv(tag)); }
  std::vector<uint16_t> TlvTags() const {
    std::vector<uint16_t> tags;
    for (const auto& t : Tlvs) tags.push_back(t.first);
    return tags;
  }
};

// Parses a message PDU; false when it is not one or runs past its length.
inline bool ParseMessagePdu(const std::vector<uint8_t>& pdu, MessagePdu* m) {
  // Fields are stored as they are read, so a false result can leave the record partly filled. TLVs
  // are appended to those already there, so each parse needs a fresh record.
  if (pdu.size() < 16) return false;
  auto word = [&](size_t at) {
    return static_cast<uint32_t>(pdu[at]) << 24 | static_cast<uint32_t>(pdu[at + 1]) << 16 |
           static_cast<uint32_t>(pdu[at + 2]) << 8 | pdu[at + 3];
  };
  const uint32_t length = word(0);
  if (length != pdu.size()) return false;
  m->CommandId = word(4);
  m->Status = word(8);
  m->Sequence = word(12);
  size_t at = 16;
  bool ok = true;
  auto octet = [&]() -> int {
    if (at >= pdu.size()) {
      ok = false;
      return 0;
    }
    return pdu[at++];
  };
  auto cstring = [&]() {
    std::string s;
    while (at < pdu.size() && pdu[at] != 0) s += static_cast<char>(pdu[at++]);
    if (at >= pdu.size()) ok = false;
    // Without a closing zero this moves one past the end. The bounds checks compare with >= and <,
    // so later reads still fail cleanly.
    ++at;
    return s;
  };
  m->ServiceType = cstring();
  m->SourceTon = octet();
  m->SourceNpi = octet();
  m->Source = cstring();
  m->DestTon = octet();
  m->DestNpi = octet();
  m->Destination = cstring();
  m->EsmClass = octet();
  if (m->CommandId == 0x103) {
    m->Registered = octet();
    m->Dcs = octet();
  } else {
    m->Pid = octet();
    m->Priority = octet();
    m->Schedule = cstring();
    m->Validity = cstring();
    m->Registered = octet();
    m->Replace = octet();
    m->Dcs = octet();
    m->DefaultMsgId = octet();
    m->SmLength = octet();
    // ok is tested first because a missing octet yields 0, which would pass for an empty message.
    if (!ok || at + static_cast<size_t>(m->SmLength) > pdu.size()) return false;
    m->ShortMessage.assign(pdu.begin() + at, pdu.begin() + at + m->SmLength);
    at += m->SmLength;
  }
  // The octets 04 24 00 02 68 69 give tag 0x0424 with two value octets and move the position by 6.
  // One to three left-over octets end the loop and fail the final size check.
  while (ok && at + 4 <= pdu.size()) {
    uint16_t tag = static_cast<uint16_t>(pdu[at] << 8 | pdu[at + 1]);
    size_t n = static_cast<size_t>(pdu[at + 2] << 8 | pdu[at + 3]);
    if (at + 4 + n > pdu.size()) return false;
    m->Tlvs.emplace_back(tag, std::string(pdu.begin() + at + 4, pdu.begin() + at + 4 + n));
    at += 4 + n;
  }
  return ok && at == pdu.size();
}

inline bool ParseMessageHex(const std::string& hex, MessagePdu* m) {
  return ParseMessagePdu(FromHex(hex), m);
}

// Builds a message PDU from a record (sm_length from ShortMessage).
inline std::vector<uint8_t> BuildMessagePdu(const MessagePdu& m) {
  std::vector<uint8_t> pdu(16, 0);
  auto octet = [&](int v) { pdu.push_back(static_cast<uint8_t>(v)); };
  auto cstring = [&](const std::string& s) {
    for (char c : s) pdu.push_back(static_cast<uint8_t>(c));
    pdu.push_back(0);
  };
  cstring(m.ServiceType);
  octet(m.SourceTon);
  octet(m.SourceNpi);
  cstring(m.Source);
  octet(m.DestTon);
  octet(m.DestNpi);
  cstring(m.Destination);
  octet(m.EsmClass);
  if (m.CommandId == 0x103) {
    octet(m.Registered);
    octet(m.Dcs);
  } else {
    octet(m.Pid);
    octet(m.Priority);
    cstring(m.Schedule);
    cstring(m.Validity);
    octet(m.Registered);
    octet(m.Replace);
    octet(m.Dcs);
    octet(m.DefaultMsgId);
    octet(m.SmLengthOverride >= 0 ? m.SmLengthOverride : static_cast<int>(m.ShortMessage.size()));
    pdu.insert(pdu.end(), m.ShortMessage.begin(), m.ShortMessage.end());
  }
  for (const auto& t : m.Tlvs) {
    octet(t.first >> 8);
    octet(t.first & 0xFF);
    octet(static_cast<int>(t.second.size() >> 8));
    octet(static_cast<int>(t.second.size() & 0xFF));
    pdu.insert(pdu.end(), t.second.begin(), t.second.end());
  }
  pdu.insert(pdu.end(), m.RawTail.begin(), m.RawTail.end());
  // The cut comes before the length is written, so the header states the shortened size and only
  // the fields are incomplete. Values below 16 are ignored, which leaves room for the four header
  // words.
  if (m.CutAt >= 16 && m.CutAt < pdu.size()) pdu.resize(m.CutAt);
  const uint32_t length = static_cast<uint32_t>(pdu.size());
  const uint32_t words[4] = {length, m.CommandId, m.Status, m.Sequence};
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 4; ++i) pdu[4 * w + i] = static_cast<uint8_t>(words[w] >> (24 - 8 * i));
  }
  return pdu;
}

// Appending value by value keeps zero octets, at which a string made from a plain literal would
// end.
inline std::string Octets(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

}  // namespace smpptest
