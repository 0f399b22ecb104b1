#include "common/gsm7.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

using Septets = std::vector<uint8_t>;

std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += char(0xC0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  } else {
    s += char(0xF0 | (cp >> 18));
    s += char(0x80 | ((cp >> 12) & 0x3F));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
  return s;
}

std::string HexOf(const Septets& s) {
  std::string out;
  for (uint8_t b : s) out += "0123456789ABCDEF"[b >> 4], out += "0123456789ABCDEF"[b & 15];
  return out;
}

std::string Pack(const Septets& septets, int phase) {
  std::vector<char> out(septets.size() * 2 + 8);
  int octets = PackGsm7Hex(septets.data(), int(septets.size()), out.data(), out.size(), phase);
  EXPECT_EQ(size_t(octets) * 2, strlen(out.data()));
  return out.data();
}

Septets Unpack(const std::string& hex, int phase, int limit = 0, int* result = nullptr) {
  std::vector<uint8_t> out(hex.size() + 8);
  int count = limit;
  int r = UnpackGsm7Hex(hex.c_str(), out.data(), out.size(), &count, phase);
  if (result) *result = r;
  EXPECT_EQ(out[count], 0);
  return Septets(out.begin(), out.begin() + count);
}

Septets ToGsm(const std::string& utf8, int limit = 0) {
  uint8_t out[256];
  int count = limit;
  UTF8ToGSM(utf8.c_str(), out, sizeof(out), &count);
  return Septets(out, out + count);
}

std::string FromGsm(const Septets& s) {
  char out[512];
  char* end = GSMToUTF8(s.data(), int(s.size()), out, sizeof(out));
  EXPECT_EQ(*end, '\0');
  return out;
}

// Restores the gateway's form of the spare bits after a test of the SMPP
// library's form.
struct SpareBitsAsSpace {
  SpareBitsAsSpace() { SetGsm7SpareBitsAsSpace(true); }
  ~SpareBitsAsSpace() { SetGsm7SpareBitsAsSpace(false); }
};

const Septets kHello = {'h', 'e', 'l', 'l', 'o'};

TEST(Gsm7Packing, HelloWithAndWithoutHeaderFill) {
  EXPECT_EQ(Pack(kHello, 0), "E8329BFD06");
  // A six-octet header leaves one fill bit before the first septet.
  EXPECT_EQ(Pack(kHello, 6), "D06536FB0D");
  EXPECT_EQ(Pack(kHello, 13), "D06536FB0D");  // the header length counts modulo 7
  EXPECT_EQ(Unpack("E8329BFD06", 0), kHello);
  EXPECT_EQ(Unpack("D06536FB0D", 6), kHello);
}

TEST(Gsm7Packing, SevenAndEightSeptetsFillWholeOctets) {
  const Septets seven = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  std::string packed = Pack(seven, 0);
  ASSERT_EQ(packed.size(), 14u);
  EXPECT_EQ(packed.substr(12), "01");  // one data bit, seven zero spare bits
  EXPECT_EQ(Unpack(packed, 0), seven);  // not eight: the spare bits are no at sign

  const Septets eight = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  packed = Pack(eight, 0);
  EXPECT_EQ(packed.size(), 14u);  // exactly seven octets, none extra
  EXPECT_EQ(Unpack(packed, 0), eight);
}

TEST(Gsm7Packing, SmppLibraryFillsSevenSpareBitsWithASpace) {
  SpareBitsAsSpace smpp;
  const Septets seven = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  std::string packed = Pack(seven, 0);
  EXPECT_EQ(packed.substr(12), "41");
  Septets unpacked = Unpack(packed, 0);
  Septets with_space = seven;
  with_space.push_back(' ');
  EXPECT_EQ(unpacked, with_space);
  // Fewer spare bits stay zero.
  EXPECT_EQ(Pack(kHello, 0), "E8329BFD06");
}

TEST(Gsm7Packing, UnpackingDropsTheFillBitsOfTheFirstOctet) {
  // With phase 6 the first octet yields exactly one septet.
  EXPECT_EQ(Unpack("D0", 6), Septets{'h'});
  for (int phase = 1; phase < 7; phase++) {
    Septets text = {'G', 'S', 'M', ' ', 't', 'e', 'x', 't', '!'};
    EXPECT_EQ(Unpack(Pack(text, phase), phase), text) << phase;
  }
}

