// The encoders' edge cases as one golden table: each row holds its input and
// the octets it must give.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gateway/encoders/wbxmlcompile.h"
#include "gateway/encoders/wbxmltext.h"
#include "gateway/encoders/wspvalues.h"
#include "tests/gateway/encoders/encoders_support.h"

namespace {

// ---- WSP integers -------------------------------------------------------------

enum class IntForm { Long, IntegerValue, Uintvar };
// One row serves both directions: value must encode to hex, and hex must decode to value. The form
// picks the matching pair of functions.
struct IntRow {
  IntForm form;
  uint32_t value;
  const char* hex;
};
// The rows sit on the borders between lengths. As an integer value 126 fits one octet, 80 + 7E =
// FE, while 127 already takes the long form with its count octet, 01 7F. 70000 is 0x011170, so
// three octets follow the count. A uintvar carries seven bits per octet with the high bit set on
// all but the last: 128 is 81 00, and 0xFFFFFFFF needs five octets, the first holding just four
// bits.
const IntRow kIntRows[] = {
    {IntForm::Long, 0, "01 00"},          {IntForm::Long, 255, "01 FF"},
    {IntForm::Long, 256, "02 01 00"},     {IntForm::Long, 0xFFFFFFFF, "04 FF FF FF FF"},
    {IntForm::IntegerValue, 0, "80"},     {IntForm::IntegerValue, 126, "FE"},
    {IntForm::IntegerValue, 127, "01 7F"}, {IntForm::IntegerValue, 70000, "03 01 11 70"},
    {IntForm::Uintvar, 0, "00"},          {IntForm::Uintvar, 127, "7F"},
    {IntForm::Uintvar, 128, "81 00"},     {IntForm::Uintvar, 16384, "81 80 00"},
    {IntForm::Uintvar, 0xFFFFFFFF, "8F FF FF FF 7F"},
};

TEST(WspGolden, IntegersEncodeAndDecodeBothWays) {
  for (const IntRow& row : kIntRows) {
    SCOPED_TRACE(row.hex);
    uint8_t buf[8];
    OctetWriter w(buf, sizeof buf);
    bool ok = row.form == IntForm::Long           ? EncodeWspLongInteger(row.value, w)
              : row.form == IntForm::IntegerValue ? EncodeWspIntegerValue(row.value, w)
                                                  : EncodeUintvar(row.value, w);
    ASSERT_TRUE(ok);
    // The expected text goes through FromHex and ToHex too, so spacing and letter case in a row do
    // not matter.
    EXPECT_EQ(ToHex(buf, w.length()), ToHex(FromHex(row.hex)));

    std::vector<uint8_t> in = FromHex(row.hex);
    const uint8_t* p = in.data();
    uint32_t v = 0;
    ok = row.form == IntForm::Long           ? DecodeWspLongInteger(&p, in.data() + in.size(), &v)
         : row.form == IntForm::IntegerValue ? DecodeWspIntegerValue(&p, in.data() + in.size(), &v)
                                             : DecodeUintvar(&p, in.data() + in.size(), &v);
    ASSERT_TRUE(ok);
    EXPECT_EQ(v, row.value);
    // A decoder moves the pointer just past what it read, so that the next field can start there.
    EXPECT_EQ(p, in.data() + in.size());
    // One octet short is a failure that moves nothing.
    const uint8_t* q = in.data();
    ok = row.form == IntForm::Long           ? DecodeWspLongInteger(&q, in.data() + in.size() - 1, &v)
         : row.form == IntForm::IntegerValue ? DecodeWspIntegerValue(&q, in.data() + in.size() - 1, &v)
                                             : DecodeUintvar(&q, in.data() + in.size() - 1, &v);
    EXPECT_FALSE(ok);
    EXPECT_EQ(q, in.data());
    // No room: nothing is written.
    OctetWriter tight(buf, static_cast<uint32_t>(in.size() - 1));
    EXPECT_FALSE(row.form == IntForm::Long           ? EncodeWspLongInteger(row.value, tight)
                 : row.form == IntForm::IntegerValue ? EncodeWspIntegerValue(row.value, tight)
                                                     : EncodeUintvar(row.value, tight));
    // Length 0 shows that the encoders do not leave a count or a first octet behind when the rest
    // does not fit.
    EXPECT_EQ(tight.length(), 0u);
  }
}

TEST(WspGolden, DecodersRefuseMalformedForms) {
  const char* bad[] = {
      "81 82 83 84 85 00",  // a uintvar of six octets
      "80 80 80 80 80",     // a uintvar that never ends
  };
  // Five octets are enough for 32 bits, so both forms fail: the first has its closing octet in
  // sixth place, the second runs out of input.
  for (const char* hex : bad) {
    std::vector<uint8_t> in = FromHex(hex);
    const uint8_t* p = in.data();
    uint32_t v;
    EXPECT_FALSE(DecodeUintvar(&p, in.data() + in.size(), &v)) << hex;
  }
  // The count octet announces five octets and two follow.
  std::vector<uint8_t> long_past = FromHex("05 01 02");
  const uint8_t* p = long_past.data();
  uint32_t v;
  EXPECT_FALSE(DecodeWspLongInteger(&p, long_past.data() + long_past.size(), &v));
  // More than 32 bits keeps the low 32.
  std::vector<uint8_t> wide = FromHex("06 AA 11 22 33 44 55");
  p = wide.data();
  // Six octets follow the count. AA and 11 drop out at the top, and the last four make the value.
  ASSERT_TRUE(DecodeWspLongInteger(&p, wide.data() + wide.size(), &v));
  EXPECT_EQ(v, 0x22334455u);
}

TEST(WspGolden, EncodedStrings) {
  // Built to cross the limit of the short length form. The charset octet EA, which is 80 + 106 for
  // UTF-8, the 29 octets of text and the NUL make 31. A short length ends at 30, so the row starts
  // with the length quote 1F and then 31 as a uintvar, also 1F.
  std::string accented29;
  while (accented29.size() < 27) accented29 += "\xC3\xA9";  // 28 octets
  accented29 += "x";                                        // 29
  // The other side of that limit: 1 + 20 + 1 = 22 octets, so the single length octet 16 is enough.
  // Plain ASCII, as in the "abc" row, gets neither length nor charset.
  std::string accented20 = std::string(18, 'a') + "\xC3\xA9";
  struct Row {
    std::string text;
    std::string hex;
  } rows[] = {
      {"abc", "61 62 63 00"},
      {"", "00"},
      {accented29, "1F 1F EA " + ToHex(accented29) + " 00"},
      {accented20, "16 EA " + ToHex(accented20) + " 00"},
  };
  for (const Row& row : rows) {
    uint8_t buf[64];
    OctetWriter w(buf, sizeof buf);
    ASSERT_TRUE(EncodeWspEncodedString(row.text.c_str(), w));
    EXPECT_EQ(ToHex(buf, w.length()), ToHex(FromHex(row.hex)));
    // One octet less than the string needs, taken from the length just measured.
    OctetWriter tight(buf, w.length() - 1);
    EXPECT_FALSE(EncodeWspEncodedString(row.text.c_str(), tight));
    EXPECT_EQ(tight.length(), 0u);
  }
}

TEST(WspGolden, WellKnownCodes) {
  char name[kWspNameSize];
  EXPECT_STREQ(DecodeWellKnownContentType(0xBE, name, sizeof name), "application/vnd.wap.mms-message");
  // The same code without its high bit gives the same name, so callers may pass the octet as it
  // stands in the message.
  EXPECT_STREQ(DecodeWellKnownContentType(0x3E, name, sizeof name), "application/vnd.wap.mms-message");
  EXPECT_STREQ(DecodeWellKnownContentType(0x00, name, sizeof name), "*/*");
  EXPECT_STREQ(DecodeWellKnownContentType(0x0E, name, sizeof name), "multipart/byteranges");
  EXPECT_STREQ(DecodeWellKnownContentType(0x46, name, sizeof name), "application/vnd.wv.csp.cir");
  EXPECT_STREQ(DecodeWellKnownContentType(0x4A, name, sizeof name), "application/unknown");
  EXPECT_STREQ(DecodeWellKnownContentType(0x7F, name, sizeof name), "application/unknown");
  EXPECT_EQ(EncodeWellKnownContentType("application/vnd.oma.drm.rights+xml"), 74);
  EXPECT_EQ(EncodeWellKnownContentType("APPLICATION/VND.WAP.SIC"), 0x2E);
  EXPECT_EQ(EncodeWellKnownContentType("application/vnd.syncml.ds.notification"), 0x4E);
  EXPECT_EQ(EncodeWellKnownContentType("application/x-none"), 255);
  EXPECT_EQ(EncodeWellKnownCharset("UTF-8"), 106u);
  EXPECT_EQ(EncodeWellKnownCharset("Shift_jis"), 17u);
  // Charsets report an unknown name as 0 instead, so the two results need different tests.
  EXPECT_EQ(EncodeWellKnownCharset("koi8-r"), 0u);
  EXPECT_STREQ(DecodeWellKnownCharset(2026, name, sizeof name), "big5");
  EXPECT_STREQ(DecodeWellKnownCharset(99, name, sizeof name), "unknown");
  // Every name fits the decoders' buffer.
  for (int code = 0; code < 256; ++code) {
    char small[kWspNameSize];
    DecodeWellKnownContentType(static_cast<uint8_t>(code), small, sizeof small);
    EXPECT_LT(std::strlen(small), kWspNameSize);
  }
}

TEST(WspGolden, SkipWspValueMeasuresEachForm) {
  // After the length quote 1F the uintvar 81 00 means 128. The value is therefore 3 + 128 = 131
  // octets, and the five extra ones must stay unread.
  std::vector<uint8_t> long_value = FromHex("1F 81 00");
  long_value.resize(3 + 128 + 5, 0x41);
  // The first octet decides the form. A high bit means one octet alone, as 8B. A small number is a
  // count, so 03 moves 1 + 3 = 4. Other octets start text that runs through its NUL, so 41 42 00
  // moves 3. Input that is cut short gives the end pointer and never a position past it.
  struct Row {
    std::vector<uint8_t> in;
    size_t moved;
  } rows[] = {
      {long_value, 131},
      {FromHex("8B 41"), 1},
      {FromHex("03 01 02 03 04"), 4},
      {FromHex("41 42 00 43"), 3},
      {FromHex("41 42"), 2},          // text without its NUL stops at the end
      {FromHex("05 01"), 2},          // a length past the end gives the end
      {FromHex("1F 8F FF FF FF FF 7F"), 7},  // a uintvar too long gives the end
      {{}, 0},
  };
  for (const Row& row : rows) {
    const uint8_t* end = row.in.data() + row.in.size();
    EXPECT_EQ(static_cast<size_t>(SkipWspValue(row.in.data(), end) - row.in.data()), row.moved)
        << ToHex(row.in);
  }
}

TEST(WspGolden, FindMMSHeaderStopsAtContentType) {
  // Message-Type, Transaction-ID "t1", Content-Type, then a field of the body.
  std::vector<uint8_t> pdu = FromHex("8C 80 98 74 31 00 84 A3 8B 6D 00");
  uint8_t out[16];
  uint32_t n = 0;
  ASSERT_TRUE(FindMMSHeader(pdu.data(), pdu.size(), 0x98, out, &n, sizeof out));
  // The copy starts with the field's own octet, not with its value.
  EXPECT_EQ(ToHex(out, n), "98 74 31 00");
  ASSERT_TRUE(FindMMSHeader(pdu.data(), pdu.size(), 0x84, out, &n, sizeof out));
  // Content-Type is the last field looked at, but it can still be asked for itself.
  EXPECT_EQ(ToHex(out, n), "84 A3");
  // 8B is present in the data but stands after Content-Type, where the body begins. Searching on
  // would mistake body octets for headers.
  EXPECT_FALSE(FindMMSHeader(pdu.data(), pdu.size(), 0x8B, out, &n, sizeof out));
  // A field larger than the room is not copied.
  EXPECT_FALSE(FindMMSHeader(pdu.data(), pdu.size(), 0x98, out, &n, 3));
  EXPECT_FALSE(FindMMSHeader(nullptr, 0, 0x98, out, &n, sizeof out));
  // A declared length past the block ends the walk.
  std::vector<uint8_t> cut = FromHex("8C 80 89 1F 10 80 97 41 00");
  // Field 89 announces 16 octets and four are left. The 97 among those four must not be taken for
  // a field.
  EXPECT_FALSE(FindMMSHeader(cut.data(), cut.size(), 0x97, out, &n, sizeof out));
}

// ---- WBXML text ---------------------------------------------------------------

struct TextRow {
  const char* name;
  std::string text;
  bool attribute;
  // Must be built with an explicit length, because a plain literal would end at the first NUL.
  // References into it are octet offsets: in "abc", NUL, "user", NUL the name user starts at 4.
  std::string table;  // entries with their NULs
  // Counts when utf8 is false. Page 0 then still means UTF-8.
  unsigned code_page;
  bool utf8;
  const char* hex;
};
// In the results 03 starts an inline string that ends in NUL, 83 refers to the string table and 02
// gives a character by number. So "A&lt;B" as content splits into "A", character 3C and "B", while
// an attribute keeps it in one string. The nbsp is 160, as a uintvar 81 20. Variables use 40, 41
// and 42 for escape, unesc and noesc when the name is inline, and 82 04 is a noesc name at offset
// 4, found although its case differs.
const TextRow kTextRows[] = {
    {"entity in content", "A&lt;B", false, "", 0, true, "03 41 00 02 3C 03 42 00"},
    {"entity in attribute", "A&lt;B", true, "", 0, true, "03 41 3C 42 00"},
    {"nbsp in content", "&nbsp;", false, "", 0, true, "02 81 20"},
    {"nbsp in attribute is UTF-8", "&NBSP;", true, "", 0, true, "03 C2 A0 00"},
    {"unknown entity stays", "&copy;", false, "", 0, true, "03 26 63 6F 70 79 3B 00"},
    {"amp then hash stays literal", "&amp;#65;", true, "", 0, true, "03 26 23 36 35 3B 00"},
    {"double dollar", "$$5", false, "", 0, true, "03 24 35 00"},
    {"noesc variable", "$(user)", false, "", 0, true, "42 75 73 65 72 00"},
    {"escape variable", "$(user:escape)", false, "", 0, true, "40 75 73 65 72 00"},
    {"unesc variable", "$user:u", false, "", 0, true, "41 75 73 65 72 00"},
    {"variable in table", "$(User)", false, std::string("abc\0user\0", 9), 0, true, "82 04"},
    {"digit variable", "$5", false, "", 0, true, "42 35 00"},
    {"dollar before blank vanishes", "$ x", false, "", 0, true, "03 20 78 00"},
    {"dollar at end vanishes", "x$", false, "", 0, true, "03 78 00"},
    {"dollar reference", "&#36;(a)", false, "", 0, true, "42 61 00"},
    {"unknown suffix", "$(name:xyz)", false, "", 0, true, "42 6E 61 6D 65 00 03 78 79 7A 29 00"},
    {"text is an entry", "home", false, std::string("home\0", 5), 0, true, "83 00"},
    {"tail is an entry", "go home", false, std::string("abcdef\0home\0", 12), 0, true,
     "03 67 6F 20 00 83 07"},
    {"MAXPTIME attribute inline", "MAXPTIME", true, std::string("MAXPTIME\0", 9), 0, true,
     "03 4D 41 58 50 54 49 4D 45 00"},
    {"MAXPTIME content from table", "MAXPTIME", false, std::string("MAXPTIME\0", 9), 0, true, "83 00"},
    {"code page 1252", "\xE9", false, "", 1252, false, "03 C3 A9 00"},
    {"double-octet code page", "a\x82\xA0" "b", false, "", 932, false, "03 61 E3 81 82 62 00"},
    {"UTF-8 input", "\xC3\xA9", false, "", 0, true, "03 C3 A9 00"},
    {"code page 0 is UTF-8", "\xC3\xA9", false, "", 0, false, "03 C3 A9 00"},
    {"euro reference", "&#8364;", false, "", 0, true, "03 E2 82 AC 00"},
    {"hex reference", "&#x41;", false, "", 0, true, "03 41 00"},
    {"zero reference", "&#0;", false, "", 0, true, "03 2D 00"},
    {"cut UTF-8 sequence", "\xE2\x82", false, "", 0, true, "03 E2 82 00"},
    {"empty", "", false, "", 0, true, ""},
};

TEST(WbxmlTextGolden, Table) {
  for (const TextRow& row : kTextRows) {
    SCOPED_TRACE(row.name);
    // The encoder is given a writable pointer, so it works on a copy and the constant row stays as
    // it is.
    std::string text = row.text;
    // The table points into the row's string and does not own it, so the row must outlive the
    // call.
    WbxmlStringTable table{row.table.data(), static_cast<uint32_t>(row.table.size())};
    uint8_t buf[64];
    OctetWriter w(buf, sizeof buf);
    ASSERT_TRUE(EncodeWbxmlString(table, text.data(), w, row.attribute, row.code_page, row.utf8, true));
    EXPECT_EQ(ToHex(buf, w.length()), ToHex(FromHex(row.hex)));
  }
}

TEST(WbxmlTextGolden, LongVariableNameIsKeptWhole) {
  // Far longer than a usual name, to show that the encoder does not cut it to a fixed size.
  std::string name(3000, 'v');
  std::string text = "$(" + name + ")x";
  std::vector<uint8_t> buf(4000);
  OctetWriter w(buf.data(), static_cast<uint32_t>(buf.size()));
  ASSERT_TRUE(EncodeWbxmlContent({}, text.data(), w, 0, true, true));
  // The token 42, 3000 octets of name and its NUL, then 03 78 00 for the "x" behind the bracket:
  // 3005 octets in all.
  ASSERT_EQ(w.length(), 1 + name.size() + 1 + 3);
  EXPECT_EQ(buf[0], 0x42);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[1]), name.size()), name);
  EXPECT_EQ(ToHex(&buf[name.size() + 1], 4), "00 03 78 00");
}

