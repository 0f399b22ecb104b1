/*
 * Checks what happens to messages that a link could not deliver: whether a copy of the queue file
 * is kept, which SMSC error codes count as a rejection, and which alerts are mailed to the
 * operator. The tests write a configuration through the shared fixture first and then call the
 * function, since the outcome depends on the settings in force. Copies and alerts are checked by
 * reading back the files they leave in the data folder, reject codes by the return value alone.
 */
#include "gateway/links/failures.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gateway/links/links_fixture.h"

namespace {

class FailureCopyTest : public LinkRulesTest {
 protected:
  const std::string message_ =
      "[SMS]\r\nPhoneNumber=+447700900123\r\nData=hello\r\n";
  // This section comes last in the queue file, so the expected copy is exactly the text before it.
  const std::string details_ =
      "[ErrorDetail]\r\nRetryCount=3\r\nLastRetryTime=20261217101500\r\n";

  // Copies the queue file at path (holding message and retry details) with
  // ErrorQRetainDays set to days; returns the result.
  int CopyWith(const char* days, const std::string& path) {
    Configure(std::string("[SMSGW]\nErrorQRetainDays=") + days + "\n");
    Put(path, message_ + details_);
    int fd = open(path.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    // An offset inside the file, neither start nor end, shows both that the copy begins at the
    // start of the file whatever the position and that the position is put back afterwards.
    lseek(fd, 17, SEEK_SET);
    int r = SaveErrorCopy(fd, path.c_str());
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 17);  // the source's position is kept
    close(fd);
    return r;
  }
};

TEST_F(FailureCopyTest, TheCopyHoldsTheMessageWithoutItsRetryDetails) {
  // An empty setting still makes a copy, just as 3 does.
  for (const char* days : {"", "3"}) {
    std::string path = Data("Q/GW0000001A.req");
    ASSERT_EQ(CopyWith(days, path), 1) << days;
    EXPECT_EQ(Read(Data("Q/GW0000001A.ERR")), message_) << days;
    EXPECT_EQ(Read(path), message_ + details_);  // the queue file is untouched
    // Removed so that the next round cannot pass on this round's copy.
    unlink(Data("Q/GW0000001A.ERR").c_str());
  }
}

TEST_F(FailureCopyTest, NoCopyWhileErrorCopiesAreOff) {
  // "00" turns copies off as well, so the setting counts as a number and not as the text "0".
  for (const char* days : {"0", "00"}) {
    EXPECT_EQ(CopyWith(days, Data("Q/GW0000001A.req")), 0) << days;
    EXPECT_FALSE(testsupport::FileExists(Data("Q/GW0000001A.ERR"))) << days;
  }
}

TEST_F(FailureCopyTest, TheExtensionOfTheFileNameIsReplaced) {
  // A dot in a folder name is not the file's extension.
  ASSERT_EQ(CopyWith("", Data("Q/acct.one/GW0000001B")), 1);
  EXPECT_EQ(Read(Data("Q/acct.one/GW0000001B.ERR")), message_);
  EXPECT_FALSE(testsupport::FileExists(Data("Q/acct.ERR")));

  // An older copy of the same message is replaced; a file that is itself a
  // copy is never written over.
  Put(Data("Q/GW0000001C.ERR"), "old");
  ASSERT_EQ(CopyWith("", Data("Q/GW0000001C.req")), 1);
  EXPECT_EQ(Read(Data("Q/GW0000001C.ERR")), message_);
  // The extension is compared without regard to case: .err already marks a copy, so the call
  // returns 0 and the file keeps its retry details.
  EXPECT_EQ(CopyWith("", Data("Q/GW0000001D.err")), 0);
  EXPECT_EQ(Read(Data("Q/GW0000001D.err")), message_ + details_);

  // "[ErrorDetail]" inside a value is text, not the section.
  Configure("[SMSGW]\n");
  // The section name counts only at the start of a line. Cutting at its first occurrence would
  // leave just "Data=see ".
  std::string odd = "[SMS]\r\nData=see [ErrorDetail] here\r\n" + details_;
  Put(Data("Q/GW0000001E.req"), odd);
  int fd = open(Data("Q/GW0000001E.req").c_str(), O_RDONLY);
  ASSERT_EQ(SaveErrorCopy(fd, Data("Q/GW0000001E.req").c_str()), 1);
  close(fd);
  EXPECT_EQ(Read(Data("Q/GW0000001E.ERR")), "[SMS]\r\nData=see [ErrorDetail] here\r\n");
}

class RejectCodeTest : public LinkRulesTest {};

// Entries are separated by commas or semicolons, with or without 0x. 88 means 0x88, so 0x58, which
// is decimal 88, does not match. Whole values are compared: 0x8 and 0x880 do not match either.
TEST_F(RejectCodeTest, SmppListsAreHexadecimal) {
  Configure("[SMSGW]\nSMPPRejectErrorCodes=0x00000045, 0B;88\n");
  struct Case {
    int32_t status;
    int reject;
  } cases[] = {
      {0x45, 1}, {0x0B, 1}, {0x88, 1}, {0x46, 0}, {0x8, 0}, {0x880, 0}, {0x58, 0}, {0, 0}, {-1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSMPPRejectCode(c.status), c.reject) << std::hex << c.status;

  Configure("[SMSGW]\nSMPPRejectErrorCodes=all\n");
  for (int32_t status : {0x01, 0x0B, 0x45, 0x88, 0xFF, 0x400}) EXPECT_EQ(IsSMPPRejectCode(status), 1) << status;
  // "all" leaves out negative codes and two statuses that SMPP uses for passing conditions, 0x58
  // for throttling and 0x14 for a full message queue.
  for (int32_t status : {0x58, 0x14, -1, -2, -3}) EXPECT_EQ(IsSMPPRejectCode(status), 0) << status;

  // Entries that are no numbers are skipped; the rest still count.
  Configure("[SMSGW]\nSMPPRejectErrorCodes=zz, 0x;;4 5,\t, -1, 0xg1 ,0X0045,ffffffF0\n");
  EXPECT_EQ(IsSMPPRejectCode(0x45), 1);
  // The entry ffffffF0 is 2 to the power 32 less 16, which is -16 as a signed 32-bit value.
  EXPECT_EQ(IsSMPPRejectCode(-16), 1);  // as its 32-bit form
  // "0x" without digits is not read as 0, and "4 5" gives neither 4 nor 5.
  for (int32_t status : {0, 0x4, 0x5, 0x45 + 1, -1, 0x0, 0xF1}) EXPECT_EQ(IsSMPPRejectCode(status), 0) << status;

  Configure("[SMSGW]\n");
  EXPECT_EQ(IsSMPPRejectCode(0x45), 0);
}

TEST_F(RejectCodeTest, CimdAndUcpListsAreDecimal) {
  Configure("[SMSGW]\nCIMDRejectErrorCodes=All\nUCPRejectErrorCodes=5, 11;x3, 0x10 ,300\n");
  for (int32_t code : {0, 1, 11, 300, 999}) EXPECT_EQ(IsCIMDRejectCode(code), 1) << code;
  for (int32_t code : {-1, -2, -3}) EXPECT_EQ(IsCIMDRejectCode(code), 0) << code;
  for (int32_t code : {5, 11, 300}) EXPECT_EQ(IsUCPRejectCode(code), 1) << code;
  // 16 and 0 show that the entry 0x10 is skipped, not read as hexadecimal or cut at the x; 30 and
  // 1 show that parts of 300 and 11 do not match.
  for (int32_t code : {3, 16, 10, 0, 1, 30}) EXPECT_EQ(IsUCPRejectCode(code), 0) << code;
}

TEST_F(RejectCodeTest, InterfaceAlertsGoToTheOperator) {
  Configure("[SMSGW]\nAlertEMailRecip=ops@example.com\n");
  RaiseInterfaceErrorAlert("SMPP - A");
  RaiseInterfaceResolvedAlert("SMPP - A");
  std::vector<std::string> mails = ListFolder(Data("MMSCOUT").c_str(), "*.RFC");
  ASSERT_EQ(mails.size(), 2u);
  // Both mails are joined before the search, so the test does not depend on which one the folder
  // listing gives first.
  std::string all = Read(Data("MMSCOUT/") + mails[0]) + Read(Data("MMSCOUT/") + mails[1]);
  EXPECT_NE(all.find("Error initializing SMSC Interface 'SMPP - A'.  Interface is not available."),
            std::string::npos);
  EXPECT_NE(all.find("SMSC Interface 'SMPP - A' successfully initiaized.  Error condition resolved."),
            std::string::npos);
  EXPECT_NE(all.find("QorSMS Alert - ERROR"), std::string::npos);
  EXPECT_NE(all.find("QorSMS Alert - Information"), std::string::npos);
}

}  // namespace
