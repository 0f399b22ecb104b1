// Message retrieval on the MMSC's web port, in this process on a fresh data
// folder, with real clients on loopback: curl (ranges, conditional GETs,
// HEAD, Accept), Python's http.client on one kept-alive connection, and
// tshark's MMS dissector for the version a phone is sent. The status file
// shows who was marked; the MMSC log shows each MMSRETRIEVE line.
#include "mmsc/connections/mmsretrieval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "mmsc/connections/mmscdispatch.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "tests/mmsc/connections/retrievalfiles.h"
#include "tests/support/testsupport.h"

using testsupport::ProcessResult;
using testsupport::RunProcess;

namespace {

// A reply as curl -i gives it: status code, header lines by lower-case
// name, body.
struct CurlReply {
  // Stays 0 when the text holds no complete header block, so a failed transfer can't pass for a
  // real status in the checks.
  int Status = 0;
  std::map<std::string, std::string> Headers;
  std::string Body;
};

// Cuts the text at the first blank line: what stands before it becomes the status and headers, and
// what follows is kept byte for byte as the body. A header sent twice keeps its last value.
CurlReply ParseReply(const std::string& text) {
  CurlReply r;
  size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::string head = text.substr(0, end);
  r.Body = text.substr(end + 4);
  size_t sp = head.find(' ');
  // The code stands after the first space: for "HTTP/1.1 206 Partial Content" atoi starts at "206"
  // and stops at the next space.
  if (sp != std::string::npos) r.Status = std::atoi(head.c_str() + sp + 1);
  // `at` stands on the CR LF in front of the line to read, so the status line is skipped. The last
  // header has no CR LF after it, because the head was cut there; `next` is then npos, which takes
  // the rest and ends the loop.
  for (size_t at = head.find("\r\n"); at != std::string::npos;) {
    size_t next = head.find("\r\n", at + 2);
    std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which a plain char may hold.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      r.Headers[name] = line.substr(v);
    }
    at = next;
  }
  return r;
}

// Makes text whose slices can be told apart. Each row of 26 bytes holds every letter once, and the
// next row is shifted by one: byte 0 is 'A', byte 1 is 'H', byte 26 is 'B'. The whole repeats
// after 676 bytes, so a long slice taken from a slightly wrong offset doesn't compare equal.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 26) % 26);
  return s;
}