TEST(Gsm7Packing, TrailingAtSign) {
  // Eight septets ending in an at sign fill seven octets exactly; read
  // without a septet count the zero septet at the end looks like spare bits.
  const Septets eight = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0};
  std::string packed = Pack(eight, 0);
  EXPECT_EQ(Unpack(packed, 0).size(), 7u);
  // A caller that knows the septet count (the user data length) keeps it.
  EXPECT_EQ(Unpack(packed, 0, 8), eight);
  // A single at sign after a six-octet header is the whole first octet after
  // its fill bit: it is kept.
  EXPECT_EQ(Unpack(Pack(Septets{0}, 6), 6), Septets{0});
}

TEST(Gsm7Packing, LimitsAndBuffersAreKept) {
  const Septets text(20, 'x');
  std::string packed = Pack(text, 0);
  // The limit is tested before each octet; one octet can complete two.
  EXPECT_EQ(Unpack(packed, 0, 5).size(), 5u);
  EXPECT_EQ(Unpack(packed, 0, 7).size(), 8u);
  // out_size bounds the count: limit plus two bytes.
  uint8_t out[6];
  memset(out, 0xEE, sizeof(out));
  int count = 0;
  EXPECT_EQ(UnpackGsm7Hex(packed.c_str(), out, sizeof(out), &count, 0), count);
  EXPECT_LE(count, 5);
  EXPECT_EQ(out[count], 0);
  // Packing leaves out whole septets that do not fit.
  char hex[9];
  int octets = PackGsm7Hex(text.data(), int(text.size()), hex, sizeof(hex), 0);
  EXPECT_EQ(octets, 4);
  EXPECT_EQ(Unpack(hex, 0).size(), 4u);
}

