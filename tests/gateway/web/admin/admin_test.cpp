// The administration site's own rules, called directly: admission by the
// address list, the account names it stores, and the outside command runner.
#include "gateway/web/admin/admin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gateway/web/admin/smsusers.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

TEST(AdminAdmission, AddressLists) {
  struct Case {
    const char* list;
    const char* address;
    int admitted;
  };
  const Case cases[] = {
      {"", "10.1.2.3", 1},
      {" ,; ;", "10.1.2.3", 1},
      {"127.0.0.1", "127.0.0.1", 1},
      {"127.0.0.1", "10.1.2.3", 0},
      {"10.0.0.1, 192.168.*.*", "192.168.7.9", 1},
      {"10.0.0.1 ;192.168.*.*", "10.0.0.1", 1},
      {"10.0.0.1,,192.168.*.*", "192.168.7.9", 1},
      {"10.0.0.*", "10.0.1.1", 0},
      {"1 0.0.0.1", "10.0.0.1", 1},
      {"not-a-mask", "10.0.0.1", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAdminClientAllowedBy(c.list, c.address), c.admitted) << "[" << c.list << "] " << c.address;
  }
}

// Spaces, dots, dashes, underscores and "@" may stand in a name, but two dots together are refused
// even in the middle, as in "a..b". One bad character is enough: a slash of either kind, a colon,
// "=", a bracket or a control character, with 0x7f counted among those.
TEST(AdminAccountNames, RefusedBeforeAnyStep) {
  struct Case {
    const char* name;
    int ok;
  };
  const Case cases[] = {
      {"alice", 1},   {"Alice Smith", 1}, {"a.b-c_d@e", 1}, {"", 0},       {"..", 0},
      {"a..b", 0},    {"a/b", 0},         {"a\\b", 0},      {"c:x", 0},    {"a=b", 0},
      {"[SMSGW]", 0}, {"a]", 0},          {"a\tb", 0},      {"a\rb", 0},   {"a\x7f", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAcceptableAccountName(c.name), c.ok) << c.name;
}

// The two padded rows pin how far the search goes. After 1019 spaces the five bytes of "<?xml" end
// at byte 1024 and are still found; after 1100 spaces they are not, and the answer falls back to
// text/plain. Tags match in either case and need not come first, as the "x <HTML" row shows.
TEST(AdminCommandOutput, TypeFromTheFirstBytes) {
  struct Case {
    std::string output;
    const char* type;
  };
  const Case cases[] = {
      {"plain words", "text/plain"},
      {"x <HTML xmlns=\"http://www.w3.org/1999/xhtml\">", "application/xhtml+xml"},
      {"<html><body>", "text/html"},
      {"  <?XML version=\"1.0\"?><r/>", "text/xml"},
      {std::string(1100, ' ') + "<?xml", "text/plain"},
      {std::string(1019, ' ') + "<?xml", "text/xml"},
      {"", "text/plain"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(SniffCommandOutputType(c.output.data(), c.output.size()), c.type) << c.output.size();
  }
}

// The runner against real programs.
class AdminCommandRunner : public ::testing::Test {
 protected:
  // The data folder lies below the temporary one, so scripts and FIFOs made directly in dir_ stay
  // out of what TempFiles counts.
  void SetUp() override { ASSERT_EQ(SetDataDirectory(dir_.File("data").c_str()), 1); }
  // The waiter is set outside the fixture object and would carry over into the next test, so it is
  // cleared after each one.
  void TearDown() override { SetAdminCommandWaiter(nullptr); }

  // Returns the full path of a script that is ready to run. The write is checked with EXPECT
  // because gtest's ASSERT macros return without a value and cannot be used in a function that
  // returns one.
  std::string Script(const std::string& name, const std::string& text) {
    std::string path = dir_.File(name);
    EXPECT_TRUE(testsupport::WriteFileText(path, text));
    chmod(path.c_str(), 0755);
    return path;
  }

  // No temporary file is left in the data folder.
  size_t TempFiles() {
    size_t n = 0;
    for (const std::string& name : ListFolder(dir_.File("data").c_str(), "*.tmp")) n += !name.empty();
    return n;
  }

  testsupport::TempDir dir_;
};

TEST_F(AdminCommandRunner, OutputAndStandardInput) {
  HttpResponse reply;
  // cat sends its standard input straight back, so one call shows both that the input arrives
  // whole and that the content type is taken from the output.
  AdminCommandRun run = RunAdminCommand(&reply, "/bin/cat", "", "<?xml version=\"1.0\"?><a>x</a>");
  EXPECT_EQ(run.Started, 1);
  EXPECT_EQ(run.StillRunning, 0);
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
  ASSERT_EQ(reply.HeaderLines().size(), 2u);
  EXPECT_EQ(reply.HeaderLines()[0], "Content-Type: text/xml");
  EXPECT_EQ(reply.BodyText(), "<?xml version=\"1.0\"?><a>x</a>");
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(AdminCommandRunner, ArgumentsReachTheProgramAsTyped) {
  // The script prints each argument in brackets on its own line, which shows where the runner
  // split the text. Double quotes group words and are removed; single quotes, backticks, "$(id)",
  // ";" and ">" arrive as plain characters, so no shell has read them. The last echo shows that
  // standard error ends up in the same body.
  std::string script = Script("args.sh", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\necho err >&2\n");
  HttpResponse reply;
  RunAdminCommand(&reply, script.c_str(), "one;two $(id) \"three four\" 'five' `id` >x", "");
  EXPECT_EQ(reply.BodyText(), "[one;two]\n[$(id)]\n[three four]\n['five']\n[`id`]\n[>x]\nerr\n");
  EXPECT_EQ(access(dir_.File("x").c_str(), F_OK), -1);
}

TEST_F(AdminCommandRunner, AProgramThatCannotStart) {
  std::string text = Script("notexec", "plain text\n");
  // Script sets the execute bits, so they are taken away again here to make the start fail.
  chmod(text.c_str(), 0644);
  HttpResponse reply;
  AdminCommandRun run = RunAdminCommand(&reply, text.c_str(), "", "input");
  EXPECT_EQ(run.Started, 0);
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 500 Internal Command Error 2");
  EXPECT_EQ(TempFiles(), 0u);
}

// The wait ends once the command has written and signalled through the
// FIFO, so the command certainly outlives it, with no clock involved.
std::string g_fifo;
int WaitUntilSignalled(void*) {
  // Opening a FIFO for reading blocks until a writer opens it, and the script does that only after
  // its first echo. The partial output is therefore already written when this returns.
  int fd = open(g_fifo.c_str(), O_RDONLY);
  char buffer[64];
  // Reads to end of file, which comes when the script's second echo closes its end.
  while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
  }
  if (fd >= 0) close(fd);
  return 0;  // still running
}

TEST_F(AdminCommandRunner, OneOutlivingTheWaitAnswersWithItsOutputSoFar) {
  g_fifo = dir_.File("ready");
  ASSERT_EQ(mkfifo(g_fifo.c_str(), 0600), 0);
  // exec puts sleep in the shell's own process, so the pid the runner reports is the one that has
  // to be killed and no child is left behind.
  std::string script = Script("slow.sh", "#!/bin/sh\necho partial output\necho ready > \"$1\"\nexec sleep 3600\n");
  SetAdminCommandWaiter(WaitUntilSignalled);
  HttpResponse reply;
  // The quotes keep the path one argument even if the temporary folder's name holds a space.
  AdminCommandRun run = RunAdminCommand(&reply, script.c_str(), ("\"" + g_fifo + "\"").c_str(), "");
  EXPECT_EQ(run.Started, 1);
  EXPECT_EQ(run.StillRunning, 1);
  EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.BodyText(), "partial output\n");
  // The command was left running; the test ends it.
  ASSERT_GT(run.Pid, 0);
  // Signal 0 only asks whether the process exists. The pid is asserted positive first because kill
  // takes 0 and negative values as process groups.
  EXPECT_EQ(kill(run.Pid, 0), 0);
  kill(run.Pid, SIGKILL);
}

}  // namespace
