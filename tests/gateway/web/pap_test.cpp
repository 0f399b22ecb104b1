// The push access request: its refusals, its parts, the content header
// lines, and the push PDU made of them.
#include "gateway/web/pap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const std::string& text) {
  std::string hex;
  for (unsigned char c : text) {
    static const char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

const char kControl[] =
    "<?xml version=\"1.0\"?>\r\n<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 1.0//EN\" "
    "\"http://www.wapforum.org/DTD/pap_1.0.dtd\">\r\n<pap><push-message push-id=\"id-1\">"
    "<address address-value=\"WAPPUSH=+447700900123/TYPE=PLMN@ppg.example.com\"/></push-message></pap>";

std::string Request(const std::string& content_headers, const std::string& content,
                    const std::string& type = "multipart/related; boundary=asdlfkjiurwghasf",
                    const std::string& boundary = "asdlfkjiurwghasf", const std::string& control = kControl) {
  std::string body = "--" + boundary + "\r\nContent-Type: application/xml\r\n\r\n" + control + "\r\n--" + boundary +
                     "\r\n" + content_headers + "\r\n" + content + "\r\n--" + boundary + "--\r\n";
  return "POST /pap HTTP/1.1\r\nHost: x\r\nContent-Type: " + type + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(PapRequest, RefusalsNameTheirReason) {
  const std::string good_content = "Content-Type: text/plain\r\n";
  const struct {
    const char* name;
    std::string request;
    const char* reason;
  } cases[] = {
      {"GET", "GET /pap HTTP/1.0\r\n\r\n",
       "Unsupported or invalid Push Access Protocol (PAP) request - missing content type"},
      {"not multipart", "POST /pap HTTP/1.0\r\nContent-Type: text/plain\r\n\r\nhello",
       "Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart"},
      {"no boundary", Request(good_content, "x", "multipart/related"), "Multipart MIME boundary invalid or missing"},
      {"boundary not in body", Request(good_content, "x", "multipart/related; boundary=other"),
       "Invalid MIME boundary"},
      {"no recipient", Request(good_content, "x", "multipart/related; boundary=b", "b", "<pap><push-message/></pap>"),
       "No valid push recipients"},
      {"no content type", Request("X-Wap-Application-ID: 4\r\n", "x"), "Invalid push content"},
  };
  for (const auto& c : cases) {
    PapRequest pap;
    EXPECT_EQ(ParsePapRequest(c.request.data(), c.request.size(), &pap), c.reason) << c.name;
  }
  // Only one boundary, or none after the content.
  std::string one = "POST /pap HTTP/1.0\r\nContent-Type: multipart/related; boundary=b\r\n\r\n--b\r\n<pap/>";
  PapRequest pap;
  EXPECT_EQ(ParsePapRequest(one.data(), one.size(), &pap), "Closing MIME boundary not found");
  std::string two = one + "\r\n--b\r\nContent-Type: text/plain\r\n\r\nabc";
  EXPECT_EQ(ParsePapRequest(two.data(), two.size(), &pap), "Closing MIME boundary for push content part not found");
  std::string bare = one + "\r\n--b";
  EXPECT_EQ(ParsePapRequest(bare.data(), bare.size(), &pap), "Push MIME content part not found");
}

TEST(PapRequest, PartsHeadersAndContent) {
  const std::string request =
      Request("Content-Type: \"text/vnd.wap.si\"; charset=utf-8; SEC=NETWPIN; MAC=ABC\r\n"
              "X-Wap-Application-ID: x-wap-application:mms.ua\r\nX-Wap-Initiator-URI: http://init/\r\n"
              "Push-flag: 3\r\n",
              std::string("<si>\0x</si>", 10), "multipart/related; boundary=\"a b;c\"", "a b;c");
  PapRequest pap;
  ASSERT_EQ(ParsePapRequest(request.data(), request.size(), &pap), "");
  EXPECT_EQ(pap.PushId, "id-1");
  ASSERT_EQ(pap.Recipients.size(), 1u);
  EXPECT_EQ(pap.Recipients[0], "+447700900123");
  EXPECT_EQ(pap.ContentType, "text/vnd.wap.si");
  EXPECT_EQ(pap.Charset, "utf-8");
  EXPECT_EQ(pap.Sec, "NETWPIN");
  EXPECT_EQ(pap.Mac, "ABC");
  EXPECT_EQ(pap.ApplicationId, "x-wap-application:mms.ua");
  EXPECT_EQ(pap.InitiatorUri, "http://init/");
  EXPECT_EQ(pap.PushFlag, 3);
  // Without Content-length: up to the CR LF before the closing boundary,
  // NULs kept.
  EXPECT_EQ(pap.Content, std::string("<si>\0x</si>", 10));

  // A Content-length past the closing boundary is cut there.
  const std::string long_length = Request("Content-Type: text/plain\r\nContent-length: 9999\r\n", "abc");
  PapRequest cut;
  ASSERT_EQ(ParsePapRequest(long_length.data(), long_length.size(), &cut), "");
  EXPECT_EQ(cut.Content, "abc\r\n");
  EXPECT_EQ(cut.PushId, "id-1");
}

TEST(PapRequest, RecipientsAndApplicationIds) {
  EXPECT_EQ(PapRecipient("WAPPUSH=+4477/TYPE=PLMN@ppg"), "+4477");
  EXPECT_EQ(PapRecipient("wappush=10.1.2.3/type=ipv4"), "10.1.2.3");
  EXPECT_EQ(PapRecipient("4477\r\nSubmitUser=x"), "4477SubmitUser=x");
  EXPECT_EQ(PapRecipient("@ppg"), "");
  EXPECT_EQ(PapApplicationId("x-wap-application:MMS.UA"), "4");
  EXPECT_EQ(PapApplicationId("x-wap-application:wv.ua"), "10");
  EXPECT_EQ(PapApplicationId("0x10"), "16");
  EXPECT_EQ(PapApplicationId("0x0"), "");
  EXPECT_EQ(PapApplicationId("com.example.app"), "com.example.app");
}

TEST(PapPush, HeadersOfThePdu) {
  const struct {
    const char* name;
    PapRequest pap;
    std::string hex;
  } cases[] = {
      {"plain text without headers", [] { PapRequest p; p.ContentType = "text/plain"; p.Content = "hi"; return p; }(),
       "070601" "83" + Hex("hi")},
      {"mms.ua application id", [] { PapRequest p; p.ContentType = "text/plain"; p.ApplicationId = "x-wap-application:mms.ua"; p.Content = "A"; return p; }(),
       "070603" "83" "AF84" "41"},
      {"0x10 application id", [] { PapRequest p; p.ContentType = "text/plain"; p.ApplicationId = "0x10"; p.Content = "A"; return p; }(),
       "070603" "83" "AF90" "41"},
      {"text application id", [] { PapRequest p; p.ContentType = "text/plain"; p.ApplicationId = "a.b"; p.Content = "A"; return p; }(),
       "070606" "83" "AF" + Hex("a.b") + "00" "41"},
      {"charset, SEC and MAC", [] { PapRequest p; p.ContentType = "application/vnd.wap.connectivity-wbxml"; p.Charset = "utf-8"; p.Sec = "netwpin"; p.Mac = "AB"; p.Content = "B"; return p; }(),
       "07060A" "09" "B6" "81EA" "9180" "92" + Hex("AB") + "00" "42"},
      {"type sent as text, initiator and flag", [] { PapRequest p; p.ContentType = "application/vnd.wap.mms-message"; p.InitiatorUri = "u"; p.PushFlag = 1; p.Content = "C"; return p; }(),
       "0706" "25" + Hex("application/vnd.wap.mms-message") + "00" "B1" + Hex("u") + "00" "B481" "43"},
  };
  for (const auto& c : cases) {
    std::string hex;
    EXPECT_EQ(BuildPapPushHex(c.pap, 7, &hex), "") << c.name;
    EXPECT_EQ(hex, c.hex) << c.name;
  }
  // A service indication is compiled: headers "01" AE, then WBXML.
  PapRequest si;
  si.ContentType = "text/vnd.wap.si";
  si.Content = "<si><indication href=\"http://www.example.com/\">Hi</indication></si>";
  std::string hex;
  ASSERT_EQ(BuildPapPushHex(si, 1, &hex), "");
  EXPECT_EQ(hex.substr(0, 8), "010601AE");
  EXPECT_EQ(hex.substr(8, 6), "02056A");
  // Too large for the push text: refused, not cut.
  PapRequest big;
  big.ContentType = "application/octet-stream";
  big.Content.assign(40000, 'x');
  EXPECT_NE(BuildPapPushHex(big, 1, &hex), "");
}

TEST(PapAnswers, BodiesAreEscaped) {
  EXPECT_EQ(PapAcceptedBody("a\"<b>"),
            "<?xml version=\"1.0\"?>\r\n<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 1.0//EN\" "
            "\"http://www.wapforum.org/DTD/pap_1.0.dtd\">\r\n<pap>\r\n<push-response push-id=\"a&quot;&lt;b&gt;\">\r\n"
            "<response-result code=\"1001\"/>\r\n</push-response>\r\n</pap>\r\n");
  EXPECT_EQ(PapBadMessageBody("2000", "No valid push recipients"),
            "<pap>\r\n<badmessage-response code=\"2000\" desc=\"No valid push recipients\"/>\r\n</pap>\r\n");
}

}  // namespace
