// WAV and AMR-NB both ways with Debian's SoX, read back by soxi; and stub
// tools in the tool folder: no output, an empty intermediate, a tool that
// runs past a test-only limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "mmsc/delivery/audiotools.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::RunProcess;
using testsupport::TempDir;

std::string Soxi(const std::string& option, const std::string& path) {
  testsupport::ProcessResult r = RunProcess({"soxi", option, path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
  return r.out;
}

class AudioToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1); }
  void TearDown() override { SetAudioToolsForTest("", 0); }

  // A stub "sox" in its own folder, used instead of the real one.
  void Stub(const std::string& script) {
    ASSERT_EQ(mkdir(dir_.File("AudioBin").c_str(), 0770), 0);
    std::string path = dir_.File("AudioBin/sox");
    ASSERT_TRUE(testsupport::WriteFileText(path, "#!/bin/sh\n" + script));
    ASSERT_EQ(chmod(path.c_str(), 0750), 0);
    SetAudioToolsForTest(dir_.File("AudioBin"), 300);
  }

  std::vector<std::string> Calls() {
    std::string text;
    testsupport::ReadFileText(dir_.File("calls"), &text);
    std::vector<std::string> lines;
    size_t pos = 0, end;
    while ((end = text.find('\n', pos)) != std::string::npos) lines.push_back(text.substr(pos, end - pos)), pos = end + 1;
    return lines;
  }

  TempDir dir_;
};

TEST_F(AudioToolsTest, WavToAmrAndBackWithSox) {
  std::string wav = dir_.File("tone in.wav"), amr = dir_.File("out put.amr"), back = dir_.File("back.wav");
  testsupport::ProcessResult r =
      RunProcess({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1", "sine", "440"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ConvertWAVtoAMR(wav.c_str(), amr.c_str());
  ASSERT_TRUE(testsupport::FileExists(amr));
  EXPECT_EQ(Soxi("-t", amr), "amr-nb");
  EXPECT_EQ(Soxi("-r", amr), "8000");
  EXPECT_EQ(Soxi("-c", amr), "1");
  std::string octets;
  ASSERT_TRUE(testsupport::ReadFileText(amr, &octets));
  EXPECT_EQ(octets.substr(0, 6), "#!AMR\n");
  // Mode 6 frames: the frame header 0x34 (mode 6, quality bit), 27 octets
  // each.
  ASSERT_GT(octets.size(), 6u);
  EXPECT_EQ(static_cast<unsigned char>(octets[6]), 0x34);
  EXPECT_EQ((octets.size() - 6) % 27, 0u);

  ConvertAMRtoWAV(amr.c_str(), back.c_str());
  ASSERT_TRUE(testsupport::FileExists(back));
  EXPECT_EQ(Soxi("-t", back), "wav");
  EXPECT_EQ(Soxi("-r", back), "8000");
  // The intermediate file is gone.
  EXPECT_EQ(RunProcess({"find", dir_.File("TEMP"), "-type", "f"}).out, "");
}

TEST_F(AudioToolsTest, NoInputOrNotAudioLeavesNoOutput) {
  std::string amr = dir_.File("x.amr"), wav = dir_.File("x.wav");
  ConvertWAVtoAMR(dir_.File("absent.wav").c_str(), amr.c_str());
  EXPECT_FALSE(testsupport::FileExists(amr));
  // SoX reads such a file without end: the run is stopped at the limit.
  SetAudioToolsForTest("", 1000);
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("junk.amr"), "#!AMR\nnot audio at all"));
  ConvertAMRtoWAV(dir_.File("junk.amr").c_str(), wav.c_str());
  EXPECT_FALSE(testsupport::FileExists(wav));
}

TEST_F(AudioToolsTest, AnEmptyIntermediateIsDroppedAndTheInputEncoded) {
  // The stub records its arguments; the first run (the intermediate) leaves
  // an empty file, the second writes the output named last.
  Stub("echo \"$*\" >> " + dir_.File("calls") +
       "\nfor last; do :; done\ncase \"$last\" in *.wav) : > \"$last\";; *) echo data > \"$last\";; esac\n");
  std::string wav = dir_.File("in.wav"), amr = dir_.File("out.amr");
  ASSERT_TRUE(testsupport::WriteFileText(wav, "RIFF"));
  ConvertWAVtoAMR(wav.c_str(), amr.c_str());
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind(wav + " -e signed-integer -b 16 -r 8000 -c 1 " + dir_.Path() + "/TEMP/", 0), 0u)
      << calls[0];
  EXPECT_EQ(calls[1], wav + " -r 8000 -c 1 -C 6 -t amr-nb " + amr);
  EXPECT_TRUE(testsupport::FileExists(amr));
  EXPECT_EQ(RunProcess({"find", dir_.File("TEMP"), "-type", "f"}).out, "");
}

TEST_F(AudioToolsTest, StubsThatFailOrHangLeaveNoOutput) {
  // Writes the output, then fails: the partial output is not a result.
  Stub("for last; do :; done\necho part > \"$last\"\nexit 3\n");
  std::string amr = dir_.File("a.amr"), wav = dir_.File("a.wav");
  ASSERT_TRUE(testsupport::WriteFileText(amr, "#!AMR\n"));
  ConvertAMRtoWAV(amr.c_str(), wav.c_str());
  EXPECT_FALSE(testsupport::FileExists(wav));
}

TEST_F(AudioToolsTest, AToolPastTheLimitIsStoppedAndLeavesNoOutput) {
  // Writes part of the output and its process id, then waits forever.
  Stub("for last; do :; done\necho part > \"$last\"\necho $$ > " + dir_.File("pid") + "\nexec sleep 1000\n");
  std::string amr = dir_.File("a.amr"), wav = dir_.File("a.wav");
  ASSERT_TRUE(testsupport::WriteFileText(amr, "#!AMR\n"));
  ConvertAMRtoWAV(amr.c_str(), wav.c_str());
  EXPECT_FALSE(testsupport::FileExists(wav));
  std::string pid;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("pid"), &pid));
  EXPECT_EQ(kill(std::stoi(pid), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(AudioToolsTest, AMissingToolDoesNothing) {
  ASSERT_EQ(mkdir(dir_.File("empty").c_str(), 0770), 0);
  SetAudioToolsForTest(dir_.File("empty"), 0);
  std::string wav = dir_.File("in.wav"), amr = dir_.File("out.amr");
  ASSERT_TRUE(testsupport::WriteFileText(wav, "RIFF"));
  ConvertWAVtoAMR(wav.c_str(), amr.c_str());
  ConvertAMRtoWAV(amr.c_str(), dir_.File("back.wav").c_str());
  EXPECT_FALSE(testsupport::FileExists(amr));
  EXPECT_FALSE(testsupport::FileExists(dir_.File("back.wav")));
}

}  // namespace
