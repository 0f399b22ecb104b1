/*
 * Checks the rules that decide which link may send a message: first the text matching they rest
 * on, then whole decisions made from an INI configuration. The routing tests pass Configure a
 * numbered ModemN list with a section for each link, then ask about one link at a time, so a
 * message's destination shows only in the answers taken together. In those answers a service-type
 * route outranks the sender's own link, which outranks recipient patterns, where the longest match
 * wins. The last tests cover the pacing of submits and the error state that tells when a backup
 * link is needed.
 */
#include "gateway/links/routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/runtime.h"
#include "store/alerts.h"
#include "gateway/links/wildcard.h"
#include "tests/gateway/links/links_fixture.h"

namespace {

// A star settles for the first place where the text after it fits and never tries a later one.
// "*ab" therefore refuses "abab": the star stops at the first "ab" and the second is left over,
// while in "xab" nothing remains. Letters compare without regard to case.
TEST(WildcardMatchTest, PatternsMatchLeftToRightWithoutBacktracking) {
  struct Case {
    const char* pattern;
    const char* text;
    int match;
  } cases[] = {
      {"44*", "447700", 1},   {"*00", "447700", 1},   {"*7*", "123", 0},     {"*7*", "1273", 1},
      {"*7*", "7", 1},        {"4?7*", "447", 1},     {"4?7*", "4471", 1},   {"4?7*", "47", 0},
      {"*ab", "abab", 0},     {"*ab", "xab", 1},      {"A*", "a", 1},        {"", "", 1},
      {"", "a", 0},           {"*", "", 1},           {"*", "anything", 1},  {"+44*", "+447700", 1},
      {"+44*", "+337700", 0}, {"wap", "WAP", 1},      {"w?p", "WXP", 1},     {"abc", "ab", 0},
      {"ab", "abc", 0},       {"a**", "a", 0},        {"*?x", "zzz", 1},     {"a*b*c", "aXbYc", 1},
      {"a*b*c", "aXcYb", 0},  {"*B*", "abc", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
  EXPECT_EQ(WildcardMatch(nullptr, ""), 1);
  EXPECT_EQ(WildcardMatch("*", nullptr), 1);
  // A run longer than any fixed buffer is compared whole.
  std::string run(600, 'x');
  // The star skips "ab" and the 600 characters after it fit. The next check differs only in a
  // final y, so a comparison cut short at some buffer size would wrongly accept it.
  EXPECT_EQ(WildcardMatch(("*" + run).c_str(), ("ab" + run).c_str()), 1);
  EXPECT_EQ(WildcardMatch(("*" + run + "y").c_str(), ("ab" + run).c_str()), 0);
}

TEST(WildcardMatchTest, ListsStopAtTheFirstMatchingItem) {
  std::string list = "+33*, +4477*,+44*";
  EXPECT_EQ(WildcardMatchList(list.c_str(), "+447700"), 1);
  EXPECT_EQ(WildcardMatchList(list.c_str(), "+331"), 1);
  EXPECT_EQ(WildcardMatchList(list.c_str(), "+1"), 0);
  EXPECT_EQ(list, "+33*, +4477*,+44*");  // left as it was
  // An empty list still acts as one empty pattern, which matches empty text; a null list matches
  // nothing.
  EXPECT_EQ(WildcardMatchList("", ""), 1);
  EXPECT_EQ(WildcardMatchList(nullptr, "x"), 0);
}

// Blanks are skipped only after a comma. A blank before a comma belongs to the entry, so "a ,b"
// holds "a " and not "a", and a blank at the start of the list stays too. Two commas in a row hold
// an empty entry, which empty text finds.
TEST(IsInCommaListTest, EntriesAfterCommaAndBlanks) {
  struct Case {
    const char* text;
    const char* list;
    int found;
  } cases[] = {
      {"b", "a, b", 1},  {"B", "a,b", 1},     {"a", "a ,b", 0},   {"a ", "a ,b", 1},
      {"c", "a,b", 0},   {"b", "a,   b", 1},  {" a", " a,b", 1},  {"a", " a,b", 0},
      {"", "a,,b", 1},   {"ab", "a,b", 0},    {"+4470", "+4470", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsInCommaList(c.text, c.list), c.found) << "'" << c.text << "' in '" << c.list << "'";
  }
  EXPECT_EQ(IsInCommaList("a", nullptr), 0);
}

class RoutesTest : public LinkRulesTest {
 protected:
  // The defaults describe a text message from alice without sender or service type, so a row names
  // only what its case depends on.
  struct Message {
    const char* recipient;
    const char* link;
    int expected;
    const char* service_type = "";
    const char* sender = "";
    const char* account = "alice";
    int binary = 0;
  };
  void Check(const std::vector<Message>& cases) {
    for (const Message& m : cases) {
      // Passed only to fill the parameter; its value is checked in the test of the no-route flag.
      int32_t pref_only = -1;
      EXPECT_EQ(CheckRouteForLink(m.account, m.sender, m.recipient, m.binary, m.service_type, m.link,
                                  &pref_only),
                m.expected)
          << m.recipient << " on " << m.link << " (service type '" << m.service_type << "', sender '"
          << m.sender << "', account '" << m.account << "')";
    }
  }
};

// For +447700900123 both patterns fit, and the five characters of +447* beat the four of +44*. C
// has no route and is refused as long as another link's pattern fits. No pattern fits +33123456,
// so any of the three links may take it, those with routes included.
TEST_F(RoutesTest, TheMostSpecificPatternTakesTheMessage) {
  Configure(
      "[SMSGW]\nModem1=SMPP - A\nModem2=SMPP - B\nModem3=SMPP - C\n"
      "[SMPP - A]\nRoute1=+44*\n[SMPP - B]\nRoute1=+447*\n[SMPP - C]\nHost=x\n");
  Check({
      {"+447700900123", "SMPP - A", 0},
      {"+447700900123", "SMPP - B", 1},
      {"+447700900123", "SMPP - C", 0},
      {"+441234567", "SMPP - A", 1},
      {"+441234567", "SMPP - B", 0},
      {"+441234567", "SMPP - C", 0},
      {"+33123456", "SMPP - A", 1},
      {"+33123456", "smpp - b", 1},
      {"+33123456", "SMPP - C", 1},
  });
}

// A longer pattern must not hold a message back for a link that would refuse it, or no link would
// send it. For alice, B's +447* drops out because only bob may use B, which leaves A's +44* as the
// best match; for bob B wins and A refuses.
TEST_F(RoutesTest, AnotherLinksPatternCountsOnlyWhereThatLinkMayTakeTheMessage) {
  Configure(
      "[SMSGW]\nModem1=SMPP - A\nModem2=SMPP - B\nModem3=SMPP - T\n"
      "[SMPP - A]\nRoute1=+44*\n"
      "[SMPP - B]\nRoute1=+447*\nAllowedUserOnly=Yes\nAllowedUser1=bob\n"
      "[SMPP - T]\nRoute1=+4478*\nBinaryOrTextOnly=Binary\n");
  Check({
      {"+447700", "SMPP - A", 1},
      {"+447700", "SMPP - B", 0},
      {"+447700", "SMPP - B", 1, "", "", "bob"},
      {"+447700", "SMPP - A", 0, "", "", "bob"},
      {"+447800", "SMPP - T", 0},               // a text message
      {"+447800", "SMPP - T", 1, "", "", "x", 1},
      {"+447800", "SMPP - A", 0, "", "", "x", 1},
  });
}

// A link gives way only to a strictly longer pattern. If a tie counted as a loss, both links would
// refuse and the message would stay unsent.
TEST_F(RoutesTest, EquallyLongPatternsLetEachLinkTakeTheMessage) {
  Configure("[SMSGW]\nModem1=SMPP - A\nModem2=SMPP - B\n[SMPP - A]\nRoute1=+44*\n[SMPP - B]\nRoute1=+44*\n");
  Check({{"+4412", "SMPP - A", 1}, {"+4412", "SMPP - B", 1}});
}

TEST_F(RoutesTest, RoutePreferenceOnlyLinksAndTheNoRouteFlag) {
  Configure(
      "[SMSGW]\nModem1=SMPP - A\nModem2=SMPP - B\nModem3=SMPP - C\n"
      "[SMPP - A]\nRoute1=+44*\nRoutePrefOnly=Yes\n"
      "[SMPP - B]\nRoutePrefOnly=Yes\n"
      "[SMPP - C]\nRoute1=!+33*\n");
  // Starts at -1 so that the 0 after the first call proves the flag is written even when the link
  // accepts the message.
  int32_t flag = -1;
  EXPECT_EQ(CheckRouteForLink("alice", "", "+4412", 0, "", "SMPP - A", &flag), 1);
  EXPECT_EQ(flag, 0);
  // C is neither route-preference-only nor blocked for +1: A and B refuse,
  // and the message is not lost.
  EXPECT_EQ(CheckRouteForLink("alice", "", "+1555", 0, "", "SMPP - A", &flag), 0);
  // A refuses, but C can still carry +1555, so the flag stays 0. It becomes 1 only when the link
  // asked about takes nothing but its routes and no other link is left.
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(CheckRouteForLink("alice", "", "+1555", 0, "", "SMPP - C", &flag), 1);
  // +33: A and B take only their routes, C has it blocked: no link at all.
  EXPECT_EQ(CheckRouteForLink("alice", "", "+33123", 0, "", "SMPP - A", &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(CheckRouteForLink("alice", "", "+33123", 0, "", "SMPP - B", &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(CheckRouteForLink("alice", "", "+33123", 0, "", "SMPP - C", &flag), 0);
  EXPECT_EQ(flag, 0);  // C is no route-preference-only link
  // Without a flag to set, the answer is the same.
  EXPECT_EQ(CheckRouteForLink("alice", "", "+33123", 0, "", "SMPP - A", nullptr), 0);
}

// A leading ! blocks a pattern on that link alone. +447700 fits A's +44* but also its !+4477*, so
// A's route no longer counts and B may take the message without a route of its own. +447800 is not
// blocked, so A's route holds and B refuses.
TEST_F(RoutesTest, BlockedPatternsRefuseEvenWhereAnotherRouteMatches) {
  Configure(
      "[SMSGW]\nModem1=SMPP - A\nModem2=SMPP - B\n"
      "[SMPP - A]\nRoute1=+44*\nRoute2=!+4477*\n"
      "[SMPP - B]\nRoute1=!service_type=MMS\n");
  Check({
      {"+447700", "SMPP - A", 0},
      {"+447700", "SMPP - B", 1},
      {"+447800", "SMPP - A", 1},
      {"+447800", "SMPP - B", 0},
      {"+33", "SMPP - B", 0, "mms"},
      {"+33", "SMPP - A", 1, "MMS"},
  });
  // Here 1 means blocked, the opposite sense of CheckRouteForLink, where 1 means the link may
  // send.
  EXPECT_EQ(CheckBlockedRoute("SMPP - A", "+447700", ""), 1);
  EXPECT_EQ(CheckBlockedRoute("SMPP - A", "+447800", ""), 0);
  EXPECT_EQ(CheckBlockedRoute("SMPP - B", "+447700", "MMS"), 1);
  EXPECT_EQ(CheckBlockedRoute("SMPP - B", "+447700", "WAP"), 0);
}

// WAP fits both W's exact pattern and Y's W*, and the longer one wins, so W takes it. WEB fits
// only W*, so it goes to Y. Without a service type these routes do not apply, and X's +44*
// decides.
TEST_F(RoutesTest, ServiceTypeRoutes) {
  Configure(
      "[SMSGW]\nModem1=SMPP - W\nModem2=SMPP - X\nModem3=SMPP - Y\n"
      "[SMPP - W]\nRoute1=service_type=WAP\n"
      "[SMPP - X]\nRoute1=+44*\n"
      "[SMPP - Y]\nRoute1=SERVICE_TYPE=W*\nRoute2=foo=bar\n");
  Check({
      {"+447700", "SMPP - W", 0},
      {"+447700", "SMPP - W", 1, "WAP"},
      {"+447700", "SMPP - W", 1, "wap"},
      {"+447700", "SMPP - X", 0, "WAP"},  // routed to W, however well +44* fits
      {"+447700", "SMPP - X", 1},
      {"+447700", "SMPP - Y", 1, "WEB"},
      {"+447700", "SMPP - X", 0, "WEB"},
      {"+447700", "SMPP - Y", 0, ""},
  });
  // The longer of two matching service-type patterns wins.
  EXPECT_EQ(IsServiceTypeRouteForLink("SMPP - W", "WAP"), 1);
  // Y's W* does match WAP, but W's pattern is longer, so Y is told the type is routed elsewhere.
  EXPECT_EQ(IsServiceTypeRouteForLink("SMPP - Y", "WAP"), 0);
  EXPECT_EQ(IsServiceTypeRoutedElsewhere("SMPP - Y", "WAP"), 1);
  EXPECT_EQ(IsServiceTypeRoutedElsewhere("SMPP - X", "none"), 0);

  // With a leading = the pattern tests the named field instead of the recipient, so a recipient of
  // "WAP" does not satisfy service_type=WAP. The key is compared without regard to case. An
  // unknown key such as foo matches nothing, not even a recipient spelled exactly like the
  // pattern.
  struct Pattern {
    const char* pattern;
    const char* recipient;
    const char* service_type;
    int match;
  } patterns[] = {
      {"+44*", "+4412", "", 1},           {"=service_type=WAP", "", "wap", 1},
      {"=SERVICE_TYPE=W?P", "", "WEP", 1}, {"=service_type=WAP", "WAP", "", 0},
      {"=foo=bar", "", "bar", 0},          {"=foo=bar", "=foo=bar", "", 0},
  };
  for (const Pattern& p : patterns) {
    EXPECT_EQ(RoutePatternMatches(p.pattern, p.recipient, p.service_type), p.match) << p.pattern;
  }
}

// A link's own numbers come from PhoneNumber, which may be a comma list, or from SenderAddress.
// Sender +4470002 belongs to A, so A takes +447700 although B has a route for it. Sender +999
// belongs to no link, and the choice falls back to the recipient patterns.
TEST_F(RoutesTest, MessagesFromALinksOwnNumberLeaveThroughThatLink) {
  Configure(
      "[SMSGW]\nModem1=SMPP - A\nModem2=SMPP - B\nModem3=SMPP - W\n"
      "[SMPP - A]\nPhoneNumber=+4470001, +4470002\n"
      "[SMPP - B]\nSenderAddress=+4480001\nRoute1=+447*\n"
      "[SMPP - W]\nRoute1=service_type=WAP\n");
  Check({
      {"+447700", "SMPP - A", 1, "", "+4470002"},
      {"+447700", "SMPP - B", 0, "", "+4470002"},
      {"+447700", "SMPP - B", 1, "", "+4480001"},
      {"+447700", "SMPP - A", 0, "", "+4480001"},
      {"+337700", "SMPP - B", 1, "", "+4480001"},
      {"+447700", "SMPP - A", 0, "", "+999"},  // B's route decides
      {"+447700", "SMPP - B", 1, "", "+999"},
      // A service type routed to W beats the preferred sender.
      {"+447700", "SMPP - W", 1, "WAP", "+4470001"},
      {"+447700", "SMPP - A", 0, "WAP", "+4470001"},
  });
  EXPECT_EQ(IsPreferredSenderLink("+4470002", "smpp - a"), 1);
  EXPECT_EQ(IsPreferredSenderLink("+4470002", "SMPP - B"), 0);
}

// AllowedUserN is read up to the first gap: AllowedUser3 is absent, so carol in AllowedUser4 is
// not seen. The entry localsystem also admits names that continue with a dash, such as
// LocalSystem-web, but not localsystemx.
TEST_F(RoutesTest, AllowedUsersAndMessageKinds) {
  Configure(
      "[SMSGW]\nModem1=SMPP - A\nModem2=SMPP - Bin\nModem3=SMPP - Txt\n"
      "[SMPP - A]\nAllowedUserOnly=Yes\nAllowedUser1=localsystem\nAllowedUser2=alice\nAllowedUser4=carol\n"
      "[SMPP - Bin]\nBinaryOrTextOnly=binary\n[SMPP - Txt]\nBinaryOrTextOnly=Text\n");
  struct Case {
    const char* account;
    int allowed;
  } accounts[] = {
      {"localsystem", 1}, {"LocalSystem-web", 1}, {"localsystemx", 0}, {"alice", 1},
      {"ALICE", 1},       {"bob", 0},             {"carol", 0},        {"", 0},
  };
  for (const Case& c : accounts) {
    EXPECT_EQ(IsAllowedUserForLink(c.account, "SMPP - A"), c.allowed) << c.account;
    // No link here has a route, so the allowed-user list alone decides and both functions must
    // agree.
    EXPECT_EQ(CheckRouteForLink(c.account, "", "+44", 0, "", "SMPP - A", nullptr), c.allowed) << c.account;
  }
  EXPECT_EQ(IsAllowedUserForLink("bob", "SMPP - Bin"), 1);
  EXPECT_EQ(AllowsBinaryOrText("SMPP - Bin", 1), 1);
  EXPECT_EQ(AllowsBinaryOrText("SMPP - Bin", 0), 0);
  EXPECT_EQ(AllowsBinaryOrText("SMPP - Txt", 1), 0);
  EXPECT_EQ(AllowsBinaryOrText("SMPP - Txt", 0), 1);
  // A sets no BinaryOrTextOnly, so it accepts a binary message.
  EXPECT_EQ(AllowsBinaryOrText("SMPP - A", 1), 1);
}

// While SDK links are enabled, the recipients listed in [SDKLink] go to SDK links only, and SDK
// links take no others. The link need not be in the ModemN list: SDKLINK - VirtualSMSC is accepted
// as well.
TEST_F(RoutesTest, SdkClientRecipientsBelongToSdkLinks) {
  Configure(
      "[SMSGW]\nModem1=SMPP - A\nModem2=SDKLink - S\n"
      "[SDKLink]\n+4411=127.0.0.1:9000\n");
  Settings.SDKLinkEnabled = true;
  Check({
      {"+4411", "SDKLink - S", 1},
      {"+4411", "SDKLINK - VirtualSMSC", 1},
      {"+4411", "SMPP - A", 0},
      {"+4422", "SDKLink - S", 0},
      {"+4422", "SMPP - A", 1},
  });
  // With the switch off the [SDKLink] entries have no effect. Neither link has a route, so both
  // recipients are open to either.
  Settings.SDKLinkEnabled = false;
  Check({{"+4411", "SMPP - A", 1}, {"+4422", "SDKLink - S", 1}});
}

// A limit of n/s allows n submits in s seconds, and s is 1 when left out. The interval is s * 1000
// / n in whole milliseconds: 3/2 gives 2000 / 3 = 666, and 5000 gives 1000 / 5000 = 0. A blank
// right after the slash loses the period, so "2/ 4" counts as 2 a second, 500 ms. Zero, negative
// and non-numeric limits give 0.
TEST_F(RoutesTest, SendLimitsGiveTheIntervalBetweenSubmits) {
  struct Case {
    const char* limit;
    uint32_t ms;
  } cases[] = {
      {"10", 100}, {"1/5", 5000}, {"3/2", 666}, {"4", 250}, {"2/ 4", 500}, {"2 /4", 2000},
      {"0", 0},    {"0/5", 0},    {"x", 0},     {"", 0},    {"-5", 0},     {"5000", 0},
  };
  std::string ini = "[SMSGW]\nModem1=SMPP - A\n";
  // These links are not in the ModemN list; the interval depends only on the link's own section.
  for (size_t i = 0; i < std::size(cases); ++i) {
    ini += "[SMPP - L" + std::to_string(i) + "]\nSMSCSendLimit=" + cases[i].limit + "\n";
  }
  Configure(ini);
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string link = "SMPP - L" + std::to_string(i);
    EXPECT_EQ(GetSMSCSendInterval(link.c_str()), cases[i].ms) << "'" << cases[i].limit << "'";
  }
  EXPECT_EQ(GetSMSCSendInterval("SMPP - none"), 0u);

  // The link thread paces with the interval on the tick count.
  FakeClock& clock = UseFakeClock();
  uint32_t interval = GetSMSCSendInterval("SMPP - L3");  // "4" a second
  // Taken after the fake clock is in place, so that both readings come from the same clock.
  uint32_t last = GetTickCount32();
  EXPECT_EQ(IntervalElapsed(interval, &last), 0);
  clock.Advance(249);
  EXPECT_EQ(IntervalElapsed(interval, &last), 0);
  clock.Advance(1);
  // At exactly 250 ms the interval has passed, and the call moves last to the present, which is
  // why the same question asked again gives 0. A call that returns 0 leaves last alone; otherwise
  // the check at 249 ms would have restarted the wait.
  EXPECT_EQ(IntervalElapsed(interval, &last), 1);
  EXPECT_EQ(IntervalElapsed(interval, &last), 0);
  interval = GetSMSCSendInterval("SMPP - L1");  // 1 in 5 seconds
  clock.Advance(4999);
  // The 5000 ms count from the success above, so 4999 is one short.
  EXPECT_EQ(IntervalElapsed(interval, &last), 0);
  clock.Advance(1);
  EXPECT_EQ(IntervalElapsed(interval, &last), 1);
}

// Route R has the primaries P1 and P2, since route names compare without regard to case. K carries
// the same RouteName, but BackupForRoute keeps it out of the count. The missing Modem4 ends the
// link list before Modem5.
TEST_F(RoutesTest, BackupLinksStartWhenEveryPrimaryIsInError) {
  Configure(
      "[SMSGW]\nModem1=SMPP - P1\nModem2=SMPP - P2\nModem3=SMPP - K\nModem5=SMPP - Late\n"
      "[SMPP - P1]\nRouteName=R\n[SMPP - P2]\nRouteName=r\n"
      "[SMPP - K]\nRouteName=R\nBackupForRoute=R\n[SMPP - Late]\nRouteName=Q\n");
  EXPECT_EQ(IsPrimaryRouteInError("R"), 0);
  SetSMSCLinkError("SMPP - K", "Connection refused");  // a backup is no primary
  EXPECT_EQ(IsPrimaryRouteInError("R"), 0);
  SetSMSCLinkError("SMPP - P1", "Connection refused");
  EXPECT_EQ(IsLinkErrorClear("SMPP - P1"), 0);
  // P2 still works, so one failed primary does not put the route in error.
  EXPECT_EQ(IsPrimaryRouteInError("R"), 0);
  SetSMSCLinkError("SMPP - P2", "Bind failed");
  EXPECT_EQ(IsPrimaryRouteInError("R"), 1);
  // A route named like a link is that link.
  EXPECT_EQ(IsPrimaryRouteInError("SMPP - P2"), 1);
  // A null text clears the error, and one working primary is enough to bring the route back.
  SetSMSCLinkError("SMPP - P2", nullptr);
  EXPECT_EQ(IsPrimaryRouteInError("R"), 0);
  EXPECT_EQ(IsPrimaryRouteInError("smpp - p2"), 0);
  // An empty error file means in service.
  char path[1024];
  ASSERT_EQ(GetSMSCLinkErrorFileName("SMPP - P2", path, sizeof path), 1);
  Put(path, "");
  EXPECT_EQ(IsLinkErrorClear("SMPP - P2"), 1);
  // Links after the first empty ModemN are not configured; unknown routes are
  // not in error.
  EXPECT_EQ(IsConfiguredLinkName("SMPP - Late"), 0);
  EXPECT_EQ(IsConfiguredLinkName("smpp - k"), 1);
  EXPECT_EQ(IsConfiguredLinkName(""), 0);
  EXPECT_EQ(IsPrimaryRouteInError("Q"), 0);
  EXPECT_EQ(IsPrimaryRouteInError(""), 0);
}

}  // namespace
