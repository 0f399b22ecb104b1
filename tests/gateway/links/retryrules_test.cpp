// The retry, age and reconnect rules of the links in virtual time.

#include "gateway/links/retryrules.h"

#include <cstdint>
#include <string>

#include "gateway/core/settings.h"
#include "store/queuefile.h"
#include "tests/store/store_fixture.h"

namespace {

class RetryRuleTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    SetClockSource(&clock_);
    ReloadGatewaySettings();
  }
  // The rules read the gateway's configuration, published again after each
  // change as the watcher would.
  void SettingsChanged() override {
    StoreTest::SettingsChanged();
    ReloadGatewaySettings();
  }
  // The wait in seconds before attempt n is due, found by stepping the clock.
  int WaitBeforeDue(uint32_t n, const char* link) {
    LocalTime last = GetLocalTimeNow();
    int64_t start = clock_.NowMs();
    for (int s = 0; s <= 100000; ++s) {
      if (IsRetryDue(n, last, link)) {
        clock_.Set(start);
        return s;
      }
      clock_.Advance(1000);
    }
    clock_.Set(start);
    return -1;
  }
  FakeClock clock_;
};

TEST_F(RetryRuleTest, ScheduleOfTheDelaySettings) {
  // The defaults: the first retry at once, then 30, 60, 90 s.
  EXPECT_EQ(WaitBeforeDue(1, nullptr), 0);
  EXPECT_EQ(WaitBeforeDue(2, nullptr), 30);
  EXPECT_EQ(WaitBeforeDue(3, nullptr), 60);
  EXPECT_EQ(WaitBeforeDue(4, nullptr), 90);

  SetIni("SMSGW", "RetryDelay", "60");
  SetIni("SMSGW", "RetryDelayMultiplier", "2");
  SetIni("SMSGW", "RetryDelayAfterAttempts", "3");
  SetIni("SMSGW", "RetryDelayMax", "300");
  const int kExpected[] = {0, 0, 120, 240, 300, 300, 300};
  for (uint32_t n = 1; n <= 7; ++n) EXPECT_EQ(WaitBeforeDue(n, nullptr), kExpected[n - 1]) << n;

  SetIni("SMSGW", "RetryDelayMultiplier", "0");  // constant wait after A - 1
  EXPECT_EQ(WaitBeforeDue(2, nullptr), 0);
  EXPECT_EQ(WaitBeforeDue(3, nullptr), 60);
  EXPECT_EQ(WaitBeforeDue(9, nullptr), 60);
}

TEST_F(RetryRuleTest, LinkSectionFirstThenGateway) {
  SetIni("SMSGW", "RetryDelay", "10");
  SetIni("SMPP - smsc1", "RetryDelay", "45");
  SetIni("Modem - gsm1", "RetryDelay", "");  // empty: the [SMSGW] value
  SetIni("Modem - gsm1", "RetryMaxAttempts", "3");
  SetIni("SMSGW", "RetryDelayAfterAttempts", "0");
  EXPECT_EQ(WaitBeforeDue(1, "SMPP - smsc1"), 45);
  EXPECT_EQ(WaitBeforeDue(1, "gsm1"), 10);
  EXPECT_EQ(WaitBeforeDue(1, nullptr), 10);
  EXPECT_EQ(GetRetryMaxAttempts("gsm1"), 3);
  EXPECT_EQ(GetRetryMaxAttempts("SMPP - smsc1"), 20);
  SetIni("SMSGW", "RetryMaxAttempts", "abc");  // not a number counts as 0
  EXPECT_EQ(GetRetryMaxAttempts(nullptr), 0);
}

TEST_F(RetryRuleTest, NoAttemptOrNoTimeIsDueAtOnce) {
  SetIni("SMSGW", "RetryDelay", "600");
  SetIni("SMSGW", "RetryDelayAfterAttempts", "0");
  LocalTime none{};
  EXPECT_EQ(IsRetryDue(5, none, nullptr), 1);
  EXPECT_EQ(IsRetryDue(0, GetLocalTimeNow(), nullptr), 1);
  EXPECT_EQ(IsRetryDue(1, GetLocalTimeNow(), nullptr), 0);
  // A malformed time reads as 2000-01-01 and is long past.
  LocalTime bad;
  ParseRetryTime("2026", &bad);
  EXPECT_EQ(IsRetryDue(1, bad, nullptr), 1);
}

