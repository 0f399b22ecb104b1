/*
 * Checks the debug log through the file it writes and the text it echoes to stderr, then the
 * retrying reads and writes and the lines that heap and thread code add. The fixture points the
 * log at a temporary folder and a fake clock; a test logs something, then reads the file back and
 * compares it. The log, the Runtime flags and the hooked file calls are shared by the whole
 * process, so they have to be set before the calls under test.
 */
#include "common/debuglog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "common/runtime.h"
#include "common/threads.h"
#include "platform/clock.h"
#include "tests/support/testsupport.h"

using testsupport::ReadFileText;
using testsupport::TempDir;
using testsupport::WriteFileText;

namespace {

// 2026-03-14 09:26:53.589 UTC
constexpr int64_t kStart = 1773480413589LL;

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    SetClockSource(&clock_);
    Runtime.Debug = true;
    Runtime.DebugMaxSize = 0;
    Runtime.DebugLineThreadNumber = true;
    SetDebugLogFile(dir_.Path().c_str(), "SMSDEBUG.LOG");
  }
  void TearDown() override {
    // The log outlives the fixture, so it is closed while dir_ and clock_ still exist.
    CloseDebugLog();
    Runtime.Debug = false;
    Runtime.DebugMaxSize = 0;
    SetFileCallsForTest(nullptr, nullptr);
    SetClockSource(nullptr);
  }
  std::string Log() {
    std::string s;
    ReadFileText(dir_.File("SMSDEBUG.LOG"), &s);
    return s;
  }
  std::string Bak() {
    std::string s;
    ReadFileText(dir_.File("SMSDEBUG.BAK"), &s);
    return s;
  }
  // Splits at CR LF only: a lone CR or LF stays inside its line, and text after the last CR LF is
  // left out. An empty log gives an empty list, on which back() must not be called.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::string s = Log();
    size_t pos = 0, end;
    while ((end = s.find("\r\n", pos)) != std::string::npos) {
      lines.push_back(s.substr(pos, end - pos));
      pos = end + 2;
    }
    return lines;
  }

  FakeClock clock_{kStart};
  TempDir dir_;
};

TEST_F(DebugLogTest, LineFormAndEcho) {
  testing::internal::CaptureStderr();
  uint32_t n = DebugLog("main", "preferred routing = 44,SMPP - one");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "main: preferred routing = 44,SMPP - one\n");
  // The result is the length of the echo, not of the line in the file: 6 for the tag, 33 for the
  // text and 1 for the line feed make 40.
  EXPECT_EQ(n, err.size());
  // The first line after a start paused twice for the rotation (virtual time).
  std::string log = Log();
  EXPECT_EQ(log, "09:26:53:589 [0] main:  preferred routing = 44,SMPP - one\r\n");

  // A registered thread's number appears in its lines.
  ClearThreadTable();
  // done shows that the body ran, a zero ActiveThreadCount that the thread is finished with the
  // table. The lambda holds done by reference, so the test must wait. The emptied table makes this
  // thread number 1; the unregistered main thread shows as 0.
  std::atomic<bool> done{false};
  StartThread("ThreadProcessBulkQ", [&] {
    DebugLog("ThreadProcessBulkQ", "pass");
    done = true;
  });
  while (!done || Runtime.ActiveThreadCount.load() != 0) usleep(1000);
  EXPECT_EQ(LogLines().back(), "09:26:53:589 [1] ThreadProcessBulkQ:  pass");

  // The SMPP library's lines carry no thread number.
  Runtime.DebugLineThreadNumber = false;
  DebugLogFormat("SMPPBind", "status %d", 13);
  Runtime.DebugLineThreadNumber = true;
  EXPECT_EQ(LogLines().back(), "09:26:53:589 SMPPBind:  status 13");
}

