// Content-type names and whole WSP Content-Type values. Every value fixture
// is first read by tshark's MMS dissector (inside an MMS PDU carried by a
// WSP reply of type application/vnd.wap.mms-message, through text2pcap) so
// the octets are known to be valid and its reading of them is set beside
// ours; dates are checked against Python's email.utils.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/contenttypes.h"
#include "platform/clock.h"
#include "mmsc/delivery/contenttypeextension.h"
#include "mmsc/delivery/wspcontenttype.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/support/testsupport.h"

using namespace testsupport;

namespace {

// The field starts at its field octet, 0x84, and the decoder gets its end as a pointer, so NULs
// inside it are data. The result is read back as a C string, and out_size lets a case choose how
// much room the decoder has.
std::string Decode(const std::string& field, size_t out_size = 1024) {
  std::vector<char> out(out_size);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(field.data());
  DecodeWspContentType(p, p + field.size(), out.data(), out.size());
  return out.data();
}

// A value with its length octet.
std::string WithLength(const std::string& value) { return std::string(1, static_cast<char>(value.size())) + value; }

// tshark's text of an MMS retrieve-conf whose Content-Type field is field,
// with an empty multipart body, as the reply to a WSP request.
std::string Dissect(const TempDir& dir, const std::string& field) {
  // The lengths are given because a literal with a NUL would otherwise stop there. The last NUL is
  // the multipart's count of zero parts.
  std::string mms = std::string("\x8C\x84\x98T1", 5) + std::string(1, '\0') + "\x8D\x90" + field + std::string(1, '\0');
  // These octets are the WSP header: transaction id 1, type 4 for a Reply, 0x20 for status 200 OK,
  // a header length of 1, and 0xBE, the short form of 0x3E, application/vnd.wap.mms-message.
  std::string pdu = std::string("\x01\x04\x20\x01\xBE", 5) + mms;
  std::string dump;
  char line[32];
  // text2pcap expects a hex offset at the start of each line and then the octets, here 16 to a
  // line.
  for (size_t i = 0; i < pdu.size(); i += 16) {
    std::snprintf(line, sizeof line, "%06zx ", i);
    dump += line;
    for (size_t j = i; j < pdu.size() && j < i + 16; ++j) {
      // Without the cast, an octet above 0x7F could be sign-extended where char is signed and
      // printed as ffffff84 instead of 84.
      std::snprintf(line, sizeof line, " %02x", static_cast<unsigned char>(pdu[j]));
      dump += line;
    }
    dump += "\n";
  }
  std::string text = dir.File("pdu.txt"), pcap = dir.File("pdu.pcap");
  EXPECT_TRUE(WriteFileText(text, dump));
  // The UDP ports decide how tshark reads the packet: 9200 is the port of connectionless WSP, so a
  // reply from there goes to the WSP dissector and on to the MMS one.
  ProcessResult r = RunProcess({"text2pcap", "-q", "-u", "9200,2948", text, pcap});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = RunProcess({"tshark", "-n", "-r", pcap, "-V", "-O", "mmse"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// With usegmt the text ends in GMT as HTTP dates do, not in an offset; the newline that print adds
// is trimmed off.
std::string HttpDateByPython(uint32_t seconds) {
  return TrimEnd(Python("import sys,email.utils;print(email.utils.formatdate(int(sys.argv[1]),usegmt=True))",
                        {std::to_string(seconds)}));
}

}  // namespace

// The numbers are IANA's MIBenum values. Gaps count as unknown just like values past the end: 13
// lies between two numbers that have names, and 2027 comes right after big5.
TEST(WspContentType, CharsetNames) {
  struct Case {
    uint32_t number;
    const char* name;
  } cases[] = {{3, "us-ascii"},    {4, "iso-8859-1"},  {5, "iso-8859-2"},  {6, "iso-8859-3"},
               {7, "iso-8859-4"},  {8, "iso-8859-5"},  {9, "iso-8859-6"},  {10, "iso-8859-7"},
               {11, "iso-8859-8"}, {12, "iso-8859-9"}, {17, "shift_JIS"},  {106, "utf-8"},
               {1000, "iso-10646-ucs-2"},              {2025, "gb2312"},   {2026, "big5"},
               {0, "unknown"},     {2027, "unknown"},  {13, "unknown"},    {0xFFFFFFFF, "unknown"}};
  for (const Case& c : cases) {
    char out[64];
    EXPECT_STREQ(GetCharsetName(c.number, out, sizeof out), c.name) << c.number;
  }
}

// The top bit marks the short form of a code and is ignored, so 0x1E and 0x9E give the same name.
// From 0x4C on there are no names left, and the answer is application/unknown.
TEST(WspContentType, NamesAndCodes) {
  struct Case {
    uint8_t code;
    const char* name;
  } names[] = {{0x00, "*/*"},
               {0x1E, "image/jpeg"},
               {0x9E, "image/jpeg"},
               {0x06, "text/x-vCalendar"},
               {0x07, "text/x-vCard"},
               {0xB3, "application/vnd.wap.multipart.related"},
               {0x3E, "application/vnd.wap.mms-message"},
               {0x46, "application/vnd.wv.csp.cir"},
               {0x48, "application/vnd.oma.drm.message"},
               {0x4B, "application/vnd.oma.drm.rights+wbxml"},
               {0x4C, "application/unknown"},
               {0xFF, "application/unknown"}};
  for (const Case& c : names) {
    char out[64];
    EXPECT_STREQ(GetWspContentTypeName(c.code, out, sizeof out), c.name) << int(c.code);
  }
  // Six bytes hold five characters and the NUL, so a long name is cut and still terminated.
  char small[6];
  EXPECT_STREQ(GetWspContentTypeName(0x1E, small, sizeof small), "image");

  // The way back ignores case and answers 255 for a type it has no code for. It knows fewer types
  // than the way out: 0x48 has a name above, but that name gives 255 here.
  struct CodeCase {
    const char* type;
    uint8_t code;
  } codes[] = {{"IMAGE/JPEG", 0x1E},
               {"application/vnd.wap.multipart.related", 0x33},
               {"application/vnd.wv.csp.cir", 0x46},
               {"application/vnd.oma.dd+xml", 255},
               {"application/vnd.oma.drm.message", 255},
               {"application/vnd.wv.csp+xml", 255},
               {"audio/amr", 255},
               {"", 255}};
  for (const CodeCase& c : codes) EXPECT_EQ(GetWspContentTypeCode(c.type), c.code) << c.type;
}

TEST(WspContentType, Extensions) {
  TempDir dir;
  // The first section is a decoy: .amr may not be looked up there. The entries for image/jpeg and
  // image/png test the order of the sources, which is the built-in types, then this file, then the
  // system's table. The last extension is longer than the limit and comes back cut to 49
  // characters, although the output has room for 63.
  ASSERT_TRUE(WriteFileText(dir.File("MMSCTYPE.INI"),
                            "[Extensions]\r\n.amr=audio/wrong\r\n"
                            "[MMS Content Types]\r\naudio/AMR=.amr\r\nimage/jpeg=.jpeg\r\n"
                            "image/png=.portable\r\n"
                            "application/x-long=.0123456789012345678901234567890123456789012345678901234\r\n"));
  SetMmsContentTypesFolder((dir.Path() + "/").c_str());
  struct Case {
    const char* type;
    const char* extension;
  } cases[] = {
      {"image/jpeg", ".jpg"},  // the built-in types come first
      {"IMAGE/GIF", ".gif"},
      {"image/vnd.wap.wbmp", ".wbmp"},
      {"text/plain", ".txt"},
      {"application/smil", ".smil"},
      {"audio/amr", ".amr"},  // from the file, in any case
      {"image/png", ".portable"},
      {"application/x-long", ".012345678901234567890123456789012345678901234567"},
      {"application/x-nothing-knows-this", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The "x" shows that an unknown type really gets an empty string written, and that the buffer
    // is not just left alone.
    char out[64] = "x";
    GetContentTypeExtension(c.type, out, sizeof out);
    EXPECT_STREQ(out, c.extension) << c.type;
  }

  // Without the file: audio/amr is in no table of Debian's media types, and
  // other types come from that table.
  TempDir empty;
  SetMmsContentTypesFolder((empty.Path() + "/").c_str());
  char out[64];
  GetContentTypeExtension("audio/amr", out, sizeof out);
  char system[64];
  // The expected value is taken from the system lookup itself because the answer depends on the
  // machine. The test shows that the call falls through to that table, not what the table holds.
  GetSystemExtensionForContentType("audio/amr", system, sizeof system);
  EXPECT_STREQ(out, system);
  // The media type table belongs to the host and may not be installed, so fixed extensions are
  // checked only where it exists.
  if (FileExists("/etc/mime.types")) {
    GetContentTypeExtension("image/png", out, sizeof out);
    EXPECT_STREQ(out, ".png");
    GetContentTypeExtension("APPLICATION/PDF", out, sizeof out);
    EXPECT_STREQ(out, ".pdf");
  }
  // The folder setting is global and the folder goes away with its TempDir, so it may not stay set
  // for the tests that follow.
  SetMmsContentTypesFolder(nullptr);
}

TEST(WspContentType, ExtensionsFollowTheFileOnceItIsLookedAtAgain) {
  // The fake clock goes in before the file is first read, so the interval is measured in its time
  // from the start and the test need not sleep.
  FakeClock clock;
  SetClockSource(&clock);
  TempDir dir;
  ASSERT_TRUE(WriteFileText(dir.File("MMSCTYPE.INI"), "[MMS Content Types]\r\naudio/x-a=.a\r\n"));
  SetMmsContentTypesFolder((dir.Path() + "/").c_str());
  char out[64];
  GetContentTypeExtension("audio/x-a", out, sizeof out);
  EXPECT_STREQ(out, ".a");
  ASSERT_TRUE(WriteFileText(dir.File("MMSCTYPE.INI"), "[MMS Content Types]\r\naudio/x-a=.bb\r\n"));
  // The file is not read on each call ...
  GetContentTypeExtension("audio/x-a", out, sizeof out);
  EXPECT_STREQ(out, ".a");
  // ... but again once the watcher's interval has passed.
  clock.Advance(16000);
  GetContentTypeExtension("audio/x-a", out, sizeof out);
  EXPECT_STREQ(out, ".bb");
  SetMmsContentTypesFolder(nullptr);
  // The clock is a local object, so the global pointer to it has to be taken back before the test
  // returns.
  SetClockSource(nullptr);
}

TEST(WspContentType, ValuesAsTsharkReadsThem) {
  TempDir dir;
  // The NUL is kept as a string to be joined on, because a literal turned into a std::string would
  // end at its first NUL.
  const std::string nul(1, '\0');
  // WithLength writes a single octet, which WSP allows for lengths up to 30, and these values stay
  // below that. Some literals are split, as in "\x86" "f.foo", because a hex escape takes in every
  // hex digit after it. In the quality case 0x33 is 51, and 51 - 1 hundredths are 0.50; the octets
  // 0x83 0x07 make 3 * 128 + 7 = 391, and 391 - 100 thousandths are 0.291. The version octet 0x92
  // holds major 1 and minor 2.
  struct Case {
    const char* name;
    std::string field;       // from the field octet on
    bool multipart;          // the PDU needs its (empty) multipart body
    std::string ours;
    std::vector<std::string> tshark;  // lines of tshark's reading
  } cases[] = {
      {"the multipart example",
       "\x84" + WithLength("\xB3\x89" "application/smil" + nul + "\x8A<smil>" + nul), true,
       "application/vnd.wap.multipart.related; type=application/smil; start=<smil>",
       {"Content-Type: application/vnd.wap.multipart.related; type=application/smil; Start=<smil>"}},
      {"charset", "\x84" + WithLength("\x83\x81\xEA"), false, "text/plain; charset=utf-8",
       {"Content-Type: text/plain; charset=UTF-8"}},
      {"text media, name and filename",
       "\x84" + WithLength("image/x-foo" + nul + "\x85pic.foo" + nul + "\x86" "f.foo" + nul), false,
       "image/x-foo; name=pic.foo; filename=f.foo", {"Content-Type: image/x-foo; Name=pic.foo; Filename=f.foo"}},
      {"quality and level", "\x84" + WithLength("\x83\x80\x33\x82\x92\x80\x83\x07"), false,
       "text/plain; Q=0.50; version=1.2; Q=0.291", {"Content-Type: text/plain; q=0.50; level=1.2; q=0.291"}},
      {"untyped parameter", "\x84" + WithLength("\x83x-param" + nul + "value" + nul), false,
       "text/plain; x-param=value", {"Content-Type: text/plain; x-param=value"}},
      {"text parameters", "\x84" + WithLength("\xA3\x8Binfo" + nul + "\x8Cnote" + nul + "\x8D" "ex.com" + nul + "\x8F/p" + nul),
       true, "application/vnd.wap.multipart.mixed; start-info=info; comment=note; domain=ex.com; path=/p",
       {"Content-Type: application/vnd.wap.multipart.mixed; Start-info=info; Comment=note; Domain=ex.com; Path=/p"}},
      {"later text parameters",
       "\x84" + WithLength("\xB3\x99<s>" + nul + "\x97n1" + nul + "\x98" "f1" + nul + "\x9Asi" + nul), true,
       "application/vnd.wap.multipart.related; start=<s>; name=n1; filename=f1; start-info=si",
       {"Content-Type: application/vnd.wap.multipart.related; Start=<s>; Name=n1; Filename=f1; Start-info=si"}},
      {"numbers, secure and MAC",
       "\x84" + WithLength("\x83\x88\x85\x8E\x02\x0E\x10\x90" + nul + "\x91\x81\x92" "abcd" + nul + "\x96\x02\x01" + nul),
       false, "text/plain; padding=5; max-age=3600; secure; SEC=1; MAC=abcd; size=256",
       {"Content-Type: text/plain"}},
      {"well-known media", "\x84\x9E", false, "image/jpeg", {"Content-Type: image/jpeg"}},
      {"text media", "\x84" "application/x-mine" + nul, false, "application/x-mine",
       {"Content-Type: application/x-mine"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.field), c.ours) << c.name;
    std::string out = Dissect(dir, c.field);
    // The two readings differ in spelling, such as "level" for "version" or "UTF-8" for "utf-8",
    // so each has its own expected text. In the case with numbers, secure and MAC, just the media
    // type is compared with tshark.
    for (const std::string& line : c.tshark) EXPECT_NE(out.find(line), std::string::npos) << c.name << "\n" << out;
    // This check is about the fixture: if tshark calls the octets malformed, agreement with our
    // reading would prove nothing.
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << c.name << "\n" << out;
  }
}

TEST(WspContentType, DatesAsEmailUtilsWritesThem) {
  const std::string nul(1, '\0');
  // A Long-integer is a count octet and then the value with its highest octet first, so 0 is 01
  // 00. The value 0xFFFFFFFF lies past 2038 and has to be read as unsigned, or it would turn into
  // a date before 1970.
  struct Case {
    uint32_t seconds;
    std::string octets;  // the Long-integer
  } cases[] = {{0x2EBE2E11, std::string("\x04\x2E\xBE\x2E\x11", 5)},
               {0, std::string("\x01\x00", 2)},
               {0xFFFFFFFF, std::string("\x04\xFF\xFF\xFF\xFF", 5)},
               {951782400, std::string("\x04\x38\xBB\x0C\x00", 5)}};  // 29 Feb 2000
  for (const Case& c : cases) {
    // The same date goes into three parameters, 0x93, 0x94 and 0x95, so one field covers creation,
    // modification and read date.
    std::string field = "\x84" + WithLength("\x83\x93" + c.octets + "\x94" + c.octets + "\x95" + c.octets);
    std::string date = HttpDateByPython(c.seconds);
    EXPECT_EQ(Decode(field), "text/plain; creation-date=" + date + "; modification-date=" + date + "; read-date=" + date)
        << c.seconds;
  }
  // A date past any calendar writes nothing; the walk goes on after it.
  std::string huge = "\x84" + WithLength(std::string("\x83\x93\x09\x01\x00\x00\x00\x00\x00\x00\x00\x00\x96\x81", 14));
  EXPECT_EQ(Decode(huge), "text/plain; size=1");
}

TEST(WspContentType, BadAndCutValues) {
  const std::string nul(1, '\0');
  // An unknown parameter can be stepped over if its value is a short integer or text. If the value
  // begins with a length octet, the walk stops, and what has been written so far stays. In the
  // first case the length octet claims 30 octets while 5 follow, and the end of the data wins. In
  // the uintvar case 0x1F announces a longer length, and its 5 ends the value just before the NUL.
  // A version octet of 0x9F has minor 15, which stands for none, so "1" is written.
  struct Case {
    const char* name;
    std::string field;
    size_t out_size;
    std::string ours;
  } cases[] = {
      {"length past the data ends at the data", std::string("\x84\x1E\xB3\x8A<sm", 7), 256,
       "application/vnd.wap.multipart.related; start=<sm"},
      {"uintvar length", "\x84\x1F\x05\xB3\x8A<s>" + nul, 256, "application/vnd.wap.multipart.related; start=<s>"},
      {"media by number is passed over", "\x84" + WithLength("\x02\x01\x02\x81\x83"), 256, "; charset=us-ascii"},
      {"unknown parameter with a short value", "\x84" + WithLength("\x83\xA0\x81\x81\x84"), 256,
       "text/plain; charset=iso-8859-1"},
      {"unknown parameter with a text value", "\x84" + WithLength("\x83\xA0zz" + nul + "\x81\x84"), 256,
       "text/plain; charset=iso-8859-1"},
      {"unknown parameter before a length ends the walk", "\x84" + WithLength("\x83\xA0\x02\x01\x01\x81\x84"), 256,
       "text/plain"},
      {"name below 33 ends the walk", "\x84" + WithLength("\x83\x20x" + nul + "\x81\x84"), 256, "text/plain"},
      {"differences are passed over", "\x84" + WithLength("\x83\x87\x81\x81\x84"), 256,
       "text/plain; charset=iso-8859-1"},
      {"quoted text", "\x84" + WithLength("\x83\x85\"quoted" + nul), 256, "text/plain; name=quoted"},
      {"version as text and without minor", "\x84" + WithLength("\x83\x82" "2.1" + nul + "\x82\x9F"), 256,
       "text/plain; version=2.1; version=1"},
      {"type by number and name", "\x84" + WithLength("\xB3\x83\x81\x89\xA9"), 256,
       "application/vnd.wap.multipart.related; type=1; type=application/vnd.wap.wbxml"},
      {"name without a value", "\x84" + WithLength("\x83x-flag"), 256, "text/plain"},
      {"cut to the output", "\x84" + WithLength("\x83\x81\xEA"), 14, "text/plain; c"},
      {"nothing after the field octet", "\x84", 256, ""},
      {"empty length", std::string("\x84\x00", 2), 256, ""},
      {"text without its NUL", "\x84" "text/pl", 256, "text/pl"},
  };
  // The cut case has room for 14 bytes, that is 13 characters and the NUL, which ends the text
  // after "text/plain; c" in the middle of a parameter name.
  for (const Case& c : cases) EXPECT_EQ(Decode(c.field, c.out_size), c.ours) << c.name;
}
