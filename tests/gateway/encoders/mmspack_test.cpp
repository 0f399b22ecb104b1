// The MMS compiler's encoder on the structured fields that header files
// rarely hold, against octets written out by hand from the encapsulation
// rules; and the reader's refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/encoders/mmspack.h"
#include "tests/gateway/encoders/encoders_support.h"

namespace {

// Runs header-file text through the reader and then the encoder, and gives back the PDU as spaced
// hex, or a message that starts with the stage that failed. Most tests here go through this one
// path, so encodings and refusals can both be checked as plain strings. Bodies are not read from
// disk: every part gets the single octet D, and a part without a type gets a default one. The two
// date parsers are called directly, and one mail date then goes through reader and encoder as
// well.
std::string Compile(const std::string& text, std::string* error) {
  MmsPackFile file;
  if (!ReadMmsPackFile(text, &file, error)) return "read: " + *error;
  std::vector<std::string> data;
  // The loop takes parts by reference so that the default type lands in the file the encoder
  // reads. The data list grows in step, one body for each part in the same order.
  for (MmsPackPart& part : file.parts) {
    if (part.content_type.empty()) part.content_type = "application/octet-stream";
    data.push_back("D");
  }
  std::vector<uint8_t> pdu;
  if (!EncodeMmsPack(file, data, &pdu, error)) return "encode: " + *error;
  return ToHex(pdu);
}

TEST(MmsPack, StructuredFieldsEncodeByTheRules) {
  // Every case is a send confirmation, so only the field itself follows
  // type and version (8C 81 8D 9x).
  struct Case {
    std::string line;
    std::string hex;  // after the version
  };
  // Forty characters push the value past 30 octets, where a plain length octet no longer serves.
  // Charset EA, 40 letters and a NUL make 42, written as the quote 1F and then 2A.
  const std::string long_subject(40, 's');
  // Integers up to 127 go out in one octet with the top bit set, so 5 is 85 and 100 is E4; larger
  // ones carry a length, so 300 is 02 01 2C. A structured value has its own length in front: for
  // the previous sender, 82, the 13 characters of "+47/TYPE=PLMN" and a NUL make 0F. A retrieval
  // mode that is no known token moves to field B5 as text, and an unknown field is written as name
  // and value, each closed by a NUL.
  const Case cases[] = {
      {"X-Mms-MM-Flags: Add-token,urgent", "A4 08 80 75 72 67 65 6E 74 00"},
      {"X-Mms-Mbox-Totals: Size-total-token,300", "AA 04 81 02 01 2C"},
      {"X-Mms-Mbox-Quotas: Message-quota-token,5", "AC 02 80 85"},
      {"X-Mms-Previously-Sent-By: 2,+47", "A0 0F 82 2B 34 37 2F 54 59 50 45 3D 50 4C 4D 4E 00"},
      {"X-Mms-Previously-Sent-Date: 1,1000", "A1 04 81 02 03 E8"},
      {"X-Mms-Recommended-Retrieval-Mode: Manual", "B4 80"},
      {"X-Mms-Recommended-Retrieval-Mode: Later please", "B5 4C 61 74 65 72 20 70 6C 65 61 73 65 00"},
      {"Status: 137", "95 89"},
      {"X-Mms-Content-Class: 200", "BA C8"},
      {"Delivery-time: 60", "87 02 81 BC"},
      {"X-Mms-Reply-Charging-Size: 70000", "9F 03 01 11 70"},
      {"X-Mms-Limit: 100", "B3 E4"},
      {"Subject: =?utf-8?B?w6k=?=", "96 04 EA C3 A9 00"},
      {"Subject: =?utf-8?Q?" + long_subject + "?=", "96 1F 2A EA " + ToHex(long_subject) + " 00"},
      {"X-Custom-Field: v", "58 2D 43 75 73 74 6F 6D 2D 46 69 65 6C 64 00 76 00"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::string got = Compile("Message-type: m-send-conf\r\n" + c.line + "\r\n", &error);
    // A failed compile returns an error text that may be short, and substr(12) would throw on it.
    // Twelve characters are the four octets of type and version with their spaces.
    ASSERT_GE(got.size(), 12u) << c.line << ": " << got;
    // The version octet is left out of the comparison because it varies with the field under test.
    EXPECT_EQ(got.substr(0, 9), "8C 81 8D ") << c.line;
    EXPECT_EQ(got.substr(12), c.hex) << c.line;
  }
}

TEST(MmsPack, AutoVersionIsTheLowestThatKnowsEveryField) {
  std::string error;
  EXPECT_EQ(Compile("Message-type: m-send-conf\r\n", &error), "8C 81 8D 90");
  // Eleven characters cover the four octets up to the version, without the space that follows.
  // Read-Status raises the version from 1.0 (90) to 1.1 (91), Stored to 1.2 and DRM-Content to
  // 1.3.
  EXPECT_EQ(Compile("Message-type: m-send-conf\r\nX-Mms-Read-Status: Read\r\n", &error).substr(0, 11), "8C 81 8D 91");
  EXPECT_EQ(Compile("Message-type: m-send-conf\r\nX-Mms-Stored: Yes\r\n", &error).substr(0, 11), "8C 81 8D 92");
  EXPECT_EQ(Compile("Message-type: m-send-conf\r\nMMS-version: auto\r\nX-Mms-DRM-Content: No\r\n", &error)
                .substr(0, 11),
            "8C 81 8D 93");
  // A given version is kept as written: a bare major 1 has F in the low four bits, the mark for no
  // minor number.
  EXPECT_EQ(Compile("Message-type: m-send-conf\r\nMMS-version: 1\r\n", &error), "8C 81 8D 9F");
}

TEST(MmsPack, ReaderAndEncoderRefusals) {
  const struct {
    // In the first row the literal is split after \x01 because the b would otherwise be taken as a
    // third hex digit.
    std::string text;
    std::string why;
  } cases[] = {
      {"Message-type: m-send-conf\r\nSubject: a\x01" "b\r\n", "control character"},
      {"Message-type: m-send-conf\r\n: value\r\n", "no name"},
      {"Message-type: m-send-conf\r\nX-QorMMS-Content-Header: Content-Type: x\r\n", "before any part"},
      {"Message-type: m-send-conf\r\nX-QorMMS-Content-Location: ;text/plain\r\n", "without a path"},
      {"Message-type: m-send-conf\r\nX-QorMMS-Content-Location: a\r\nX-QorMMS-Content-Header: Date: x\r\n",
       "no X- header"},
      {"Message-type: m-send-conf\r\nX-Mms-Attributes: x\r\n", "cannot be given"},
      {"Message-type: m-send-conf\r\nContent: x\r\n", "cannot be given"},
      {"Message-type: m-send-conf\r\nX-Mms-MM-Flags: Drop-token,x\r\n", "no value"},
      {"Message-type: m-send-conf\r\nDate: Mon, 31 Feb 2026 10:00:00 GMT\r\n", "no value"},
      {"Message-type: m-send-conf\r\nSubject: =?utf-8?Q?a=4?=\r\n", "cannot be read"},
      {"Message-type: m-send-conf\r\nBad Name: x\r\n", "no field name"},
      {"Message-type: m-bogus\r\n", "no value"},
  };
  for (const auto& c : cases) {
    std::string error;
    std::string got = Compile(c.text, &error);
    // A phrase from the message is enough, whichever stage refused. If the text compiled after
    // all, the result is plain hex and the search fails.
    EXPECT_NE(got.find(c.why), std::string::npos) << c.text << " -> " << got;
  }
}

TEST(MmsPack, HttpDates) {
  int64_t seconds = 0;
  EXPECT_TRUE(ParseMmsHttpDate("Sun, 06 Nov 1994 08:49:37 GMT", &seconds));
  EXPECT_EQ(seconds, 784111777);
  EXPECT_TRUE(ParseMmsHttpDate("Thu, 01 Jan 1970 00:00:00 GMT", &seconds));
  // The variable still held the 1994 value, so zero here shows that the epoch itself was written.
  EXPECT_EQ(seconds, 0);
  EXPECT_FALSE(ParseMmsHttpDate("Sun, 06 Nov 1994 08:49:37 CET", &seconds));
  EXPECT_FALSE(ParseMmsHttpDate("Sun, 06 Nov 1994 08:49:37 GMT trailing", &seconds));
  EXPECT_FALSE(ParseMmsHttpDate("Sunday, 06-Nov-94 08:49:37 GMT", &seconds));
}

// A mail's Date line reaches header files as the mail wrote it.
TEST(MmsPack, MailDates) {
  struct Case {
    const char* text;
    bool ok;
    int64_t seconds;
  };
  // The zone is taken off the local time: 09:49:37 +0100 and 03:49:37 -0500 are both 08:49:37 GMT.
  // Without seconds the result is 37 lower, 784111740. Weekday and a comment in brackets may be
  // absent, but named zones other than UT and GMT are refused here.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 +0000", true, 784111777},
      {"Sun, 06 Nov 1994 09:49:37 +0100", true, 784111777},
      {"6 Nov 1994 03:49:37 -0500 (EST)", true, 784111777},
      {"Sun, 06 Nov 1994 08:49 UT", true, 784111740},
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
      {"Sun, 06 Nov 1994 08:49:37 CET", false, 0},
      {"Sun, 31 Feb 1994 08:49:37 +0000", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 +2460", false, 0},
      {"Sun, 06 Nov 1994 08:49:37 +0000 trailing", false, 0},
      {"Sunday, 06 Nov 1994 08:49:37 +0000", false, 0},
      {"", false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    // No row expects -1, so an accepted date that stored nothing would show.
    int64_t seconds = -1;
    EXPECT_EQ(ParseMmsMailDate(k.text, &seconds), k.ok);
    if (k.ok) {
      EXPECT_EQ(seconds, k.seconds);
    }
  }
  // A header file with a mail's Date compiles.
  MmsPackFile file;
  std::string error;
  ASSERT_TRUE(ReadMmsPackFile("X-Mms-Message-Type: m-retrieve-conf\r\nDate: Thu, 17 Dec 2026 22:07:53 +0000\r\n",
                              &file, &error))
      << error;
  std::vector<uint8_t> pdu;
  // The body list is empty because this header file names no parts.
  EXPECT_TRUE(EncodeMmsPack(file, {}, &pdu, &error)) << error;
}

}  // namespace
