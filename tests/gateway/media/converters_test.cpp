// The outside converters: Debian's ImageMagick on pictures the test makes
// with it, and a stand-in of the ring-tone program (tests/peers) that
// records its arguments and writes, writes nothing or fails.
#include "gateway/media/converters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "platform/files.h"
#include "tests/gateway/media/media_support.h"

namespace {

using testsupport::ProcessResult;

// MediaTest publishes an empty program folder before each test, so a test that needs the shipped
// ImageMagick policy calls UseBuildFolder() before anything else. Pictures are made and checked by
// separate processes, so a converter's result is not judged by its own code.
class Converters : public MediaTest {
 protected:
  // A picture made by ImageMagick: one frame of width x height, or two.
  void MakeImage(const std::string& path, int width, int height, bool two_frames = false,
                 const char* first = "xc:red") {
    // ImageMagick applies -size to the images created after it, so one size serves both frames: 72
    // and 28 give "72x28".
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string> args = {"/usr/bin/convert", "-size", size, first};
    if (two_frames) args.push_back("xc:blue");
    args.push_back(path);
    ProcessResult r = testsupport::RunProcess(args);
    // A failed ASSERT leaves only this helper, not the calling test, which goes on and then fails
    // its own checks on the absent picture.
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // identify prints the format once per frame with nothing in between, so the blank at its end
  // keeps sizes apart: a two-frame GIF reads "72x28 72x28 ", a single picture "72x28 ". A failed
  // run gives a text starting with "error: ", which can equal no expected size.
  std::string Identify(const std::string& path, const char* format = "%wx%h ") {
    ProcessResult r = testsupport::RunProcess({"/usr/bin/identify", "-format", format, path});
    return r.exit_code == 0 ? r.out : "error: " + r.err;
  }

  // The image programs with the policy shipped beside the test programs.
  void UseBuildFolder() { Publish("", "", "", std::string(OXEL_BIN_DIR) + "/"); }

  std::vector<std::string> Names(const std::string& folder) { return ListFolder(folder.c_str(), "*"); }
};

TEST_F(Converters, MeasuresPictures) {
  UseBuildFolder();
  struct Case {
    const char* name;
    int width, height;
    bool two_frames;
  } cases[] = {
      {"qcif.png", 176, 144, false},
      {"two frames.gif", 72, 28, true},  // identify prints one size per frame
      {"with \"quote\" and blank.png", 40, 30, false},
      {"msl:pic.png", 20, 10, false},
      {"-leading.png", 12, 11, false},
  };
  for (const Case& c : cases) {
    std::string path = dir_.File(c.name);
    MakeImage(path, c.width, c.height, c.two_frames);
    // Starting at 99, a size no case uses, shows that the call wrote both values itself.
    uint32_t width = 99, height = 99;
    GetImageAttributes(path.c_str(), &width, &height);
    EXPECT_EQ(width, static_cast<uint32_t>(c.width)) << c.name;
    EXPECT_EQ(height, static_cast<uint32_t>(c.height)) << c.name;
  }
  uint32_t width = 99, height = 99;
  GetImageAttributes(dir_.File("missing.png").c_str(), &width, &height);
  EXPECT_EQ(width, 0u);
  EXPECT_EQ(height, 0u);
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("not a picture.png"), "plain text"));
  GetImageAttributes(dir_.File("not a picture.png").c_str(), &width, &height);
  EXPECT_EQ(width, 0u);
  EXPECT_EQ(height, 0u);
  // The temporary output files are gone.
  for (const std::string& name : Names(dir_.Path())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// A bare name such as "-resize.png" looks like an ImageMagick option. The other tests pass names
// with their folder in front, so this one has to enter the folder to hand over the name alone.
TEST_F(Converters, RelativeNamesStayNames) {
  UseBuildFolder();
  std::string folder = dir_.File("pictures");
  ASSERT_TRUE(CreateFolders((folder + "/").c_str(), false));
  MakeImage(folder + "/-resize.png", 30, 20);
  // The working folder belongs to the whole process, so it is saved here and restored before the
  // results are checked. A failed expectation then can't leave later tests in the wrong folder.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  uint32_t width = 0, height = 0;
  GetImageAttributes("-resize.png", &width, &height);
  ConvertImage("-resize.png", "-out.gif", 1, 0, 0);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(width, 30u);
  EXPECT_EQ(height, 20u);
  EXPECT_EQ(Identify(folder + "/-out.gif"), "30x20 ");
}

TEST_F(Converters, ConvertsResizesAndFoldsFrames) {
  UseBuildFolder();
  std::string qcif = dir_.File("in put.png");
  // A gradient holds many colours, which makes the two-colour check on mono.png below mean
  // something; a plain red picture would have a single colour either way.
  MakeImage(qcif, 176, 144, false, "gradient:red-blue");
  std::string two = dir_.File("two.gif");
  MakeImage(two, 72, 28, true);
  // 88x72 is exactly half of 176x144, so the proportions stay the same and the result has the size
  // asked for. With width 100 and height 0 the picture keeps its 176x144.
  struct Case {
    std::string input;
    const char* output;
    int colour;
    uint32_t width, height;
    const char* size;
  } cases[] = {
      {qcif, "half size.gif", 1, 88, 72, "88x72 "},
      {qcif, "same.jpg", 1, 100, 0, "176x144 "},  // one size alone gives no resize
      {qcif, "mono.png", 0, 0, 0, "176x144 "},
      {two, "first.jpg", 1, 0, 0, "72x28 "},     // one file per frame, folded
      {two, "first.otb", 1, 0, 0, "72x28 "},
  };
  for (const Case& c : cases) {
    std::string out = dir_.File(c.output);
    ConvertImage(c.input.c_str(), out.c_str(), c.colour, c.width, c.height);
    // The comparison also counts frames: the two-frame input must come out as "72x28 " and not as
    // that size twice.
    EXPECT_EQ(Identify(out), c.size) << c.output;
  }
  // %k is ImageMagick's count of distinct colours. Colour 0 must leave exactly two, while the
  // picture converted with colour 1 must have another number.
  EXPECT_EQ(Identify(dir_.File("mono.png"), "%k"), "2");
  EXPECT_NE(Identify(dir_.File("half size.gif"), "%k"), "2");
  // For a format that holds one picture, convert writes numbered files such as first-0.jpg and
  // first-1.jpg. After folding, no such file and no name continuing first.jpg may remain.
  for (const std::string& name : Names(dir_.Path())) {
    EXPECT_EQ(name.find("first-"), std::string::npos) << name;
    EXPECT_EQ(name.find("first.jpg."), std::string::npos) << name;
  }
}

TEST_F(Converters, ThePolicyRefusesScriptCoders) {
  UseBuildFolder();
  std::string picture = dir_.File("in.png");
  MakeImage(picture, 10, 10);
  std::string written = dir_.File("written.png");
  std::string script = dir_.File("evil.msl");
  // MSL is ImageMagick's own script language. This script would copy a real, readable picture to
  // written.png, so that file appears if the script is ever carried out, whichever call below
  // starts it.
  ASSERT_TRUE(testsupport::WriteFileText(
      script, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image>\n<read filename=\"" + picture +
                  "\" />\n<write filename=\"" + written + "\" />\n</image>\n"));
  uint32_t width = 1, height = 1;
  GetImageAttributes(script.c_str(), &width, &height);
  ConvertImage(script.c_str(), dir_.File("out.gif").c_str(), 1, 0, 0);
  ConvertImage(("msl:" + script).c_str(), dir_.File("out2.gif").c_str(), 1, 0, 0);
  EXPECT_EQ(width, 0u);
  EXPECT_FALSE(testsupport::FileExists(written));
  EXPECT_FALSE(testsupport::FileExists(dir_.File("out.gif")));
  // The shipped policy itself, as ImageMagick reads it: script coders and
  // oversized pictures are refused.
  std::string policy = "MAGICK_CONFIGURE_PATH=" + std::string(OXEL_BIN_DIR) + "/ImageMagick";
  // Running convert directly, with only the policy folder added, tests the policy on its own,
  // apart from what the converters do with a name before they start a program.
  ProcessResult r =
      testsupport::RunProcess({"/usr/bin/convert", "msl:" + script, dir_.File("out3.gif")}, "", 60000, {policy});
  EXPECT_NE(r.err.find("not allowed by the security policy `MSL'"), std::string::npos) << r.err;
  r = testsupport::RunProcess({"/usr/bin/convert", "-size", "20000x200", "xc:red", dir_.File("wide.png")}, "", 60000,
                              {policy});
  EXPECT_NE(r.err.find("exceeds limit"), std::string::npos) << r.err;
  EXPECT_FALSE(testsupport::FileExists(written));
  EXPECT_FALSE(testsupport::FileExists(dir_.File("wide.png")));
}

// Both places where a program could be found are emptied: the published folder is the test's own,
// which holds nothing here, and PATH points to the same folder.
TEST_F(Converters, MissingProgramsDoNothing) {
  Publish("", "", "", program_);
  // The value is copied into a string because the pointer from getenv may not outlive the setenv
  // that follows.
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", program_.c_str(), 1);
  uint32_t width = 5, height = 5;
  GetImageAttributes(dir_.File("x.png").c_str(), &width, &height);
  ConvertImage(dir_.File("x.png").c_str(), dir_.File("y.gif").c_str(), 1, 0, 0);
  // The tone and its length are passed by address, so the converter can put another buffer in
  // their place. The buffer therefore comes from GWmalloc, and whichever one data points to at the
  // end is released with GWfree.
  char* data = static_cast<char*>(GWmalloc(4));
  std::memcpy(data, "tone", 4);
  uint32_t length = 4;
  EXPECT_FALSE(ConvertRingTone(&data, &length, 1, 3));
  // PATH is restored before the results are checked, and no ASSERT stands in between that could
  // skip it.
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(width, 0u);
  EXPECT_EQ(height, 0u);
  EXPECT_FALSE(testsupport::FileExists(dir_.File("y.gif")));
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::string(data, 4), "tone");
  GWfree(data);
}

class RingTones : public MediaTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first because it creates the program folder and sets program_, which
    // the link below needs.
    MediaTest::SetUp();
    ASSERT_EQ(symlink((std::string(OXEL_PEERS_DIR) + "/fake_oxelrun.py").c_str(), (program_ + "oxelrun").c_str()), 0);
    log_ = dir_.File("oxelrun.log");
    setenv("FAKE_OXELRUN_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("FAKE_OXELRUN_LOG");
    unsetenv("FAKE_OXELRUN_MODE");
  }

