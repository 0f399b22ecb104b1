// The segment rules of pushes sent as binary SMS, and which recipients a
// push reaches by IP.
#include "gateway/web/pushdelivery.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two digits an octet, and octet i has the value i mod 256, so neighbouring slices differ and a
// lost or swapped one shows when the parts are joined again.
std::string Digits(size_t octets) {
  std::string hex;
  for (size_t i = 0; i < octets; ++i) {
    static const char kHex[] = "0123456789ABCDEF";
    hex += kHex[(i >> 4) & 15];
    hex += kHex[i & 15];
  }
  return hex;
}

TEST(PushSegments, CountsAndSlicesAtTheirLimits) {
  // The limits follow from a message of 140 octets. The single header takes 7 and leaves 133; a
  // segment header takes 12 and leaves 128, or 13 with a 16-bit reference and leaves 127.
  const struct {
    size_t octets;
    bool as_is;
    bool ref16;
    uint32_t count;
    size_t last_digits;  // of the last message
  } cases[] = {
      {1, false, false, 1, 2},
      {133, false, false, 1, 266},
      {133, false, true, 1, 266},
      {134, false, false, 2, 12},    // 128 + 6 octets
      {134, false, true, 2, 14},     // 127 + 7 octets
      {256, false, false, 2, 256},   // two full segments
      {257, false, false, 3, 2},
      {254, false, true, 2, 254},
      {255, false, true, 3, 2},
      {2000, true, false, 1, 4000},  // as it is: one message
      {2048, false, false, 16, 256},
  };
  const PushPorts ports;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.octets) + (c.as_is ? " as is" : "") + (c.ref16 ? " 16-bit" : ""));
    const std::string pdu = Digits(c.octets);
    // The count is asked for in hex digits, not octets: 133 octets go in as 266.
    EXPECT_EQ(PushSegmentCount(pdu.size(), c.as_is, c.ref16), c.count);
    std::vector<MessagePart> parts = SplitPushPdu(pdu, ports, c.as_is, c.ref16, 0x5A);
    ASSERT_EQ(parts.size(), c.count);
    std::string joined;
    for (const MessagePart& p : parts) joined += p.Data;
    EXPECT_EQ(joined, pdu);
    EXPECT_EQ(parts.back().Data.size(), c.last_digits);
    // Each part but the last must be full; with one part the loop has nothing to check.
    for (size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_EQ(parts[i].Data.size(), c.ref16 ? 254u : 256u);
  }
}

TEST(PushSegments, HeadersCarryThePortsAndTheReference) {
  const PushPorts push;
  EXPECT_EQ(PushSingleUDH(push), "0605040B8423F0");
  // The first octet counts those after it: 0B is 11, six for the ports and five for reference 5A,
  // total 2 and number 1.
  EXPECT_EQ(PushSegmentUDH(push, false, 0x5A, 2, 1), "0B05040B8423F000035A0201");
  EXPECT_EQ(PushSegmentUDH(push, true, 0x5A, 3, 3), "0C05040B8423F00804005A0303");
  const PushPorts other{9204, 2948};
  EXPECT_EQ(PushSingleUDH(other), "06050423F40B84");
  // 300 octets split as 128 + 128 + 44, and all parts share the reference C3.
  std::vector<MessagePart> parts = SplitPushPdu(Digits(300), push, false, false, 0xC3);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].UDH, "0B05040B8423F00003C30301");
  EXPECT_EQ(parts[2].UDH, "0B05040B8423F00003C30303");
  EXPECT_EQ(SplitPushPdu(Digits(10), push, false, false, 0xC3)[0].UDH, "0605040B8423F0");
}

TEST(PushSegments, DottedRecipientsGoByIPUnlessALocalUserTakesThem) {
  const struct {
    const char* recipient;
    const char* local_user;
    bool by_ip;
    uint32_t address;
  } cases[] = {
      {"127.0.0.5", "", true, 0x7F000005},
      {"10.1.2.3", "", true, 0x0A010203},
      {"10..2.3", "", true, 0x0A000203},  // an empty part is 0
      {"127.0.0.5", "alice", false, 0},
      {"447700900123", "", false, 0},
      {"0.1.2.3", "", false, 0},
      {"1.2.3", "", false, 0},
      {"1.2.3.256", "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipient);
    uint32_t address = 0;
    EXPECT_EQ(FindIPPushTarget(c.recipient, c.local_user, false, &address), c.by_ip);
    // The address counts only on success, so what a refusal leaves there is not pinned down.
    if (c.by_ip) {
      EXPECT_EQ(address, c.address);
    }
  }
}

}  // namespace