TEST_F(DebugLogTest, ControlCharactersCannotForgeALine) {
  // CR and LF become two visible characters each, and the bell, escape and delete characters
  // become \x with two hex digits. A line feed at the very end is dropped instead, and bytes from
  // 0x80 up pass unchanged, so UTF-8 text survives.
  struct {
    const char* text;
    const char* written;
  } kCases[] = {
      {"Text=hi\r\n10:00:00:000 [1] main:  forged", "Text=hi\\r\\n10:00:00:000 [1] main:  forged"},
      {"bell\a esc\x1B del\x7F", "bell\\x07 esc\\x1B del\\x7F"},
      {"tab\tstays", "tab\tstays"},
      {"Connection not allowed from 10.0.0.1...\n", "Connection not allowed from 10.0.0.1..."},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : kCases) {
    testing::internal::CaptureStderr();
    DebugLog("tag", c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("tag: ") + c.written + "\n");
    EXPECT_EQ(LogLines().back(), std::string("09:26:53:589 [0] tag:  ") + c.written);
  }
  EXPECT_EQ(LogLines().size(), std::size(kCases));
}

TEST_F(DebugLogTest, DebugOffWritesOnlyTheEcho) {
  Runtime.Debug = false;
  testing::internal::CaptureStderr();
  DebugLog("HandlerRoutine", "Initiating shutdown...");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "HandlerRoutine: Initiating shutdown...\n");
  EXPECT_FALSE(testsupport::FileExists(dir_.File("SMSDEBUG.LOG")));
}

// A hold keeps the echoes of its own thread's lines and writes them in one
// piece at its end; the debug log file and other threads are not held.
TEST_F(DebugLogTest, AHoldWritesItsThreadsEchoesWholeAtItsEnd) {
  TempDir out;
  const std::string path = out.File("stderr");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  // Reads what has reached stderr so far. A file is used because the test must look in the middle
  // of a hold, and GetCapturedStderr would end the capture.
  auto Written = [&] {
    std::string text;
    ReadFileText(path, &text);
    return text;
  };
  std::string inside, after_other, after;
  {
    DebugEchoHold hold;
    DebugLog("ThreadProcessConnection", "Processing request /");
    {
      // inside is read after this inner hold has ended and must still be empty, so its end writes
      // nothing.
      DebugEchoHold inner;  // part of the outer hold
      DebugLog("ThreadWriteMessages", "Begin message loop");
    }
    DebugLog("ThreadProcessConnection", "Request processing complete");
    inside = Written();
    EXPECT_EQ(LogLines().size(), 3u);
    // This echo overtakes the lines gathered before it and comes first in the file; join ensures
    // that it is there before Written looks.
    std::thread other([] { DebugLog("ThreadProcessModem", "not held"); });
    other.join();
    after_other = Written();
  }
  after = Written();
  std::string long_line(100, 'x');
  std::string over_limit;
  {
    DebugEchoHold hold;
    // Each echo is 3 + 100 + 1 = 104 bytes, so 50 of them make 5200 and pass 4096 while the hold
    // still lasts.
    for (int i = 0; i < 50; ++i) DebugLog("t", long_line.c_str());
    over_limit = Written();
  }
  std::string all = Written();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  EXPECT_EQ(inside, "");
  EXPECT_EQ(after_other, "ThreadProcessModem: not held\n");
  EXPECT_EQ(after,
            "ThreadProcessModem: not held\n"
            "ThreadProcessConnection: Processing request /\n"
            "ThreadWriteMessages: Begin message loop\n"
            "ThreadProcessConnection: Request processing complete\n");
  // Past 4 KB what gathered goes out before the hold ends, and nothing is
  // lost or doubled.
  EXPECT_GE(over_limit.size(), after.size() + 4096);
  EXPECT_EQ(all.size(), after.size() + 50 * (3 + long_line.size() + 1));
}

