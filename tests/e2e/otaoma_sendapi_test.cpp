// OMA client provisioning through the send API of the real gateway: the
// document shown in view mode against its line table, the queued push read
// back by tshark (WSP) and wbxml2xml (the body), the PIN security checked
// with Python's hmac, and the account's charges, quota and counters.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/e2e/ota_fixture.h"

namespace {

using ota::Decoded;
using ota::QueueFile;
using ota::Reply;
using testsupport::RunProcess;

// The last line gets its CR LF too, so the size of the result is the full byte count that the view
// test expects in Content-Length. The "bootstrap only" case, for instance, comes to 23 + 35 + 34 +
// 19 + 24 = 135 bytes.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The sum of the little-endian 32-bit counters of a quota or counter file.
long SumOfCounters(const std::string& path) {
  // The path goes in as an argument, not as part of the script text, so it needs no quoting. Bytes
  // past the last whole group of four are left out of the unpacking, since struct.unpack demands
  // an exact length.
  testsupport::ProcessResult r = RunProcess(
      {"python3", "-c",
       "import struct,sys\nd=open(sys.argv[1],'rb').read()\nprint(sum(struct.unpack('<%dI'%(len(d)//4),d[:len(d)//4*4])))",
       path});
  // A file that is missing or unreadable makes Python exit with an error and gives -1, which
  // cannot be mistaken for a sum of zero. stol stops at the newline that print adds.
  return r.exit_code == 0 ? std::stol(r.out) : -1;
}

// The quota and counter files carry the year in their names, so the tests work it out when they
// run. Local time is used here, and the files are found only if the gateway names them by the same
// year.
std::string ThisYear() {
  char year[8];
  std::time_t now = std::time(nullptr);
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  return year;
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class OtaOmaSendApi : public ota::OtaPushTest {};

// A rich document: access point with authentication, proxy with
// authentication and port, browser, MMS, IMPS, data synchronisation.
const char kRichQuery[] =
    "OTAOMA_BOOTSTRAP_NAME=Example%20Net&OTAOMA_NAPDEF_BEARER=GSM-GPRS&OTAOMA_NAPDEF_NAP-ADDRESS=internet.example"
    "&OTAOMA_NAPDEF_NAPAUTHINFO_AUTHNAME=user&OTAOMA_NAPDEF_NAPAUTHINFO_AUTHSECRET=secret"
    "&OTAOMA_PXLOGICAL_STARTPAGE=http%3A%2F%2Fwap.example.com%2F&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=10.1.2.3"
    "&OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR=9201&OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTH-ID=pxid"
    "&OTAOMA_MMSCURL=http%3A%2F%2Fmms.example.com%2Fmms&OTAOMA_IMPS_HOSTADDR=http%3A%2F%2Fimps.example.com%2F"
    "&OTAOMA_IMPS_USERNAME=imu&OTAOMA_SYNCML_HOSTADDR=http%3A%2F%2Fsync.example.com%2F"
    "&OTAOMA_SYNCML_CONTACTS_URI=./contacts&OTAOMA_SYNCML_AAUTHNAME=syn";

// A document of two segments: bootstrap, access point, proxy and MMS.
const char kTwoSegmentQuery[] =
    "OTAOMA_BOOTSTRAP_NAME=Example%20Net&OTAOMA_NAPDEF_NAP-ADDRESS=internet.example"
    "&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=10.1.2.3&OTAOMA_MMSCURL=http%3A%2F%2Fmms.example.com%2Fmms";

// Sends one query per case to a single running gateway and compares the reply with a hand-written
// document. The table pins the derived values as well as the copied ones: a name of "My Net" gives
// NAPID "My_Net_NAPID" but PROXY-ID "My Net_Proxy", port 9203 gives CO-SEC-WSP, and an address of
// "+4477" gives type E164.
TEST_F(OtaOmaSendApi, ViewModeWritesTheDocumentLineByLine) {
  Start();
  const struct {
    // Shown by SCOPED_TRACE, so a failure in the loop tells which row it came from.
    const char* name;
    // Already percent-encoded, because it is appended to the request as it stands. It is a
    // std::string since the last row builds its value of 1000 characters at run time.
    std::string query;
    // The expected lines in order, without indentation or line ends. Some rows expect less than
    // they send: a non-numeric APPID drops the whole e-mail part, "(Blank)" leaves PXADDR empty
    // with no PORT block despite the 9201, CR and LF vanish from a value, and 1000 characters are
    // cut to 49. With no OUTADDR, the INADDR host also appears in the block for port 25.
    std::vector<std::string> document;
  } cases[] = {
      {"bootstrap only",
       "OTAOMA_BOOTSTRAP_NAME=Acme",
       {"<wap-provisioningdoc>", "<characteristic type=\"BOOTSTRAP\">", "<parm name=\"NAME\" value=\"Acme\"/>",
        "</characteristic>", "</wap-provisioningdoc>"}},
      {"the three triggers empty",
       "OTAOMA_BOOTSTRAP_NAME=&OTAOMA_NAPDEF_NAME=&OTAOMA_PXLOGICAL_NAME=",
       {"<wap-provisioningdoc>", "</wap-provisioningdoc>"}},
      {"a NAPDEF name with a blank",
       "OTAOMA_NAPDEF_NAME=My%20Net&OTAOMA_NAPDEF_BEARER=gsm-csd&OTAOMA_NAPDEF_NAP-ADDRESS=%2B4477"
       "&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=proxy.example.com&OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR=9203"
       "&OTAOMA_NAPDEF_NAPAUTHINFO_AUTHNAME=u",
       {"<wap-provisioningdoc>", "<characteristic type=\"NAPDEF\">", "<parm name=\"NAME\" value=\"My Net\"/>",
        "<parm name=\"NAPID\" value=\"My_Net_NAPID\"/>", "<parm name=\"BEARER\" value=\"gsm-csd\"/>",
        "<parm name=\"NAP-ADDRESS\" value=\"+4477\"/>", "<parm name=\"NAP-ADDRTYPE\" value=\"E164\"/>",
        "<characteristic type=\"NAPAUTHINFO\">", "<parm name=\"AUTHTYPE\" value=\"PAP\"/>",
        "<parm name=\"AUTHNAME\" value=\"u\"/>", "</characteristic>", "</characteristic>",
        "<characteristic type=\"PXLOGICAL\">", "<parm name=\"NAME\" value=\"My Net\"/>",
        "<parm name=\"PROXY-ID\" value=\"My Net_Proxy\"/>", "<characteristic type=\"PXPHYSICAL\">",
        "<parm name=\"PHYSICAL-PROXY-ID\" value=\"My Net_PhProxy\"/>",
        "<parm name=\"PXADDR\" value=\"proxy.example.com\"/>", "<parm name=\"PXADDRTYPE\" value=\"ALPHA\"/>",
        "<parm name=\"TO-NAPID\" value=\"My_Net_NAPID\"/>", "<characteristic type=\"PORT\">",
        "<parm name=\"PORTNBR\" value=\"9203\"/>", "<parm name=\"SERVICE\" value=\"CO-SEC-WSP\"/>",
        "</characteristic>", "</characteristic>", "</characteristic>", "</wap-provisioningdoc>"}},
      {"(blank) with 9201",
       "OTAOMA_BOOTSTRAP_NAME=Op&OTAOMA_NAPDEF_NAP-ADDRESS=apn&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=(Blank)"
       "&OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR=9201&OTAOMA_MMSCURL=http%3A%2F%2Fmms.example.com%2F",
       {"<wap-provisioningdoc>", "<characteristic type=\"BOOTSTRAP\">", "<parm name=\"NAME\" value=\"Op\"/>",
        "<parm name=\"PROXY-ID\" value=\"Op_Proxy\"/>", "</characteristic>", "<characteristic type=\"NAPDEF\">",
        "<parm name=\"NAME\" value=\"Op\"/>", "<parm name=\"NAPID\" value=\"Op_NAPID\"/>",
        "<parm name=\"NAP-ADDRESS\" value=\"apn\"/>", "<parm name=\"INTERNET\"/>", "</characteristic>",
        "<characteristic type=\"PXLOGICAL\">", "<parm name=\"NAME\" value=\"Op\"/>",
        "<parm name=\"PROXY-ID\" value=\"Op_Proxy\"/>", "<characteristic type=\"PXPHYSICAL\">",
        "<parm name=\"PHYSICAL-PROXY-ID\" value=\"Op_PhProxy\"/>", "<parm name=\"PXADDR\" value=\"\"/>",
        "<parm name=\"PXADDRTYPE\" value=\"ALPHA\"/>", "<parm name=\"TO-NAPID\" value=\"Op_NAPID\"/>",
        "</characteristic>", "</characteristic>", "<characteristic type=\"APPLICATION\">",
        "<parm name=\"APPID\" value=\"w4\"/>", "<parm name=\"NAME\" value=\"Op\"/>",
        "<parm name=\"TO-PROXY\" value=\"Op_Proxy\"/>", "<parm name=\"ADDR\" value=\"http://mms.example.com/\"/>",
        "</characteristic>", "</wap-provisioningdoc>"}},
      {"e-mail 143 with a yes INADDR_ENCRYPT",
       "OTAOMA_BOOTSTRAP_NAME=Mail&OTAOMA_EMAIL_APPID=143&OTAOMA_EMAIL_AAUTHNAME=bob&OTAOMA_EMAIL_AAUTHSECRET=pw"
       "&OTAOMA_EMAIL_FROM=bob%40example.com&OTAOMA_EMAIL_INADDR=imap.example.com&OTAOMA_EMAIL_INADDR_ENCRYPT=yes"
       "&OTAOMA_EMAIL_SMTPAUTH=1",
       {"<wap-provisioningdoc>", "<characteristic type=\"BOOTSTRAP\">", "<parm name=\"NAME\" value=\"Mail\"/>",
        "</characteristic>", "<characteristic type=\"APPLICATION\">", "<parm name=\"APPID\" value=\"25\"/>",
        "<parm name=\"PROVIDER-ID\" value=\"Mail\"/>", "<parm name=\"NAME\" value=\"bob@example.com\"/>",
        "<parm name=\"TO-NAPID\" value=\"INTERNET\"/>", "<parm name=\"FROM\" value=\"bob@example.com\"/>",
        "<characteristic type=\"APPADDR\">", "<parm name=\"ADDR\" value=\"imap.example.com\"/>",
        "<characteristic type=\"PORT\">", "<parm name=\"PORTNBR\" value=\"25\"/>", "</characteristic>",
        "</characteristic>", "<characteristic type=\"APPAUTH\">", "<parm name=\"AAUTHTYPE\" value=\"LOGIN\"/>",
        "<parm name=\"AAUTHNAME\" value=\"bob\"/>", "<parm name=\"AAUTHSECRET\" value=\"pw\"/>",
        "</characteristic>", "</characteristic>", "<characteristic type=\"APPLICATION\">",
        "<parm name=\"APPID\" value=\"143\"/>", "<parm name=\"PROVIDER-ID\" value=\"Mail\"/>",
        "<parm name=\"NAME\" value=\"bob@example.com\"/>", "<parm name=\"TO-NAPID\" value=\"INTERNET\"/>",
        "<characteristic type=\"APPADDR\">", "<parm name=\"ADDR\" value=\"imap.example.com\"/>",
        "<characteristic type=\"PORT\">", "<parm name=\"PORTNBR\" value=\"143\"/>",
        "<parm name=\"SERVICE\" value=\"993\"/>", "</characteristic>", "</characteristic>",
        "<characteristic type=\"APPAUTH\">", "<parm name=\"AAUTHNAME\" value=\"bob\"/>",
        "<parm name=\"AAUTHSECRET\" value=\"pw\"/>", "</characteristic>", "</characteristic>",
        "</wap-provisioningdoc>"}},
      {"STARTTLS on both servers",
       "OTAOMA_PXLOGICAL_NAME=P&OTAOMA_EMAIL_APPID=110&OTAOMA_EMAIL_AAUTHNAME=bob&OTAOMA_EMAIL_FROM=b%40x"
       "&OTAOMA_EMAIL_INADDR=pop.x&OTAOMA_EMAIL_OUTADDR=smtp.x&OTAOMA_EMAIL_OUTADDR_PORTNBR=587"
       "&OTAOMA_EMAIL_STARTTLS=Yes&OTAOMA_EMAIL_INADDR_AUTH=APOP&OTAOMA_EMAIL_DISPLAY_NAME=Bob",
       {"<wap-provisioningdoc>", "<characteristic type=\"APPLICATION\">", "<parm name=\"APPID\" value=\"25\"/>",
        "<parm name=\"PROVIDER-ID\" value=\"b@x\"/>", "<parm name=\"NAME\" value=\"b@x\"/>",
        "<parm name=\"TO-NAPID\" value=\"INTERNET\"/>", "<parm name=\"DISPLAY-NAME\" value=\"Bob\"/>",
        "<parm name=\"FROM\" value=\"b@x\"/>", "<characteristic type=\"APPADDR\">",
        "<parm name=\"ADDR\" value=\"smtp.x\"/>", "<characteristic type=\"PORT\">",
        "<parm name=\"PORTNBR\" value=\"587\"/>", "<parm name=\"SERVICE\" value=\"STARTTLS\"/>",
        "</characteristic>", "</characteristic>", "</characteristic>", "<characteristic type=\"APPLICATION\">",
        "<parm name=\"APPID\" value=\"110\"/>", "<parm name=\"PROVIDER-ID\" value=\"b@x\"/>",
        "<parm name=\"NAME\" value=\"b@x\"/>", "<parm name=\"TO-NAPID\" value=\"INTERNET\"/>",
        "<characteristic type=\"APPADDR\">", "<parm name=\"ADDR\" value=\"pop.x\"/>",
        "<characteristic type=\"PORT\">", "<parm name=\"PORTNBR\" value=\"110\"/>",
        "<parm name=\"SERVICE\" value=\"STARTTLS\"/>", "</characteristic>", "</characteristic>",
        "<characteristic type=\"APPAUTH\">", "<parm name=\"AAUTHTYPE\" value=\"APOP\"/>",
        "<parm name=\"AAUTHNAME\" value=\"bob\"/>", "</characteristic>", "</characteristic>",
        "</wap-provisioningdoc>"}},
      {"a non-numeric APPID",
       "OTAOMA_BOOTSTRAP_NAME=M&OTAOMA_EMAIL_APPID=imap&OTAOMA_EMAIL_AAUTHNAME=bob&OTAOMA_EMAIL_FROM=b%40x"
       "&OTAOMA_EMAIL_INADDR=imap.x",
       {"<wap-provisioningdoc>", "<characteristic type=\"BOOTSTRAP\">", "<parm name=\"NAME\" value=\"M\"/>",
        "</characteristic>", "</wap-provisioningdoc>"}},
      {"markup, dollars and line breaks in a value",
       "OTAOMA_BOOTSTRAP_NAME=a%3C%2Fparm%3E%26%22%27%24(x)%0D%0Ab",
       {"<wap-provisioningdoc>", "<characteristic type=\"BOOTSTRAP\">",
        "<parm name=\"NAME\" value=\"a&lt;/parm&gt;&amp;&quot;&apos;$$(x)b\"/>", "</characteristic>",
        "</wap-provisioningdoc>"}},
      {"a value of 1000 characters",
       "OTAOMA_BOOTSTRAP_NAME=" + std::string(1000, 'n'),
       {"<wap-provisioningdoc>", "<characteristic type=\"BOOTSTRAP\">",
        "<parm name=\"NAME\" value=\"" + std::string(49, 'n') + "\"/>", "</characteristic>",
        "</wap-provisioningdoc>"}},
  };
  // The gateway is not restarted and nothing is cleared between the rows, so the two checks after
  // the loop cover what all of them left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The phone number is present but empty; the view flag is what asks for the document. This
    // test passes "1" and the next one "Yes", so both spellings are exercised.
    Reply r = Get("PhoneNumber=&OTA_SUBMIT_VIEWXML=1&" + c.query);
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
    const std::string document = Lines(c.document);
    // The whole head is compared, so a header added, dropped or moved fails here. Content-Length
    // has to count the CR LF after the closing tag as well.
    EXPECT_EQ(r.head, "HTTP/1.0 200 OK\r\nContent-type: application/xml\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
                      "Cache-Control: no-cache\r\nContent-Length: " +
                          std::to_string(document.size()));
    // Only as many bytes as the expected document has are compared. The length itself is held by
    // the Content-Length check above.
    EXPECT_EQ(r.body.substr(0, document.size()), document);
  }
  EXPECT_TRUE(QueueFiles().empty());
  // The document files went once they were read.
  EXPECT_TRUE(ListFolder(hub_.DataFile("TEMP").c_str(), nullptr, EntryKind::Files).empty());
}

// Makes the same request twice, first as a view and then to a number, so that the document read
// back from the queued segments can be compared with the one shown. The query has to be long
// enough for at least two segments, or the concatenation header would go untested.
TEST_F(OtaOmaSendApi, QueuedSegmentsCarryThePushThatTheViewShows) {
  Start();
  Reply view = Get(std::string("PhoneNumber=&OTA_SUBMIT_VIEWXML=Yes&") + kRichQuery);
  ASSERT_EQ(view.status, "HTTP/1.0 200 OK");
  Reply r = Get(std::string("PhoneNumber=447700900123&") + kRichQuery);
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_GE(files.size(), 2u);
  // The segments hold hex text, two digits to an octet, so all offsets and sizes into this string
  // count digits, not octets.
  const std::string pdu = JoinedData(files, "447700900123");
  // The first octet of the push is its WSP transaction id. The gateway uses the same octet as the
  // concatenation reference, so the expected headers are built from it and not from a fixed
  // number.
  const std::string tid = pdu.substr(0, 2);
  char total[24];
  std::snprintf(total, sizeof total, "%02zX", files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    char part[24];
    std::snprintf(part, sizeof part, "%02zX", i + 1);
    // 0B says that 11 octets follow: 05 04 0B84 23F0 addresses port 2948 from port 9200, and 00 03
    // starts the concatenation element with an 8-bit reference, the total and the part number.
    // With id A1 and three segments, the first one reads 0B05040B8423F00003A10301. Parts count
    // from 1, hence the i + 1.
    EXPECT_EQ(files[i].keys["UDH"], "0B05040B8423F00003" + tid + total + part);
    // F5 marks 8-bit data of message class 1, which a binary push needs; a text coding would have
    // the payload read as characters.
    EXPECT_EQ(files[i].keys["dcs"], "F5");
    EXPECT_EQ(files[i].keys["pid"], "00");
    EXPECT_EQ(files[i].keys["Binary"], "1");
    // 256 digits are 128 octets, and with the 12 octets of header they fill the 140 octets of one
    // SMS. The last segment holds the remainder, so its size is not fixed.
    if (i + 1 < files.size()) {
      EXPECT_EQ(files[i].keys["Data"].size(), 256u);
    }
    // The reply must name each queued file as a message id beside its recipient, so a sender can
    // match the two.
    EXPECT_NE(r.body.find("MessageID=" + files[i].name + ", Recipient=447700900123"), std::string::npos) << r.body;
  }
  // The view's body is handed over as the text to compare with, and "same" reports the outcome.
  // SEC is expected to be empty because the request carries no PIN.
  Decoded d = Decode(pdu, view.body);
  EXPECT_EQ(d.fields["pdu_type"], "0x06");
  EXPECT_EQ(d.fields["content_type"], "application/vnd.wap.connectivity-wbxml");
  EXPECT_EQ(d.fields["sec"], "");
  EXPECT_EQ(d.fields["same"], "1") << d.xml << "\n" << view.body;
  EXPECT_NE(d.xml.find("value=\"Example Net_Proxy\""), std::string::npos) << d.xml;
  // The query gives port 9201, from which this service name is derived; the query itself does not
  // contain it.
  EXPECT_NE(d.xml.find("value=\"CO-WSP\""), std::string::npos) << d.xml;
}

// Follows special characters through to the decoded push. The view writes a dollar sign doubled,
// as "$$(x)", but the phone must get the single "$(x)" that was typed. The ampersand inside the
// MMS address is sent as %26, since a bare one would end the parameter.
TEST_F(OtaOmaSendApi, ValuesReachThePhoneAsTyped) {
  Start();
  Reply r = Get("PhoneNumber=4477&OTAOMA_BOOTSTRAP_NAME=a%3C%2Fparm%3E%26%22%27%24(x)&OTAOMA_MMSCURL=http%3A%2F%2Fm%2F%3Fa%3D1%26b%3D2");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  Decoded d = Decode(JoinedData(QueueFiles(), "4477"));
  EXPECT_NE(d.xml.find("value=\"a&lt;/parm&gt;&amp;&quot;&apos;$(x)\""), std::string::npos) << d.xml;
  EXPECT_NE(d.xml.find("value=\"http://m/?a=1&amp;b=2\""), std::string::npos) << d.xml;
}

// Covers two settings that change how the push is split, with a restart in between because each is
// given to Start.
TEST_F(OtaOmaSendApi, SixteenBitReferencesAndLongMessagesAsTheyAre) {
  Start("ConcatRef16Bit=Yes\r\n");
  Get(std::string("PhoneNumber=4477&") + kRichQuery);
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_GE(files.size(), 2u);
  // Taken from the first file, which must therefore be the first segment: only that one begins
  // with the transaction id.
  const std::string tid = files[0].keys["Data"].substr(0, 2);
  for (size_t i = 0; i < files.size(); ++i) {
    char tail[64];
    std::snprintf(tail, sizeof tail, "00%s%02zX%02zX", tid.c_str(), files.size(), i + 1);
    // The 16-bit element is 08 04 with a reference of two octets, one more than the 8-bit form, so
    // the header length rises from 0B to 0C. The transaction id is a single octet, so the high
    // half of the reference is 00.
    EXPECT_EQ(files[i].keys["UDH"], std::string("0C05040B8423F00804") + tail) << files[i].name;
    if (i + 1 < files.size()) {
      // The longer header takes 13 octets, leaving 127 of the 140 for data, which is 254 digits.
      EXPECT_EQ(files[i].keys["Data"].size(), 254u);
    }
  }
  // The gateway is stopped before the queue is cleared, and the queue is cleared before the next
  // start, so the single file counted below can only come from the second run.
  ASSERT_TRUE(hub_.Stop() == 0);
  Clear();
  Start("SendLongMessagesAsIs=Yes\r\n");
  Get(std::string("PhoneNumber=4477&") + kRichQuery);
  files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  // Only the port addressing remains, six octets after the length. The message is left whole, so
  // there is no reference, total or part number.
  EXPECT_EQ(files[0].keys["UDH"], "0605040B8423F0");
  EXPECT_EQ(Decode(files[0].keys["Data"]).fields["pdu_type"], "0x06");
}

// Checks which key signs the push for each kind of PIN, by computing the MAC again from the
// expected key and the decoded body.
TEST_F(OtaOmaSendApi, PinSecurityAsTheBootstrapDefinesIt) {
  Start();
  const std::string imsi = "234150123456789";
  // The IMSI in semi-octets behind the odd-count nibble 9.
  const std::string imsi_key = "2943511032547698";
  // An empty or unknown type counts as a user PIN, whose key is its ASCII digits: "1234" gives
  // 31323334. The type is matched without regard to case. A colon after the IMSI brings in a user
  // PIN, giving SEC 0x02 and a key of both parts joined; USERNETWPIN without one stays at 0x00. In
  // the last row 134 further digits follow the IMSI and must not alter the key.
  const struct {
    std::string pin;
    std::string type;
    std::string sec;  // as tshark shows it
    std::string key_hex;
  } cases[] = {
      {"1234", "", "0x01", "31323334"},
      {"1234", "SOMETHING", "0x01", "31323334"},
      {imsi, "NETWPIN", "0x00", imsi_key},
      {imsi + ":1234", "netwpin", "0x02", imsi_key + "31323334"},
      {imsi, "USERNETWPIN", "0x00", imsi_key},
      {imsi + std::string(134, '7'), "NETWPIN", "0x00", imsi_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin + " " + c.type);
    // Empties the queue before each row, since the row then expects exactly one file.
    Clear();
    Reply r = Get("PhoneNumber=4477&OTAOMA_BOOTSTRAP_NAME=Secure&OTAPIN=" + c.pin + "&OTAPINTYPE=" + c.type);
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
    std::vector<QueueFile> files = QueueFiles();
    ASSERT_EQ(files.size(), 1u);
    // A document this small fits in one message even with the security parameters, so its header
    // has the ports and no concatenation element.
    EXPECT_EQ(files[0].keys["UDH"], "0605040B8423F0");
    // The first six digits are the transaction id, the PDU type and the length of the headers, so
    // the content type starts at digit 6. The 45 octets, 2D in hex, are one for the media type,
    // two for SEC, and 42 for the MAC: its token, 40 characters and a closing zero.
    const std::string pdu = files[0].keys["Data"];
    // Length-quote, 45 octets, the content type, SEC, MAC.
    EXPECT_EQ(pdu.substr(6, 6), "1F2DB6");
    Decoded d = Decode(pdu);
    EXPECT_EQ(d.fields["sec"], c.sec);
    // 40 hex digits are the 20 octets of an HMAC-SHA1. The size is checked apart from the value,
    // so a missing MAC shows up as such.
    EXPECT_EQ(d.fields["mac"].size(), 40u);
    EXPECT_EQ(d.fields["mac"], Mac(c.key_hex, d.fields["body"]));
    EXPECT_NE(d.xml.find("value=\"Secure\""), std::string::npos) << d.xml;
  }
}

// Two recipients with two segments each make four files, and the credits, the daily quota and the
// submit counter must all move by four, not by the one request or the two recipients.
TEST_F(OtaOmaSendApi, EveryFileWrittenIsChargedAndCountedOnce) {
  // The account and credit files are written before the gateway first starts, so their folder has
  // to be made here.
  mkdir(hub_.data_.c_str(), 0770);
  const std::string files_py = testsupport::PeersDir() + "/gateway_files.py";
  ASSERT_EQ(RunProcess({"python3", files_py, "account", hub_.DataFile("OXELACCT.DB"), "alice", "pw"}).exit_code, 0);
  ASSERT_EQ(RunProcess({"python3", files_py, "credits", hub_.DataFile("USERS/alice/SMS.CTR"), "10000"}).exit_code, 0);
  // The daily limit equals the four files of the first request, so that request just fits and the
  // next one must fail. The monthly limit is set far higher to keep it out of play.
  Start("WebAuth=Yes\r\nDefaultMsgLimitPerDay=4\r\nDefaultMsgLimitPerMonth=1000\r\n");
  Reply r = Get(std::string("PhoneNumber=4477,4478&") + kTwoSegmentQuery, "alice:pw");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 4u);
  // 10000 less 4 times 1000 leaves 6000, so one file costs 1000 units of this counter.
  EXPECT_EQ(RunProcess({"python3", files_py, "read-credits", hub_.DataFile("USERS/alice/SMS.CTR")}).out, "6000\n");
  EXPECT_EQ(SumOfCounters(hub_.DataFile("USERS/alice/" + ThisYear() + ".QTA")), 4);
  // The quota of four is spent: one more message is refused before anything
  // is written.
  r = Get("PhoneNumber=4477&OTAOMA_BOOTSTRAP_NAME=One", "alice:pw");
  EXPECT_EQ(r.status, "HTTP/1.0 403 Forbidden");
  EXPECT_NE(r.body.find("Message Quota Exceeded"), std::string::npos) << r.body;
  // The count is still that of the first request, so the refused one has queued nothing.
  EXPECT_EQ(QueueFiles().size(), 4u);
  // The gateway is stopped first, so the counter file is read when no more writes to it can come.
  // A sum of four also shows that the refused message was not counted.
  ASSERT_EQ(hub_.Stop(), 0);
  EXPECT_EQ(SumOfCounters(hub_.DataFile("STATS/SMSSUBMIT-" + ThisYear() + ".CTR")), 4);
}

