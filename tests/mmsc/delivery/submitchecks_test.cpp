// The content-type checks of submitted messages and the encoded-string
// values of subjects. PDUs are built by Python from the encapsulation rules
// (tests/peers/mms_fixtures.py), and every encoded subject is put into an
// m-send-req that tshark's MMS dissector reads back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/blockedcontent.h"
#include "mmsc/delivery/contenttypeextension.h"
#include "mmsc/delivery/mmsvalues.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/support/testsupport.h"

using namespace testsupport;

namespace {

// Python that builds a PDU with the fixtures' helpers; the program's last
// expression is printed as hex.
std::string BuildPdu(const std::string& expression) {
  // headers() puts Content-Type last because in an MMS PDU the body starts right after that field,
  // so multipart() or raw data can simply be added behind it. The program prints hex because its
  // output is written as text, and a PDU holds NULs and octets above 0x7F.
  const std::string program =
      "import sys\nsys.path.insert(0, '" + std::string(OXEL_SOURCE_DIR) + "/tests/peers')\n"
      "from mms_fixtures import *\n"
      "def multipart(*parts):\n"
      "    return uintvar(len(parts)) + b''.join(parts)\n"
      "def headers(ct):\n"
      "    return field(0x8C, b'\\x80') + field(0x98, text('T1')) + field(0x8D, b'\\x92') + field(0x84, ct)\n"
      "sys.stdout.write((" + expression + ").hex())\n";
  return FromHexText(Python(program));
}

// The length goes along with the pointer, since these PDUs have NULs in the middle and can't be
// measured as C strings.
int Blocked(const std::string& pdu) {
  return CheckMMSBlockedContent(reinterpret_cast<const uint8_t*>(pdu.data()), pdu.size());
}

// The settings, folders and clock these tests change belong to the whole process, not to one
// object. SetUp points them into a directory of the test's own and TearDown puts them back, so no
// test sees another's block list.
class SubmitChecks : public ::testing::Test {
 protected:
  // The settings file name has to be set before ReloadMmscSettings, which would otherwise read the
  // file named before.
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SetMmsBlockListFolder(dir_.Path() + "/");
    SetMmsContentTypesFolder((dir_.Path() + "/").c_str());
    ReloadMmscSettings();
  }
  // The clock goes first: a FakeClock is a local of the test body and is already destroyed when
  // TearDown runs, so nothing may ask it for the time any more. The reload comes last, after the
  // file name is reset, so that no values from this test's MMSC.INI stay in force.
  void TearDown() override {
    SetClockSource(nullptr);
    SetMmsBlockListFolder("");
    SetMmsContentTypesFolder(nullptr);
    MMSCIniSetFilename(nullptr);
    ReloadMmscSettings();
  }
  // Sets the folder again after writing, so that the next lookup works from the new text. A test
  // about the age of the list writes later versions with WriteFileText alone. A failed ASSERT here
  // leaves only this helper, not the test that called it.
  void WriteBlockList(const std::string& text) {
    ASSERT_TRUE(WriteFileText(dir_.File("MMSBLOCK.TXT"), text));
    SetMmsBlockListFolder(dir_.Path() + "/");
  }
  TempDir dir_;
};

