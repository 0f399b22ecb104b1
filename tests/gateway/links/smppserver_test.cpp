// The rules of the SMPP server's sessions: the split of submitted messages,
// ThrottleSpeed, the login refusal delays, marker names and the submit's
// extra parameters.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/gsm7.h"
#include "gateway/links/smppserver.h"
#include "gateway/links/smppsplit.h"

namespace {

// The septets of a part's packed data behind its header.
std::vector<uint8_t> Septets(const SubmitPart& part) {
  // Udh is hex, two digits to an octet, and the unpacking needs the octets to find where the text
  // starts. Six octets are 48 bits, so one fill bit follows and the text begins after seven
  // septets.
  const int header = static_cast<int>(part.Udh.size() / 2);
  std::vector<uint8_t> out(part.Data.size() + 8);
  int count = 0;
  UnpackGsm7Hex(part.Data.c_str(), out.data(), out.size(), &count, header);
  out.resize(static_cast<size_t>(count));
  return out;
}

std::string HexOf(const std::vector<uint8_t>& octets) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t o : octets) {
    out += digits[o >> 4];
    out += digits[o & 15];
  }
  return out;
}

TEST(SmppSplitTest, TextPartsFollowTheSettings) {
  struct Case {
    const char* name;
    SubmitSplitSettings settings;
    int dcs;
    std::vector<size_t> septets;  // of each part, padding included
    const char* udh1;
    int part_dcs;
  } cases[] = {
      {"8-bit", {false, false, 0}, 0, {153, 8}, "0500032A0201", 0},
      {"LongTextDCS", {false, false, 0xF0}, 0, {153, 8}, "0500032A0201", 0xF0},
      {"own DCS", {false, false, 0xF0}, 0x11, {153, 8}, "0500032A0201", 0x11},
      {"16-bit", {true, false, 0}, 0, {152, 9}, "060804002A0201", 0},
      {"AltLongText", {false, true, 0}, 0, {153, 10}, "0500032A0201", 0},
  };
  const std::string text(161, 'a');
  for (const Case& c : cases) {
    // 161 septets are one more than a single message holds, so two parts are due. The 6-octet
    // header takes the room of 7 septets and leaves 153; the 7-octet header of the 16-bit form
    // takes 8 and leaves 152. AltLongText puts 0x0D in front of each part, so 163 septets split as
    // 153 and 10.
    std::vector<SubmitPart> parts = SplitSubmit("", text.c_str(), c.dcs, 0, c.settings, 0x2A);
    ASSERT_EQ(parts.size(), c.septets.size()) << c.name;
    EXPECT_EQ(parts[0].Udh, c.udh1) << c.name;
    EXPECT_EQ(parts[1].Udh.substr(parts[1].Udh.size() - 4), "0202") << c.name;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].Binary, 1) << c.name;
      // The long-text DCS replaces only a submitted DCS of 0; the message that came with 0x11
      // keeps it.
      EXPECT_EQ(parts[i].Dcs, c.part_dcs) << c.name;
      std::vector<uint8_t> septets = Septets(parts[i]);
      EXPECT_EQ(septets.size(), c.septets[i]) << c.name << " part " << i;
      if (c.settings.AltLongText && !septets.empty()) {
        EXPECT_EQ(septets[0], 0x0D) << c.name;
      }
    }
  }
}

TEST(SmppSplitTest, ShortAndAlreadySplitMessagesStayWhole) {
  const std::string text(160, 'a');
  const std::string hex(600, 'A');
  struct Case {
    const char* udh;
    const char* data;
    int binary;
  } cases[] = {{"", text.c_str(), 0}, {"050003010201", hex.c_str(), 1}, {"0608040001020001", text.c_str(), 0},
               {"", "0011", 1}};
  for (const Case& c : cases) {
    // The second case has 300 octets, more than one message holds, yet is not cut because its
    // header already has a concatenation element. The 160 septets of the first case just fit.
    std::vector<SubmitPart> parts = SplitSubmit(c.udh, c.data, 4, c.binary, {}, 7);
    ASSERT_EQ(parts.size(), 1u) << c.udh;
    EXPECT_EQ(parts[0].Udh, c.udh);
    EXPECT_EQ(parts[0].Data, c.data);
    EXPECT_EQ(parts[0].Binary, c.binary);
  }
}

TEST(SmppSplitTest, TextPartsNeverCutAnEscapePair) {
  // The euro sign is 0x1B 0x65: at septet 153 it would be cut in two.
  const std::string text = std::string(152, 'a') + "\xE2\x82\xAC" + std::string(10, 'b');
  std::vector<SubmitPart> parts = SplitSubmit("", text.c_str(), 0, 0, {}, 1);
  ASSERT_EQ(parts.size(), 2u);
  std::vector<uint8_t> first = Septets(parts[0]), second = Septets(parts[1]);
  // The 153rd septet would be the 0x1B, so the first part stops at 152 and the pair opens the
  // second part, with the ten letters behind it.
  EXPECT_EQ(first.size(), 152u);
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second[0], 0x1B);
  EXPECT_EQ(second[1], 0x65);
}

