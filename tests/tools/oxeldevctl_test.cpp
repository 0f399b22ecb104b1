// oxeldevctl against a sysfs tree built by the test (its --root option):
// what each command line does to the one device it names, and its exit
// codes. Every run is given the test's root, so no real device is touched;
// the tree has no USB device node, so no reset is ever tried.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

class OxelDevCtl : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"usb1", "1-4", "1-5", "1-4:1.0"}) {
      const std::string dir = Device(id);
      std::filesystem::create_directories(dir);
      ASSERT_TRUE(testsupport::WriteFileText(dir + "/authorized", "1\n"));
      if (std::string(id).find(':') == std::string::npos) {
        ASSERT_TRUE(testsupport::WriteFileText(dir + "/idVendor", "12d1\n"));
        ASSERT_TRUE(testsupport::WriteFileText(dir + "/busnum", "1\n"));
        ASSERT_TRUE(testsupport::WriteFileText(dir + "/devnum", "5\n"));
      }
    }
    // 1-5's flag cannot be written.
    std::filesystem::remove(Device("1-5") + "/authorized");
    std::filesystem::create_directory(Device("1-5") + "/authorized");
    // A regular file where the device node would be: not a USB device.
    std::filesystem::create_directories(dir_.Path() + "/dev/bus/usb/001");
    ASSERT_TRUE(testsupport::WriteFileText(dir_.Path() + "/dev/bus/usb/001/005", ""));
  }

  std::string Device(const std::string& id) const { return dir_.Path() + "/sys/bus/usb/devices/" + id; }
  std::string Authorized(const std::string& id) const {
    std::string text;
    testsupport::ReadFileText(Device(id) + "/authorized", &text);
    return text.substr(0, 1);
  }
  // Always with the test's root.
  testsupport::ProcessResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testsupport::BinDir() + "/oxeldevctl", "--root", dir_.Path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProcess(argv, "", 30000);
  }

  testsupport::TempDir dir_;
};

TEST_F(OxelDevCtl, SwitchesOnlyTheNamedDeviceAndSaysWhatItDid) {
  struct {
    std::vector<std::string> args;
    int exit_code;
    const char* authorized_after;  // of 1-4
    const char* said;              // on stdout (0, 1) or stderr (2)
  } kCases[] = {
      {{"DISABLE", "1-4"}, 0, "0", "disabled 1-4"},
      {{"DISABLE", "1-4"}, 1, "0", "1-4 is already disabled"},
      {{"enable", "1-4"}, 0, "1", "enabled 1-4"},
      {{"ENABLE", "1-4"}, 1, "1", "is not a USB device node: not reset"},
      {{"DISABLE", "9-9"}, 2, "1", "not a USB device: 9-9"},
      {{"DISABLE", "1-4:1.0"}, 2, "1", "not a USB device: 1-4:1.0"},
      {{"DISABLE", "usb1"}, 2, "1", "not a USB device: usb1"},
      {{"DISABLE", "../../../../etc"}, 2, "1", "not a USB device: ../../../../etc"},
      {{"DISABLE", "1-5"}, 2, "1", "cannot write"},
      {{"DISABLE"}, 2, "1", "missing the device id"},
      {{"1-4"}, 2, "1", "unexpected argument: 1-4"},
      {{"RESET", "1-4"}, 2, "1", "unexpected argument: RESET"},
  };
  for (const auto& c : kCases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    testsupport::ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE((c.exit_code == 2 ? r.err : r.out).find(c.said), std::string::npos) << r.out << r.err;
    EXPECT_EQ(Authorized("1-4"), c.authorized_after);
    // The others are never touched.
    EXPECT_EQ(Authorized("usb1"), "1");
    EXPECT_EQ(Authorized("1-4:1.0"), "1");
  }
}

}  // namespace
