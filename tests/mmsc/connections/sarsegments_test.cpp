// The pieces of a long SMS: concatenation and port elements, segment file
// names, data coding classes and the WAP push content type, as tables.
#include "mmsc/connections/sarsegments.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(SarSegments, ConcatenationElements) {
  struct Case {
    const char* udh;
    bool found;
    uint32_t reference, count, number;
  } cases[] = {
      {"050003A30302", true, 0xA3, 3, 2},
      {"06080412340300", false, 0, 0, 0},       // number 0
      {"060804123403020", true, 0x1234, 3, 2},  // a lone last digit is past the element
      {"0608041234030201", true, 0x1234, 3, 2},  // octets past the header length are not read
      {"0B05040B8423F00003B70201", true, 0xB7, 2, 1},  // after a port element
      {"050003A30004", false, 0, 0, 0},         // count 0
      {"050003A30204", false, 0, 0, 0},         // number above the count
      {"050003A303", false, 0, 0, 0},           // element length passes the data
      {"030003A30301", false, 0, 0, 0},         // element length passes the header length
      {"FF0003A30301", true, 0xA3, 3, 1},       // a header length past the data reads what is there
      {"0500Z3A30301", false, 0, 0, 0},         // not hex
      {"0400020101", false, 0, 0, 0},           // element 0 shorter than 3
      {"", false, 0, 0, 0},
      {"06050400000000", false, 0, 0, 0},       // ports only
  };
  for (const Case& c : cases) {
    SarConcatenation got;
    EXPECT_EQ(ReadSarConcatenation(c.udh, &got), c.found) << c.udh;
    if (!c.found) continue;
    EXPECT_EQ(got.Reference, c.reference) << c.udh;
    EXPECT_EQ(got.Count, c.count) << c.udh;
    EXPECT_EQ(got.Number, c.number) << c.udh;
  }
}

TEST(SarSegments, PortsAndTheJoinedHeader) {
  struct Case {
    const char* udh;
    const char* joined;
    bool error;
    uint32_t destination;
  } cases[] = {
      {"0B05040B8423F00003B70201", "0605040B8423F0", false, 2948},
      {"0A04020B840003B70201", "", false, 0},          // element 4 is no port element
      {"090502B6C00003B70201", "060504B6C00000", false, 0xB6C0},  // destination only
      {"050003A30301", "", false, 0},
      {"0B05040B8423F0000XB70201", "", true, 2948},  // not hex: no header
      {"0B050A0B8423F00003B70201", "", true, 0},     // element passes the header
  };
  for (const Case& c : cases) {
    SarPorts ports = ReadSarPorts(c.udh);
    EXPECT_EQ(ports.ParseError, c.error) << c.udh;
    EXPECT_EQ(JoinedSarHeader(ports), c.joined) << c.udh;
    if (!c.error) {
      EXPECT_EQ(ports.Destination, c.destination) << c.udh;
    }
  }
}

TEST(SarSegments, NamesSplitFromTheRight) {
  EXPECT_EQ(FormatSarSegmentName("+447700900123", 0x1234, 3, 2), "SAR-+447700900123-1234-3-2.REQ");
  struct Case {
    const char* name;
    bool ok;
    const char* sender;
    uint32_t reference, count, number;
  } cases[] = {
      {"SAR-+447700900123-1234-3-2.REQ", true, "+447700900123", 0x1234, 3, 2},
      {"sar-Info-Line-a3-3-1.req", true, "Info-Line", 0xA3, 3, 1},
      {"SAR--A3-3-1.REQ", true, "", 0xA3, 3, 1},
      {"SAR-x-A3-0-1.REQ", false, "", 0, 0, 0},
      {"SAR-x-A3-3-0.REQ", false, "", 0, 0, 0},
      {"SAR-x-A3-256-1.REQ", false, "", 0, 0, 0},
      {"SAR-x-A3-3-4.REQ", false, "", 0, 0, 0},
      {"SAR-x-G3-3-1.REQ", false, "", 0, 0, 0},
      {"SAR-x-A3-3-1x.REQ", false, "", 0, 0, 0},
      {"SAR-x-A3-+3-1.REQ", false, "", 0, 0, 0},
      {"SAR-A3-3-1.REQ", false, "", 0, 0, 0},
      {"SAR-x-A3-3-1.TXT", false, "", 0, 0, 0},
      {"00001234.REQ", false, "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SarSegmentName n;
    EXPECT_EQ(ParseSarSegmentName(c.name, &n), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(n.Sender, c.sender) << c.name;
    EXPECT_EQ(n.Reference, c.reference) << c.name;
    EXPECT_EQ(n.Count, c.count) << c.name;
    EXPECT_EQ(n.Number, c.number) << c.name;
  }
  EXPECT_TRUE(SarSenderFitsName("+4477-00"));
  for (const char* bad : {"", "a/b", "a\\b", "c:d", "a\tb"}) EXPECT_FALSE(SarSenderFitsName(bad)) << bad;
}

TEST(SarSegments, DataCodingClasses) {
  struct Case {
    uint8_t dcs;
    bool seven, ucs2;
  } cases[] = {{0x00, true, false}, {0x04, false, false}, {0x08, false, true}, {0x0C, false, true},
               {0x10, true, false}, {0x3F, false, true}, {0x40, false, false}, {0xF0, true, false},
               {0xF1, true, false}, {0xF5, false, false}, {0xEF, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsGSM7BitDataCoding(c.dcs), c.seven) << int(c.dcs);
    EXPECT_EQ(IsUCS2DataCoding(c.dcs), c.ucs2) << int(c.dcs);
  }
}

TEST(SarSegments, WapPushContentType) {
  struct Case {
    const char* data;
    int result;
    const char* type;
  } cases[] = {
      {"010603BEAF848C82", 0, "application/vnd.wap.mms-message"},
      {"0106034142430000", 0, "ABC"},
      {"01060302BE00", 0, "application/vnd.wap.mms-message"},        // value length, then a code
      {"010603044142430000", 0, "ABC"},                               // value length, then a text
      {"0106031F0441424300", 0, "ABC"},                               // uintvar length
      {"0106031F8FFFFFFF7F41", 2, ""},                                // uintvar past the data
      {"01060305414243", 2, ""},                                      // length past the data
      {"010603414243", 2, ""},                                        // text without its NUL
      {"010603", 2, ""},
      {"010703BE", 1, ""},                                            // not a push
      {"01", 1, ""},
      {"", 1, ""},
      {"0106xx", 2, ""},
  };
  for (const Case& c : cases) {
    std::string type;
    EXPECT_EQ(ReadWapPushContentType(c.data, &type), c.result) << c.data;
    if (c.result == 0) {
      EXPECT_EQ(type, c.type) << c.data;
    }
  }
  EXPECT_TRUE(IsWapPushMmsNotification("010603BEAF84"));
  // A text type in other letter case.
  EXPECT_TRUE(IsWapPushMmsNotification("0106204150504C49434154494F4E2F564E442E5741502E4D4D532D4D45535341474500"));
  EXPECT_FALSE(IsWapPushMmsNotification("010603B0AF84"));
}

}  // namespace