TEST(Gsm7Packing, MalformedHexIsAnErrorAndNothingPastItIsRead) {
  int result = 0;
  Septets s = Unpack("E8329BFD0", 0, 0, &result);  // odd number of digits
  EXPECT_EQ(result, -1);
  EXPECT_EQ(s, (Septets{'h', 'e', 'l', 'l'}));
  s = Unpack("E832ZZFD06", 0, 0, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(s, (Septets{'h', 'e'}));
  s = Unpack("e8329bfd06", 0, 0, &result);  // lower case is hex too
  EXPECT_EQ(result, 5);
  EXPECT_EQ(s, kHello);
  char text[32];
  EXPECT_EQ(UnpackGsm7HexToUTF8("E8329BFD0", text, sizeof(text), 0), 0);
  EXPECT_STREQ(text, "hell");
  EXPECT_EQ(UnpackGsm7HexToUTF8("E8329BFD06", text, sizeof(text), 0), 1);
  EXPECT_STREQ(text, "hello");
}

TEST(Gsm7Packing, ConvertingUnpackWorksInPlace) {
  char buffer[64] = "E8329BFD06";
  EXPECT_EQ(UnpackGsm7HexToUTF8(buffer, buffer, sizeof(buffer), 0), 1);
  EXPECT_STREQ(buffer, "hello");
  // Latin-1 letters: two UTF-8 bytes each from one septet.
  Septets accents = {0x05, 0x7F};  // e acute, a grave
  std::string packed = Pack(accents, 0);
  snprintf(buffer, sizeof(buffer), "%s", packed.c_str());
  EXPECT_EQ(UnpackGsm7HexToUTF8(buffer, buffer, sizeof(buffer), 0), 1);
  EXPECT_STREQ(buffer, "\xC3\xA9\xC3\xA0");
  snprintf(buffer, sizeof(buffer), "%s", packed.c_str());
  EXPECT_EQ(UnpackGsm7HexToCP1252(buffer, buffer, sizeof(buffer), 0), 1);
  EXPECT_STREQ(buffer, "\xE9\xE0");
}

// An independent packer (one big integer of bits, least significant first)
// in Python packs random septet strings at every phase, in both forms of the
// spare bits; ours must write the same hex and read it back.
TEST(Gsm7Packing, AgreesWithABitStreamPacker) {
  std::mt19937 rng(2338);
  struct Case {
    int phase;
    Septets septets;
  };
  std::vector<Case> cases;
  for (int length = 1; length <= 24; length++) {
    for (int phase = 0; phase < 7; phase++) {
      Septets s(length);
      for (auto& b : s) b = uint8_t(rng() % 128);
      if (s.back() == 0) s.back() = 1;  // a trailing at sign is its own test
      cases.push_back({phase, s});
    }
  }
  std::ostringstream request;
  for (const auto& c : cases) request << c.phase << " " << HexOf(c.septets) << "\n";
  auto result = testsupport::RunProcess(
      {"python3", "-c",
       "import sys\n"
       "for line in sys.stdin:\n"
       "    phase, h = line.split()\n"
       "    septets = bytes.fromhex(h)\n"
       "    nbits = (7 - int(phase)) % 7\n"
       "    bits = 0\n"
       "    for s in septets:\n"
       "        bits |= s << nbits\n"
       "        nbits += 7\n"
       "    n = (nbits + 7) // 8\n"
       "    spaced = bits | (0x20 << nbits) if nbits % 8 == 1 else bits\n"
       "    print(bits.to_bytes(n, 'little').hex().upper(), spaced.to_bytes(n, 'little').hex().upper())\n"},
      request.str());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::istringstream answers(result.out);
  for (const auto& c : cases) {
    std::string plain, spaced;
    answers >> plain >> spaced;
    EXPECT_EQ(Pack(c.septets, c.phase), plain) << c.phase << " " << HexOf(c.septets);
    EXPECT_EQ(Unpack(plain, c.phase), c.septets) << c.phase << " " << plain;
    SpareBitsAsSpace smpp;
    EXPECT_EQ(Pack(c.septets, c.phase), spaced) << c.phase << " " << HexOf(c.septets);
  }
}

// The default alphabet as published, by code point (0x1B is the escape).
const uint32_t kBasic[128] = {
    0x40,  0xA3,  0x24,  0xA5,  0xE8,  0xE9,  0xF9,  0xEC,  0xF2,  0xC7,  0x0A,  0xD8,  0xF8,
    0x0D,  0xC5,  0xE5,  0x394, 0x5F,  0x3A6, 0x393, 0x39B, 0x3A9, 0x3A0, 0x3A8, 0x3A3, 0x398,
    0x39E, 0x1B,  0xC6,  0xE6,  0xDF,  0xC9,  0x20,  0x21,  0x22,  0x23,  0xA4,  0x25,  0x26,
    0x27,  0x28,  0x29,  0x2A,  0x2B,  0x2C,  0x2D,  0x2E,  0x2F,  0x30,  0x31,  0x32,  0x33,
    0x34,  0x35,  0x36,  0x37,  0x38,  0x39,  0x3A,  0x3B,  0x3C,  0x3D,  0x3E,  0x3F,  0xA1,
    0x41,  0x42,  0x43,  0x44,  0x45,  0x46,  0x47,  0x48,  0x49,  0x4A,  0x4B,  0x4C,  0x4D,
    0x4E,  0x4F,  0x50,  0x51,  0x52,  0x53,  0x54,  0x55,  0x56,  0x57,  0x58,  0x59,  0x5A,
    0xC4,  0xD6,  0xD1,  0xDC,  0xA7,  0xBF,  0x61,  0x62,  0x63,  0x64,  0x65,  0x66,  0x67,
    0x68,  0x69,  0x6A,  0x6B,  0x6C,  0x6D,  0x6E,  0x6F,  0x70,  0x71,  0x72,  0x73,  0x74,
    0x75,  0x76,  0x77,  0x78,  0x79,  0x7A,  0xE4,  0xF6,  0xF1,  0xFC,  0xE0};
const std::pair<uint8_t, uint32_t> kExtension[] = {{0x14, '^'}, {0x28, '{'}, {0x29, '}'},
                                                   {0x2F, '\\'}, {0x3C, '['}, {0x3D, '~'},
                                                   {0x3E, ']'}, {0x40, '|'}, {0x65, 0x20AC}};

TEST(Gsm7Alphabet, EveryCharacterRoundTrips) {
  for (int s = 0; s < 128; s++) {
    if (s == 0x1B) continue;
    std::string text = Utf8(kBasic[s]);
    EXPECT_EQ(FromGsm(Septets{uint8_t(s)}), text) << s;
    EXPECT_EQ(ToGsm(text), Septets{uint8_t(s)}) << s;
    EXPECT_EQ(GSMSeptetCount(text.c_str()), 1);
  }
  for (const auto& [code, cp] : kExtension) {
    std::string text = Utf8(cp);
    Septets pair = {0x1B, code};
    EXPECT_EQ(FromGsm(pair), text) << int(code);
    EXPECT_EQ(ToGsm(text), pair) << int(code);
    EXPECT_EQ(GSMSeptetCount(text.c_str()), 2);
  }
}

TEST(Gsm7Alphabet, Windows1252TextToSeptets) {
  uint8_t out[16];
  int count = 0;
  uint8_t* end = CP1252ToGSM("a\x80" "b", out, sizeof(out), &count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(end, out + 4);
  EXPECT_EQ(Septets(out, out + 4), (Septets{0x61, 0x1B, 0x65, 0x62}));
  count = 0;
  CP1252ToGSM("[x]", out, sizeof(out), &count);
  EXPECT_EQ(Septets(out, out + count), (Septets{0x1B, 0x3C, 0x78, 0x1B, 0x3E}));
  // The limit is tested before each character: the escape pair goes whole.
  count = 2;
  CP1252ToGSM("a\x80", out, sizeof(out), &count);
  EXPECT_EQ(count, 3);
  // The buffer is never exceeded: a pair that does not fit is left out.
  count = 0;
  CP1252ToGSM("a\x80", out, 2, &count);
  EXPECT_EQ(count, 1);
  // Approximations and marks.
  count = 0;
  CP1252ToGSM("\xE1\t\x93\xE7\x98\xA6", out, sizeof(out), &count);
  EXPECT_EQ(Septets(out, out + count), (Septets{'a', '-', '"', 0x09, 0x1B, 0x3D, 0x1B, 0x40}));
}

TEST(Gsm7Alphabet, SeptetsToWindows1252) {
  char out[16];
  const uint8_t septets[] = {0x00, 0x1B, 0x65, 0x10, 0x80, 0x05};
  const uint8_t* end = GSMToCP1252(septets, 6, out, sizeof(out));
  EXPECT_EQ(end, septets + 6);
  EXPECT_STREQ(out, "@\x80-\xE9");  // a byte above 0x7F is skipped
}

TEST(Gsm7Alphabet, EscapesWithoutExtensionCharacter) {
  EXPECT_EQ(FromGsm(Septets{0x1B, 0x41}), "A");
  EXPECT_EQ(FromGsm(Septets{'a', 0x1B}), "a-");  // lone trailing escape
  EXPECT_EQ(FromGsm(Septets{0x1B, 0x0A}), "\n");  // the page break reads as the basic line feed
}

TEST(Gsm7Alphabet, GreekAndOtherCharactersAboveLatin1) {
  EXPECT_EQ(ToGsm("\xCE\xA9"), Septets{0x15});  // capital omega
  EXPECT_EQ(FromGsm(Septets{0x15}), "\xCE\xA9");
  EXPECT_EQ(ToGsm("\xCE\x91"), Septets{'-'});  // capital alpha: fold it first
  EXPECT_EQ(ToGsm("\xD0\x96"), Septets{'-'});  // Cyrillic
  EXPECT_EQ(ToGsm("\xE2\x80\x99"), Septets{'-'});  // right single quotation mark
  // A character outside the 16-bit plane is one character: one "-".
  EXPECT_EQ(ToGsm("a\xF0\x9F\x98\x80" "b"), (Septets{'a', '-', 'b'}));
  // U+0080 to U+009F take the Windows-1252 rows.
  EXPECT_EQ(ToGsm("\xC2\x92"), Septets{'\''});
  EXPECT_EQ(GSMSeptetCount("a\xE2\x82\xAC"), 3);
  EXPECT_EQ(ToGsm("a\xE2\x82\xAC", 2).size(), 3u);
}

TEST(Gsm7Alphabet, ConversionKeepsWithinTheOutputBuffer) {
  // Three bytes per euro sign; a form that does not fit is left out whole.
  const uint8_t euros[] = {0x1B, 0x65, 0x1B, 0x65};
  char out[6];
  char* end = GSMToUTF8(euros, 4, out, sizeof(out));
  EXPECT_STREQ(out, "\xE2\x82\xAC");
  EXPECT_EQ(end, out + 3);
  uint8_t septets[3];
  int count = 0;
  UTF8ToGSM("abcdef", septets, sizeof(septets), &count);
  EXPECT_EQ(count, 3);
}

TEST(DataCodingScheme, Classes) {
  for (unsigned dcs : {0x00u, 0x0Cu, 0x10u, 0xC0u, 0xD3u, 0xF0u, 0xF1u}) EXPECT_EQ(IsGSM7BitDCS(dcs), 1) << dcs;
  for (unsigned dcs : {0x04u, 0x08u, 0x40u, 0xE0u, 0xF4u, 0x7Fu, 0xBFu}) EXPECT_EQ(IsGSM7BitDCS(dcs), 0) << dcs;
  for (unsigned dcs : {0x08u, 0x18u, 0xE0u, 0x48u}) EXPECT_EQ(IsUCS2DCS(dcs), 1) << dcs;
  for (unsigned dcs : {0x0Cu, 0x49u, 0xF8u, 0x58u, 0x00u}) EXPECT_EQ(IsUCS2DCS(dcs), 0) << dcs;
}

TEST(UCS2Hex, UnitsToUTF8) {
  char out[64];
  EXPECT_EQ(UCS2HexToUTF8("00480069", out, sizeof(out)), 1);
  EXPECT_STREQ(out, "Hi");
  EXPECT_EQ(UCS2HexToUTF8("20ac", out, sizeof(out)), 1);
  EXPECT_STREQ(out, "\xE2\x82\xAC");
  // A surrogate pair is the one character it stands for.
  EXPECT_EQ(UCS2HexToUTF8("D83DDE00", out, sizeof(out)), 1);
  EXPECT_STREQ(out, "\xF0\x9F\x98\x80");
  // A unit 0 ends the text.
  EXPECT_EQ(UCS2HexToUTF8("004100000042", out, sizeof(out)), 1);
  EXPECT_STREQ(out, "A");
}

TEST(UCS2Hex, MalformedInputIsAnError) {
  char out[64];
  EXPECT_EQ(UCS2HexToUTF8("0041XY", out, sizeof(out)), 0);
  EXPECT_STREQ(out, "A");  // the input ends at the X
  EXPECT_EQ(UCS2HexToUTF8("00410", out, sizeof(out)), 0);
  EXPECT_STREQ(out, "A");
  EXPECT_EQ(UCS2HexToUTF8("", out, sizeof(out)), 1);
  EXPECT_STREQ(out, "");
}

TEST(UCS2Hex, InPlaceAndCutAtTheLimits) {
  // 9000 units in place: the first 8191 are read, the text is cut there.
  std::string hex;
  for (int i = 0; i < 9000; i++) hex += "0041";
  std::vector<char> buffer(hex.begin(), hex.end());
  buffer.push_back('\0');
  EXPECT_EQ(UCS2HexToUTF8(buffer.data(), buffer.data(), buffer.size()), 1);
  EXPECT_EQ(strlen(buffer.data()), 8191u);
  // A small output keeps whole characters only.
  char out[4];
  UCS2HexToUTF8("004120AC", out, sizeof(out));
  EXPECT_STREQ(out, "A");
}

TEST(ReadHexByte, DigitsNonDigitsAndTheEnd) {
  const char* p = "4aZ1";
  EXPECT_EQ(ReadHexByte(&p), 0x4A);
  EXPECT_EQ(ReadHexByte(&p), 0x01);  // Z counts as 0 and is passed
  const char* q = "7";
  EXPECT_EQ(ReadHexByte(&q), 0x70);
  EXPECT_EQ(*q, '\0');
  EXPECT_EQ(ReadHexByte(&q), 0);
  EXPECT_EQ(*q, '\0');  // the NUL is never passed
}

}  // namespace