TEST_F(RetryRuleTest, MinutesElapsed) {
  LocalTime t = GetLocalTimeNow();
  EXPECT_EQ(HasMinutesElapsed(0, t), 1);
  EXPECT_EQ(HasMinutesElapsed(5, LocalTime{}), 1);
  EXPECT_EQ(HasMinutesElapsed(2, t), 0);
  clock_.Advance(119 * 1000);
  EXPECT_EQ(HasMinutesElapsed(2, t), 0);
  clock_.Advance(1000);
  EXPECT_EQ(HasMinutesElapsed(2, t), 1);
}

TEST_F(RetryRuleTest, ReconnectWaits) {
  time_t now = ClockNowSeconds();
  struct {
    uint32_t failures;
    time_t wait;
  } kSimple[] = {{0, 0}, {1, 20}, {2, 40}, {14, 280}, {15, 300}, {20, 300}};
  for (const auto& c : kSimple) EXPECT_EQ(GetLinkReconnectTime(c.failures, "gsm1"), now + c.wait) << c.failures;
  SetIni("SMSGW", "InitRetryDelayMax", "0");  // without InitRetryDelay: no wait at all
  EXPECT_EQ(GetLinkReconnectTime(3, "gsm1"), now);

  SetIni("Modem - gsm1", "InitRetryDelay", "10");
  SetIni("Modem - gsm1", "InitRetryDelayMultiplier", "3");
  SetIni("Modem - gsm1", "InitRetryDelayAfterAttempts", "2");
  SetIni("Modem - gsm1", "InitRetryDelayMax", "100");
  struct {
    uint32_t failures;
    time_t wait;
  } kScheduled[] = {{0, 0}, {1, 0}, {2, 30}, {3, 60}, {4, 90}, {5, 100}};
  for (const auto& c : kScheduled) EXPECT_EQ(GetLinkReconnectTime(c.failures, "gsm1"), now + c.wait) << c.failures;
  // Another link without InitRetryDelay keeps the simple rule.
  EXPECT_EQ(GetLinkReconnectTime(1, "gsm2"), now);
}

TEST_F(RetryRuleTest, AgeLimitCountsFromTheFileCreation) {
  std::string path = Data("Q/a.req");
  Put(path, "[SMS]\r\nPhoneNumber=1\r\n");
  // The fake clock stands at the file's creation.
  OpenFile f(path);
  int64_t created;
  ASSERT_EQ(GetQueueFileCreationTime(f.fd, &created), 1);
  clock_.Set(created);
  EXPECT_EQ(IsRetryMaxAgeExceeded(f.fd, nullptr), 0);
  clock_.Advance(1440LL * 60000);
  EXPECT_EQ(IsRetryMaxAgeExceeded(f.fd, nullptr), 0);
  clock_.Advance(1000);
  EXPECT_EQ(IsRetryMaxAgeExceeded(f.fd, nullptr), 1);
  SetIni("Modem - gsm1", "RetryMaxAge", "5000");
  EXPECT_EQ(IsRetryMaxAgeExceeded(f.fd, "gsm1"), 0);
  // Failures recorded later do not make the file younger.
  EXPECT_EQ(RecordFailedAttempt(f.fd, 1, nullptr), 1);
  EXPECT_EQ(IsRetryMaxAgeExceeded(f.fd, nullptr), 1);
  SetIni("SMSGW", "RetryMaxAge", "0");
  clock_.Set(created + 1000);
  EXPECT_EQ(IsRetryMaxAgeExceeded(f.fd, nullptr), 1);
  EXPECT_EQ(IsRetryMaxAgeExceeded(-1, nullptr), 0);
}

}  // namespace
