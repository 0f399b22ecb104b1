// oxelscramble: the scrambled form of the password on its standard input, as
// the gateway unscrambles AdminPassword.
#include <gtest/gtest.h>

#include <string>

#include "common/scramble.h"
#include "tests/support/testsupport.h"

namespace {

// Runs the oxelscramble program with a password on standard input, then unscrambles what it
// printed in-process with UnscramblePassword, so program and library must agree on the key and the
// text form.
testsupport::ProcessResult Scramble(const std::string& input, std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {testsupport::BinDir() + "/oxelscramble"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProcess(argv, input, 60000);
}

TEST(OxelScramble, PrintsWhatTheGatewayUnscrambles) {
  struct Case {
    std::string input;
    std::vector<std::string> args;
    std::string key;
    std::string password;
  };
  // Without an argument the key is quibmel; one argument replaces it. Only the first input line
  // counts, less its \n or \r\n.
  const Case cases[] = {
      {"secret\n", {}, "quibmel", "secret"},
      {"secret\r\n", {}, "quibmel", "secret"},
      {"with blanks and ; $(id)\nsecond line\n", {}, "quibmel", "with blanks and ; $(id)"},
      {"secret", {"otherkey"}, "otherkey", "secret"},
  };
  for (const Case& c : cases) {
    testsupport::ProcessResult r = Scramble(c.input, c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Guards back() and the size() - 1 below against empty output.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    std::string text = r.out.substr(0, r.out.size() - 1);
    char plain[kScrambleMaxBytes + 1];
    UnscramblePassword(c.key.c_str(), text.c_str(), plain, sizeof plain);
    EXPECT_EQ(plain, c.password) << c.input;
  }
  // A fixed result catches a change made alike to both directions, which the round trip would
  // pass.
  EXPECT_EQ(Scramble("secret\n").out, "GWOUDOLUEMPU\n");
}

TEST(OxelScramble, UsageErrors) {
  EXPECT_EQ(Scramble("x\n", {"a", "b"}).exit_code, 2);
  // An empty key is refused, not replaced by the default.
  EXPECT_EQ(Scramble("x\n", {""}).exit_code, 2);
}

}  // namespace
