// Outbound MMS routing on a fresh data folder: wildcard patterns, the
// routing table with its longest-pattern rule, preferred senders and list
// mode, phone number normalising, the routing callback's rules with route
// folders and the user store, and the routing web service on loopback
// (tests/peers/accounting_peer.py), whose queries Python's urllib.parse reads.
#include "mmsc/delivery/mmsrouting.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/runtime.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/core/preferredsenders.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/db/oxeldb.h"
#include "platform/paths.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/support/testsupport.h"

namespace {

class MmsRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    sqlSMSCMessageIdCloseAll();
    SetRoutingErrorStream(nullptr);
    SetPreferredSenders({});
    Configure("", "");
  }
  void TearDown() override {
    SetPreferredSenders({});
    SetRoutingErrorStream(stderr);
    ResetMmsRoutingCaches();
    sqlSMSCMessageIdCloseAll();
  }

  // MMSC.INI with these [MMSC] lines and [Outbound MMS Routing] lines.
  void Configure(const std::string& mmsc, const std::string& table) {
    std::string text = "[MMSC]\r\n" + mmsc;
    if (!table.empty()) text += "[Outbound MMS Routing]\r\n" + table;
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), text));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    ReloadMmscSettings();
    ResetMmsRoutingCaches();
  }

  void RouteFolder(const char* folder, const char* name, const std::string& ini) {
    std::string path = dir_.Path() + "/" + folder;
    mkdir(path.c_str(), 0770);
    path += std::string("/") + name;
    mkdir(path.c_str(), 0770);
    ASSERT_TRUE(testsupport::WriteFileText(path + "/VASP.INI", "[VASP]\r\n" + ini));
  }

  std::string Lookup(const char* sender, const char* recipient, const char* preferred = "", bool list = false,
                     bool defaults = true) {
    char route[kMmsRouteListSize] = "x";
    bool found = CheckOutboundRouting(sender, recipient, preferred, list, defaults, route, sizeof route);
    EXPECT_EQ(found, route[0] != '\0');
    return route;
  }

  std::string Callback(const char* account, const char* address, const char* vasp_sender = "",
                       const char* routing_sender = "", uint32_t size = 0) {
    char buffer[kMmsRoutingAddressSize];
    std::snprintf(buffer, sizeof buffer, "%s", address);
    MMSRoutingCallback(account, buffer, sizeof buffer, vasp_sender, routing_sender, size);
    return buffer;
  }

  std::vector<std::string> Route(const char* account, const std::vector<std::string>& entries) {
    std::vector<char*> list;
    for (const std::string& e : entries) {
      char* block = static_cast<char*>(GWmalloc(e.size() + 1));
      std::memcpy(block, e.c_str(), e.size() + 1);
      list.push_back(block);
    }
    RouteMMSRecipients(account, list.data(), static_cast<uint32_t>(list.size()), "", "", 1000);
    std::vector<std::string> out;
    for (char* block : list) {
      out.push_back(block);
      GWfree(block);
    }
    return out;
  }

  testsupport::TempDir dir_;
};

std::string CaptureErrorLines(const std::function<void()>& work) {
  char* text = nullptr;
  size_t length = 0;
  FILE* stream = open_memstream(&text, &length);
  SetRoutingErrorStream(stream);
  work();
  SetRoutingErrorStream(nullptr);
  std::fclose(stream);
  std::string out(text, length);
  std::free(text);
  return out;
}

}  // namespace

TEST(MmsPatterns, WildcardsWalkOnceWithoutBacktracking) {
  SetRoutingErrorStream(nullptr);
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"abc*", "abc", false},     {"abc*", "abcd", true},    {"a*c", "abxc", true},
      {"*b*d", "abcd", true},     {"a*c", "abcxc", false},   {"+44*", "+447700900123", true},
      {"+44*", "+4", false},      {"+4?7*", "+4477", true},  {"+4?7*", "+447", false},
      {"??", "ab", true},         {"??", "abc", false},      {"", "", true},
      {"", "a", false},           {"*", "", false},          {"*", "x", true},
      {"**", "anything", true},   {"*?", "a", true},         {"*@example.com", "joe@example.com", true},
      {"*@example.com", "joe@example.com.evil", false},     {"ABC", "abc", false},
      {"a*b*", "aXbY", true},     {"a*b", "ab", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
    EXPECT_EQ(CheckPatternMatch(c.pattern, c.text), c.match);
  }
  std::string long_pattern = "*" + std::string(600, 'x');
  std::string long_text = "yy" + std::string(600, 'x');
  EXPECT_TRUE(CheckPatternMatch(long_pattern.c_str(), long_text.c_str()));
}

