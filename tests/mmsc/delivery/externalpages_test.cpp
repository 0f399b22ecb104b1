// External push users: the service indication read by wbxml2xml and by
// tshark (through text2pcap), the SMS texts read back by Python, the page
// address, the sender rules, the template blocks and options, and the whole
// phase through the delivery call on a fresh data folder (pages read by
// xmllint, each notification road, the short link with the SQL store).
#include "mmsc/delivery/externalpages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/phonenotify.h"
#include "mmsc/delivery/shortlinks.h"
#include "platform/acct/oxelacct.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/binders.h"
#include "store/storesettings.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;

// Checks external push from its smallest pieces up to a whole delivery. The plain tests call the
// encoders and formatters directly and pass hex to helpers that run an outside program and return
// its reading as text. ExternalDeliverTest drives DeliverMMSMessage and judges it by the files
// left in its temporary folder: pages in MMSCDATA, jobs in the queue folders. Its tests call
// Configure first, which writes and loads the settings, then Deliver, then the file readers. This
// store name is the message's path below MMSCDATA, so it returns in page names and links.
const char kStoreName[] = "20261217/15/0A1B2C3D";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// wbxml2xml's XML of a WBXML document given as hex.
std::string WbxmlToXml(const std::string& hex) {
  // Mode 0 asks for compact output, as indentation could break searches for text right between its
  // tags, such as >Ann - Hi<. A failed run is not fatal here; the caller's own searches then fail
  // too.
  testsupport::TempDir dir;
  std::string in = dir.File("si.wbxml"), xml = dir.File("si.xml");
  EXPECT_TRUE(testsupport::WriteFileText(in, FromHexText(hex)));
  ProcessResult r = RunProcess({"wbxml2xml", "-m", "0", "-o", xml, in});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string text;
  testsupport::ReadFileText(xml, &text);
  return text;
}

