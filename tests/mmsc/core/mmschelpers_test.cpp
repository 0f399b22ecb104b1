// The MMSC's random sequence against the same recurrence computed by Python,
// its values under eight threads at once, the base-62 digit and the file
// size by name.
#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mmsc/core/mmscfiles.h"
#include "mmsc/core/mmscrandom.h"
#include "tests/support/testsupport.h"

namespace {

// Both sides take the step first and store the result, so the seed itself is in neither list. Seed
// 0 gives 9876543 first, and 4294967295, which counts as -1 modulo 2^32, gives 9876543 - 1345 =
// 9875198. Python's integers do not overflow, so its explicit % (1 << 32) stands in for the
// unsigned wraparound.
TEST(NextRandom, FollowsTheRecurrenceAsPythonComputesIt) {
  for (uint32_t seed : {0u, 1234567u, 4294967295u}) {
    SeedNextRandom(seed);
    std::vector<uint32_t> ours;
    for (int i = 0; i < 1000; ++i) ours.push_back(NextRandom());
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"python3", "-c",
         "import sys\nx = int(sys.argv[1])\nfor _ in range(1000):\n"
         "    x = (x * 1345 + 9876543) % (1 << 32)\n    print(x)\n",
         std::to_string(seed)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<uint32_t> theirs;
    for (uint64_t v; in >> v;) theirs.push_back(static_cast<uint32_t>(v));
    EXPECT_EQ(ours, theirs) << "seed " << seed;
  }
}

TEST(NextRandom, EightThreadsGetEveryValueOnce) {
  SeedNextRandom(42);
  constexpr int kThreads = 8;
  constexpr int kEach = 100000;
  std::vector<std::vector<uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The outer vector already has
    // its full size and each thread fills only its own element, so NextRandom's state is all the
    // threads compete for.
    threads.emplace_back([&drawn, t] {
      drawn[t].reserve(kEach);
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(NextRandom());
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<uint32_t> all;
  for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  // The values are exactly the sequence's next 800,000, each once.
  std::vector<uint32_t> expected;
  uint32_t x = 42;
  for (int i = 0; i < kThreads * kEach; ++i) expected.push_back(x = x * 1345u + 9876543u);
  // Scheduling decides which thread draws which value, so only the sorted lists can be compared.
  // The recurrence repeats only after 2^32 steps, so two equal neighbours mean two threads got the
  // same step.
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all, expected);
}

TEST(SecureRandom32, DoesNotFollowTheSequence) {
  SeedNextRandom(7);
  std::vector<uint32_t> values;
  // 64 values make 2,016 pairs, so uniform 32-bit values would repeat by chance in about one run
  // in two million.
  for (int i = 0; i < 64; ++i) values.push_back(SecureRandom32());
  std::sort(values.begin(), values.end());
  EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end());
}

TEST(DecodeBase62Digit, MapsEveryDigitAndNothingElse) {
  const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // A digit's value is its index: '0' is 0, 'A' is 10, 'a' is 36 and 'z' is 61.
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(DecodeBase62Digit(digits[i]), static_cast<int>(i));
  // '/' and '{' sit just outside the ranges '0' to '9' and 'a' to 'z'. The answer 0 is also that
  // of the digit '0', so a caller cannot tell a bad character from it.
  for (int c : {int{'-'}, int{'/'}, int{' '}, 0, 0xC3, int{'{'}}) EXPECT_EQ(DecodeBase62Digit(c), 0) << c;
}

TEST(GetFileSizeByName, TakesTheFirstMatch) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("b1.mms"), std::string(10, 'x')));
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("b2.mms"), std::string(20, 'x')));
  // The two sizes differ so that the result shows which file the pattern picked.
  EXPECT_EQ(GetFileSizeByName(dir.File("b*.mms").c_str()), 10u);
  EXPECT_EQ(GetFileSizeByName(dir.File("b2.mms").c_str()), 20u);
  EXPECT_EQ(GetFileSizeByName(dir.File("c*.mms").c_str()), 0u);
  EXPECT_EQ(GetFileSizeByName(""), 0u);
}

}  // namespace