TEST(MmsPatterns, EachOutcomeIsOneErrorStreamLine) {
  std::string lines = CaptureErrorLines([] {
    CheckPatternMatch("+44*", "+4471");
    CheckPatternMatch("+4471", "+4471");
    CheckPatternMatch("+33*", "+4471");
  });
  EXPECT_EQ(lines,
            "CheckPatternMatch:  Found Match1 - patternString=+44* - inString=+4471\r\n"
            "CheckPatternMatch:  Found Match2 - patternString=+4471 - inString=+4471\r\n"
            "CheckPatternMatch:  No Match - patternString=+33* - inString=+4471\r\n");
}

TEST_F(MmsRoutingTest, LongestPatternWinsAndTiesFollowTheRules) {
  Configure("", "UK=+44*,+3531*\r\nUKMobile=+447*\r\nFirst=+336*\r\nSecond=+336*\r\nMail=*@mail.example.com\r\n");
  struct Case {
    const char* recipient;
    const char* preferred;
    bool list;
    const char* route;
  } cases[] = {
      {"+447700900123", "", false, "UKMobile"},
      {"+441632960000", "", false, "UK"},
      {"+35312345", "", false, "UK"},
      {"+447700900123/TYPE=PLMN", "", false, "UKMobile"},
      {"+33612345678", "", false, "First"},
      {"+33612345678", "second", false, "Second"},
      {"+33612345678", "", true, "First:Second"},
      {"+33612345678", "Other", false, ""},
      {"+15550000", "", false, ""},
      {"Joe <joe@mail.example.com>", "", false, "Mail"},
      {"joe@other.example.com", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.recipient) + " " + c.preferred);
    EXPECT_EQ(Lookup("+15550001", c.recipient, c.preferred, c.list), c.route);
  }
}

TEST_F(MmsRoutingTest, EMailRecipientsSeeOnlyPatternsWithAnAt) {
  Configure("DefaultOutboundRoute=Fallback\r\n", "Everything=*\r\nMail=*@*\r\n");
  EXPECT_EQ(Lookup("+15550001", "joe@example.com"), "Mail");
  EXPECT_EQ(Lookup("+15550001", "+4412345678"), "Everything");
  Configure("DefaultOutboundRoute=Fallback\r\n", "Everything=*\r\n");
  // No default for a mail recipient.
  EXPECT_EQ(Lookup("+15550001", "joe@example.com"), "");
}

TEST_F(MmsRoutingTest, PreferredSendersLeaveOnlyByTheirRoutes) {
  Configure("", "UK=+44*\r\nBound=+4477*\r\n");
  SetPreferredSenders({"+15550001,Bound", "+15550002,Elsewhere"});
  EXPECT_EQ(Lookup("+15550001", "+447700900123"), "Bound");
  // A recipient only another route matches still leaves by the sender's route.
  EXPECT_EQ(Lookup("+15550001", "+441632960000"), "Bound");
  EXPECT_EQ(Lookup("+15550002", "+447700900123"), "Elsewhere");
  EXPECT_EQ(Lookup("+15550003", "+447700900123"), "Bound");
  char route[64];
  EXPECT_TRUE(FindPreferredSenderRoute("+15550001", "bound", route, sizeof route));
  EXPECT_STREQ(route, "Bound");
  EXPECT_FALSE(FindPreferredSenderRoute("+15550001", "UK", route, sizeof route));
}

