// The name of a ring tone's MIDI part in an MMS message.
#include <gtest/gtest.h>

#include <string>

#include "gateway/web/ringtones.h"

namespace {

// The text from the first dot on decides: "my.song.mid" is cut to "my" because ".song.mid" is no
// accepted ending, while ".mi" passes as it is.
TEST(RingToneMmsFileName, NamesAndExtensions) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"song.mid", "song.mid"},     {"song.wav", "song.midi"},   {"my.song.mid", "my.midi"},
      {"MyTone.midi", "MyTone.midi"}, {"Tune", "Tune.midi"},     {"a:b/c?.MIDI", "a-b-c-.MIDI"},
      {"x.m", "x.midi"},            {"x.mi", "x.mi"},
  };
  for (const auto& c : cases) EXPECT_EQ(RingToneMmsFileName(c.in), c.out) << c.in;
  // Empty names draw on a running number, which earlier calls may have raised, so the test reads
  // the current one and expects the next.
  const std::string first = RingToneMmsFileName("");
  ASSERT_EQ(first.rfind("ringtone-", 0), 0u);
  const int n = std::stoi(first.substr(9));
  char next[32];
  std::snprintf(next, sizeof next, "ringtone-%03d.midi", n + 1);
  EXPECT_EQ(RingToneMmsFileName(""), next);
  EXPECT_EQ(first.size(), std::string("ringtone-001.midi").size());
}

}  // namespace
