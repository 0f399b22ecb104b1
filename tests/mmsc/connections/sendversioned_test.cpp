// A stored m-retrieve-conf sent to phones of each MMS version over a real
// loopback connection: what arrives is read by tshark's MMS dissector, and
// the response's Content-Length is checked against the octets received.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mmsc/connections/sendversioned.h"
#include "tests/support/testsupport.h"

using namespace testsupport;

namespace {

// The stored message, written by Python from the encapsulation rules: it
// carries Bcc, Expiry and Message-Size, which an m-retrieve-conf may not, and
// fields that only later versions know.
std::string StoredMessage(const TempDir& dir, bool with_extras) {
  // The two variants have different names, so one test can hold both in the same directory without
  // one overwriting the other.
  const std::string path = dir.File(with_extras ? "full.mms" : "plain.mms");
  // The script gets the fixtures directory, the output path and a "1" or "0" for the extra fields
  // as its arguments. The content type is written last among the headers because the multipart
  // body starts right behind it; the extras therefore have to go in before it.
  const ProcessResult r = RunProcess(
      {"python3", "-c",
       "import sys\nsys.path.insert(0, sys.argv[1])\nfrom mms_fixtures import *\n"
       "extras = sys.argv[3] == '1'\n"
       "h = field(0x8C, b'\\x84') + field(0x98, text('T7')) + field(0x8D, b'\\x93') + field(0x8B, text('ID1'))\n"
       "h += field(0x85, long_integer(DATE)) + field(0x89, with_length(b'\\x80' + text('+4477/TYPE=PLMN')))\n"
       "h += field(0x97, text('+4488/TYPE=PLMN')) + text('X-Note') + text('kept')\n"
       "if extras:\n"
       "    h += field(0x81, text('+4499/TYPE=PLMN')) + field(0x88, with_length(b'\\x81' + long_integer(86400)))\n"
       "    h += field(0x8E, long_integer(1234)) + field(0x99, b'\\x80') + field(0x9C, b'\\x80') + field(0xBA, b'\\x80')\n"
       "h += field(0x96, text('Hello')) + field(0x84, b'\\xa3') + uintvar(1) + part(b'\\x83', b'hi there')\n"
       "open(sys.argv[2], 'wb').write(h)\n",
       std::string(OXEL_SOURCE_DIR) + "/tests/peers", path, with_extras ? "1" : "0"});
  // This has to be an EXPECT: the ASSERT macros return without a value and do not compile in a
  // function that returns a string. After a failed script the path is returned all the same, and
  // the caller's read then fails.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return path;
}

// What a phone receives when the stored file is sent to it with the header
// text: the whole byte stream.
std::string Received(const std::string& path, const std::string& header, uint8_t version, int* result) {
  // Both ends of the connection live in this one thread. The connect completes against the
  // listener's backlog before accept is called, and the phone starts to read only after the whole
  // send. The message must therefore fit into the socket buffers; a large one would block the send
  // for good.
  int port = 0;
  const int listener = ListenOnLoopback(4, &port);
  EXPECT_GE(listener, 0);
  const int phone = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(phone, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const int server = accept(listener, nullptr, nullptr);
  const int fd = open(path.c_str(), O_RDONLY);
  *result = SendMMSFileSetVersion(server, 0, fd, header.c_str(), version);
  close(fd);
  // The server end must be closed before the read loop, because recv returns 0 only once the
  // sender has closed. Left open, the loop would wait forever.
  close(server);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(phone, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<size_t>(n));
  close(phone);
  close(listener);
  return got;
}

// One response taken apart: the header text with its closing blank line, the raw message octets,
// and the dissector's output for those octets.
struct Reply {
  std::string header, body, dissected;
};

Reply Split(const TempDir& dir, const std::string& received) {
  Reply r;
  // The first blank line ends the header. The body is binary and may contain the same four octets,
  // so the search must run from the front.
  const size_t end = received.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos);
  r.header = received.substr(0, end + 4);
  r.body = received.substr(end + 4);
  const std::string body_path = dir.File("body.mms");
  EXPECT_TRUE(WriteFileText(body_path, r.body));
  // The dissector reads a file, so the body is saved first. Its output is searched by the tests
  // for a field name, a tab and the value.
  const ProcessResult d = RunProcess({"python3", std::string(OXEL_SOURCE_DIR) + "/tests/peers/mmse_dissect.py", body_path});
  EXPECT_EQ(d.exit_code, 0) << d.err;
  r.dissected = d.out;
  return r;
}

// Content-Length is the last header line, so a test can look for it together with the blank line
// and be sure that the number ends where expected.
std::string HeaderText(size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

TEST(SendMMSFileSetVersion, EachVersionLosesWhatItMayNotSee) {
  TempDir dir;
  const std::string path = StoredMessage(dir, true);
  std::string stored;
  ASSERT_TRUE(ReadFileText(path, &stored));
  // The version octet has its high bit set, then three bits for the major and four for the minor
  // number, so 0x92 is 1.2. Bcc, Expiry and Message-Size go for each version. Retrieve status and
  // reply charging are lost only by 1.0, and the field shown as mmse.header.uint is kept only by
  // 1.3.
  struct Case {
    uint8_t version;
    const char* name;
    std::vector<const char*> kept, gone;
  } cases[] = {
      {0x92, "1.2", {"mmse.retrieve_status", "mmse.reply_charging"},
       {"mmse.bcc", "mmse.expiry", "mmse.message_size", "mmse.header.uint"}},
      {0x91, "1.1", {"mmse.retrieve_status", "mmse.reply_charging"},
       {"mmse.bcc", "mmse.expiry", "mmse.message_size", "mmse.header.uint"}},
      {0x90, "1.0", {},
       {"mmse.bcc", "mmse.expiry", "mmse.message_size", "mmse.retrieve_status", "mmse.reply_charging",
        "mmse.header.uint"}},
      {0x93, "1.3", {"mmse.retrieve_status", "mmse.reply_charging", "mmse.header.uint"},
       {"mmse.bcc", "mmse.expiry", "mmse.message_size"}},
  };
  for (const Case& c : cases) {
    int result = 0;
    // The header announces the size of the stored file, which is wrong once fields are taken out.
    // The next checks therefore prove that the number was rewritten to the octets really sent.
    const Reply r = Split(dir, Received(path, HeaderText(stored.size()), c.version, &result));
    EXPECT_EQ(result, 1);
    EXPECT_NE(r.header.find("\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n\r\n"), std::string::npos)
        << c.name << "\n" << r.header;
    EXPECT_LT(r.body.size(), stored.size());
    EXPECT_NE(r.dissected.find(std::string("mmse.mms_version\t") + c.name), std::string::npos) << r.dissected;
    for (const char* field : c.kept) EXPECT_NE(r.dissected.find(field), std::string::npos) << c.name << " " << field;
    for (const char* field : c.gone) EXPECT_EQ(r.dissected.find(field), std::string::npos) << c.name << " " << field;
    // What every version keeps, the text-named field among them, and the body.
    for (const char* field : {"mmse.transaction_id\tT7", "mmse.from\t+4477", "mmse.to\t+4488", "mmse.subject\tHello",
                              "content_type\tapplication/vnd.wap.multipart.mixed"}) {
      EXPECT_NE(r.dissected.find(field), std::string::npos) << c.name << " " << field;
    }
    // The length of 12 is given because the string contains NUL octets: six letters, a NUL, four
    // letters, a NUL. Without it the string would end at the first NUL.
    EXPECT_NE(r.body.find(std::string("X-Note\0kept\0", 12)), std::string::npos);
    // The body's text must still be the last eight octets, which shows that dropping header fields
    // neither cut nor shifted what follows them.
    EXPECT_EQ(r.body.substr(r.body.size() - 8), "hi there");
  }
}

TEST(SendMMSFileSetVersion, NothingToStripChangesOnlyTheVersion) {
  TempDir dir;
  const std::string path = StoredMessage(dir, false);
  std::string stored;
  ASSERT_TRUE(ReadFileText(path, &stored));
  const std::string header = HeaderText(stored.size());
  int result = 0;
  const std::string received = Received(path, header, 0x91, &result);
  EXPECT_EQ(result, 1);
  // Stops the test on a wrong length, so the comparisons below cut the stream at the right place.
  ASSERT_EQ(received.size(), header.size() + stored.size());
  EXPECT_EQ(received.substr(0, header.size()), header);
  std::string expected = stored;
  // The stored file says version 1.3. The search finds the field octet with its value, and the
  // offset of 1 replaces only the value, so the rest of the file must match octet for octet.
  expected[expected.find("\x8D\x93")+ 1] = '\x91';
  EXPECT_EQ(received.substr(header.size()), expected);
  // Without Content-Length nothing is stripped, the version is still set;
  // with version 0 or no header text the file goes as it is.
  const std::string full = StoredMessage(dir, true);
  ASSERT_TRUE(ReadFileText(full, &stored));
  const std::string bare = "HTTP/1.0 200 OK\r\n\r\n";
  // This header has no length that could be corrected, so the extra fields stay in and the total
  // size is unchanged, although the version octet is still replaced.
  const std::string got = Received(full, bare, 0x92, &result);
  ASSERT_EQ(got.size(), bare.size() + stored.size());
  EXPECT_NE(got.find("\x8D\x92"), std::string::npos);
  EXPECT_EQ(Received(full, HeaderText(stored.size()), 0, &result), HeaderText(stored.size()) + stored);
  // Without header text the version argument has no effect either, and the stream is the file
  // alone.
  EXPECT_EQ(Received(full, "", 0x92, &result), stored);
}

TEST(SendMMSFileSetVersion, AClosedConnectionEndsWithZero) {
  TempDir dir;
  const std::string path = dir.File("big.mms");
  // Four megabytes are more than the socket buffers usually take, so the send cannot finish by
  // leaving everything with the kernel. The length 6 covers the short run of header octets in
  // front of the filler.
  ASSERT_TRUE(WriteFileText(path, std::string("\x8C\x84\x8D\x92\x84\x83", 6) + std::string(4 << 20, 'x')));
  int port = 0;
  const int listener = ListenOnLoopback(4, &port);
  const int phone = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(phone, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const int server = accept(listener, nullptr, nullptr);
  close(phone);  // the phone is gone before the reply
  const int fd = open(path.c_str(), O_RDONLY);
  // Writing to the closed peer fails, which must come back as 0 in contrast to the 1 of a
  // completed send. On a POSIX system such a write also raises SIGPIPE unless that is suppressed,
  // and the signal would end the test process.
  EXPECT_EQ(SendMMSFileSetVersion(server, 0, fd, HeaderText(0).c_str(), 0x92), 0);
  close(fd);
  close(server);
  close(listener);
}

}  // namespace
