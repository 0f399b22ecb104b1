// The mail queue files: the header block as the sender reads it, where the
// recipients come from, the route-info line, one-line header values, the
// control file and its retry times.
#include "store/mailqueuefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

using Lines = std::vector<std::string>;

TEST(MailQueueFile, HeaderBlockEndsAtAnEmptyOrBlankLine) {
  EXPECT_EQ(MailHeaderLines("To: a@x\r\nSubject: s\r\n\r\nbody\r\n"), (Lines{"To: a@x", "Subject: s"}));
  // A line of spaces alone ends the block too, so the Cc line after it counts as body.
  EXPECT_EQ(MailHeaderLines("To: a@x\r\n   \r\nCc: b@x\r\n"), (Lines{"To: a@x"}));
  EXPECT_EQ(MailHeaderLines("To: a@x\nCc: b@x\n\nx"), (Lines{"To: a@x", "Cc: b@x"}));
  EXPECT_EQ(MailHeaderLines("\r\nTo: a@x\r\n"), Lines{});
  // This line has 9 + 3000 characters. What lies past kMailHeaderLineMax is dropped and does not
  // become a second line, or its tail could be read as a header of its own.
  std::string long_line = "Subject: " + std::string(3000, 'x');
  Lines cut = MailHeaderLines(long_line + "\r\n\r\n");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].size(), kMailHeaderLineMax);
}

// The envelope field says whether an envelope line was found, which is separate from values: the
// last case has such a line with nothing in it, so envelope is true and values is empty.
struct RecipientCase {
  const char* name;
  Lines header;
  bool envelope;
  Lines values;
};

// One X-MMSCSMTP-RCPT-TO line is enough to shut out the To line, which then only shows a
// recipient. Header names are matched at the start of a line, so "Subject: To: ..." gives nothing.
// Values lose the blanks around them but are not split at commas or reduced to the bare address.
TEST(MailQueueFile, RecipientsComeFromEnvelopeLinesElseToCcBcc) {
  const RecipientCase cases[] = {
      {"envelope lines win over To",
       {"To: shown@example.test", "x-mmscsmtp-rcpt-to:   one@example.test \t", "X-MMSCSMTP-RCPT-TO: two@example.test"},
       true,
       {"one@example.test", "two@example.test"}},
      {"To, Cc and Bcc, any case",
       {"to: a@example.test", "CC: b@example.test", "bcc: c@example.test", "Subject: To: no@example.test"},
       false,
       {"a@example.test", "b@example.test", "c@example.test"}},
      {"a final comma makes the next indented line a value",
       {"To: Ann <a@example.test>,", "\tBob <b@example.test>", "Subject: s"},
       false,
       {"Ann <a@example.test>", "Bob <b@example.test>"}},
      {"an indented line without a comma before is no value",
       {"To: a@example.test", " b@example.test"},
       false,
       {"a@example.test"}},
      {"two addresses on one line stay one value",
       {"To: a@example.test, b@example.test"},
       false,
       {"a@example.test, b@example.test"}},
      {"empty values are left out",
       {"To:   ", "X-MMSCSMTP-RCPT-TO:"},
       true,
       {}},
  };
  for (const RecipientCase& c : cases) {
    MailRecipientScan scan = ScanMailRecipients(c.header);
    EXPECT_EQ(scan.envelope, c.envelope) << c.name;
    EXPECT_EQ(scan.values, c.values) << c.name;
  }
}

// The value is a comma-separated list: the first field is passed over, the second is the server
// and must not be blank, and the third is an optional route.
TEST(MailQueueFile, RouteInfoGivesServerAndRoute) {
  MailRouteInfo info;
  ASSERT_TRUE(ParseMailRouteInfo("mmsc.example.test, relay.example.test:2525, partner", &info));
  EXPECT_EQ(info.server, "relay.example.test:2525");
  EXPECT_EQ(info.route, "partner");
  ASSERT_TRUE(ParseMailRouteInfo("me,10.0.0.1", &info));
  EXPECT_EQ(info.server, "10.0.0.1");
  // info still holds "partner" from the parse before, so the parser has to clear the route when
  // the value has none.
  EXPECT_EQ(info.route, "");
  EXPECT_FALSE(ParseMailRouteInfo("me", &info));
  EXPECT_FALSE(ParseMailRouteInfo("me, ,route", &info));
  // A server name that is too long is cut to 99 characters and the parse still succeeds.
  ASSERT_TRUE(ParseMailRouteInfo("me," + std::string(150, 'h'), &info));
  EXPECT_EQ(info.server.size(), 99u);
}