// tshark's verbose view of a push PDU sent as UDP from 9200 to 2948.
std::string Tshark(const std::string& hex) {
  testsupport::TempDir dir;
  std::string octets = FromHexText(hex);
  std::string dump;
  char line[32];
  for (size_t i = 0; i < octets.size(); i += 16) {
    snprintf(line, sizeof line, "%06zx ", i);
    dump += line;
    for (size_t j = i; j < octets.size() && j < i + 16; ++j) {
      // The cast keeps octets from 80 up to two digits: where char is signed, 84 would widen and
      // print as ffffff84.
      snprintf(line, sizeof line, " %02x", static_cast<unsigned char>(octets[j]));
      dump += line;
    }
    dump += "\n";
  }
  std::string text = dir.File("pdu.txt"), pcap = dir.File("pdu.pcap");
  EXPECT_TRUE(testsupport::WriteFileText(text, dump));
  ProcessResult r = RunProcess({"text2pcap", "-q", "-u", "9200,2948", text, pcap});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = RunProcess({"tshark", "-n", "-r", pcap, "-V", "-O", "wsp,wbxml"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // tshark can end with code 0 on a packet it cannot dissect to the end and just mark it in its
  // text, so the exit code is not enough.
  EXPECT_FALSE(Has(r.out, "Malformed")) << r.out;
  return r.out;
}

// Python's reading of one SMS: GSM septets behind a header of udh_octets
// (fill bits skipped), or UCS-2 units.
std::string ReadSms(const PageTextSms& sms) {
  // The header is not part of Data, but its length sets the fill bits that bring the first septet
  // to a septet boundary: 6 octets are 48 bits and need 1 more, 7 octets are 56 bits and need
  // none.
  int udh = static_cast<int>(sms.UDH.size() / 2);
  // Rounding up to octets can leave seven zero bits that look like a septet: 8 septets after 1
  // fill bit are 57 bits, sent as 64, and 63 / 7 reads 9, so a last zero septet is dropped.
  // Septets are read as ASCII codes, so GSM texts given here must use characters with the same
  // code in both alphabets.
  return Python(
      "import sys\n"
      "data, dcs, udh, binary = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == '1'\n"
      "if dcs == 8:\n"
      "  sys.stdout.write(bytes.fromhex(data).decode('utf-16-be'))\n"
      "elif not binary:\n"
      "  sys.stdout.write(data)\n"
      "else:\n"
      "  octets = bytes.fromhex(data)\n"
      "  fill = (7 - (udh * 8) % 7) % 7\n"
      "  bits = int.from_bytes(octets, 'little')\n"
      "  n = (len(octets) * 8 - fill) // 7\n"
      "  s = ''.join(chr((bits >> (fill + 7 * i)) & 0x7f) for i in range(n))\n"
      "  if (len(octets) * 8 - fill) % 7 == 0 and s.endswith('\\x00'): s = s[:-1]\n"
      "  sys.stdout.write(s)\n",
      {sms.Data, std::to_string(sms.Dcs), std::to_string(udh), sms.Binary ? "1" : "0"});
}

TEST(ExternalPages, ServiceIndicationReadByWbxml2xmlAndTshark) {
  struct Case {
    const char* address;
    const char* token;
    const char* href;
  } cases[] = {
      {"http://www.example.com/a.WML?id=1", "0D", "http://www.example.com/a.WML?id=1"},
      {"http://mmsc.example.com:8080/a.WML", "0C", "http://mmsc.example.com:8080/a.WML"},
      {"https://www.example.com/b", "0F", "https://www.example.com/b"},
      {"https://mmsc.example.com/b", "0E", "https://mmsc.example.com/b"},
      {"ftp://x/y", "0C", "http://ftp://x/y"},
  };
  for (const Case& c : cases) {
    std::string doc = ServiceIndicationHex(c.address, "Ann & <Bob> - Hi\r\nthere");
    EXPECT_EQ(doc.substr(0, 14), std::string("02056A0045C6") + c.token) << c.address;
    std::string xml = WbxmlToXml(doc);
    EXPECT_TRUE(Has(xml, std::string("href=\"") + c.href + "\"")) << xml;
    EXPECT_TRUE(Has(xml, "Ann &amp; &lt;Bob&gt; - Hi  there")) << xml;
  }
  // A connectionless WSP PDU opens with the transaction id and then the PDU type, 06 for a push.
  // The id is chosen here, so tshark must show the same 0x2a.
  std::string push = ServiceIndicationPushHex(0x2A, ServiceIndicationHex("http://mmsc.example.com/x", "Hello"));
  EXPECT_EQ(push.substr(0, 4), "2A06");
  std::string view = Tshark(push);
  EXPECT_TRUE(Has(view, "application/vnd.wap.sic")) << view;
  EXPECT_TRUE(Has(view, "0x2a")) << view;
}

TEST(ExternalPages, SmsTextsKeepEveryCharacterAtTheSegmentBorders) {
  std::string gsm;
  for (int i = 0; i < 161; ++i) gsm += static_cast<char>('a' + i % 26);
  // An SMS carries 140 octets. The header with an 8-bit reference takes 6 and leaves 1072 bits,
  // room for 153 septets; the 16-bit one takes 7 and leaves 1064 bits, exactly 152. The short
  // header keeps just the low octet 7B of the reference 0C7B. Its last two octets are the number
  // of segments and the place of this one.
  struct Case {
    bool concat16;
    size_t first, second;
    const char* udh1;
  } cases[] = {{false, 153, 8, "0500037B0201"}, {true, 152, 9, "0608040C7B0201"}};
  for (const Case& c : cases) {
    std::vector<PageTextSms> parts = SplitPageTextSms(gsm, 0x0C7B, c.concat16, false);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].UDH, c.udh1);
    std::string a = ReadSms(parts[0]), b = ReadSms(parts[1]);
    EXPECT_EQ(a.size(), c.first);
    EXPECT_EQ(b.size(), c.second);
    EXPECT_EQ(a + b, gsm);
    EXPECT_EQ(parts[1].Dcs, 0);
  }
  // 160 characters, or any length sent as is: one plain text.
  std::vector<PageTextSms> one = SplitPageTextSms(gsm.substr(0, 160), 1, false, false);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FALSE(one[0].Binary);
  EXPECT_EQ(ReadSms(one[0]), gsm.substr(0, 160));
  EXPECT_EQ(SplitPageTextSms(gsm, 1, false, true).size(), 1u);
  // An escape pair at the border moves whole into the next segment.
  std::string euro = std::string(152, 'x') + "\xE2\x82\xAC" + std::string(10, 'y');
  // The euro sign takes two septets, so the text counts 152 + 2 + 10 = 164 and must be split. The
  // first segment has room for 153, but the pair would fill places 153 and 154, so the segment
  // ends one septet early.
  std::vector<PageTextSms> border = SplitPageTextSms(euro, 1, false, false);
  ASSERT_EQ(border.size(), 2u);
  EXPECT_EQ(ReadSms(border[0]), std::string(152, 'x'));

  // UCS-2: 70 characters in one, 71 in 67 + 4 (66 + 5 with 16-bit references).
  std::string cyr;
  for (int i = 0; i < 71; ++i) cyr += "\xD0\x96";
  // This letter takes two bytes in UTF-8 and two in UCS-2, so 140 bytes are 70 letters, and the
  // sizes read back are letters times two. Behind a header, 134 octets hold 67 letters and 133
  // hold 66.
  EXPECT_EQ(SplitPageTextSms(cyr.substr(0, 140), 1, false, false).size(), 1u);
  std::vector<PageTextSms> u = SplitPageTextSms(cyr, 5, false, false);
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].Dcs, 8);
  EXPECT_EQ(u[0].UDH, "0500030502" "01");
  EXPECT_EQ(ReadSms(u[0]) + ReadSms(u[1]), cyr);
  EXPECT_EQ(ReadSms(u[0]).size(), 67u * 2);
  std::vector<PageTextSms> u16 = SplitPageTextSms(cyr, 5, true, false);
  ASSERT_EQ(u16.size(), 2u);
  EXPECT_EQ(ReadSms(u16[1]).size(), 5u * 2);
}

