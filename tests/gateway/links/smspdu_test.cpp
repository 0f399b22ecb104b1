/*
 * Builds SMS-SUBMIT PDUs through BuildSubmitPdu and checks them against fixed hex and against the
 * fields a Python child process reads from them. Submit carries the arguments, Build turns them
 * into a Built, and Decode hands a batch of PDUs to the script and returns one field map per PDU
 * in the same order. The fixture's INI file holds the message reference at zero, so the fixed hex
 * does not depend on earlier builds. The two tests of the reference counter switch that off first,
 * because the counter is shared by all threads. ParseUDH is tested on its own, without the
 * fixture.
 */
#include "gateway/links/smspdu.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/acct/oxelacct.h"
#include "tests/support/testsupport.h"

namespace {

// An SMS-SUBMIT decoder written from the GSM 03.40 layout, in Python, so the
// PDUs are checked by code that shares nothing with the builder. It reads one
// "<has smsc field 0|1> <pdu hex>" per line and prints one line of fields
// per PDU; texts are printed as the hex of their UTF-8 form.
const char kDecoder[] = R"PY(
import sys

BASIC = ("@\u00a3$\u00a5\u00e8\u00e9\u00f9\u00ec\u00f2\u00c7\n\u00d8\u00f8\r\u00c5\u00e5"
         "\u0394_\u03a6\u0393\u039b\u03a9\u03a0\u03a8\u03a3\u0398\u039e\x1b\u00c6\u00e6\u00df\u00c9"
         " !\"#\u00a4%&'()*+,-./0123456789:;<=>?"
         "\u00a1ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00c4\u00d6\u00d1\u00dc\u00a7"
         "\u00bfabcdefghijklmnopqrstuvwxyz\u00e4\u00f6\u00f1\u00fc\u00e0")
EXT = {0x0A: "\f", 0x14: "^", 0x28: "{", 0x29: "}", 0x2F: "\\", 0x3C: "[", 0x3D: "~",
       0x3E: "]", 0x40: "|", 0x65: "\u20ac"}
assert len(BASIC) == 128

def semi_octets(data, ndigits):
    digits = ""
    for b in data:
        digits += "%d" % (b & 0x0F)
        if (b >> 4) != 0x0F:
            digits += "%d" % (b >> 4)
    return digits[:ndigits]

def address(toa, digits):
    return ("+" if toa == 0x91 else "") + digits

def septets_of(data, fill, count):
    bits = int.from_bytes(bytes(data), "little")
    bits >>= fill
    return [(bits >> (7 * i)) & 0x7F for i in range(count)]

def gsm_text(septets):
    out, esc = "", False
    for s in septets:
        if esc:
            out += EXT.get(s, "?")
            esc = False
        elif s == 0x1B:
            esc = True
        else:
            out += BASIC[s]
    return out

def is_gsm7(dcs):
    group = dcs >> 4
    if group <= 3:
        return ((dcs >> 2) & 3) in (0, 3)
    if group == 0xF:
        return (dcs & 0x04) == 0
    return group in (0xC, 0xD)

def decode(has_smsc, pdu):
    o = bytes.fromhex(pdu)
    f, i = {}, 0
    if has_smsc:
        n = o[0]
        f["smsc"] = address(o[1], semi_octets(o[2:1 + n], 2 * (n - 1))) if n else ""
        i = 1 + n
    f["tpdu"] = len(o) - i
    first = o[i]; i += 1
    f["mti"] = first & 3
    f["rd"] = (first >> 2) & 1
    f["vpf"] = (first >> 3) & 3
    f["srr"] = (first >> 5) & 1
    f["udhi"] = (first >> 6) & 1
    f["rp"] = (first >> 7) & 1
    f["mr"] = o[i]; i += 1
    nd = o[i]; i += 1
    if nd:
        toa = o[i]; i += 1
        nb = (nd + 1) // 2
        f["da"] = address(toa, semi_octets(o[i:i + nb], nd)); i += nb
    else:
        f["da"] = ""
    f["pid"] = o[i]; i += 1
    dcs = o[i]; i += 1
    f["dcs"] = dcs
    if f["vpf"] == 2:
        f["vp"] = o[i]; i += 1
    elif f["vpf"] != 0:
        raise ValueError("only relative validity is expected")
    udl = o[i]; i += 1
    f["udl"] = udl
    ud = o[i:]
    hl = 0
    if f["udhi"]:
        hl = ud[0] + 1
        f["udh"] = ud[:hl].hex().upper()
    if is_gsm7(dcs):
        if len(ud) != (udl * 7 + 7) // 8:
            raise ValueError("user data length does not match TP-UDL")
        fill = (7 - (hl * 8) % 7) % 7 if hl else 0
        skip = (hl * 8 + fill) // 7
        f["text"] = gsm_text(septets_of(ud[hl:], fill, udl - skip)).encode().hex().upper()
    else:
        if len(ud) != udl:
            raise ValueError("user data length does not match TP-UDL")
        f["octets"] = ud[hl:].hex().upper()
    return f

for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    has, pdu = line.split()
    try:
        f = decode(has == "1", pdu)
        print(" ".join("%s=%s" % (k, v) for k, v in f.items()))
    except Exception as e:
        print("error=" + type(e).__name__)
)PY";

