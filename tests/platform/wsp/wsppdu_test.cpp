// The WSP PDUs of the WAP library: Get and Post as tshark's WSP dissector
// reads them, the Reply decoder over good and broken datagrams, the
// request text reader's refusals, and the masking of credentials.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/encoders/octets.h"
#include "platform/wsp/wsppdu.h"
#include "platform/wsp/wsprequest.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WriteFileText;

// Turns an HTTP-style request text into a datagram in two steps: ParseWspRequestText splits it up,
// then BuildWspRequestDatagram encodes the parts under the given transaction id. The checks are
// EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value; after a
// failure the caller still gets whatever octets there are.
std::vector<uint8_t> Datagram(const std::string& text, uint8_t tid) {
  WspRequestText request;
  std::string reason;
  EXPECT_TRUE(ParseWspRequestText(text.data(), static_cast<uint32_t>(text.size()), &request, &reason))
      << reason;
  std::vector<uint8_t> out;
  // 65507 is the largest UDP payload over IPv4: 65535 less 20 octets of IP header and 8 of UDP
  // header.
  EXPECT_TRUE(BuildWspRequestDatagram(request, tid, 65507, &out, &reason)) << reason;
  return out;
}

// tshark's verbose reading of one datagram sent to UDP port 9200.
std::string TsharkReads(const std::vector<uint8_t>& datagram) {
  TempDir dir;
  // text2pcap expects each dump line to open with a hex offset. All octets go on one line, so the
  // single offset 0000 is enough.
  std::string dump = "0000";
  // Room for a space, two hex digits and the terminator. The octet is unsigned, so %02x cannot
  // print more than two digits.
  char hex[4];
  for (uint8_t o : datagram) {
    snprintf(hex, sizeof hex, " %02x", o);
    dump += hex;
  }
  dump += "\n";
  EXPECT_TRUE(WriteFileText(dir.File("d.txt"), dump));
  // The -u option wraps the octets in a made-up UDP header, source port 40000 and destination
  // 9200. The destination port is what leads tshark to its WSP dissector.
  auto made = RunProcess({"text2pcap", "-q", "-u", "40000,9200", dir.File("d.txt"), dir.File("d.pcap")});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  // With -V -O wsp the WSP layer is printed in full and other protocols only as a summary line, so
  // the tests can search for single fields by their text.
  auto read = RunProcess({"tshark", "-r", dir.File("d.pcap"), "-V", "-O", "wsp"});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  return read.out;
}

TEST(WspPdu, TsharkReadsOurGet) {
  std::vector<uint8_t> d = Datagram(
      "GET http://mmsc.example/m/1234 HTTP/1.1\r\n"
      "Accept: application/vnd.wap.mms-message\r\n"
      "Host: mmsc.example\r\n"
      "User-Agent: Tester/1.0\r\n"
      "\r\n",
      0x2A);
  std::string v = TsharkReads(d);
  EXPECT_NE(v.find("Transaction ID: 0x2a"), std::string::npos) << v;
  EXPECT_NE(v.find("PDU Type: Get (0x40)"), std::string::npos) << v;
  EXPECT_NE(v.find("URI: http://mmsc.example/m/1234"), std::string::npos) << v;
  EXPECT_NE(v.find("Accept: application/vnd.wap.mms-message"), std::string::npos) << v;
  EXPECT_NE(v.find("Host: mmsc.example"), std::string::npos) << v;
  EXPECT_NE(v.find("User-Agent: Tester/1.0"), std::string::npos) << v;
  // tshark prints "Malformed" when a dissector runs out of octets, so its absence shows that the
  // lengths inside the PDU agree with its content.
  EXPECT_EQ(v.find("Malformed"), std::string::npos) << v;
}

