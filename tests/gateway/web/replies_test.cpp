/*
 * Compares, byte for byte, the replies that the send functions build: single lines, streamed
 * files, error pages and the page shown after a submission. Each test hands the response inside a
 * Connection to one of these functions, then reads the whole reply back as one string. A head is
 * built line by line and closed by an empty line, after which the body follows. Files come from a
 * temporary directory, and the test that opened a descriptor also closes it.
 */
#include "gateway/web/replies.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/heap.h"
#include "tests/support/testsupport.h"

using testsupport::TempDir;

namespace {

// A reply as its handler wrote it: status line, header lines and the empty
// line (when it has a head), the body, then the file it streams. The server
// adds the length when it sends it.
class Connection {
 public:
  // The pointer leads into this object, so it must not outlive the Connection.
  HttpResponse* Server() { return &reply_; }
  // Reading the file moves the offset of its descriptor, so call this once for a reply that
  // streams one. A read error ends the text early, which then shows as a mismatch in the caller's
  // comparison.
  std::string Reply() const {
    std::string text;
    if (!reply_.StatusLine().empty() || !reply_.HeaderLines().empty()) {
      text = reply_.StatusLine() + "\r\n";
      for (const std::string& line : reply_.HeaderLines()) text += line + "\r\n";
      text += "\r\n";
    }
    text += reply_.BodyText();
    if (reply_.File() >= 0) {
      char buf[65536];
      ssize_t n;
      while ((n = read(reply_.File(), buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  HttpResponse reply_;
};

// The caller closes the descriptor. A failed write is only recorded and the test goes on; a failed
// open comes back as -1.
int OpenWith(const TempDir& dir, const std::string& name, const std::string& bytes) {
  EXPECT_TRUE(testsupport::WriteFileText(dir.File(name), bytes));
  return open(dir.File(name).c_str(), O_RDONLY);
}

TEST(Replies, LinesAndFiles) {
  TempDir dir;
  std::string block(16384, '\0');
  // As 7 is odd, i * 7 runs through all 256 octet values, so zeros, CR and LF inside a file are
  // shown to pass unchanged.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  std::string prefix = "HTTP/1.0 200 OK\r\nContent-Length: 16384\r\n\r\n";

  struct Case {
    std::string file;
    const char* prefix;
    std::string reply;
  } cases[] = {
      {block, nullptr, block},
      {block, prefix.c_str(), prefix + block},                 // two blocks
      {block + block + "tail", nullptr, block + block + "tail"},
      {"", prefix.c_str(), prefix},                            // the prefix goes even so
      {"", nullptr, ""},
  };
  for (const Case& c : cases) {
    Connection conn;
    int fd = OpenWith(dir, "f", c.file);
    lseek(fd, 5, SEEK_SET);  // the file is sent from its start
    EXPECT_EQ(SendAFile(conn.Server(), fd, c.prefix), 1);
    // The caller's descriptor is closed before the reply is read, so this also checks that the
    // response can still deliver the file without it.
    close(fd);
    EXPECT_EQ(conn.Reply(), c.reply) << c.file.size();
  }

  Connection conn;
  EXPECT_EQ(SendLine(conn.Server(), "Content-type: text/html"), 1);
  EXPECT_EQ(SendLine(conn.Server(), ""), 1);
  // Had the line been kept as a header without a status line, Reply would have put a bare CRLF in
  // front of it.
  EXPECT_EQ(conn.Reply(), "Content-type: text/html\r\n\r\n");
}

TEST(Replies, AFileThatCannotBeReadIsNotTaken) {
  Connection conn;
  // The result is 0 here against 1 for a file that was taken, even an empty one.
  EXPECT_EQ(SendAFile(conn.Server(), -1, "HTTP/1.0 200 OK\r\n\r\n"), 0);
}

TEST(Replies, TheServerSendsTheReplyWithItsLength) {
  Connection conn;
  SendLine(conn.Server(), "HTTP/1.0 404 Not Found");
  // The empty line closes the head; nothing follows it, hence the length 0 below.
  SendLine(conn.Server(), "");
  EXPECT_EQ(conn.Server()->Head(conn.Server()->BodyLength(), false), "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  Connection page;
  SendErrorPage(page.Server(), false, nullptr, "T", "H", nullptr);
  EXPECT_EQ(page.Server()->BodyLength(), page.Server()->BodyText().size());
  // The search text ends in the empty line, so the length must be the last line of the head and
  // count exactly the octets of the body.
  EXPECT_NE(page.Server()->Head(page.Server()->BodyLength(), false).find("\r\nContent-Length: " + std::to_string(page.Server()->BodyText().size()) + "\r\n\r\n"), std::string::npos);
}

TEST(Replies, ErrorPageShape) {
  const std::string head = "Content-type: text/html\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n\r\n";
  // A browser gets 200 even when the caller names another status, while other clients get the
  // given status, or 400 when it is null. A null or empty detail adds no line, and a detail is
  // escaped before it goes into the page.
  struct Case {
    bool browser;
    const char* status;
    const char* detail;
    std::string reply;
  } cases[] = {
      {false, nullptr, "Unknown smscRoute=<script>x</script>",
       "HTTP/1.0 400 Bad Request\r\n" + head +
           "<HTML><HEAD><TITLE>\r\nInvalid Parameter\r\n</TITLE></HEAD><BODY><H1>\r\nError:  Invalid Parameter\r\n"
           "</H1>\r\nUnknown smscRoute=&lt;script&gt;x&lt;/script&gt;\r\n</BODY></HTML>\r\n"},
      {true, "HTTP/1.0 403 Forbidden", nullptr,
       "HTTP/1.0 200 OK\r\n" + head +
           "<HTML><HEAD><TITLE>\r\nInvalid Parameter\r\n</TITLE></HEAD><BODY><H1>\r\nError:  Invalid Parameter\r\n"
           "</H1>\r\n</BODY></HTML>\r\n"},
      {false, "HTTP/1.0 403 Forbidden", "",
       "HTTP/1.0 403 Forbidden\r\n" + head +
           "<HTML><HEAD><TITLE>\r\nInvalid Parameter\r\n</TITLE></HEAD><BODY><H1>\r\nError:  Invalid Parameter\r\n"
           "</H1>\r\n</BODY></HTML>\r\n"},
  };
  for (const Case& c : cases) {
    Connection conn;
    SendErrorPage(conn.Server(), c.browser, c.status, "Invalid Parameter", "Error:  Invalid Parameter", c.detail);
    EXPECT_EQ(conn.Reply(), c.reply);
  }
}

// The list starts as null and the first add creates it, so no entries give null, which the page
// takes as nothing queued. The caller releases the whole list with one GWfree.
StringList* Entries(const std::vector<std::string>& entries) {
  StringList* list = nullptr;
  for (const std::string& e : entries) EXPECT_EQ(StringListAdd(&list, e.c_str()), 1);
  return list;
}

TEST(Replies, BuiltInSubmissionPage) {
  StringList* three = Entries({"MessageID=A1, Recipient=+441", "MessageID=A2, Recipient=+442",
                               "MessageID=A3, Recipient=<b>"});
  const std::string head =
      "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
      "Cache-Control: no-cache\r\n\r\n<HTML>\r\n<HEAD><TITLE>Message Submitted</TITLE></HEAD>\r\n<BODY>\r\n"
      "<p>Message Submitted<p>\r\n";
  Connection conn;
  // With -1 there is no template, so the built-in page is sent. In the link the space becomes %20
  // and the question mark %3F, while the colon, slashes and equals sign stay. Entries are escaped
  // as HTML instead, so <b> arrives as &lt;b&gt;.
  SendSubmissionReplyPageFrom(conn.Server(), -1, three, "http://example.com/sms form?x=1");
  EXPECT_EQ(conn.Reply(), head +
                              "<a href=\"http://example.com/sms%20form%3Fx=1\">Continue</a>\r\n"
                              "MessageID=A1, Recipient=+441\r\nMessageID=A2, Recipient=+442\r\n"
                              "MessageID=A3, Recipient=&lt;b&gt;\r\n<p>\r\n</BODY></HTML>\r\n");
  GWfree(three);

  // Nothing queued: no entry lines.
  Connection empty;
  SendSubmissionReplyPageFrom(empty.Server(), -1, nullptr, kDefaultContinueURL);
  EXPECT_EQ(empty.Reply(), head + "<a href=\"javascript:history.back()\">Continue</a>\r\n<p>\r\n</BODY></HTML>\r\n");
}

// Only the exact history.back() link may keep the javascript scheme. A leading blank, a tab inside
// the word or mixed case must not hide that scheme, and data links are replaced as well. Web
// addresses and relative paths pass unchanged, including the case of their scheme.
TEST(Replies, ContinueLinksThatWouldRunScriptAreReplaced) {
  struct Case {
    const char* url;
    const char* href;
  } cases[] = {
      {"javascript:history.back()", "javascript:history.back()"},
      {"javascript:alert(document.cookie)", "javascript:history.back()"},
      {" JaVa\tScript:alert(1)", "javascript:history.back()"},
      {"data:text/html,x", "javascript:history.back()"},
      {"HTTPS://example.com/", "HTTPS://example.com/"},
      {"/menu/default.htm", "/menu/default.htm"},
      {"page.htm", "page.htm"},
  };
  for (const Case& c : cases) {
    Connection conn;
    SendSubmissionReplyPageFrom(conn.Server(), -1, nullptr, c.url);
    std::string reply = conn.Reply();
    EXPECT_NE(reply.find(std::string("<a href=\"") + c.href + "\">"), std::string::npos) << c.url << "\n" << reply;
  }
}

TEST(Replies, SubmissionPageFromATemplate) {
  TempDir dir;
  // A line holding @@SubmitInfo@@ is repeated for each entry, so two entries turn one list item
  // into two. On a line that also holds @@continueurl@@ only the link is filled in and the other
  // mark stays as text. The last line has no line end here but gets one in the reply.
  int fd = OpenWith(dir, "SUBMITOK.HTM",
                    "<html>\r\n<a href='@@continueurl@@'>back</a> @@SubmitInfo@@\r\n<li>@@SubmitInfo@@</li>\r\n"
                    "</html>");
  StringList* two = Entries({"MessageID=1, Recipient=a&b", "MessageID=2, Recipient=c"});
  Connection conn;
  SendSubmissionReplyPageFrom(conn.Server(), fd, two, "/x y");
  EXPECT_EQ(conn.Reply(),
            "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
            "Cache-Control: no-cache\r\n\r\n<html>\r\n<a href='/x%20y'>back</a> @@SubmitInfo@@\r\n"
            "<li>MessageID=1, Recipient=a&amp;b</li>\r\n<li>MessageID=2, Recipient=c</li>\r\n</html>\r\n");
  GWfree(two);
  close(fd);
}

}  // namespace
