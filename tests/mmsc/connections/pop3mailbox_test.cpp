// The mailbox files behind the POP3 server: the display name from the
// account's EMNAME index beside the sender (unless switched off), names
// that name nothing of the mailbox, and deletion only of a file nobody
// holds.
#include "mmsc/connections/pop3server.h"

#include <fcntl.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/core/oxelcore.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/queuedirs.h"
#include "tests/support/testsupport.h"

namespace {

// Exercises listing, reading and deleting of POP3 messages against real files in a temporary data
// directory. SetUp points both settings files there and queues one message for alice, which the
// tests then reach through ListPop3Mailbox, ReadPop3Message and DeletePop3Message. The data
// directory has to be set before the queue folder is asked for.
class Pop3MailboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlSMSCMessageIdCloseAll();
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    Settings("");
    char folder[kQueueFolderSize];
    GetUserQueueDir(folder, "alice");
    queue_ = folder;
    CreateFolders(queue_.c_str(), false);
    ASSERT_TRUE(testsupport::WriteFileText(queue_ + "00000001.req",
                                           "[SMS]\r\nSender=+447700900123\r\nPhoneNumber=+4477\r\nData=hi\r\n"));
  }
  void TearDown() override { sqlSMSCMessageIdCloseAll(); }
  void Settings(const std::string& lines) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nDomainName=mmsc.test\r\n" + lines));
    ReloadMmscSettings();
  }
  testsupport::TempDir dir_;
  std::string queue_;
};

TEST_F(Pop3MailboxTest, DisplayNameFromTheAccountsIndex) {
  char users[kQueueFolderSize];
  GetUsersDir(users, "alice");
  IndexFileHandle index = nullptr;
  ASSERT_TRUE(IndexFileCreate((std::string(users) + "EMNAME").c_str(), 512, 255, &index));
  // Zero-filled so that both strings end in a null: the address starts at offset 0, the display
  // name at 256.
  char record[512] = {};
  std::strcpy(record, "+447700900123.sms@mmsc.test");
  std::strcpy(record + 256, "Bob Smith");
  ASSERT_TRUE(IndexFileInsertRecord(index, record));
  IndexFileClose(index);

  std::vector<Pop3Message> list;
  ListPop3Mailbox("alice", &list);
  ASSERT_EQ(list.size(), 1u);
  std::string text;
  ASSERT_TRUE(ReadPop3Message("alice", list[0].Name, &text));
  // The listed size must count the message text as built, display name included, not the bytes of
  // the .req file.
  EXPECT_EQ(list[0].Size, text.size());
  EXPECT_NE(text.find("\r\nFrom: +447700900123.sms@mmsc.test (Bob Smith)\r\n"), std::string::npos) << text;

  Settings("DisableEmailFullNameLookup=Yes\r\n");
  ASSERT_TRUE(ReadPop3Message("alice", list[0].Name, &text));
  EXPECT_NE(text.find("\r\nFrom: +447700900123.sms@mmsc.test\r\n"), std::string::npos) << text;
}

TEST_F(Pop3MailboxTest, NamesOutsideTheMailboxAndHeldFiles) {
  std::string text;
  // Covers climbing out, an absolute path, two folder levels, a wrong extension, a
  // temporary-looking prefix, an absent file in a subfolder and an empty name.
  for (const char* name : {"../00000001.req", "/etc/passwd.req", "a/b/c.req", "00000001.txt", ".~x.req", "sub/x.rfc",
                           ""}) {
    EXPECT_FALSE(ReadPop3Message("alice", name, &text)) << name;
  }
  // A message another connection holds is not deleted; a gone one is no error.
  FileClaim claim;
  // DeletePop3Message reports nothing here, so the file's presence is the evidence: kept while
  // claimed, removed once the claim is released.
  ASSERT_EQ(ClaimFile((queue_ + "00000001.req").c_str(), O_RDONLY, &claim), ClaimOk);
  DeletePop3Message("alice", "00000001.req");
  EXPECT_TRUE(PathIsFile((queue_ + "00000001.req").c_str()));
  ReleaseClaim(&claim);
  DeletePop3Message("alice", "00000001.req");
  EXPECT_FALSE(PathIsFile((queue_ + "00000001.req").c_str()));
  DeletePop3Message("alice", "00000001.req");
}

}  // namespace