TEST(WspPdu, TsharkReadsOurPost) {
  // The literal is split before "abc" because a hex escape takes every hex digit that follows:
  // \x98abc would be read as one escape.
  const std::string body("\x8c\x83\x98" "abc\0\x8d\x90\x95\x81", 10);
  std::string text =
      "POST http://mmsc.example/send HTTP/1.1\r\n"
      "Content-length: 10\r\n"
      "Content-type: application/vnd.wap.mms-message\r\n"
      "Accept: application/vnd.wap.mms-message\r\n"
      "Host: mmsc.example\r\n"
      "\r\n" +
      body;
  std::vector<uint8_t> d = Datagram(text, 7);
  std::string v = TsharkReads(d);
  EXPECT_NE(v.find("PDU Type: Post (0x60)"), std::string::npos) << v;
  EXPECT_NE(v.find("URI: http://mmsc.example/send"), std::string::npos) << v;
  EXPECT_NE(v.find("Content-Type: application/vnd.wap.mms-message"), std::string::npos) << v;
  EXPECT_NE(v.find("Accept: application/vnd.wap.mms-message"), std::string::npos) << v;
  // Content-Length travels as the datagram's length, never as a header.
  EXPECT_EQ(v.find("Content-length"), std::string::npos) << v;
  // The search is case-sensitive, so the spelling of the request text and the usual one are both
  // looked for.
  EXPECT_EQ(v.find("Content-Length"), std::string::npos) << v;
  // The body is the datagram's last octets, as given.
  ASSERT_GE(d.size(), body.size());
  // The size check just before keeps d.end() - 10 inside the vector.
  EXPECT_EQ(std::string(d.end() - 10, d.end()), body);
  // The MMS dissector reads the body as an m-notifyresp-ind.
  EXPECT_NE(v.find("m-notifyresp-ind"), std::string::npos) << v;
}

TEST(WspPdu, TsharkReadsContentTypeParameters) {
  std::string text =
      "POST http://h/p HTTP/1.1\r\nContent-Type: text/plain; charset=utf-8; format=flowed\r\n\r\nhi";
  std::string v = TsharkReads(Datagram(text, 1));
  EXPECT_NE(v.find("text/plain"), std::string::npos) << v;
  // The request says utf-8 in lower case. tshark prints its own name for the charset, which fits a
  // charset sent as a number, as ContentTypeEncodings shows with 0xEA.
  EXPECT_NE(v.find("charset=UTF-8"), std::string::npos) << v;
  EXPECT_NE(v.find("format"), std::string::npos) << v;
  EXPECT_NE(v.find("flowed"), std::string::npos) << v;
  EXPECT_EQ(v.find("Malformed"), std::string::npos) << v;
}

