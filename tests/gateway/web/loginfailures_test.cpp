// The pause of failed web logins: counted per account and per client address,
// set back for its own account alone by a good login, forgotten after a
// quiet spell (in virtual time), capped, and bounded in memory.

#include "gateway/web/loginfailures.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"

namespace {

class LoginFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClockSource(&clock_);
    ResetFailedWebLogins();
  }
  void TearDown() override {
    ResetFailedWebLogins();
    SetClockSource(nullptr);
  }
  FakeClock clock_;
};

TEST_F(LoginFailuresTest, EachAccountAndEachAddressHasItsOwnCount) {
  struct Step {
    enum { Fail, Good, Wait } kind;
    const char* user;
    const char* address;
    uint32_t pause;  // of a failure
  } kSteps[] = {
      {Step::Fail, "alice", "10.0.0.1", 1},
      {Step::Fail, "ALICE", "10.0.0.2", 2},   // the same account, any case, from elsewhere
      {Step::Fail, "bob", "10.0.0.3", 1},     // another account from another address starts at 1
      {Step::Good, "carol", "10.0.0.1", 0},   // another account's good login ...
      {Step::Fail, "alice", "10.0.0.4", 3},   // ... leaves alice's count alone
      {Step::Good, "alice", "10.0.0.4", 0},   // her own good login sets it back
      {Step::Fail, "alice", "10.0.0.5", 1},
      {Step::Fail, "dave", "10.0.0.3", 2},    // one address guessing many accounts is slowed
      {Step::Fail, "erin", "10.0.0.3", 3},
      {Step::Wait, "", "", 0},                // a quiet quarter of an hour
      {Step::Fail, "erin", "10.0.0.3", 1},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(std::string(s.user) + " " + s.address);
    switch (s.kind) {
      case Step::Fail:
        EXPECT_EQ(RecordFailedWebLogin(s.user, s.address), s.pause);
        break;
      case Step::Good:
        RecordGoodWebLogin(s.user);
        break;
      case Step::Wait:
        clock_.Advance(15 * 60 * 1000);
        break;
    }
  }
}

TEST_F(LoginFailuresTest, ThePauseStopsAtAHundredSecondsAndMemoryIsBounded) {
  uint32_t pause = 0;
  for (int i = 0; i < 150; ++i) pause = RecordFailedWebLogin("alice", "10.0.0.1");
  EXPECT_EQ(pause, 100u);
  // Many accounts named once each from many addresses: the busiest count is
  // kept while the table stays bounded.
  for (int i = 0; i < 5000; ++i) {
    RecordFailedWebLogin(("user" + std::to_string(i)).c_str(), ("10.1." + std::to_string(i)).c_str());
  }
  uint32_t of_address = 0;
  EXPECT_EQ(GetFailedWebLogins("alice", "10.0.0.1", &of_address), 150u);
  EXPECT_EQ(of_address, 150u);
}

}  // namespace