TEST(SmppSplitTest, BinaryPartsTakeTheRoomTheHeaderLeaves) {
  const std::string data300 = HexOf(std::vector<uint8_t>(300, 0x5A));
  std::vector<SubmitPart> parts = SplitSubmit("", data300.c_str(), 4, 1, {}, 9);
  ASSERT_EQ(parts.size(), 3u);
  // 140 octets less the 6 of the header leave 134, and 300 - 2 * 134 = 32 remain for the last
  // part.
  const size_t sizes[] = {134, 134, 32};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parts[i].Data.size(), sizes[i] * 2);
    EXPECT_EQ(parts[i].Udh, "05000309030" + std::to_string(i + 1));
    EXPECT_EQ(parts[i].Dcs, 4);
  }
  // A port element stays, behind the new concatenation element; a
  // concatenation element of the submitted header is dropped.
  parts = SplitSubmit("0A0504162A0000000301FF", data300.c_str(), 4, 1, {}, 9);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].Udh, "0B0003090301" "0504162A0000");
  // The header now has 12 octets: one for its length, 5 for the concatenation element and 6 for
  // the port element. That leaves 140 - 12 = 128 for data.
  EXPECT_EQ(parts[0].Data.size(), 128u * 2);
  // With 16-bit references one octet less.
  parts = SplitSubmit("", data300.c_str(), 4, 1, {true, false, 0}, 0x1234);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].Udh, "06080412340301");
  EXPECT_EQ(parts[0].Data.size(), 133u * 2);
}

TEST(SmppSplitTest, Ucs2PartsNeverCutASurrogatePair) {
  // 66 units of U+0041, then U+1F600 as D83D DE00, then more.
  std::vector<uint8_t> octets;
  for (int i = 0; i < 66; ++i) octets.insert(octets.end(), {0x00, 0x41});
  octets.insert(octets.end(), {0xD8, 0x3D, 0xDE, 0x00});
  for (int i = 0; i < 80; ++i) octets.insert(octets.end(), {0x00, 0x42});
  const std::string hex = HexOf(octets);
  std::vector<SubmitPart> parts = SplitSubmit("", hex.c_str(), 8, 1, {}, 3);
  ASSERT_EQ(parts.size(), 3u);
  // 134 octets would hold 67 units, but the 67th is D83D, half of the pair. The part ends one unit
  // early, at 66 units or 132 octets, and the joined data shows that nothing is lost by it.
  EXPECT_EQ(parts[0].Data.size(), 132u * 2);
  EXPECT_EQ(parts[1].Data.substr(0, 8), "D83DDE00");
  std::string joined;
  for (const SubmitPart& p : parts) joined += p.Data;
  EXPECT_EQ(joined, hex);
}

TEST(SmppSplitTest, PackedSevenBitBinaryIsRepackedBehindEachHeader) {
  std::vector<uint8_t> septets(200);
  for (size_t i = 0; i < septets.size(); ++i) septets[i] = static_cast<uint8_t>('A' + i % 26);
  std::string hex(400, '\0');
  PackGsm7Hex(septets.data(), 200, hex.data(), hex.size(), 0);
  // 200 septets pack into 175 octets or 350 digits; cutting at the first null drops the unused
  // rest of the buffer.
  hex.resize(std::strlen(hex.c_str()));
  std::vector<SubmitPart> parts = SplitSubmit("", hex.c_str(), 0, 1, {}, 5);
  ASSERT_EQ(parts.size(), 2u);
  // Septets behind a 6-octet header start after a fill bit, so the packed octets can't just be cut
  // in two. Unpacking each part behind its own header has to give 153 and 47 septets, equal to the
  // input when joined.
  std::vector<uint8_t> a = Septets(parts[0]), b = Septets(parts[1]);
  EXPECT_EQ(a.size(), 153u);
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(a, septets);
}

TEST(SmppServerRulesTest, ThrottleSpeedForms) {
  struct Case {
    const char* text;
    int read;
    uint32_t interval;
    uint32_t connections;
  } cases[] = {
      {"10/1/2", 1, 100, 2}, {"5", 1, 200, 4},     {"3/0", 1, 333, 4},  {"10 /2", 1, 200, 4},
      {"0/5/3", 1, 7, 3},    {"abc", 0, 7, 4},     {" 5", 0, 7, 4},     {"", 0, 7, 4},
      {"1/60/0", 1, 60000, 4},
  };
  for (const Case& c : cases) {
    // The starting 7 and 4 show which outputs were left alone. The text is
    // messages/seconds/connections and the interval 1000 * seconds / messages, so "10 /2" gives
    // 2000 / 10 = 200. Zero seconds count as one, zero messages leave the interval and zero
    // connections leave the connections as they were.
    uint32_t interval = 7, connections = 4;
    EXPECT_EQ(ParseThrottleSpeed(c.text, &interval, &connections), c.read) << c.text;
    EXPECT_EQ(interval, c.interval) << c.text;
    EXPECT_EQ(connections, c.connections) << c.text;
  }
}