TEST(WbxmlTextGolden, OutputThatDoesNotFitIsRefused) {
  // As an inline string this takes 1 + 5 + 1 = 7 octets, and the buffer holds 4.
  std::string text = "hello";
  uint8_t buf[4];
  OctetWriter w(buf, sizeof buf);
  EXPECT_FALSE(EncodeWbxmlContent({}, text.data(), w, 0, true, true));
  // The writer remembers that something did not fit, so a caller can still find out after several
  // writes.
  EXPECT_TRUE(w.overflow());
}

// ---- Compilers ----------------------------------------------------------------

const std::string kSyncMLId = "2D 2F 2F 53 59 4E 43 4D 4C 2F 2F 44 54 44 20 53 79 6E 63 4D 4C 20 31 2E 31 2F 2F 45 4E 00";

struct CompileRow {
  const char* name;
  WbxmlCompiler compiler;
  // A std::string, so that a row can join pieces, as the 200 letters of the long SyncML text.
  std::string xml;
  std::string hex;  // empty: the compiler gives 0
  // Rows that leave this out are read as UTF-8. The ones about code pages set it to false.
  bool utf8 = true;
};
// An OTA result starts with version, public identifier, charset 6A (106, UTF-8) and a string table
// of length 0. In a tag octet 40 marks content and 80 marks attributes, so element 05 with content
// is 45 and 06 with both is C6. Each 01 ends an attribute list or an element. A SyncML result has
// a string table of 1E, 30 octets, holding the identifier. C3 starts opaque data with a uintvar
// length: 200 letters give 81 48. 00 01 and 00 00 switch the code page there and back.
const CompileRow kCompileRows[] = {
    {"OTA example", OTACompile,
     "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"ADDRESS\"><PARM NAME=\"BEARER\" VALUE=\"GSM/CSD\"/>"
     "</CHARACTERISTIC></CHARACTERISTIC-LIST>",
     "01 01 6A 00 45 C6 06 01 87 12 45 01 01 01"},
    {"OTA value after a name that is not enumerated", OTACompile,
     "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"ADDRESS\"><PARM NAME=\"PROXY\" VALUE=\"GSM/CSD\"/>"
     "</CHARACTERISTIC></CHARACTERISTIC-LIST>",
     "01 01 6A 00 45 C6 06 01 87 13 11 03 47 53 4D 2F 43 53 44 00 01 01 01"},
    {"OTA unknown name is a string", OTACompile,
     "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"URL\" VALUE=\"x\"/><PARM name=\"ab\"/></CHARACTERISTIC-LIST>",
     "01 01 6A 00 45 86 07 11 03 78 00 01 87 10 03 61 62 00 01 01"},
    {"OTA unknown element keeps its text", OTACompile,
     "<CHARACTERISTIC-LIST><foo>x</foo></CHARACTERISTIC-LIST>", "01 01 6A 00 45 03 78 00 01"},
    {"OTA repairs unbalanced tags", OTACompile,
     "<CHARACTERISTIC-LIST><CHARACTERISTIC><PARM></CHARACTERISTIC-LIST>", "01 01 6A 00 45 46 47 01 01 01"},
    {"OTA elements open at the end are closed", OTACompile,
     "<CHARACTERISTIC-LIST>\n  <CHARACTERISTIC>", "01 01 6A 00 45 46 01 01"},
    {"OTA unknown TYPE refuses the document", OTACompile,
     "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"FOO\"/></CHARACTERISTIC-LIST>", ""},
    {"OTA value in code page 0 is UTF-8", OTACompile,
     "<CHARACTERISTIC-LIST><PARM NAME=\"NAME\" VALUE=\"\xC3\xA9\"/></CHARACTERISTIC-LIST>",
     "01 01 6A 00 45 87 15 11 03 C3 A9 00 01 01", false},
    {"OTA declared code page", OTACompile,
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><CHARACTERISTIC-LIST><PARM NAME=\"NAME\" "
     "VALUE=\"\xE9\"/></CHARACTERISTIC-LIST>",
     "01 01 6A 00 45 87 15 11 03 C3 A9 00 01 01", false},
    {"OTA comment and CDATA", OTACompile,
     "<!-- <x> --><CHARACTERISTIC-LIST><!-- a <b> c --><![CDATA[a<b]]></CHARACTERISTIC-LIST>",
     "01 01 6A 00 45 03 61 3C 62 00 01"},
    {"no root", OTACompile, "<characteristic-list/>", ""},
    {"SI created date", PushSICompile,
     "<si><indication created=\"2002-12-31T00:00:00Z\" href=\"http://www.a.com\">x</indication></si>",
     "02 05 6A 00 45 C6 0A C3 04 20 02 12 31 0D 03 61 2E 63 6F 6D 00 01 03 78 00 01 01"},
    {"SI date without digits writes nothing", PushSICompile,
     "<si><indication created=\"never\"/></si>", "02 05 6A 00 45 06 01"},
    {"SI unknown action is signal-medium", PushSICompile,
     "<si><indication action=\"loud\" si-id=\"7\"/></si>", "02 05 6A 00 45 86 07 11 03 37 00 01 01"},
    {"SI href prefixes", PushSICompile,
     "<si><indication href='https://b'/><indication href='ftp://c'/><indication HREF='HTTPS://WWW.d'/></si>",
     "02 05 6A 00 45 86 0E 03 62 00 01 86 0B 03 66 74 70 3A 2F 2F 63 00 01 86 0F 03 64 00 01 01"},
    {"SL unknown action is execute-low", PushSLCompile,
     "<sl href=\"http://a.com/x\" action=\"now\"/>", "02 06 6A 00 85 09 03 61 2E 63 6F 6D 2F 78 00 05 01"},
    {"SL cache", PushSLCompile, "<sl action=\"cache\" href=\"x\"></sl>",
     "02 06 6A 00 C5 07 08 03 78 00 01 01"},
    {"CO", PushCOCompile,
     "<co><invalidate-object uri=\"http://www.a.com/b\"/><invalidate-service uri=\"https://c\"/></co>",
     "02 07 6A 00 45 86 07 03 61 2E 63 6F 6D 2F 62 00 01 87 08 03 63 00 01 01"},
    {"EMN", OMAEMNCompile,
     "<emn mailbox=\"mailat:u@a.com\" timestamp=\"2002-04-16T06:40:00Z\"/>",
     "03 0D 6A 00 85 07 03 75 40 61 2E 63 6F 6D 00 05 C3 06 20 02 04 16 06 40 01"},
    {"DRM key value", OMADRMCompile,
     "<o-ex:rights><ds:KeyValue>AAECAw==</ds:KeyValue></o-ex:rights>",
     "03 0E 6A 00 45 4C C3 04 00 01 02 03 01 01"},
    {"DRM namespaces", OMADRMCompile,
     "<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\" xmlns:o-dd=\"urn:x\"></o-ex:rights>",
     "03 0E 6A 00 C5 05 85 06 03 75 72 6E 3A 78 00 01 01"},
    {"ROAP empty element", OMAROAPCompile,
     "<roap:roapTrigger version=\"1.0\" foo=\"x\"><nonce> </nonce></roap:roapTrigger>",
     "03 13 6A 00 C5 0D 90 01 0E 01"},
    {"ROAP id in its exact case", OMAROAPCompile,
     "<roap:roapTrigger><roAcquisition id=\"a\" ID=\"b\"/></roap:roapTrigger>",
     "03 13 6A 00 45 87 0F 03 61 00 10 03 62 00 01 01"},
    {"PoC", NokiaPoCCompile,
     "<characteristic type=\"x\"><parm name=\"n\" value=\"v\"/></characteristic>",
     "01 01 6A 00 CF 10 03 78 00 01 8E 0F 03 6E 00 11 03 76 00 01 01"},
    {"SyncSettings", OTASyncMLCompile, "<SyncSettings><Version>1.0</Version></SyncSettings>",
     "01 01 6A 00 55 58 03 31 2E 30 00 01 01"},
    {"WVSettings", OTAWVCompile, "<WVSettings a=\"b\"><WVUserID>me</WVUserID></WVSettings>",
     "01 01 6A 00 53 58 03 6D 65 00 01 01"},
    {"SyncML header", SyncMLCompile, "<SyncML><SyncHdr><VerDTD>1.1</VerDTD></SyncHdr></SyncML>",
     "02 00 00 6A 1E " + kSyncMLId + " 6D 6C 71 C3 03 31 2E 31 01 01 01"},
    {"SyncML page switch", SyncMLCompile, "<SyncML><Meta><Type>x</Type></Meta></SyncML>",
     "02 00 00 6A 1E " + kSyncMLId + " 6D 5A 00 01 53 C3 01 78 01 00 00 01 01"},
    {"SyncML long text", SyncMLCompile, "<SyncML>" + std::string(200, 'a') + "</SyncML>",
     "02 00 00 6A 1E " + kSyncMLId + " 6D C3 81 48 " + ToHex(std::string(200, 'a')) + " 01"},
};

