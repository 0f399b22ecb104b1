// The message reader as a table of cases: the header-end forms, NULs,
// repeated headers, bodies by length and in chunks, and what it refuses.
#include "http/parser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds HTTP texts to HttpParser and compares what comes out: the state, the error status, the
// body and the count of bytes taken. The request table runs through FeedAll twice, in one call and
// byte by byte, so a result that depends on how the bytes were split shows up. The later tests
// cover what that table has no column for: parsed fields, the rewritten header block, the header
// limit, one parser reused through Reset, and replies, where Finish stands for the end of the
// stream.
struct Case {
  const char* name;
  // A std::string and not a char pointer, because some rows carry NULs and the length must survive
  // them.
  std::string wire;
  HttpParseState state;  // after the whole text was fed
  int status;            // ErrorStatus when refused
  std::string body;      // when complete
  size_t left = 0;       // bytes after the message that were not taken
};

// A text with NULs inside, all of it.
template <size_t N>
std::string S(const char (&text)[N]) {
  // N counts the literal's closing NUL, so N - 1 keeps the inner NULs and drops that one. The
  // length has to be given, since construction from a bare pointer would stop at the first NUL.
  return std::string(text, N - 1);
}

HttpParseState FeedAll(HttpParser* p, const std::string& wire, size_t* used, bool byte_by_byte) {
  *used = 0;
  // Lets the loop start, and is the answer for an empty text fed byte by byte.
  HttpParseState state = HttpParseState::NeedMore;
  if (!byte_by_byte) return p->Feed(wire.data(), wire.size(), used);
  // Stops at the first state other than NeedMore, so bytes behind a finished message are not fed.
  // That keeps the sum in used comparable with what a single Feed call reports.
  for (size_t i = 0; i < wire.size() && state == HttpParseState::NeedMore; ++i) {
    size_t one = 0;
    state = p->Feed(wire.data() + i, 1, &one);
    *used += one;
  }
  return state;
}