using Fields = std::map<std::string, std::string>;

// Decodes each PDU with the Python decoder.
std::vector<Fields> Decode(const std::vector<std::pair<bool, std::string>>& pdus) {
  // One process handles the whole batch. The leading 1 or 0 tells the script whether the PDU opens
  // with a service centre field, which it cannot tell from the octets.
  std::string input;
  for (const auto& [has_smsc, pdu] : pdus) input += (has_smsc ? "1 " : "0 ") + pdu + "\n";
  // A PDU the script cannot read still gives a line, such as "error=ValueError", so the exit code
  // stays 0 and the later results keep their places. An empty PDU is different: its line has one
  // word where two are unpacked, outside the try, and that ends the script.
  testsupport::ProcessResult r = testsupport::RunProcess({"python3", "-c", kDecoder}, input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<Fields> out;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    Fields f;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      // Splitting at white space is enough because the script prints texts as hex. A field without
      // content, such as "smsc=", becomes a key with an empty value.
      size_t eq = word.find('=');
      f[word.substr(0, eq)] = word.substr(eq + 1);
    }
    out.push_back(f);
  }
  EXPECT_EQ(out.size(), pdus.size());
  // The checks above do not stop the test, so the vector is brought to the size of the input.
  // Callers can then index it by PDU number even when output is missing; they find an empty map
  // there.
  out.resize(pdus.size());
  return out;
}

std::string HexOfText(const std::string& text) {
  std::string out;
  // The loop variable is unsigned so that a byte such as C3 gives the indexes 12 and 3; a signed
  // char would shift to a negative index. Upper case matches the script's output. The comma keeps
  // both appends inside the loop.
  for (unsigned char c : text) out += "0123456789ABCDEF"[c >> 4], out += "0123456789ABCDEF"[c & 15];
  return out;
}

// The defaults make a message that is accepted as it stands, so a test sets only what it is about.
struct Submit {
  std::string recipient = "+447700900123";
  std::string smsc;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string data = "hello";
  // Nonzero says that the data starts with a user data header, whose first octet is the header's
  // length.
  int header = 0;
  // Bit 0 asks for a reply path and bit 1 for a status report. Setting 0x40 here does not switch
  // the header bit on; only the header field does that.
  int flags = 0;
  // With 1 the data is UTF-8 text to be encoded; with 0 it is hex digits for the user data octets,
  // header included.
  int text_mode = 1;
  std::string validity;
  int without_smsc = 0;
};

struct Built {
  int ok = 0;
  std::string pdu;
  // Counts the octets after the service centre field. The PDU for "hello" has 19 octets and a
  // length of 18, because its leading 00 is that field. The start value -1 cannot be mistaken for
  // a length.
  int32_t tpdu_length = -1;
  std::string error;
};

// Both buffers are read whatever the result, so BuildSubmitPdu must leave a terminated string in
// each of them on refusal as well as on success. The refusal test relies on the PDU being empty
// then.
Built Build(const Submit& s) {
  Built b;
  char pdu[kSubmitPduTextSize];
  char error[kSubmitPduErrorSize];
  b.ok = BuildSubmitPdu(pdu, sizeof pdu, &b.tpdu_length, s.recipient.c_str(), s.smsc.c_str(), s.pid,
                        s.dcs, s.data.c_str(), s.header, s.flags, s.text_mode, s.validity.c_str(),
                        s.without_smsc, error, sizeof error);
  b.pdu = pdu;
  b.error = error;
  return b;
}

class SubmitPduTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path has to be set before SetZeroReference, which writes to it.
    ini_ = dir_.File("SMSGW.INI");
    SetZeroReference(true);
    SMSIniSetFilename(ini_.c_str());
  }
  // The file name is process-wide and would outlive the fixture, so it is taken back after each
  // test.
  void TearDown() override { SMSIniSetFilename(nullptr); }
  void SetZeroReference(bool on) {
    // Off leaves the key in place with an empty value, which reads as not set: the counter tests
    // see nonzero references after it.
    testsupport::WriteFileText(ini_, std::string("[SMSGW]\nTestZeroMR=") + (on ? "Yes" : "") + "\n");
  }
  testsupport::TempDir dir_;
  std::string ini_;
};

TEST_F(SubmitPduTest, HelloToAUkNumberGivesTheKnownPdu) {
  Built b = Build(Submit{});
  ASSERT_EQ(b.ok, 1) << b.error;
  // Reads as 00 no service centre, 01 SMS-SUBMIT, 00 reference, 0C twelve digits, 91
  // international, the digits with each pair swapped (90 01 23 becomes 09 10 32), PID 00, DCS 00,
  // 05 septets, and then 5 x 7 = 35 bits packed into five octets.
  EXPECT_EQ(b.pdu, "0001000C91447700091032000005E8329BFD06");
  EXPECT_EQ(b.tpdu_length, 18);

  Fields f = Decode({{true, b.pdu}})[0];
  EXPECT_EQ(f["smsc"], "");
  EXPECT_EQ(f["tpdu"], "18");
  EXPECT_EQ(f["mti"], "1");
  EXPECT_EQ(f["mr"], "0");
  EXPECT_EQ(f["da"], "+447700900123");
  EXPECT_EQ(f["vpf"], "0");
  EXPECT_EQ(f["udl"], "5");
  EXPECT_EQ(f["text"], HexOfText("hello"));
}

TEST_F(SubmitPduTest, ValidityPeriodsFollowTheTable) {
  struct Case {
    const char* validity;
    // A number of days gives 166 plus the number, so 2d is 168. From 12 hours up each hour adds
    // two to 143, so 24h is 143 + 2 x 12 = 167. Four minutes still give 1, not 0. A zero, an
    // unknown unit or a missing number is accepted and sends no validity at all.
    const char* vp;  // decimal TP-VP, or null for none
  } cases[] = {
      {"2d", "168"},  {"45d", "196"}, {"24h", "167"}, {"12h", "143"}, {"11h", "132"},
      {"1h", "12"},   {"4m", "1"},    {"5m", "1"},    {"68h", "255"}, {"1275m", "255"},
      {"0h", nullptr}, {"2w", nullptr}, {"", nullptr}, {"x", nullptr},
  };
  std::vector<std::pair<bool, std::string>> pdus;
  for (const Case& c : cases) {
    Submit s;
    s.validity = c.validity;
    Built b = Build(s);
    ASSERT_EQ(b.ok, 1) << c.validity << ": " << b.error;
    pdus.push_back({true, b.pdu});
  }
  std::vector<Fields> decoded = Decode(pdus);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Fields& f = decoded[i];
    SCOPED_TRACE(c.validity);
    // Asked with count, since indexing a missing key would add it with an empty value and make it
    // look like a field without content.
    EXPECT_EQ(f.count("error"), 0u);
    EXPECT_EQ(f["vpf"], c.vp ? "2" : "0");
    if (c.vp) {
      EXPECT_EQ(f["vp"], c.vp);
    }
    EXPECT_EQ(f["text"], HexOfText("hello"));
  }
  // The known byte forms: first octet 11 and A8 before the TP-UDL.
  Submit s;
  s.validity = "2d";
  // The relative validity format sets bit 4 of the first octet, which turns 01 into 11.
  EXPECT_EQ(Build(s).pdu.substr(2, 2), "11");
  // Position 26 is 13 octets in: service centre, first octet, reference, eight octets of address,
  // PID and DCS. A8 is 168, and the length 05 follows it.
  EXPECT_EQ(Build(s).pdu.substr(26, 4), "A805");
}