TEST_F(DebugLogTest, FirstLineAfterStartMovesThePreviousLogToBak) {
  ASSERT_TRUE(WriteFileText(dir_.File("SMSDEBUG.LOG"), "previous run\r\n"));
  ASSERT_TRUE(WriteFileText(dir_.File("SMSDEBUG.BAK"), "older run\r\n"));
  DebugLog("main", "started");
  EXPECT_EQ(Bak(), "previous run\r\n");
  EXPECT_EQ(LogLines().size(), 1u);
  // The two one-second pauses of the rotation ran in virtual time.
  EXPECT_EQ(ClockNowMs(), kStart + 2000);
  DebugLog("main", "second");
  EXPECT_EQ(LogLines().size(), 2u);
  EXPECT_EQ(Bak(), "previous run\r\n");
}

TEST_F(DebugLogTest, RotatesAtChangeOfDay) {
  DebugLog("main", "day one");
  // Exactly 24 hours later the time of day is the same, so the date alone must trigger the move.
  clock_.Advance(86400000);
  DebugLog("main", "day two");
  EXPECT_NE(Bak().find("main:  day one"), std::string::npos);
  ASSERT_EQ(LogLines().size(), 1u);
  EXPECT_NE(LogLines()[0].find("main:  day two"), std::string::npos);
}

TEST_F(DebugLogTest, RotatesPastDebugMaxSize) {
  Runtime.DebugMaxSize = 200;
  std::string text(60, 'x');
  // A line takes 83 bytes: 17 for stamp and thread number, 4 for the tag, 60 of text and 2 for CR
  // LF. Two lines make 166, the third 249. The line that passes the limit stays in the old file;
  // the next one moves it.
  DebugLog("t", text.c_str());  // about 80 bytes per line
  DebugLog("t", text.c_str());
  DebugLog("t", text.c_str());  // now past 200 bytes
  EXPECT_FALSE(testsupport::FileExists(dir_.File("SMSDEBUG.BAK")));
  EXPECT_EQ(LogLines().size(), 3u);
  DebugLog("t", "after");  // the first line after passing the limit rotates
  EXPECT_EQ(LogLines().size(), 1u);
  EXPECT_NE(LogLines()[0].find("t:  after"), std::string::npos);
  EXPECT_EQ(Bak().size(), 3u * (17 + 4 + 60 + 2));

  // Without a limit the size never rotates.
  Runtime.DebugMaxSize = 0;
  for (int i = 0; i < 5; ++i) DebugLog("t", text.c_str());
  EXPECT_EQ(LogLines().size(), 6u);
}

TEST_F(DebugLogTest, OpenDebugLogKeepsTodaysFile) {
  SetClockSource(nullptr);  // the file's own date is real time
  ASSERT_TRUE(WriteFileText(dir_.File("SMSDEBUG.LOG"), "earlier today\r\n"));
  // Without this call the first DebugLog would move the file to SMSDEBUG.BAK, as it does for a
  // previous run's log.
  ASSERT_EQ(OpenDebugLog(), 1);
  DebugLog("main", "more");  // the day is known: no rotation
  EXPECT_EQ(LogLines().size(), 2u);
  EXPECT_EQ(LogLines()[0], "earlier today");
  EXPECT_FALSE(testsupport::FileExists(dir_.File("SMSDEBUG.BAK")));
}

TEST_F(DebugLogTest, OtherDeliverablesUseTheirOwnFileName) {
  // A null folder keeps the one set in SetUp. The backup's name follows from the log's, with LOG
  // replaced by BAK.
  SetDebugLogFile(nullptr, "MMSCDEBUG.LOG");
  ASSERT_TRUE(WriteFileText(dir_.File("MMSCDEBUG.LOG"), "old\r\n"));
  DebugLog("main", "mmsc");
  std::string bak;
  ASSERT_TRUE(ReadFileText(dir_.File("MMSCDEBUG.BAK"), &bak));
  EXPECT_EQ(bak, "old\r\n");
  EXPECT_FALSE(testsupport::FileExists(dir_.File("SMSDEBUG.LOG")));
}