// Each table's record goes out and comes back whole; a datagram cut short
// anywhere is a fault, never a read past it.
TEST(WspPdu, TablesBothWays) {
  const uint8_t uri[] = "http://h/p";
  // One octet of content type (0xBE), then an application header X: y as two NUL-terminated
  // strings. The Get further down uses the same block without its first octet.
  const uint8_t block[] = {0xBE, 'X', 0, 'y', 0};
  const uint8_t data[] = {1, 2, 3};
  WspPostPdu post;
  post.tid = 9;
  post.type = 0x60;
  // The length is 10, not sizeof uri, which would count the literal's terminator as well.
  post.uri = WspOctets{uri, 10};
  post.headers = WspOctets{block, sizeof block};
  post.data = WspOctets{data, sizeof data};
  uint8_t buf[64];
  OctetWriter w(buf, sizeof buf);
  ASSERT_TRUE(EncodeWspPdu(post, w));
  // Transaction id, type, URI length 10 and headers length 5 come first, then the URI, the headers
  // and the data. The data has no length of its own: it is whatever remains.
  const std::vector<uint8_t> expected = {9, 0x60, 10, 5, 'h', 't', 't', 'p', ':', '/', '/', 'h', '/',
                                         'p', 0xBE, 'X', 0, 'y', 0, 1, 2, 3};
  ASSERT_EQ(std::vector<uint8_t>(buf, buf + w.length()), expected);
  for (size_t cut = 0; cut <= expected.size(); ++cut) {
    // Each prefix is copied into a vector of its own, so a read past the cut leaves the vector
    // instead of landing on the rest of the full datagram.
    std::vector<uint8_t> part(expected.begin(), expected.begin() + cut);
    WspPostPdu back;
    WspDecodeResult r = DecodeWspPdu(part.data(), part.size(), &back);
    // 19 is 4 octets of id, type and two lengths, plus 10 of URI and 5 of headers. From there on a
    // shorter datagram is still a whole Post with less data: a cut at 20 leaves 1 octet, a cut at
    // 19 none.
    EXPECT_EQ(r.ok(), cut >= 19) << cut;
    if (!r.ok()) continue;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.uri.data), back.uri.length), "http://h/p");
    EXPECT_EQ(back.headers.length, 5u);
    EXPECT_EQ(back.data.length, cut - 19);
  }
  WspGetPdu get;
  get.tid = 1;
  // A type other than the plain Get's 0x40, to show that the record's own type is written and read
  // back.
  get.type = 0x42;
  get.uri = WspOctets{uri, 10};
  // A Get has no content type, so the block is taken from its second octet: the four octets of X:
  // y.
  get.headers = WspOctets{block + 1, 4};
  OctetWriter g(buf, sizeof buf);
  ASSERT_TRUE(EncodeWspPdu(get, g));
  WspGetPdu get_back;
  ASSERT_TRUE(DecodeWspPdu(buf, g.length(), &get_back).ok());
  EXPECT_EQ(get_back.type, 0x42);
  EXPECT_EQ(get_back.uri.length, 10u);
  EXPECT_EQ(get_back.headers.length, 4u);
  // An output without room takes nothing cut.
  uint8_t small[8];
  OctetWriter s(small, sizeof small);
  // The URI alone takes 10 octets, more than the 8 there are. The failure shows both in the return
  // value and in the writer's overflow flag.
  EXPECT_FALSE(EncodeWspPdu(get, s));
  EXPECT_TRUE(s.overflow());
}

TEST(WspPdu, StatusCodes) {
  // Up to 0x4F the high digit gives the hundreds and the low digit the rest, so 0x4F is 400 + 15 =
  // 415. The 4xx codes then run on into 0x50 and 0x51, and the 5xx codes start at 0x60. Values
  // without an assigned status, such as 0x27 or 0xFF, become 500.
  const struct {
    uint8_t wsp;
    uint32_t http;
  } cases[] = {{0x10, 100}, {0x20, 200}, {0x24, 204}, {0x26, 206}, {0x31, 301}, {0x34, 304},
               {0x37, 307}, {0x40, 400}, {0x44, 404}, {0x4F, 415}, {0x50, 416}, {0x51, 417},
               {0x60, 500}, {0x62, 502}, {0x65, 505}, {0x00, 500}, {0x27, 500}, {0x36, 500},
               {0x66, 500}, {0xFF, 500}};
  // The int cast makes a failure print the code as a number; a uint8_t would be streamed as a
  // character.
  for (const auto& c : cases) EXPECT_EQ(WspStatusToHttp(c.wsp), c.http) << std::hex << int(c.wsp);
}

// A reply Kannel's wapbox sent for a fetch that failed: 502, text/plain,
// Content-Length 0 and Encoding-Version 1.3.
const std::vector<uint8_t> kKannelReply = {0x01, 0x04, 0x62, 0x05, 0x83, 0x8d, 0x80, 0xc3, 0x93};

TEST(WspPdu, ReplyFromKannelInHttpForm) {
  WspReply reply;
  ASSERT_TRUE(ReadWspReply(kKannelReply.data(), kKannelReply.size(), &reply).ok());
  EXPECT_EQ(reply.pdu.tid, 1);
  EXPECT_EQ(reply.pdu.status, 0x62);
  // The headers length of 5 covers the content type as well: 0x83 is the content type, and the
  // other four octets are the two header fields.
  EXPECT_EQ(reply.content_type.length, 1u);
  EXPECT_EQ(reply.fields.length, 4u);
  // The record encodes back to the gateway's octets.
  uint8_t again[32];
  OctetWriter w(again, sizeof again);
  ASSERT_TRUE(EncodeWspPdu(reply.pdu, w));
  EXPECT_EQ(std::vector<uint8_t>(again, again + w.length()), kKannelReply);
  // The status line has no reason phrase. In the last field 0x93 without its top bit is 0x13, read
  // as version 1.3.
  EXPECT_EQ(WspReplyToHttpText(reply),
            "HTTP/1.1 502\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
            "Encoding-Version: 1.3\r\n\r\n");
}