// Runs the web server in the test process. SetUp points the process-wide settings, logs and
// handlers at a fresh folder, and TearDown puts them back, so tests don't see each other's state.
// Tests lay out files under store_, fetch them with a real client, then read the status file and
// logs from disk.
class MessageRetrievalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder and the two settings file names must be set before Configure writes and loads
    // those files.
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    Runtime.Debug = 1;
    SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
    Configure("");
    // The closing slash matters: paths are made by plain concatenation of store_ and a relative
    // name.
    store_ = dir_.File("MMSCDATA/");
    mkdir(store_.c_str(), 0770);
    InstallMmscDispatch();
    InstallMessageRetrieval();
    // port_ is filled in here, and Url builds its addresses from it. The socket stays the
    // fixture's to close, although the server accepts on it.
    listen_ = testsupport::ListenOnLoopback(100, &port_);
    ASSERT_GE(listen_, 0);
    ASSERT_EQ(AddMmscWebListener(listen_, MmscWebPort::Web), 1);
  }

  void TearDown() override {
    // The server is stopped first, so that no request is being answered while its handlers,
    // socket, clock and logs are taken away below.
    StopMmscWebServer();
    SetMmscRequestHandler(nullptr);
    // The handler table outlives the fixture. One test puts in a lambda that captures `this`,
    // which would dangle if it were left there.
    SetMmscPageHandler(MmscPage::Retrieve, nullptr);
    // gtest runs TearDown even after a fatal failure in SetUp, so the socket may not have been
    // opened yet.
    if (listen_ >= 0) close(listen_);
    // clock_ is a member of the fixture, so the process must let go of it before the fixture is
    // destroyed.
    SetClockSource(nullptr);
    CloseMMSCLog();
    CloseDebugLog();
    Runtime.Debug = 0;
  }

  // MMSC.INI with these [MMSC] lines (CR LF ended; the first of a key
  // wins), keep-alive on and no conversion.
  void Configure(const std::string& lines) {
    // The caller's lines come before the defaults, so Configure("ConvertImages=Yes\r\n") overrides
    // the No written at the end.
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"),
                                           "[MMSC]\r\n" + lines + "EnableKeepAlive=Yes\r\nConvertImages=No\r\n"));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    // Takes in the files just written, which lets a test call Configure again while the server is
    // already running.
    ReloadMmscSettings();
  }

  // A failed ASSERT in this helper records the failure and leaves the helper, but the calling test
  // goes on.
  void StoreFile(const std::string& relative, const std::string& text) {
    ASSERT_TRUE(LayOutFile(store_, relative, text));
  }

  // The status file of the message 20240101/12/0000ABCD with one pending
  // recipient.
  void PendingStatus(const std::string& extra = "") {
    // Writing the file anew puts the recipient back to Pending. `extra` lands after the last line,
    // so it can add recipients or open a further section.
    StoreFile("20240101/12/0000ABCD.INI", "[Message]\r\nSender=+447700900999\r\nSubject=Hi\r\n"
                                          "DeliveryNotification=No\r\n\r\n[Recipient Status]\r\n"
                                          "+447700900123=Pending\r\n" + extra);
  }

  // Reads the value from disk at each call, since the server changes it behind the test's back.
  // The result is empty when the file or the recipient's line is missing, which equals neither
  // Pending nor Delivered.
  std::string RecipientStatus() const {
    std::string text;
    testsupport::ReadFileText(store_ + "20240101/12/0000ABCD.INI", &text);
    size_t at = text.find("+447700900123=");
    if (at == std::string::npos) return "";
    // "+447700900123=" is 14 characters long. The first match is used, so the same number in a
    // later section, such as the MMS version, doesn't disturb the result.
    return text.substr(at + 14, text.find("\r\n", at) - at - 14);
  }

  CurlReply Curl(const std::vector<std::string>& extra, const std::string& source = "127.0.0.1") {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--interface", source};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ProcessResult r = RunProcess(argv);
    // curl also exits with 0 on a 404 or 416 here, because it isn't asked to fail on them; a
    // nonzero code means that the transfer itself went wrong.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return ParseReply(r.out);
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  std::string MmscLogText() const { return MmscLogTextIn(dir_.Path()); }

  std::string DebugLogText() const {
    std::string text;
    testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &text);
    return text;
  }

  // The log line may be written after the client has its reply, so the file is polled for up to 30
  // seconds. More lines than `count` pass too.
  bool WaitForLog(const std::string& part, size_t count) {
    return testsupport::WaitUntil([&] { return Count(MmscLogText(), part) >= count; }, 30000);
  }

  testsupport::TempDir dir_;
  std::string store_;
  // Has no effect until a test passes it to SetClockSource; the other tests run on real time.
  FakeClock clock_;
  int listen_ = -1;
  int port_ = 0;
};

// Whole means that the header is ignored: another unit, several ranges or bad syntax.
// Unsatisfiable means that it was understood but picks no byte of the file. The last row has a
// start too large for 64 bits, which must count as past the end and not wrap round to a small
// offset.
TEST(ByteRangeReader, HttpRangesOfAFile) {
  struct Case {
    const char* header;
    uint64_t size;
    ByteRangeKind kind;
    // Both ends are inclusive: the last 500 bytes of 5000 are 4500 to 4999. An end past the file
    // is pulled back to size - 1.
    uint64_t first, last;
  } cases[] = {
      {"bytes=0-1023", 5000, ByteRangeKind::Partial, 0, 1023},
      {"bytes=0-1024", 5000, ByteRangeKind::Partial, 0, 1024},
      {"bytes=4999-", 5000, ByteRangeKind::Partial, 4999, 4999},
      {"BYTES= 10 - 20 ", 5000, ByteRangeKind::Partial, 10, 20},
      {"bytes=100-99999", 5000, ByteRangeKind::Partial, 100, 4999},
      {"bytes=-500", 5000, ByteRangeKind::Partial, 4500, 4999},
      {"bytes=-9000", 5000, ByteRangeKind::Partial, 0, 4999},
      {"bytes=6000-", 5000, ByteRangeKind::Unsatisfiable, 0, 0},
      {"bytes=5000-", 5000, ByteRangeKind::Unsatisfiable, 0, 0},
      {"bytes=500-100", 5000, ByteRangeKind::Unsatisfiable, 0, 0},
      {"bytes=-0", 5000, ByteRangeKind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, ByteRangeKind::Unsatisfiable, 0, 0},
      {"bytes=0-1,5-6", 5000, ByteRangeKind::Whole, 0, 0},
      {"bytes=-", 5000, ByteRangeKind::Whole, 0, 0},
      {"bytes=abc", 5000, ByteRangeKind::Whole, 0, 0},
      {"bytes=1-2x", 5000, ByteRangeKind::Whole, 0, 0},
      {"items=0-1", 5000, ByteRangeKind::Whole, 0, 0},
      {"bytes=99999999999999999999999-", 5000, ByteRangeKind::Unsatisfiable, 0, 0},
  };
  for (const Case& c : cases) {
    ByteRange r = ReadByteRange(c.header, c.size);
    // The kinds are compared as int so that a mismatch prints as numbers.
    EXPECT_EQ(static_cast<int>(r.Kind), static_cast<int>(c.kind)) << c.header;
    // The other two kinds carry no range, so their First and Last are not looked at.
    if (c.kind == ByteRangeKind::Partial) {
      EXPECT_EQ(r.First, c.first) << c.header;
      EXPECT_EQ(r.Last, c.last) << c.header;
    }
  }
}

