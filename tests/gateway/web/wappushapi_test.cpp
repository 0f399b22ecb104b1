// The push texts of the service indication, service loading and bookmark,
// and the push proxy job written for a phone recipient.
#include "gateway/web/wappushapi.h"

#include <gtest/gtest.h>

#include <string>

#include "store/pushjobfile.h"

namespace {

// The loop takes unsigned characters, since a negative one would index outside the digits.
std::string Hex(const std::string& text) {
  std::string hex;
  for (unsigned char c : text) {
    static const char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Any scheme already there stays, not just http, and an empty address still gets the prefix.
TEST(WapUrl, SchemeIsAddedOnlyWhenMissing) {
  EXPECT_EQ(WapUrlWithScheme("www.example.com"), "http://www.example.com");
  EXPECT_EQ(WapUrlWithScheme("https://a.example/x"), "https://a.example/x");
  EXPECT_EQ(WapUrlWithScheme("ftp://a"), "ftp://a");
  EXPECT_EQ(WapUrlWithScheme(""), "http://");
}

TEST(ServiceLoading, HrefTokensAndActions) {
  const struct {
    const char* url;
    const char* action;
    std::string hex;
  } cases[] = {
      {"http://www.example.com/a", "cache", "02066A00850A03" + Hex("example.com/a") + "000701"},
      {"HTTP://WWW.X.Y", "EXECUTE-HIGH", "02066A00850A03" + Hex("X.Y") + "000601"},
      {"http://x.y", "execute-low", "02066A00850903" + Hex("x.y") + "000501"},
      {"https://www.x.y", "", "02066A00850C03" + Hex("x.y") + "0001"},
      {"https://x.y", "other", "02066A00850B03" + Hex("x.y") + "0001"},
      {"rtsp://x.y", "", "02066A00850803" + Hex("rtsp://x.y") + "0001"},
  };
  for (const auto& c : cases) EXPECT_EQ(ServiceLoadingHex(c.url, c.action), c.hex) << c.url;
}

TEST(ServiceIndication, TokensDatesAndText) {
  ServiceIndication si;
  si.Url = WapUrlWithScheme("www.example.com/news");
  si.Text = "Hi";
  EXPECT_EQ(ServiceIndicationHex(si), "02056A0045C60D03" + Hex("example.com/news") + "000103" + Hex("Hi") + "000101");

  si.Url = "https://secure.example";
  si.Id = "id1";
  si.Action = "Signal-High";
  si.Expires = "2010-06-30T12:00:00Z";
  si.Created = "2010-06-01T00:00:00Z";
  si.Text = "";
  // Dates are packed two digits an octet and lose their trailing zero octets: 20100630120000
  // shrinks to 2010063012, five octets, hence 05. An empty text is still written, as 0300.
  EXPECT_EQ(ServiceIndicationHex(si), "02056A0045C60E03" + Hex("secure.example") + "001103" + Hex("id1") +
                                          "00" "08" "10C3052010063012" "0AC304" "20100601" "01" "0300" "0101");

  const struct {
    const char* url;
    const char* token;
    const char* rest;
  } hrefs[] = {{"http://www.a", "0D", "a"},
               {"http://a", "0C", "a"},
               {"https://www.a", "0F", "a"},
               {"https://a", "0E", "a"},
               {"mailto:a", "0B", "mailto:a"}};
  for (const auto& h : hrefs) {
    ServiceIndication s;
    s.Url = h.url;
    s.Action = "delete";
    // A date without digits is left out altogether, so the action 09 is directly followed by the
    // 01 that ends the attributes.
    s.Expires = "no digits";
    EXPECT_EQ(ServiceIndicationHex(s), std::string("02056A0045C6") + h.token + "03" + Hex(h.rest) + "00" "09" "01" "0300" "0101")
        << h.url;
  }
}

TEST(Bookmark, WholePushText) {
  // The given 1A comes first. 2D is 45, the length of the headers: 1F, 2B, the type of 40
  // characters with its closing zero, and 81EA. 2B is 43, the octets after itself.
  EXPECT_EQ(BookmarkPushHex(0x1A, "News", "http://n.example/"),
            "1A062D1F2B" + Hex("application/x-wap-prov.browser-bookmarks") +
                "0081EA01016A0045C67F0187151103" + Hex("News") + "000187171103" + Hex("http://n.example/") +
                "00010101");
}

TEST(PushProxyJob, BodyAfterTheHeadersAndCleanLines) {
  std::string body;
  // Transaction 01, push, headers of 2 octets, body.
  ASSERT_TRUE(PushPduBodyHex("010602AE00" "02056A", &body));
  EXPECT_EQ(body, "02056A");
  // A two-octet uintvar: 0x81 0x00 is 128.
  std::string headers(256, 'A');
  ASSERT_TRUE(PushPduBodyHex("01068100" + headers + "CAFE", &body));
  EXPECT_EQ(body, "CAFE");
  // The headers claim five octets but one is there. Next the length itself is missing, and then it
  // never ends, as each FF announces another octet.
  EXPECT_FALSE(PushPduBodyHex("010605AE", &body));
  EXPECT_FALSE(PushPduBodyHex("0106", &body));
  EXPECT_FALSE(PushPduBodyHex("0106FFFFFFFFFF", &body));

  // Line ends are removed from the values, so "SubmitUser=x" stays part of the number and cannot
  // become a key of its own. A null application id leaves its line out.
  EXPECT_EQ(FormatWapPushJob("4477\r\nSubmitUser=x", "application/vnd.wap.sic\n", nullptr, "0102"),
            "[WAPPUSH]\r\nPhoneNumber=4477SubmitUser=x\r\nContentType=application/vnd.wap.sic\r\nData=0102\r\n");
  EXPECT_EQ(FormatWapPushJob("1", "t", "x-wap-application:mms.ua", "00"),
            "[WAPPUSH]\r\nPhoneNumber=1\r\nContentType=t\r\nXWapApplicationId=x-wap-application:mms.ua\r\nData=00\r\n");
}

}  // namespace