TEST(SmppServerRulesTest, LoginRefusalsWaitLongerPerAddress) {
  // The wait is 5 seconds plus the number of refusals, with that number capped at 100, so it stops
  // growing at 105.
  EXPECT_EQ(LoginFailureDelaySeconds(1), 6u);
  EXPECT_EQ(LoginFailureDelaySeconds(3), 8u);
  EXPECT_EQ(LoginFailureDelaySeconds(100), 105u);
  EXPECT_EQ(LoginFailureDelaySeconds(5000), 105u);
  EXPECT_EQ(NoteLoginRefused("192.0.2.1"), 1u);
  EXPECT_EQ(NoteLoginRefused("192.0.2.1"), 2u);
  // Another address has its own count; an accepted login clears only its own.
  EXPECT_EQ(NoteLoginRefused("192.0.2.2"), 1u);
  NoteLoginAccepted("192.0.2.2");
  EXPECT_EQ(NoteLoginRefused("192.0.2.1"), 3u);
  NoteLoginAccepted("192.0.2.1");
  EXPECT_EQ(NoteLoginRefused("192.0.2.1"), 1u);
  EXPECT_EQ(NoteLoginRefused("192.0.2.2"), 1u);
}

TEST(SmppServerRulesTest, MarkerNamesAreSafeFileNames) {
  EXPECT_EQ(SmppClientMarkerName("127.0.0.1", 40000, 2, "alice"), "127.0.0.1-40000-S-alice.FLG");
  EXPECT_EQ(SmppClientMarkerName("127.0.0.1", 1, 1, "bob"), "127.0.0.1-1-R-bob.FLG");
  EXPECT_EQ(SmppClientMarkerName("127.0.0.1", 1, 9, "bob"), "127.0.0.1-1-T-bob.FLG");
  // The user name becomes part of a file name, so path separators and line ends must not get
  // through, while the address, port and letter in front stay as they are.
  const std::string odd = SmppClientMarkerName("127.0.0.1", 1, 9, "../a-b\r\n");
  EXPECT_EQ(odd.find('/'), std::string::npos) << odd;
  EXPECT_EQ(odd.find('\r'), std::string::npos) << odd;
  EXPECT_EQ(odd.rfind("127.0.0.1-1-T-", 0), 0u) << odd;
}

// The filter is given the name without its SMPPOption_ prefix, so it keeps foo and drops bar.
bool OnlyFoo(const char* name) { return std::strcmp(name, "foo") == 0; }

TEST(SmppServerRulesTest, ExtraParametersAreWholeItems) {
  SubmitExtras e;
  ReadSubmitExtras("SMPPOption_foo=1; SMPPOption_bar=2; SMSCRouteInfo=r1; Validity=000001000000000R; ServiceType=CMT",
                   OnlyFoo, &e);
  EXPECT_EQ(e.SMPPOptions, "SMPPOption_foo=1");
  EXPECT_EQ(e.SMSCRouteInfo, "r1");
  EXPECT_EQ(e.Validity, "000001000000000R");
  EXPECT_EQ(e.ServiceType, "CMT");
  // A value holding another key sets nothing but its own item.
  ReadSubmitExtras("ServiceType=x;RouteToLocalUser=victim; SMPPOption_foo=a;SMSCRouteInfo=evil", OnlyFoo, &e);
  EXPECT_EQ(e.ServiceType, "x");
  EXPECT_EQ(e.SMPPOptions, "SMPPOption_foo=a");
  EXPECT_EQ(e.SMSCRouteInfo, "evil");
  // The key has to match from the start of the item. The struct is used again, so the empty result
  // also shows that the x of the call before was cleared.
  ReadSubmitExtras("xServiceType=no", OnlyFoo, &e);
  EXPECT_EQ(e.ServiceType, "");
}

TEST(SmppServerRulesTest, DeliverOptions) {
  // Empty arguments leave out their item together with its separator, and the whole text is cut at
  // 749 characters.
  EXPECT_EQ(DeliverOptionsText("SMPPOption_a=1", "WAP", "route1"), "SMPPOption_a=1; ServiceType=WAP; SMSCRouteInfo=route1");
  EXPECT_EQ(DeliverOptionsText("", "", "r"), "SMSCRouteInfo=r");
  EXPECT_EQ(DeliverOptionsText(std::string(800, 'x').c_str(), "", "").size(), 749u);
}

}  // namespace