// Takes the same rules through the server, where the kinds become 206, 416 and 200. The requests
// carry no id and come from the MMSC's own address, so no recipient has to match.
TEST_F(MessageRetrievalTest, RangesOfA5000ByteFile) {
  const std::string data = Pattern(5000);
  StoreFile("20240101/12/0000ABCD.mms", data);
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    // The slice of the file expected as the body. "0-1024" includes both ends and so gives 1025
    // bytes; a 416 has length 0 and an empty body.
    size_t from, length;
  } cases[] = {
      {"0-1023", 206, "bytes 0-1023/5000", 0, 1024},
      {"0-1024", 206, "bytes 0-1024/5000", 0, 1025},
      {"4999-", 206, "bytes 4999-4999/5000", 4999, 1},
      {"-500", 206, "bytes 4500-4999/5000", 4500, 500},
      {"6000-", 416, "bytes */5000", 0, 0},
      {"500-100", 416, "bytes */5000", 0, 0},
      {"5000-", 416, "bytes */5000", 0, 0},
      {"0-1,10-20", 200, nullptr, 0, 5000},
  };
  for (const Case& c : cases) {
    CurlReply r = Curl({"-r", c.range, Url("/20240101/12/0000ABCD.mms")});
    EXPECT_EQ(r.Status, c.status) << c.range;
    if (c.content_range) {
      EXPECT_EQ(r.Headers["content-range"], c.content_range) << c.range;
    } else {
      // Uses count because operator[] would add the missing header and couldn't tell absent from
      // empty.
      EXPECT_EQ(r.Headers.count("content-range"), 0u) << c.range;
    }
    EXPECT_EQ(r.Body, data.substr(c.from, c.length)) << c.range;
    // The length is that of the part sent, while the full size of 5000 stands in Content-Range.
    EXPECT_EQ(r.Headers["content-length"], std::to_string(c.length)) << c.range;
    EXPECT_EQ(r.Headers["accept-ranges"], "bytes") << c.range;
    if (c.status != 416) {
      EXPECT_EQ(r.Headers["content-type"], "application/vnd.wap.mms-message") << c.range;
    }
  }
}

