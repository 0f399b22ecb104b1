// Parameters of a parsed request, read once: the query, then a URL-encoded
// or multipart form body.
#include "http/request.h"
#include "http/router.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Requests given as literal wire text are run through the real parser, and the parameters drawn
// from them are flattened to one string, so that a table row can state names, values, file names
// and order in a single comparison. The router tests build their requests by hand, since only the
// path and version are set for them, and handlers leave a mark in a local string to show which one
// ran.
HttpRequest Parse(const std::string& wire) {
  HttpParser p(HttpParser::kRequest);
  EXPECT_EQ(p.Feed(wire.data(), wire.size()), HttpParseState::Complete) << wire;
  HttpRequest r;
  static_cast<HttpMessage&>(r) = std::move(p.Message());
  return r;
}

std::string Listed(const HttpRequest& r) {
  std::string out;
  for (const HttpParam& p : r.Params()) out += p.Name + "=" + p.Value + (p.FileName.empty() ? "" : "@" + p.FileName) + ";";
  return out;
}

TEST(HttpRequestParams, QueryThenBody) {
  // Plus and %20 both become a space in a query, while a percent sign without two hex digits
  // stays: 50%+off gives "50% off". In the multipart row 1+1=2 keeps its plus, as form parts are
  // not URL-encoded. A text/plain body yields nothing even if it looks like a=2.
  struct Case {
    std::string wire;
    std::string params;
  } cases[] = {
      {"GET /?Text=a+b%20c&PhoneNumber=1 HTTP/1.0\r\n\r\n", "Text=a b c;PhoneNumber=1;"},
      {"GET /?v=50%+off&e=&flag HTTP/1.0\r\n\r\n", "v=50% off;e=;flag=;"},
      {"POST /?a=1 HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=2&b=3",
       "a=1;a=2;b=3;"},
      {"POST / HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\na=2", ""},
      {"POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XY\r\nContent-Length: 151\r\n\r\n"
       "--XY\r\nContent-Disposition: form-data; name=\"Text\"\r\n\r\n1+1=2 & more\r\n"
       "--XY\r\nContent-Disposition: form-data; name=\"File\"; filename=\"a.jpg\"\r\n\r\nJPG\r\n--XY--\r\n",
       "Text=1+1=2 & more;File=JPG@a.jpg;"},
  };
  for (const Case& c : cases) {
    HttpRequest r = Parse(c.wire);
    EXPECT_EQ(Listed(r), c.params) << c.wire;
  }
  // Row 2 carries a=1 in the query and a=2 in the body, so this index must follow if rows are
  // moved.
  HttpRequest r = Parse(cases[2].wire);
  ASSERT_NE(r.Param("a"), nullptr);
  EXPECT_EQ(r.Param("a")->Value, "1");  // the query's comes first
  EXPECT_EQ(r.Param("A"), nullptr);
}

}  // namespace

namespace {

TEST(HttpRouterTest, TheLongestPrefixWinsWithoutRegardToCase) {
  // The prefixes are added neither longest first nor longest last, so registration order alone
  // cannot give the expected results. /mm7/VASP/1 fits all three and goes to the longest, while
  // /mm is shorter than /mm7 and falls to the root.
  HttpRouter router;
  std::string seen;
  router.Add("/mm7", [&](HttpRequest&, HttpResponse&) { seen = "mm7"; });
  router.Add("/mm7/vasp", [&](HttpRequest&, HttpResponse&) { seen = "vasp"; });
  router.Add("/", [&](HttpRequest&, HttpResponse&) { seen = "root"; });
  struct Case {
    const char* path;
    const char* handler;
  } cases[] = {{"/MM7/x", "mm7"}, {"/mm7/VASP/1", "vasp"}, {"/other", "root"}, {"/mm", "root"}};
  for (const Case& c : cases) {
    HttpRequest r;
    r.Path = c.path;
    HttpResponse reply;
    router.Dispatch(r, reply);
    EXPECT_EQ(seen, c.handler) << c.path;
  }
  // Without a prefix that takes it and without a fallback: a bare 404.
  HttpRouter empty;
  HttpRequest r;
  r.Path = "/x";
  r.Version = "HTTP/1.1";
  HttpResponse reply;
  empty.Dispatch(r, reply);
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 404 Not Found");
}

}  // namespace
