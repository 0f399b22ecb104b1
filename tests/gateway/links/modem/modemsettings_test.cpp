// The modem link's settings from the configuration snapshot: the rules that
// combine keys, what a re-check takes over and what makes the link start
// over, and a change picked up by the settings watcher in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/text.h"
#include "gateway/links/modem/modemsettings.h"
#include "tests/gateway/links/links_fixture.h"

namespace {

// Settings are written to SMSGW.INI, loaded into a ModemLinkSettings and compared with what the
// rules should give. The re-check tests keep that loaded struct, change the configuration and hand
// the struct to CheckReloadModemSet, which returns 1 when the link must start over and 0 when it
// can go on, with live values taken over in place. Link or Configure therefore has to run before
// Load, and again before a re-check. The watcher test instead writes the file directly, so its
// change stays invisible until PollGatewaySettings picks it up.
class ModemSettingsTest : public LinkRulesTest {
 protected:
  // Several tests judge by the debug log, so debugging is on for all of them; the old flag is kept
  // for TearDown because Runtime is shared.
  void SetUp() override {
    LinkRulesTest::SetUp();
    saved_debug_ = Runtime.Debug;
    Runtime.Debug = true;
    SetDebugLogFile(dir_.Path().c_str(), "SMSDEBUG.LOG");
  }
  void TearDown() override {
    Runtime.Debug = saved_debug_;
    SetDebugLogFile(nullptr, "SMSDEBUG.LOG");
    LinkRulesTest::TearDown();
  }
  // SMSGW.INI with Modem1=link and the link's section holding keys.
  void Link(const std::string& link, const std::string& keys, const std::string& global = "") {
    // The global keys stand before the link's header and so belong to [SMSGW]. Both arguments need
    // a newline after each key, or the next line would run into the value.
    Configure("[SMSGW]\nModem1=" + link + "\n" + global + "[Modem - " + link + "]\n" + keys);
  }
  // The number 1 matches the Modem1 line that Link writes, and the name selects the link's
  // section.
  ModemLinkSettings Load(const char* link = "COM1:") {
    ModemLinkSettings s;
    LoadModemSet(1, link, &s);
    return s;
  }
  std::string Log() const { return Read(dir_.File("SMSDEBUG.LOG")); }
  bool saved_debug_ = false;
};

TEST_F(ModemSettingsTest, Defaults) {
  Link("COM1:", "");
  ModemLinkSettings s = Load();
  EXPECT_STREQ(s.PhoneNumber, "");
  EXPECT_EQ(s.ModemSendResponseSimple, 1);
  EXPECT_EQ(s.MMSModeSwitchTimeout, 15);
  EXPECT_EQ(s.ModemHardResetAfterError, 1);
  // Held in milliseconds; 2000 applies when neither ReceivePoll nor direct receiving is
  // configured.
  EXPECT_EQ(s.ReceivePoll, 2000);
  EXPECT_EQ(s.DirectReceive, 0);
  EXPECT_EQ(s.ReceiveSMS, 0);
  EXPECT_EQ(s.ResetUSBDevices, 0);
  EXPECT_EQ(s.ModemSendWorkaround, 0);
}

// The key is in seconds and the result in milliseconds, so 5 gives 5000. Zero is raised to 1000.
// An empty or missing key gives 2000, or 3000 with ReceiveTo=Direct in either case of letters, and
// a given number wins over that. Text that is no number falls back to 2000.
TEST_F(ModemSettingsTest, ReceivePollTable) {
  struct Case {
    std::string keys;
    int32_t ms;
  };
  for (const Case& c : std::vector<Case>{{"ReceivePoll=0\n", 1000},
                                         {"ReceivePoll=\nReceiveTo=Direct\n", 3000},
                                         {"ReceiveTo=direct\n", 3000},
                                         {"ReceivePoll=\n", 2000},
                                         {"ReceivePoll=5\nReceiveTo=Direct\n", 5000},
                                         {"ReceivePoll=x\n", 2000}}) {
    Link("COM1:", c.keys);
    EXPECT_EQ(Load().ReceivePoll, c.ms) << c.keys;
  }
}

TEST_F(ModemSettingsTest, KeysCombinedByTheirRules) {
  Link("COM1:",
       "PhoneNumber=+31611,+31622\nSMSC=+31 (6) 540-00:12\nReceiveTo=Direct\nPIN=4711\n"
       "RebootOnModemError=Yes\nModemHardResetAfterError=Yes\nRouteName=North\n",
       "ReceiveSMS=Yes\nModemHardResetAfterError=No\nMMSModeSwitchTimeout=40\n");
  ModemLinkSettings s = Load();
  // Only the number before the first comma is kept.
  EXPECT_STREQ(s.PhoneNumber, "+31611");
  // Spaces, brackets and the dash are dropped and the value ends at the colon, so "+31 (6)
  // 540-00:12" becomes "+31654000" without the 12.
  EXPECT_STREQ(s.SMSC, "+31654000");
  // "Direct" is not kept as a storage name; it sets DirectReceive and leaves ReceiveTo empty.
  EXPECT_STREQ(s.ReceiveTo, "");
  EXPECT_EQ(s.DirectReceive, 1);
  EXPECT_STREQ(s.PIN, "4711");
  // [SMSGW]'s ReceiveSMS when the link says nothing; [SMSGW] switches the
  // hard reset off for every link.
  EXPECT_EQ(s.ReceiveSMS, 1);
  EXPECT_EQ(s.ModemHardResetAfterError, 0);
  EXPECT_EQ(s.MMSModeSwitchTimeout, 40);
  // Empty ResetUSBDevices follows RebootOnModemError.
  EXPECT_EQ(s.ResetUSBDevices, 1);
  EXPECT_STREQ(s.RouteName, "North");

  // The link's own No wins over Yes in [SMSGW], and an explicit ResetUSBDevices wins over
  // RebootOnModemError.
  Link("COM1:", "ReceiveSMS=No\nResetUSBDevices=No\nRebootOnModemError=Yes\n", "ReceiveSMS=Yes\n");
  s = Load();
  EXPECT_EQ(s.ReceiveSMS, 0);
  EXPECT_EQ(s.ResetUSBDevices, 0);
}

// The default depends on the link's name: it is 1 for "Multitech CDMA 1" and 0 for "Multitech
// GSM". An explicit No still wins.
TEST_F(ModemSettingsTest, WorkaroundForMultitechCdmaWhenUnset) {
  Link("Multitech CDMA 1", "");
  EXPECT_EQ(Load("Multitech CDMA 1").ModemSendWorkaround, 1);
  Link("Multitech CDMA 1", "ModemSendWorkaround=No\n");
  EXPECT_EQ(Load("Multitech CDMA 1").ModemSendWorkaround, 0);
  Link("Multitech GSM", "");
  EXPECT_EQ(Load("Multitech GSM").ModemSendWorkaround, 0);
}

TEST_F(ModemSettingsTest, BadValueIsReportedWithTheValueUsed) {
  // The value ends in the letter O, not a zero. It is rejected as a whole instead of being read as
  // 12.
  Link("COM1:", "DelayAfterSend=12O\n");
  EXPECT_EQ(Load().DelayAfterSend, 0);
  EXPECT_NE(Log().find("DelayAfterSend=12O: not a number, 0 used"), std::string::npos) << Log();
}

TEST_F(ModemSettingsTest, PinIsNeverLoggedInAReport) {
  // An over-long value: 40 digits go in and the first 19 are kept, while no run of the PIN may
  // show up in the log.
  Link("COM1:", "PIN=" + std::string(40, '9') + "\n");
  ModemLinkSettings s = Load();
  EXPECT_EQ(std::string(s.PIN), std::string(19, '9'));
  EXPECT_EQ(Log().find("9999"), std::string::npos) << Log();
}

struct ReloadCase {
  const char* name;
  std::string before;
  std::string after;
  // The expected result of CheckReloadModemSet: 1 to start over, 0 to carry on.
  int restart;
};

TEST_F(ModemSettingsTest, ReCheckTable) {
  const std::vector<ReloadCase> cases = {
      {"PinTakenOver", "PIN=1111\n", "PIN=2222\n", 0},
      {"PhoneNumberTakenOver", "PhoneNumber=1\n", "PhoneNumber=2,3\n", 0},
      {"DelayAfterErrorTakenOver", "", "DelayAfterError=500\n", 0},
      {"ReceivePollTakenOver", "", "ReceivePoll=9\n", 0},
      {"SmscRestarts", "SMSC=+3161\n", "SMSC=+3162\n", 1},
      {"SmscSameOnceCleaned", "SMSC=+3161\n", "SMSC=+31 61\n", 0},
      {"TextModeRestarts", "", "ModemTextMode=Yes\n", 1},
      {"ExtraCrRestarts", "", "ModemSendExtraCR=Yes\n", 1},
      {"DelayAfterSendRestarts", "", "DelayAfterSend=10\n", 1},
      {"DirectReceiveOnRestarts", "", "ReceiveTo=Direct\n", 1},
      {"DirectReceiveOffRestarts", "ReceiveTo=Direct\n", "", 1},
      {"ReceiveToCaseIsNoChange", "ReceiveTo=SM\n", "ReceiveTo=sm\n", 0},
      {"ReceiveToRestarts", "ReceiveTo=SM\n", "ReceiveTo=ME\n", 1},
      {"ReceiveMmsRestarts", "", "ReceiveMMS=Yes\n", 1},
      {"SmsAccessRestarts", "SMSAccess=a\n", "SMSAccess=b\n", 1},
  };
  for (const ReloadCase& c : cases) {
    Link("COM1:", c.before);
    ModemLinkSettings s = Load();
    // Set by hand to check that a re-check leaves this field alone, whichever result it returns.
    s.StorageSM = 1;
    Link("COM1:", c.after);
    EXPECT_EQ(CheckReloadModemSet(1, "COM1:", &s), c.restart) << c.name;
    EXPECT_EQ(s.StorageSM, 1) << c.name;
    // When the link carries on, the struct must equal a fresh load; "PhoneNumber=2,3" has to
    // arrive as "2" here too.
    if (!c.restart) {
      ModemLinkSettings fresh = Load();
      EXPECT_STREQ(s.PIN, fresh.PIN) << c.name;
      EXPECT_STREQ(s.PhoneNumber, fresh.PhoneNumber) << c.name;
      EXPECT_EQ(s.DelayAfterError, fresh.DelayAfterError) << c.name;
      EXPECT_EQ(s.ReceivePoll, fresh.ReceivePoll) << c.name;
    }
  }
  EXPECT_NE(Log().find("Connection settings have changed, requiring a reconnection"), std::string::npos);
}

TEST_F(ModemSettingsTest, ModemLineNamingAnotherLinkRestarts) {
  Link("COM1:", "");
  ModemLinkSettings s = Load();
  // The section of COM1: stays empty as before, so only the changed Modem1 line can cause the
  // restart.
  Configure("[SMSGW]\nModem1=COM2:\n[Modem - COM1:]\n");
  EXPECT_EQ(CheckReloadModemSet(1, "COM1:", &s), 1);
  EXPECT_NE(Log().find("Connection settings have changed for COM1:, init required for COM2:."), std::string::npos)
      << Log();
  // Without a number the line is not looked at.
  EXPECT_EQ(CheckReloadModemSet(0, "COM1:", &s), 0);
}

TEST_F(ModemSettingsTest, WatcherBringsAChangedPinInVirtualTime) {
  FakeClock& clock = UseFakeClock();
  Link("COM1:", "PIN=1111\nSMSC=+3161\n");
  ModemLinkSettings s = Load();
  PollGatewaySettings();  // the first look records the files
  // SMSC stays the same because a change there would restart the link and hide the takeover of the
  // PIN.
  const std::string next = "[SMSGW]\nModem1=COM1:\n[Modem - COM1:]\nPIN=2222\nSMSC=+3161\n";
  ASSERT_TRUE(WriteFileAtomic(Data("SMSGW.INI").c_str(), next.data(), next.size()));
  // Not looked at before its interval has passed.
  EXPECT_EQ(PollGatewaySettings(), 0);
  // The re-check reads the snapshot, not the file, so the new PIN on disk has no effect yet.
  EXPECT_EQ(CheckReloadModemSet(1, "COM1:", &s), 0);
  EXPECT_STREQ(s.PIN, "1111");
  clock.Advance(15000);
  EXPECT_EQ(PollGatewaySettings(), 1);
  // Still 0, as a PIN is taken over without a restart; the new value is the only sign of the
  // change.
  EXPECT_EQ(CheckReloadModemSet(1, "COM1:", &s), 0);
  EXPECT_STREQ(s.PIN, "2222");
}

TEST_F(ModemSettingsTest, ReadTimeoutsOfTheLinkSection) {
  Link("COM1:", "OldPollingLogic=Yes\n");
  ModemPortSettings port;
  LoadModemPortSettings("COM1:", &port);
  EXPECT_EQ(port.OldPollingLogic, 1);
  EXPECT_EQ(port.MinimumReadDelay, 0);
  Link("COM1:", "MinimumReadDelay=35\n");
  // Cleared so that nothing from the first load can pass for a result of the second.
  port = {};
  LoadModemPortSettings("COM1:", &port);
  EXPECT_EQ(port.MinimumReadDelay, 35);
}

}  // namespace

