/*
 * Exercises the functions that pick a raw HTTP request apart: where its head ends, single header
 * values, and the user and password of Basic authorization. They work on zero-terminated text and
 * write their results into buffers the caller provides. The tests reuse those buffers from call to
 * call, so a value left over from an earlier request would show.
 */
#include "gateway/web/request.h"

#include <gtest/gtest.h>

#include <string>

#include "common/base64.h"

namespace {

TEST(RequestText, HeaderLengthAndBody) {
  std::string text = "POST /x HTTP/1.0\r\nHost: h\r\n\r\nbody";
  // The length includes the empty line, so only the four characters of "body" are left over.
  EXPECT_EQ(GetRequestHeaderLength(&text[0]), text.size() - 4);
  EXPECT_STREQ(GetRequestBody(&text[0]), "body");

  std::string lf = "GET / HTTP/1.0\nA: b\n\nrest";
  EXPECT_STREQ(GetRequestBody(&lf[0]), "rest");

  std::string open = "GET / HTTP/1.0\r\nHost: h\r\n";
  EXPECT_EQ(GetRequestHeaderLength(&open[0]), open.size());
  // Without an empty line the whole text counts as head, and the body is a null pointer rather
  // than an empty string.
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
  // Unlike the host, the agent keeps its blanks and runs to the end of the line.
  EXPECT_STREQ(value, "Mozilla/5.0 (X11; Linux)");
  EXPECT_EQ(IsBrowserRequest(text), 1);
  EXPECT_EQ(FindRequestHeader(text, "Missing:"), nullptr);

  // The buffer still holds the agent from above, so a missing header has to empty it.
  GetHostHeader("GET / HTTP/1.0\r\n\r\n", value);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(IsBrowserRequest("GET / HTTP/1.0\r\nUser-agent: curl/7.88\r\n\r\n"), 0);

  // At most 100 characters are kept.
  std::string long_agent = "GET / HTTP/1.0\r\nUser-agent: " + std::string(300, 'a') + "\r\n\r\n";
  GetUserAgentHeader(long_agent.c_str(), value);
  EXPECT_EQ(std::string(value), std::string(100, 'a'));
}

// The text is split at the first colon, so a password may contain colons itself; without a colon
// all of it is the user. Another scheme or no header empties both buffers.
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