TEST_F(DebugLogTest, DumpPacketOfTwentyBytes) {
  std::string data = "ABCDEFGHIJKLMNOP";
  data += '\x00';
  data += '\x7f';
  data += "~ ";
  DumpPacket("DeliverMMSMessage", data.data(), static_cast<uint32_t>(data.size()));
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 3u);
  const size_t prefix = std::string("09:26:53:589 [0] DeliverMMSMessage:  ").size();
  EXPECT_EQ(lines[0].substr(prefix), "Packet Length is 20 bytes");
  std::string row1 = lines[1].substr(prefix);
  std::string row2 = lines[2].substr(prefix);
  // A row shows 16 bytes as two groups of 8, each byte taking three columns. Two blanks follow
  // each group, then 8 more, so the characters start at column 24 + 2 + 24 + 2 + 8 = 60.
  EXPECT_EQ(row1, std::string("41 42 43 44 45 46 47 48 ") + "  " + "49 4A 4B 4C 4D 4E 4F 50 " + "  " +
                      std::string(8, ' ') + "ABCDEFGHIJKLMNOP");
  // Four bytes take 12 columns and 48 blanks fill up to column 60, so the characters line up with
  // the row above. 0x00 and 0x7F show as blanks.
  ASSERT_EQ(row2.size(), 64u);
  EXPECT_EQ(row2.substr(0, 12), "00 7F 7E 20 ");
  EXPECT_EQ(row2.substr(12, 48), std::string(48, ' '));
  EXPECT_EQ(row2.substr(60), "  ~ ");

  // Nothing at all without Debug.
  Runtime.Debug = false;
  testing::internal::CaptureStderr();
  DumpPacket("x", data.data(), 20);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A write call that fails with a resource shortage a given number of times.
std::atomic<int> g_failures_left{0};
std::atomic<int> g_calls{0};
// Fails while g_failures_left lasts, then passes on to the real write. g_calls counts both kinds,
// which gives the number of attempts.
ssize_t FlakyWrite(int fd, const void* b, size_t n) {
  ++g_calls;
  if (g_failures_left > 0) {
    --g_failures_left;
    errno = ENOBUFS;
    return -1;
  }
  return write(fd, b, n);
}
ssize_t FlakyRead(int fd, void* b, size_t n) {
  ++g_calls;
  if (g_failures_left > 0) {
    --g_failures_left;
    errno = EAGAIN;
    return -1;
  }
  return read(fd, b, n);
}

TEST_F(DebugLogTest, RetryingWritesReportTheirRetries) {
  struct Case {
    int failures;
    int result;
    int calls;
    const char* line;  // expected end of the last debug line, or null
  };
  // The calls are the failures plus the one that succeeds, up to 20. With 25 failures the function
  // gives up after the twentieth call and leaves 5 over, so the counters must be set anew for each
  // case.
  const Case cases[] = {
      {0, 1, 1, nullptr},
      {1, 1, 2, "WriteFileWithRetry:  Debug:  ERROR_NO_SYSTEM_RESOURCES triggered 1 retry attempt"},
      {2, 1, 3, "WriteFileWithRetry:  Debug:  ERROR_NO_SYSTEM_RESOURCES triggered 2 retry attempts"},
      {25, 0, 20, "WriteFileWithRetry:  Debug:  ERROR_NO_SYSTEM_RESOURCES failed"},
  };
  SetFileCallsForTest(FlakyRead, FlakyWrite);
  DebugLog("test", "start");  // opens the log before the flaky writes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    std::string out = dir_.File("out.txt");
    int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660);
    ASSERT_GE(fd, 0);
    size_t lines_before = LogLines().size();
    g_failures_left = c.failures;
    g_calls = 0;
    uint32_t written = 0;
    int64_t t0 = ClockNowMs();
    EXPECT_EQ(WriteFileWithRetry(fd, "payload", 7, &written), c.result);
    EXPECT_EQ(g_calls.load(), c.calls);
    if (c.result) {
      EXPECT_EQ(written, 7u);
    }
    // Pauses of attempt x 100 ms.
    int attempts = c.failures > 20 ? 20 : c.failures;
    // 2 failures cost 100 + 200 = 300 ms, 20 cost 21000 ms, so a pause follows the last failed
    // attempt too. All of it passes on the fake clock.
    EXPECT_EQ(ClockNowMs() - t0, 100 * attempts * (attempts + 1) / 2);
    auto lines = LogLines();
    if (c.line) {
      ASSERT_EQ(lines.size(), lines_before + 1);
      EXPECT_NE(lines.back().find(c.line), std::string::npos) << lines.back();
      // find alone would accept "1 retry attempts" for "1 retry attempt"; this requires the line
      // to end with the expected text.
      EXPECT_EQ(lines.back().size() - lines.back().find(c.line), strlen(c.line));
    } else {
      EXPECT_EQ(lines.size(), lines_before);
    }
    close(fd);
  }

  // Reads follow the same rule.
  std::string in = dir_.File("in.txt");
  ASSERT_TRUE(WriteFileText(in, "0123456789"));
  int fd = open(in.c_str(), O_RDONLY);
  char buf[32];
  uint32_t got = 0;
  // FlakyRead is still hooked, so two reads fail and the third delivers 10 bytes. Getting fewer
  // than the 32 asked for still counts as success.
  g_failures_left = 2;
  EXPECT_EQ(ReadFileWithRetry(fd, buf, sizeof buf, &got), 1);
  EXPECT_EQ(got, 10u);  // a read ends at the end of the file
  EXPECT_NE(LogLines().back().find("ReadFileWithRetry:  Debug:  ERROR_NO_SYSTEM_RESOURCES triggered 2 retry attempts"),
            std::string::npos);
  close(fd);
}