TEST_F(MessageRetrievalTest, OnlyAWholeReplyMarksTheRecipient) {
  const std::string data = Pattern(5000);
  StoreFile("20240101/12/0000ABCD.mms", data);
  PendingStatus();
  // The plus sign is escaped as %2B, since a bare "+" in a query is read as a space.
  const std::string url = Url("/20240101/12/0000ABCD.mms?id=%2B447700900123");
  // The dates the reply names: Last-Modified in GMT, ETag in local time.
  CurlReply full = Curl({"-I", url});
  EXPECT_EQ(full.Status, 200);
  EXPECT_EQ(full.Headers["content-length"], "5000");
  EXPECT_TRUE(full.Body.empty());
  struct stat st;
  ASSERT_EQ(stat((store_ + "20240101/12/0000ABCD.mms").c_str(), &st), 0);
  // The file time is in whole seconds, and RetrievalETag is given milliseconds.
  EXPECT_EQ(full.Headers["etag"], RetrievalETag(static_cast<int64_t>(st.st_mtime) * 1000));
  // The reference stays valid although operator[] may add headers to the map later: inserting into
  // a std::map doesn't move its elements.
  const std::string& modified = full.Headers["last-modified"];
  ASSERT_TRUE(Contains(modified, " GMT")) << modified;
  EXPECT_EQ(full.Headers["connection"], "");
  // HEAD, 304, 416 and a range short of the end mark nothing.
  size_t lines = 1;
  // curl turns -z into If-Modified-Since with the date the server itself gave, so the file counts
  // as unchanged.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"-z", modified}, 304}, {{"-r", "9000-"}, 416}, {{"-r", "0-99"}, 206}, {{"-I"}, 200}};
  for (Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(url);
    CurlReply r = Curl(args);
    EXPECT_EQ(r.Status, c.status) << args[0];
    ++lines;
    // The line has an empty sender field, because nobody was marked, and names the full size of
    // 5000 even for a 304 or a range of 100 bytes. Waiting for it before the status is read shows
    // that the request was finished, so Pending isn't just a look taken too early.
    EXPECT_TRUE(WaitForLog(",MMSRETRIEVE,127.0.0.1,,+447700900123,20240101/12/0000ABCD.mms,OK,5000", lines))
        << MmscLogText();
    EXPECT_EQ(RecipientStatus(), "Pending") << args[0];
  }
  CurlReply unchanged = Curl({"-z", modified, url});
  EXPECT_EQ(unchanged.Status, 304);
  EXPECT_TRUE(unchanged.Body.empty());
  // A range that ends at the last byte marks, once it went out.
  CurlReply tail = Curl({"-r", "4000-", url});
  // "4000-" covers bytes 4000 to 4999, a fifth of the file, yet it reaches the end and so counts
  // as delivery.
  EXPECT_EQ(tail.Status, 206);
  EXPECT_EQ(tail.Body, data.substr(4000));
  // Marking follows the sending, so curl can be done before the status file changes. The wait also
  // keeps a late mark from landing in the fresh file written below.
  EXPECT_TRUE(testsupport::WaitUntil([this] { return RecipientStatus() == "Delivered"; }, 30000));
  // Marking fills in the sender, +447700900999, from the status file; this tells the line from the
  // unmarked ones above.
  EXPECT_TRUE(WaitForLog(",MMSRETRIEVE,127.0.0.1,+447700900999,+447700900123,20240101/12/0000ABCD.mms,OK,5000", 1))
      << MmscLogText();
  // And a plain GET, on a fresh status file.
  PendingStatus();
  CurlReply whole = Curl({url});
  EXPECT_EQ(whole.Status, 200);
  EXPECT_EQ(whole.Body, data);
  EXPECT_TRUE(testsupport::WaitUntil([this] { return RecipientStatus() == "Delivered"; }, 30000));
}

// Checks that delivery is judged by the bytes that went out and not by the status line, which
// already said 200.
TEST_F(MessageRetrievalTest, AFileCutWhileSentIsLoggedFailedAndMarksNothing) {
  StoreFile("20240101/12/0000ABCD.mms", Pattern(200000));
  PendingStatus();
  // The file is cut after the reply's head was made, before it goes out.
  SetMmscPageHandler(MmscPage::Retrieve, [this](MmscPageRequest& page, HttpResponse& reply) {
    RetrieveMessageFile(page, reply);
    ASSERT_EQ(truncate((store_ + "20240101/12/0000ABCD.mms").c_str(), 1000), 0);
  });
  // Runs curl directly, since the Curl helper expects exit code 0. The -w text reports the status
  // and the number of body bytes that arrived.
  ProcessResult r = RunProcess({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                                Url("/20240101/12/0000ABCD.mms?id=%2B447700900123")});
  EXPECT_NE(r.exit_code, 0);  // curl: the transfer ended early
  // The first block of a message for a phone was read (and made fit for
  // its version) before the file was cut.
  EXPECT_EQ(r.out, "200 16384");
  // FAILED still carries the promised size of 200000, not the 16384 bytes that got through.
  EXPECT_TRUE(WaitForLog(",MMSRETRIEVE,127.0.0.1,,+447700900123,20240101/12/0000ABCD.mms,FAILED,200000", 1))
      << MmscLogText();
  EXPECT_EQ(RecipientStatus(), "Pending");
}

