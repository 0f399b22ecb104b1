// Our push PDUs and provisioning documents read by independent peers:
// tshark's WSP dissector (Debian's tshark, fed through text2pcap as UDP to
// the push port), Python's hmac over the pushed body for the MAC, and
// wbxml2xml (Debian's libwbxml2-utils) for the provisioning WBXML.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gateway/encoders/omaprov.h"
#include "gateway/encoders/wappush.h"
#include "tests/gateway/encoders/encoders_support.h"
#include "tests/support/testsupport.h"

using namespace testsupport;

namespace {

// Encodes one push and returns just the octets written. size goes in as the buffer's capacity,
// 8000, and comes back as the PDU's length, so the resize drops the unused tail. The result is
// checked with EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value; callers go on even after a failure.
std::vector<uint8_t> BuildPdu(const char* type, const char* content, int encoding, const char* app,
                              const char* extra, const char* key = "", const char* sec = "",
                              OmaProvSettings prov = OmaProvSettings{}) {
  std::vector<uint8_t> pdu(8000);
  uint32_t size = static_cast<uint32_t>(pdu.size());
  char error[kWapPushErrorSize] = "";
  EXPECT_EQ(CreateWAPPushBinary(type, content, encoding, app, extra, key, sec, error, sizeof error, pdu.data(),
                                &size, 0x21, prov),
            1)
      << error;
  pdu.resize(size);
  return pdu;
}

// tshark's verbose text of the PDU sent as one UDP datagram from port 9200 to
// the push port 2948.
std::string Dissect(const TempDir& dir, const std::vector<uint8_t>& pdu) {
  // text2pcap wants rows of a hexadecimal offset followed by octets. A PDU of 20 octets gives the
  // rows 000000 and 000010, the second with four octets. The offsets must keep rising, since an
  // offset of zero starts a new packet.
  std::string dump;
  char line[32];
  for (size_t i = 0; i < pdu.size(); i += 16) {
    std::snprintf(line, sizeof line, "%06zx ", i);
    dump += line;
    for (size_t j = i; j < pdu.size() && j < i + 16; ++j) {
      std::snprintf(line, sizeof line, " %02x", pdu[j]);
      dump += line;
    }
    dump += "\n";
  }
  std::string text = dir.File("pdu.txt"), pcap = dir.File("pdu.pcap");
  EXPECT_TRUE(WriteFileText(text, dump));
  // The dump holds only the UDP payload, so -u has text2pcap put dummy Ethernet, IP and UDP
  // headers before it; tshark picks its WSP dissector by the ports.
  ProcessResult r = RunProcess({"text2pcap", "-q", "-u", "9200,2948", text, pcap});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = RunProcess({"tshark", "-n", "-r", pcap, "-V", "-O", "wsp"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(PushPeers, TsharkReadsOurPdus) {
  TempDir dir;
  // The header lengths can be added up by hand. First case: 4 octets of content type with charset,
  // 2 of application id and 2 of Push-Flag make 8. Second: a length octet, the media type, 18 for
  // type and 5 for start make 25. Last: the content type, the field name, a URI of 125 characters
  // and its terminator make 128, the smallest length that takes two octets as a WSP
  // variable-length integer.
  struct Case {
    const char* name;
    const char* type;
    const char* content;
    int encoding;
    const char* app;
    const char* extra;
    const char* key;
    const char* sec;
    // Pieces of tshark's text that must all appear, in any order. The provisioning case asks for
    // NETWPIN, but its key has a PIN after the colon, so the SEC read back is USERNETWPIN. Its MAC
    // is only looked for here; MacMatchesPythonHmac compares the value.
    std::vector<std::string> expect;
  } cases[] = {
      {"text with charset and id", "text/plain; charset=utf-8", "hello", 0, "x-wap-application:wml.ua",
       "Push-Flag: 1", "", "",
       {"PDU Type: Push (0x06)", "Headers Length: 8", "Content-Type: text/plain; charset=UTF-8", "Charset: UTF-8",
        "X-Wap-Application-Id: x-wap-application:wml.ua", "Initiator URI is authenticated: True"}},
      {"multipart with type and start", "application/vnd.wap.multipart.related; type=\"application/smil\"; start=\"<s>\"",
       "", 0, "", "", "", "",
       {"Headers Length: 25", "Content-Type: application/vnd.wap.multipart.related", "Type: application/smil", "Start: <s>"}},
      {"provisioning with SEC and MAC",
       "text/vnd.wap.connectivity-xml",
       "<wap-provisioningdoc version=\"1.0\"><characteristic type=\"BOOTSTRAP\"><parm name=\"NAME\" value=\"x\"/>"
       "</characteristic></wap-provisioningdoc>",
       kWapPushBodyXml, "0x07", "", "234150123456789:1234", "NETWPIN",
       {"Content-Type: application/vnd.wap.connectivity-wbxml", "SEC: USERNETWPIN", "MAC: ",
        "X-Wap-Application-Id: x-wap-application:syncml.dm"}},
      {"long header block", "text/plain", "", 0, "",
       "X-WAP-Inititator-URI: http://a-very-long-initiator.example.com/with/a/long/path/that/keeps/going/and/"
       "going/past/one/hundred/and/twenty/eight/octets",
       "", "", {"Headers Length: 128", "Initiator-Uri: http://a-very-long-initiator.example.com/"}},
  };
  for (const Case& c : cases) {
    std::string out = Dissect(dir, BuildPdu(c.type, c.content, c.encoding, c.app, c.extra, c.key, c.sec));
    for (const std::string& e : c.expect) EXPECT_NE(out.find(e), std::string::npos) << c.name << ": " << e << "\n" << out;
    // The expected strings may be printed before the dissector trips over a later octet, so
    // finding them is not enough.
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << c.name << "\n" << out;
  }
}

// HMAC-SHA1 of data under key, by Python's hmac.
std::string PythonHmac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
  // Key and data travel as hexadecimal because a raw zero octet would end a command-line argument.
  // The digest is put in capitals to match the PDU's MAC, which is compared as text.
  ProcessResult r = RunProcess(
      {"python3", "-c",
       "import hmac,hashlib,sys;print(hmac.new(bytes.fromhex(sys.argv[1]),bytes.fromhex(sys.argv[2]),"
       "hashlib.sha1).hexdigest().upper())",
       ToHex(key).empty() ? std::string("") : std::string(ToHex(key)), ToHex(data)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r.out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(PushPeers, MacMatchesPythonHmac) {
  const std::string xml =
      "<wap-provisioningdoc version=\"1.0\"><characteristic type=\"NAPDEF\"><parm name=\"NAME\" value=\"apn1\"/>"
      "<parm name=\"NAP-ADDRESS\" value=\"apn1\"/></characteristic></wap-provisioningdoc>";
  std::vector<uint8_t> body(xml.size() * 4 + 1024);
  uint32_t length = 0;
  // Compiled with the same default settings that BuildPdu passes on, so this body must equal the
  // one inside each PDU.
  ASSERT_GT(OTAOMACompileWith(OmaProvSettings{}, xml.c_str(), body.data(), static_cast<uint32_t>(body.size()),
                              &length, true, true, nullptr, nullptr),
            0u);
  body.resize(length);
  struct Case {
    const char* key;
    const char* sec;
    // What the key text must become before it keys the HMAC. USERPIN uses the digits' ASCII codes.
    // NETWPIN packs digits in swapped pairs: 15 digits start with 29, the first digit 2 above a 9,
    // then 34 becomes 43. With 14 digits that low nibble is 1 and the last digit is filled up to
    // F8. USERNETWPIN appends the PIN's ASCII codes.
    std::vector<uint8_t> key_material;
  } cases[] = {
      {"1234", "USERPIN", Bytes("1234")},
      {"234150123456789", "NETWPIN", FromHex("29 43 51 10 32 54 76 98")},
      {"23415012345678:9876", "USERNETWPIN", FromHex("21 43 51 10 32 54 76 F8 39 38 37 36")},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pdu = BuildPdu("text/vnd.wap.connectivity-xml", xml.c_str(), kWapPushBodyXml, "", "",
                                        c.key, c.sec);
    // The 50 octets are 0 to 8 up to the MAC's 0x92, 9 to 48 for its digits and one terminator.
    // The ASSERT also guards the fixed offsets used below.
    ASSERT_EQ(pdu.size(), 50u + body.size());
    // The body ends the PDU; the MAC's 40 characters follow the octet 0x92.
    EXPECT_EQ(std::vector<uint8_t>(pdu.end() - static_cast<long>(body.size()), pdu.end()), body);
    std::string mac(reinterpret_cast<const char*>(pdu.data()) + 9, 40);
    EXPECT_EQ(pdu[8], 0x92);
    EXPECT_EQ(mac, PythonHmac(c.key_material, body)) << c.key;
  }
}

// The provisioning compiler's output decoded back to the source.
TEST(PushPeers, Wbxml2xmlReadsProvisioningDocuments) {
  TempDir dir;
  const char* prolog =
      "<?xml version=\"1.0\"?><!DOCTYPE wap-provisioningdoc PUBLIC \"-//WAPFORUM//DTD PROV 1.0//EN\" "
      "\"http://www.wapforum.org/DTD/prov.dtd\">";
  // The cases cover values that occur twice (apn1, proxy.example.com), APPLICATION parameters from
  // code page 1, names outside the provisioning vocabulary, and parameter values such as GSM-GPRS.
  struct Case {
    const char* name;
    std::string xml;
    std::string decoded;  // when not the source itself
    OmaProvSettings settings;
  } cases[] = {
      {"string table", "<wap-provisioningdoc version=\"1.0\"><characteristic type=\"NAPDEF\"><parm name=\"NAME\" "
                       "value=\"apn1\"/><parm name=\"NAP-ADDRESS\" value=\"apn1\"/><parm name=\"PROXY-ID\" "
                       "value=\"proxy.example.com\"/></characteristic><characteristic type=\"PXLOGICAL\"><parm "
                       "name=\"PROXY-ID\" value=\"proxy.example.com\"/></characteristic></wap-provisioningdoc>",
       "", {}},
      {"page 1", "<wap-provisioningdoc><characteristic type=\"APPLICATION\"><parm name=\"APPID\" value=\"w2\"/>"
                 "<parm name=\"TO-PROXY\" value=\"p1\"/><parm name=\"NAP-ADDRESS\" value=\"a\"/>"
                 "<characteristic type=\"RESOURCE\"><parm name=\"URI\" value=\"http://x/\"/></characteristic>"
                 "</characteristic></wap-provisioningdoc>",
       "", {}},
      {"literals", "<wap-provisioningdoc><characteristic type=\"X-VENDOR\"><foo bar=\"1\">x</foo>"
                   "<parm baz=\"2\"/></characteristic></wap-provisioningdoc>",
       "", {}},
      {"values", "<wap-provisioningdoc><characteristic type=\"NAPDEF\"><parm name=\"BEARER\" value=\"GSM-GPRS\"/>"
                 "<parm name=\"NAP-ADDRTYPE\" value=\"APN\"/><parm name=\"AUTHTYPE\" value=\"PAP\"/>"
                 "</characteristic></wap-provisioningdoc>",
       "", {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.xml.size() * 4 + 1024);
    uint32_t length = 0;
    ASSERT_GT(OTAOMACompileWith(c.settings, c.xml.c_str(), out.data(), static_cast<uint32_t>(out.size()), &length,
                                true, true, nullptr, nullptr),
              0u)
        << c.name;
    out.resize(length);
    std::string in = dir.File("p.wbxml"), xml = dir.File("p.xml");
    // Built from iterators, not from a C string, because WBXML may contain zero octets.
    ASSERT_TRUE(WriteFileText(in, std::string(out.begin(), out.end())));
    // The cases share one output path, so a decoder that wrote nothing would otherwise leave the
    // previous case's text to be read.
    std::remove(xml.c_str());
    // -m 0 asks for compact output; indentation would break the exact comparison below.
    ProcessResult r = RunProcess({"wbxml2xml", "-m", "0", "-o", xml, in});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string text;
    ReadFileText(xml, &text);
    EXPECT_EQ(text, prolog + (c.decoded.empty() ? c.xml : c.decoded)) << c.name << "\n" << ToHex(out);
  }
}

}  // namespace