TEST_F(SubmitPduTest, ReceiptReplyAndHeaderSetTheirBits) {
  struct Case {
    int flags;
    int header;
    const char* validity;
    // The octet is a sum of bits: 01 for SUBMIT, 10 validity, 20 status report, 40 header, 80
    // reply path. The first row sets them all, giving F1; without validity it is E1.
    const char* first_octet;
  } cases[] = {
      {0x03, 1, "2d", "F1"}, {0x03, 1, "", "E1"}, {0x02, 0, "", "21"},
      {0x01, 0, "", "81"},   {0x00, 1, "", "41"}, {0x40, 0, "", "01"},
  };
  std::vector<std::pair<bool, std::string>> pdus;
  for (const Case& c : cases) {
    Submit s;
    s.flags = c.flags;
    s.header = c.header;
    s.validity = c.validity;
    // Hex input with an 8-bit DCS goes out octet for octet, so header and content can be compared
    // without septet packing or fill bits between them.
    s.text_mode = 0;
    s.dcs = 0x04;
    s.data = c.header ? "050003A70201414243" : "414243";
    Built b = Build(s);
    ASSERT_EQ(b.ok, 1) << b.error;
    EXPECT_EQ(b.pdu.substr(2, 2), c.first_octet);
    pdus.push_back({true, b.pdu});
  }
  std::vector<Fields> decoded = Decode(pdus);
  for (size_t i = 0; i < std::size(cases); ++i) {
    Fields& f = decoded[i];
    EXPECT_EQ(f["srr"], (cases[i].flags & 2) ? "1" : "0");
    EXPECT_EQ(f["rp"], (cases[i].flags & 1) ? "1" : "0");
    EXPECT_EQ(f["udhi"], cases[i].header ? "1" : "0");
    EXPECT_EQ(f["rd"], "0");
    if (cases[i].header) {
      EXPECT_EQ(f["udh"], "050003A70201");
    }
    EXPECT_EQ(f["octets"], "414243");
  }
}

TEST_F(SubmitPduTest, AddressesAndTheServiceCentreField) {
  char field[64];
  // The result counts characters: two for the digit count, two for the type of address and twelve
  // for the digits. The count 0C is in digits, not octets.
  EXPECT_EQ(EncodeSemiOctetAddress("+441234567890", field, sizeof field), 16u);
  EXPECT_STREQ(field, "0C91442143658709");
  EncodeSemiOctetAddress("12345", field, sizeof field);
  // An odd number of digits is filled up with F, which lands in front of the last digit after the
  // swap: 5 becomes F5. Without a plus the type is 81.
  EXPECT_STREQ(field, "05812143F5");
  EncodeSemiOctetAddress("", field, sizeof field);
  EXPECT_STREQ(field, "00");
  // Sixteen characters and the terminator do not fit in 10, so nothing is written in part: the
  // result is 0 and the field is emptied.
  EXPECT_EQ(EncodeSemiOctetAddress("+441234567890", field, 10), 0u);
  EXPECT_STREQ(field, "");
  // Only the low octet AB counts, with index 0 for its high half and 1 for its low half; the bits
  // above it are ignored.
  EXPECT_EQ(HexNibbleChar(0, 0x1AB), 'A');
  EXPECT_EQ(HexNibbleChar(1, 0x1AB), 'B');

  Submit with_smsc;
  with_smsc.smsc = "+441234567890";
  Submit national;
  national.recipient = "07700900123";
  national.smsc = "12345";
  Submit empty;
  empty.recipient = "";
  Submit without;
  without.smsc = "+441234567890";
  // The number is given as well, to show that this switch wins over it.
  without.without_smsc = 1;

  Built b1 = Build(with_smsc), b2 = Build(national), b3 = Build(empty), b4 = Build(without);
  ASSERT_TRUE(b1.ok && b2.ok && b3.ok && b4.ok);
  // This field's length counts octets, one for the type and six for the digits, where the
  // recipient's length counts digits. So the same kind of number starts with 07 here and with 0C
  // in TP-DA.
  EXPECT_EQ(b1.pdu.substr(0, 16), "0791442143658709");
  EXPECT_EQ(b1.tpdu_length, 18);
  EXPECT_EQ(b3.pdu.substr(6, 2), "00");  // TP-DA: no digits, no type of address
  // Without the service centre field the whole string is the TPDU, two hex digits to the octet.
  EXPECT_EQ(b4.tpdu_length * 2, int32_t(b4.pdu.size()));

  std::vector<Fields> f = Decode({{true, b1.pdu}, {true, b2.pdu}, {true, b3.pdu}, {false, b4.pdu}});
  EXPECT_EQ(f[0]["smsc"], "+441234567890");
  EXPECT_EQ(f[0]["tpdu"], "18");
  EXPECT_EQ(f[1]["smsc"], "12345");
  EXPECT_EQ(f[1]["da"], "07700900123");
  EXPECT_EQ(f[2]["da"], "");
  EXPECT_EQ(f[2]["text"], HexOfText("hello"));
  EXPECT_EQ(f[3]["da"], "+447700900123");
  EXPECT_EQ(f[3]["tpdu"], std::to_string(b4.tpdu_length));
}