TEST(WbxmlCompilerGolden, Table) {
  for (const CompileRow& row : kCompileRows) {
    SCOPED_TRACE(row.name);
    // Compile gives an empty vector when the compiler returns 0, which matches an empty hex. If
    // the two reported lengths differ it gives the single octet EE, which no row expects.
    EXPECT_EQ(ToHex(Compile(row.compiler, row.xml, row.utf8)), ToHex(FromHex(row.hex)));
  }
}

TEST(WbxmlCompilerGolden, RepairsAreLoggedUnderTheCompilersName) {
  testing::internal::CaptureStderr();
  // Two faults in one document: elements left open inside the list, and a tag that is cut off at
  // the end of the text.
  Compile(OTACompile, "<CHARACTERISTIC-LIST><CHARACTERISTIC><PARM></CHARACTERISTIC-LIST><x");
  Compile(PushSICompile, "<si><indication>");
  // The line break inside the value must appear as "?" in the log, so that a document cannot start
  // a log line of its own.
  EXPECT_TRUE(Compile(OTACompile, "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"FO\nO\"/>").empty());
  // Ends the capture, so the compile calls whose messages are checked must come before it.
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("OTACompile: Unknown CHARACTERISTIC TYPE \"FO?O\": document refused\n"),
            std::string::npos) << log;
  // The closing tag of the list meets PARM and CHARACTERISTIC still open. Each gets its own
  // message, naming the tag that was not expected.
  EXPECT_NE(log.find("OTACompile: Closing incomplete tag -- PARM (did not expect CHARACTERISTIC-LIST)"),
            std::string::npos) << log;
  EXPECT_NE(log.find("OTACompile: Closing incomplete tag -- CHARACTERISTIC (did not expect "
                     "CHARACTERISTIC-LIST)"),
            std::string::npos);
  // Here the text simply ends, so the message has no unexpected tag to name.
  EXPECT_NE(log.find("PushSICompile: Closing incomplete tag -- indication\n"), std::string::npos) << log;
  EXPECT_NE(log.find("PushSICompile: Closing incomplete tag -- si\n"), std::string::npos);
}

