// SMS through the gateway on a fresh data folder: the queue folder choice,
// segment file names, the queued message file read back by the store's
// reader, and the send API against a Python http.server that checks the
// Basic authorisation.
#include "mmsc/delivery/gatewaysms.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/groupcommit.h"
#include "store/queuefile.h"
#include "store/storesettings.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/support/testsupport.h"

namespace {

// Checks how an SMS leaves through the gateway, step by step: the queue folder, the segment file,
// the message text and the send URL are first tested alone, then SendTextSMS joins them. It tries
// the send API and, when that refuses, writes the text to the queue folder, returning 1 either
// way, so the tests look at the server's records and at the folder to learn which road was taken.
// The settings belong to the process: SetUp points them at a fresh folder, and Configure must run
// again after a change.
class GatewaySmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    Configure("", "");
  }
  // Both files are rewritten whole before the reload reads them, so a setting from an earlier call
  // lasts only if it is repeated.
  void Configure(const std::string& smsgw, const std::string& mmsc) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\n" + mmsc));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n" + smsgw));
    ReloadMmscSettings();
    ReloadStoreSettings();
  }
  std::string Dir(const char* user, uint32_t index) {
    // The buffer starts as "x" so that a call which leaves it untouched cannot pass for one that
    // gave an empty path.
    char out[kQueueFolderSize] = "x";
    EXPECT_EQ(GetGatewayQueueDir(out, user, index), 1);
    return out;
  }
  testsupport::TempDir dir_;
};

TEST_F(GatewaySmsTest, QueueFolderFollowsUserAndBatch) {
  std::string q = dir_.File("Q/");
  Configure("MaxQDirEntries=10000\r\n", "");
  // The batch is the index divided by MaxQDirEntries: 25000 / 10000 gives ###2, 9999 gives 0 and
  // no suffix. Colons, slashes, backslashes and dots in the user become dashes, so ".." turns into
  // "--" and the folder stays below Q. The call also creates the folder, as the check after it
  // shows.
  struct Case {
    const char* user;
    uint32_t index;
    std::string want;
  } cases[] = {
      {"VASP:acme", 0, q + "MMSQ__VASP-acme/"},
      {nullptr, 25000, q + "MMSQ__###2/"},
      {"", 10000, q + "MMSQ__###1/"},
      {nullptr, 9999, q + "MMSQ__/"},
      {"a/b\\c", 0, q + "MMSQ__a-b-c/"},
      {"..", 0, q + "MMSQ__--/"},
  };
  for (const Case& c : cases) {
    std::string got = Dir(c.user, c.index);
    EXPECT_EQ(got, c.want) << (c.user ? c.user : "(none)") << " " << c.index;
    EXPECT_TRUE(PathIsFolder(got.c_str())) << got;
  }
  std::string other = dir_.File("queue");
  Configure("QDir=" + other + "\r\n", "");
  EXPECT_EQ(Dir(nullptr, 0), other + "/MMSQ__/");
}

TEST_F(GatewaySmsTest, SegmentFileIsNamedByRecipientReferenceAndNumber) {
  std::string folder = Dir(nullptr, 0);
  NewQueueFile file;
  // Just the low octet of the reference goes into the name, in small hex digits: 0x1A3 gives a3.
  // The 3 and the 2 follow in the order they are passed.
  ASSERT_EQ(CreateSARSegmentFile(&file, folder.c_str(), "+4470000", 0x1A3, 3, 2), 1);
  std::string text = "[SMS]\r\nPhoneNumber=+4470000\r\n";
  ASSERT_EQ(WriteAll(file.File.fd, text.data(), text.size()), 1);
  char path[kQueueFolderSize];
  ASSERT_EQ(CommitQueueFile(&file, path), 1);
  EXPECT_EQ(std::string(path), folder + "SAR-+4470000-a3-3-2.req");
}

TEST_F(GatewaySmsTest, QueuedMessageFileCarriesTheOptionsButNotThePageOnes) {
  // The two options that begin with MMWAP concern the pages and must not reach the queued file;
  // the other two are copied as lines of their own.
  const char options[] = "SMSCRoute=link1\0MMWAPURLOnly=Yes\0MMWAPTemplate-x=1\0Validity=2d\0\0";
  MmscQueuedSMS sms;
  // The line end inside the value has to be dropped. Kept, it would start a second line, and the
  // reader would meet an SMSCRoute that is not from the options; the check for link1 below covers
  // this.
  sms.SubmittedBy = "web\r\nSMSCRoute=evil";
  sms.PhoneNumber = "+4470000";
  sms.Sender = "MMSC";
  sms.Data = "0605040B8423F0";
  sms.UDH = "0605040B8423F0";
  sms.Pid = "00";
  sms.Dcs = 0xF5;
  sms.Binary = true;
  sms.Options = QueuedSMSOptionLines(options);
  std::string text = FormatMmscQueuedSMS(sms);
  EXPECT_EQ(text,
            "[SMS]\r\nSubmittedBy=webSMSCRoute=evil\r\nSubmitUser=localsystem-mmsc\r\nPhoneNumber=+4470000\r\n"
            "Sender=MMSC\r\nData=0605040B8423F0\r\nUDH=0605040B8423F0\r\npid=00\r\ndcs=F5\r\nBinary=1\r\n"
            "SMSCRoute=link1\r\nValidity=2d\r\n");
  std::string path = dir_.File("one.req");
  ASSERT_TRUE(testsupport::WriteFileText(path, text));
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  static SMSMessageRecord m;
  LoadSMSMessage(fd, &m);
  close(fd);
  EXPECT_STREQ(m.PhoneNumber, "+4470000");
  EXPECT_STREQ(m.SMSCRoute, "link1");
  EXPECT_STREQ(m.SubmitUser, "localsystem-mmsc");
  EXPECT_EQ(m.DCS, 0xF5);
  EXPECT_EQ(m.Binary, 1);
}

