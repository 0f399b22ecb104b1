// A phone without MMS end to end: a message posted to the real mmsc (curl,
// a PDU from tests/peers/mms_pdu.py) for a recipient routed to an SMS route
// becomes pages in the MMS-as-SMS store that xmllint reads, with the text
// and an image preview; the real oxelhub on the same data folder takes the
// SMS with the code on its send API and queues it; the status file reads
// with Python's configparser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/e2e/mmsc_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;

// Each test drives real server processes and then judges them by the files they leave in a shared
// data folder. The request is described as JSON on a Python script's standard input, written as a
// PDU, and posted with curl to the local system address, whose password comes from the ini text.
// The first test gives the hub and the mmsc one folder, starts the hub before the mmsc, and stops
// both before it reads the store and the queue. The second runs the mmsc alone and takes the page
// name out of the queued push.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Puts the JPEG into the JSON as text. The loop variable is unsigned so that a byte such as 0xFF
// gives the indexes 15 and 15; with a signed char the shift would give a negative index.
std::string HexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

TEST(MmsSmsPages, LegacyPhoneGetsPagesAndTheGatewayTakesTheCode) {
  MmscRun mmsc;
  HubRun hub;
  // Has to come before either Start: the hub gets no WriteIni of its own here and runs on the
  // settings written through the mmsc's.
  hub.data_ = mmsc.data_;
  // The hub's web port goes into the shared settings, where the mmsc can find the send API.
  // LocalSystemPassword is the value that the posted URL repeats after "localsystem=".
  mmsc.WriteIni("WebPort=" + std::to_string(hub.web_port_) + "\r\nIPAddress=127.0.0.1\r\nLocalSystemPassword=lsPw\r\n",
                "HostName=mmsc.example.com\r\nDomainName=example.com\r\n");
  // The folder's name is the route name in the recipient "/TYPE=SMS::legacy", and it must exist
  // before VASP.INI can be written into it.
  ASSERT_TRUE(CreateFolders(mmsc.DataFile("VASPOUT/legacy").c_str(), false));
  ASSERT_TRUE(testsupport::WriteFileText(mmsc.DataFile("VASPOUT/legacy/VASP.INI"),
                                         "[VASP]\r\nProtocol=SMS\r\n[MMSSMS]\r\nServerURL=http://mms.example.com\r\n"));
  ASSERT_TRUE(hub.Start());
  ASSERT_TRUE(mmsc.Start());

  testsupport::TempDir work;
  ProcessResult img = RunProcess({"convert", "-size", "120x90", "xc:red", work.File("red.jpg")});
  ASSERT_EQ(img.exit_code, 0) << img.err;
  std::string jpeg;
  ASSERT_TRUE(testsupport::ReadFileText(work.File("red.jpg"), &jpeg));
  std::string pdu = work.File("send.mms");
  // The raw literal is cut in two so that the image's hex digits can be put between the halves.
  // The "&" in the text is there to show later that the pages escape it.
  ProcessResult b = RunProcess(
      {"python3", testsupport::PeersDir() + "/mms_pdu.py", "build", pdu},
      R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T1"],["X-Mms-MMS-Version","1.2"],)"
      R"(["From","+15550001/TYPE=PLMN"],["To","+447700900123/TYPE=SMS::legacy"],["Subject","Holiday"],)"
      R"(["X-Mms-Delivery-Report","Yes"],["Content-Type","application/vnd.wap.multipart.mixed"]],)"
      R"("parts":[{"content_type":"text/plain","data":"Greetings & sun"},)"
      R"({"content_type":"image/jpeg","headers":[["Content-Location","red.jpg"]],"data":{"hex":")" +
          HexOf(jpeg) + R"("}}]})");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  // The reply body goes to a file with -o, so standard output holds just the status code from -w
  // and can be compared whole.
  ProcessResult r = RunProcess({"curl", "-s", "-o", work.File("conf.mms"), "-w", "%{http_code}", "-H",
                                "Content-Type: application/vnd.wap.mms-message", "--data-binary", "@" + pdu,
                                "http://127.0.0.1:" + std::to_string(mmsc.web_port_) + "/localsystem=lsPw"});
  ASSERT_EQ(r.out, "200") << r.err;
  // Both processes are stopped first so that the folders are read at rest.
  mmsc.Stop();
  hub.Stop();

  // The store: one code folder with the pages and the status file.
  std::string store = mmsc.DataFile("MMSSMS");
  // Holds paths of two folder levels, such as "ab/cd", from which the code "abcd" is put together
  // further down. The file name 900123 is the last six digits of 447700900123.
  std::vector<std::string> found;
  for (const std::string& a : ListFolder(store.c_str(), nullptr, EntryKind::Folders))
    for (const std::string& c : ListFolder((store + "/" + a).c_str(), nullptr, EntryKind::Folders))
      if (PathIsFile((store + "/" + a + "/" + c + "/900123.INI").c_str())) found.push_back(a + "/" + c);
  // Must stop the test on any other count, since found[0] is used from here on.
  ASSERT_EQ(found.size(), 1u) << mmsc.process_.Output();
  std::string base = store + "/" + found[0] + "/900123";
  for (const char* ext : {".WML", ".HTM"}) {
    // xmllint can print warnings and still exit with 0, so its error output has to be empty as
    // well. --nonet keeps it from fetching a DTD over the network.
    ProcessResult lint = RunProcess({"xmllint", "--noout", "--nonet", base + ext});
    EXPECT_EQ(lint.exit_code, 0) << lint.err;
    EXPECT_EQ(lint.err, "");
    std::string page;
    testsupport::ReadFileText(base + ext, &page);
    EXPECT_TRUE(Has(page, "Greetings &amp; sun")) << page;
    // The number's "+" is written %2B, as a bare plus in a query reads as a space, and the "&"
    // between parameters is escaped for XML. The text ends at "Code=", so the code's value is not
    // compared here.
    EXPECT_TRUE(Has(page, "<img src=\"red-1-small.jpg?PhoneNumber=%2B447700900123&amp;Code=")) << page;
  }
  // Exits with 0 when the preview can be read as an image, which its mere presence would not show.
  ProcessResult id = RunProcess({"identify", base + "/red-1-small.jpg"});
  EXPECT_EQ(id.exit_code, 0) << id.err;
  // Interpolation is off so that a "%" in a value is plain text, and optionxform keeps the case of
  // the keys. With -c, argv[0] is "-c" itself and the path is argv[1].
  std::string ini = RunProcess({"python3", "-c",
                                "import configparser, sys\n"
                                "c = configparser.ConfigParser(interpolation=None)\n"
                                "c.optionxform = str\n"
                                "c.read(sys.argv[1])\n"
                                "print(c['Message']['Status'], c['Message']['Recipient'], c['Message']['Subject'],"
                                " c['Message']['DeliveryNotification'])\n",
                                base + ".INI"})
                        .out;
  EXPECT_EQ(ini, "Pending +447700900123 Holiday Yes\n");

  // The gateway queued the text it took on its send API.
  std::string code = found[0].substr(0, 2) + found[0].substr(3, 2);
  std::vector<std::string> texts;
  std::string q = mmsc.DataFile("Q");
  for (const std::string& name : ListFolder(q.c_str(), nullptr, EntryKind::Files)) {
    std::string text;
    testsupport::ReadFileText(q + "/" + name, &text);
    texts.push_back(text);
  }
  ASSERT_EQ(texts.size(), 1u) << hub.process_.Output();
  EXPECT_TRUE(Has(texts[0], "PhoneNumber=+447700900123\r\n")) << texts[0];
  // Runs to the line end with the code taken from the folder names, so it ties the SMS to the very
  // pages found above. The sender stands without its "/TYPE=PLMN".
  EXPECT_TRUE(Has(texts[0], "Data=Multimedia message from +15550001.  To view, go to http://mms.example.com and "
                            "enter code number " + code + ".\r\n"))
      << texts[0];
}

}  // namespace