TEST_F(SubmitPduTest, TextModeCarriesGsmAndEightBitText) {
  std::string full(160, 'x');
  // Distinct characters at the start make a packing or order error show, which a run of equal
  // letters could hide.
  full.replace(0, 10, "0123456789");
  struct Case {
    uint8_t dcs;
    std::string text;
    const char* udl;
  } cases[] = {
      {0x00, "\xE2\x82\xAC[\xCE\x94 \xC3\xA9@", "8"},  // euro, [, Delta, blank, e-acute, at
      {0x00, full, "160"},
      {0xF0, "Flash", "5"},
      {0x04, "AB", "2"},
  };
  std::vector<std::pair<bool, std::string>> pdus;
  for (const Case& c : cases) {
    Submit s;
    s.dcs = c.dcs;
    s.data = c.text;
    Built b = Build(s);
    ASSERT_EQ(b.ok, 1) << b.error;
    pdus.push_back({true, b.pdu});
  }
  std::vector<Fields> f = Decode(pdus);
  // Euro and bracket take two septets each and the other four characters one, so the length is 8.
  // The closing @ is septet 0 and leaves the last octet zero; it must still be counted.
  EXPECT_EQ(f[0]["text"], HexOfText(cases[0].text));
  EXPECT_EQ(f[0]["udl"], "8");
  EXPECT_EQ(f[1]["text"], HexOfText(full));
  EXPECT_EQ(f[1]["udl"], "160");
  EXPECT_EQ(f[2]["text"], HexOfText("Flash"));
  EXPECT_EQ(f[3]["octets"], "4142");
  EXPECT_EQ(f[3]["udl"], "2");
}

TEST_F(SubmitPduTest, HexModeSeptetCounts) {
  struct Case {
    uint8_t dcs;
    int header;
    const char* data;
    // Seven octets have room for exactly eight septets, and the eighth is the upper seven bits of
    // the last octet. For 01 and 00 those are zero and count as fill, giving 7. For 41 they are
    // 0x20, a blank, giving 8.
    const char* udl;  // hex, as in the PDU
  } cases[] = {
      // 7 octets whose last holds only fill: 7 septets; with a blank in the
      // spare bits: 8.
      {0x00, 0, "E8329BFD060101", "07"},
      {0x00, 0, "E8329BFD060141", "08"},
      {0x00, 0, "E8329BFD060100", "07"},
      // The header alone, 6 octets: one octet more reaches a septet boundary.
      {0x00, 1, "050003A70201", "08"},
      // An 8-bit DCS counts octets.
      {0x04, 0, "E8329BFD060101", "07"},
      {0xF5, 1, "050003A70201FF", "07"},
      {0x00, 0, "", "00"},
  };
  for (const Case& c : cases) {
    Submit s;
    s.text_mode = 0;
    s.dcs = c.dcs;
    s.header = c.header;
    s.data = c.data;
    Built b = Build(s);
    ASSERT_EQ(b.ok, 1) << b.error;
    SCOPED_TRACE(c.data);
    // TP-UDL follows the SMSC field, first octet, MR, the 8-octet TP-DA, PID
    // and DCS.
    EXPECT_EQ(b.pdu.substr(26, 2), c.udl);
  }
  Submit header_only;
  header_only.text_mode = 0;
  header_only.header = 1;
  header_only.data = "050003a70201";  // lower case is accepted and written upper case
  Built b = Build(header_only);
  // The six header octets get one more, 00. Seven octets are 56 bits, or 8 septets, which is the
  // length in front and also what the decoder's length check needs.
  EXPECT_EQ(b.pdu.substr(26), "08050003A7020100");
  Fields f = Decode({{true, b.pdu}})[0];
  EXPECT_EQ(f.count("error"), 0u);
  EXPECT_EQ(f["udh"], "050003A70201");
  EXPECT_EQ(f["udl"], "8");
}