  struct Outcome {
    bool result;
    std::string data;
    std::vector<std::string> argv;
  };

  Outcome Convert(const char* mode, const std::string& tone, int in, int out) {
    setenv("FAKE_OXELRUN_MODE", mode, 1);
    // Without this, a run that starts no program would show the arguments of the run before.
    unlink(log_.c_str());
    // The extra octet keeps the request above zero for an empty tone. No terminator is stored;
    // length alone says where the tone ends.
    char* data = static_cast<char*>(GWmalloc(tone.size() + 1));
    std::memcpy(data, tone.data(), tone.size());
    uint32_t length = static_cast<uint32_t>(tone.size());
    Outcome o;
    o.result = ConvertRingTone(&data, &length, in, out);
    o.data.assign(data, length);
    GWfree(data);
    std::string log;
    if (testsupport::ReadFileText(log_, &log)) {
      size_t start = 0;
      // The log has one argument per line and an empty line ends the list: "a\nb\n\n" gives a and
      // b. Text without a closing line break is not taken as an argument.
      while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos || end == start) break;
        o.argv.push_back(log.substr(start, end - start));
        start = end + 1;
      }
    }
    return o;
  }

  std::string log_;
};

TEST_F(RingTones, ConvertsThroughTheProgram) {
  Outcome o = Convert("write", "d=4,o=5,b=63:c", 1, 3);
  EXPECT_TRUE(o.result);
  // The "MIDI:" in front of the input shows both directions: the tone reached the input file, and
  // the output file was read back into the buffer.
  EXPECT_EQ(o.data, "MIDI:d=4,o=5,b=63:c");
  ASSERT_EQ(o.argv.size(), 4u);
  EXPECT_EQ(o.argv[0], program_ + "oxelrun");
  // No RingToneAccessWord is published here, so this is the word used by default.
  EXPECT_EQ(o.argv[1], "plivomt");
  std::string temp = dir_.Path() + "/TEMP/";
  EXPECT_EQ(o.argv[2].substr(0, temp.size()), temp);
  EXPECT_EQ(o.argv[2].substr(o.argv[2].size() - 4), ".rtl");
  EXPECT_EQ(o.argv[3].substr(0, temp.size()), temp);
  EXPECT_EQ(o.argv[3].substr(o.argv[3].size() - 4), ".mid");
  EXPECT_TRUE(ListFolder(temp.c_str(), "*").empty());
}

