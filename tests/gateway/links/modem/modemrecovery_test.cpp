// The recovery that leaves the modem: the USB device of a link's tty found
// in a sysfs tree built by the test and the device program started for it
// (a recording stand-in here, so nothing touches a real device), and the
// restart command (a recording script; unset, only the alert). Nothing here
// can restart the machine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "gateway/links/modem/modemrecovery.h"
#include "platform/eventlog.h"
#include "tests/gateway/links/links_fixture.h"

namespace {

class ModemRecoveryTest : public LinkRulesTest {
 protected:
  void SetUp() override {
    LinkRulesTest::SetUp();
    saved_debug_ = Runtime.Debug;
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "SMSDEBUG.LOG");
    SetEventLogFolder(dir_.Path().c_str());
    const char* saved = std::getenv("OXEL_RESTART_COMMAND");
    had_restart_ = saved != nullptr;
    if (saved) saved_restart_ = saved;
    unsetenv("OXEL_RESTART_COMMAND");
  }
  void TearDown() override {
    if (had_restart_) {
      setenv("OXEL_RESTART_COMMAND", saved_restart_.c_str(), 1);
    } else {
      unsetenv("OXEL_RESTART_COMMAND");
    }
    SetEventLogFolder(nullptr);
    Runtime.Debug = saved_debug_;
    SetDebugLogFile(nullptr, "SMSDEBUG.LOG");
    LinkRulesTest::TearDown();
  }

  // A sysfs tree in which the character device 1:3 (/dev/null) is the tty
  // of interface 1-4:1.0 of USB device 1-4 on root hub usb1.
  std::string FakeSysfs() {
    const std::string sys = Data("sys");
    const std::string hub = sys + "/devices/pci0000:00/0000:00:14.0/usb1";
    const std::string tty = hub + "/1-4/1-4:1.0/ttyUSB0/tty/ttyUSB0";
    Put(tty + "/dev", "188:0\n");
    Put(hub + "/idVendor", "1d6b\n");
    Put(hub + "/devnum", "1\n");
    Put(hub + "/1-4/idVendor", "12d1\n");
    Put(hub + "/1-4/devnum", "5\n");
    Put(hub + "/1-4/1-4:1.0/bInterfaceNumber", "00\n");
    EXPECT_EQ(CreateFolders((sys + "/dev/char/").c_str(), false), 1);
    EXPECT_EQ(symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB0/tty/ttyUSB0",
                      (sys + "/dev/char/1:3").c_str()),
              0);
    return sys;
  }

  // A stand-in of the device program: records its arguments, exits with
  // the code the test left in a file.
  std::string RecordingProgram() {
    const std::string program = Data("bin/oxeldevctl");
    Put(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + Data("calls") + "'\nexit $(cat '" + Data("code") +
                     "')\n");
    EXPECT_EQ(chmod(program.c_str(), 0755), 0);
    return program;
  }

  bool saved_debug_ = false;
  bool had_restart_ = false;
  std::string saved_restart_;
};

TEST_F(ModemRecoveryTest, UsbDeviceOfTheLinksTtyIsSwitchedByTheDeviceProgram) {
  const std::string sys = FakeSysfs();
  std::string id;
  ASSERT_EQ(FindUsbDeviceOfTty("/dev/null", sys.c_str(), &id), 1);
  EXPECT_EQ(id, "1-4");
  EXPECT_EQ(FindUsbDeviceOfTty("/dev/zero", sys.c_str(), &id), 0);

  Configure("[SMSGW]\nModem1=COM1:\nModem2=COM2:\n[Modem - COM1:]\nSerialDevice=/dev/null\n"
            "[Modem - COM2:]\nSerialDevice=/dev/zero\n");
  const std::string program = RecordingProgram();
  struct {
    int enable;
    int exit_code;
    int result;
  } kCases[] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 2, 0}, {1, 3, 0}};
  for (const auto& c : kCases) {
    Put(Data("code"), std::to_string(c.exit_code) + "\n");
    unlink(Data("calls").c_str());
    EXPECT_EQ(SetUSBModemEnabledWith("COM1:", c.enable, sys.c_str(), program.c_str()), c.result) << c.exit_code;
    EXPECT_EQ(Read(Data("calls")), std::string(c.enable ? "ENABLE" : "DISABLE") + "\n1-4\n");
  }
  // No USB device, no serial port, no program: nothing is started.
  unlink(Data("calls").c_str());
  EXPECT_EQ(SetUSBModemEnabledWith("COM2:", 0, sys.c_str(), program.c_str()), 0);
  EXPECT_EQ(SetUSBModemEnabledWith("IPModem - 127.0.0.1:4001", 0, sys.c_str(), program.c_str()), 0);
  EXPECT_EQ(SetUSBModemEnabledWith("COM1:", 0, sys.c_str(), Data("bin/missing").c_str()), 0);
  EXPECT_FALSE(testsupport::FileExists(Data("calls")));
  const std::string log = Read(dir_.File("SMSDEBUG.LOG"));
  EXPECT_NE(log.find("USBModemDisable:  1-4"), std::string::npos) << log;
  EXPECT_NE(log.find("USBModemEnable:  1-4"), std::string::npos) << log;
  EXPECT_NE(log.find("No USB device found for COM2: (/dev/zero)"), std::string::npos) << log;
}

TEST_F(ModemRecoveryTest, RestartRunsTheConfiguredCommandOrOnlyRaisesTheAlert) {
  const std::string record = Data("restart");
  const std::string command =
      "python3 " + std::string(OXEL_PEERS_DIR) + "/record_args.py " + record + " --now \"two words\" $HOME;x";
  setenv("OXEL_RESTART_COMMAND", command.c_str(), 1);
  EXPECT_EQ(RestartLocalServer(), 1);
  EXPECT_EQ(Read(record), "ARGS 3\n--now\ntwo words\n$HOME;x\n");

  setenv("OXEL_RESTART_COMMAND", "python3 -c \"raise SystemExit(3)\"", 1);
  EXPECT_EQ(RestartLocalServer(), 0);
  setenv("OXEL_RESTART_COMMAND", Data("no-such-program").c_str(), 1);
  EXPECT_EQ(RestartLocalServer(), 0);
  EXPECT_EQ(Read(dir_.File("EVENT.LOG")), "");

  unsetenv("OXEL_RESTART_COMMAND");
  EXPECT_EQ(RestartLocalServer(), 0);
  const std::string log = Read(dir_.File("SMSDEBUG.LOG"));
  EXPECT_NE(log.find("RestartLocalServer:  The restart command exited with 3"), std::string::npos) << log;
  EXPECT_NE(log.find("OXEL_RESTART_COMMAND is not set, so nothing was restarted"), std::string::npos) << log;
  const std::string events = Read(dir_.File("EVENT.LOG"));
  EXPECT_NE(events.find("Error: QorSMS wanted to restart the machine to recover from modem problems"),
            std::string::npos)
      << events;
}

}  // namespace
