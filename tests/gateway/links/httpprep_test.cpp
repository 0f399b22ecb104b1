// The HTTP links' texts without a socket: header facts, part names, CDMA
// segments, templates filled in one pass, requests and their masked log
// copy, and the reply's outcome.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/links/httpprep.h"

namespace {

// Feeds fixed inputs to the text functions of the HTTP links and compares the results with literal
// strings, so none of these tests opens a socket or a file. The order follows a message on its way
// out: header and part name, segments, template and encodings, the request with its masked copy,
// and then the reply that decides what becomes of it. The table-driven tests print the input of a
// failing row, which is how the row is found. No state is shared between the tests, so they can
// run in any order.
TEST(HttpPrepTest, HeaderFactsAndTheHeaderWithoutConcatenation) {
  struct Case {
    const char* udh;
    bool port_addressed;
    uint16_t dest, src;
    bool concatenated, other;
    const char* rewritten;
  };
  const Case cases[] = {
      {"", false, 0, 0, false, false, ""},
      {"050003A10201", false, 0, 0, true, false, ""},
      {"0608040123020A", false, 0, 0, true, false, ""},
      // A port element survives the rewrite: 06 05 04 and the two ports.
      {"0B05040B8423F00003A10201", true, 0x0B84, 0x23F0, true, false, "0605040B8423F0"},
      {"0B0A03000102050400B30000", true, 0x00B3, 0x0000, false, true, "0B0A03000102050400B30000"},
      // A destination port of 0 is no port addressing.
      {"060504000000F0", false, 0, 0x00F0, false, false, "060504000000F0"},
      // An element running past the end cuts the header there.
      {"050003A1", false, 0, 0, true, false, ""},
      {"0A0A05AABB", false, 0, 0, false, true, "040A05AABB"},
      {"zz", false, 0, 0, false, false, ""},
  };
  for (const Case& c : cases) {
    UdhFacts f = InspectUdh(c.udh);
    EXPECT_EQ(f.PortAddressed, c.port_addressed) << c.udh;
    EXPECT_EQ(f.DestinationPort, c.dest) << c.udh;
    EXPECT_EQ(f.SourcePort, c.src) << c.udh;
    EXPECT_EQ(f.Concatenated, c.concatenated) << c.udh;
    EXPECT_EQ(f.OtherElement, c.other) << c.udh;
    EXPECT_EQ(UdhWithoutConcatenation(c.udh), c.rewritten) << c.udh;
  }
}

// The three numbers are taken from the right end of the name, so the prefix may hold dashes
// itself: "sar-a-b-c-FF-2-1.REQ" gives prefix "sar-a-b-c", reference 0xFF, count 2 and number 1.
// The reference is hexadecimal, count and number are decimal, and a count or number of 0 refuses
// the name. A count of 300 passes, so the range is not that of a one-octet header field.
TEST(HttpPrepTest, PartNames) {
  struct Case {
    const char* name;
    bool part;
    const char* prefix;
    uint32_t reference, count, number;
  };
  const Case cases[] = {
      {"SAR-GW44-1a-3-2.req", true, "SAR-GW44", 0x1A, 3, 2},
      {"sar-a-b-c-FF-2-1.REQ", true, "sar-a-b-c", 0xFF, 2, 1},
      {"SAR-X-1-0-1.req", false, "", 0, 0, 0},
      {"SAR-X-1-2-0.req", false, "", 0, 0, 0},
      {"SAR-X-1-2.req", false, "", 0, 0, 0},
      {"GW0001.req", false, "", 0, 0, 0},
      {"SAR-X-zz-2-1.req", false, "", 0, 0, 0},
      {"SAR-X-1-300-1.req", true, "SAR-X", 1, 300, 1},
  };
  for (const Case& c : cases) {
    std::string prefix;
    uint32_t reference = 0, count = 0, number = 0;
    EXPECT_EQ(ParseSarPartName(c.name, &prefix, &reference, &count, &number), c.part) << c.name;
    // For a refused name just the return value is checked; callers should not rely on what the
    // outputs hold then.
    if (!c.part) continue;
    EXPECT_EQ(prefix, c.prefix) << c.name;
    EXPECT_EQ(reference, c.reference) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(number, c.number) << c.name;
  }
}

// Each segment starts with three octets: 00, the segment count and the segment index from 0.
// Segment 0 also carries the two ports, 4 octets more. With a limit of 112 that leaves 112 - 7 =
// 105 data octets in the first segment and up to 109 in the next, so 200 octets split into 105 and
// 95.
TEST(HttpPrepTest, CdmaSegmentsOf200OctetsAtTheDefaultLimit) {
  std::string data;
  // Octet i has the value i, and 200 stays below 256, so no two octets are equal and a split that
  // is off by one shows in the comparison.
  for (int i = 0; i < 200; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", i);
    data += two;
  }
  ASSERT_EQ(CdmaSegmentCount(200, 112), 2u);
  std::string s0 = CdmaWapSegment(data, 0, 2, 0x23F0, 0x0B84, 112);
  std::string s1 = CdmaWapSegment(data, 1, 2, 0x23F0, 0x0B84, 112);
  // Offsets into the hex text are octets times two, hence 105 * 2.
  EXPECT_EQ(s0, "000200" "23F00B84" + data.substr(0, 105 * 2));
  EXPECT_EQ(s1, "000201" + data.substr(105 * 2));
  EXPECT_EQ(s0.size() / 2, 112u);
  EXPECT_EQ(s1.size() / 2, 3u + 95u);
  // Limits below 8 leave no room for data and count as the default.
  EXPECT_EQ(CdmaSizeLimit(0), 112);
  EXPECT_EQ(CdmaSizeLimit(7), 112);
  EXPECT_EQ(CdmaSizeLimit(8), 8);
  // Empty data still makes one segment, which carries the header alone.
  EXPECT_EQ(CdmaSegmentCount(0, 112), 1u);
  EXPECT_EQ(CdmaSegmentCount(1, 8), 1u);  // 5 octets a segment, 1 + 4 fits one
  // The 4 port octets count against the room: 2 + 4 = 6 octets do not fit the 5 that a limit of 8
  // leaves after the header.
  EXPECT_EQ(CdmaSegmentCount(2, 8), 2u);
}

TEST(HttpPrepTest, TemplatesAreFilledInOnePass) {
  // The message text itself contains a marker, and UrlEncodeValue leaves "@" as it is. A second
  // pass over the filled text would therefore put the password into the message.
  std::vector<TagValue> v = {{"Text", UrlEncodeValue("@@SubmitPassword@@ a b&c")},
                             {"SubmitPassword", UrlEncodeValue("hunter2")},
                             {"PhoneNumber", UrlEncodeValue("4479")}};
  EXPECT_EQ(FillTemplate("/?n=@@phonenumber@@&t=@@TEXT@@&p=@@SubmitPassword@@", v),
            "/?n=4479&t=@@SubmitPassword@@%20a%20b%26c&p=hunter2");
  // A marker that names nothing stays; the text between two markers is no
  // marker.
  EXPECT_EQ(FillTemplate("/@@x@@Text@@", v), "/@@x@@Text@@");
  EXPECT_EQ(FillTemplate("/a@@Text", v), "/a@@Text");
  // This uses the same pairing of markers as FillTemplate, and ignores case too. In the second
  // call "@@a@@" is taken as one marker, which leaves "MessageID@@" without an opening.
  EXPECT_TRUE(TemplateHasTag("/?id=@@messageid@@", "MessageID"));
  EXPECT_FALSE(TemplateHasTag("/?@@a@@MessageID@@", "MessageID"));
}

TEST(HttpPrepTest, EncodingsOfValues) {
  EXPECT_EQ(UrlEncodeValue("a b&c+d/é"), "a%20b%26c%2Bd/%C3%A9");
  // These marks pass through unescaped, unlike the blank, "&" and "+" above.
  EXPECT_EQ(UrlEncodeValue("$'()-.:=@[]^_`{|}~"), "$'()-.:=@[]^_`{|}~");
  EXPECT_EQ(HexAsPercentPairs("0A1B"), "%0A%1B");
  // An odd digit at the end is filled up with a 0 on its right, so "1" becomes 0x10, not 0x01.
  EXPECT_EQ(HexAsPercentPairs("0A1"), "%0A%10");
  // Not hex: percent-encoded, so a CR LF cannot split the request.
  EXPECT_EQ(HexAsPercentPairs("hi\r\nX: y"), "hi%0D%0AX:%20y");
}

TEST(HttpPrepTest, TheRequestAndItsMaskedLogCopy) {
  HttpLinkTarget t;
  t.Host = "127.0.0.1";
  t.Port = 8080;
  t.Banner = "Gateway 1";
  std::string plain = BuildHttpLinkRequest(t, "/?PhoneNumber=4479&Text=a%20b%26c");
  EXPECT_EQ(plain,
            "GET /?PhoneNumber=4479&Text=a%20b%26c HTTP/1.1\r\nUser-Agent: Gateway 1\r\nHost: 127.0.0.1:8080\r\n"
            "Accept: */*\r\nConnection: close\r\n\r\n");
  // Without TLS a proxy needs the absolute URL in the request line, while the Host header stays
  // the same.
  t.ThroughProxy = true;
  t.KeepAlive = true;
  t.BasicAuth = true;
  t.UserName = "gw";
  t.Password = "p w";
  std::string proxied = BuildHttpLinkRequest(t, "/?pw=p%20w");
  // The Authorization value is the Base64 form of "gw:p w", user name and password joined by a
  // colon.
  EXPECT_EQ(proxied,
            "GET http://127.0.0.1:8080/?pw=p%20w HTTP/1.1\r\nUser-Agent: Gateway 1\r\nHost: 127.0.0.1:8080\r\n"
            "Authorization: Basic Z3c6cCB3\r\nAccept: */*\r\nConnection: Keep-Alive\r\n\r\n");
  // The password is passed in its raw form, but the request holds it as "p%20w" and inside the
  // Base64 text. Searching for "p w" alone would find neither, so the masking has to cover the
  // encoded form and the whole Authorization value.
  std::string masked = MaskHttpLinkRequest(proxied, {"p w", ""});
  EXPECT_EQ(masked.find("p%20w"), std::string::npos) << masked;
  EXPECT_EQ(masked.find("Z3c6cCB3"), std::string::npos) << masked;
  EXPECT_NE(masked.find("Authorization: ****"), std::string::npos) << masked;
  // With TLS through a proxy the request goes inside the tunnel.
  t.UseTls = true;
  t.Port = 443;
  // The 40 characters end at the "H" of the Host header: 16 for the request line, 23 for
  // User-Agent and 1 more. That is enough to show that the path is no longer an absolute URL.
  EXPECT_EQ(BuildHttpLinkRequest(t, "/").substr(0, 40), "GET / HTTP/1.1\r\nUser-Agent: Gateway 1\r\nH");
  // 443 is the default port of TLS, so it is left out of the host text, whereas 8080 was written
  // above.
  EXPECT_EQ(HostText(t), "127.0.0.1");
}

// The status is judged first: outside 2xx the outcome is Retry, and an unreadable status line
// counts as 0. Within 2xx a failure text in the body, or a list of success texts of which none is
// found, gives Permanent. One success text is enough, and case is ignored: "SENT" meets "sent".
TEST(HttpPrepTest, RepliesAndTheirOutcomes) {
  struct Case {
    const char* reply;
    std::vector<std::string> failure, success;
    HttpReplyOutcome outcome;
    const char* error;
    const char* id;
  };
  // The id is read after "MessageID=" in any case, skipping blanks, and ends before a mark such as
  // "." or ";", while the dash in "X-1" belongs to it.
  const char* ok = "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nMessageID=  abc123.";
  const Case cases[] = {
      {ok, {}, {}, HttpReplyOutcome::Accepted, "", "abc123"},
      {"HTTP/1.1 401 No\r\n\r\n", {}, {}, HttpReplyOutcome::Retry, "HTTPSMSC:  Invalid user name or password", ""},
      {"HTTP/1.1 403 No\r\n\r\n", {}, {}, HttpReplyOutcome::Retry,
       "HTTPSMSC:  Connection denied.  Possible invalid user name or password, or connection not allowed from this "
       "IP address.",
       ""},
      {"HTTP/1.1 503 Busy\r\n\r\n", {}, {}, HttpReplyOutcome::Retry,
       "HTTPSMSC:  Connection failed, HTTP status code = 503.", ""},
      {"junk\r\n\r\n", {}, {}, HttpReplyOutcome::Retry, "HTTPSMSC:  Connection failed, HTTP status code = 0.", ""},
      {"HTTP/1.1 200 OK\r\n\r\nstatus: ERROR 12", {"error"}, {}, HttpReplyOutcome::Permanent,
       "HTTPSMSC:  Failure Response from SMSC", ""},
      {"HTTP/1.1 200 OK\r\n\r\nqueued", {}, {"accepted", "sent"}, HttpReplyOutcome::Permanent,
       "HTTPSMSC:  SMSC Response indicates Failure", ""},
      {"HTTP/1.1 200 OK\r\n\r\nSENT <id>", {"error"}, {"accepted", "sent"}, HttpReplyOutcome::Accepted, "", ""},
      // The texts are looked for in the body only.
      {"HTTP/1.1 200 OK\r\nX-Error: 1\r\n\r\nfine", {"error"}, {}, HttpReplyOutcome::Accepted, "", ""},
      // A reply without a whole header block has no body and matches no text.
      {"HTTP/1.1 200 OK\r\nX: accepted", {}, {"accepted"}, HttpReplyOutcome::Permanent,
       "HTTPSMSC:  SMSC Response indicates Failure", ""},
      {"HTTP/1.1 202 OK\r\n\r\n<id>messageid=X-1;</id>", {}, {}, HttpReplyOutcome::Accepted, "", "X-1"},
  };
  for (const Case& c : cases) {
    HttpReplyRules rules;
    rules.FailureTexts = c.failure;
    rules.SuccessTexts = c.success;
    HttpReplyResult r = EvaluateHttpLinkReply(c.reply, std::strlen(c.reply), rules);
    EXPECT_EQ(r.Outcome, c.outcome) << c.reply;
    EXPECT_EQ(r.Error, c.error) << c.reply;
    EXPECT_EQ(r.SmscId, c.id) << c.reply;
  }
  // The SDK links take every 2xx.
  HttpReplyRules sdk;
  // With CheckTexts off the failure text is ignored even though the body consists of nothing else.
  sdk.CheckTexts = false;
  sdk.FailureTexts = {"error"};
  const char* error_body = "HTTP/1.1 200 OK\r\n\r\nerror";
  EXPECT_EQ(EvaluateHttpLinkReply(error_body, std::strlen(error_body), sdk).Outcome, HttpReplyOutcome::Accepted);
}

// HTTP/1.1 keeps the connection unless the reply says close, HTTP/1.0 closes it unless the reply
// says keep-alive. The header is compared without regard to case. KeepAliveAsked is set in every
// row, so the reply alone decides here.
TEST(HttpPrepTest, KeptConnections) {
  struct Case {
    const char* reply;
    bool keep;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nconnection: CLOSE\r\n\r\n", false},
      {"HTTP/1.0 200 OK\r\n\r\n", false},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    HttpReplyRules rules;
    rules.KeepAliveAsked = true;
    EXPECT_EQ(EvaluateHttpLinkReply(c.reply, std::strlen(c.reply), rules).KeepConnection, c.keep) << c.reply;
  }
}

}  // namespace