// A refused reader gets the 404 after 5000 ms on the server's clock. The fake clock lets the test
// step to just before and exactly onto that moment without a real wait.
TEST_F(MessageRetrievalTest, AStrangerWaitsAndIsNotFound) {
  StoreFile("20240101/12/0000ABCD.mms", "PDU");
  PendingStatus();
  SetClockSource(&clock_);
  struct Case {
    const char* query;
    const char* source;
    std::vector<std::string> headers;
  } cases[] = {
      {"?id=%2B449999", "127.0.0.1", {}},          // not a recipient
      {"", "127.0.0.2", {}},                        // no id, not the MMSC's own address
      {"", "127.0.0.1", {"Via: 1.1 proxy"}},        // a local proxy
      {"", "127.0.0.1", {"X-Forwarded-For: 10.1.1.1"}},
  };
  size_t refusals = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args;
    for (const std::string& h : c.headers) args.insert(args.end(), {"-H", h});
    args.push_back(Url(std::string("/20240101/12/0000ABCD.mms") + c.query));
    // Written by the client thread and read by the test thread while that runs, hence atomic.
    // `reply` needs no such care, because it is read after the join.
    std::atomic<bool> done{false};
    CurlReply reply;
    // curl blocks until the held reply is sent, so it runs on its own thread while this one moves
    // the clock.
    std::thread client([&] {
      reply = Curl(args, c.source);
      done = true;
    });
    ++refusals;
    // The clock may move only after the refusal has been logged; otherwise the wait could start
    // from the advanced time and end later than the test expects. The log keeps the lines of
    // earlier cases, so the count wanted grows by one each time.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return Count(DebugLogText(), "MSISDN does not match message recipient") >= refusals; }, 30000));
    clock_.Advance(4999);
    // The server doesn't notice that the fake clock moved, so it is woken to look at it again.
    WakeMmscWebServer();
    EXPECT_FALSE(done.load()) << c.query << c.source;
    clock_.Advance(1);
    WakeMmscWebServer();
    client.join();
    EXPECT_EQ(reply.Status, 404) << c.query << c.source;
  }
  // No size follows FAILED here, unlike for a transfer that broke off. The CR LF in the searched
  // text proves that the line ends there.
  EXPECT_TRUE(Contains(MmscLogText(), ",MMSRETRIEVE,127.0.0.1,,+449999,20240101/12/0000ABCD.mms,FAILED\r\n"))
      << MmscLogText();
  EXPECT_EQ(RecipientStatus(), "Pending");
  // The MMSC's own address without an id and without a proxy is let in.
  EXPECT_EQ(Curl({Url("/20240101/12/0000ABCD.mms")}).Body, "PDU");
}

// The id in the link isn't enough with this setting: the number in the gateway's header must match
// too. 07700900123 becomes +447700900123 through the default country code 44.
TEST_F(MessageRetrievalTest, ANumberHeaderMayBeRequired) {
  Configure("MSISDNHeaderRequiredForReceive=Yes\r\nMSISDNHeader=X-MSISDN\r\nMSISDNHeaderGateways=127.0.0.1\r\n"
            "MSISDNHeaderDefaultCountryCode=44\r\n");
  StoreFile("20240101/12/0000ABCD.mms", "PDU");
  PendingStatus();
  const std::string url = Url("/20240101/12/0000ABCD.mms?id=%2B447700900123");
  CurlReply served = Curl({"-H", "X-MSISDN: 07700900123", url});
  EXPECT_EQ(served.Status, 200);
  EXPECT_EQ(served.Body, "PDU");
  // Wait for the mark before writing the status file anew, or it could turn the fresh Pending into
  // Delivered.
  EXPECT_TRUE(testsupport::WaitUntil([this] { return RecipientStatus() == "Delivered"; }, 30000));
  PendingStatus();
  SetClockSource(&clock_);
  std::thread client([&] {
    // This number becomes +447700900124, which differs from the id in its last digit.
    CurlReply refused = Curl({"-H", "X-MSISDN: 07700900124", url});
    EXPECT_EQ(refused.Status, 404);
  });
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return Contains(DebugLogText(), "MSISDN Header required for authentication to allow message delivery"); },
      30000));
  clock_.Advance(5000);
  WakeMmscWebServer();
  client.join();
  EXPECT_EQ(RecipientStatus(), "Pending");
}