TEST(WbxmlCompilerGolden, DocumentThatDoesNotFitGivesZero) {
  std::string xml = "<si><indication href=\"http://a.com/" + std::string(100, 'p') + "\"/></si>";
  // Compiled with plenty of room first, to learn the exact size for the two calls below.
  std::vector<uint8_t> full = Compile(PushSICompile, xml);
  ASSERT_FALSE(full.empty());
  std::vector<uint8_t> out(full.size());
  uint32_t length = 99;
  // A buffer of exactly the result's size must do. The compiler may not ask for spare room.
  EXPECT_EQ(PushSICompile(xml.c_str(), out.data(), out.size(), &length, true, true, nullptr, nullptr),
            full.size());
  EXPECT_EQ(PushSICompile(xml.c_str(), out.data(), out.size() - 1, &length, true, true, nullptr, nullptr),
            0u);
  // The length is set to 0 as well, so the count from the call before does not survive a failure.
  EXPECT_EQ(length, 0u);
}

TEST(WbxmlCompilerGolden, CodePageResult) {
  uint8_t out[256];
  uint32_t length;
  // A start value that neither call returns, so an unwritten result would show.
  int code_page = 7;
  OTACompile("<?xml version=\"1.0\" encoding=\"windows-1252\"?><CHARACTERISTIC-LIST/>", out, sizeof out,
             &length, false, true, nullptr, &code_page);
  // The declared encoding comes back as its code page number, although the caller said that the
  // input is not UTF-8.
  EXPECT_EQ(code_page, 1252);
  OTACompile("<?xml version=\"1.0\" encoding=\"utf-8\"?><CHARACTERISTIC-LIST/>", out, sizeof out, &length,
             false, true, nullptr, &code_page);
  // UTF-8 is reported as -1 and not as a page number.
  EXPECT_EQ(code_page, -1);
}

