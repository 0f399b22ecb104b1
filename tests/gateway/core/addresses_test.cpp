#include "gateway/core/addresses.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "gateway/core/configtables.h"
#include "gateway/core/settings.h"
#include "platform/ini.h"
#include "platform/acct/oxelacct.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

class RecipientListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    SMSIniSetFilename(nullptr);
  }
  void TearDown() override { GWfree(list_); }

  // Writes <data>/<relative path>, creating its folders.
  void Put(const std::string& relative, const std::string& text) {
    std::string path = dir_.File(relative);
    ASSERT_EQ(CreateFolders(path.c_str(), true), 1);
    ASSERT_TRUE(testsupport::WriteFileText(path, text));
  }

  std::vector<std::string> Expand(const char* account, const char* text) {
    GWfree(list_);
    list_ = nullptr;
    suffix_[0] = '\0';
    EXPECT_EQ(ExpandRecipientList(account, text, &list_, suffix_, sizeof suffix_), 1);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < StringListCount(list_); ++i) out.push_back(StringListAt(list_, i));
    return out;
  }

  using V = std::vector<std::string>;
  testsupport::TempDir dir_;
  StringList* list_ = nullptr;
  char suffix_[32] = "";
};

TEST_F(RecipientListTest, ListsOfTheAccountReplaceTheirName) {
  Put("DLists/alice/friends.TXT", "+447700900001 - Ann\r\n447700900002\r\n; a comment line\r\n");
  EXPECT_EQ(Expand("alice", "alice,+12;friends"), (V{"+12", "+447700900001", "447700900002"}));
  // The element order and the members' order are kept, duplicates too.
  EXPECT_EQ(Expand("alice", " friends  +12, friends"),
            (V{"+447700900001", "447700900002", "+12", "+447700900001", "447700900002"}));
}

TEST_F(RecipientListTest, NoFallBackToTheCommonFolderForAnAccount) {
  Put("DLists/common.TXT", "111\n222\n");
  Put("DLists/bob/own.TXT", "333\n");
  EXPECT_EQ(Expand("bob", "common,own"), (V{"333"}));
  // Without an account only the common folder counts.
  EXPECT_EQ(Expand(nullptr, "common,own"), (V{"111", "222"}));
  EXPECT_EQ(Expand("", "common"), (V{"111", "222"}));
  // An account without a folder of its own has no lists at all.
  EXPECT_EQ(Expand("nobody", "common,+9"), (V{"+9"}));
}

TEST_F(RecipientListTest, AccountsAndListNamesAreFoundWithoutRegardToCase) {
  Put("DLists/Carol/Team.txt", "555\n");
  EXPECT_EQ(Expand("CAROL", "TEAM"), (V{"555"}));
  EXPECT_EQ(Expand("carol", "team"), (V{"555"}));
}

TEST_F(RecipientListTest, MembersAreCleanedAndAddressesKept) {
  // A byte-order mark, LF and CR LF lines, a line without an end, an
  // address, numbers with blanks after them, a member with a port suffix
  // and lines that clean to nothing.
  Put("DLists/mixed.TXT",
      "\xEF\xBB\xBF+44 (0) 1 - first\n"
      "10.1.2.3 handset\r\n"
      "0.1.2.3\n"
      "\n"
      "   \n"
      "(555)-12:9200\n"
      "777:8000\n"
      "Name only\n"
      "+999");
  EXPECT_EQ(Expand(nullptr, "mixed"), (V{"+44", "10.1.2.3", "0123", "55512", "777", "+999"}));
  EXPECT_STREQ(suffix_, "9200");  // the first suffix wins
}

TEST_F(RecipientListTest, ElementsThatAreNotListsStandForThemselves) {
  EXPECT_EQ(Expand(nullptr, "+1 (2),3-4;\t 192.168.0.9  ,,  ;5:2948"),
            (V{"+1", "2", "34", "192.168.0.9", "5"}));
  EXPECT_STREQ(suffix_, "2948");
  EXPECT_EQ(Expand(nullptr, ""), V{});
  EXPECT_EQ(Expand(nullptr, nullptr), V{});
  EXPECT_EQ(Expand(nullptr, "alice,bob"), V{});  // clean to nothing
  // An element keeps at most 100 characters.
  std::string long_number(150, '7');
  EXPECT_EQ(Expand(nullptr, long_number.c_str()), (V{std::string(100, '7')}));
}

TEST_F(RecipientListTest, NamesWithSeparatorsOrTwoDotsAreNotLists) {
  // Files that such names would reach if they were taken as paths.
  Put("DLists/outside.TXT", "111\n");
  Put("DLists/dave/sub/inner.TXT", "222\n");
  Put("DLists/dave/a..b.TXT", "333\n");
  Put("DLists/dave/x:4.TXT", "444\n");
  Put("DLists/dave/back\\slash.TXT", "555\n");
  Put("secret.TXT", "666\n");
  struct Case {
    const char* element;
    std::vector<std::string> expected;
  } cases[] = {
      {"../outside", {}},
      {"..\\outside", {}},
      {"sub/inner", {}},
      {"a..b", {}},
      {"x:4", {}},  // a ":" is a suffix, not part of a list name
      {"back\\slash", {}},
      {"../../secret", {}},
      {"/etc/passwd", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDistributionListName(c.element), 0) << c.element;
    EXPECT_EQ(Expand("dave", c.element), c.expected) << c.element;
  }
  EXPECT_EQ(IsDistributionListName("friends"), 1);
  EXPECT_EQ(IsDistributionListName("my.list"), 1);
  EXPECT_EQ(IsDistributionListName(""), 0);
  // A name holding what a recipient text is split at could never be
  // expanded, and a leading dot would hide the list from every listing.
  for (const char* name : {"my list", "a,b", "a;b", "tab\there", "cr\rlf", ".hidden"}) {
    EXPECT_EQ(IsDistributionListName(name), 0) << name;
  }
  // An account name with separators never leaves the list folder either.
  Put("DLists/evil.TXT", "888\n");
  EXPECT_EQ(Expand("../DLists", "evil"), V{});
}