TEST_F(GatewaySmsTest, SendAPIDefaultsAndEncoding) {
  // Port 0 gives 8800 in the URL, and with no IPAddress the host is 127.0.0.1. Number and text are
  // escaped with capital hex digits, so the + of the number is not read as a blank. Without a
  // sender the parameter is left out, not sent empty.
  Configure("WebPort=0\r\nLocalSystemPassword=pw\r\n", "");
  EXPECT_EQ(GatewaySendTextURL(nullptr, "+447700900123", "a b&c"),
            "http://localsystem:pw@127.0.0.1:8800/?PhoneNumber=%2B447700900123&Text=a%20b%26c");
  EXPECT_EQ(GatewaySendTextURL("Shop", "+1", "x"),
            "http://localsystem:pw@127.0.0.1:8800/?PhoneNumber=%2B1&Text=x&Sender=Shop");
}

TEST_F(GatewaySmsTest, TextTakenByTheGatewayOrQueued) {
  testsupport::PeerScript peer;
  ASSERT_TRUE(peer.Start("gateway_send_api.py", {"--password", "s3cret"}));
  // The port is known once the server has started, so the settings can be written only now.
  Configure("WebPort=" + std::to_string(peer.Port()) + "\r\nIPAddress=127.0.0.1\r\nLocalSystemPassword=s3cret\r\n", "");
  EXPECT_EQ(SendTextSMS(nullptr, "+447700900123", "see you & bye"), 1);
  EXPECT_EQ(peer.Records("AUTH"), std::vector<std::string>{"ok"});
  ASSERT_EQ(peer.Records("REQ").size(), 1u);
  EXPECT_EQ(FromHexText(peer.Records("REQ")[0]),
            "GET /?PhoneNumber=%2B447700900123&Text=see%20you%20%26%20bye HTTP/1.1");
  // An accepted text must leave no copy in the queue, or it would go out twice.
  EXPECT_TRUE(ListFolder(dir_.File("Q/MMSQ__").c_str(), "*", EntryKind::Files).empty());

  // A wrong password: the gateway refuses, and the text waits in its queue.
  Configure("WebPort=" + std::to_string(peer.Port()) + "\r\nLocalSystemPassword=wrong\r\n", "");
  EXPECT_EQ(SendTextSMS("Shop", "+447700900124", "second\r\nline"), 1);
  // The records add up over the server's life, so the first "ok" is still there. The new "bad"
  // proves that the API was tried before the text was queued.
  EXPECT_EQ(peer.Records("AUTH"), (std::vector<std::string>{"ok", "bad"}));
  std::vector<std::string> queued = ListFolder(dir_.File("Q/MMSQ__").c_str(), "*.req", EntryKind::Files);
  ASSERT_EQ(queued.size(), 1u);
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("Q/MMSQ__/") + queued[0], &text));
  // The line end is written as the four characters \r\n, which keeps Data on one line of the file.
  // Fields with no value, such as UDH, get no line at all.
  EXPECT_EQ(text,
            "[SMS]\r\nSubmitUser=localsystem-mmsc\r\nPhoneNumber=+447700900124\r\nSender=Shop\r\n"
            "Data=second\\r\\nline\r\n");
}

// The real gateway takes the text through its send API as the MMSC's own
// account and queues it with blanks and "&" as they were.
TEST(GatewaySmsHub, TextReachesTheRealGateway) {
  HubRun hub;
  hub.WriteIni("LocalSystemPassword=hub-pw\r\n");
  ASSERT_TRUE(testsupport::WriteFileText(hub.DataFile("MMSC.INI"), "[MMSC]\r\n"));
  ASSERT_TRUE(hub.Start());
  ASSERT_EQ(SetDataDirectory(hub.data_.c_str()), 1);
  MMSCIniSetFilename(hub.DataFile("MMSC.INI").c_str());
  SMSIniSetFilename(hub.DataFile("SMSGW.INI").c_str());
  ReloadMmscSettings();
  ReloadStoreSettings();
  // The result is 1 even when the text is merely queued by the sender itself. What tells the roads
  // apart is the place: the gateway's file lies directly in Q, and MMSQ__ must be empty.
  EXPECT_EQ(SendTextSMS("Shop", "+447700900123", "see you & bye"), 1);
  std::vector<std::string> texts;
  for (const std::string& name : ListFolder(hub.DataFile("Q").c_str(), "*", EntryKind::Files)) {
    std::string text;
    ASSERT_TRUE(testsupport::ReadFileText(hub.DataFile("Q/" + name), &text));
    texts.push_back(text);
  }
  ASSERT_EQ(texts.size(), 1u);
  // Whole lines are compared, so a blank or & that came through still escaped would not match.
  std::vector<std::string> lines = testsupport::CrlfLines(texts[0]);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Data=see you & bye"), lines.end()) << texts[0];
  EXPECT_NE(std::find(lines.begin(), lines.end(), "PhoneNumber=+447700900123"), lines.end()) << texts[0];
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Sender=Shop"), lines.end()) << texts[0];
  EXPECT_TRUE(ListFolder(hub.DataFile("Q/MMSQ__").c_str(), "*", EntryKind::Files).empty());
  EXPECT_EQ(hub.Stop(), 0);
}

}  // namespace