namespace {

// Each row's "when" column is what the re-check does: a change of a
// NextConnection key restarts the link, a change of a Live key is taken
// over.
TEST_F(ModemSettingsTest, ReCheckFollowsEachRowsColumn) {
  // Walking the table itself means that a newly added row is checked without a new test.
  for (const SettingRow<ModemLinkSettings>& row : ModemLinkSettingRows()) {
    std::string value;
    // The value must differ from the row's default or the re-check sees no change. Flags are
    // inverted, so a default of Yes becomes No; a row whose default is already 7 or 71 would need
    // another value. Digits also survive cleaning such as that of SMSC.
    switch (row.type) {
      case SettingType::Flag: value = ParseYesNo(row.def) ? "No" : "Yes"; break;
      case SettingType::Number: value = "7"; break;
      default: value = "71"; break;
    }
    const std::string line = std::string(row.key) + "=" + value + "\n";
    const bool global = row.section != nullptr;
    // Each row starts from an empty configuration, so the change of the row before cannot affect
    // its result.
    Link("COM1:", "");
    ModemLinkSettings s = Load();
    if (global) {
      Link("COM1:", "", line);
    } else {
      Link("COM1:", line);
    }
    const int want = row.when == TakesEffect::NextConnection ? 1 : 0;
    EXPECT_EQ(CheckReloadModemSet(1, "COM1:", &s), want) << row.key << (global ? " in [SMSGW]" : "");
  }
}

}  // namespace