TEST_F(RecipientListTest, WebClientsByTheRestrictionsReadAtStart) {
  std::string ini = dir_.File("SMSGW.INI");
  // Without any list every client is allowed.
  ReloadGatewaySettings();
  LoadIPRestrictionLists();
  EXPECT_EQ(IsClientAllowed("8.8.8.8"), 1);

  ASSERT_EQ(IniWriteString("IPRestrictions", "Allowed1", "192.168.*.*", ini.c_str()), 1);
  ASSERT_EQ(IniWriteString("IPRestrictions", "Allowed2", "10.0.0.5", ini.c_str()), 1);
  ASSERT_EQ(IniWriteString("IPRestrictions", "Blocked1", "192.168.1.66", ini.c_str()), 1);
  ASSERT_EQ(IniWriteString("IPRestrictions", "Blocked2", "", ini.c_str()), 1);
  ASSERT_EQ(IniWriteString("IPRestrictions", "Blocked3", "*.*.*.*", ini.c_str()), 1);
  // The lists are those of the last start.
  EXPECT_EQ(IsClientAllowed("8.8.8.8"), 1);
  ReloadGatewaySettings();  // as a start loads the settings before the tables
  LoadIPRestrictionLists();
  struct Case {
    const char* address;
    int allowed;
  } cases[] = {
      {"192.168.7.7", 1}, {"10.0.0.5", 1}, {"10.0.0.6", 0},
      {"192.168.1.66", 0},  // allowed and blocked: refused
      {"127.0.0.1", 1},     // this machine's programs
      {"bogus", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsClientAllowed(c.address), c.allowed) << c.address;
  FreeConfigurationTables();
}

class ModemReferenceTest : public RecipientListTest {};

TEST_F(ModemReferenceTest, StoresUnderTheReferenceAndTheRecipientTail) {
  ASSERT_NE(StoreModemMessageReference("Modem1", "\r\n+cmgs:   17\r\n\r\nOK\r\n", "0A1B2C3D.req",
                                       "alice", "+4411", "+447700900123"),
            0);
  char gateway_id[SMSC_GATEWAY_ID_SIZE] = "";
  char account[SMSC_ACCOUNT_SIZE] = "";
  char sender[SMSC_ADDRESS_SIZE] = "";
  char recipient[SMSC_ADDRESS_SIZE] = "";
  // The key is the reference in hex, "-" and the last eight characters.
  ASSERT_NE(SMSCMessageIdGet("Modem1", "11-00900123", gateway_id, account, sender, recipient), 0);
  EXPECT_STREQ(gateway_id, "0A1B2C3D");  // up to the first "."
  EXPECT_STREQ(account, "alice");
  EXPECT_STREQ(sender, "+4411");
  EXPECT_STREQ(recipient, "+447700900123");

  // A status report without a time-stamp entry falls back to the reference.
  char found_id[SMSC_GATEWAY_ID_SIZE] = "";
  char found_account[SMSC_ACCOUNT_SIZE] = "";
  char found_sender[SMSC_ADDRESS_SIZE] = "";
  char found_recipient[SMSC_ADDRESS_SIZE] = "447700900123";
  uint8_t stamp[7] = {26, 3, 10, 14, 5, 9, 4};
  char stamp_key[16];
  FormatModemTimestampKey(stamp, stamp_key, sizeof stamp_key);
  EXPECT_STREQ(stamp_key, "1A030A0E050904");
  EXPECT_EQ(FindModemMessageReference("Modem1", stamp_key, 17, found_id, found_account,
                                      found_sender, found_recipient),
            1);
  EXPECT_STREQ(found_id, "0A1B2C3D");
  EXPECT_STREQ(found_account, "alice");
  EXPECT_EQ(FindModemMessageReference("Modem1", "", 18, found_id, found_account, found_sender,
                                      found_recipient),
            0);
  EXPECT_EQ(FindModemMessageReference("Modem1", stamp_key, 0, found_id, found_account,
                                      found_sender, found_recipient),
            0);

  // An entry under the time stamp is found first.
  std::string key = std::string(stamp_key) + "-00900123";
  ASSERT_NE(SMSCMessageIdAdd("Modem1", key.c_str(), "STAMPED", "bob", "", ""), 0);
  EXPECT_EQ(FindModemMessageReference("Modem1", stamp_key, 17, found_id, found_account,
                                      found_sender, found_recipient),
            1);
  EXPECT_STREQ(found_id, "STAMPED");
}

TEST_F(ModemReferenceTest, ResponsesWithoutAUsableReferenceStoreNothing) {
  const char* responses[] = {"+CMGS: 0\r\nOK", "+CMGS: 256\r\nOK", "+CMGS: \r\nOK", "OK",
                             "+CMGS:x", "", nullptr};
  for (const char* r : responses) {
    EXPECT_EQ(StoreModemMessageReference("Modem2", r, "ID1", "alice", "1", "2"), 0)
        << (r ? r : "(null)");
  }
  EXPECT_NE(StoreModemMessageReference("Modem2", "+CMGS: 255", "ID2", "a", "1", "12"), 0);
  char id[SMSC_GATEWAY_ID_SIZE] = "";
  char recipient[SMSC_ADDRESS_SIZE] = "12";
  EXPECT_EQ(FindModemMessageReference("Modem2", nullptr, 255, id, nullptr, nullptr, recipient), 1);
  EXPECT_STREQ(id, "ID2");
}

}  // namespace