TEST_F(SubmitPduTest, RefusesWhatOneMessageCannotCarry) {
  struct Case {
    const char* what;
    Submit s;
    const char* error_part;
  };
  // Each row starts from a fresh default message and gets its own change, so that change is the
  // only reason it can be refused.
  auto make = [](auto change) {
    Submit s;
    change(s);
    return s;
  };
  // The sizes are one past the limit: 80 brackets at two septets and one letter make 161, and 282
  // hex digits make 141 octets. 69h and 1276m follow the largest values the validity test accepts,
  // 68h and 1275m.
  Case cases[] = {
      {"161 septets", make([](Submit& s) { s.data = std::string(161, 'a'); }), "161 septets"},
      {"160 septets by escapes", make([](Submit& s) { s.data = std::string(80, '[') + "a"; }),
       "161 septets"},
      {"141 octets", make([](Submit& s) { s.dcs = 0x04; s.data = std::string(141, 'a'); }),
       "141 octets"},
      {"141 hex octets", make([](Submit& s) { s.text_mode = 0; s.data = std::string(282, 'A'); }),
       "141 octets"},
      {"odd hex", make([](Submit& s) { s.text_mode = 0; s.data = "ABC"; }), "hexadecimal"},
      {"not hex", make([](Submit& s) { s.text_mode = 0; s.data = "ZZ"; }), "hexadecimal"},
      {"69 hours", make([](Submit& s) { s.validity = "69h"; }), "Validity"},
      {"1276 minutes", make([](Submit& s) { s.validity = "1276m"; }), "Validity"},
      {"letters", make([](Submit& s) { s.recipient = "+44ABC"; }), "Recipient"},
      {"21 digits", make([](Submit& s) { s.recipient = std::string(21, '1'); }), "Recipient"},
      {"bad smsc", make([](Submit& s) { s.smsc = "+44 1"; }), "SMSC"},
  };
  for (const Case& c : cases) {
    Built b = Build(c.s);
    EXPECT_EQ(b.ok, 0) << c.what;
    EXPECT_EQ(b.pdu, "") << c.what;
    // Only a part is compared, the measured size or the name of the field at fault, so the rest of
    // the wording may change.
    EXPECT_NE(b.error.find(c.error_part), std::string::npos) << c.what << ": " << b.error;
  }
  // The limits themselves go out.
  Submit at_limit;
  at_limit.dcs = 0x04;
  at_limit.data = std::string(140, 'a');
  EXPECT_EQ(Build(at_limit).ok, 1);
  at_limit.recipient = std::string(20, '1');
  EXPECT_EQ(Build(at_limit).ok, 1);
  // A bad SMSC number does not matter when the field is left out.
  Submit without;
  without.smsc = "junk";
  without.without_smsc = 1;
  EXPECT_EQ(Build(without).ok, 1);
}