TEST(WspPdu, ReplyFaults) {
  // A missing octet is reported at the offset where it should stand, but an unfinished or overlong
  // headers length at its first octet, 3. PastEnd and BadContentType point at 4, where the headers
  // begin. In the last two cases a value length of 5 has only two octets behind it, and a text
  // type has no NUL within its two octets.
  const struct {
    std::vector<uint8_t> octets;
    WspDecodeFault fault;
    uint32_t offset;
  } cases[] = {
      {{}, WspDecodeFault::Short, 0},
      {{0x01}, WspDecodeFault::Short, 1},
      {{0x01, 0x04}, WspDecodeFault::Short, 2},
      {{0x01, 0x04, 0x20}, WspDecodeFault::Short, 3},
      {{0x01, 0x04, 0x20, 0x81}, WspDecodeFault::Short, 3},
      {{0x01, 0x04, 0x20, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, WspDecodeFault::BadLength, 3},
      {{0x01, 0x40, 0x20, 0x00}, WspDecodeFault::NotReply, 1},
      {{0x01, 0x04, 0x20, 0x02, 0xBE}, WspDecodeFault::PastEnd, 4},
      {{0x01, 0x04, 0x20, 0x03, 0x05, 0x83, 0x81}, WspDecodeFault::BadContentType, 4},
      {{0x01, 0x04, 0x20, 0x02, 'a', 'b'}, WspDecodeFault::BadContentType, 4},
  };
  for (const auto& c : cases) {
    // Each datagram in a block of its own size, so a read past it is seen.
    std::vector<uint8_t> copy(c.octets);
    WspReply reply;
    // For the empty case data() may be null with size 0, so the length has to be checked before
    // the pointer is used.
    WspDecodeResult r = ReadWspReply(copy.data(), copy.size(), &reply);
    EXPECT_EQ(r.fault, c.fault) << testing::PrintToString(c.octets);
    EXPECT_EQ(r.offset, c.offset) << testing::PrintToString(c.octets);
  }
}

TEST(WspPdu, ReplyHeadersByName) {
  // Short values are the octet without its top bit: 0x86 is 6, and 0x9E is 30 for max-age. An
  // octet below 0x1F gives the length of a longer value: Date has 4 octets, 0x382C8B40 = 942443328
  // seconds since 1970, which is the time expected below. The value 0x80 reads differently under
  // different names: close for Connection, no-cache for Cache-Control.
  const std::vector<uint8_t> headers = {
      0x8D, 0x86,                                     // Content-Length: 6
      0x92, 0x04, 0x38, 0x2C, 0x8B, 0x40,             // Date
      0xA6, 't', 'e', 's', 't', 0,                    // Server
      'X', '-', 'I', 'd', 0, 'i', 'd', '-', '4', '2', 0,  // an application header
      0x89, 0x80,                                     // Connection: close
      0x88, 0x80,                                     // Cache-Control: no-cache
      0x88, 0x02, 0x82, 0x9E,                         // Cache-Control: max-age=30
      0x84, 0x81,                                     // Accept-Ranges: bytes
      0x91, 0xBE,                                     // Content-Type
      0x7F, 0x10, 0x81, 0x82,                         // on another page: left out
  };
  EXPECT_EQ(WspHeadersText(headers.data(), headers.size()),
            "Content-Length: 6\r\nDate: Fri, 12 Nov 1999 21:48:48 GMT\r\nServer: test\r\n"
            "X-Id: id-42\r\nConnection: close\r\nCache-Control: no-cache\r\n"
            "Cache-Control: max-age=30\r\nAccept-Ranges: bytes\r\n"
            "Content-Type: application/vnd.wap.mms-message\r\n");
  // A field whose value runs past the block ends the reading there.
  const std::vector<uint8_t> cut = {0x8D, 0x86, 0xA6, 't', 'e'};
  // The Server text has no NUL before the block ends. The field read before it is kept.
  EXPECT_EQ(WspHeadersText(cut.data(), cut.size()), "Content-Length: 6\r\n");
  // A text value holding a line break is left out: it could forge a header.
  const std::vector<uint8_t> forged = {0xA6, 'a', '\r', '\n', 'X', ':', 'y', 0, 0x8D, 0x81};
  // Only the offending field is dropped; the Content-Length after it is still read.
  EXPECT_EQ(WspHeadersText(forged.data(), forged.size()), "Content-Length: 1\r\n");
  // An application header whose name is no token is left out as well.
  const std::vector<uint8_t> names = {'X', ' ', 'Y', 0, 'v', 0, 'X', 0xC3, 0, 'v', 0, 'O', 'k', 0, 'v', 0};
  // A space and an octet above 0x7F are both barred from a token, so the first two names go and
  // reading carries on to Ok.
  EXPECT_EQ(WspHeadersText(names.data(), names.size()), "Ok: v\r\n");
}

TEST(WspPdu, ContentTypesAsText) {
  // The first octet is either a type number with its top bit set, the start of a text, or a
  // length. In the multipart case 0x0B counts the 11 octets after it, and x has an empty text as
  // its value, so it is printed without an equals sign. In the charset case 0xEA without its top
  // bit is 106, the registered number of utf-8.
  const struct {
    std::vector<uint8_t> value;
    const char* text;
  } cases[] = {
      {{0xBE}, "application/vnd.wap.mms-message"},
      {{'a', '/', 'b', 0}, "a/b"},
      {{0x03, 0x83, 0x81, 0xEA}, "text/plain; charset=utf-8"},
      {{0x0B, 0xB3, 0x89, 0xBE, 0x8A, '<', 's', '>', 0, 'x', 0, 0}, "application/vnd.wap.multipart.related; type=application/vnd.wap.mms-message; start=<s>; x"},
      {{0x04, 0x83, 0x85, 'n', 0}, "text/plain; name=n"},
      {{0x02, 0x83, 0x81}, "text/plain"},  // a charset without its value: the parameter is left out
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WspContentTypeText(c.value.data(), c.value.size()), c.text);
  }
}

