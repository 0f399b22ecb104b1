// Stored and posted OTA documents, browser settings, SyncML and IMPS
// settings through the send API of the real gateway (curl): the queued
// push's ports and headers, its WBXML body read back by wbxml2xml where
// Debian has a decoder and compared with golden bytes elsewhere, the view
// outputs against their line tables, the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/ota_fixture.h"

namespace {

using ota::QueueFile;
using ota::Reply;
using testsupport::RunProcess;

// Puts CRLF after each line, the last one included, so the result can be compared with the start
// of a reply body. {"a", "b"} gives "a\r\nb\r\n", and an empty list gives an empty string, which
// would match any body.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The whole header block as Split returns it, with its length byte in front: 2C is 44, the number
// of bytes after it. A change to the text behind it needs both the 2C and the inner 2A (42)
// adjusted.
const char kBrowserHeader[] =
    "2C1F2A6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D73657474696E67730081EA";
// One byte longer than the browser settings block at both levels, hence 2D and 2B. It is compared
// whole, length byte included.
const char kBookmarkHeader[] =
    "2D1F2B6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D626F6F6B6D61726B730081EA";
// Unlike the two blocks above, this one starts behind the length byte, so the tests compare it
// from digit 2 of Pdu::headers. It holds only while the push has no PIN; with one, the 2A grows.
const char kImpsType[] =
    "1F2A6170706C69636174696F6E2F782D766E642E77762E6373702D70726F762E6F74612B7762786D6C0081EA";

// Adds to the base fixture what stored and posted documents need: files in the gateway's OTA
// folder, POST requests, and the decoding of a bare WBXML body. A test starts the gateway, stores
// documents while it runs, sends a request and reads the queue files left behind. Clear between
// requests keeps an earlier push out of the next check.
class OtaDocsSendApi : public ota::OtaPushTest {
 protected:
  // May be called before or after Start, since it creates both folders itself. A failed ASSERT
  // leaves only this helper, so the calling test goes on with the failure recorded.
  void Store(const std::string& name, const std::string& text) {
    // The results are ignored because the folders usually exist from an earlier call. If one
    // really cannot be made, the write below fails and reports it.
    mkdir(hub_.data_.c_str(), 0770);
    mkdir(hub_.DataFile("OTA").c_str(), 0770);
    ASSERT_TRUE(testsupport::WriteFileText(hub_.DataFile("OTA/" + name), text));
  }

  // A POST with the query in the URL and the body as given.
  Reply Post(const std::string& query, const std::string& body, const std::string& type) {
    // The same file is overwritten by each call, which works because curl has finished before Post
    // returns.
    const std::string path = dir_.File("post.body");
    EXPECT_TRUE(testsupport::WriteFileText(path, body));
    // The query stays in the URL even for a form body, so a test can choose whether a parameter
    // arrives by the URL or by the body.
    const std::string url = "http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/?" + query;
    // With --data-binary curl sends the file byte for byte; plain -d would drop its line breaks.
    // The -i puts the reply headers into the output, where the code below splits them off.
    testsupport::ProcessResult r = RunProcess(
        {"curl", "-s", "-i", "--max-time", "60", "-H", "Content-Type: " + type, "--data-binary", "@" + path, url},
        "", 90000);
    Reply reply;
    // Without a blank line in the output, end is npos: the whole output becomes the head and the
    // body stays empty. If curl gets no reply at all, the status is empty too, so the caller's
    // status check fails instead of the parsing.
    const size_t end = r.out.find("\r\n\r\n");
    reply.head = r.out.substr(0, end);
    reply.status = reply.head.substr(0, reply.head.find("\r\n"));
    reply.body = end == std::string::npos ? "" : r.out.substr(end + 4);
    return reply;
  }

