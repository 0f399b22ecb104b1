// The reader's optional rules: controls passed over between messages, and
// broken chunk framing handed on as it came instead of refused.
#include <gtest/gtest.h>

#include <string>

#include "http/parser.h"

namespace {

// Checks the two optional rules set here, SkipLeadingControls and TolerateBadChunks, mostly
// against a strict parser built without them. With the rules on, broken chunk framing still ends
// in Complete, and the message carries the kind of fault, the bytes found there and the raw
// remainder as body. Well-formed chunks must come out with no fault marked, and the body limit
// holds in both cases.
HttpLimits MmscRules() {
  HttpLimits limits;
  limits.SkipLeadingControls = true;
  limits.TolerateBadChunks = true;
  return limits;
}

TEST(HttpReadingRules, ControlsBetweenRequestsArePassedOver) {
  const std::string stream = "\r\n\r\n\t GET /a HTTP/1.1\r\n\r\n\r\n\r\n\x01\x7f";
  HttpParser p(HttpParser::kRequest, MmscRules());
  size_t used = 0;
  ASSERT_EQ(p.Feed(stream.data(), stream.size(), &used), HttpParseState::Complete);
  EXPECT_EQ(p.Message().Path, "/a");
  EXPECT_EQ(p.BytesTaken(), 19u);  // the controls before it are no part of it
  p.Reset();
  size_t rest = 0;
  // What follows is controls up to a byte that starts the next request.
  EXPECT_EQ(p.Feed(stream.data() + used, stream.size() - used, &rest), HttpParseState::NeedMore);
  // All remaining bytes are taken, but BytesTaken counts just the last one. CR, LF and 0x01 are
  // passed over, while 0x7f already starts a request.
  EXPECT_EQ(rest, stream.size() - used);
  EXPECT_EQ(p.BytesTaken(), 1u);
  EXPECT_EQ(p.Message().Head, "\x7f");

  // Without the rule two blank lines before a request are a request
  // without a start line.
  HttpParser strict(HttpParser::kRequest);
  // The length 21 is 3 bytes of blank lines, 14 of request line and 4 of line ends.
  EXPECT_EQ(strict.Feed("\n\r\nGET / HTTP/1.1\r\n\r\n", 21), HttpParseState::Failed);
}

TEST(HttpReadingRules, ChunksWithExtensionsAndATrailer) {
  struct Case {
    const char* body;
    const char* data;
  } cases[] = {
      {"5\r\nabcde\r\n0\r\n\r\n", "abcde"},
      {"5;x=1\r\nabcde\r\n0\r\n\r\n", "abcde"},
      {"2\r\nab\r\n3 ; y\r\ncde\r\n0\r\nX-Trailer: 1\r\n\r\n", "abcde"},
      {"0000000000000000005\r\nabcde\r\n0\r\n\r\n", "abcde"},
  };
  for (const Case& c : cases) {
    // GET stands for a following request, so reading past the trailer would show in used.
    std::string text = std::string("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") + c.body + "GET";
    HttpParser p(HttpParser::kRequest, MmscRules());
    size_t used = 0;
    ASSERT_EQ(p.Feed(text.data(), text.size(), &used), HttpParseState::Complete) << c.body;
    EXPECT_EQ(p.Message().Body, c.data) << c.body;
    EXPECT_FALSE(p.Message().FramingFault);
    EXPECT_EQ(used, text.size() - 3) << c.body;
  }
}

TEST(HttpReadingRules, BrokenChunkFramingIsHandedOnAsItCame) {
  struct Case {
    const char* body;
    HttpChunkFault fault;
    std::string bytes;
    const char* data;
  } cases[] = {
      {"zz\r\nabc", HttpChunkFault::SizeLine, "zz\r", "zz\r\nabc"},
      {"3\r\nabc\r\nq1\r\nmore", HttpChunkFault::SizeLine, "q1\r", "abcq1\r\nmore"},
      {"3\r\nabcXYZ", HttpChunkFault::AfterData, "XYZ", "abcXYZ"},
      {"3\r\nabc\rX", HttpChunkFault::AfterDataLf, std::string("X\0\0", 3), "abcX"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") + c.body;
    HttpParser p(HttpParser::kRequest, MmscRules());
    size_t used = 0;
    ASSERT_EQ(p.Feed(text.data(), text.size(), &used), HttpParseState::Complete) << c.body;
    const HttpMessage& m = p.Message();
    EXPECT_TRUE(m.FramingFault) << c.body;
    EXPECT_EQ(m.ChunkFault, c.fault) << c.body;
    // Three bytes are compared whatever the text holds, so places beyond its end must be zero, as
    // after the lone X.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.ChunkFaultBytes), 3), c.bytes) << c.body;
    EXPECT_EQ(m.Body, c.data) << c.body;
    // With the framing lost no end can be found, so the whole text is taken, and Complete comes
    // without a last chunk.
    EXPECT_EQ(used, text.size());

    // Without the rule the same request is refused.
    HttpParser strict(HttpParser::kRequest);
    EXPECT_EQ(strict.Feed(text.data(), text.size()), HttpParseState::Failed) << c.body;
    EXPECT_EQ(strict.ErrorStatus(), 400);
    // The kind of fault is recorded even when the request is refused.
    EXPECT_EQ(strict.Message().ChunkFault, c.fault);
  }
}

TEST(HttpReadingRules, AToleratedBodyStillKeepsItsLimit) {
  HttpLimits limits = MmscRules();
  limits.MaxBodyBytes = 8;
  std::string text = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXYZXYZXYZXYZ";
  HttpParser p(HttpParser::kRequest, limits);
  ASSERT_EQ(p.Feed(text.data(), text.size()), HttpParseState::Complete);
  // Three bytes of the good chunk and five of the raw twelve make the 8 allowed. The excess is cut
  // off and the request is not refused.
  EXPECT_EQ(p.Message().Body, "abcXYZXY");
}

}  // namespace
