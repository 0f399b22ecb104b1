// The WSP header encoder, the push builder and the provisioning compiler as
// golden tables: input on the left, the octets on the right.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gateway/encoders/omaprov.h"
#include "gateway/encoders/wappush.h"
#include "gateway/encoders/wspheaders.h"
#include "platform/clock.h"
#include "tests/gateway/encoders/encoders_support.h"

namespace {

// Checks three encoders that write into a caller's buffer and report a length: WSP headers, whole
// push PDUs and provisioning documents. Headers, Build and Prov each supply a buffer, make the
// call and return the used octets in a form that tables can compare. Refused input usually shows
// as an empty result, while failed pushes also carry an error text. The clock and the provisioning
// settings come from sources installed for the whole process, so a test that installs one has to
// put it back before it ends.
std::string Headers(const std::string& text, uint8_t version = 3) {
  // Sized well beyond what the text can need, so that an empty result means a refused line and not
  // a full buffer.
  std::vector<uint8_t> out(text.size() * 4 + 1024);
  OctetWriter w(out.data(), static_cast<uint32_t>(out.size()));
  // The encoder returns true even when it drops a line, as for "Cache-Control: whatever". Refusal
  // is seen in the empty output, so this check is about overflow.
  EXPECT_TRUE(EncodeWspHeaders(text.c_str(), text.size(), w, version));
  return ToHex(out.data(), w.length());
}

struct HeaderCase {
  const char* text;
  // The encoding version can change a field's code: Content-Range is BE at version 3 and 90 at
  // version 2.
  uint8_t version;
  // An empty string means the line must write nothing at all.
  const char* hex;
};

TEST(WspHeaders, GoldenLines) {
  // 3600 needs a long integer, 02 0E 10, and with token 82 the value is 4 octets long; 127 still
  // fits one octet, FF. Content-Range keeps the first position and the total but not the last
  // position: 1234 is 9 * 128 + 82, written 89 52, and an unknown total is 80. Application ids
  // have their own form, 127 being 01 7F. A line of bare hex digits is copied as octets, and an
  // odd last digit is dropped. Blank lines and leading spaces between headers are skipped.
  const HeaderCase cases[] = {
      {"Date: Sun, 06 Nov 1994 08:49:37 GMT", 3, "92 04 2E BC 98 A1"},
      {"Last-modified: Sunday, 06-Nov-94 08:49:37 GMT", 3, "9D 04 2E BC 98 A1"},
      {"Cache-Control: max-age=3600", 3, "88 04 82 02 0E 10"},
      {"Cache-Control: max-age=100", 3, "88 02 82 E4"},
      {"Cache-Control: max-age=127", 3, "88 02 82 FF"},
      {"Cache-Control: no-store", 3, "88 81"},
      {"Cache-Control: whatever", 3, ""},
      {"Content-Range: bytes 0-499/1234", 3, "BE 03 00 89 52"},
      {"Content-Range: bytes 0-499/*", 3, "BE 02 00 80"},
      {"Content-Range: bytes 0-499/1234", 2, "90 03 00 89 52"},
      {"Content-Range: bytes x-499/1234", 3, ""},
      {"Content-Range: bytes 0-499", 3, ""},
      {"X-WAP-Application-ID: x-wap-application:mms.ua", 3, "AF 84"},
      {"X-WAP-Application-ID: 0x04", 3, "AF 84"},
      {"X-WAP-Application-ID: 127", 3, "AF 01 7F"},
      {"X-WAP-Application-ID: 0x00", 3, "AF 00"},
      {"X-WAP-Application-ID: abc", 3, "AF 61 62 63 00"},
      // Past 32 bits a hexadecimal id has no integer form: refused.
      {"X-WAP-Application-ID: 0x12345678901234567890", 3, ""},
      {"X-WAP-Application-ID: 0x00000000000000000004", 3, "AF 84"},
      {"Push-Flag: 1", 3, "B4 81"},
      {"Push-Flag", 3, "B4 80"},
      {"WWW-Authenticate: Basic realm=\"abc\"", 3, "AD 05 80 61 62 63 00"},
      {"Proxy-Authenticate: Basic xy", 3, "A0 04 80 78 79 00"},
      {"WWW-Authenticate: Digest realm=\"abc\"", 3, ""},
      {"0605040B8423F0", 3, "06 05 04 0B 84 23 F0"},
      {"0605040B8423F", 3, "06 05 04 0B 84 23"},
      {"X-Foo: bar", 3, "58 2D 46 6F 6F 00 62 61 72 00"},
      {"No colon here", 3, ""},
      {"Content-type: text/plain", 3, ""},
      {"Pragma: no-cache", 3, "9F 80"},
      {"Pragma: other", 3, ""},
      {"Accept-ranges: bytes", 3, "84 81"},
      {"ETag: \"x\"", 3, "93 22 78 22 00"},
      {"X-WAP-Inititator-URI: ab", 3, "B1 61 62 00"},
      // The correct spelling falls to the X- row: a textual header.
      {"X-WAP-Initiator-URI: a", 3, "58 2D 57 41 50 2D 49 6E 69 74 69 61 74 6F 72 2D 55 52 49 00 61 00"},
      {"Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nPush-Flag: 2\n\n  Pragma: no-cache", 3,
       "92 04 2E BC 98 A1 B4 82 9F 80"},
      // A line without its end and a quote that never closes.
      {"WWW-Authenticate: Basic realm=\"abc", 3, "AD 05 80 61 62 63 00"},
  };
  for (const HeaderCase& c : cases) EXPECT_EQ(Headers(c.text, c.version), c.hex) << c.text;
}

TEST(WspHeaders, LongRealmUsesTheLengthQuote) {
  std::string realm(40, 'r');
  std::string hex = Headers("WWW-Authenticate: Basic realm=\"" + realm + "\"");
  // 1F, uintvar 42, 80, forty r, NUL.
  EXPECT_EQ(hex.substr(0, 14), "AD 1F 2A 80 72");
  // Three octets of field, quote and length, then the token, 40 letters and the NUL, 45 in all.
  EXPECT_EQ(FromHex(hex).size(), 3u + 1 + 40 + 1);
}

TEST(WspHeaders, NothingPastTheOutput) {
  uint8_t out[4];
  OctetWriter w(out, sizeof out);
  // The header would take 8 octets: the field code, six letters and a NUL. Only 4 are there, so
  // the call must fail and say so through the writer.
  EXPECT_FALSE(EncodeWspHeaders("ETag: abcdef", 12, w, 3));
  EXPECT_TRUE(w.overflow());
  EXPECT_LE(w.length(), sizeof out);
}

TEST(HttpDate, CalendarRules) {
  // The time is in milliseconds and stands for 2023-11-14 22:13:20, which is what the rows for
  // impossible dates expect.
  FakeClock clock(1700000000000LL);
  // The source keeps pointing at this local object, so it has to be removed before the test
  // returns. The checks in between are EXPECT, which does not leave the test early.
  SetClockSource(&clock);
  struct Case {
    const char* text;
    // What comes out for each kind of input. Two-digit years from 80 belong to the 1900s and lower
    // ones to the 2000s, so 79 is 2079. A year before 1980 gives the fixed 1980-02-02, and an hour
    // of 25 keeps the date but clears the time. A day the month lacks gives the clock's time, and
    // text with no readable date gives 1980-01-01.
    const char* date;  // YYYY-MM-DD hh:mm:ss
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37"},
      {"Thu, 01 Jan 79 00:00:00 GMT", "2079-01-01 00:00:00"},
      {"Thu, 01 Jan 80 00:00:00 GMT", "1980-01-01 00:00:00"},
      {"Wed, 01 Jan 1975 10:00:00 GMT", "1980-02-02 00:00:00"},
      {"Sat, 29 Feb 2020 25:61:61 GMT", "2020-02-29 00:00:00"},
      {"31 Feb 2021 10:00:00", "2023-11-14 22:13:20"},  // not a date: the clock's time
      {"29 Feb 2021 10:00:00", "2023-11-14 22:13:20"},
      {"0 Xyz 0", "1980-01-01 00:00:00"},
      {"", "1980-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    SystemTime t;
    ParseHttpDate(c.text, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.Year, t.Month, t.Day, t.Hour,
                  t.Minute, t.Second);
    EXPECT_STREQ(text, c.date) << c.text;
  }
  SystemTime t;
  ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT", &t);
  // Sunday counts as 0.
  EXPECT_EQ(t.DayOfWeek, 0);
  EXPECT_EQ(SystemTimeToEpochSeconds(t), 784111777);
  // "Now" is the epoch seconds themselves.
  uint8_t out[16];
  OctetWriter w(out, sizeof out);
  // The 20 is the length of the text. The date does not exist, so the clock's 1700000000 seconds
  // go out as 65 53 F1 00.
  EncodeWspHeaders("Expires: 31 Feb 2021", 20, w, 3);
  EXPECT_EQ(ToHex(out, w.length()), "94 04 65 53 F1 00");
  SetClockSource(nullptr);
}

TEST(WspHeaders, HeaderInteger) {
  uint8_t out[8];
  // 127 is the last value that fits one octet with the top bit set. 128 takes the long form, a
  // count of 01 and then 80.
  const std::pair<uint32_t, const char*> cases[] = {{0, "80"}, {106, "EA"}, {127, "FF"}, {128, "01 80"},
                                                    {1000, "02 03 E8"}};
  for (auto [v, hex] : cases) {
    // A new writer for each row starts again at the front of the same buffer.
    OctetWriter w(out, sizeof out);
    EncodeWspHeaderInteger(v, w);
    EXPECT_EQ(ToHex(out, w.length()), hex) << v;
  }
}

// ---- The push builder ---------------------------------------------------------

struct Push {
  // 1 when the PDU was built, 0 when it was refused.
  int result = 0;
  std::vector<uint8_t> pdu;
  std::string error;
};

Push Build(const char* type, const char* content, int encoding, const char* app = "", const char* extra = "",
           const char* key = "", const char* sec = "", uint32_t capacity = 4000,
           OmaProvSettings prov = OmaProvSettings{}) {
  Push p;
  // A capacity of 0 is passed on as 0, which makes the builder use its own limit of 1000, so the
  // buffer must really have that many octets. The EE filling makes untouched octets easy to
  // recognise.
  p.pdu.assign(capacity ? capacity : 1000, 0xEE);
  uint32_t size = capacity;
  char error[kWapPushErrorSize] = "";
  // 0x5A is the transaction id and comes back as the first octet of each PDU built here.
  p.result = CreateWAPPushBinary(type, content, encoding, app, extra, key, sec, error, sizeof error,
                                 p.pdu.data(), &size, 0x5A, prov);
  // Checked before the resize, which would otherwise lengthen the buffer and hide a size that is
  // too large.
  EXPECT_LE(size, p.pdu.size());
  // On the refusal tested with capacity 0 the size comes back as 0, so the PDU ends up empty.
  p.pdu.resize(size);
  p.error = error;
  return p;
}

TEST(WapPush, GoldenPdus) {
  struct Case {
    const char* name;
    const char* type;
    const char* content;
    int encoding;
    const char* app;
    const char* extra;
    // Reads as transaction id, 06 for a push, the header length, the content type, further headers
    // and the body. With a charset, 04 counts all headers and 03 the type value: 83, 81 and EA.
    // The hex body "0A 1b-c" skips the separators and drops the odd last digit, leaving 0A 1B. An
    // application id stops at its line break, so X-B never becomes a header. An empty string
    // leaves only the result to be checked here.
    const char* hex;
  } cases[] = {
      {"plain text body", "text/plain", "hi", 0, "", "", "5A 06 01 83 68 69"},
      {"application id", "application/vnd.wap.mms-message", "", 0, "x-wap-application:mms.ua", "",
       "5A 06 03 BE AF 84"},
      {"charset parameter", "text/plain; charset=utf-8", "", 0, "", "", "5A 06 04 03 83 81 EA"},
      {"unknown charset writes nothing", "text/plain; charset=x-none", "", 0, "", "", "5A 06 01 83"},
      {"quoted type and start", "application/vnd.wap.multipart.related; type=\"x/y\"; start=\"<a>\"", "", 0,
       "", "", "5A 06 0C 0B B3 89 78 2F 79 00 8A 3C 61 3E 00"},
      {"generic parameter", "text/plain; level=1", "", 0, "", "", "5A 06 0A 09 83 6C 65 76 65 6C 00 31 00"},
      {"hex body", "application/octet-stream", "0A 1b-c", kWapPushBodyHex, "", "",
       "5A 06 19 61 70 70 6C 69 63 61 74 69 6F 6E 2F 6F 63 74 65 74 2D 73 74 72 65 61 6D 00 0A 1B"},
      {"an id is one line", "text/plain", "", 0, "4\r\nX-B: c", "", "5A 06 03 83 AF 84"},
      {"extra headers then the id", "text/plain", "", 0, "4", "Push-Flag: 1\r\nX-A: b", "5A 06 0B 83 B4 81 58 2D 41 00 62 00 AF 84"},
      {"service indication compiled", "text/vnd.wap.si", "<si><indication href=\"http://a.com/\">x</indication></si>",
       kWapPushBodyXml, "", "", ""},
  };
  for (const Case& c : cases) {
    Push p = Build(c.type, c.content, c.encoding, c.app, c.extra);
    ASSERT_EQ(p.result, 1) << c.name << ": " << p.error;
    if (*c.hex) {
      EXPECT_EQ(ToHex(p.pdu), c.hex) << c.name;
    }
  }
  // The textual type became the compiled one (0x2E, application/vnd.wap.sic).
  Push si = Build("text/vnd.wap.si", "<si><indication href=\"http://a.com/\">x</indication></si>", kWapPushBodyXml);
  // One header octet means the type stands alone without parameters, so the body starts at index
  // 4.
  EXPECT_EQ(si.pdu[2], 0x01);
  EXPECT_EQ(si.pdu[3], 0xAE);
  EXPECT_EQ(si.pdu[4], 0x02);  // WBXML 1.2 follows
}

TEST(WapPush, Failures) {
  // The body is announced as XML, but its root belongs to no known document type.
  Push p = Build("text/plain", "<nothing/>", kWapPushBodyXml);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.error, "XML Content Not Recognised");
  std::string big(1200, 'x');
  p = Build("text/plain", big.c_str(), 0, "", "", "", "", 0);
  EXPECT_EQ(p.result, 0);
  // The sum in the message is the 4 octets in front of the body, 0 and the 1200 of content,
  // against the default limit.
  EXPECT_EQ(p.error, "Push data is too large (4 + 0 + 1200 > 1000)");
  EXPECT_TRUE(p.pdu.empty());
  // Exactly full fits; one more octet does not, and nothing is written.
  std::vector<uint8_t> out(10, 0xEE);
  // The transaction id, 06, the length 01 and the type 83 take 4 octets and "abcd" the other 4.
  uint32_t size = 8;
  char error[kWapPushErrorSize];
  EXPECT_EQ(CreateWAPPushBinary("text/plain", "abcd", 0, "", "", "", "", error, sizeof error, out.data(), &size,
                                1, OmaProvSettings{}),
            1);
  EXPECT_EQ(size, 8u);
  size = 7;
  // The successful call left its PDU in the buffer, so it is filled again to let any write by the
  // refused call show.
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(CreateWAPPushBinary("text/plain", "abcd", 0, "", "", "", "", error, sizeof error, out.data(), &size,
                                1, OmaProvSettings{}),
            0);
  EXPECT_EQ(ToHex(out), "EE EE EE EE EE EE EE EE EE EE");
}

TEST(WapPush, LongHeaderBlockTakesATwoOctetLength) {
  std::string uri(150, 'u');
  std::string extra = "X-WAP-Inititator-URI: " + uri;
  Push p = Build("text/plain", "", 0, "", extra.c_str());
  ASSERT_EQ(p.result, 1);
  // 1 (type) + 1 + 150 + 1 = 153 = uintvar 81 19
  EXPECT_EQ(ToHex(std::vector<uint8_t>(p.pdu.begin(), p.pdu.begin() + 5)), "5A 06 81 19 83");
  // In front of the 153 octets of headers stand the transaction id, the push type and a length of
  // two octets.
  EXPECT_EQ(p.pdu.size(), 4u + 153 - 0);
}

TEST(WapPush, SecurityParameters) {
  struct Case {
    // May hold a subscriber number, a PIN, or both with a colon between them.
    const char* key;
    const char* type;
    // The method octet: 80 for NETWPIN, 81 for USERPIN and 82 for both together. A NETWPIN key
    // with a PIN after a colon becomes 82, the type is read without regard to case, and an empty
    // type counts as USERPIN.
    uint8_t sec;
  } cases[] = {
      {"1234", "USERPIN", 0x81},
      {"234150123456789", "NETWPIN", 0x80},
      {"234150123456789:1234", "netwpin", 0x82},
      {"234150123456789:1234", "USERNETWPIN", 0x82},
      {"whatever", "", 0x81},
  };
  for (const Case& c : cases) {
    Push p = Build("text/vnd.wap.connectivity-xml", "<wap-provisioningdoc></wap-provisioningdoc>",
                   kWapPushBodyXml, "", "", c.key, c.type);
    ASSERT_EQ(p.result, 1) << p.error;
    // tid, 06, headers length, value length 2D, 0xB6, SEC 91 xx, MAC 92, 40 digits, 00.
    EXPECT_EQ(p.pdu[2], 0x2F);
    EXPECT_EQ(p.pdu[3], 0x1F);  // 46 octets > 30: the length quote
    // 45 octets follow: the type B6, SEC and its value, the MAC parameter 92, its 40 digits and a
    // NUL. Quote, length and value together make the 47 (2F) of the whole header block.
    EXPECT_EQ(p.pdu[4], 0x2D);
    EXPECT_EQ(p.pdu[5], 0xB6);
    EXPECT_EQ(p.pdu[6], 0x91);
    EXPECT_EQ(p.pdu[7], c.sec) << c.key;
    EXPECT_EQ(p.pdu[8], 0x92);
    // The digits fill indexes 9 to 48. Their value is not checked here, just that the closing NUL
    // is where it belongs.
    EXPECT_EQ(p.pdu[49], 0x00);
  }
}

TEST(WapPush, ImsiKeyMaterial) {
  uint8_t key[64];
  // The first digit goes into the high half of the first octet, with 9 beside it for an odd count
  // of digits. The rest follow in pairs with the halves swapped, so 34 becomes 43 and 15 becomes
  // 51.
  size_t n = PackImsiKey("234150123456789", key, sizeof key);
  EXPECT_EQ(ToHex(key, n), "29 43 51 10 32 54 76 98");
  // Fourteen digits are an even count, so the first octet ends in 1 and the last pair is filled up
  // with F.
  n = PackImsiKey("23415012345678", key, sizeof key);
  EXPECT_EQ(ToHex(key, n), "21 43 51 10 32 54 76 F8");
  // The PIN after the colon is added as plain characters, 31 32, and the colon itself is left out.
  n = PackImsiKey("234150123456789:12", key, sizeof key);
  EXPECT_EQ(ToHex(key, n), "29 43 51 10 32 54 76 98 31 32");
  n = PackImsiKey("2341501234567890123", key, sizeof key);  // the first 15 only
  EXPECT_EQ(ToHex(key, n), "29 43 51 10 32 54 76 98");
}

TEST(WapPush, HeaderHex) {
  FakeClock clock(784111777000LL);
  SetClockSource(&clock);
  struct Case {
    // The content type is already encoded in hex and is copied as it stands, parameters included.
    const char* type_hex;
    const char* uri;
    const char* flag;
    // The first two values stand in when the row's own URI or flag is empty or null, so "ab" is
    // used in the third row but gives way to "x" in the fourth. The last one adds a Date header
    // from the clock, 92 04 and the seconds.
    WapPushHeaderSettings settings;
    // The first octet counts the ones after it. The flag is read as hex, so 1F gives 9F, and text
    // that is not hex gives 80.
    const char* hex;
  } cases[] = {
      {"B0", "", "1", {}, "03B0B481"},
      {"B0", "abc", "", {}, "06B0B161626300"},
      {"B0", nullptr, nullptr, {"ab", "2", false}, "07B0B1616200B482"},
      {"B0", "x", "", {"ab", "", false}, "04B0B17800"},
      {"03AE81EA", "", "", {}, "0403AE81EA"},
      {"B0", "", "", {"", "", true}, "07B092042EBC98A1"},
      {"B0", "", "1F", {}, "03B0B49F"},
      {"B0", "", "zz", {}, "03B0B480"},
      {"B0", "", "z", {}, "03B0B480"},
  };
  for (const Case& c : cases) {
    // Cleared for each row because the function appends to what the buffer already holds.
    char text[600] = "";
    EXPECT_TRUE(BuildWAPPushHeaderHex(text, sizeof text, c.type_hex, c.uri, c.flag, c.settings));
    EXPECT_STREQ(text, c.hex);
  }
  char text[600] = "";
  EXPECT_TRUE(BuildWAPPushHeaderHexMMSC(text, sizeof text, "B0", "", "1"));
  EXPECT_STREQ(text, "03B0B481");
  // 130 characters of URI: a two-octet length.
  std::string uri(130, 'a');
  text[0] = 0;
  EXPECT_TRUE(BuildWAPPushHeaderHex(text, sizeof text, "B0", uri.c_str(), "", {}));
  // B0, B1, 130 letters and a NUL are 133 octets, and 133 is 1 * 128 + 5, written 81 05.
  EXPECT_EQ(std::string(text).substr(0, 8), "8105B0B1");
  // Appends; nothing when it does not fit.
  char small[8] = "XY";
  EXPECT_FALSE(BuildWAPPushHeaderHex(small, sizeof small, "B0", "abc", "", {}));
  EXPECT_STREQ(small, "XY");
  EXPECT_FALSE(BuildWAPPushHeaderHex(small, sizeof small, "B0", "", "1", {}));
  EXPECT_STREQ(small, "XY");
  // Two characters, eight hex digits and the closing NUL fill the 11 exactly.
  char room[11] = "XY";
  EXPECT_TRUE(BuildWAPPushHeaderHex(room, sizeof room, "B0", "", "1", {}));
  EXPECT_STREQ(room, "XY03B0B481");
  SetClockSource(nullptr);
}

// ---- The provisioning compiler ------------------------------------------------------

std::string Prov(const std::string& xml, OmaProvSettings s = OmaProvSettings{}) {
  std::vector<uint8_t> out(xml.size() * 4 + 1024);
  uint32_t length = 0;
  uint32_t r = OTAOMACompileWith(s, xml.c_str(), out.data(), static_cast<uint32_t>(out.size()), &length, true, true,
                                 nullptr, nullptr);
  // The count comes back twice, as the return value and through the pointer. A refused document
  // gives 0 in both, and so an empty string.
  EXPECT_EQ(r, length);
  return ToHex(out.data(), r);
}

TEST(OmaProvisioning, Golden) {
  OmaProvSettings no_switch;
  // APPLICATION has a token on code page 1 alone, so without switching it must be spelled out as
  // an inline string.
  no_switch.DisableOMACodePageSwitch = true;
  OmaProvSettings v12;
  // Lets WLAN be written as the token BC. A document whose own version is 1.2 gets the same
  // without this setting.
  v12.UseOMAProvCont12 = true;
  OmaProvSettings no_literals;
  // An unknown element then loses its tag while its text stays in the output.
  no_literals.OMAProvisioningContentDisableLiterals = true;
  OmaProvSettings no_table;
  // A value used twice is then written inline both times instead of once in the table.
  no_table.OTAUseWBXMLStringTable = false;
  struct Case {
    const char* name;
    std::string xml;
    OmaProvSettings settings;
    // The head is 03 0B 6A and the string table's length. With "apn1" used twice the table is 05
    // octets long, its NUL included, and both values are the reference 83 00. A switch to code
    // page 1 is 00 01 and the way back 00 00, written just before the first token that needs it.
    // Unknown names go into the table and are named by offset: 44 00 for the element foo, 04 00
    // for the attribute bar.
    const char* hex;
  } cases[] = {
      {"bootstrap", "<wap-provisioningdoc version=\"1.0\"><characteristic type=\"BOOTSTRAP\"><parm name=\"NAME\" value=\"Test\"/></characteristic></wap-provisioningdoc>",
       {}, "03 0B 6A 00 C5 46 01 C6 56 01 87 07 06 03 54 65 73 74 00 01 01 01"},
      {"value twice", "<wap-provisioningdoc><characteristic type=\"NAPDEF\"><parm name=\"NAME\" value=\"apn1\"/><parm name=\"NAP-ADDRESS\" value=\"apn1\"/></characteristic></wap-provisioningdoc>",
       {}, "03 0B 6A 05 61 70 6E 31 00 45 C6 55 01 87 07 06 83 00 01 87 08 06 83 00 01 01 01"},
      {"value twice without the table", "<wap-provisioningdoc><characteristic><parm value=\"apn1\"/><parm value=\"apn1\"/></characteristic></wap-provisioningdoc>",
       no_table, "03 0B 6A 00 45 46 87 06 03 61 70 6E 31 00 01 87 06 03 61 70 6E 31 00 01 01 01"},
      {"page 1 then page 0", "<wap-provisioningdoc><characteristic type=\"APPLICATION\"><parm name=\"NAP-ADDRESS\"/></characteristic></wap-provisioningdoc>",
       {}, "03 0B 6A 00 45 C6 00 01 55 01 87 00 00 08 01 01 01"},
      {"page switching off", "<wap-provisioningdoc><characteristic type=\"APPLICATION\"/></wap-provisioningdoc>",
       no_switch, "03 0B 6A 00 45 86 50 03 41 50 50 4C 49 43 41 54 49 4F 4E 00 01 01"},
      {"WLAN without 1.2", "<wap-provisioningdoc><characteristic type=\"WLAN\"/></wap-provisioningdoc>", {},
       "03 0B 6A 00 45 86 50 03 57 4C 41 4E 00 01 01"},
      {"WLAN with the setting", "<wap-provisioningdoc><characteristic type=\"WLAN\"/></wap-provisioningdoc>", v12,
       "03 0B 6A 00 45 86 50 BC 01 01"},
      {"WLAN after version 1.2", "<wap-provisioningdoc version=\"1.2\"><characteristic type=\"WLAN\"/></wap-provisioningdoc>",
       {}, "03 0B 6A 00 C5 45 03 31 2E 32 00 01 86 50 BC 01 01"},
      {"literal element", "<wap-provisioningdoc><foo>x</foo></wap-provisioningdoc>", {},
       "03 0B 6A 04 66 6F 6F 00 45 44 00 03 78 00 01 01"},
      {"literals off", "<wap-provisioningdoc><foo>x</foo></wap-provisioningdoc>", no_literals,
       "03 0B 6A 00 45 03 78 00 01"},
      {"literal attribute", "<wap-provisioningdoc><parm bar=\"1\"/></wap-provisioningdoc>", {},
       "03 0B 6A 04 62 61 72 00 45 87 04 00 03 31 00 01 01"},
      {"IPV4 on page 1", "<wap-provisioningdoc><characteristic type=\"APPLICATION\"><parm value=\"IPV4\"/></characteristic></wap-provisioningdoc>",
       {}, "03 0B 6A 00 45 C6 00 01 55 01 87 00 00 06 03 49 50 56 34 00 01 01 01"},
      {"no root", "<si/>", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Prov(c.xml, c.settings), c.hex) << c.name;
}

TEST(OmaProvisioning, NamesThatDoNotFitAreRefused) {
  std::string xml = "<wap-provisioningdoc>";
  // The number makes every name different, so no two can share a table entry. Together they need
  // over 19000 octets, while Prov's buffer has several times that, so it is not the buffer that
  // runs out.
  for (int i = 0; i < 40; ++i) xml += "<n" + std::to_string(i) + std::string(480, 'x') + "/>";
  xml += "</wap-provisioningdoc>";
  EXPECT_EQ(Prov(xml), "");
}

// A plain function, since the compiler fetches its settings by calling the installed source.
OmaProvSettings V12Source() {
  OmaProvSettings s;
  s.UseOMAProvCont12 = true;
  return s;
}

TEST(OmaProvisioning, FamilyMemberReadsTheInstalledSettings) {
  const std::string xml = "<wap-provisioningdoc><characteristic type=\"WLAN\"/></wap-provisioningdoc>";
  // Relies on no source being installed by an earlier test: WLAN is spelled out, as with the
  // default settings.
  EXPECT_EQ(ToHex(Compile(OTAOMACompile, xml)), "03 0B 6A 00 45 86 50 03 57 4C 41 4E 00 01 01");
  SetOmaProvSettingsSource(V12Source);
  EXPECT_EQ(ToHex(Compile(OTAOMACompile, xml)), "03 0B 6A 00 45 86 50 BC 01 01");
  // Takes the source out again, because it would otherwise apply to every later test in the same
  // process that compiles through OTAOMACompile.
  SetOmaProvSettingsSource(nullptr);
}

}  // namespace
