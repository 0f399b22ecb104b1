// The programs' command lines: "--help" prints the usage and exits 0 without
// starting anything; an option a program does not take, a stray argument or
// an option without its value prints the usage on the error stream and
// exits 2, also without starting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

TEST(CommandLine, HelpAndUnknownOptionsExitWithTheUsageAndStartNothing) {
  struct {
    std::vector<std::string> args;
    int status;
    bool usage_on_stdout;
    const char* said;  // on the error stream
  } kCases[] = {
      {{"--help"}, 0, true, ""},
      {{"-h"}, 0, true, ""},
      {{"--data", "elsewhere", "--help"}, 0, true, ""},
      {{"--bogus"}, 2, false, "unknown option: --bogus"},
      {{"--data"}, 2, false, "missing the value of: --data"},
      {{"--datafolder=x"}, 2, false, "unknown option: --datafolder=x"},
      {{"start"}, 2, false, "unexpected argument: start"},
  };
  const char* kPrograms[] = {"oxelhub", "mmsc", "oxelpack", "oxelrun", "oxeldevctl"};
  testsupport::TempDir dir;
  const std::string data = dir.Path() + "/data";
  for (const char* program : kPrograms) {
    for (const auto& c : kCases) {
      std::vector<std::string> argv = {testsupport::BinDir() + "/" + program};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const bool takes_data = std::string(program) == "oxelhub" || std::string(program) == "mmsc";
      // The tools take no --data: for them it is an unknown option.
      if (!takes_data && c.args.size() > 1 && c.args[0] == "--data") continue;
      SCOPED_TRACE(std::string(program) + " " + c.args[0]);
      testsupport::ProcessResult r = testsupport::RunProcess(argv, "", 30000, {"OXEL_DATA=" + data});
      // The MMS compiler takes its header file as its argument: "start"
      // names a file that is not there.
      if (std::string(program) == "oxelpack" && c.args[0] == "start") {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "oxelpack: cannot read start\n");
        EXPECT_FALSE(testsupport::FileExists(data)) << data;
        continue;
      }
      int status = c.status;
      std::string said = c.said;
      if (!takes_data && c.args[0] == "--data") said = "unknown option: --data";
      EXPECT_EQ(r.exit_code, status) << r.out << r.err;
      const std::string usage_prefix = std::string("Usage: ") + program;
      if (c.usage_on_stdout) {
        EXPECT_EQ(r.out.rfind(usage_prefix, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(said + "\n" + usage_prefix, 0), 0u) << r.err;
      }
      // Nothing was started: not even the data folder was made.
      EXPECT_FALSE(testsupport::FileExists(data)) << data;
    }
  }
}

}  // namespace