// Sends 24 parameters of 300 characters, 7200 in all, to go past the limit on the encoded push.
// The limit of 4096 is in hex digits, so it stands for 2048 octets.
TEST_F(OtaOmaSendApi, APushPastItsLimitIsRefusedWhole) {
  Start();
  // Distinct values at every width, so the string table cannot fold them.
  static const char* const names[] = {
      "OTAOMA_BOOTSTRAP_NAME", "OTAOMA_NAPDEF_NAP-ADDRESS", "OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR",
      "OTAOMA_PXLOGICAL_STARTPAGE", "OTAOMA_MMSCURL", "OTAOMA_IMPS_HOSTADDR", "OTAOMA_IMPS_USERNAME",
      "OTAOMA_IMPS_PASSWORD", "OTAOMA_SYNCML_HOSTADDR", "OTAOMA_SYNCML_AAUTHNAME", "OTAOMA_SYNCML_AAUTHSECRET",
      "OTAOMA_SYNCML_CONTACTS_URI", "OTAOMA_SYNCML_CONTACTS_NAME", "OTAOMA_SYNCML_CALENDAR_URI",
      "OTAOMA_SYNCML_CALENDAR_NAME", "OTAOMA_SYNCML_NOTES_URI", "OTAOMA_SYNCML_NOTES_NAME",
      "OTAOMA_NAPDEF_NAPAUTHINFO_AUTHNAME", "OTAOMA_NAPDEF_NAPAUTHINFO_AUTHSECRET",
      "OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTH-ID", "OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTH-PW", "OTAOMA_NAPDEF_CALLTYPE",
      "OTAOMA_NAPDEF_LINKSPEED", "OTAOMA_NAPDEF_BEARER"};
  std::string query = "PhoneNumber=4477";
  char letter = 'a';
  // The letter moves on after each value, from a to x for the 24 names, so no two values are
  // alike. More than 26 names would run past z into characters that are not letters.
  for (const char* name : names) query += std::string("&") + name + "=" + std::string(300, letter++);
  Reply r = Get(query);
  EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request");
  EXPECT_NE(r.body.find("<TITLE>\r\nInvalid Format for OTA OMA File\r\n</TITLE>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<H1>\r\nError: Invalid Format for OTA OMA File\r\n</H1>"), std::string::npos) << r.body;
  // Only the fixed part of the message is matched, since the actual number of digits in front of
  // it depends on the encoding.
  EXPECT_NE(r.body.find("hex digits is longer than the 4096 allowed"), std::string::npos) << r.body;
  // The refusal must come before any segment is written, or a phone would receive the start of a
  // push that can never be completed.
  EXPECT_TRUE(QueueFiles().empty());
}

// The opposite of the check that ends the view test: with this setting the document's file must
// still be in TEMP after the request.
TEST_F(OtaOmaSendApi, DebugXmlSettingsKeepsTheDocumentFile) {
  Start("DebugXmlSettings=Yes\r\n");
  Get("PhoneNumber=4477&OTAOMA_BOOTSTRAP_NAME=Kept");
  std::vector<std::string> kept = ListFolder(hub_.DataFile("TEMP").c_str(), nullptr, EntryKind::Files);
  ASSERT_EQ(kept.size(), 1u);
  // The name is eight characters and ".TMP", twelve in all. The size is asserted before the suffix
  // is cut out at position 8.
  EXPECT_EQ(kept[0].size(), 12u);
  EXPECT_EQ(kept[0].substr(8), ".TMP");
  std::string text;
  testsupport::ReadFileText(hub_.DataFile("TEMP/" + kept[0]), &text);
  // The CR LF is part of the match, so the kept file must have the same line ends as the document
  // shown in view mode.
  EXPECT_NE(text.find("<parm name=\"NAME\" value=\"Kept\"/>\r\n"), std::string::npos) << text;
}

}  // namespace
