// Mail sent on as SMS: the text and segment plan as tables, the readers of
// a mail's plain text (MIME structure, header file), and router passes over
// MMSCIN with the SMS step plugged in, whose queue files Python reads back
// (septets unpacked after the header's fill bits, UCS-2 through UTF-16).
#include "mmsc/connections/mailtosms.h"
#include "mmsc/connections/mailtomms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "mmsc/connections/mailtosmsmail.h"
#include "mmsc/connections/mailtosmstext.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/mailqueuefile.h"
#include "store/quota.h"
#include "tests/support/testsupport.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Octets of n septets packed behind a header of header_octets octets.
size_t PackedOctets(size_t n, int header_octets) {
  // Septets must start on a 7-bit boundary after the header. Six octets are 48 bits, so 1 fill bit
  // is needed, and 153 septets take (1 + 1071 + 7) / 8 = 134 octets, 140 with the header. Seven
  // octets are 56 bits and need none; the outer modulo turns the 7 into 0 there, and 152 septets
  // take 133 octets.
  size_t fill = (7 - (static_cast<size_t>(header_octets) * 8) % 7) % 7;
  return (fill + 7 * n + 7) / 8;
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A lone message holds 160 septets or 70 Unicode units. With a header the room per segment falls
// to 153 or 67, and with 16-bit references to 152 or 66. So 306 characters that would fill two
// ordinary segments lose their last two when each holds 152.
TEST(MailSmsPlan, LengthsSegmentsAndHeaders) {
  const std::string cyrillic = "\xD0\x96";  // one UCS-2 unit, needs Unicode
  struct Case {
    const char* name;
    std::string message;
    // The most files one mail may become for a recipient; text beyond that is cut off. With 1 the
    // message stays a single file without a header, so 161 septets give 160 and not 153.
    int per_email;
    // The first flag picks the longer header with a two-octet reference. The second leaves long
    // text in one file for a later stage to split, and then the allowed number of segments does
    // not cut it: 300 septets stay 300.
    bool concat16, long_as_is;
    bool unicode;
    // The expected fill of each file shows where the cut fell. An extension character takes two
    // septets, so 152 letters and a brace put the brace into the second segment: 2 + 20 = 22. A
    // surrogate pair after 69 units would end at 71, so it is dropped whole and 69 remain.
    std::vector<size_t> sizes;  // septets or units per file
    const char* udh_prefix;     // "" for one file
  } cases[] = {
      {"short text", "Hello", 1, false, false, false, {5}, ""},
      {"161 septets cut to one file of 160", Repeat("a", 161), 1, false, false, false, {160}, ""},
      {"400 septets as three segments", Repeat("a", 400), 3, false, false, false, {153, 153, 94}, "050003"},
      {"400 septets, 16-bit references", Repeat("a", 400), 3, true, false, false, {152, 152, 96}, "060804"},
      // The cut follows the segment size, so the count never grows past the setting.
      {"306 septets, 16-bit references, two allowed", Repeat("a", 306), 2, true, false, false, {152, 152},
       "060804"},
      {"long text as is", Repeat("a", 300), 2, false, true, false, {300}, ""},
      {"long text cut to the allowed segments", Repeat("b", 1000), 2, false, false, false, {153, 153}, "050003"},
      // An extension character is never split over two segments.
      {"escape pair at a segment end", Repeat("a", 152) + "{" + Repeat("a", 20), 2, false, false, false,
       {152, 22}, "050003"},
      {"escape pair at the cut", Repeat("a", 159) + "{", 1, false, false, false, {159}, ""},
      {"Unicode 70 units", Repeat(cyrillic, 70), 2, false, false, true, {70}, ""},
      {"Unicode 71 units, two allowed", Repeat(cyrillic, 71), 2, false, false, true, {67, 4}, "050003"},
      {"Unicode 71 units, one allowed", Repeat(cyrillic, 71), 1, false, false, true, {70}, ""},
      {"Unicode 16-bit references", Repeat(cyrillic, 200), 2, true, false, true, {66, 66}, "060804"},
      // A surrogate pair (an emoji) stays whole at the 70-unit cut.
      {"surrogate pair at the cut", Repeat(cyrillic, 69) + "\xF0\x9F\x98\x80", 1, false, false, true, {69}, ""},
      {"empty message", "", 1, false, false, false, {0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailSmsLimits limits{c.per_email, c.concat16, c.long_as_is};
    MailSmsPlan plan = PlanMailSms(c.message, limits, 0xA7);
    EXPECT_EQ(plan.Unicode, c.unicode);
    // An ASSERT, because the loop below uses the plan's index to read the expected sizes.
    ASSERT_EQ(plan.Files.size(), c.sizes.size());
    for (size_t k = 0; k < plan.Files.size(); ++k) {
      const MailSmsFile& f = plan.Files[k];
      // The header exists only to join several files, so a single file must have none.
      bool segment = c.sizes.size() > 1;
      EXPECT_EQ(f.UDH.empty(), !segment);
      if (segment) {
        char expected[32];
        if (c.concat16) {
          // The reference A7 is written with a leading zero octet here. The second of three
          // segments ends in 0302: the total first, then the number counted from 1.
          snprintf(expected, sizeof expected, "06080400A7%02X%02X", static_cast<unsigned>(c.sizes.size()),
                   static_cast<unsigned>(k + 1));
        } else {
          snprintf(expected, sizeof expected, "050003A7%02X%02X", static_cast<unsigned>(c.sizes.size()),
                   static_cast<unsigned>(k + 1));
        }
        EXPECT_EQ(f.UDH, expected);
        EXPECT_TRUE(f.Binary);
      }
      if (c.unicode) {
        // Each unit is written as four hex digits, so 70 units give 280 characters. This holds
        // with and without a header.
        EXPECT_EQ(f.Data.size(), c.sizes[k] * 4);
        EXPECT_EQ(f.Dcs, 8);
      } else if (segment) {
        // Packed octets are written as two hex digits each: 153 septets with fill give 134 octets
        // and 268 characters.
        EXPECT_EQ(f.Data.size(), PackedOctets(c.sizes[k], c.concat16 ? 7 : 6) * 2) << k;
        EXPECT_EQ(f.Dcs, 0);
      } else {
        // A lone 7-bit message keeps its readable characters and is packed later, so its length is
        // the character count. None of these rows leaves an extension character in such a file,
        // where the two counts would differ.
        EXPECT_EQ(f.Data.size(), c.sizes[k]);
        EXPECT_FALSE(f.Binary);
      }
    }
  }
}

TEST(MailSmsText, FlattenTemplateAndSetting) {
  // A run of blanks, tabs and line breaks shrinks to one blank, since every character counts
  // against the segment size.
  EXPECT_EQ(FlattenMailSmsText("line one\r\n    line two\r\n\r\nend"), "line one line two end");
  EXPECT_EQ(FlattenMailSmsText("a\tb\nc"), "a b c");
  EXPECT_EQ(BuildMailSmsMessage("@@FromAddress@@ /@@Subject@@ /@@Text@@", false, "Al", "al@x.test", "Hi", "Hello"),
            "al@x.test /Hi /Hello");
  EXPECT_EQ(BuildMailSmsMessage("@@FromName@@: @@Text@@ @@Text@@", false, "Al", "a", "s", "t"), "Al: t t");
  // In text-only mode the template is not used at all, not even when it lacks the text tag.
  EXPECT_EQ(BuildMailSmsMessage("@@FromName@@ says", true, "Al", "a", "s", "only"), "only");
  // A value is not read for tags again.
  EXPECT_EQ(BuildMailSmsMessage("@@Subject@@|@@Text@@", false, "", "", "@@Text@@", "x"), "@@Text@@|x");
  // The template comes from an INI line, so a line break is written as a backslash and n and is
  // turned into a real one here.
  EXPECT_EQ(BuildMailSmsMessage("@@Subject@@\\n@@Text@@", false, "", "", "s", "t"), "s\nt");
  // Two copies of 4000 bytes go past the limit. Each letter is two bytes, so an even length shows
  // that the cut did not leave half a letter.
  std::string big = BuildMailSmsMessage("@@Text@@@@Text@@", false, "", "", "", Repeat("\xC3\xA9", 2000));
  EXPECT_LE(big.size(), kMailSmsMessageMax);
  EXPECT_EQ(big.size() % 2, 0u);
  // Empty, zero, negative and unreadable values fall back to 1, so a wrong setting never stops
  // mail from going out. The upper bound of 255 is the largest total that the one octet in the
  // segment header can hold.
  for (auto [value, n] : std::vector<std::pair<const char*, int>>{
           {"", 1}, {"0", 1}, {"-3", 1}, {"x", 1}, {"3", 3}, {"99999", 255}}) {
    EXPECT_EQ(ParseSmsPerEmail(value), n) << value;
  }
}

TEST(MailSmsInputs, MimeStructureOfTheMail) {
  // Text parts are joined with nothing between them, so plain and hello become one word. The line
  // break before a delimiter belongs to the delimiter and is not part of the text. HTML and
  // pictures add nothing, and an unknown charset leaves the decoded bytes as they are.
  struct Case {
    const char* name;
    std::string mail;
    std::string text;
  } cases[] = {
      {"plain, a line of two dots as the author wrote it", "From: a@b\r\nSubject: s\r\n\r\n..x\r\nline\r\n",
       "..x\r\nline\r\n"},
      {"quoted-printable ISO-8859-1",
       "Content-Type: text/plain; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "caf=E9 =\r\nok\r\n",
       "caf\xC3\xA9 ok\r\n"},
      {"nested alternative and an attachment",
       "Content-Type: multipart/mixed;\r\n boundary=\"outer\"\r\n\r\npreamble\r\n--outer\r\n"
       "Content-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\nContent-Type: text/plain\r\n\r\n"
       "plain\r\n--inner\r\nContent-Type: text/html\r\n\r\n<b>html</b>\r\n--inner--\r\n--outer\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n"
       "--outer\r\nContent-Type: image/gif\r\n\r\nGIF89a\r\n--outer--\r\n",
       "plainhello"},
      {"unterminated part runs to the end",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\ncut off",
       "cut off"},
      {"no boundary parameter", "Content-Type: multipart/mixed\r\n\r\n--b\r\n\r\ntext\r\n", ""},
      {"base64 over lines and an unknown charset",
       "Content-Type: text/plain; charset=x-none\r\nContent-Transfer-Encoding: base64\r\n\r\naG\r\nk=\r\n", "hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailSmsInput in;
    ReadMailSmsFromMail(c.mail, &in);
    EXPECT_EQ(in.Text, c.text);
  }
  // Nesting far past the bound: no crash, nothing read.
  std::string deep;
  // Each level opens a multipart inside the one before and none is closed, so the reader has to
  // stop at its depth bound. The text at the bottom is then left out.
  for (int i = 0; i < 200; ++i) deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
                                        std::to_string(i) + "\r\n";
  deep += "Content-Type: text/plain\r\n\r\ndeep\r\n";
  MailSmsInput in;
  ReadMailSmsFromMail(deep, &in);
  EXPECT_EQ(in.Text, "");
  // The text buffer has its limit.
  MailSmsInput big;
  // A body that is too long is cut to the limit and not refused. HasSubject records that the line
  // was present, separately from the subject's text.
  ReadMailSmsFromMail("Subject: s\r\n\r\n" + Repeat("x", 10000), &big);
  EXPECT_EQ(big.Text.size(), kMailSmsTextMax);
  EXPECT_TRUE(big.HasSubject);
}

TEST(MailSmsInputs, HeaderFileLinesAndPartLocations) {
  std::vector<std::string> asked;
  // Stands in for the file reader and notes each location it is asked for, so the test can tell a
  // refused line from one whose file was merely empty.
  auto read = [&](const std::string& location, std::string* data) {
    asked.push_back(location);
    *data = location == "m/latin.txt" ? "d\xE9j\xE0" : "part " + location;
    return true;
  };
  MailSmsInput in;
  // For From and Subject the first line counts. Location lines are matched in either letter case
  // and may have blanks after the semicolon.
  ParseMailSmsHeaderFile("From: \"Al\" <al@x.test>\r\nFrom: second@x.test\r\nSubject: first\r\n"
                         "x-qormms-content-location: m/a.txt; text/plain\r\n"
                         "X-QorMMS-Content-Location: m/latin.txt;text/plain; charset=\"ISO-8859-1\"\r\n"
                         "X-QorMMS-Content-Location: m/pic.jpg;image/jpeg\r\n"
                         "X-QorMMS-Content-Location: ../../etc/passwd;text/plain\r\n"
                         "X-QorMMS-Content-Location: /etc/passwd;text/plain\r\n"
                         "X-QorMMS-Content-Location: m/no-type.txt\r\n",
                         read, &in);
  EXPECT_EQ(in.From, "\"Al\" <al@x.test>");
  EXPECT_EQ(in.Subject, "first");
  // The picture, the path that climbs out with dots, the absolute path and the line without a type
  // are turned down before the reader is called.
  EXPECT_EQ(asked, (std::vector<std::string>{"m/a.txt", "m/latin.txt"}));
  // The bytes E9 and E0 are converted from the charset named in the location line, quotes around
  // it included.
  EXPECT_EQ(in.Text, "part m/a.txtd\xC3\xA9j\xC3\xA0");
}

// Router passes over a data folder with the SMS step plugged in.
class MailToSmsPass : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlSMSCMessageIdCloseAll();
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
    // The clock is a member of the fixture, so TearDown has to take the pointer back before the
    // object is destroyed.
    SetClockSource(&clock_);
    // Plugs the SMS and MMS steps into the router; the pass started later calls them through this
    // hook.
    InstallInboundMailSteps();
  }
  void TearDown() override {
    SetInboundMailSteps(nullptr);
    SetClockSource(nullptr);
    sqlSMSCMessageIdCloseAll();
    Runtime.Debug = false;
    CloseDebugLog();
    ResetMmscCachedTexts();
  }
  // Rewrites both INI files and reloads them. The cached texts are dropped as well, so a template
  // or subject text read for earlier settings is not used again.
  void Settings(const std::string& mmsc, const std::string& smsgw = "") {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n" + smsgw));
    ASSERT_TRUE(testsupport::WriteFileText(
        dir_.File("MMSC.INI"), "[MMSC]\r\nHostName=mmsc.example.test\r\nDomainName=mmsc.test\r\n" + mmsc));
    ReloadMmscSettings();
    ResetMmscCachedTexts();
  }
  // Puts the mail into MMSCIN the way a receiver would. The file name is chosen by the queue
  // writer and returned in path, which the tests do not need.
  void Queue(const std::string& text) {
    char path[260] = "";
    ASSERT_EQ(WriteMailQueueFile("MMSCIN", text, path), 1);
  }
  // Python's reading of the queue files.
  std::string QueueFiles() {
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"/usr/bin/python3", testsupport::PeersDir() + "/sms_queue_files.py", dir_.File("Q/MMSQ__")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  // Moves on by one character after a hit, so overlapping hits would be counted too; the texts
  // searched for here cannot overlap themselves.
  size_t Count(const std::string& text, const std::string& what) const {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  testsupport::TempDir dir_;
  FakeClock clock_;
};

TEST_F(MailToSmsPass, DefaultTemplateOneSevenBitFile) {
  Settings("");
  // The blank before the closing quote in the expected text comes from the mail's last line break,
  // which flattening turns into a blank like the others.
  Queue("X-MMSC-RCPT-TO: SMS:+4470000001\r\nX-MMSC-Received-From: 10.0.0.9\r\n"
        "From: \"Alice Example\" <alice@mail.test>\r\nSubject: Hi\r\n\r\nHello\r\n  world\r\n..dot\r\n");
  RunInboundMailPass();
  std::string q = QueueFiles();
  EXPECT_TRUE(Has(q, "\"text\": \"alice@mail.test /Hi /Hello world ..dot \"")) << q;
  // The list fixes the order of the keys too, and it has no UDH because a single file needs no
  // header.
  EXPECT_TRUE(Has(q, "\"keys\": [\"[SMS]\", \"SubmittedBy\", \"SubmitUser\", \"PhoneNumber\", \"Data\", \"pid\", "
                     "\"dcs\", \"Binary\"]"))
      << q;
  EXPECT_TRUE(Has(q, "\"SubmittedBy\": \"SMTP sender alice@mail.test to +4470000001\"")) << q;
  // The mail has no authenticated user, so the files are submitted under the name for local mail.
  EXPECT_TRUE(Has(q, "\"SubmitUser\": \"localsystem-mmsc\"")) << q;
  EXPECT_TRUE(Has(q, "\"dcs\": \"0\"")) << q;
  EXPECT_TRUE(Has(q, "\"Binary\": \"0\"")) << q;
  // Once the only recipient has been served, the mail must be gone from MMSCIN, or the next pass
  // would send it again.
  EXPECT_TRUE(ListFolder(dir_.File("MMSCIN").c_str(), "*", EntryKind::Files).empty());
}

TEST_F(MailToSmsPass, SegmentsUnicodeAndTemplateSettings) {
  // The sender has no display name in these mails, so the name tag gives the part of the address
  // before the at sign: bob and c.
  Settings("SMSPerEMail=3\r\nSMSEMailTemplate=@@FromName@@: @@Text@@\r\n");
  std::string body;
  for (int i = 0; i < 40; ++i) body += "word" + std::to_string(i % 10) + "xyz ";
  Queue("X-MMSC-RCPT-TO: SMS:+4470000001\r\nX-MMSC-RCPT-TO: SMS:+4470000002\r\nFrom: bob@mail.test\r\n"
        "Subject: s\r\n\r\n" + body + "\r\n");
  Queue("X-MMSC-RCPT-TO: SMS:+4470000003\r\nFrom: c@mail.test\r\nSubject: =?utf-8?B?0J/RgNC40LLQtdGC?=\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC\r\n");
  RunInboundMailPass();
  std::string q = QueueFiles();
  // "bob: " and the 320-character text: 325 septets in three segments,
  // each recipient with its own reference.
  EXPECT_EQ(Count(q, "\"PhoneNumber\": \"+4470000001\""), 3u) << q;
  EXPECT_EQ(Count(q, "\"PhoneNumber\": \"+4470000002\""), 3u) << q;
  // Two recipients with three files each. The Cyrillic mail fits in one file and adds nothing to
  // this count.
  EXPECT_EQ(Count(q, "\"count\": 3"), 6u) << q;
  EXPECT_EQ(Count(q, "\"septets\": 153"), 4u) << q;
  // The message is 5 characters for the name and colon, 40 times 9 for the words and 1 blank from
  // the last line break: 366 septets, or 153 + 153 + 60. Two recipients give four full segments
  // and two with 60.
  EXPECT_EQ(Count(q, "\"septets\": 60"), 2u) << q;
  EXPECT_TRUE(Has(q, "\"text\": \"bob: word0xyz word1xyz")) << q;
  EXPECT_TRUE(Has(q, "\"file\": \"SAR-+4470000001-")) << q;
  EXPECT_TRUE(Has(q, "\"UDH\": \"050003")) << q;
  // UCS-2 read back through UTF-16.
  EXPECT_TRUE(Has(q, "\"text\": \"c: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC \"")) << q;
  EXPECT_TRUE(Has(q, "\"dcs\": \"08\"")) << q;
}

TEST_F(MailToSmsPass, TextOnlySixteenBitReferencesBesideAnMmsRecipient) {
  // Text-only mode leaves out the template and the missing subject. The reference size and the
  // handling of long messages come from the gateway's INI, the number of segments from the MMSC's.
  Settings("SMSPerEMail=2\r\nEMailSMSTextOnly=Yes\r\nMMSNoSubject=none\r\n",
           "ConcatRef16Bit=Yes\r\nSendLongMessagesAsIs=No\r\n");
  std::string body(400, 'q');
  Queue("X-MMSC-RCPT-TO: SMS:+4470000001\r\nX-MMSC-RCPT-TO: +4470000009/TYPE=PLMN\r\nFrom: d@mail.test\r\n\r\n" +
        body + "\r\n");
  RunInboundMailPass();
  std::string q = QueueFiles();
  // Of the 400 letters two segments of 152 are sent, 304 in all, and the rest is cut off.
  EXPECT_EQ(Count(q, "\"septets\": 152"), 2u) << q;
  EXPECT_EQ(Count(q, "\"UDH\": \"060804"), 2u) << q;
  EXPECT_EQ(Count(q, "\"count\": 2"), 2u) << q;
  EXPECT_TRUE(Has(q, "\"text\": \"qqqq")) << q;
  // The MMS recipient goes through the MMS step in the same pass.
  EXPECT_TRUE(ListFolder(dir_.File("MMSCIN").c_str(), "*.RFC", EntryKind::Files).empty());
}

TEST_F(MailToSmsPass, AnAuthenticatedUsersQuotaIsCheckedBeforeEachFile) {
  Settings("SMSPerEMail=3\r\n");
  SMSUserFileHandle h = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&h, SMS_GENERIC_READ | SMS_GENERIC_WRITE));
  SMSAccountRecord account{};
  std::snprintf(account.UserName, sizeof account.UserName, "carol");
  // A daily limit below the three segments of the mail makes the quota run out in the middle of
  // one message.
  account.MessageLimitPerDay = 2;
  ASSERT_TRUE(SMSAddUser(h, &account));
  // Closed before the pass, which looks the account up for itself.
  SMSCloseUserFile(h);
  // Accounts are limited only when the gateway has default limits.
  SetSMSMessageLimitDefaults(1000, 10000);
  // With sender, subject and separators the message is 421 septets, which makes segments of 153,
  // 153 and 115.
  Queue("X-MMSC-RCPT-TO: SMS:+4470000001\r\nX-MMSC-Auth-User: carol\r\nX-MMSC-Received-From: 10.0.0.9\r\n"
        "From: carol@mail.test\r\nSubject: s\r\n\r\n" + std::string(400, 'z') + "\r\n");
  RunInboundMailPass();
  // The default limits apply to the whole process, so they are lifted again right after the pass.
  SetSMSMessageLimitDefaults(kUnlimitedMessages, kUnlimitedMessages);
  std::string q = QueueFiles();
  // Two of the three segments fit the day's quota; the third is refused.
  EXPECT_EQ(Count(q, "\"SubmitUser\": \"carol\""), 2u) << q;
  std::string debug;
  testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &debug);
  EXPECT_TRUE(Has(debug, "SMS to +4470000001 refused: ")) << debug;
}

}  // namespace
