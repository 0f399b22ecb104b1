/*
 * Runs real programs and checks what reached them and what came back: arguments, redirected files,
 * exit status, environment and the effect of a time limit. A ProcessSpec holds plain pointers, so
 * the strings and arrays behind it are locals that outlive the run. Output goes to files in a
 * TempDir, which are read only after the program has ended. Most runs use RunProcess; the
 * time-limit test calls StartProcess and WaitProcess separately, because it must see the child at
 * work before the limit starts to count.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

using testsupport::ReadFileText;
using testsupport::TempDir;

namespace {

// The pointers lead into the strings of args, so args must stay alive and unchanged while the
// result is in use. The closing null marks the end of the list, as exec requires.
std::vector<const char*> Argv(const std::vector<std::string>& args) {
  std::vector<const char*> v;
  for (auto& a : args) v.push_back(a.c_str());
  v.push_back(nullptr);
  return v;
}

TEST(Process, ArgumentsReachTheProgramVerbatim) {
  TempDir dir;
  // Each argument is printed on its own line exactly as it was given: no
  // shell ever splits, quotes or expands it.
  const std::vector<std::string> args = {
      "printf", "%s\\n", "two words", "it's \"quoted\"", "a;rm -rf /tmp/x", "$HOME `id` $(id)",
      "&|<>*?", "  leading and trailing  ", "",
  };
  auto argv = Argv(args);
  ProcessSpec run;
  run.argv = argv.data();
  std::string out = dir.File("out.txt");
  run.stdout_path = out.c_str();
  int status = -1;
  ASSERT_EQ(RunProcess(run, 10000, &status), ProcessExited);
  EXPECT_EQ(status, 0);
  std::string text;
  ASSERT_TRUE(ReadFileText(out, &text));
  std::string expected;
  // Skips the program name and the format. printf repeats its format for each further argument, so
  // the empty one still gives a line of its own.
  for (size_t i = 2; i < args.size(); ++i) expected += args[i] + "\n";
  EXPECT_EQ(text, expected);
}

TEST(Process, RedirectsAndExitStatus) {
  TempDir dir;
  std::string both = dir.File("both.txt"), err = dir.File("err.txt"), in = dir.File("in.txt");
  ASSERT_TRUE(testsupport::WriteFileText(in, "from the input file"));
  // Python buffers output to a file, so without the flush the text for stderr would be written
  // first.
  const char* py[] = {"python3", "-c",
                      "import sys; sys.stdout.write(sys.stdin.read()); sys.stdout.flush(); "
                      "sys.stderr.write('|to stderr'); sys.exit(7)",
                      nullptr};
  ProcessSpec run;
  run.argv = py;
  run.stdin_path = in.c_str();
  run.stdout_path = both.c_str();
  // Both streams must share one file position; with two separate ones the second text would
  // overwrite the start of the first.
  run.stderr_path = both.c_str();  // one file for both
  int status = -1;
  ASSERT_EQ(RunProcess(run, 20000, &status), ProcessExited);
  EXPECT_EQ(status, 7);
  std::string text;
  ASSERT_TRUE(ReadFileText(both, &text));
  EXPECT_EQ(text, "from the input file|to stderr");

  // Separate files, output appended to what is there.
  ASSERT_TRUE(testsupport::WriteFileText(both, "before:"));
  run.stderr_path = err.c_str();
  run.append_output = true;
  ASSERT_EQ(RunProcess(run, 20000, &status), ProcessExited);
  ASSERT_TRUE(ReadFileText(both, &text));
  EXPECT_EQ(text, "before:from the input file");
  ASSERT_TRUE(ReadFileText(err, &text));
  EXPECT_EQ(text, "|to stderr");

  // A program ended by a signal reports 128 + the signal.
  const char* selfkill[] = {"python3", "-c", "import os,signal; os.kill(os.getpid(), signal.SIGTERM)",
                            nullptr};
  // A fresh spec drops the redirections and the append flag of the runs above.
  run = ProcessSpec{};
  run.argv = selfkill;
  ASSERT_EQ(RunProcess(run, 20000, &status), ProcessExited);
  EXPECT_EQ(status, 128 + SIGTERM);

  // A program that does not exist is not started.
  const char* missing[] = {"/nonexistent/oxelpack", "x", nullptr};
  run.argv = missing;
  // Cleared so that the ENOENT below can only come from this call.
  errno = 0;
  EXPECT_EQ(RunProcess(run, 1000, &status), ProcessWaitFailed);
  EXPECT_EQ(errno, ENOENT);
  ChildProcess child;
  EXPECT_EQ(StartProcess(run, &child), 0);
}

TEST(Process, ExtraEnvironmentEntriesReplaceOrAdd) {
  TempDir dir;
  ASSERT_EQ(setenv("OXEL_PROCESS_TEST_KEPT", "kept", 1), 0);
  ASSERT_EQ(setenv("OXEL_PROCESS_TEST_REPLACED", "old", 1), 0);
  const char* program[] = {"env", nullptr};
  // The value of the added entry is "a=b": the name ends at the first equals sign.
  const char* env[] = {"OXEL_PROCESS_TEST_REPLACED=new", "OXEL_PROCESS_TEST_ADDED=a=b", nullptr};
  ProcessSpec run;
  run.argv = program;
  run.extra_env = env;
  std::string out = dir.File("out.txt");
  run.stdout_path = out.c_str();
  int status = -1;
  ASSERT_EQ(RunProcess(run, 20000, &status), ProcessExited);
  EXPECT_EQ(status, 0);
  std::string text;
  ASSERT_TRUE(ReadFileText(out, &text));
  // One entry per name: the caller's, with the extra ones replacing or added.
  auto count = [&text](const std::string& line) {
    size_t n = 0;
    // Moves on by one character, not by the length of the match, because two neighbouring lines
    // share a newline: "\nA\nA\n" holds "\nA\n" twice.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\nOXEL_PROCESS_TEST_KEPT=kept\n"), 1u) << text;
  // Searched without a value, so an old entry left beside the new one would make the count 2.
  EXPECT_EQ(count("OXEL_PROCESS_TEST_REPLACED="), 1u) << text;
  EXPECT_EQ(count("\nOXEL_PROCESS_TEST_REPLACED=new\n"), 1u) << text;
  EXPECT_EQ(count("\nOXEL_PROCESS_TEST_ADDED=a=b\n"), 1u) << text;
  // The caller's own environment is unchanged.
  EXPECT_STREQ(getenv("OXEL_PROCESS_TEST_REPLACED"), "old");
}

TEST(Process, TimeLimitKillsTheProgramAndWhatItStarted) {
  TempDir dir;
  std::string pidfile = dir.File("pid.txt");
  // The program starts a grandchild, records its pid and then hangs.
  const char* py[] = {"python3", "-c",
                      "import subprocess,sys,time\n"
                      "p = subprocess.Popen(['sleep', '300'])\n"
                      "open(sys.argv[1], 'w').write(str(p.pid))\n"
                      "time.sleep(300)\n",
                      pidfile.c_str(), nullptr};
  ProcessSpec run;
  run.argv = py;
  run.stdin_null = true;
  ChildProcess child;
  ASSERT_EQ(StartProcess(run, &child), 1);
  std::string pid_text;
  // The file exists before the pid is in it, so an empty read is tried again, for about ten
  // seconds at most.
  for (int i = 0; i < 2000 && !(ReadFileText(pidfile, &pid_text) && !pid_text.empty()); ++i) usleep(5000);
  ASSERT_FALSE(pid_text.empty());
  int status = -1;
  EXPECT_EQ(WaitProcess(&child, 100, &status), ProcessTimedOut);
  // A timeout still fills in the status: 128 + 9 = 137.
  EXPECT_EQ(status, 128 + SIGKILL);
  // The grandchild went with it (gone, or a zombie waiting for its reaper).
  pid_t grandchild = static_cast<pid_t>(std::stol(pid_text));
  bool ended = false;
  for (int i = 0; i < 2000 && !ended; ++i) {
    std::string stat;
    // The grandchild is not this process's child, so waitpid cannot be used. In its stat file the
    // state letter follows the name in parentheses, hence ") Z " for a zombie; an unreadable file
    // means it is gone.
    ended = !ReadFileText("/proc/" + std::to_string(grandchild) + "/stat", &stat) || stat.empty() ||
            stat.find(") Z ") != std::string::npos;
    if (!ended) usleep(5000);
  }
  EXPECT_TRUE(ended);
}

}  // namespace
