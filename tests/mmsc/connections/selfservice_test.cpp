// The self-service sites' rules free of the web port: the send limits and
// sign-up codes in virtual time, the operator sections and the rebuilt
// over-the-air request, the redirect and host rules, the SMS text filling
// and the phone settings pages built from small templates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "http/request.h"
#include "mmsc/connections/mmscadminpages.h"
#include "mmsc/connections/mmscoperators.h"
#include "mmsc/connections/mmscselfpages.h"
#include "mmsc/connections/mmscselfservice.h"
#include "mmsc/connections/selfservicelimits.h"
#include "platform/clock.h"
#include "tests/support/testsupport.h"

namespace {

// Installs a fake clock as the clock source, so the windows and lifetimes in these tests move only
// when a test calls Advance. Nothing sleeps, and a limit can be checked one millisecond before and
// exactly at its end.
class SelfServiceLimits : public ::testing::Test {
 protected:
  void SetUp() override { SetClockSource(&clock_); }
  // TearDown runs before the fixture's members are destroyed, so the clock source is reset while
  // clock_ still exists and no later test reads a dead clock.
  void TearDown() override { SetClockSource(nullptr); }
  FakeClock clock_;
};

TEST_F(SelfServiceLimits, SendLimitCountsPerKeyInItsWindow) {
  // Two sends per key in 60000 ms. The third Take is refused, another address has its own count,
  // and Release gives one send back, so exactly one more Take passes.
  SendLimit limit(2, 60000);
  EXPECT_TRUE(limit.Take("10.0.0.1"));
  EXPECT_TRUE(limit.Take("10.0.0.1"));
  EXPECT_FALSE(limit.Take("10.0.0.1"));
  EXPECT_TRUE(limit.Take("10.0.0.2"));
  limit.Release("10.0.0.1");
  EXPECT_TRUE(limit.Take("10.0.0.1"));
  EXPECT_FALSE(limit.Take("10.0.0.1"));
  // The counted sends were all made at time 0. At 59999 they still fill the window and at 60000
  // they have left it. A refused Take must not restart the window, or the last one here would fail
  // too.
  clock_.Advance(59999);
  EXPECT_FALSE(limit.Take("10.0.0.1"));
  clock_.Advance(1);
  EXPECT_TRUE(limit.Take("10.0.0.1"));
  // Keys compare without regard to case.
  SendLimit one(1, 1000);
  EXPECT_TRUE(one.Take("+44abc"));
  EXPECT_FALSE(one.Take("+44ABC"));
}

TEST_F(SelfServiceLimits, SendLimitTableStaysBounded) {
  SendLimit limit(1, 60000);
  // The loop adds ten more keys than the table may hold, and each must still be accepted: a full
  // table makes room and does not turn new senders away.
  for (size_t i = 0; i < kSelfServiceTableMax + 10; ++i) {
    ASSERT_TRUE(limit.Take("key" + std::to_string(i)));
  }
  // The newest keys are still held back; the oldest made room.
  EXPECT_FALSE(limit.Take("key" + std::to_string(kSelfServiceTableMax + 9)));
  // The clock has not moved, so key0 is still inside its 60000 ms. It is accepted only because its
  // entry was pushed out by later keys.
  EXPECT_TRUE(limit.Take("key0"));
}

TEST_F(SelfServiceLimits, SignupCodes) {
  // The counter stands in for the random source. Each code takes four draws, so draws 0 to 3 give
  // ABCD and draws 4 to 7 give EFGH, which makes the codes predictable.
  uint32_t next = 0;
  SignupCodes codes([&] { return next++; });
  SignupCodes::Request first = codes.Ask("+447700900123");
  ASSERT_TRUE(first.Send);
  EXPECT_EQ(first.Code, "ABCD");
  // A second request within 10 minutes sends nothing; the code holds.
  EXPECT_FALSE(codes.Ask("+447700900123").Send);
  // Letter case is ignored, and the code belongs to one number: the same code for the neighbouring
  // number is refused. A successful Check does not use the code up.
  EXPECT_TRUE(codes.Check("+447700900123", "abcd"));
  EXPECT_FALSE(codes.Check("+447700900124", "ABCD"));
  // After 10 minutes a request sends a new code; the old one is gone.
  clock_.Advance(kSelfServiceRepeatMs);
  SignupCodes::Request again = codes.Ask("+447700900123");
  ASSERT_TRUE(again.Send);
  EXPECT_EQ(again.Code, "EFGH");
  // At this moment ABCD is only 10 minutes old and would still be within its 15 minutes. It fails
  // because the new code replaced it, not because of its age.
  EXPECT_FALSE(codes.Check("+447700900123", "ABCD"));
  // The code lapses after 15 minutes.
  clock_.Advance(kSignupCodeLifeMs - 1);
  EXPECT_TRUE(codes.Check("+447700900123", "EFGH"));
  clock_.Advance(1);
  EXPECT_FALSE(codes.Check("+447700900123", "EFGH"));
  // Five wrong tries drop it, right ones in between do not count.
  SignupCodes::Request third = codes.Ask("+447700900123");
  ASSERT_TRUE(third.Send);
  // Makes one wrong try fewer than the limit, with a right one after each. If a right try reset
  // the count, the wrong try after the loop would be the first again and the code would survive
  // it.
  for (uint32_t i = 0; i + 1 < kSignupCodeTries; ++i) {
    EXPECT_FALSE(codes.Check("+447700900123", "ZZZZ"));
    EXPECT_TRUE(codes.Check("+447700900123", third.Code));
  }
  EXPECT_FALSE(codes.Check("+447700900123", "ZZZZ"));
  // Even the right code is refused now, because the last allowed wrong try removed it.
  EXPECT_FALSE(codes.Check("+447700900123", third.Code));
  // A dropped code lets a new request send at once.
  EXPECT_TRUE(codes.Ask("+447700900123").Send);
  codes.Drop("+447700900123");
  EXPECT_FALSE(codes.Check("+447700900123", "QRST"));
}

TEST(SelfService, OperatorSectionApplies) {
  struct Case {
    const char* section;
    const char* number;
    bool applies;
  };
  // The part before the first hyphen, without trailing blanks, must be a prefix of the number,
  // compared without regard to case. A section without a hyphen is all prefix. An empty prefix
  // applies to no number instead of to all, and a prefix one digit longer than the number does not
  // match.
  const std::vector<Case> cases = {
      {"+44-Demo", "+447700900123", true},   {"+44-Demo", "+4544", false},
      {"+44", "+447700900123", true},        {"+44  -Demo", "+447700900123", true},
      {"-Demo", "+447700900123", false},     {"", "+44", false},
      {"+4477009001234-x", "+447700900123", false}, {"ab-x", "AB123", true},
      {"+447700900123", "+447700900123", true},
  };
  for (const Case& c : cases) EXPECT_EQ(OperatorSectionApplies(c.section, c.number), c.applies) << c.section;
}

// Two sections for the same +44 prefix, told apart by bearer; their order matters because the
// first is taken when the query names none. A value wrapped in @@ is a field the user fills in,
// with the text between as its label. The Phone key is there to show that it is left out of a
// rebuilt request.
std::vector<OperatorSection> DemoSections() {
  return {{"+44-Demo GPRS",
           {{"Country", "UK"},
            {"OTA_BEARER", "GPRS"},
            {"OTA_GPRS_ACCESSPOINTNAME", "mms.a"},
            {"OTA_BOOKMARK", "@@Bookmark name@@"},
            {"Phone", "+1999"}}},
          {"+44-Demo CSD", {{"OTA_BEARER", "CSD"}, {"OTA_CSD_DIALSTRING", "+441"}}}};
}

TEST(SelfService, OverTheAirRequestIsRebuilt) {
  const std::vector<OperatorSection> sections = DemoSections();
  const std::string own = "+447700900123";
  struct Case {
    std::string query;
    bool taken;
    std::string sent;
  };
  // The output follows the section's keys in their order, not the query. In the first case Sender
  // and UDH vanish, Country and the access point come from the section, and only the bookmark is
  // taken from the user: "My+mail" is decoded and written again as "My%20mail". A bookmark the
  // query does not give is omitted. The number must occur exactly once under any letter case, so a
  // repeated one is refused even when both values are the own number.
  const std::vector<Case> cases = {
      // The own number: rebuilt from the first section's keys.
      {"PhoneNumber=%2B447700900123&OTA_BEARER=GPRS&OTA_BOOKMARK=My+mail&Sender=x&UDH=0605",
       true,
       "PhoneNumber=%2B447700900123&Country=UK&OTA_BEARER=GPRS&OTA_GPRS_ACCESSPOINTNAME=mms.a&OTA_BOOKMARK=My%20mail"},
      // Phone (which the gateway reads first) is dropped, also a section's.
      {"Phone=%2B15550001&PhoneNumber=%2B447700900123&OTA_BEARER=CSD&OTA_CSD_DIALSTRING=%2B441", true,
       "PhoneNumber=%2B447700900123&OTA_BEARER=CSD&OTA_CSD_DIALSTRING=%2B441"},
      // A forged hidden value does not reach the gateway.
      {"PhoneNumber=%2B447700900123&OTA_GPRS_ACCESSPOINTNAME=evil", true,
       "PhoneNumber=%2B447700900123&Country=UK&OTA_BEARER=GPRS&OTA_GPRS_ACCESSPOINTNAME=mms.a"},
      // The query ends at a blank.
      {"PhoneNumber=%2B447700900123 HTTP/1.0", true,
       "PhoneNumber=%2B447700900123&Country=UK&OTA_BEARER=GPRS&OTA_GPRS_ACCESSPOINTNAME=mms.a"},
      {"PhoneNumber=%2B15550001", false, ""},
      {"PhoneNumber=%2B447700900123&PhoneNumber=%2B15550001", false, ""},
      {"phonenumber=%2B447700900123&PHONENUMBER=%2B447700900123", false, ""},
      {"Phone=%2B447700900123", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string out, why;
    // The output is compared for refused queries as well, where it has to stay empty, so that no
    // half-built request is left for a caller to send on.
    EXPECT_EQ(RebuildOtaQuery(c.query, own, sections, &out, &why), c.taken) << c.query;
    EXPECT_EQ(out, c.sent) << c.query;
    if (!c.taken) {
      EXPECT_FALSE(why.empty());
    }
  }
  std::string out, why;
  // The number is right here, but with no section there is nothing to rebuild from, so the request
  // is refused with a reason of its own.
  EXPECT_FALSE(RebuildOtaQuery("PhoneNumber=%2B447700900123", own, {}, &out, &why));
  EXPECT_EQ(why, "No phone settings are defined for your phone number");
}

TEST(SelfService, RedirectsAndHosts) {
  EXPECT_TRUE(IsAllowedRedirect("http://portal.example/", "http://portal.example/"));
  EXPECT_TRUE(IsAllowedRedirect("/SIGNUP", ""));
  // A leading slash alone does not make a target local. Browsers read "//host" as another host and
  // treat a backslash like a slash, and a line break would start a new header line in the
  // response.
  for (const char* bad : {"http://evil.example/", "//evil.example/", "/\\evil", "/a\r\nSet-Cookie: x", "", "javascript:x"}) {
    EXPECT_FALSE(IsAllowedRedirect(bad, "http://portal.example/")) << bad;
  }
  const std::string name = "mmsc.example";
  struct Case {
    const char* host;
    const char* location;
  };
  // A well-formed Host value is used as it came, with its port and letter case. A slash, an at
  // sign, a port that is empty or not all digits, or an empty host name makes the location fall
  // back to the configured name without a port.
  const std::vector<Case> cases = {
      {"127.0.0.1:8080", "http://127.0.0.1:8080/USER"},
      {"MMS.Example.com", "http://MMS.Example.com/USER"},
      {"evil.example/x", "http://mmsc.example/USER"},
      {"a@b", "http://mmsc.example/USER"},
      {"host:80x", "http://mmsc.example/USER"},
      {"host:", "http://mmsc.example/USER"},
      {":80", "http://mmsc.example/USER"},
      {"", "http://mmsc.example/USER"},
  };
  for (const Case& c : cases) {
    std::string host = c.host;
    EXPECT_EQ(UserPagesLocation(&host, name), c.location) << c.host;
  }
  // A null pointer stands for a request without a Host header and takes the same fallback.
  EXPECT_EQ(UserPagesLocation(nullptr, name), "http://mmsc.example/USER");
}

TEST(SelfService, NumbersAndSmsTexts) {
  for (const char* good : {"+447700900123", "+12125551210"}) EXPECT_TRUE(IsInternationalNumber(good)) << good;
  // A plus sign must be followed by digits only, the first of them not 0, since no country code
  // starts with 0. A lone plus is refused too.
  for (const char* bad : {"447700900123", "+0447700900123", "+44 7700900123", "+44a", "+", ""}) {
    EXPECT_FALSE(IsInternationalNumber(bad)) << bad;
  }
  // Filled-in values are not searched again. The user name is itself "@@Password@@" and stays that
  // way in the result, so a chosen name cannot pull the password into its own place.
  EXPECT_EQ(FillSmsText(kDefaultPasswordTemplate, {{"@@SystemTitle@@", "Demo MMS"},
                                                    {"@@UserName@@", "@@Password@@"},
                                                    {"@@Password@@", "pw"}}),
            "Demo MMS Login -- Username: @@Password@@  Password: pw");
  // Placeholder names match without regard to case, the text is cut at 1023 characters, and a
  // blank is encoded as %20 and not as a plus sign.
  EXPECT_EQ(FillSmsText("code @@authcode@@.", {{"@@AUTHCODE@@", "ABCD"}}), "code ABCD.");
  EXPECT_EQ(FillSmsText(std::string(2000, 'x'), {}).size(), 1023u);
  EXPECT_EQ(PercentEncode("+44 a&b=c/~"), "%2B44%20a%26b%3Dc%2F~");
}

class SelfPages : public ::testing::Test {
 protected:
  // Writes the template to a file, builds the page from its descriptor and returns what follows
  // the fixed page head, so the tests compare only the template's part. The phone number contains
  // angle brackets to show that filled-in values are escaped.
  std::string Page(const std::string& text, const std::vector<OperatorSection>& sections, bool manual) {
    std::string path = dir_.File("t" + std::to_string(n_++) + ".htm");
    EXPECT_TRUE(testsupport::WriteFileText(path, text));
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    std::string page = BuildOperatorPage(fd, {{"@@PhoneNumber@@", "+44<7>"}}, "", sections, manual);
    close(fd);
    std::string head = kMmscAdminPageHead;
    EXPECT_EQ(page.substr(0, head.size()), head);
    return page.substr(head.size());
  }
  testsupport::TempDir dir_;
  // Gives each template its own file name, as one test builds several pages in the same directory.
  int n_ = 0;
};

TEST_F(SelfPages, OperatorBlocks) {
  // The block between the two list marks is repeated for each operator. Within it, a line ending
  // in the hidden mark is repeated for each key with a plain value, and a line ending in the
  // visible mark for each key whose value is an @@label@@. The marks themselves leave no trace,
  // and line ends become CRLF.
  const std::string text =
      "top @@PhoneNumber@@\n@@BeginOperatorList@@\n<H2>@@OperatorName@@ @@OperatorCountry@@</H2>\n"
      "<I N=\"@@OTANAME@@\" V=\"@@OTAVALUE@@\">@@IncludeOTAHidden@@\n"
      "<L>@@OTAVALUE@@ <T N=\"@@OTANAME@@\">@@IncludeOTAVisible@@\n@@EndOperatorList@@\nend\n";
  std::vector<OperatorSection> sections = DemoSections();
  // Only the first section gets an Operator key, so its heading reads "A&amp;B UK" with the
  // ampersand escaped, while the second has neither name nor country and shows an empty heading.
  sections[0].Keys.push_back({"Operator", "A&B"});
  std::string ota = Page(text, sections, false);
  EXPECT_EQ(ota,
            "top +44&lt;7&gt;\r\n<H2>A&amp;B UK</H2>\r\n"
            "<I N=\"Country\" V=\"UK\">\r\n<I N=\"OTA_BEARER\" V=\"GPRS\">\r\n"
            "<I N=\"OTA_GPRS_ACCESSPOINTNAME\" V=\"mms.a\">\r\n<I N=\"Phone\" V=\"+1999\">\r\n"
            "<I N=\"Operator\" V=\"A&amp;B\">\r\n"
            "<L>Bookmark name <T N=\"OTA_BOOKMARK\">\r\n"
            "<H2> </H2>\r\n<I N=\"OTA_BEARER\" V=\"CSD\">\r\n<I N=\"OTA_CSD_DIALSTRING\" V=\"+441\">\r\nend\r\n");
  // The manual page: the CSD operator is left out; missing keys show
  // "(blank)".
  std::string manual = Page("@@BeginOperatorList@@\n@@OperatorName@@|@@OperatorAPN@@|@@OperatorUserName@@|"
                            "@@OperatorPassword@@|@@OperatorWAPGW@@\n@@EndOperatorList@@\n",
                            sections, true);
  // The access point comes from OTA_GPRS_ACCESSPOINTNAME. The missing user name and password read
  // "(blank)", but the gateway at the end of the line is simply empty.
  EXPECT_EQ(manual, "A&amp;B|mms.a|(blank)|(blank)|\r\n");
  // No operator: the block is left out.
  EXPECT_EQ(Page(text, {}, false), "top +44&lt;7&gt;\r\nend\r\n");
  // A template that could not be opened arrives as descriptor -1 and yields a complete 404
  // response instead of a page head with nothing after it.
  EXPECT_EQ(BuildOperatorPage(-1, {}, "", {}, false), "HTTP/1.0 404 File Not Found\r\n\r\n");
}

}  // namespace