TEST_F(SubmitChecks, BlockListWordsInAnyCaseAndSeparation) {
  WriteBlockList("video/3gpp\r\n\taudio/AMR  image/x-" + std::string(1100, 'z') + "\n");
  // Whole words are compared, so video/3gpp does not block video/3gpp2. Parameters are not cut off
  // here either: "audio/amr; rate=8000" passes, and a caller has to hand over the bare type.
  struct Case {
    const char* type;
    int blocked;
  } cases[] = {
      {"video/3gpp", 1}, {"VIDEO/3GPP", 1}, {"audio/amr", 1}, {"audio/amr; rate=8000", 0},
      {"video/3gpp2", 0}, {"", 0},          {"text/plain", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsContentTypeBlocked(c.type), c.blocked) << c.type;
  // A word past 1023 characters counts by its first 1023.
  EXPECT_EQ(IsContentTypeBlocked(("image/x-" + std::string(1015, 'z')).c_str()), 1);
  // "image/x-" has 8 characters, so 8 + 1015 = 1023 is the kept word exactly, while 8 + 1016 =
  // 1024 is one too many. The type asked about is not shortened to match.
  EXPECT_EQ(IsContentTypeBlocked(("image/x-" + std::string(1016, 'z')).c_str()), 0);
}

TEST_F(SubmitChecks, AChangedListIsSeenOnlyAfterMoreThanFifteenSeconds) {
  // The fake clock is installed before the list is first read, so the age of the list is counted
  // on it from the start.
  FakeClock clock;
  SetClockSource(&clock);
  WriteBlockList("video/3gpp\n");
  EXPECT_EQ(IsContentTypeBlocked("video/3gpp"), 1);
  ASSERT_TRUE(WriteFileText(dir_.File("MMSBLOCK.TXT"), "audio/amr\n"));
  // Exactly 15000 ms is still within the limit, so the old list answers although the file has
  // changed.
  clock.Advance(15000);
  EXPECT_EQ(IsContentTypeBlocked("audio/amr"), 0);
  EXPECT_EQ(IsContentTypeBlocked("video/3gpp"), 1);
  // Now 16001 ms have passed since the first read, which is over fifteen even when counted in
  // whole seconds.
  clock.Advance(1001);
  EXPECT_EQ(IsContentTypeBlocked("audio/amr"), 1);
  EXPECT_EQ(IsContentTypeBlocked("video/3gpp"), 0);
  // A list that goes away stays in force; a binary one is only words.
  ASSERT_EQ(remove(dir_.File("MMSBLOCK.TXT").c_str()), 0);
  clock.Advance(16000);
  EXPECT_EQ(IsContentTypeBlocked("audio/amr"), 1);
  // The length 14 (3 + 9 + 2 octets) has to be given, because a string made from the bare literal
  // would end at its first NUL and be empty.
  ASSERT_TRUE(WriteFileText(dir_.File("MMSBLOCK.TXT"), std::string("\x00\xff\x01video/mp4\x00\x02", 14)));
  clock.Advance(16000);
  EXPECT_EQ(IsContentTypeBlocked("video/mp4"), 1);  // control octets and NULs only separate words
  // A list that is read replaces the one before it; the words are not added up.
  EXPECT_EQ(IsContentTypeBlocked("audio/amr"), 0);
}

TEST_F(SubmitChecks, BlockedPartsOfSubmittedMessages) {
  WriteBlockList("video/3gpp audio/amr\n");
  // Each expression is Python source for BuildPdu. The two cases with lengths past the end differ
  // only in order: parts are judged one after another, so a blocked part counts if it comes before
  // the broken entry and is not reached behind it. A PDU that can't be read to a content type
  // gives 0, not an error.
  struct Case {
    const char* name;
    std::string expression;
    int blocked;
  } cases[] = {
      {"a VIDEO/3GPP part after a text part",
       "headers(b'\\xa3') + multipart(part(b'\\x83', b'hi'), part(text('VIDEO/3GPP'), b'\\x00' * 40))", 1},
      {"a length-prefixed type with a name parameter",
       "headers(b'\\xa3') + multipart(part(with_length(text('audio/amr') + b'\\x85' + text('a.amr')), b'#!AMR'))", 1},
      {"multipart.related with allowed parts", "headers(with_length(b'\\xb3\\x89' + text('application/smil'))) + "
       "multipart(part(text('application/smil'), b'<smil/>'), part(b'\\x9e', b'\\xff\\xd8'))", 0},
      {"a single-part message of a blocked type", "headers(text('video/3gpp')) + b'\\x00' * 30", 1},
      {"a single-part message of an allowed type", "headers(b'\\x83') + b'hello'", 0},
      {"a blocked part after one whose lengths run past the end",
       "headers(b'\\xa3') + uintvar(2) + uintvar(1) + uintvar(500) + b'\\x83hi' + part(text('video/3gpp'), b'x')", 0},
      {"a blocked part before one whose lengths run past the end",
       "headers(b'\\xa3') + uintvar(2) + part(text('video/3gpp'), b'x') + uintvar(1) + uintvar(500) + b'\\x83hi'", 1},
      {"a header value running past the end", "field(0x8C, b'\\x80') + field(0x98, b'\\x1f\\x8f\\xff')", 0},
      {"no content type", "field(0x8C, b'\\x80') + field(0x98, text('T1'))", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Blocked(BuildPdu(c.expression)), c.blocked) << c.name;
  // 200 parts: the entry count is a uintvar and every part is looked at.
  std::string many = "headers(b'\\xa3') + uintvar(200) + b''.join(part(b'\\x83', b'x') for _ in range(199)) + "
                     "part(text('audio/amr'), b'x')";
  // 200 needs two uintvar octets (0x81 0x48, or 1 * 128 + 72). The blocked part is the last one,
  // so a reader that took one octet for the count or stopped early would return 0.
  EXPECT_EQ(Blocked(BuildPdu(many)), 1);
}

TEST_F(SubmitChecks, MailPartTypes) {
  WriteBlockList("audio/wav\n");
  // The file adds audio/amr to the types known without it, such as image/jpeg. The entry video/x
  // has no extension and so doesn't count as allowed, and audio/wav is refused although listed,
  // because the block list has it too.
  ASSERT_TRUE(WriteFileText(dir_.File("MMSCTYPE.INI"), "[MMS Content Types]\r\naudio/amr=.amr\r\naudio/wav=.wav\r\nvideo/x=\r\n"));
  SetMmsContentTypesFolder((dir_.Path() + "/").c_str());
  struct Case {
    const char* type;
    int allowed;
  } cases[] = {{"IMAGE/JPEG", 1}, {"application/smil", 1}, {"audio/amr", 1}, {"audio/wav", 0},
               {"video/x", 0},    {"audio/mp3", 0},         {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(IsSMTPContentTypeAllowed(c.type), c.allowed) << c.type;
  // The switch is written to the file first and takes effect through the reload. It admits types
  // that are in no list, such as audio/mp3.
  ASSERT_EQ(IniWriteString("MMSC", "SMTPAllowAllContentTypes", "Yes", dir_.File("MMSC.INI").c_str()), 1);
  ReloadMmscSettings();
  EXPECT_EQ(IsSMTPContentTypeAllowed("audio/mp3"), 1);
  EXPECT_EQ(IsSMTPContentTypeAllowed("audio/wav"), 0);  // blocked whatever the switch
}

TEST_F(SubmitChecks, HandsetAcceptLists) {
  const char* images[] = {"image/*"};
  const char* all[] = {"*/*"};
  const char* exact[] = {"audio/AMR", "video/3gpp"};
  // text/plain is accepted even by a handset that lists only images, and an empty list accepts
  // everything. Otherwise an entry matches the whole type in any case, or by a wildcard, so
  // video/3gpp does not cover video/3gpp2.
  struct Case {
    const char* type;
    const char* const* list;
    size_t count;
    int accepted;
  } cases[] = {
      {"image/png", images, 1, 1}, {"TEXT/PLAIN", images, 1, 1}, {"audio/amr", images, 1, 0},
      {"audio/amr", all, 1, 1},    {"audio/amr", exact, 2, 1},   {"video/3gpp2", exact, 2, 0},
      {"anything", nullptr, 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(IsContentTypeAccepted(c.type, c.list, c.count), c.accepted) << c.type;
}

// The returned count includes the closing NUL, and the string keeps it, so tests can compare
// complete values. A value that doesn't fit gives 0 and thus an empty string.
std::string Encode(const std::string& input, size_t out_size = 1024) {
  std::vector<uint8_t> out(out_size);
  const size_t n = EncodeMmsEncodedStringValue(input.c_str(), out.data(), out.size());
  return std::string(reinterpret_cast<char*>(out.data()), n);
}

TEST(EncodedStrings, VectorsOfTheEncoding) {
  // A value with a charset is length, charset, text, NUL, where the length counts all that follows
  // it. "Caf\xe9 !" has 6 octets, so 1 + 6 + 1 = 8 gives 08, and iso-8859-1 is 4 with the high bit
  // set, 84. Lengths over 30 need the quote 1f and a uintvar: 1 + 40 + 1 = 42 gives 1f 2a. The
  // text octets are not converted; only the charset number names how to read them.
  struct Case {
    const char* name;
    std::string input;
    std::string hex;
  } cases[] = {
      {"a quoted-printable word in iso-8859-1", "=?iso-8859-1?Q?Caf=E9_!?=", "0884" + Hex("Caf\xe9 !") + "00"},
      {"plain ASCII stays a Text-string", "Hello there", Hex("Hello there") + "00"},
      {"40 characters of 8-bit text get utf-8", std::string(40, '\xe9'), "1f2aea" + Hex(std::string(40, '\xe9')) + "00"},
      {"a base64 word with text around it", "Re: =?UTF-8?B?w6lsw6h2ZQ==?= ok", "10ea" + Hex("Re: \xc3\xa9l\xc3\xa8ve ok") + "00"},
      {"an unknown charset counts as utf-8", "=?x-unknown?Q?a?=", "03ea6100"},
      {"a word without its end is read to the end", "=?us-ascii?q?a_b", "05836120" "6200"},
      {"the last word's charset is kept", "=?utf-8?Q?a?= =?iso-8859-1?Q?b?=", "0584" + Hex("a b") + "00"},
      {"decoded text is not decoded again", "=?us-ascii?Q?=3D=3Fx?=", "0583" + Hex("=?x") + "00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(Encode(c.input)), c.hex) << c.name;
  // The output size is a limit, never passed.
  EXPECT_EQ(Encode("Hello there", 11), "");
  // 11 characters and the NUL need 12 octets. The 8-bit value needs 44: two for the length, one
  // for the charset, 40 of text and the NUL. With one octet less nothing is returned, not a cut
  // value.
  EXPECT_EQ(Encode("Hello there", 12), std::string("Hello there") + '\0');
  EXPECT_EQ(Encode(std::string(40, '\xe9'), 43), "");
  EXPECT_EQ(Encode(std::string(40, '\xe9'), 44).size(), 44u);
}

TEST(EncodedStrings, SubjectsFromMailHeadersReadByTshark) {
  TempDir dir;
  // Python's email.header makes the encoded words.
  const std::string words = Python(
      "from email.header import Header, make_header\n"
      "print(Header('Caf\\u00e9 cr\\u00e8me', 'iso-8859-1').encode())\n"
      "print(Header('\\u20ac 100 prix', 'utf-8').encode())\n"
      "print('Re: ' + Header('na\\u00efve', 'utf-8').encode() + ' (2)')\n");
  const char* expected[] = {"Caf\xc3\xa9 cr\xc3\xa8me", "\xe2\x82\xac 100 prix", "Re: na\xc3\xafve (2)"};
  size_t i = 0;
  for (size_t start = 0; start < words.size() && i < 3; ++i) {
    const size_t end = words.find('\n', start);
    const std::string input = words.substr(start, end - start);
    start = end + 1;
    // The value brings its own length and closing NUL, so it goes directly behind the Subject
    // field's octet without any further framing.
    const std::string value = Encode(input);
    ASSERT_FALSE(value.empty()) << input;
    // An m-send-req with the value as its Subject.
    std::string pdu = std::string("\x8C\x80\x98T1", 5) + '\0' + "\x8D\x92" + "\x97" + "+4477/TYPE=PLMN" + '\0' + "\x96" +
                      value + "\x84\x83" + "hi";
    const std::string path = dir.File("s" + std::to_string(i) + ".mms");
    ASSERT_TRUE(WriteFileText(path, pdu));
    const ProcessResult r = RunProcess({"python3", std::string(OXEL_SOURCE_DIR) + "/tests/peers/mmse_dissect.py", path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // tshark takes the field apart (the fields after it stay in place); its
    // text Python reads by the charset the value names.
    EXPECT_NE(r.out.find("mmse.subject\t"), std::string::npos) << input << "\n" << r.out;
    // Content-Type follows the Subject directly. If the value's length were wrong, the dissector
    // would take these octets for part of the subject or start in the wrong place.
    EXPECT_NE(r.out.find("content_type\ttext/plain"), std::string::npos) << input << "\n" << r.out;
    // A first octet up to 30 is the whole length, so the charset is at index 1; otherwise it is
    // the quote 1f and a one-octet uintvar, and the charset is at index 2. The value travels as
    // hex because a program argument can't hold a NUL. A charset outside the three in the table
    // makes the script fail.
    const std::string text = Python(
        "import sys\n"
        "v = bytes.fromhex(sys.argv[1])\n"
        "i = 1 if v[0] <= 30 else 2\n"
        "mib = {3: 'us-ascii', 4: 'iso-8859-1', 106: 'utf-8'}[v[i] & 0x7f]\n"
        "sys.stdout.buffer.write(v[i + 1:v.index(0, i + 1)].decode(mib).encode('utf-8'))\n",
        {Hex(value)});
    EXPECT_EQ(text, expected[i]) << input;
  }
  // Without this, a Python run that printed too few lines would skip the checks and pass.
  EXPECT_EQ(i, 3u);
}

TEST(PhoneNumbers, WhatCountsAsANumber) {
  // A number is at most one plus sign and then at least one digit, up to the end or to "/TYPE=" in
  // any case. What stands behind "/TYPE=" isn't checked against known types, as IPV4x shows.
  struct Case {
    const char* address;
    int number;
  } cases[] = {{"+447700900123/TYPE=PLMN", 1}, {"447700900123", 1}, {"12/type=plmn", 1}, {"+", 0}, {"", 0},
               {"0770-0900", 0}, {"user@example.com", 0}, {"++44", 0}, {"/TYPE=PLMN", 0}, {"12/TYPE=IPV4x", 1}};
  for (const Case& c : cases) EXPECT_EQ(IsPhoneNumberAddress(c.address), c.number) << c.address;
}

}  // namespace