  // The WBXML body decoded by wbxml2xml ("-" for no forced language).
  static std::string Body(const std::string& lang, const std::string& wbxml_hex) {
    // Takes the body alone, as Split cuts it off, because the headers in front are not WBXML. On
    // failure the test is marked failed with the tool's error text, and whatever was printed is
    // still returned.
    testsupport::ProcessResult r =
        RunProcess({"python3", testsupport::PeersDir() + "/ota_push.py", "body", lang, wbxml_hex}, "", 60000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  // The one queue file of a request.
  QueueFile Single() {
    // Fails the test unless exactly one file is queued, yet still returns something usable. With
    // none, the empty QueueFile lets keys["UDH"] yield "" rather than crash on files[0]. It suits
    // only a push that fits one message; longer ones go through JoinedData.
    std::vector<QueueFile> files = QueueFiles();
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? QueueFile{} : files[0];
  }

  // Reads the first matching log, or gives "" when there is none. The tests here call it after
  // hub_.Stop().
  std::string WebLog() {
    std::vector<std::string> web = ListFolder(hub_.DataFile("LOGS").c_str(), "SMSWEB-*.LOG", EntryKind::Files);
    return web.empty() ? "" : hub_.Read("LOGS/" + web[0]);
  }
};

// The header block of a PDU (after the id and "06") and its body.
struct Pdu {
  // Hex digits that begin with the length byte, so comparisons of the content type alone start at
  // digit 2.
  std::string headers;
  std::string body;
};
// Works on hex digits, two per byte: id at 0, "06" at 2, header length at 4. For "010601B603" the
// length is 1, so headers is "01B6" and body is "03". The length is read as one byte, which fits
// WSP header blocks of up to 127 bytes. Fewer than 6 digits give two empty strings; a length that
// points past the end makes substr throw.
Pdu Split(const std::string& pdu) {
  Pdu p;
  if (pdu.size() < 6) return p;
  const size_t length = std::stoul(pdu.substr(4, 2), nullptr, 16);
  p.headers = pdu.substr(4, 2 + 2 * length);
  p.body = pdu.substr(6 + 2 * length);
  return p;
}

// Sets the bytes apart, "030E6A" becoming "03 0E 6A", so that a failed comparison can be read byte
// by byte.
std::string Spaced(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) out += (i ? " " : "") + hex.substr(i, 2);
  return out;
}

// Sends one stored document of each kind and checks which ports, header and body its markup leads
// to. The file names play no part in the expectations: each request uses the plain OTA parameter.
TEST_F(OtaDocsSendApi, StoredDocumentsOfEveryKind) {
  const struct {
    const char* name;
    std::string text;
    // The user data header: length 06, element 05 for 16-bit ports, its length 04, then
    // destination and source port. "0605040B8423F0" goes to 2948 from 9200, "060504C34FC002" to
    // 49999 from 49154.
    const char* udh;
    std::string header;  // the content type or the fixed block
    const char* lang;    // wbxml2xml's language; null: golden bytes
    std::string expect;  // in the decoded document, or the golden body
  } cases[] = {
      {"si", "<si><indication href=\"http://www.a.com/x\" si-id=\"7\">Hello</indication></si>", "0605040B8423F0",
       "03AE81EA", "SI10", "Hello"},
      {"sl", "<sl href=\"http://a.com/x\"/>", "0605040B8423F0", "B0", "SL10", "a.com/x"},
      {"co", "<co><invalidate-object uri=\"http://www.a.com/b\"/></co>", "0605040B8423F0", "B2", "CO10",
       "invalidate-object"},
      {"prov", "<wap-provisioningdoc><characteristic type=\"BOOTSTRAP\"><parm name=\"NAME\" value=\"Op\"/>"
               "</characteristic></wap-provisioningdoc>",
       "0605040B8423F0", "B6", "-", "value=\"Op\""},
      {"emn", "<emn mailbox=\"mailat:u@a.com\" timestamp=\"2002-04-16T06:40:00Z\"/>", "0605040B8423F0",
       "6170706C69636174696F6E2F766E642E7761702E656D6E2B7762786D6C00AF89", "EMN10", "u@a.com"},
      {"syncml", "<SyncML><SyncHdr><VerDTD>1.1</VerDTD></SyncHdr></SyncML>", "0605040B8423F0",
       "6170706C69636174696F6E2F766E642E73796E636D6C2B7762786D6C00AF85", "SYNCML11", "1.1"},
      {"browser", "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"URL\" VALUE=\"http://w.a.com/\"/></CHARACTERISTIC-LIST>",
       "060504C34FC002", kBrowserHeader, "OTA", "w.a.com"},
      {"drm", "<o-ex:rights><ds:KeyValue>AAECAw==</ds:KeyValue></o-ex:rights>", "0605040B8423F0", "CBAF88", nullptr,
       "030E6A00454CC304000102030101"},
      {"roap", "<roap:roapTrigger version=\"1.0\" foo=\"x\"><nonce> </nonce></roap:roapTrigger>", "0605040B8423F0",
       "03020316AF88", nullptr, "03136A00C50D90010E01"},
      {"syncsettings", "<SyncSettings><Version>1.0</Version></SyncSettings>", "060504C34CC002", "0502020B81EA",
       nullptr, "01016A0055580331 2E30000101"},
      {"wv", "<WVSettings><WVUserID>me</WVUserID></WVSettings>", "060504C34D23F0", kImpsType, nullptr,
       "01016A00535803 6D65000101"},
  };
  Start();
  // All documents are in place before the first request, so each one is picked by its name with
  // the others present.
  for (const auto& c : cases) Store(std::string(c.name) + ".OTA", c.text);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Single counts the files of the whole queue, so the push of the previous case has to go
    // first.
    Clear();
    Reply r = Get(std::string("PhoneNumber=4477&OTA=") + c.name);
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
    QueueFile f = Single();
    EXPECT_EQ(f.keys["UDH"], c.udh);
    const std::string pdu = f.keys["Data"];
    // Guards the substr calls and Split below. Being an ASSERT, it ends the whole test, not only
    // this case.
    ASSERT_GE(pdu.size(), 6u);
    EXPECT_EQ(pdu.substr(2, 2), "06");
    Pdu p = Split(pdu);
    // Only the browser settings entry begins with "2C" and is compared as a full block. The others
    // list what stands behind the length byte, and as a prefix: "B6" must be the first byte there,
    // whatever follows it.
    if (c.header.size() > 2 && c.header.substr(0, 2) == "2C") {
      EXPECT_EQ(p.headers, c.header);
    } else {
      EXPECT_EQ(p.headers.substr(2, c.header.size()), c.header) << p.headers;
    }
    // A decoder's layout is not pinned down, so only a telling piece of text is looked for in its
    // output.
    if (c.lang) {
      const std::string xml = Body(c.lang, p.body);
      EXPECT_NE(xml.find(c.expect), std::string::npos) << xml;
    } else {
      // Spaces in a golden string are only for reading and are dropped before the comparison. In
      // the syncsettings entry the version "1.0" appears as 03 31 2E 30 00, a WBXML inline string
      // with its closing zero.
      std::string golden;
      for (char ch : c.expect) {
        if (ch != ' ') golden += ch;
      }
      EXPECT_EQ(Spaced(p.body), Spaced(golden));
    }
  }
  // Push-to-talk: the WBXML alone, to 49997 from 49997.
  Clear();
  Store("poc.OTA", "<characteristic type=\"APPLICATION\"><parm name=\"APPID\" value=\"w-nokia-poc-group\"/>"
                   "</characteristic>");
  Reply r = Get("PhoneNumber=4477&OTA=poc");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  QueueFile f = Single();
  EXPECT_EQ(f.keys["UDH"], "060504C34DC34D");
  // Data starts directly with the WBXML here: there is no id, no "06" and no header block, so
  // Split must not be used on it.
  EXPECT_EQ(f.keys["Data"].substr(0, 8), "01016A00") << f.keys["Data"];
  ASSERT_EQ(hub_.Stop(), 0);
  const std::string log = WebLog();
  EXPECT_NE(log.find(",OMAOTA"), std::string::npos) << log;
  EXPECT_NE(log.find(",WAPOTASyncML"), std::string::npos) << log;
  // The line end is part of the search because ",WAPOTA" alone would also match ",WAPOTASyncML".
  EXPECT_NE(log.find(",WAPOTA\r\n"), std::string::npos) << log;
}

// Each step makes two sources or two readings of a document compete and shows by the ports, the
// header or the refusal which one won.
TEST_F(OtaDocsSendApi, KindsByParameterAndMarkerInTheirPrecedence) {
  Start();
  Store("list.OTA", "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"URL\" VALUE=\"http://a/\"/></CHARACTERISTIC-LIST>");
  Store("sync.OTA", "<SyncSettings><Version>1.0</Version></SyncSettings>");
  Store("marks.BM", "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"BOOKMARK\"><PARM NAME=\"NAME\" VALUE=\"B\"/>"
                    "<PARM NAME=\"URL\" VALUE=\"http://b/\"/></CHARACTERISTIC></CHARACTERISTIC-LIST>");
  // The provisioning kind of OTAOMA wins and its compiler refuses the list.
  Reply r = Get("PhoneNumber=4477&OTAOMA=list");
  EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request");
  EXPECT_NE(r.body.find("<TITLE>\r\nInvalid Format for OTA File\r\n</TITLE>"), std::string::npos) << r.body;
  // Also lets the next request do without Clear, as the refusal left the queue empty.
  EXPECT_TRUE(QueueFiles().empty());
  // An empty OTA leaves the name to OTASyncML.
  r = Get("PhoneNumber=4477&OTA=&OTASyncML=sync");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  QueueFile f = Single();
  EXPECT_EQ(f.keys["UDH"], "060504C34CC002");
  // Skips the length byte and compares the 12 digits of the content type, the same as for a sync
  // document named by OTA.
  EXPECT_EQ(Split(f.keys["Data"]).headers.substr(2, 12), "0502020B81EA");
  // Bookmarks: ".BM", the fixed bookmarks block, the browser settings ports.
  Clear();
  r = Get("PhoneNumber=4477&OTABookmark=marks");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  f = Single();
  EXPECT_EQ(f.keys["UDH"], "060504C34FC002");
  EXPECT_EQ(Split(f.keys["Data"]).headers, kBookmarkHeader);
  // A POST never reads the stored document: its body is the document.
  Clear();
  r = Post("PhoneNumber=4477&OTA=list", "<sl href=\"http://posted/\"/>", "text/xml");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  f = Single();
  // The stored "list" would have gone to the browser settings ports, C34FC002. The ports of an sl
  // push show that the posted body was compiled instead.
  EXPECT_EQ(f.keys["UDH"], "0605040B8423F0");
  EXPECT_NE(Body("SL10", Split(f.keys["Data"]).body).find("posted"), std::string::npos);
  // The view mode does not apply to documents: the push goes out.
  Clear();
  r = Get("PhoneNumber=4477&OTA_SUBMIT_VIEWXML=1&OTA=list");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  // With the settings parameters, the view mode answers with the document and queues nothing; one
  // queued file shows that it was ignored here.
  EXPECT_EQ(QueueFiles().size(), 1u);
  // A stored IMPS document with a PIN: SEC and MAC behind the long form.
  Clear();
  Store("wv.OTA", "<WVSettings><WVUserID>me</WVUserID></WVSettings>");
  r = Get("PhoneNumber=4477&OTAPIN=1234&OTA=wv");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  // The PIN makes the push longer, so its parts are joined before Split. 1F announces a length
  // byte, and 56 is 86: the 42 bytes (2A) of the type without a PIN plus 44 for SEC and MAC.
  EXPECT_EQ(Split(JoinedData(QueueFiles(), "4477")).headers.substr(2, 4), "1F56");
  // OTAXMLSettings in a GET query is not read: the file ".OTA" is looked for.
  Clear();
  r = Get("PhoneNumber=4477&OTAXMLSettings=%3Csl%20href%3D%22x%22%2F%3E");
  EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request");
  EXPECT_NE(r.body.find("<H1>\r\nError: OTA File Not Found:\r\n</H1>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("/OTA/.OTA"), std::string::npos) << r.body;
  ASSERT_EQ(hub_.Stop(), 0);
  EXPECT_NE(WebLog().find(",WAPOTASyncML"), std::string::npos);
}

// Found names cover the name as given, the added extension and a different letter case. Refused
// ones cover path characters, a link and the wrong extension.
TEST_F(OtaDocsSendApi, StoredNamesStayPlainAndInsideTheFolder) {
  Start();
  const std::string si = "<si><indication href=\"http://a/\">x</indication></si>";
  Store("exact", si);
  Store("plain.OTA", si);
  Store("promo.ota", si);
  Store("marks.bm", si);
  // A valid document outside the folder, so that the link below leads to something readable. The
  // refusal of OTA=link then comes from its being a link, not from a missing or bad target.
  ASSERT_TRUE(testsupport::WriteFileText(hub_.DataFile("outside.OTA"), si));
  ASSERT_EQ(symlink(hub_.DataFile("outside.OTA").c_str(), hub_.DataFile("OTA/link.OTA").c_str()), 0);
  // "marks" exists only as marks.bm, so OTABookmark finds it and OTA does not. For "..", "a/b",
  // "a\b" and "c:x" the path is shown without an added ".OTA", while "nothing" and "link" are
  // shown with it.
  const struct {
    const char* query;
    bool found;
    const char* shown;  // the end of the path shown when missing
  } cases[] = {
      {"OTA=exact", true, ""},
      {"OTA=plain", true, ""},
      {"OTA=Promo", true, ""},
      {"OTABookmark=MARKS", true, ""},
      {"OTA=marks", false, "/OTA/marks.OTA"},
      {"OTA=..%2FSMSGW.INI", false, "/OTA/../SMSGW.INI"},
      {"OTA=..", false, "/OTA/.."},
      {"OTA=a%2Fb", false, "/OTA/a/b"},
      {"OTA=a%5Cb", false, "/OTA/a\\b"},
      {"OTA=c%3Ax", false, "/OTA/c:x"},
      {"OTA=link", false, "/OTA/link.OTA"},
      {"OTA=nothing", false, "/OTA/nothing.OTA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Clear();
    Reply r = Get(std::string("PhoneNumber=4477&") + c.query);
    if (c.found) {
      EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
      EXPECT_EQ(QueueFiles().size(), 1u);
    } else {
      EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request");
      EXPECT_NE(r.body.find("<TITLE>\r\nOTA File Not Found\r\n</TITLE>"), std::string::npos) << r.body;
      // The text right after the path is included in the search, so the shown value must be the
      // very end of it. The data folder in front differs from run to run and is left out.
      EXPECT_NE(r.body.find(std::string(c.shown) + "\r\n</BODY>"), std::string::npos) << r.body;
      EXPECT_TRUE(QueueFiles().empty());
    }
  }
}

// Covers the two ways to post a document, as a raw body and as the form value OTAXMLSettings, each
// with its own text when no known marker is found.
TEST_F(OtaDocsSendApi, PostedDocumentsAndTheirRefusals) {
  Start();
  // The value holds two entities and "$$", which stands for a single dollar in WBXML source. It
  // checks that the compiler undoes both kinds of escape.
  const std::string prov =
      "<wap-provisioningdoc><characteristic type=\"BOOTSTRAP\"><parm name=\"NAME\" value=\"a&amp;b&lt;c$$d\"/>"
      "</characteristic></wap-provisioningdoc>";
  // A raw provisioning document: "B6" without a PIN, SEC and MAC with one.
  Reply r = Post("PhoneNumber=4477&OTA=", prov, "text/xml");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  QueueFile f = Single();
  Pdu p = Split(f.keys["Data"]);
  EXPECT_EQ(p.headers.substr(2, 2), "B6");
  // wbxml2xml writes the entities again but only one "$", which shows that the pair was folded
  // into one character.
  EXPECT_NE(Body("-", p.body).find("value=\"a&amp;b&lt;c$d\""), std::string::npos);
  Clear();
  r = Post("PhoneNumber=4477&OTAPIN=1234&OTA=", prov, "text/xml");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  f = Single();
  // The length after 1F is 2D, 45 bytes: the one byte B6 of the plain push and 44 for SEC and MAC.
  EXPECT_EQ(Split(f.keys["Data"]).headers.substr(2, 6), "1F2DB6");
  // Read back through tshark: 1 is the user PIN method of OMA client provisioning, matching the
  // OTAPIN of the request.
  EXPECT_EQ(Decode(f.keys["Data"]).fields["sec"], "0x01");
  // The form value, decoded.
  Clear();
  r = Post("PhoneNumber=4477", "OTA=x&OTAXMLSettings=%3Csl%20href%3D%22http%3A%2F%2Fform%2F%22%2F%3E",
           "application/x-www-form-urlencoded");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  f = Single();
  // "form" is the host name inside the posted value. No document "x" was stored, so the OTA=x
  // beside it cannot have supplied the text.
  EXPECT_NE(Body("SL10", Split(f.keys["Data"]).body).find("form"), std::string::npos);
  // Without a marker: the texts of the form value and of the raw body,
  // escaped once.
  Clear();
  r = Post("PhoneNumber=4477", "OTA=x&OTAXMLSettings=hello", "application/x-www-form-urlencoded");
  EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request");
  // The wording is matched exactly, including the missing space before "header". The raw body's
  // text further down has that space, names the emn marker as well and lists the kinds in another
  // order.
  EXPECT_NE(r.body.find("\r\n&lt;CHARACTERISTIC-LIST&gt; or &lt;SyncSettings&gt; or &lt;wap-provisioningdoc&gt; or "
                        "&lt;si&gt; or &lt;sl&gt; or &lt;o-ex:rights&gt;header missing in POST data\r\n"),
            std::string::npos)
      << r.body;
  r = Post("PhoneNumber=4477&OTA=x", "just text", "text/plain");
  EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request");
  EXPECT_NE(r.body.find("\r\n&lt;CHARACTERISTIC-LIST&gt; or &lt;SyncSettings&gt; or &lt;wap-provisioningdoc&gt; or "
                        "&lt;o-ex:rights&gt; or &lt;emn&gt; or &lt;si&gt; or &lt;sl&gt; header missing in POST data\r\n"),
            std::string::npos)
      << r.body;
  // A second round of escaping would turn "&lt;" into "&amp;lt;".
  EXPECT_EQ(r.body.find("&amp;lt;"), std::string::npos);
  // 70000 characters of form value: cut at 65535 and compiled; the push
  // passes its 65536 digits and is refused whole, never cut.
  r = Post("PhoneNumber=4477",
           "OTAXMLSettings=%3Csi%3E%3Cindication%20href%3D%22http%3A%2F%2Fa%2F%22%3E" + std::string(70000, 'x'),
           "application/x-www-form-urlencoded");
  EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request");
  // The failure output is cut to 400 characters, since the reply might repeat the very long value.
  EXPECT_NE(r.body.find("<TITLE>\r\nInvalid Format for OTA File\r\n</TITLE>"), std::string::npos)
      << r.body.substr(0, 400);
  // The title is shared with format errors, so this text is what proves that the length was the
  // cause. Each x takes two hex digits, so some 65000 of them come to about 130000, well over
  // 65536.
  EXPECT_NE(r.body.find("is longer than the 65536 allowed"), std::string::npos) << r.body.substr(0, 400);
  EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(OtaDocsSendApi, BadStoredDocumentsAreRefusedWhole) {
  Start();
  Store("empty.OTA", "");
  // The explicit size of 8 keeps the zero byte and the three bytes after it; built from the
  // pointer alone, the string would end after "<si>".
  Store("binary.OTA", std::string("<si>\0\x01\x02\xff", 8));
  // The filler alone is 1048576 bytes, so the tags push the file just over 1 MiB.
  Store("big.OTA", "<si><indication href=\"http://a/\">" + std::string(1 << 20, 'x') + "</indication></si>");
  // A document whose PDU passes 4095 digits cannot go as one message.
  Store("long.OTA", "<si><indication href=\"http://a/\">" + std::string(3000, 'y') + "</indication></si>");
  // "long" is left out because its refusal is tested under another setting, in the second run
  // below.
  for (const char* name : {"empty", "binary", "big"}) {
    SCOPED_TRACE(name);
    Reply r = Get(std::string("PhoneNumber=4477&OTA=") + name);
    EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request");
    EXPECT_NE(r.body.find("<TITLE>\r\nInvalid Format for OTA File\r\n</TITLE>"), std::string::npos) << r.body;
  }
  EXPECT_TRUE(QueueFiles().empty());
  ASSERT_EQ(hub_.Stop(), 0);
  // Start writes the ini again before launching, so the running gateway is stopped first. The
  // stored documents stay in the data folder. 3000 characters at two digits each make at least
  // 6000, above the 4095 that one message may have.
  Start("SendLongMessagesAsIs=Yes\r\n");
  Reply r = Get("PhoneNumber=4477&OTA=long");
  EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request") << r.body;
  EXPECT_TRUE(QueueFiles().empty());
}

// Each row is refused with one message. Rows with two bad values fix the order: with a bad proxy
// and OTA_PORT=0 the proxy is named, and with a bad OTA_PPP_AUTHTYPE and the same port the auth
// type is named.
TEST_F(OtaDocsSendApi, BrowserSettingsAreCheckedInTheirOrder) {
  Start();
  const struct {
    const char* query;
    const char* message;
  } cases[] = {
      {"OTA_NAME=n", "OTA_BEARER parameter missing"},
      {"OTA_BEARER=CDMA&OTA_NAME=n", "Invalid value for OTA_BEARER:  CDMA"},
      {"OTA_BEARER=gprs", "OTA_NAME parameter missing"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PROXY=proxy.example.com&OTA_PORT=0",
       "OTA_PROXY (proxy.example.com) is not a valid IP address"},
      {"OTA_BEARER=GSM/CSD&OTA_NAME=n&OTA_PROXY=1.2.3", "OTA_PROXY (1.2.3) is not a valid IP address"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PPP_AUTHTYPE=RADIUS&OTA_PORT=0", "Invalid value for OTA_PPP_AUTHTYPE:  RADIUS"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PPP_LOGINTYPE=Later", "Invalid value for OTA_PPP_LOGINTYPE:  Later"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PROXY_LOGINTYPE=x", "Invalid value for OTA_PROXY_LOGINTYPE:  x"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PORT=0", "Invalid value for OTA_PORT:  0"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PORT=http", "Invalid value for OTA_PORT:  http"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_CSD_CALLTYPE=fax", "Invalid value for OTA_CSD_CALLTYPE:  fax"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_CSD_CALLSPEED=2400", "Invalid value for OTA_CSD_CALLSPEED:  2400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Reply r = Get(std::string("PhoneNumber=4477&") + c.query);
    EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request");
    // The message is searched with the heading before it and the line end after it, so a longer or
    // additional text in between would fail. The two spaces after the colon are part of the
    // format.
    EXPECT_NE(r.body.find("<H1>\r\nError:  Invalid Parameter\r\n</H1>\r\n" + std::string(c.message) + "\r\n"),
              std::string::npos)
        << r.body;
  }
  // One check after the loop is enough: nothing clears the queue in between, so a push from any
  // row would still be there.
  EXPECT_TRUE(QueueFiles().empty());
  // A host name is a proxy only for the bearers without IP.
  Reply r = Get("PhoneNumber=4477&OTA_BEARER=GSM/SMS&OTA_NAME=n&OTA_PROXY=proxy.example.com");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
}

// Compares the generated document line by line in view mode, then sends the fullest row as a real
// push and decodes it.
TEST_F(OtaDocsSendApi, BrowserSettingsDocumentAndPush) {
  Start();
  // The first row shows the defaults: port 9201, and ISP_NAME taken from OTA_NAME. The second
  // keeps values as typed, such as gsm/csd, but has no line for OTA_PPP_LOGINTYPE. The third has
  // no proxy and no PROXY_LOGINTYPE line; its two URLs differ only in letter case, and no BOOKMARK
  // follows, whereas the second row has one.
  const struct {
    const char* query;
    std::vector<std::string> lines;
  } cases[] = {
      {"OTA_BEARER=GPRS&OTA_NAME=Net",
       {"<CHARACTERISTIC-LIST>", "<CHARACTERISTIC TYPE=\"ADDRESS\">", "<PARM NAME=\"BEARER\" VALUE=\"GPRS\"/>",
        "<PARM NAME=\"PORT\" VALUE=\"9201\"/>", "<PARM NAME=\"ISP_NAME\" VALUE=\"Net\"/>", "</CHARACTERISTIC>",
        "<CHARACTERISTIC TYPE=\"NAME\">", "<PARM NAME=\"NAME\" VALUE=\"Net\"/>", "</CHARACTERISTIC>",
        "</CHARACTERISTIC-LIST>"}},
      {"OTA_BEARER=gsm/csd&OTA_NAME=N&OTA_PROXY=10.0.0.1&OTA_PORT=9203&OTA_PPP_LOGINTYPE=automatic"
       "&OTA_PROXY_LOGINTYPE=AUTOMATIC&OTA_PROXY_AUTHNAME=pu&OTA_CSD_DIALSTRING=%2B4477&OTA_CSD_CALLTYPE=ISDN"
       "&OTA_CSD_CALLSPEED=9600&OTA_PPP_AUTHTYPE=pap&OTA_PPP_AUTHNAME=u&OTA_PPP_AUTHSECRET=a%26b%3Cc%24d"
       "&OTA_ISP_NAME=Isp&OTA_URL=http%3A%2F%2Fhome%2F&OTA_MMSURL=http%3A%2F%2Fmms%2F&OTA_ID=id1",
       {"<CHARACTERISTIC-LIST>", "<CHARACTERISTIC TYPE=\"ADDRESS\">", "<PARM NAME=\"BEARER\" VALUE=\"gsm/csd\"/>",
        "<PARM NAME=\"PROXY\" VALUE=\"10.0.0.1\"/>", "<PARM NAME=\"PORT\" VALUE=\"9203\"/>",
        "<PARM NAME=\"PROXY_AUTHNAME\" VALUE=\"pu\"/>", "<PARM NAME=\"PROXY_LOGINTYPE\" VALUE=\"AUTOMATIC\"/>",
        "<PARM NAME=\"CSD_DIALSTRING\" VALUE=\"+4477\"/>", "<PARM NAME=\"CSD_CALLTYPE\" VALUE=\"ISDN\"/>",
        "<PARM NAME=\"CSD_CALLSPEED\" VALUE=\"9600\"/>", "<PARM NAME=\"PPP_AUTHTYPE\" VALUE=\"pap\"/>",
        "<PARM NAME=\"PPP_AUTHNAME\" VALUE=\"u\"/>", "<PARM NAME=\"PPP_AUTHSECRET\" VALUE=\"a&amp;b&lt;c$$d\"/>",
        "<PARM NAME=\"ISP_NAME\" VALUE=\"Isp\"/>", "</CHARACTERISTIC>",
        "<CHARACTERISTIC TYPE=\"URL\" VALUE=\"http://home/\"/>", "<CHARACTERISTIC TYPE=\"MMSURL\" VALUE=\"http://mms/\"/>",
        "<CHARACTERISTIC TYPE=\"NAME\">", "<PARM NAME=\"NAME\" VALUE=\"N\"/>", "</CHARACTERISTIC>",
        "<CHARACTERISTIC TYPE=\"BOOKMARK\">", "<PARM NAME=\"NAME\" VALUE=\"N\"/>",
        "<PARM NAME=\"URL\" VALUE=\"http://home/\"/>", "</CHARACTERISTIC>", "<CHARACTERISTIC TYPE=\"ID\">",
        "<PARM NAME=\"NAME\" VALUE=\"id1\"/>", "</CHARACTERISTIC>", "</CHARACTERISTIC-LIST>"}},
      {"OTA_BEARER=GPRS&OTA_NAME=N&OTA_URL=http%3A%2F%2FM%2F&OTA_MMSURL=http%3A%2F%2Fm%2F&OTA_PROXY_LOGINTYPE=Automatic",
       {"<CHARACTERISTIC-LIST>", "<CHARACTERISTIC TYPE=\"ADDRESS\">", "<PARM NAME=\"BEARER\" VALUE=\"GPRS\"/>",
        "<PARM NAME=\"PORT\" VALUE=\"9201\"/>", "<PARM NAME=\"ISP_NAME\" VALUE=\"N\"/>", "</CHARACTERISTIC>",
        "<CHARACTERISTIC TYPE=\"URL\" VALUE=\"http://M/\"/>", "<CHARACTERISTIC TYPE=\"MMSURL\" VALUE=\"http://m/\"/>",
        "<CHARACTERISTIC TYPE=\"NAME\">", "<PARM NAME=\"NAME\" VALUE=\"N\"/>", "</CHARACTERISTIC>",
        "</CHARACTERISTIC-LIST>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // The phone number is empty on purpose: viewing needs no recipient.
    Reply r = Get(std::string("PhoneNumber=&OTA_SUBMIT_VIEWXML=1&") + c.query);
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
    // Only the front of the body is compared, as long as the expected text; what follows the
    // document is not checked. A body that is too short still fails.
    EXPECT_EQ(r.body.substr(0, Lines(c.lines).size()), Lines(c.lines));
  }
  EXPECT_TRUE(QueueFiles().empty());
  Reply r = Get(std::string("PhoneNumber=4477&") + cases[1].query);
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  std::vector<QueueFile> files = QueueFiles();
  // This row is too long for one message. The ASSERT also protects files[0] below.
  ASSERT_GE(files.size(), 2u);
  // The length is 0B, 11 bytes, instead of 06: the 6 of the port element and 5 of the
  // concatenation element. Only the first 14 digits are compared because the part data behind them
  // varies.
  EXPECT_EQ(files[0].keys["UDH"].substr(0, 14), "0B0504C34FC002");
  // The push header stands only at the start of the joined data, so the parts must be put together
  // before Split.
  const Pdu p = Split(JoinedData(files, "4477"));
  EXPECT_EQ(p.headers, kBrowserHeader);
  const std::string xml = Body("OTA", p.body);
  // The document viewed above holds "$$" at this place; after compiling and decoding a single
  // dollar is left.
  EXPECT_NE(xml.find("VALUE=\"a&amp;b&lt;c$d\""), std::string::npos) << xml;
  ASSERT_EQ(hub_.Stop(), 0);
  EXPECT_NE(WebLog().find(",WAPOTA\r\n"), std::string::npos) << WebLog();
}

TEST_F(OtaDocsSendApi, SyncMLSettingsDocumentsAndPush) {
  Start();
  const char kCheck[] = "PhoneNumber=4477&OTASYNCML_NAME=x";
  Reply r = Get(kCheck);
  EXPECT_NE(r.body.find("\r\nOTASYNCML_HOSTADDR parameter required\r\n"), std::string::npos) << r.body;
  // Task and notes addresses are given but do not count: the settings need contacts or calendar.
  r = Get("PhoneNumber=4477&OTASYNCML_HOSTADDR=h&OTASYNCML_TASK_URI=t&OTASYNCML_NOTES_URI=n");
  EXPECT_NE(r.body.find("\r\nOTASYNCML_CONTACTS_URI or OTASYNCML_CALENDAR_URI parameter required\r\n"),
            std::string::npos)
      << r.body;
  const struct {
    const char* query;
    std::vector<std::string> lines;
  } cases[] = {
      {"OTASYNCML_HOSTADDR=sync.example.com%2Fs&OTASYNCML_CONTACTS_URI=.%2Fcontacts",
       {"<SyncSettings>", "<Version>1.0</Version>", "<HostAddr>http://sync.example.com/s</HostAddr>", "<RemoteDB>",
        "<CTType>text/x-vcard</CTType>", "<CTVer>2.1</CTVer>", "<URI>./contacts</URI>", "<Name>Contacts</Name>",
        "</RemoteDB>", "<Name>SyncML Settings</Name>", "</SyncSettings>"}},
      {"OTASYNCML_HOSTADDR=HTTPS%3A%2F%2Fs%2F&OTASYNCML_PORT=443&OTASYNCML_CONTACTS_URI=c&OTASYNCML_CONTACTS_CTTYPE="
       "text%2Fvcard&OTASYNCML_CONTACTS_USERNAME=cu&OTASYNCML_CONTACTS_PASSWORD=cp&OTASYNCML_CONTACTS_AUTHSCHEME=digest"
       "&OTASYNCML_CALENDAR_URI=cal&OTASYNCML_CALENDAR_CTTYPE=text%2Fcalendar&OTASYNCML_TASK_URI=t%3Ftodo"
       "&OTASYNCML_NOTES_URI=n&OTASYNCML_SERVER_USERNAME=su&OTASYNCML_SERVER_PASSWORD=a%26b%3Cc%24d"
       "&OTASYNCML_SERVER_AUTHSCHEME=Basic&OTASYNCML_OBEX_USERNAME=ou&OTASYNCML_OBEX_AUTHSCHEME=x-kerb"
       "&OTASYNCML_CONREF_REFID=nap1&OTASYNCML_NAME=Mine",
       {"<SyncSettings>", "<Version>1.0</Version>", "<HostAddr>HTTPS://s/</HostAddr>", "<Port>443</Port>",
        "<RemoteDB>", "<CTType>text/vcard</CTType>", "<CTVer>3.0</CTVer>", "<URI>c</URI>", "<Name>Contacts</Name>",
        "<Auth>", "<AuthScheme>2</AuthScheme>", "<Username>cu</Username>", "<Cred>Y3A=</Cred>", "</Auth>",
        "</RemoteDB>", "<RemoteDB>", "<CTType>text/calendar</CTType>", "<CTVer>2.0</CTVer>", "<URI>cal</URI>",
        "<Name>Calendar</Name>", "</RemoteDB>", "<RemoteDB>", "<CTType>text/x-vcalendar</CTType>",
        "<CTVer>1.0</CTVer>", "<URI>t?todo</URI>", "<Name>Task</Name>", "</RemoteDB>", "<RemoteDB>",
        "<CTType>text/plain</CTType>", "<CTVer>1.0</CTVer>", "<URI>n</URI>", "<Name>Notes</Name>", "</RemoteDB>",
        "<Name>Mine</Name>", "<Auth>", "<AuthLevel>1</AuthLevel>", "<AuthScheme>1</AuthScheme>",
        "<Username>su</Username>", "<Cred>YSZiPGMkZA==</Cred>", "</Auth>", "<Auth>", "<AuthLevel>3</AuthLevel>",
        "<AuthScheme>x-kerb</AuthScheme>", "<Username>ou</Username>", "</Auth>", "<ConRef>", "<RefID>nap1</RefID>",
        "</ConRef>", "</SyncSettings>"}},
      {"OTASYNCML_TYPE=oma&OTASYNCML_HOSTADDR=s&OTASYNCML_CALENDAR_URI=cal&OTASYNCML_TASK_URI=t"
       "&OTASYNCML_SERVER_USERNAME=su&OTASYNCML_SERVER_PASSWORD=a%26b&OTASYNCML_CONREF_REFID=nap1",
       {"<wap-provisioningdoc>", "<characteristic type=\"APPLICATION\">", "<parm name=\"APPID\" value=\"w5\"/>",
        "<parm name=\"TO-NAPID\" value=\"nap1\"/>", "<parm name=\"NAME\" value=\"SyncML Settings\"/>",
        "<parm name=\"ADDR\" value=\"http://s\"/>", "<characteristic type=\"RESOURCE\">",
        "<parm name=\"URI\" value=\"cal\"/>", "<parm name=\"NAME\" value=\"Calendar\"/>",
        "<parm name=\"AACCEPT\" value=\"text/x-vcalendar\"/>", "</characteristic>",
        "<characteristic type=\"APPAUTH\">", "<parm name=\"AAUTHNAME\" value=\"su\"/>",
        "<parm name=\"AAUTHSECRET\" value=\"a&amp;b\"/>", "</characteristic>", "</characteristic>",
        "</wap-provisioningdoc>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    r = Get(std::string("PhoneNumber=&OTA_SUBMIT_VIEWXML=1&") + c.query);
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.body.substr(0, Lines(c.lines).size()), Lines(c.lines));
  }
  // Python's base64 reads each Cred back to its password.
  testsupport::ProcessResult b = RunProcess(
      {"python3", "-c", "import base64,sys\nfor a in sys.argv[1:]: print(base64.b64decode(a).decode())", "Y3A=",
       "YSZiPGMkZA=="});
  // Each print adds a newline. The dollar is single here because the escapes of the XML text do
  // not apply inside the base64 value.
  EXPECT_EQ(b.out, "cp\na&b<c$d\n");
  EXPECT_TRUE(QueueFiles().empty());
  // The SyncSettings push, and the OMA form's push with its password.
  r = Get(std::string("PhoneNumber=4477&") + cases[0].query);
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  QueueFile f = Single();
  EXPECT_EQ(f.keys["UDH"], "060504C34CC002");
  EXPECT_EQ(Split(f.keys["Data"]).headers.substr(2, 12), "0502020B81EA");
  // JoinedData takes all files of a recipient, so the earlier push to the same number would
  // otherwise run into this one.
  Clear();
  r = Get(std::string("PhoneNumber=4477&OTAPIN=1234&") + cases[0].query);
  // The type's short length 05 becomes 1F 31, that is 49 bytes: the same 5 plus 44 for SEC and
  // MAC.
  EXPECT_EQ(Split(JoinedData(QueueFiles(), "4477")).headers.substr(2, 14), "1F3102020B81EA");
  Clear();
  r = Get(std::string("PhoneNumber=4477&") + cases[2].query);
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_FALSE(files.empty());
  // The test leaves open whether this push fits one message, and derives the expected header
  // length from the number of files: 06 for ports alone, 0B with the part information added.
  EXPECT_EQ(files[0].keys["UDH"].substr(0, 14), files.size() == 1 ? "0605040B8423F0" : "0B05040B8423F0");
  const Pdu p = Split(JoinedData(files, "4477"));
  EXPECT_EQ(p.headers.substr(2, 2), "B6");
  EXPECT_NE(Body("-", p.body).find("value=\"a&amp;b\""), std::string::npos);
  ASSERT_EQ(hub_.Stop(), 0);
  EXPECT_NE(WebLog().find(",WAPOTASyncML"), std::string::npos);
}

TEST_F(OtaDocsSendApi, ImpsSettingsDocumentAndPush) {
  Start();
  Reply r = Get("PhoneNumber=4477&OTAIMPS_NAME=x");
  EXPECT_NE(r.body.find("\r\nOTAIMPS_HOSTADDR parameter required\r\n"), std::string::npos) << r.body;
  const struct {
    const char* query;
    std::vector<std::string> lines;
  } cases[] = {
      {"OTAIMPS_HOSTADDR=http%3A%2F%2Fim%2F&OTAIMPS_PASSWORD=pw",
       {"<WVSettings>", "<WVOTAVersion>1.0</WVOTAVersion>", "<WVCommon>", "<WVSettingsName>IM Settings</WVSettingsName>",
        "<WVSupportedVersion>1.0</WVSupportedVersion>", "<WVSupportedVersion>1.1</WVSupportedVersion>",
        "<WVPreferredProtocol/>", "</WVCommon>", "<WVHTTP>", "<WVSAPURI>http://im/</WVSAPURI>",
        "<WVSAPFourWaySupported>T</WVSAPFourWaySupported>", "</WVHTTP>", "</WVSettings>"}},
      {"OTAIMPS_NAME=Chat&OTAIMPS_HOSTADDR=h&OTAIMPS_USERNAME=me&OTAIMPS_PASSWORD=a%26b%3Cc%24d&OTAIMPS_CONNREF=c1",
       {"<WVSettings>", "<WVOTAVersion>1.0</WVOTAVersion>", "<WVCommon>", "<WVSettingsName>Chat</WVSettingsName>",
        "<WVRefName>c1</WVRefName>", "<WVSupportedVersion>1.0</WVSupportedVersion>",
        "<WVSupportedVersion>1.1</WVSupportedVersion>", "<WVUserID>me</WVUserID>",
        "<WVPassword>a&amp;b&lt;c$$d</WVPassword>", "<WVPreferredProtocol/>", "</WVCommon>", "<WVHTTP>",
        "<WVSAPURI>h</WVSAPURI>", "<WVSAPFourWaySupported>T</WVSAPFourWaySupported>", "</WVHTTP>", "</WVSettings>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    r = Get(std::string("PhoneNumber=&OTA_SUBMIT_VIEWXML=1&") + c.query);
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.body.substr(0, Lines(c.lines).size()), Lines(c.lines));
  }
  r = Get(std::string("PhoneNumber=4477&") + cases[1].query);
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  QueueFile f = Single();
  // Destination 49997 is the push-to-talk port, but the source is 9200 here instead of 49997.
  EXPECT_EQ(f.keys["UDH"], "060504C34D23F0");
  const Pdu p = Split(f.keys["Data"]);
  // Starts behind the length byte, which kImpsType does not contain.
  EXPECT_EQ(p.headers.substr(2, std::string(kImpsType).size()), kImpsType);
  // The password arrives as typed: "a", the entity '&', "b", the entity
  // '<', "c$d".
  EXPECT_NE(p.body.find("036100022603620002" "3C0363246400"), std::string::npos) << p.body;
  Clear();
  r = Get(std::string("PhoneNumber=4477&OTAPIN=1234&") + cases[1].query);
  // The same 1F 56 as for the stored document with a PIN: generated and stored settings are signed
  // in the same form.
  EXPECT_EQ(Split(JoinedData(QueueFiles(), "4477")).headers.substr(2, 4), "1F56");
  ASSERT_EQ(hub_.Stop(), 0);
  EXPECT_NE(WebLog().find(",WAPOTAIMPS"), std::string::npos);
}

}  // namespace