TEST_F(SubmitPduTest, ReferencesRunFromOneTo255AndSkipZero) {
  SetZeroReference(false);
  // The first reference is unknown, because earlier builds in the process may have moved the
  // counter. With 300 builds and a cycle of 255 the step from 255 to 1 is met wherever it starts.
  int previous = -1;
  bool wrapped = false;
  for (int i = 0; i < 300; ++i) {
    Built b = Build(Submit{});
    ASSERT_EQ(b.ok, 1);
    int mr = std::stoi(b.pdu.substr(4, 2), nullptr, 16);
    EXPECT_NE(mr, 0);
    if (previous == 255) {
      EXPECT_EQ(mr, 1);
      wrapped = true;
    } else if (previous > 0) {
      EXPECT_EQ(mr, previous + 1);
    }
    previous = mr;
  }
  EXPECT_TRUE(wrapped);
  // A refused message uses no reference.
  Submit bad;
  bad.validity = "99h";
  EXPECT_EQ(Build(bad).ok, 0);
  int next = std::stoi(Build(Submit{}).pdu.substr(4, 2), nullptr, 16);
  // Had the refused build taken a number, this one would be two ahead of the last.
  EXPECT_EQ(next, previous == 255 ? 1 : previous + 1);
}

TEST_F(SubmitPduTest, ThreadsShareTheReferenceCounter) {
  SetZeroReference(false);
  // 4 x 255 consecutive references give each of 1..255 exactly four times,
  // wherever the counter stood.
  std::vector<std::vector<int>> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread appends only to its own vector, so the test needs no lock of its own. The index
    // is captured by value because the loop goes on changing it.
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 255; ++i) {
        Built b = Build(Submit{});
        seen[t].push_back(std::stoi(b.pdu.substr(4, 2), nullptr, 16));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::map<int, int> counts;
  for (auto& v : seen) {
    for (int mr : v) ++counts[mr];
  }
  // Two threads given the same number would push some count off four, so the counts together with
  // the 255 distinct values show that none was lost or repeated.
  EXPECT_EQ(counts.size(), 255u);
  EXPECT_EQ(counts.count(0), 0u);
  for (auto& [mr, n] : counts) EXPECT_EQ(n, 4) << mr;
}

TEST(ParseUDHTest, ReadsConcatenationAndPorts) {
  struct Case {
    const char* udh;
    // The result is 1 only for a usable concatenation element. With 0 the outputs may still hold
    // something, such as ports, or a reference and total whose part number is 0. A 16-bit
    // reference is cut to its low octet: 0123 gives 23.
    int result;
    int reference, count, number, destination, source;
  } cases[] = {
      {"050003A70302", 1, 0xA7, 3, 2, 0, 0},
      {"0B05040B8423F00003A70302", 1, 0xA7, 3, 2, 2948, 9200},
      // One octet too many: the header length ends the walk inside an
      // element of length 0xA7, so only the ports are taken.
      {"0B05040B8423F0000003A70302", 0, 0, 0, 0, 2948, 9200},
      {"06080401230201", 1, 0x23, 2, 1, 0, 0},
      {"060504C34FC002", 0, 0, 0, 0, 0xC34F, 0xC002},
      {"0405020B84", 0, 0, 0, 0, 0x0B84, 0},  // element 05 with 2 octets: destination only
      {"040502", 0, 0, 0, 0, 0, 0},      // element cut short: nothing taken
      {"00", 0, 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0, 0},
      {"0500030A0300", 0, 0x0A, 3, 0, 0, 0},  // part number 0 is no part
      {"090102ABCD0003A70302", 1, 0xA7, 3, 2, 0, 0},  // unknown element passed over
      {"050003a70302", 1, 0xA7, 3, 2, 0, 0},          // lower-case hex
      {"FF0003010201", 1, 1, 2, 1, 0, 0},             // length above what is there
      {"ZZ", 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting from 9 shows that outputs without an element are set to 0 and not left as they
    // were.
    uint8_t reference = 9, count = 9, number = 9;
    uint16_t destination = 9, source = 9;
    EXPECT_EQ(ParseUDH(c.udh, &reference, &count, &number, &destination, &source), c.result) << c.udh;
    EXPECT_EQ(reference, c.reference) << c.udh;
    EXPECT_EQ(count, c.count) << c.udh;
    EXPECT_EQ(number, c.number) << c.udh;
    EXPECT_EQ(destination, c.destination) << c.udh;
    EXPECT_EQ(source, c.source) << c.udh;
  }
  uint8_t r = 1;
  // A null header is taken like an empty one, outputs that are not wanted may be null, and the one
  // given is still cleared.
  EXPECT_EQ(ParseUDH(nullptr, &r, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(r, 0);
}

}  // namespace