TEST(ExternalPages, PageAddressAndSenderRules) {
  // A bare + in a query value would be read as a blank, so the id is escaped, with small hex
  // digits. The port is left out when it is the scheme's own, 80 for http and 443 for https.
  EXPECT_EQ(ExternalPageAddress("mmsc.example.com", 80, false, kStoreName, ".WML", "+44 77/x"),
            "http://mmsc.example.com/20261217/15/0A1B2C3D.WML?id=%2b44%2077%2fx");
  EXPECT_EQ(ExternalPageAddress("mmsc.example.com", 8080, false, kStoreName, ".wml", "+1"),
            "http://mmsc.example.com:8080/20261217/15/0A1B2C3D.wml?id=%2b1");
  EXPECT_EQ(ExternalPageAddress("h", 443, true, "s", ".WML", "1"), "https://h/s.WML?id=1");

  // The two results part where the name is empty and given is false: VASP:shop goes on the page
  // but not in the text, ann goes in the text but not on the page.
  struct Case {
    const char* name;
    const char* from;
    bool given;
    const char* page;
    const char* text;
  } cases[] = {
      {"Ann", "+15550001", true, "Ann (+15550001)", "Ann - Hi"},
      {"", "+15550001", true, "+15550001", "+15550001 - Hi"},
      {"", "VASP:shop", false, "VASP:shop", "Hi"},
      {"Shop", "VASP:shop", false, "Shop (VASP:shop)", "Shop - Hi"},
      {"", "ann", false, "", "ann - Hi"},
      {"", "", false, "", "Hi"},
  };
  for (const Case& c : cases) {
    ExternalSender s{c.name, c.from, c.given};
    EXPECT_EQ(ExternalPageSenderText(s), c.page) << c.from;
    EXPECT_EQ(ExternalNotifyText(s, "Hi"), c.text) << c.from;
  }
}

