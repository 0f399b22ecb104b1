// Retrieval in the real mmsc program: a phone fetches a stored message on
// the web port with curl (its recipient marked once the message went out),
// and an SMS route opens the MMS-as-SMS site on its own port, where Python's
// http.client and html.parser read the login page and the message page.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/mmsc_fixture.h"
#include "tests/mmsc/connections/retrievalfiles.h"
#include "tests/support/testsupport.h"

namespace {

TEST(MmscRetrieval, APhoneFetchesItsMessageAndALegacyPhoneReadsItsPage) {
  MmscRun mmsc;
  // The laid-out message is dated 2026-01-01: housekeeping keeps it.
  mmsc.WriteIni("", "ConvertImages=No\r\nDataRetainDays=36500\r\n");
  const int site_port = testsupport::FreeLoopbackPort();
  ASSERT_TRUE(LayOutFile(mmsc.data_ + "/", "VASPOUT/legacy/VASP.INI",
                         "[VASP]\r\nProtocol=SMS\r\n\r\n[MMSSMS]\r\nServerPort=" + std::to_string(site_port) + "\r\n"));
  ASSERT_TRUE(LayOutFile(mmsc.data_ + "/", "MMSSMS/LOGIN.HTM",
                         "<html><body><!@@BeginIfError@@><p>@@ErrorMessage@@</p><!@@EndIfError@@>"
                         "<form><input name=\"PhoneNumber\" value=\"@@PhoneNumber@@\"/></form></body></html>"));
  ASSERT_TRUE(LayOutFile(mmsc.data_ + "/", "MMSSMS/41/32/900123.HTM",
                         "<html><body><p>Hello from the MMSC</p></body></html>"));
  ASSERT_TRUE(LayOutFile(mmsc.data_ + "/", "MMSSMS/41/32/900123.INI",
                         "[Message]\r\nSender=+447700900999\r\nRecipient=+447700900123\r\nStatus=Pending\r\n"));
  ASSERT_TRUE(LayOutFile(mmsc.data_ + "/", "MMSCDATA/20260101/12/0000ABCD.MMS", std::string(3000, 'x')));
  ASSERT_TRUE(LayOutFile(mmsc.data_ + "/", "MMSCDATA/20260101/12/0000ABCD.INI",
                         "[Message]\r\nSender=+447700900999\r\n\r\n[Recipient Status]\r\n+447700900123=Pending\r\n"));
  ASSERT_TRUE(mmsc.Start());

  const std::string web = "http://127.0.0.1:" + std::to_string(mmsc.web_port_);
  testsupport::ProcessResult got = testsupport::RunProcess(
      {"curl", "-s", "-w", " %{http_code} %{content_type}", web + "/20260101/12/0000ABCD.mms?id=%2B447700900123"});
  EXPECT_EQ(got.out, std::string(3000, 'x') + " 200 application/vnd.wap.mms-message") << got.err;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return Contains(mmsc.Read("MMSCDATA/20260101/12/0000ABCD.INI"), "+447700900123=Delivered"); }, 30000))
      << mmsc.Read("MMSCDATA/20260101/12/0000ABCD.INI");

  // The route worker opens the site.
  auto page = [&](const std::string& target) {
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"python3", testsupport::PeersDir() + "/site_page.py", std::to_string(site_port), target});
    return r.out;
  };
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Contains(page("/"), "STATUS 200"); }, 60000))
      << mmsc.process_.Output();
  std::string login = page("/?PhoneNumber=%2B447700900123&Code=1111");
  EXPECT_TRUE(Contains(login, "TEXT Invalid Code\nINPUT PhoneNumber=+447700900123\n")) << login;
  std::string message = page("/?PhoneNumber=%2B447700900123&Code=4132");
  EXPECT_TRUE(Contains(message, "VERSION HTTP/1.0\n")) << message;
  EXPECT_TRUE(Contains(message, "TEXT Hello from the MMSC\nCLOSED\n")) << message;
  // The page sent marks the message read in the store that wrote it.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return Contains(mmsc.Read("MMSSMS/41/32/900123.INI"), "Status=Delivered"); }, 30000))
      << mmsc.Read("MMSSMS/41/32/900123.INI");
  EXPECT_EQ(mmsc.Stop(), 0);
}

}  // namespace