// The name is looked for at the start of the line only, and "X-Mms-" headers, which lack the C,
// are not private.
TEST(MailQueueFile, PrivateLinesAreKnownInAnyCase) {
  EXPECT_TRUE(IsPrivateMailLine("X-MMSCSMTP-RCPT-TO: a@x"));
  EXPECT_TRUE(IsPrivateMailLine("x-mmsc-mm4-route-info: a,b"));
  EXPECT_TRUE(IsPrivateMailLine("X-MMSC-Auth-User: localsystem"));
  EXPECT_FALSE(IsPrivateMailLine("X-Mms-Message-Type: MM4_forward.REQ"));
  EXPECT_FALSE(IsPrivateMailLine("Subject: X-MMSC"));
}

TEST(MailQueueFile, HeaderValuesStayOneLine) {
  std::string text;
  // The length of 16 is given so that the string keeps its NUL and the z after it. CR, LF and NUL
  // each turn into one space, hence the two spaces before "Bcc", and the value cannot start a
  // header line of its own.
  AppendMailHeaderLine(&text, "Subject", std::string("a\r\nBcc: evil@x\0z", 16));
  EXPECT_EQ(text, "Subject: a  Bcc: evil@x z\r\n");
}

// Only an extension of the file name is replaced, from its last dot on. The dot in "/d.x/" belongs
// to a folder, so there ".INI" is added to the name.
TEST(MailQueueFile, ControlFileSitsBesideTheQueueFile) {
  EXPECT_EQ(MailControlFilePath("/d/MMSCOUT/0000ABCD.RFC"), "/d/MMSCOUT/0000ABCD.INI");
  EXPECT_EQ(MailControlFilePath("/d/MMSCOUT/a.b.rfc"), "/d/MMSCOUT/a.b.INI");
  EXPECT_EQ(MailControlFilePath("/d.x/MMSCOUT/name"), "/d.x/MMSCOUT/name.INI");
}

TEST(MailQueueFile, ControlFileKeepsRecipientsAndRetries) {
  testsupport::TempDir dir;
  std::string path = dir.File("0000ABCD.INI");
  ASSERT_EQ(CreateMailControl(path, {"a@example.test", "b\r\n@example.test"}), 1);
  MailControl c = ReadMailControl(path);
  ASSERT_EQ(c.recipients.size(), 2u);
  EXPECT_EQ(c.recipients[0], (std::pair<std::string, std::string>{"Recip1", "a@example.test"}));
  // The line break inside an address is taken out, not turned into spaces as in a header value.
  EXPECT_EQ(c.recipients[1].second, "b@example.test");
  EXPECT_EQ(c.RetryCount, 0u);

  ASSERT_EQ(RecordMailRetry(path, c, "20260101120000"), 1);
  // The file is read again before the second retry, so that the count goes on from the stored 1 to
  // 2.
  c = ReadMailControl(path);
  ASSERT_EQ(RecordMailRetry(path, c, "20260101120100"), 1);
  ASSERT_EQ(DeleteMailControlRecipient(path, "Recip1"), 1);
  c = ReadMailControl(path);
  EXPECT_EQ(c.RetryCount, 2u);
  EXPECT_EQ(c.LastRetryTime, "20260101120100");
  // The first recorded retry sets this time and later ones leave it, while LastRetryTime moves on.
  EXPECT_EQ(c.FirstAttemptTime, "20260101120000");
  ASSERT_EQ(c.recipients.size(), 1u);
  // Deleting Recip1 does not renumber the others, so a key read earlier still names the same
  // recipient.
  EXPECT_EQ(c.recipients[0].first, "Recip2");
}

// A time is exactly 14 digits, year first. One digit too few or a letter in the last place makes
// the parse fail.
TEST(MailQueueFile, RetryTimesReadBackAsWritten) {
  int64_t ms = 0;
  int year = 0;
  ASSERT_TRUE(ParseMailRetryTime("20260317081502", &ms, &year));
  EXPECT_EQ(year, 2026);
  EXPECT_EQ(FormatMailRetryTime(ms), "20260317081502");
  EXPECT_FALSE(ParseMailRetryTime("2026031708150", &ms, &year));
  EXPECT_FALSE(ParseMailRetryTime("2026031708150x", &ms, &year));
}

TEST(MailQueueFile, WrittenFilesArePublishedWhole) {
  testsupport::TempDir dir;
  ASSERT_EQ(SetDataDirectory(dir.Path().c_str()), 1);
  char path[260] = "";
  ASSERT_EQ(WriteMailQueueFile("MMSCIN", "To: a@x\r\n\r\nbody\r\n", path), 1);
  std::string name = path;
  EXPECT_EQ(name.rfind(dir.File("MMSCIN/"), 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 4), ".RFC");
  // The 12 characters are an 8-character name and ".RFC".
  EXPECT_EQ(name.size() - dir.File("MMSCIN/").size(), 12u);
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(path, &text));
  EXPECT_EQ(text, "To: a@x\r\n\r\nbody\r\n");
  int fd = open(path, O_RDONLY);
  Lines lines;
  ASSERT_EQ(ReadMailHeaderLines(fd, &lines), 1);
  close(fd);
  EXPECT_EQ(lines, Lines{"To: a@x"});
}

}  // namespace