TEST_F(MmsRoutingTest, DefaultRoutes) {
  Configure("DefaultOutboundRoute=Fallback\r\nSMSPushToExternalUsers=Yes\r\n", "UK=+44*\r\n");
  EXPECT_EQ(Lookup("+1", "+15550000"), "Fallback");
  EXPECT_EQ(Lookup("+1", "+15550000", "", false, false), "");
  Configure("SMSPushToExternalUsers=Yes\r\nWAPPushToExternalUsers=Yes\r\n", "UK=+44*\r\n");
  EXPECT_EQ(Lookup("+1", "+15550000"), "SMSPush");
  Configure("WAPPushToExternalUsers=Yes\r\n", "UK=+44*\r\n");
  EXPECT_EQ(Lookup("+1", "+15550000"), "WAPPush");
}

TEST_F(MmsRoutingTest, ANewTableIsTakenWhenTheSettingsChange) {
  std::string lines = CaptureErrorLines([&] {
    Configure("", "Old=+44*\r\n");
    EXPECT_EQ(Lookup("+1", "+447700900123"), "Old");
    EXPECT_EQ(Lookup("+1", "+447700900123"), "Old");
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\n[Outbound MMS Routing]\r\nNew=+44*\r\n"));
    ReloadMmscSettings();
    EXPECT_EQ(Lookup("+1", "+447700900123"), "New");
    // The file taken away: the table stays as it was.
    std::remove(dir_.File("MMSC.INI").c_str());
    ReloadMmscSettings();
    EXPECT_EQ(Lookup("+1", "+447700900123"), "New");
  });
  size_t reloads = 0;
  for (size_t at = 0; (at = lines.find("Reloading Outbound MMS Routing Table\r\n", at)) != std::string::npos; ++at) {
    ++reloads;
  }
  EXPECT_EQ(reloads, 2u);
}

TEST_F(MmsRoutingTest, CountryCodes) {
  struct Case {
    const char* number;
    const char* code;
  } cases[] = {{"+15551234", "+1"},   {"+79001234", "+7"},   {"+447700", "+44"}, {"+2125551", "+212"},
               {"+35312345", "+353"}, {"+8613800", "+86"},   {"+8525555", "+852"}, {"+9991234", "+999"},
               {"+4", ""},            {"447700", ""},        {"+", ""},          {"+0123", ""},
               {"+21", ""},           {"+2a", ""}};
  for (const Case& c : cases) {
    char code[8] = "x";
    GetCountryCode(c.number, code, sizeof code);
    EXPECT_STREQ(code, c.code) << c.number;
  }
  EXPECT_EQ(LeadingNumberLength("+4477x9"), 5);
  EXPECT_EQ(LeadingNumberLength("12345"), 5);
  EXPECT_EQ(LeadingNumberLength("abc"), 0);
}

