#include "gateway/web/request.h"

#include <gtest/gtest.h>

#include <string>

#include "common/base64.h"

namespace {

// IsRequestComplete on a copy of the bytes, with room for the NUL.
int Complete(const std::string& bytes, std::string* after = nullptr) {
  std::string copy = bytes;
  copy.push_back('\0');
  int r = IsRequestComplete(&copy[0], static_cast<uint32_t>(bytes.size()));
  if (after) *after = copy.substr(0, bytes.size());
  return r;
}

TEST(IsRequestComplete, HeaderEndsAndBodies) {
  struct Case {
    std::string bytes;
    int complete;
  } cases[] = {
      {"GET / HTTP/1.0\r\nHost: a\r\n\r\n", 1},
      {"GET / HTTP/1.0\nHost: a\n\n", 1},          // LF only
      {"GET / HTTP/1.0\r\nHost: a\n \r \r\n", 1},  // LF, blanks and CRs, LF
      {"GET / HTTP/1.0\r\nHost: a\r\n", 0},
      {"GET / HTTP/1.0\r\nHost: a\r\n\r", 0},  // the last LF has not arrived
      {"GET / HTTP/1.0\r\nHost: a\n  ", 0},
      {"", 0},
      {"POST / HTTP/1.0\r\nContent-length: 5\r\n\r\nabcd", 0},
      {"POST / HTTP/1.0\r\nContent-length: 5\r\n\r\nabcde", 1},
      {"POST / HTTP/1.0\r\ncontent-LENGTH:5\r\n\r\nabcdef", 1},
      {"POST / HTTP/1.0\r\nContent-length: 1\r\n\r\n", 0},
      // A "Content-length:" in the body counts when the header has none.
      {"POST / HTTP/1.0\r\n\r\nContent-length: 40", 0},
      {"POST / HTTP/1.0\r\n\r\nx=Content-length: 3", 1},
      // An absurd length never completes (and never wraps round).
      {"POST / HTTP/1.0\r\nContent-length: 99999999999999999999999\r\n\r\nabc", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Complete(c.bytes), c.complete) << c.bytes;
}

TEST(IsRequestComplete, RepairsTheHeaderPartInPlace) {
  std::string after;
  // NULs of the header part become blanks; the body keeps its bytes.
  const std::string head("GET /\0 HTTP/1.0\r\nUser-agent: a\0b\r\nContent-length: 3\r\n\r\n", 55);
  const std::string body("\0x\0", 3);
  EXPECT_EQ(Complete(head + body, &after), 1);
  EXPECT_EQ(after, "GET /  HTTP/1.0\r\nUser-agent: a b\r\nContent-length: 3\r\n\r\n" + body);

  // LF CR followed by anything but LF reads as LF LF: the header ends there.
  EXPECT_EQ(Complete("GET / HTTP/1.0\n\rX", &after), 1);
  EXPECT_EQ(after, "GET / HTTP/1.0\n\nX");
}

TEST(RequestText, HeaderLengthAndBody) {
  std::string text = "POST /x HTTP/1.0\r\nHost: h\r\n\r\nbody";
  EXPECT_EQ(GetRequestHeaderLength(&text[0]), text.size() - 4);
  EXPECT_STREQ(GetRequestBody(&text[0]), "body");

  std::string lf = "GET / HTTP/1.0\nA: b\n\nrest";
  EXPECT_STREQ(GetRequestBody(&lf[0]), "rest");

  std::string open = "GET / HTTP/1.0\r\nHost: h\r\n";
  EXPECT_EQ(GetRequestHeaderLength(&open[0]), open.size());
  EXPECT_EQ(GetRequestBody(&open[0]), nullptr);
}

TEST(RequestText, HeadersAtTheStartOfALine) {
  const char* text =
      "GET /?X-Host:a HTTP/1.0\r\nXHost: wrong\r\nhost:   example.com:8080 trailing\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux)\r\n\r\n";
  char value[kHeaderValueSize];
  GetHostHeader(text, value);
  EXPECT_STREQ(value, "example.com:8080");  // the port stays; a blank ends it
  GetUserAgentHeader(text, value);
  EXPECT_STREQ(value, "Mozilla/5.0 (X11; Linux)");
  EXPECT_EQ(IsBrowserRequest(text), 1);
  EXPECT_EQ(FindRequestHeader(text, "Missing:"), nullptr);

  GetHostHeader("GET / HTTP/1.0\r\n\r\n", value);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(IsBrowserRequest("GET / HTTP/1.0\r\nUser-agent: curl/7.88\r\n\r\n"), 0);

  // At most 100 characters are kept.
  std::string long_agent = "GET / HTTP/1.0\r\nUser-agent: " + std::string(300, 'a') + "\r\n\r\n";
  GetUserAgentHeader(long_agent.c_str(), value);
  EXPECT_EQ(std::string(value), std::string(100, 'a'));
}

TEST(RequestText, BasicCredentials) {
  char encoded[100];
  Base64EncodeString("alice:s3:cret", encoded, sizeof encoded);
  struct Case {
    std::string header;
    const char* user;
    const char* password;
  } cases[] = {
      {"Authorization: Basic ", "alice", "s3:cret"},
      {"authorization:   basic   ", "alice", "s3:cret"},
      {"Authorization: Digest ", "", ""},
  };
  char user[kCredentialSize], password[kCredentialSize];
  for (const Case& c : cases) {
    std::string text = "GET / HTTP/1.0\r\n" + c.header + encoded + "\r\n\r\n";
    GetBasicCredentials(text.c_str(), user, password);
    EXPECT_STREQ(user, c.user) << c.header;
    EXPECT_STREQ(password, c.password) << c.header;
  }
  Base64EncodeString("justuser", encoded, sizeof encoded);
  GetBasicCredentials((std::string("GET / HTTP/1.0\r\nAuthorization: Basic ") + encoded + "\r\n\r\n").c_str(),
                      user, password);
  EXPECT_STREQ(user, "justuser");
  EXPECT_STREQ(password, "");
  GetBasicCredentials("GET / HTTP/1.0\r\n\r\n", user, password);
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(password, "");
}

}  // namespace