TEST(WspPdu, ContentTypeEncodings) {
  // The encoder takes a single octet for a known type, a NUL-terminated text for an unknown one,
  // and the length-prefixed form once there are parameters. read_back is a column of its own
  // because quotes do not survive: a="b" comes back as a=b.
  const struct {
    const char* text;
    std::vector<uint8_t> octets;
    const char* read_back;
  } cases[] = {
      {"application/vnd.wap.mms-message", {0xBE}, "application/vnd.wap.mms-message"},
      {"x/y", {'x', '/', 'y', 0}, "x/y"},
      {"text/plain; charset=utf-8", {0x03, 0x83, 0x81, 0xEA}, "text/plain; charset=utf-8"},
      {"text/plain; a=\"b\"", {0x05, 0x83, 'a', 0, 'b', 0}, "text/plain; a=b"},
  };
  for (const auto& c : cases) {
    uint8_t buf[64];
    OctetWriter w(buf, sizeof buf);
    ASSERT_TRUE(EncodeWspContentType(c.text, strlen(c.text), w)) << c.text;
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + w.length()), c.octets) << c.text;
    EXPECT_EQ(WspContentTypeText(buf, w.length()), c.read_back);
  }
  uint8_t buf[64];
  OctetWriter w(buf, sizeof buf);
  // An empty type is not written as nothing: it is encoded so that it reads back as
  // application/octet-stream. Reading zero octets, by contrast, gives an empty text.
  ASSERT_TRUE(EncodeWspContentType("", 0, w));
  EXPECT_EQ(WspContentTypeText(buf, w.length()), "application/octet-stream");
}