TEST_F(MmsRoutingTest, NumbersAreMadeInternational) {
  struct Case {
    const char* settings;
    const char* reference;
    const char* number;
    const char* result;
  } cases[] = {
      {"", "+447700900001", "07700900123", "+447700900123"},
      {"", "+447700900001", "00331234567", "+331234567"},
      {"", "+447700900001", "447700900123", "+447700900123"},
      {"", "+447700900001", "7700900123", "+447700900123"},
      {"", "+447700900001", "+33612345678", "+33612345678"},
      {"", "+447700900001", "12345", "12345"},
      {"ShortCodeMaxLength=3\r\n", "+447700900001", "12345", "+4412345"},
      {"", "+15550000001", "01133612345678", "+33612345678"},
      {"", "+33612345678", "01133612345678", "+331133612345678"},
      {"", "447700900001", "07700900123", "07700900123"},
      {"", "+447700900001", "joe@example.com", "joe@example.com"},
      {"ShortCodeMaxLength=0\r\n", "+447700900001", "joe@example.com", "joe@example.com"},
      {"MSISDNHeaderLocalPrefix44=9\r\n", "+447700900001", "97700900123", "+447700900123"},
      {"MSISDNHeaderDNCode=55\r\nMSISDNHeaderDNOffsetMin=1\r\nMSISDNHeaderDNOffsetMax=2\r\n", "+447700900001",
       "0557700900123", "+447700900123"},
      {"MSISDNHeaderDNCode=55\r\nMSISDNHeaderDNOffsetMin=3\r\nMSISDNHeaderDNOffsetMax=4\r\n", "+447700900001",
       "0557700900123", "+44557700900123"},
      {"LocalNumberMaxLength=7\r\nLocalNumberPrefix=020\r\n", "+442079460001", "7946123", "+44207946123"},
      {"LocalNumberMaxLength=7\r\nCityCodeLength=3\r\n", "+441619460001", "7946123", "+441617946123"},
      {"LocalNumberMaxLength=7\r\nCityCodeLength=3\r\n", "+4416194600012", "7946123", "+447946123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.reference + " " + c.number);
    Configure(c.settings, "");
    char number[kMmsRoutingAddressSize];
    std::snprintf(number, sizeof number, "%s", c.number);
    NormalizePhoneNumber(c.reference, number, sizeof number);
    EXPECT_STREQ(number, c.result);
  }
  // A number of 200 digits stays within its buffer.
  Configure("", "");
  std::string digits(200, '7');
  char small[64];
  std::snprintf(small, sizeof small, "0%s", digits.c_str());
  NormalizePhoneNumber("+447700900001", small, sizeof small);
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
  EXPECT_EQ(std::string(small).substr(0, 4), "+447");
}

TEST_F(MmsRoutingTest, RecipientPrefixConversions) {
  Configure("MSISDNRecipientPrefixConvert=+4479:+4478, noColon,+33:,  +1555:+1666\r\n", "");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"+447912345", "+447812345"}, {"+33612345", "612345"}, {"+15551234", "+16661234"},
               {"+4912345", "+4912345"},     {"", ""}};
  for (const Case& c : cases) {
    char number[64];
    std::snprintf(number, sizeof number, "%s", c.in);
    ConvertRecipientPrefix(number, sizeof number);
    EXPECT_STREQ(number, c.out) << c.in;
  }
}