TEST(HttpParser, RequestCases) {
  using S_ = HttpParseState;
  // Malformed framing expects 400, a size too large expects 413. The 16 MB limit is inclusive:
  // 16777216 waits for its body, while 16777217 (hex 1000001 in the chunked row) is refused before
  // a body byte has come. In the upper hex row, A announces ten bytes, the trailer X-Sum stays out
  // of the body, and NEXT is left over as 4 bytes. Content-Length together with chunked is
  // refused, even though either one alone would be accepted.
  const Case cases[] = {
      {"crlf", "GET / HTTP/1.0\r\nHost: a\r\n\r\n", S_::Complete, 0, ""},
      {"lf only", "GET / HTTP/1.0\nHost: a\n\n", S_::Complete, 0, ""},
      {"lf blanks crs lf", "GET / HTTP/1.0\r\nHost: a\n \r \r\n", S_::Complete, 0, ""},
      {"lf cr x is lf lf", "POST / HTTP/1.0\r\nContent-Length: 1\n\rX", S_::Complete, 0, "X"},
      {"no blank line yet", "GET / HTTP/1.0\r\nHost: a\r\n", S_::NeedMore, 0, ""},
      {"last lf missing", "GET / HTTP/1.0\r\nHost: a\r\n\r", S_::NeedMore, 0, ""},
      {"nul in head", S("GET /\0 HTTP/1.0\r\nUser-Agent: a\0b\r\n\r\n"), S_::Complete, 0, ""},
      {"body by length", "POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nabcde", S_::Complete, 0, "abcde"},
      {"short body", "POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nabcd", S_::NeedMore, 0, ""},
      {"never past its length", "POST / HTTP/1.0\r\ncontent-LENGTH:5\r\n\r\nabcdefGET", S_::Complete, 0, "abcde", 4},
      {"length in the body does not count", "POST / HTTP/1.0\r\n\r\nContent-length: 40", S_::Complete, 0, "", 18},
      {"duplicate length", "POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\na", S_::Failed, 400, ""},
      {"negative length", "POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", S_::Failed, 400, ""},
      {"non-numeric length", "POST / HTTP/1.0\r\nContent-Length: 12a\r\n\r\n", S_::Failed, 400, ""},
      {"empty length", "POST / HTTP/1.0\r\nContent-Length:\r\n\r\n", S_::Failed, 400, ""},
      {"huge length", "POST / HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n", S_::Failed, 413, ""},
      {"body over 16 MB", "POST / HTTP/1.0\r\nContent-Length: 16777217\r\n\r\n", S_::Failed, 413, ""},
      {"body of 16 MB waits", "POST / HTTP/1.0\r\nContent-Length: 16777216\r\n\r\n", S_::NeedMore, 0, ""},
      {"no version", "GET /\r\n\r\n", S_::Failed, 400, ""},
      {"bad version", "GET / HTTP/x\r\n\r\n", S_::Failed, 400, ""},
      {"no start line", "\r\n\r\n", S_::Failed, 400, ""},
      {"header without colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", S_::Failed, 400, ""},
      {"blank before colon", "GET / HTTP/1.1\r\nContent-Length : 3\r\n\r\n", S_::Failed, 400, ""},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n",
       S_::Complete, 0, "abcde"},
      {"chunked upper hex and trailer",
       "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\nA\r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\nNEXT",
       S_::Complete, 0, "0123456789", 4},
      {"chunked lf only", "POST / HTTP/1.1\nTransfer-Encoding: chunked\n\n1\nz\n0\n\n", S_::Complete, 0, "z"},
      {"chunk size not hex", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", S_::Failed, 400, ""},
      {"chunk size empty", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", S_::Failed, 400, ""},
      {"chunk size overflows", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffff1\r\n",
       S_::Failed, 413, ""},
      {"chunks over 16 MB", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\n", S_::Failed, 413, ""},
      {"chunk data without crlf", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", S_::Failed,
       400, ""},
      {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       S_::Failed, 400, ""},
      {"unknown coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", S_::Failed, 400, ""},
  };
  for (const Case& c : cases) {
    for (bool byte_by_byte : {false, true}) {
      // A new parser for each run, so no state passes from one row or feeding mode to the next.
      HttpParser p(HttpParser::kRequest);
      size_t used = 0;
      HttpParseState state = FeedAll(&p, c.wire, &used, byte_by_byte);
      SCOPED_TRACE(std::string(c.name) + (byte_by_byte ? " (byte by byte)" : ""));
      // The casts make a mismatch print as plain numbers. ASSERT leaves the whole test, so rows
      // after the first wrong state are not run.
      ASSERT_EQ(static_cast<int>(state), static_cast<int>(c.state));
      if (state == HttpParseState::Failed) {
        // The status column counts just for refused rows; in the others its 0 is a filler.
        EXPECT_EQ(p.ErrorStatus(), c.status);
      }
      if (state == HttpParseState::Complete) {
        // Body and left are compared for complete messages alone. A NeedMore row such as "short
        // body" therefore says nothing about the part of the body already held.
        EXPECT_EQ(p.Message().Body, c.body);
        EXPECT_EQ(c.wire.size() - used, c.left);
      }
    }
  }
}

TEST(HttpParser, FieldsOfARequest) {
  HttpParser p(HttpParser::kRequest);
  // Host has blanks on both sides of its value, which must be trimmed, and X-Long continues on a
  // second line, which must be joined to the first by one blank. S keeps the text whole past its
  // NUL.
  std::string wire = S("GET /a/b?x=1&y=2 HTTP/1.1\r\nHost:  h:80 \r\nX-Long: one\r\n  two\r\nUser-Agent: a\0b\r\n\r\n");
  ASSERT_EQ(p.Feed(wire.data(), wire.size()), HttpParseState::Complete);
  const HttpMessage& m = p.Message();
  EXPECT_EQ(m.Method, "GET");
  EXPECT_EQ(m.Path, "/a/b");
  EXPECT_EQ(m.Query, "x=1&y=2");
  EXPECT_TRUE(m.AtLeast11());
  // An absent header gives a null pointer, so this is asserted before the value is dereferenced.
  // The lookup names differ in case from the wire on purpose.
  ASSERT_NE(m.Header("host"), nullptr);
  EXPECT_EQ(*m.Header("host"), "h:80");
  EXPECT_EQ(*m.Header("X-LONG"), "one two");
  EXPECT_EQ(*m.Header("User-Agent"), "a b");  // a NUL is read as a blank
  // There is no body, so the whole text is header block. Equal sizes show that NULs are replaced
  // one for one and that joining the continued line does not shorten Head.
  EXPECT_EQ(m.Head.size(), wire.size());
}

TEST(HttpParser, RepairsTheHeaderBlockAndKeepsTheBody) {
  // NULs of the header block become blanks; the body keeps its bytes.
  const std::string head = S("GET /\0 HTTP/1.0\r\nUser-agent: a\0b\r\nContent-length: 3\r\n\r\n");
  // Three bytes, NUL, x, NUL, matching the Content-length of 3 in the head.
  const std::string body = S("\0x\0");
  HttpParser p(HttpParser::kRequest);
  std::string wire = head + body;
  ASSERT_EQ(p.Feed(wire.data(), wire.size()), HttpParseState::Complete);
  // Two blanks follow the slash: one was the NUL, the other was there already.
  EXPECT_EQ(p.Message().Head, "GET /  HTTP/1.0\r\nUser-agent: a b\r\nContent-length: 3\r\n\r\n");
  EXPECT_EQ(p.Message().Body, body);
  // LF CR followed by anything but LF reads as LF LF: the header ends there.
  HttpParser q(HttpParser::kRequest);
  std::string short_head = "GET / HTTP/1.0\n\rX";
  size_t used = 0;
  ASSERT_EQ(q.Feed(short_head.data(), short_head.size(), &used), HttpParseState::Complete);
  EXPECT_EQ(q.Message().Head, "GET / HTTP/1.0\n\n");
  // The X decides that the header has ended but is no part of it. Of the 17 bytes 16 are taken,
  // and X stays for the next message.
  EXPECT_EQ(used, short_head.size() - 1);
}

TEST(HttpParser, HeaderBlockLimit) {
  HttpLimits limits;
  limits.MaxHeaderBytes = 100;
  HttpParser p(HttpParser::kRequest, limits);
  // The text is 16 + 3 + 200 + 4 = 223 bytes long, so a limit of 100 refuses it, 300 lets it
  // through, and the last limit used below is 222, one byte short.
  std::string wire = "GET / HTTP/1.0\r\nX: " + std::string(200, 'a') + "\r\n\r\n";
  EXPECT_EQ(p.Feed(wire.data(), wire.size()), HttpParseState::Failed);
  EXPECT_EQ(p.ErrorStatus(), 431);
  // The same request within the limit.
  limits.MaxHeaderBytes = 300;
  HttpParser q(HttpParser::kRequest, limits);
  EXPECT_EQ(q.Feed(wire.data(), wire.size()), HttpParseState::Complete);
  // A block whose end is the first byte past the limit is over it too, fed
  // whole or a byte at a time.
  limits.MaxHeaderBytes = wire.size() - 1;
  HttpParser whole(HttpParser::kRequest, limits);
  EXPECT_EQ(whole.Feed(wire.data(), wire.size()), HttpParseState::Failed);
  EXPECT_EQ(whole.ErrorStatus(), 431);
  HttpParser bytes(HttpParser::kRequest, limits);
  HttpParseState state = HttpParseState::NeedMore;
  // Leaves at the first answer other than NeedMore, so the state checked next is the one that
  // ended the feeding.
  for (size_t i = 0; i < wire.size() && state == HttpParseState::NeedMore; ++i) state = bytes.Feed(&wire[i], 1);
  EXPECT_EQ(state, HttpParseState::Failed);
  EXPECT_EQ(bytes.ErrorStatus(), 431);
}

TEST(HttpParser, PipelinedRequestsOneAfterTheOther) {
  std::string wire =
      "GET /1 HTTP/1.1\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 2\r\n\r\nok"
      "POST /3 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n";
  HttpParser p(HttpParser::kRequest);
  std::vector<std::string> seen;
  size_t at = 0;
  while (at < wire.size()) {
    size_t used = 0;
    // Hands over all that remains, yet the parser must stop at the end of one message. The first
    // request has 19 bytes, so the second call starts at offset 19.
    ASSERT_EQ(p.Feed(wire.data() + at, wire.size() - at, &used), HttpParseState::Complete);
    // Path and body are copied out before Reset readies the parser for the next request.
    seen.push_back(p.Message().Path + ":" + p.Message().Body);
    at += used;
    p.Reset();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/1:", "/2:ok", "/3:hi"}));
}

TEST(HttpParser, Replies) {
  struct R {
    const char* name;
    std::string wire;
    // The reply answers a HEAD request: its Content-Length of 99 describes a body that will not
    // follow.
    bool head_request;
    bool finish;  // the stream ends after the text
    HttpParseState state;
    int status;
    std::string body;
  };
  using S_ = HttpParseState;
  // Two equal lengths are accepted in a reply, though the request table refuses the same pair with
  // 400. The status and body of the Failed rows are not compared.
  const R cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", false, false, S_::Complete, 200, "hi"},
      {"to close", "HTTP/1.0 200 OK\r\n\r\nall of it", false, true, S_::Complete, 200, "all of it"},
      {"no body 204", "HTTP/1.1 204 No Content\r\n\r\n", false, false, S_::Complete, 204, ""},
      {"interim", "HTTP/1.1 100 Continue\r\n\r\n", false, false, S_::Complete, 100, ""},
      {"head", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", true, false, S_::Complete, 200, ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;a=b\r\nwiki\r\n0\r\n\r\n", false, false,
       S_::Complete, 200, "wiki"},
      {"chunked cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nwi", false, true, S_::Failed, 0, ""},
      {"equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", false, false,
       S_::Complete, 200, "x"},
      {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", false, false, S_::Failed, 0, ""},
  };
  for (const R& c : cases) {
    SCOPED_TRACE(c.name);
    HttpParser p(HttpParser::kReply);
    // Has to be known before the head is read; otherwise the "head" row would wait for 99 bytes.
    p.SetNoBodyExpected(c.head_request);
    HttpParseState state = p.Feed(c.wire.data(), c.wire.size());
    // The end of the stream completes a body that has no announced length, but fails a chunk that
    // is cut short, as with 2 of 4 bytes in "chunked cut".
    if (c.finish && state == HttpParseState::NeedMore) state = p.Finish();
    ASSERT_EQ(static_cast<int>(state), static_cast<int>(c.state));
    if (state == HttpParseState::Complete) {
      EXPECT_EQ(p.Message().Status, c.status);
      EXPECT_EQ(p.Message().Body, c.body);
    }
  }
}

}  // namespace