TEST(WbxmlCompilerGolden, SharedRoutines) {
  // Two digits go into each octet, other characters are skipped and zero octets at the end are
  // dropped: 20021231000000 leaves 20 02 12 31. Zeros before a later digit stay, as the time
  // 00:00:01 shows. An odd count is filled up with 0, so "123" gives 12 30, and a lone "0" still
  // gives one octet.
  struct PackRow {
    std::string text;
    std::string hex;
  } packs[] = {{"2002-12-31T00:00:00Z", "20 02 12 31"}, {"none", ""}, {"0", "00"},
               {"123", "12 30"},                        {"2000-01-01T00:00:01Z", "20 00 01 01 00 00 01"}};
  for (PackRow& row : packs) {
    std::string text = row.text;
    // The digits are packed in place, over the text itself, hence the copy. The return value is
    // the number of octets.
    size_t n = PackDateTimeDigits(text.data());
    EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(text.data()), n), ToHex(FromHex(row.hex))) << row.text;
  }
  // The input starts at the equals sign, and consumed counts from there through the closing quote:
  // = "a'b" with its blank is 7. The other kind of quote is ordinary text inside. Without quotes
  // the value runs up to "/>" and may hold blanks.
  struct ValueRow {
    const char* in;
    size_t max;
    const char* value;
    size_t consumed;
  } values[] = {{"= \"a'b\" x", 100, "a'b", 7},
                {"='x\"y'", 100, "x\"y", 6},
                {"=abc def/>", 100, "abc def", 8},
                {"=\"abcdef\"", 4, "abc", 9},
                {"=\"open", 100, "open", 6}};
  for (const ValueRow& row : values) {
    char out[100];
    // max includes the NUL, so 4 keeps "abc". The return still passes the whole value, 9
    // characters, so the caller goes on at the right place. A missing closing quote ends the value
    // at the end of the text.
    const char* end = ReadXmlAttrValue(row.in, out, row.max);
    EXPECT_STREQ(out, row.value) << row.in;
    EXPECT_EQ(static_cast<size_t>(end - row.in), row.consumed) << row.in;
  }
}

}  // namespace