TEST_F(MmsRoutingTest, CallbackRulesInOrder) {
  Configure("SystemUser1=reports\r\nSystemUser2=billing\r\n",
            "ToVasp=+4477*\r\nLegacy=+4478*\r\nBlocked=+4479*\r\nPushed=+4470*\r\nMany=+4471*\r\nMore=+4471*\r\n");
  RouteFolder("VASPOUT", "Legacy", "Protocol=SMS\r\n");
  RouteFolder("VASPOUT", "Blocked", "Protocol=BlockMessage\r\n");
  RouteFolder("VASPOUT", "Pushed", "Protocol=smspush\r\n");
  RouteFolder("VASPOUT", "ToVasp", "Protocol=MM7\r\n");
  RouteFolder("VASPIN", "ownrouting", "MMSRouting=Yes\r\n");
  MmscUserRecord user{};
  std::snprintf(user.PhoneNumber, sizeof user.PhoneNumber, "%s", "+447700900555");
  ASSERT_EQ(MMSCAddUser(&user), 1);
  struct Case {
    const char* account;
    const char* address;
    const char* result;
  } cases[] = {
      {"+15550001", "joe@example.com", "joe@example.com"},
      {"localsystem", "+447700900123/TYPE=VASP:Other", "+447700900123/TYPE=VASP:Other"},
      {"+15550001", "+447700900555", "+447700900555/TYPE=PLMN"},
      {"+15550001", "+447700900555/TYPE=PLMN", "+447700900555/TYPE=PLMN"},
      {"+15550001", "reports", "reports"},
      {"+15550001", "system-user", "system-user"},
      {"VASP:ownrouting", "+447700900123", "+447700900123/TYPE=PLMN"},
      {"VASP:../ownrouting", "+447700900123", "+447700900123/TYPE=VASP:ToVasp"},
      {"+15550001", "+447700900123", "+447700900123/TYPE=VASP:ToVasp"},
      {"+15550001", "+447800900123", "+447800900123/TYPE=SMS::Legacy"},
      {"+15550001", "+447900900123", "+447900900123/TYPE=DENY"},
      {"+15550001", "+447000900123", "+447000900123/TYPE=SMSP"},
      {"+15550001", "+447100900123", "+447100900123/TYPE=VASP:Many:More"},
      {"+15550001", "+15550000", "+15550000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account) + " " + c.address);
    EXPECT_EQ(Callback(c.account, c.address), c.result);
  }
  Configure("ForceRoutingCallback=Yes\r\n", "ToVasp=+4477*\r\n");
  EXPECT_EQ(Callback("+15550001", "+447700900555"), "+447700900555/TYPE=VASP:ToVasp");
  EXPECT_FALSE(IsLocalMMSCUser("+447700900555"));
  Configure("", "");
  EXPECT_TRUE(IsLocalMMSCUser("+447700900555/TYPE=PLMN"));
  ASSERT_EQ(MMSCDeleteUser("+447700900555"), 1);
}

TEST_F(MmsRoutingTest, RecipientListsAreRoutedInPlace) {
  Configure("", "ToVasp=+4477*\r\nBlocked=+4479*\r\n");
  RouteFolder("VASPOUT", "Blocked", "Protocol=BlockMessage\r\n");
  std::vector<std::string> from_phone =
      Route("+447700900001", {"TO:07700900123", " cc: +447900900123", "BCC:+15550000", "D-TO:+447700900123",
                              "To:joe@example.com", "+447900900124/TYPE=PLMN", "+447900900125/TYPE=VASP:Open",
                              "+447700900126/TYPE=WAPP:../../template"});
  EXPECT_EQ(from_phone, (std::vector<std::string>{
                            "TO:+447700900123/TYPE=VASP:ToVasp", " cc: +447900900123/TYPE=DENY", "BCC:+15550000/TYPE=PLMN",
                            "D-TO:+447700900123", "To:joe@example.com", "+447900900124/TYPE=DENY",
                            "+447900900125/TYPE=DENY", "+447700900126/TYPE=VASP:ToVasp"}));
  // The MMSC's own submissions keep the route they name.
  std::vector<std::string> own = Route("localsystem-reports", {"+447900900125/TYPE=VASP:Open", "TO:+447900900126"});
  EXPECT_EQ(own, (std::vector<std::string>{"+447900900125/TYPE=VASP:Open", "TO:+447900900126/TYPE=DENY"}));
}

TEST_F(MmsRoutingTest, CachedProfileValuesFollowTheFileAfterTheirLook) {
  FakeClock clock;
  SetClockSource(&clock);
  RouteFolder("VASPOUT", "R", "Protocol=MM7\r\n");
  std::string ini = dir_.File("VASPOUT/R/VASP.INI");
  char value[251];
  EXPECT_EQ(GetCachedProfileString("VASP", "Protocol", "", value, sizeof value, ini.c_str()), 3u);
  EXPECT_STREQ(value, "MM7");
  ASSERT_TRUE(testsupport::WriteFileText(ini, "[VASP]\r\nProtocol=SMS\r\n"));
  GetCachedProfileString("VASP", "Protocol", "", value, sizeof value, ini.c_str());
  EXPECT_STREQ(value, "MM7");
  clock.Advance(15000);
  GetCachedProfileString("VASP", "Protocol", "", value, sizeof value, ini.c_str());
  EXPECT_STREQ(value, "SMS");
  GetCachedProfileString("VASP", "Missing", "dflt", value, sizeof value, ini.c_str());
  EXPECT_STREQ(value, "dflt");
  Configure("DomainName=mms.example.com\r\n", "");
  GetCachedProfileString("MMSC", "DomainName", "", value, sizeof value, dir_.File("MMSC.INI").c_str());
  EXPECT_STREQ(value, "mms.example.com");
  SetClockSource(nullptr);
}

// ---- The routing service -------------------------------------------------------------------

namespace {

// The query items of a request head as Python's urllib.parse reads them,
// one "name=value" a line.
std::string QueryItems(const std::string& head) {
  return Python(
      "import sys, urllib.parse\n"
      "line = sys.stdin.read().split('\\r\\n')[0]\n"
      "target = line.split(' ')[1]\n"
      "for k, v in urllib.parse.parse_qsl(urllib.parse.urlsplit(target).query, keep_blank_values=True):\n"
      "    print(k + '=' + v)\n",
      {}, head);
}

}  // namespace

TEST_F(MmsRoutingTest, RoutingServiceAnswersOnOneKeptAliveConnection) {
  testsupport::PeerScript peer;
  ASSERT_TRUE(peer.Start("accounting_peer.py"));
  std::string url = peer.Url("/reply/Route%3D%20%20BlockMessage%20trailing");
  Configure("MMSRoutingURL=" + url + "\r\n", "ToVasp=+4477*\r\n");
  EXPECT_EQ(Callback("+15550001", "+447700900123", "", "", 2048), "+447700900123/TYPE=DENY");
  EXPECT_EQ(Callback("VASP:acme", "+447700900124", "Acme Sender/TYPE=PLMN"), "+447700900124/TYPE=DENY");
  std::vector<std::string> heads = peer.Requests();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(QueryItems(heads[0]), "Type=MMSRouteCheck\nFrom=+15550001\nTo=+447700900123\nSize=2048\n");
  EXPECT_EQ(QueryItems(heads[1]), "Type=MMSRouteCheck\nFrom=Acme Sender\nVASPIN=acme\nTo=+447700900124\n");
  EXPECT_EQ(peer.Records("CONN").size(), 1u);
}

TEST_F(MmsRoutingTest, RoutingServiceWithoutAnAnswerFallsBackToTheTable) {
  testsupport::PeerScript peer;
  ASSERT_TRUE(peer.Start("accounting_peer.py"));
  Configure("MMSRoutingURL=" + peer.Url("/q?x=1") + "\r\nRoutingKeepAlive=No\r\n", "ToVasp=+4477*\r\n");
  // An empty answer, and a service that is not there.
  EXPECT_EQ(Callback("+15550001", "+447700900123", "sender@example.com"), "+447700900123/TYPE=VASP:ToVasp");
  std::vector<std::string> heads = peer.Requests();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(QueryItems(heads[0]), "x=1\nType=MMSRouteCheck\nFrom=+15550001\nTo=+447700900123\n"
                                  "VaspSender=sender@example.com\n");
  int closed = testsupport::FreeLoopbackPort();
  Configure("MMSRoutingURL=http://127.0.0.1:" + std::to_string(closed) + "/route\r\n", "ToVasp=+4477*\r\n");
  EXPECT_EQ(Callback("+15550001", "+447700900123"), "+447700900123/TYPE=VASP:ToVasp");
}

TEST_F(MmsRoutingTest, PasswordsOfTheServiceUrlStayOutOfTheLog) {
  testsupport::PeerScript peer;
  ASSERT_TRUE(peer.Start("accounting_peer.py"));
  std::string url = "http://route:Secret-One@127.0.0.1:" + std::to_string(peer.Port()) +
                    "/reply/Route%3DBlockMessage?password=Secret-Two";
  Configure("MMSRoutingURL=" + url + "\r\n", "");
  Runtime.Debug = 1;
  SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
  EXPECT_EQ(Callback("+15550001", "+447700900123"), "+447700900123/TYPE=DENY");
  CloseDebugLog();
  Runtime.Debug = 0;
  std::string log;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &log));
  EXPECT_NE(log.find("MMSRoutingCallback"), std::string::npos);
  EXPECT_EQ(log.find("Secret-One"), std::string::npos);
  EXPECT_EQ(log.find("Secret-Two"), std::string::npos);
  ASSERT_EQ(peer.Requests().size(), 1u);
}

TEST(MmsRoutingReply, OnlyTheRouteWordIsRead) {
  struct Case {
    std::string body;
    bool found;
    const char* route;
  } cases[] = {
      {"Route=Alpha", true, "Alpha"},
      {"xx ROUTE=  Beta<br>", true, "Beta"},
      {std::string("\0\0route=Gamma\0tail", 18), true, "Gamma"},
      {"Route=", true, ""},
      {"Rout=Alpha", false, ""},
      {"", false, ""},
      {"Route=" + std::string(2000, 'z'), true, nullptr},
  };
  for (const Case& c : cases) {
    char route[kMmsRouteListSize] = "x";
    EXPECT_EQ(ParseRoutingReply(c.body.data(), c.body.size(), route, sizeof route), c.found);
    if (c.route) {
      EXPECT_STREQ(route, c.route);
    } else {
      EXPECT_EQ(std::strlen(route), 1023u);
    }
  }
}
