// WAP push through the send API of the real gateway: service indication and
// loading, bookmark and advanced push queued as binary SMS and read back by
// tshark and wbxml2xml; push proxy jobs when MMSC.INI names a push proxy
// gateway; refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/ota_fixture.h"

namespace {

using ota::Decoded;
using ota::QueueFile;
using ota::Reply;

// Turns each octet into two upper-case hex digits, so "Hi" gives "4869". The tests use it to write
// expected payloads with their text parts still readable.
std::string Hex(const std::string& text) {
  std::string hex;
  // The loop variable must be unsigned: for the octet C3 the shift gives 12 and so "C", while a
  // signed char would be negative and index before the table.
  for (unsigned char c : text) {
    static const char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

class WapPushSendApi : public ota::OtaPushTest {
 protected:
  // The job files of OUTPPGQ with their lines.
  std::vector<std::vector<std::string>> Jobs() const {
    std::vector<std::vector<std::string>> jobs;
    const std::string dir = hub_.DataFile("OUTPPGQ");
    // The jobs come back in whatever order the folder is listed, so callers match a job by its
    // PhoneNumber line and not by its place.
    for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Files)) {
      EXPECT_EQ(name.substr(name.size() - 4), ".req") << name;
      std::string text;
      testsupport::ReadFileText(dir + "/" + name, &text);
      // The last line too must end in CR LF; this is checked on the raw text because splitting it
      // into lines would hide the difference.
      EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
      jobs.push_back(testsupport::CrlfLines(text));
    }
    return jobs;
  }
};

TEST_F(WapPushSendApi, IndicationLoadingAndAdvancedPushDecode) {
  Start();
  const struct {
    const char* name;
    // A std::string and not a pointer, since one query is joined together at run time with Hex()
    // and the temporary result has to outlive the initialiser.
    std::string query;
    const char* content_type;
    std::vector<std::string> in_xml;
  } cases[] = {
      {"indication",
       "WAPURL=www.example.com%2Fnews&Text=Hello&WAPSIID=n1&WAPSIACTION=signal-high"
       "&WAPSIEXPIRES=2010-06-30T12:00:00Z&WAPSICREATED=2010-06-01",
       "application/vnd.wap.sic",
       {"href=\"http://www.example.com/news\"", "si-id=\"n1\"", "action=\"signal-high\"", ">Hello<",
        "si-expires=\"2010-06-30T12:00:00Z\"", "created=\"2010-06-01T00:00:00Z\""}},
      {"indication with 8-bit text", "WAPURL=https%3A%2F%2Fx.example%2F&Text=Gr%C3%BC%C3%9Fe",
       "application/vnd.wap.sic", {"href=\"https://x.example/\"", "Grüße"}},
      {"loading", "WAPURL=http%3A%2F%2Fwap.example%2Fapp&WAPSL=1&WAPSLACTION=CACHE", "application/vnd.wap.slc",
       {"href=\"http://wap.example/app\"", "action=\"cache\""}},
      {"advanced push of an indication compiled from XML",
       "WAPPUSHADV_CONTENT_TYPE=text%2Fvnd.wap.si&WAPPUSHADV_CONTENT_ENCODING=xml&WAPPUSHADV_CONTENT="
       "%3Csi%3E%3Cindication%20href%3D%22http%3A%2F%2Fa.example%2F%22%3EAdv%3C%2Findication%3E%3C%2Fsi%3E",
       "application/vnd.wap.sic", {"href=\"http://a.example/\"", ">Adv<"}},
      {"advanced push of hex in lower case",
       "WAPPUSHADV_CONTENT_TYPE=application%2Fvnd.wap.slc&WAPPUSHADV_CONTENT_ENCODING=hex&WAPPUSHADV_CONTENT="
       "02066a00850a03" + Hex("h.example") + "0001",
       "application/vnd.wap.slc", {"href=\"http://www.h.example\""}},
  };
  for (const auto& c : cases) {
    // Each case expects exactly one queued file, so nothing from the case before may remain.
    Clear();
    Reply r = Get("PhoneNumber=447700900123&" + c.query);
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << c.name << r.body;
    std::vector<QueueFile> files = QueueFiles();
    // ASSERT and not EXPECT, because the lines below index files[0]; a failure here ends the whole
    // test, later cases included.
    ASSERT_EQ(files.size(), 1u) << c.name;
    EXPECT_EQ(files[0].keys["UDH"], "0605040B8423F0") << c.name;
    EXPECT_EQ(files[0].keys["Binary"], "1") << c.name;
    Decoded d = Decode(files[0].keys["Data"]);
    EXPECT_EQ(d.fields["pdu_type"], "0x06") << c.name;
    EXPECT_EQ(d.fields["content_type"], c.content_type) << c.name;
    for (const std::string& piece : c.in_xml) EXPECT_NE(d.xml.find(piece), std::string::npos) << c.name << d.xml;
  }
}

TEST_F(WapPushSendApi, BookmarkGoesToTheSettingsPort) {
  Start();
  Reply r = Get("PhoneNumber=447700900123&Text=News&WAPBookmark=n.example%2F");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].keys["UDH"], "060504C34FC002");
  const std::string data = files[0].keys["Data"];
  ASSERT_GT(data.size(), 2u);
  // The first octet, the WSP transaction id, is left out of the comparison. The header length 2D
  // is 45: two octets 1F 2B, the 40 characters of the type, its closing 00 and the two octets 81
  // EA. A change to the type string changes both 2D and 2B.
  EXPECT_EQ(data.substr(2), "062D1F2B" + Hex("application/x-wap-prov.browser-bookmarks") +
                                "0081EA01016A0045C67F0187151103" + Hex("News") + "000187171103" +
                                Hex("http://n.example/") + "00010101");
}

