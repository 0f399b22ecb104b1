// The time rules of the outbound routes, as tables under the fake clock:
// the due test of an entry, the route back-off, the age limit, the give-up
// count and the pacing of SendLimit.
#include "mmsc/connections/vaspretry.h"

#include <gtest/gtest.h>

#include <string>

#include "common/settingstable.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/clock.h"
#include "tests/support/testsupport.h"

namespace {

// A configuration read from the given MMSC.INI and SMSGW.INI texts.
VaspRetryRules RulesOf(const std::string& mmsc, const std::string& smsgw) {
  testsupport::TempDir dir;
  testsupport::WriteFileText(dir.File("MMSC.INI"), mmsc);
  testsupport::WriteFileText(dir.File("SMSGW.INI"), smsgw);
  MmscConfig config;
  config.Mmsc = ReadSettingsFile(dir.File("MMSC.INI").c_str(), &config.Reports);
  config.Smsgw = ReadSettingsFile(dir.File("SMSGW.INI").c_str(), &config.Reports);
  return LoadVaspRetryRules(&config);
}

// For the attempt limit, RetryMaxAttempts in MMSC.INI wins over VASPQRetryMaxAttempts there, and
// both win over SMSGW.INI: 3 beats 7 beats 5. A zero limit or an empty delay counts as not set and
// falls through to the next source, in the end to the default.
TEST(VaspRetryRules, SettingsComeFromMmscThenSmsgw) {
  struct Case {
    const char* mmsc;
    const char* smsgw;
    uint32_t max_attempts;
    uint32_t retry_delay;
    uint32_t max_age;
  } cases[] = {
      {"", "", 20, 30, 1440},
      {"", "[SMSGW]\nRetryMaxAttempts=5\n", 5, 30, 1440},
      {"[MMSC]\nVASPQRetryMaxAttempts=7\n", "[SMSGW]\nRetryMaxAttempts=5\n", 7, 30, 1440},
      {"[MMSC]\nRetryMaxAttempts=3\nVASPQRetryMaxAttempts=7\n", "[SMSGW]\nRetryMaxAttempts=5\n", 3, 30, 1440},
      {"[MMSC]\nRetryMaxAttempts=0\nRetryDelay=\n", "[SMSGW]\nRetryDelay=12\nRetryMaxAge=60\n", 20, 12, 60},
      {"[MMSC]\nRetryDelay=45\nRetryMaxAge=10\n", "[SMSGW]\nRetryDelay=12\nRetryMaxAge=60\n", 20, 45, 10},
  };
  for (const Case& c : cases) {
    VaspRetryRules rules = RulesOf(c.mmsc, c.smsgw);
    EXPECT_EQ(rules.RetryMaxAttempts, c.max_attempts) << c.mmsc << "|" << c.smsgw;
    EXPECT_EQ(rules.RetryDelay, c.retry_delay) << c.mmsc << "|" << c.smsgw;
    EXPECT_EQ(rules.RetryMaxAge, c.max_age) << c.mmsc << "|" << c.smsgw;
  }
  // The flag records that InitRetryDelay was given at all; the route back-off takes another course
  // when it is set.
  EXPECT_FALSE(RulesOf("", "").InitRetryDelaySet);
  EXPECT_TRUE(RulesOf("", "[SMSGW]\nInitRetryDelay=5\n").InitRetryDelaySet);
}

// The wait grows by RetryDelay with each retry after the first: count 4 gives 3 * 30 = 90 seconds.
// RetryDelayMax caps it, so count 3 gives 45 instead of 60.
TEST(VaspRetryRules, RetryDueUnderTheFakeClock) {
  FakeClock clock;
  SetClockSource(&clock);
  VaspRetryRules defaults;
  VaspRetryRules capped;
  capped.RetryDelayMax = 45;
  struct Case {
    const VaspRetryRules* rules;
    uint32_t count;
    uint32_t wait;  // seconds after the last retry at which it becomes due
  } cases[] = {
      {&defaults, 1, 0}, {&defaults, 2, 30}, {&defaults, 3, 60}, {&defaults, 4, 90},
      {&capped, 3, 45},  {&capped, 9, 45},
  };
  for (const Case& c : cases) {
    LocalTime last = GetLocalTimeNow();
    LocalTime now = last;
    EXPECT_EQ(VaspRetryWaitSeconds(*c.rules, c.count), c.wait) << c.count;
    if (c.wait > 0) {
      // Stop one second short of the due time, 29 of 30 seconds for count 2, then step onto it:
      // the entry is due at exactly the wait, not after it.
      clock.Advance(static_cast<int64_t>(c.wait) * 1000 - 1000);
      now = GetLocalTimeNow();
      EXPECT_FALSE(IsRetryDue(*c.rules, c.count, last, now)) << c.count;
      clock.Advance(1000);
      now = GetLocalTimeNow();
    }
    EXPECT_TRUE(IsRetryDue(*c.rules, c.count, last, now)) << c.count;
  }
  // Count 0 and a bad LastRetryTime are due at once.
  LocalTime now = GetLocalTimeNow();
  EXPECT_TRUE(IsRetryDue(defaults, 0, now, now));
  LocalTime bad = ParseLastRetryTime("2026x1010101010");
  // Unreadable text becomes a time in 2000, so far back that even the 120 second wait of count 5
  // has passed and the entry is not stuck.
  EXPECT_EQ(bad.Year, 2000);
  EXPECT_TRUE(IsRetryDue(defaults, 5, bad, now));
  EXPECT_EQ(ParseLastRetryTime("").Year, 2000);
  // Fourteen digits and the terminating null.
  char text[15];
  FormatLastRetryTime(now, text);
  LocalTime back = ParseLastRetryTime(text);
  // Compared in whole seconds, because the text carries no milliseconds.
  EXPECT_EQ(FromLocalTime(back) / 1000, FromLocalTime(now) / 1000);
  // The clock source points at a local object, so it must be reset before the test returns.
  SetClockSource(nullptr);
}

TEST(VaspRetryRules, RouteBackOff) {
  VaspRetryRules defaults;
  VaspRetryRules no_wait;
  // A maximum of 0 means no wait at all, not a wait without limit: four failures would otherwise
  // give 80 seconds.
  no_wait.InitRetryDelayMax = 0;
  VaspRetryRules scaled;
  scaled.InitRetryDelaySet = true;
  scaled.InitRetryDelay = 10;
  scaled.InitRetryDelayMultiplier = 2;
  // Below this number of failures there is no wait, so the first failure gives 0 and the second
  // 20.
  scaled.InitRetryDelayAfterAttempts = 2;
  scaled.InitRetryDelayMax = 100;
  struct Case {
    const VaspRetryRules* rules;
    uint32_t failures;
    time_t wait;
  } cases[] = {
      {&defaults, 0, 0}, {&defaults, 1, 20},  {&defaults, 2, 40}, {&defaults, 15, 300},
      {&no_wait, 4, 0},  {&scaled, 1, 0},     {&scaled, 2, 20},   {&scaled, 3, 40},
      {&scaled, 9, 100},
  };
  const time_t now = 1767225600;
  for (const Case& c : cases) {
    // The function returns the moment of the next try, not a duration, hence the subtraction.
    EXPECT_EQ(IsInitRetryDue(*c.rules, c.failures, now) - now, c.wait) << c.failures;
  }
}

TEST(VaspRetryRules, AgeLimitCountsFromTheBirth) {
  VaspRetryRules rules;
  // The limit is in minutes: 10 * 60 = 600 seconds, and an entry of exactly that age is still
  // kept.
  rules.RetryMaxAge = 10;
  const int64_t born = 1767225600;
  EXPECT_FALSE(IsRetryMaxAgeExceeded(rules, born, born + 600));
  EXPECT_TRUE(IsRetryMaxAgeExceeded(rules, born, born + 601));
  // A birth time of 0 means unknown and never counts as too old.
  EXPECT_FALSE(IsRetryMaxAgeExceeded(rules, 0, born));
}

TEST(VaspRetryRules, SendLimitTickDelay) {
  struct Case {
    const char* text;
    uint32_t ms;
  } cases[] = {
      {"10", 100}, {"10/60", 6000}, {"5 / 2", 400}, {"5/ 2", 400}, {"5 /2", 400}, {"0", 0},
      {"abc", 0},  {"", 0},         {" 5/2", 0},    {"3/0", 333},  {"2/x", 500}, {"4000000000/1", 0},
  };
  // The delay is the period in milliseconds divided by the count, rounded down: 10/60 gives 60000
  // / 10 = 6000. A missing, zero or unreadable period counts as one second, so 3/0 gives 333. A
  // count of 0 or text not starting with a digit gives no pacing.
  for (const Case& c : cases) EXPECT_EQ(SendLimitTickDelay(c.text), c.ms) << "\"" << c.text << "\"";
  EXPECT_EQ(SendLimitTickDelay(nullptr), 0u);
}

}  // namespace