TEST(WspPdu, RequestTextsRefused) {
  // Each reason is a piece of the expected message, not all of it. 99999999999 is all digits but
  // exceeds 32 bits, and it is refused rather than wrapped. The last text is given its length of
  // 34 because a plain literal would end at the NUL.
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"GET http://h/ HTTP/1.1\r\nHost: h\r\n", "empty line"},
      {"GET http://h/ HTTP/1.1", "empty line"},
      {"POST http://h/ HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort", "shorter than its Content-Length"},
      {"POST http://h/ HTTP/1.1\r\nContent-Length: 1x\r\n\r\nx", "not a number"},
      {"POST http://h/ HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\nx", "not a number"},
      {"CONNECT h:443 HTTP/1.1\r\n\r\n", "cannot travel over WSP"},
      {"GET\r\n\r\n", "without a URI"},
      {std::string("GET http://h/ HTTP/1.1\r\nX: a\0b\r\n\r\n", 34), "NUL"},
  };
  for (const auto& c : cases) {
    // The text in a block of its own size: nothing past it may be read.
    std::vector<char> copy(c.text.begin(), c.text.end());
    WspRequestText request;
    std::string reason;
    EXPECT_FALSE(ParseWspRequestText(copy.data(), static_cast<uint32_t>(copy.size()), &request, &reason))
        << c.text;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.text << " -> " << reason;
  }
}

TEST(WspPdu, RequestTextParts) {
  // The input is loose on purpose: a lower-case method, bare line feeds, a line without a colon,
  // and three octets more than Content-Length allows.
  std::string text =
      "post http://h/p HTTP/1.1\nContent-Length: 3\nContent-Type: a/b\nX-A: 1\n8C80\n\nabcdef";
  WspRequestText r;
  std::string reason;
  ASSERT_TRUE(ParseWspRequestText(text.data(), static_cast<uint32_t>(text.size()), &r, &reason));
  EXPECT_EQ(r.pdu_type, 0x60);
  EXPECT_EQ(r.uri, "http://h/p");
  EXPECT_EQ(r.content_type, "a/b");
  // The two Content headers are taken out of the list and the colonless line is not in it either.
  // What stays is rewritten with CRLF endings.
  EXPECT_EQ(r.headers, "X-A: 1\r\n");
  // Content-Length: 3 ends the body after abc, though six octets follow the empty line.
  EXPECT_EQ(std::string(r.body, r.body_length), "abc");
  // A request that does not fit one datagram is refused, not cut.
  std::string big = "POST http://h/p HTTP/1.1\r\n\r\n" + std::string(70000, 'x');
  // Parsing sets no limit at this size, so it must succeed here; the 65507 limit belongs to the
  // build step, which 70000 octets of body exceed.
  ASSERT_TRUE(ParseWspRequestText(big.data(), static_cast<uint32_t>(big.size()), &r, &reason));
  std::vector<uint8_t> d;
  EXPECT_FALSE(BuildWspRequestDatagram(r, 1, 65507, &d, &reason));
  EXPECT_NE(reason.find("does not fit"), std::string::npos) << reason;
}

TEST(WspPdu, CredentialsMasked) {
  std::string text =
      "POST http://h/ HTTP/1.1\r\nauthorization: Basic dXNlcjpwYXNz\r\nProxy-Authorization: Basic eHg6eXk=\r\nX: y\r\n";
  // Header names match in either case and keep their spelling. The whole value goes, scheme
  // included, and the mask is eight stars for both, though the values differ in length, so it does
  // not tell how long they were. The text needs no closing empty line.
  std::string masked = MaskCredentials(text.data(), text.size());
  EXPECT_EQ(masked,
            "POST http://h/ HTTP/1.1\r\nauthorization: ********\r\nProxy-Authorization: ********\r\nX: y\r\n");
}

}  // namespace