TEST_F(WapPushSendApi, LongPushGoesInSegments) {
  Start();
  // An indication of well over 266 digits: three segments.
  const std::string text(300, 'a');
  Reply r = Get("PhoneNumber=447700900123&WAPURL=www.example.com&Text=" + text);
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 3u);
  // The reference isn't known beforehand, so it is taken from the first segment: the fixed part
  // "0B05040B8423F00003" is 18 digits long and the next two are the reference. The loop then
  // requires the same one in every segment.
  const std::string reference = files[0].keys["UDH"].substr(18, 2);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].keys["UDH"], "0B05040B8423F00003" + reference + "030" + std::to_string(i + 1));
  }
  // 256 digits are 128 octets, which with the 12 octets of header fill the 140 octets of one SMS.
  EXPECT_EQ(files[0].keys["Data"].size(), 256u);
  EXPECT_EQ(files[1].keys["Data"].size(), 256u);
  // No segment holds the whole document, so the parts are joined before decoding; finding all 300
  // letters unbroken shows that nothing was lost or repeated at the seams.
  const std::string pdu = JoinedData(files, "447700900123");
  EXPECT_NE(Decode(pdu).xml.find(text), std::string::npos);
}

TEST_F(WapPushSendApi, RefusalsSendNothing) {
  Start();
  const struct {
    const char* name;
    // In the second case 2100 letters come to 4200 hex digits, more than the 4095 named in the
    // expected reply.
    std::string query;
    const char* status;
    const char* in_body;
  } cases[] = {
      {"unknown XML document",
       "WAPPUSHADV_CONTENT_TYPE=text%2Fvnd.wap.si&WAPPUSHADV_CONTENT_ENCODING=XML&WAPPUSHADV_CONTENT=%3Cfoo%2F%3E",
       "HTTP/1.0 400 Bad Request", "XML Content Not Recognised"},
      {"indication past its buffer", "WAPURL=www.example.com&Text=" + std::string(2100, 'b'),
       "HTTP/1.0 400 Bad Request", "longer than the 4095 allowed"},
  };
  // The queue isn't cleared between cases, since a refused request must leave it empty.
  for (const auto& c : cases) {
    Reply r = Get("PhoneNumber=447700900123&" + c.query);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_NE(r.body.find(c.in_body), std::string::npos) << c.name << r.body;
    EXPECT_TRUE(QueueFiles().empty()) << c.name;
  }
}

TEST_F(WapPushSendApi, PushProxyGatewayGetsJobs) {
  // The URL in this section is what turns pushes into job files; the other tests start without it
  // and find queued SMS.
  Start("", "[WAPPPG]\r\nURL=http://ppg.example:9002/pap\r\n");
  Reply r = Get("PhoneNumber=447700900123,447700900124&WAPURL=www.example.com&Text=Hi");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  EXPECT_TRUE(QueueFiles().empty());
  std::vector<std::vector<std::string>> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& lines : jobs) {
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[WAPPUSH]");
    EXPECT_TRUE(lines[1] == "PhoneNumber=447700900123" || lines[1] == "PhoneNumber=447700900124") << lines[1];
    EXPECT_EQ(lines[2], "ContentType=application/vnd.wap.sic");
    EXPECT_EQ(lines[3], "Data=02056A0045C60D03" + Hex("example.com") + "000103" + Hex("Hi") + "000101");
  }

  // The advanced push names its own type, cleaned of line breaks.
  r = Get("PhoneNumber=447700900125&WAPPUSHADV_CONTENT_TYPE=text%2Fplain%0D%0AX%3Dy&WAPPUSHADV_CONTENT=abc");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  jobs = Jobs();
  // Nothing was cleared, so the two earlier jobs still count.
  ASSERT_EQ(jobs.size(), 3u);
  bool found = false;
  for (const auto& lines : jobs) {
    if (lines[1] != "PhoneNumber=447700900125") continue;
    found = true;
    // A job is read line by line, so a CR LF kept from the request would have made "X=y" a line of
    // its own.
    EXPECT_EQ(lines[2], "ContentType=text/plainX=y");
    EXPECT_EQ(lines[3], "Data=" + Hex("abc"));
  }
  EXPECT_TRUE(found);

  // A bookmark never goes to the push proxy gateway, and a local user gets
  // an inbound message instead of a job.
  r = Get("PhoneNumber=447700900126&Text=B&WAPBookmark=b.example");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  r = Get("PhoneNumber=447700900127&WAPURL=www.example.com&LocalUser=bob");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  EXPECT_NE(r.body.find("Recipient=447700900127"), std::string::npos) << r.body;
  // Still three: neither the bookmark nor the local user's push added a job.
  EXPECT_EQ(Jobs().size(), 3u);
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  // The one queued file is the bookmark, known by the same header as in
  // BookmarkGoesToTheSettingsPort.
  EXPECT_EQ(files[0].keys["UDH"], "060504C34FC002");
}

}  // namespace