TEST(ExternalPages, SenderAndSubjectBlocks) {
  // A kept block loses its markers with the blanks and line end behind them, so a marker on its
  // own line leaves no empty line. An empty block goes with its contents. A begin marker without
  // an end is removed alone, and a lone end marker stays. @@FROM@@ itself is not filled in at this
  // step.
  struct Case {
    const char* in;
    bool empty;
    const char* out;
  } cases[] = {
      {"a @@BEGINFROM@@  \r\nF=@@FROM@@\r\n@@ENDFROM@@\r\nb", false, "a F=@@FROM@@\r\nb"},
      {"a @@BEGINFROM@@  \r\nF=@@FROM@@\r\n@@ENDFROM@@\r\nb", true, "a b"},
      {"a @@beginfrom@@ F @@ENDFROM@@ b", true, "a b"},
      {"a @@BEGINFROM@@ F b", true, "a F b"},
      {"a @@ENDFROM@@ F b", true, "a @@ENDFROM@@ F b"},
      {"no markers", true, "no markers"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ApplyTemplateBlock(c.in, "@@BEGINFROM@@", "@@ENDFROM@@", c.empty), c.out) << c.in;

  // The list closes with an empty string: the written zero ends the last option and the literal's
  // own zero follows it. MMWAPTemplate-Bad has no = and Other lacks the prefix, so neither fills a
  // tag. Values go in as markup, unescaped.
  const char options[] = "MMWAPTemplate-Shop=<b>Corner</b>\0MMWAPURLOnly=No\0MMWAPTemplate-Bad\0Other=1\0";
  EXPECT_EQ(ApplyTemplateOptions("x @@Shop@@ @@Shop@@ @@Other@@", options), "x <b>Corner</b> <b>Corner</b> @@Other@@");
}

// The whole branch through the delivery call.
class ExternalDeliverTest : public ::testing::Test {
 protected:
  // The data folder, INI names and delivery phases belong to the process, not to the fixture, so
  // they are set anew for each test.
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    sqlSMSCMessageIdCloseAll();
    UsePhoneNotificationPhase();
    UseExternalPushPhase();
  }
  // Members are destroyed after TearDown, so dir_ still exists while stores are closed. A phase or
  // short link entry left in place would act on the next test in the same process.
  void TearDown() override {
    SetMmsDeliveryPhase(MmsRecipientKind::Phone, nullptr);
    SetMmsDeliveryPhase(MmsRecipientKind::ExternalPush, nullptr);
    SetShortURLEntriesForTest(nullptr, nullptr);
    ResetMmsRoutingCaches();
    sqlSMSCMessageIdCloseAll();
  }
  // The extra text follows HostName, so it continues [MMSC] until it opens a section of its own.
  // Both files must be written before the reload reads them. A second call replaces them, so a
  // setting not repeated is gone.
  void Configure(const std::string& mmsc, const std::string& smsgw = "") {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"),
                                           "[MMSC]\r\nHostName=mmsc.example.com\r\n" + mmsc));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n" + smsgw));
    ReloadMmscSettings();
    ReloadStoreSettings();
    ResetMmsRoutingCaches();
  }
  // The pdu_headers text is spliced into the middle of a JSON list, so it must end with a comma.
  int Deliver(const std::vector<std::string>& entries, const char* submitter = "+15550001",
              const char* from = "+15550001/TYPE=PLMN", const char* name = "Ann",
              const std::string& options = std::string(), const std::string& pdu_headers = R"(["Subject","Hi"],)") {
    std::vector<char*> list;
    for (const std::string& e : entries) {
      // The delivery call takes a list of writable blocks, so each entry is copied with its
      // closing zero and given back with GWfree after the call.
      char* block = static_cast<char*>(GWmalloc(e.size() + 1));
      memcpy(block, e.c_str(), e.size() + 1);
      list.push_back(block);
    }
    std::vector<uint8_t> pdu = BuildMmsPdu(
        R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T1"],)"
        R"(["X-Mms-MMS-Version","1.2"],["From",null],["To","+15550002/TYPE=PLMN"],)" +
        pdu_headers + R"(["Content-Type","text/plain"]],"body":"48656c6c6f20262074686572652021"})");
    char error[kDeliverErrorTextSize];
    // The options go as a bare pointer without a length, so the string must already hold the zeros
    // between options and the empty one at the end.
    int r = DeliverMMSMessage(list.data(), static_cast<int>(list.size()), submitter, from, name, "127.0.0.1", "test",
                              7, kStoreName, "id-1", 0, 0, pdu.data(), static_cast<int>(pdu.size()),
                              options.empty() ? nullptr : options.c_str(), error, nullptr, nullptr);
    for (char* block : list) GWfree(block);
    return r;
  }
  std::vector<std::string> Files(const std::string& folder, const char* pattern = nullptr) {
    std::vector<std::string> texts;
    for (const std::string& n : ListFolder(dir_.File(folder).c_str(), pattern, EntryKind::Files)) {
      std::string text;
      testsupport::ReadFileText(dir_.File(folder + "/" + n), &text);
      texts.push_back(text);
    }
    return texts;
  }
  // Every queued file of the gateway queue's MMSC folders.
  std::vector<std::string> QueueFiles() {
    std::vector<std::string> texts;
    for (const std::string& f : ListFolder(dir_.File("Q").c_str(), "MMSQ__*", EntryKind::Folders)) {
      std::vector<std::string> more = Files("Q/" + f);
      texts.insert(texts.end(), more.begin(), more.end());
    }
    return texts;
  }
  void ClearQueue() {
    for (const std::string& f : ListFolder(dir_.File("Q").c_str(), "MMSQ__*", EntryKind::Folders))
      for (const std::string& n : ListFolder(dir_.File("Q/" + f).c_str(), nullptr, EntryKind::Files))
        unlink(dir_.File("Q/" + f + "/" + n).c_str());
  }
  // Searching with the line end in front keeps the key from matching inside a longer one; a key on
  // the very first line is therefore not found. The 3 skips CR, LF and =. A missing key and an
  // empty value both give an empty text.
  std::string Value(const std::string& text, const std::string& key) {
    size_t at = text.find("\r\n" + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 3;
    return text.substr(at, text.find("\r\n", at) - at);
  }
  std::string Page(const char* extension) {
    std::string text;
    testsupport::ReadFileText(dir_.File(std::string("MMSCDATA/") + kStoreName + extension), &text);
    return text;
  }
  // xmllint reads the page as XML without complaint.
  void Lint(const char* extension) {
    // The --nonet option keeps xmllint from fetching a DTD. It can warn on stderr and still end
    // with 0, so that text has to be empty as well.
    ProcessResult r = RunProcess(
        {"xmllint", "--noout", "--nonet", dir_.File(std::string("MMSCDATA/") + kStoreName + extension)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "") << Page(extension);
  }
  void WriteStoreFile(const std::string& name, const std::string& text) {
    CreateFolders(dir_.File("MMSCDATA").c_str(), false);
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSCDATA/" + name), text));
  }

  testsupport::TempDir dir_;
};

TEST_F(ExternalDeliverTest, WapPushThroughTheGatewayQueueAndPagesThatParse) {
  Configure("WebPort=8080\r\n");
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=WAPP"}), 1);
  Lint(".WML");
  Lint(".HTM");
  std::string wml = Page(".WML");
  EXPECT_TRUE(Has(wml, "<b>From:</b> Ann (+15550001)<br/>")) << wml;
  EXPECT_TRUE(Has(wml, "Hello &amp; there !")) << wml;
  EXPECT_TRUE(Has(Page(".HTM"), "<title>Hi</title>"));
  std::vector<std::string> sms = Files("Q/MMSQ__");
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_EQ(Value(sms[0], "PhoneNumber"), "+15550002");
  // The header ends with the destination port 0B84 = 2948 and the source port 23F0 = 9200, the
  // pair Tshark uses for the same octets.
  EXPECT_EQ(Value(sms[0], "UDH"), "0605040B8423F0");
  std::string push = Value(sms[0], "Data");
  std::string view = Tshark(push);
  EXPECT_TRUE(Has(view, "application/vnd.wap.sic")) << view;
  // Push headers come before the document, so it is cut out from its fixed opening. A miss has to
  // be fatal, because substr from npos throws.
  size_t doc = push.find("02056A0045C6");
  ASSERT_NE(doc, std::string::npos);
  std::string xml = WbxmlToXml(push.substr(doc));
  EXPECT_TRUE(Has(xml, "href=\"http://mmsc.example.com:8080/20261217/15/0A1B2C3D.WML?id=%2b15550002\"")) << xml;
  EXPECT_TRUE(Has(xml, ">Ann - Hi<")) << xml;
  std::string status;
  testsupport::ReadFileText(dir_.File(std::string("MMSCDATA/") + kStoreName + ".INI"), &status);
  EXPECT_TRUE(Has(status, "[Recipient Status]\r\n+15550002=Pending\r\n")) << status;
  EXPECT_TRUE(Has(status, "+15550002=1.0\r\n")) << status;
}

// The push proxy gateway's address is kept for the life of the process, so
// each road has a test (and a process) of its own.
TEST_F(ExternalDeliverTest, PushProxyRoad) {
  Configure("WebPort=80\r\n[WAPPPG]\r\nURL=http://127.0.0.1:1/pap\r\n");
  ASSERT_EQ(Deliver({"+15550002/TYPE=WAPP"}), 1);
  std::vector<std::string> jobs = Files("OUTPPGQ");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(Value(jobs[0], "ContentType"), "application/vnd.wap.sic");
  EXPECT_TRUE(Has(WbxmlToXml(Value(jobs[0], "Data")), "href=\"http://mmsc.example.com/20261217/15/0A1B2C3D.WML"));
}

TEST_F(ExternalDeliverTest, IpRoad) {
  Configure("[IPNotify]\r\n+15550003=127.0.0.1\r\n");
  ASSERT_EQ(Deliver({"+15550003/TYPE=WAPP"}), 1);
  std::vector<std::string> ipn = Files("IPNOTIFY");
  ASSERT_EQ(ipn.size(), 1u);
  EXPECT_EQ(Value(ipn[0], "MessageID"), kStoreName);
  // Called for its own checks that tshark reads the octets and finds nothing malformed; the view
  // itself is not needed.
  Tshark(Value(ipn[0], "PushData"));
}

// A VASP submitter without From is on the page but not in the text; the
// text carries the short link when the SQL store can make one, else the
// whole address.
TEST_F(ExternalDeliverTest, SmsTextWithShortLinkOrFullAddress) {
  Configure("WebPort=8080\r\n");
  ASSERT_TRUE(LoadSQLLibrary());
  ASSERT_EQ(Deliver({"+15550002/TYPE=SMSP"}, "VASP:shop", "", ""), 1);
  EXPECT_TRUE(Has(Page(".WML"), "<b>From:</b> VASP:shop<br/>")) << Page(".WML");
  // A VASP user's messages can go to a queue folder named after the user, so the search is not
  // limited to MMSQ__.
  std::vector<std::string> sms = QueueFiles();
  ASSERT_EQ(sms.size(), 1u);
  std::string data = Value(sms[0], "Data");
  // The fixed part is 35 characters: 3 for "Hi ", 28 for scheme, host and port, 4 for /MZ/. What
  // follows is the key looked up in the store, which gives back path and query without the host.
  ASSERT_EQ(data.substr(0, 35), "Hi http://mmsc.example.com:8080/MZ/") << data;
  EXPECT_EQ(Value(sms[0], "Binary"), "");
  char target[OXELDB_TARGET_SIZE] = "";
  ASSERT_TRUE(Oxeldb.sqlShortURLGet(data.substr(35).c_str(), target));
  EXPECT_EQ(std::string(target), "/20261217/15/0A1B2C3D.WML?id=%2b15550002");

  // Without a store that takes the link, the whole address goes.
  SetShortURLEntriesForTest([](const char*, char*) { return 0; }, [](const char*, const char*) { return 0; });
  ClearQueue();
  ASSERT_EQ(Deliver({"+15550002/TYPE=SMSP"}, "VASP:shop", "", ""), 1);
  sms = QueueFiles();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_EQ(Value(sms[0], "Data"), "Hi http://mmsc.example.com:8080/20261217/15/0A1B2C3D.WML?id=%2b15550002");
}

TEST_F(ExternalDeliverTest, LongTextGoesAsSegmentsAndUrlOnlyNotifiesNobody) {
  Configure("", "ConcatRef16Bit=Yes\r\n");
  // With both entries refusing, the full address stays in the text: 12 characters of sender, 150
  // of subject, a blank and 68 of address make 231, split as 152 + 79.
  SetShortURLEntriesForTest([](const char*, char*) { return 0; }, [](const char*, const char*) { return 0; });
  std::string subject(150, 's');
  ASSERT_EQ(Deliver({"+15550002/TYPE=SMSP"}, "+15550001", "+15550001/TYPE=PLMN", "", "",
                    R"(["Subject",")" + subject + R"("],)"),
            1);
  std::vector<std::string> parts = Files("Q/MMSQ__", "SAR-*");
  ASSERT_EQ(parts.size(), 2u);
  std::string texts[2];
  for (const std::string& p : parts) {
    std::string udh = Value(p, "UDH");
    EXPECT_EQ(udh.substr(0, 6), "060804") << p;
    EXPECT_EQ(Value(p, "dcs"), "00");
    EXPECT_EQ(Value(p, "Binary"), "1");
    // Segments are placed by their number, not by the order of the listing. Digits 12 and 13 are
    // the seventh and last header octet, behind the two reference octets and the total.
    int number = std::stoi(udh.substr(12, 2), nullptr, 16);
    ASSERT_TRUE(number == 1 || number == 2) << udh;
    texts[number - 1] = ReadSms(PageTextSms{Value(p, "Data"), udh, 0, true});
  }
  // Python reads the segments back into the whole text, none lost.
  EXPECT_EQ(texts[0].size(), 152u);
  EXPECT_EQ(texts[0] + texts[1],
            "+15550001 - " + subject + " http://mmsc.example.com:8080/20261217/15/0A1B2C3D.WML?id=%2b15550002");

  Configure("");
  // The length is given because a string built from a bare literal stops at its first zero. 18
  // counts the 16 characters, the zero that ends them and the literal's own.
  std::string options("MMWAPURLOnly=Yes\0", 18);
  options += '\0';
  for (const std::string& n : ListFolder(dir_.File("Q/MMSQ__").c_str(), nullptr, EntryKind::Files))
    unlink(dir_.File("Q/MMSQ__/" + n).c_str());
  ASSERT_EQ(Deliver({"+15550002/TYPE=WAPP"}, "+15550001", "+15550001/TYPE=PLMN", "Ann", options), 1);
  EXPECT_TRUE(Files("Q/MMSQ__").empty());
  EXPECT_FALSE(Page(".WML").empty());
  EXPECT_FALSE(Page(".HTM").empty());
}

TEST_F(ExternalDeliverTest, TemplatesFromFilesWithAndWithoutMarkers) {
  Configure("");
  // A named template of its own format with an option tag.
  WriteStoreFile("shop.xml",
                 "<shop><h>@@SUBJECT@@ @@Corner@@</h>@@BEGINFROM@@<f>@@FROM@@</f>@@ENDFROM@@"
                 "@@BEGINTEXT@@<t>@@TEXT@@</t>@@ENDTEXT@@@@BEGINCONTENT@@<c/>@@ENDCONTENT@@</shop>\r\n");
  std::string options("MMWAPTemplate-Corner=<b>x</b>\0", 30);
  options += '\0';
  // The name after WAPP: picks the template in the store, and its extension becomes that of the
  // page.
  ASSERT_EQ(Deliver({"+15550002/TYPE=WAPP:shop.xml"}, "+15550001", "+15550001/TYPE=PLMN", "", options), 1);
  std::string page = Page(".xml");
  // The option goes in as markup while the message text is escaped. The sender has no name, so the
  // bare number stands, and the content block vanishes with its <c/> because the message holds
  // nothing but text.
  EXPECT_EQ(page, "<shop><h>Hi <b>x</b></h><f>+15550001</f><t>Hello &amp; there !</t></shop>\r\n") << page;

  // A name that is no file of the store falls back to the default names
  // and ".WML"; a default template without markers gives the fixed page.
  WriteStoreFile("mmwap-template.wml", "<wml>@@Corner@@ no markers</wml>");
  WriteStoreFile("MMWAP-TEMPLATE.HTM", "<html>@@BEGINTEXT@@ only</html>");
  // The file ../MMSC.INI does exist, one level above the store, and is still not taken as a
  // template. The & in the name must be escaped for the page to parse.
  ASSERT_EQ(Deliver({"+15550002/TYPE=WAPP:../MMSC.INI"}, "+15550001", "+15550001/TYPE=PLMN", "Ann & Co", options),
            1);
  Lint(".WML");
  std::string fixed = Page(".WML");
  EXPECT_TRUE(Has(fixed, "<b>From:</b> Ann &amp; Co (+15550001)<br/>")) << fixed;
  EXPECT_TRUE(Has(fixed, "<b>Subject:</b> Hi\r\n<br/>")) << fixed;
  EXPECT_TRUE(Has(fixed, "Hello &amp; there !")) << fixed;
  EXPECT_EQ(Page(".HTM"), "");
}

}  // namespace