TEST_F(RingTones, FormatsAndTheAccessWordSetting) {
  Publish("[SMSGW]\nRingToneAccessWord=otherword\n", "", "");
  // The format numbers choose the extensions of the temporary files. Output formats 4 and 7 both
  // give .nok, and input format 9 gives .mid just as 3 does.
  struct Case {
    int in, out;
    const char* in_ext;
    const char* out_ext;
  } cases[] = {{1, 2, ".rtl", ".imy"}, {2, 4, ".imy", ".nok"}, {3, 7, ".mid", ".nok"}, {9, 3, ".mid", ".mid"}};
  for (const Case& c : cases) {
    Outcome o = Convert("write", "x", c.in, c.out);
    ASSERT_EQ(o.argv.size(), 4u);
    EXPECT_EQ(o.argv[1], "otherword");
    EXPECT_EQ(o.argv[2].substr(o.argv[2].size() - 4), c.in_ext);
    EXPECT_EQ(o.argv[3].substr(o.argv[3].size() - 4), c.out_ext);
  }
}

TEST_F(RingTones, FailuresLeaveTheDataAlone) {
  for (const char* mode : {"empty", "fail"}) {
    Outcome o = Convert(mode, "tone", 1, 3);
    EXPECT_FALSE(o.result) << mode;
    EXPECT_EQ(o.data, "tone") << mode;
    // Four arguments prove that the program did start, so the refusal comes from its empty output
    // or its failure and not from a missing program.
    EXPECT_EQ(o.argv.size(), 4u) << mode;
  }
  EXPECT_TRUE(ListFolder((dir_.Path() + "/TEMP/").c_str(), "*").empty());
}

}  // namespace