TEST_F(MessageRetrievalTest, PagesByAcceptAndTheReadersNumber) {
  StoreFile("20240101/12/0000ABCD.WML", "<wml><card><p>To @@msisdn@@ and @@MSISDN@@</p></card></wml>");
  StoreFile("20240101/12/0000ABCD.HTM", "<html>page</html>");
  // A WAP browser, then a web browser, on one kept-alive connection.
  ProcessResult r = RunProcess(
      {"python3", testsupport::PeersDir() + "/retrieval_client.py", std::to_string(port_)},
      "GET /20240101/12/0000ABCD.WML?id=%2B447700900123%3C%22\tAccept: text/vnd.wap.wml, text/html\n"
      "HEAD /20240101/12/0000ABCD.WML\tAccept: text/vnd.wap.wml\n"
      "GET /20240101/12/0000ABCD.WML\tAccept: text/html, image/*\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The client script prints each body as its length and hex digits, so the expected text is put
  // into the same form. The loop variable is unsigned, or bytes above 127 would print as more than
  // two digits.
  auto hex = [](const std::string& s) {
    std::string out;
    char b[3];
    for (unsigned char c : s) {
      std::snprintf(b, sizeof b, "%02x", c);
      out += b;
    }
    return out;
  };
  const std::string page = "<wml><card><p>To +447700900123&lt;&quot; and +447700900123&lt;&quot;</p></card></wml>";
  EXPECT_TRUE(Contains(r.out, "H Content-Type: text/vnd.wap.wml\n")) << r.out;
  // The length is counted after the number is put in: 59 stored bytes, less two 10-byte marks,
  // plus two 23-byte replacements, make 85.
  EXPECT_TRUE(Contains(r.out, "H Content-Length: " + std::to_string(page.size()) + "\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "BODY " + std::to_string(page.size()) + " " + hex(page) + "\n")) << r.out;
  // The HEAD has no id, so the marks stay and the length is that of the stored page, 59, with no
  // body.
  EXPECT_TRUE(Contains(r.out, "H Content-Length: 59\nBODY 0 \n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "BODY 17 " + hex("<html>page</html>") + "\nSOCKET same\n")) << r.out;
  EXPECT_EQ(Count(r.out, "SOCKET same"), 3u) << r.out;
}

// The short path leads to the dated folder and the file 0000ABCD, and the digits after "I" become
// the recipient with a plus sign. No status file exists here, so the log line has an empty sender.
TEST_F(MessageRetrievalTest, CompactNamesFindTheStoredUpperCaseName) {
  StoreFile("20241201/10/0000ABCD.MMS", "PDU");
  CurlReply r = Curl({Url("/18C1A0000ABCD?I447700900123")});
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Body, "PDU");
  EXPECT_TRUE(WaitForLog(",MMSRETRIEVE,127.0.0.1,,+447700900123,20241201/10/0000ABCD.MMS,OK,3", 1)) << MmscLogText();
}

TEST_F(MessageRetrievalTest, FilesShippedBesideTheProgram) {
  const std::string shipped = std::string(ProgramDirectory()) + "MMSCDATA/";
  // The result is ignored because the folder may already be there.
  mkdir(shipped.c_str(), 0770);
  // The process id keeps test runs that share the program folder from using the same name.
  const std::string name = "retrieval-test-" + std::to_string(getpid()) + ".gif";
  ASSERT_TRUE(testsupport::WriteFileText(shipped + name, "GIF89a"));
  CurlReply r = Curl({Url("/" + name)});
  // Removed before the checks, as this folder isn't part of the temporary one and nothing else
  // would tidy it.
  unlink((shipped + name).c_str());
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Headers["content-type"], "image/gif");
  EXPECT_EQ(r.Body, "GIF89a");
}

// The boundary in Content-Type is taken from the file's own first line, "--XyZ-42" without the
// dashes; the body itself goes out with that line in place.
TEST_F(MessageRetrievalTest, ADrmMessageNamesItsBoundary) {
  StoreFile("content/song.dm", "--XyZ-42\r\nContent-Type: audio/midi\r\n\r\nMThd\r\n--XyZ-42--\r\n");
  CurlReply r = Curl({Url("/content/song.dm")});
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Headers["content-type"], "application/vnd.oma.drm.message; boundary=\"XyZ-42\"");
  EXPECT_EQ(r.Body.substr(0, 8), "--XyZ-42");
}

TEST_F(MessageRetrievalTest, MediaIsConvertedToWhatTheHandsetAccepts) {
  Configure("ConvertImages=Yes\r\n");
  // Storing an empty file makes the content folder, which convert needs before it can write the
  // picture over it.
  StoreFile("content/red.jpg", "");
  ProcessResult made = RunProcess({"convert", "-size", "64x48", "xc:red", store_ + "content/red.jpg"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  CurlReply r = Curl({"-H", "Accept: image/gif", Url("/content/red.jpg")});
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Headers["content-type"], "image/gif");
  EXPECT_EQ(r.Headers["content-length"], std::to_string(r.Body.size()));
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("got.img"), r.Body));
  // Looks at the bytes instead of trusting the header; the neutral name got.img gives identify no
  // hint of the format.
  ProcessResult seen = RunProcess({"identify", "-format", "%m %w %h", dir_.File("got.img")});
  EXPECT_EQ(seen.out, "GIF 64 48") << seen.err;
  // A handset that takes anything gets the file as stored.
  CurlReply plain = Curl({"-H", "Accept: */*", Url("/content/red.jpg")});
  EXPECT_EQ(plain.Headers["content-type"], "image/jpeg");
}

// The stored message, written by Python from the encapsulation rules: a
// version 1.3 m-retrieve-conf with fields a 1.0 phone does not know.
std::string StoredMessage(const std::string& path) {
  // With -c, sys.argv[1] is the folder of the fixture module and sys.argv[2] the output path. The
  // part holds 24000 bytes, so the message is longer than the first block of 16384 and the
  // rewritten start must join up with the rest of the file.
  const ProcessResult r = RunProcess(
      {"python3", "-c",
       "import sys\nsys.path.insert(0, sys.argv[1])\nfrom mms_fixtures import *\n"
       "h = field(0x8C, b'\\x84') + field(0x98, text('T7')) + field(0x8D, b'\\x93') + field(0x8B, text('ID1'))\n"
       "h += field(0x85, long_integer(DATE)) + field(0x89, with_length(b'\\x80' + text('+4477/TYPE=PLMN')))\n"
       "h += field(0x97, text('+4488/TYPE=PLMN')) + field(0x99, b'\\x80') + field(0x9C, b'\\x80')\n"
       "h += field(0x96, text('Hello')) + field(0x84, b'\\xa3') + uintvar(1) + part(b'\\x83', b'hi there' * 3000)\n"
       "open(sys.argv[2], 'wb').write(h)\n",
       testsupport::PeersDir(), path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string text;
  testsupport::ReadFileText(path, &text);
  return text;
}

TEST_F(MessageRetrievalTest, APhoneGetsThePduInItsOwnVersion) {
  // Makes the dated folder; the Python writer then fills the file.
  StoreFile("20240101/12/0000ABCD.mms", "");
  const std::string stored = StoredMessage(store_ + "20240101/12/0000ABCD.mms");
  // The extra text opens a section that gives this recipient version 1.0, and the number in the id
  // leads the server to it.
  PendingStatus("\r\n[Recipient MMS Version]\r\n+447700900123=1.0\r\n");
  const std::string body_path = dir_.File("body.mms");
  ProcessResult got = RunProcess({"curl", "-s", "-D", dir_.File("head.txt"), "-o", body_path,
                                  Url("/20240101/12/0000ABCD.mms?id=%2B447700900123")});
  ASSERT_EQ(got.exit_code, 0) << got.err;  // curl checks the length it was promised
  std::string body, head;
  testsupport::ReadFileText(body_path, &body);
  testsupport::ReadFileText(dir_.File("head.txt"), &head);
  // Leaving out the fields unknown to 1.0 makes the message shorter, and the promised length must
  // already allow for that.
  EXPECT_LT(body.size(), stored.size());
  EXPECT_TRUE(Contains(head, "Content-Length: " + std::to_string(body.size()) + "\r\n")) << head;
  // The end of the part is unchanged: the rewriting concerns the message's header fields and not
  // its content.
  EXPECT_EQ(body.substr(body.size() - 100), stored.substr(stored.size() - 100));
  ProcessResult d = RunProcess({"python3", testsupport::PeersDir() + "/mmse_dissect.py", body_path});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  EXPECT_TRUE(Contains(d.out, "mmse.mms_version\t1.0")) << d.out;
  EXPECT_FALSE(Contains(d.out, "mmse.retrieve_status")) << d.out;
  EXPECT_TRUE(testsupport::WaitUntil([this] { return RecipientStatus() == "Delivered"; }, 30000));
  // Without an id the file goes as it is stored.
  ProcessResult plain = RunProcess({"curl", "-s", Url("/20240101/12/0000ABCD.mms")});
  EXPECT_EQ(plain.out, stored);
}

}  // namespace