namespace {

// An external user routed "/TYPE=WAPP" on the real mmsc: the pages lie
// beside the stored message, read by xmllint; the WAP push waits in the
// gateway queue, and wbxml2xml reads its indication with the page address.
TEST(MmsSmsPages, ExternalUserGetsPagesAndAPushWithTheAddress) {
  MmscRun mmsc;
  mmsc.WriteIni("LocalSystemPassword=lsPw\r\n", "HostName=mmsc.example.com\r\n");
  ASSERT_TRUE(mmsc.Start());
  testsupport::TempDir work;
  std::string pdu = work.File("send.mms");
  ProcessResult b = RunProcess(
      {"python3", testsupport::PeersDir() + "/mms_pdu.py", "build", pdu},
      R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T2"],["X-Mms-MMS-Version","1.2"],)"
      R"(["From","+15550001/TYPE=PLMN"],["To","+15550002/TYPE=WAPP"],["Subject","Caf\u00e9 <now>"],)"
      R"(["Content-Type","text/plain"]],"body":"5365652075732074686572652021"})");
  ASSERT_EQ(b.exit_code, 0) << b.err;
  ProcessResult r = RunProcess({"curl", "-s", "-o", work.File("conf.mms"), "-w", "%{http_code}", "-H",
                                "Content-Type: application/vnd.wap.mms-message", "--data-binary", "@" + pdu,
                                "http://127.0.0.1:" + std::to_string(mmsc.web_port_) + "/localsystem=lsPw"});
  ASSERT_EQ(r.out, "200") << r.err;
  // The one queued push: its indication names the page.
  std::vector<std::string> pushes;
  std::string q = mmsc.DataFile("Q/MMSQ__");
  // The queue is listed once, straight after the reply and without waiting, so the test relies on
  // the push being queued before the mmsc answers 200.
  for (const std::string& name : ListFolder(q.c_str(), nullptr, EntryKind::Files)) {
    std::string text;
    testsupport::ReadFileText(q + "/" + name, &text);
    pushes.push_back(text);
  }
  ASSERT_EQ(pushes.size(), 1u) << mmsc.process_.Output();
  size_t at = pushes[0].find("Data=");
  ASSERT_NE(at, std::string::npos);
  // Takes what lies between "Data=", five characters, and the end of that line.
  std::string data = pushes[0].substr(at + 5, pushes[0].find("\r\n", at) - at - 5);
  // The push headers before the document are skipped by looking for the digits it begins with.
  size_t doc = data.find("02056A0045C6");
  ASSERT_NE(doc, std::string::npos) << data;
  std::string hex = data.substr(doc), octets;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) octets += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  ASSERT_TRUE(testsupport::WriteFileText(work.File("si.wbxml"), octets));
  ProcessResult x = RunProcess({"wbxml2xml", "-m", "0", "-o", work.File("si.xml"), work.File("si.wbxml")});
  ASSERT_EQ(x.exit_code, 0) << x.err;
  std::string xml;
  testsupport::ReadFileText(work.File("si.xml"), &xml);
  std::string prefix = "href=\"http://mmsc.example.com:" + std::to_string(mmsc.web_port_) + "/";
  size_t href = xml.find(prefix);
  ASSERT_NE(href, std::string::npos) << xml;
  // The accented letter must come out as the two UTF-8 octets C3 A9, and the brackets as entities.
  EXPECT_TRUE(Has(xml, "+15550001 - Caf\xC3\xA9 &lt;now&gt;")) << xml;
  // Cuts the address from the end of the host and port up to the closing quote.
  std::string path = xml.substr(href + prefix.size(), xml.find('"', href + prefix.size()) - href - prefix.size());
  std::string store = path.substr(0, path.find(".WML"));
  // Also catches an address without ".WML", where find gives npos and the whole path would be
  // taken as the name.
  ASSERT_EQ(store.size(), 20u) << path;
  for (const char* ext : {".WML", ".HTM"}) {
    ProcessResult lint = RunProcess({"xmllint", "--noout", "--nonet", mmsc.DataFile("MMSCDATA/" + store + ext)});
    EXPECT_EQ(lint.exit_code, 0) << lint.err;
    EXPECT_EQ(lint.err, "");
  }
  std::string page;
  testsupport::ReadFileText(mmsc.DataFile("MMSCDATA/" + store + ".WML"), &page);
  EXPECT_TRUE(Has(page, "See us there !")) << page;
  EXPECT_TRUE(Has(page, "<b>From:</b> +15550001<br/>")) << page;
  mmsc.Stop();
}

}  // namespace
