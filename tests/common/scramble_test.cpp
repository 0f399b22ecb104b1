#include "common/scramble.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Scramble(const char* key, const std::string& password) {
  char out[2 * kScrambleMaxBytes + 1];
  ScramblePassword(key, password.c_str(), out, sizeof out);
  return out;
}

std::string Unscramble(const char* key, const std::string& text) {
  char out[kScrambleMaxBytes + 1];
  UnscramblePassword(key, text.c_str(), out, sizeof out);
  return out;
}

// Texts worked out by hand from the letter rule (a second implementation in
// Python agrees), so neither direction is checked only against the other.
TEST(PasswordScrambler, KnownTextsBothWays) {
  struct Case {
    const char* key;
    const char* password;
    const char* scrambled;
  };
  const Case cases[] = {
      {"quibmel", "secret", "GWOUDOLUEMPU"},
      {"quibmel", "Admin Pass 1!", "JUOVCYLPDXCYOPHUOKEOOWJQCX"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scramble(c.key, c.password), c.scrambled) << c.password;
    EXPECT_EQ(Unscramble(c.key, c.scrambled), c.password) << c.scrambled;
  }
}

TEST(PasswordScrambler, EveryPasswordUpToItsLimitComesBack) {
  const char* keys[] = {"quibmel", "k", "a much longer key than the password"};
  for (const char* key : keys) {
    for (size_t length : {size_t{1}, size_t{2}, size_t{7}, size_t{255}, kScrambleMaxBytes}) {
      std::string password;
      for (size_t i = 0; i < length; ++i) password.push_back(static_cast<char>(1 + (i * 37 + length) % 255));
      EXPECT_EQ(Unscramble(key, Scramble(key, password)), password) << key << " " << length;
    }
  }
}

TEST(PasswordScrambler, EdgeCases) {
  EXPECT_EQ(Scramble("", "secret"), "");
  EXPECT_EQ(Unscramble("", "GWOUDOLUEMPU"), "");
  EXPECT_EQ(Unscramble("quibmel", ""), "");
  // Only the first 499 bytes of a longer password are kept.
  std::string long_password(600, 'x');
  EXPECT_EQ(Scramble("quibmel", long_password).size(), 2 * kScrambleMaxBytes);
  EXPECT_EQ(Unscramble("quibmel", Scramble("quibmel", long_password)), std::string(kScrambleMaxBytes, 'x'));
  // A letter outside its range adds nothing, a single letter at the end is a
  // high nibble alone; neither reads past the text.
  EXPECT_EQ(Unscramble("quibmel", "GWOUDOLUEMPUZ").substr(0, 6), "secret");
  EXPECT_EQ(Unscramble("quibmel", "GWOUDOLUEMPUA").substr(0, 6), "secret");
  EXPECT_EQ(Unscramble("quibmel", "GWOUDOLUEMP").substr(0, 5), "secre");
  // The output never runs past its buffer.
  char small[4];
  UnscramblePassword("quibmel", "GWOUDOLUEMPU", small, sizeof small);
  EXPECT_STREQ(small, "sec");
}

}  // namespace
