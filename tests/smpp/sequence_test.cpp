// Sequence numbers of the library's requests.

#include "smpp/sequence.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/smpp/smpptest.h"

namespace {

TEST(SequenceNumbers, StartAtOneAndCountUpPerSocket) {
  smpptest::DataFolder data;
  EXPECT_EQ(InitialSequenceNumber(), 1u);
  EXPECT_EQ(NextSequenceNumber(1001), 1u);
  EXPECT_EQ(NextSequenceNumber(1001), 2u);
  EXPECT_EQ(NextSequenceNumber(1002), 1u);
  EXPECT_EQ(NextSequenceNumber(1001), 3u);
  SetSequenceNumber(1001, 40);
  EXPECT_EQ(NextSequenceNumber(1001), 40u);
  EXPECT_EQ(NextSequenceNumber(1002), 2u);
}

TEST(SequenceNumbers, NeverZero) {
  smpptest::DataFolder data;
  struct Case {
    uint32_t counter;
    uint32_t first, second;
  };
  const Case cases[] = {
      {0xFFFFFFFFu, 0x7FFFFFFFu, 1u},  // the counter wraps past 0 to 1
      {0x7FFFFFFFu, 0x7FFFFFFFu, 1u},  // 0x80000000 would send 0
      {0x80000000u, 1u, 2u},
      {0u, 1u, 2u},
  };
  for (const Case& c : cases) {
    SetSequenceNumber(2001, c.counter);
    EXPECT_EQ(NextSequenceNumber(2001), c.first) << std::hex << c.counter;
    EXPECT_EQ(NextSequenceNumber(2001), c.second) << std::hex << c.counter;
  }
}

TEST(SequenceNumbers, RandomStartFollowsTheGenerator) {
  smpptest::DataFolder data;
  ASSERT_TRUE(data.WriteIni("[SMSGW]\nSMPPSeqRandom=Yes\n"));
  FakeClock clock;
  SetClockSource(&clock);
  clock.Advance(2345);
  const uint32_t tick = GetTickCount32();
  // The first value is the tick count, each next one x * 1345 + 9876543.
  EXPECT_EQ(InitialSequenceNumber(), tick);
  EXPECT_EQ(InitialSequenceNumber(), tick * 1345u + 9876543u);
  const uint32_t third = (tick * 1345u + 9876543u) * 1345u + 9876543u;
  // A new socket's counter starts at the next value (bit 31 is not sent).
  EXPECT_EQ(NextSequenceNumber(3001), third & 0x7FFFFFFFu);
  SetClockSource(nullptr);
}

}  // namespace
