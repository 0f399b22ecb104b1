/*
 * Checks the exact and the case-blind search over a buffer with NUL bytes inside, which must not
 * end the search.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace {

TEST(FindInBuffer, MatchesBytesWithinTheLength) {
  // The explicit length keeps the inner NULs. "--XyZ" starts at 3 and "--xyz" at 9.
  const std::string data("ab\0--XyZ\0--xyz", 14);
  EXPECT_EQ(FindInBuffer(data.data(), "--xyz", data.size()), data.data() + 9);
  EXPECT_EQ(FindInBuffer(data.data(), "--XyZ", data.size()), data.data() + 3);
  // The match must end within the length.
  EXPECT_EQ(FindInBuffer(data.data(), "--xyz", 13), nullptr);
  EXPECT_EQ(FindInBuffer(data.data(), "", data.size()), nullptr);
  EXPECT_EQ(FindInBuffer(data.data(), "q", data.size()), nullptr);

  EXPECT_EQ(FindNoCaseInBuffer(data.data(), "--xyz", data.size()), data.data() + 3);
  // The match covers bytes 3 to 7, so length 8 just includes it.
  EXPECT_EQ(FindNoCaseInBuffer(data.data(), "--XYZ", 8), data.data() + 3);
  EXPECT_EQ(FindNoCaseInBuffer(data.data(), "--XYZ", 7), nullptr);
  EXPECT_EQ(FindNoCaseInBuffer(data.data(), "@@x", data.size()), nullptr);
}

}  // namespace