TEST_F(DebugLogTest, Debug2LinesOfHeapAndThreadTable) {
  Runtime.Debug2 = true;
  Runtime.CountHeapBlocks = true;
  Runtime.LiveHeapBlocks = 0;
  void* a = GWmalloc(10);
  void* b = GWmalloc(20);
  GWfree(a);
  ClearThreadTable();
  StartThread("ThreadProcessInboundSMS", [] {});
  while (Runtime.ActiveThreadCount.load() != 0) usleep(1000);
  Runtime.CountHeapBlocks = false;  // the MMSC's and the library's copies count and log nothing
  // Counting is off here, so this adds no line and the list below holds a single GWfree.
  GWfree(b);
  Runtime.CountHeapBlocks = true;
  Runtime.Debug2 = false;
  auto lines = LogLines();
  std::vector<std::string> texts;
  // Cuts off the stamp and the thread number, so the comparison does not depend on which thread
  // wrote a line.
  for (auto& l : lines) texts.push_back(l.substr(l.find(']') + 2));
  std::vector<std::string> expected = {
      "GWmalloc:  Memory blocks = 1",
      "GWmalloc:  Memory blocks = 2",
      "GWfree:  Memory blocks = 1",
      "AssignThreadNumber:  ThreadProcessInboundSMS",
      "ReleaseThreadNumber:  ThreadProcessInboundSMS",
  };
  EXPECT_EQ(texts, expected);
}

TEST_F(DebugLogTest, WriteFileStringAndOneLine) {
  std::string out = dir_.File("q.txt");
  int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WriteFileString(fd, "[SMS]\r\n"), 7u);
  // Each CR and LF becomes one blank, so the length stays 8 + 19 = 27.
  EXPECT_EQ(WriteFileOneLine(fd, "Data=a\r\nRouteToLocalUser=x\n"), 27u);
  // An empty string gives 0 just as a failure does, so the result alone cannot tell them apart.
  EXPECT_EQ(WriteFileString(fd, ""), 0u);
  close(fd);
  EXPECT_EQ(WriteFileString(fd, "x"), 0u);  // closed descriptor: failure
  std::string text;
  ASSERT_TRUE(ReadFileText(out, &text));
  EXPECT_EQ(text, "[SMS]\r\nData=a  RouteToLocalUser=x ");
}

}  // namespace
