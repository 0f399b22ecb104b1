// Storing received MMS: the header file's text, the part files and their
// names, and the receive callback against a Python HTTP server and a
// recording program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "gateway/links/mmsin.h"
#include "platform/files.h"
#include "tests/gateway/links/mms_support.h"

namespace {

using testsupport::PeerScript;

// Feeds whole, cut and hand-built PDUs to ParseInboundMMS and compares the header file and the
// part files under MMS-IN with the expected text. Store makes the call and returns the header
// file's path. IdOf takes the id out of that path, and the same id names the folder that holds the
// parts. The last two tests set ReceiveMMSCallback and look at what an HTTP server or a program
// was given.
class MmsInTest : public ReceivedMmsTest {
 protected:
  // Stores the message and returns the header file's path.
  std::string Store(const char* recipient, const std::vector<uint8_t>& notification,
                    const std::vector<uint8_t>* message) {
    std::string path;
    // An empty notification goes in as null with length zero, and so does an absent message. The
    // literal 0 after the message pointer is the offset into its buffer, which
    // MessageAtAnOffsetOfItsBuffer sets to 7.
    EXPECT_EQ(ParseInboundMMS(recipient, notification.empty() ? nullptr : notification.data(),
                              static_cast<uint32_t>(notification.size()), message ? message->data() : nullptr, 0,
                              message ? static_cast<uint32_t>(message->size()) : 0, &path),
              1);
    return path;
  }
  // Drops the folder and the four characters of ".hdr": "MMS-IN/0A1B2C3D.hdr" gives "0A1B2C3D".
  static std::string IdOf(const std::string& header_path) {
    std::string name = header_path.substr(header_path.rfind('/') + 1);
    return name.substr(0, name.size() - 4);
  }
};

TEST_F(MmsInTest, RetrievedMessageGivesHeaderTextAndPartFiles) {
  std::vector<uint8_t> message = Fixture("retrieve_conf.mms");
  std::string path = Store("+447700900999/TYPE=PLMN", Fixture("notification_ind.mms"), &message);
  ASSERT_EQ(path.rfind(Data("MMS-IN/"), 0), 0u) << path;
  std::string id = IdOf(path);
  ASSERT_EQ(id.size(), 8u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // The recipient replaces the message's To fields; the message's own
  // content location never appears; the notification adds the fields the
  // message lacks (Expiry, Message-size).
  EXPECT_EQ(Read(path),
            "Message-type: m-retrieve-conf\r\n"
            "Transaction-id: TID-0001\r\n"
            "MMS-version: 1.2\r\n"
            "To: +447700900999/TYPE=PLMN\r\n"
            "From: +447700900111/TYPE=PLMN\r\n"
            "Cc: +447700900444/TYPE=PLMN\r\n"
            "Date: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
            "Delivery-report: No\r\n"
            "Expiry: 86400\r\n"
            "Message-class: Personal\r\n"
            "Message-id: MSG-0001@mmsc\r\n"
            "Message-size: 34567\r\n"
            "Priority: high\r\n"
            "Read-reply: Yes\r\n"
            "Subject: =?iso-8859-1?Q?Caf=E9 =E0 la cr=E8me?=\r\n"
            "Content-type: application/vnd.wap.multipart.related; type=application/smil; start=<smil>\r\n"
            "X-QorMMS-Content-Location: " + id + "/pres.smil;application/smil\r\n"
            "X-QorMMS-Content-ID: smil\r\n"
            "X-QorMMS-Content-Location: " + id + "/hello.txt;text/plain;charset=utf-8\r\n"
            "X-QorMMS-Content-Header: X-Origin: handset\r\n"
            "X-QorMMS-Content-Location: " + id + "/unk3.jpg;image/jpeg\r\n"
            "X-QorMMS-Content-Location: " + id + "/photo1.gif;image/gif\r\n"
            "X-QorMMS-Content-Location: " + id + "/pic.gif;image/gif\r\n"
            "X-QorMMS-Content-Location: " + id + "/pic1.gif;image/gif\r\n");
  // In part order, so files[i] is compared with the fixture's part i + 1. The number in unk3.jpg
  // is the part's position in the message.
  const char* files[] = {"pres.smil", "hello.txt", "unk3.jpg", "photo1.gif", "pic.gif", "pic1.gif"};
  for (int i = 0; i < 6; ++i) {
    std::string stored = Data("MMS-IN/" + id + "/" + files[i]);
    EXPECT_TRUE(testsupport::FileExists(stored)) << stored;
    EXPECT_EQ(Read(stored), FixtureText("retrieve_conf.part" + std::to_string(i + 1))) << files[i];
  }
  // The count catches a stray extra file, which the loop above would not notice.
  EXPECT_EQ(ListFolder(Data("MMS-IN/" + id).c_str(), "*").size(), 6u);
}

TEST_F(MmsInTest, WithoutRecipientOnlyTheFirstToIsCopied) {
  std::vector<uint8_t> message = Fixture("retrieve_conf.mms");
  std::string text = Read(Store("", {}, &message));
  EXPECT_NE(text.find("\r\nTo: +447700900222/TYPE=PLMN\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("+447700900333"), std::string::npos);
  // The search is case-sensitive, so the X-QorMMS-Content-Location lines, with their capital L, do
  // not match it.
  EXPECT_EQ(text.find("Content-location"), std::string::npos);
}

TEST_F(MmsInTest, ReportWithoutMessageStoresTheHeadersAlone) {
  std::string path = Store("", Fixture("delivery_ind.mms"), nullptr);
  EXPECT_EQ(Read(path),
            "Message-type: m-delivery-ind\r\n"
            "MMS-version: 1.0\r\n"
            "Date: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
            "Message-id: MSG-0002@mmsc\r\n"
            "Status: Retrieved\r\n"
            "To: +447700900555/TYPE=PLMN\r\n");
  // The path without ".hdr" is the folder for parts; with no parts it must not be created.
  EXPECT_FALSE(PathIsFolder(path.substr(0, path.size() - 4).c_str()));
}

TEST_F(MmsInTest, MissingMessageTypeBecomesRetrieveConf) {
  // Only a transaction id (0x98) with the text "T"; the message type octet 0x8C is left out on
  // purpose.
  std::vector<uint8_t> notification = {0x98, 'T', 0};
  std::string path = Store("", notification, nullptr);
  EXPECT_EQ(Read(path), "Message-type: m-retrieve-conf\r\nTransaction-id: T\r\n");
}

TEST_F(MmsInTest, PartHeadersCannotForgeLines) {
  // One part whose X- header value and Content-Location carry line breaks
  // and a name that climbs out of the folder.
  std::vector<uint8_t> pdu = {0x8C, 0x84, 0x84, 0xA3, 0x01};
  // The part's headers: 0x83 is the content type text/plain, 0x8E a Content-Location, then X-Note
  // as a textual name and value, each text closed by a zero octet. The lengths are literal because
  // an embedded zero would end a C string early.
  std::string headers = std::string("\x83", 1) + "\x8E" + "../../evil.txt\r\nX-QorMMS-Content-Location: x/y" +
                        std::string(1, '\0') + "X-Note" + std::string(1, '\0') + "a\r\nX-QorMMS-Content-ID: z" +
                        std::string(1, '\0');
  // The header length is 82, below 128, so it fits in one octet of the variable-length integer.
  // Longer headers here would need a second octet.
  pdu.push_back(static_cast<uint8_t>(headers.size()));
  pdu.push_back(2);
  pdu.insert(pdu.end(), headers.begin(), headers.end());
  pdu.push_back('h');
  pdu.push_back('i');
  std::string path = Store("", {}, &pdu);
  std::string id = IdOf(path);
  std::vector<std::string> lines = testsupport::CrlfLines(Read(path));
  // Message type, content type, location and one part header. A line break let through from either
  // value would make a fifth line.
  ASSERT_EQ(lines.size(), 4u) << Read(path);
  // The name has to be cut at the line break before its last path component is taken; the other
  // way round, the text after the final slash would give "y".
  EXPECT_EQ(lines[2], "X-QorMMS-Content-Location: " + id + "/evil.txt;text/plain");
  EXPECT_EQ(lines[3], "X-QorMMS-Content-Header: X-Note: a");
  EXPECT_EQ(Read(Data("MMS-IN/" + id + "/evil.txt")), "hi");
}

TEST_F(MmsInTest, CutMessagesStoreWhatTheyHold) {
  std::vector<uint8_t> whole = Fixture("retrieve_conf.mms");
  // With a cut of 0 there is no message type to read, so the expected first line can only come
  // from the default that MissingMessageTypeBecomesRetrieveConf checks.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{60}, size_t{240}, size_t{400}, whole.size() - 1}) {
    std::vector<uint8_t> piece(whole.begin(), whole.begin() + static_cast<long>(cut));
    std::string path = Store("", {}, &piece);
    EXPECT_TRUE(testsupport::FileExists(path)) << cut;
    EXPECT_NE(Read(path).find("Message-type: m-retrieve-conf\r\n"), std::string::npos);
  }
  // The last cut loses only the sixth part's file.
  std::vector<uint8_t> piece(whole.begin(), whole.end() - 1);
  std::string id = IdOf(Store("", {}, &piece));
  EXPECT_EQ(ListFolder(Data("MMS-IN/" + id).c_str(), "*").size(), 5u);
}

TEST_F(MmsInTest, ManyEmptyPartsEachGetAFile) {
  // The part count octet says 0, yet 3000 parts follow, so this also shows that parts are read
  // until the data ends and not by the count. Each part is a zero header length and a zero data
  // length.
  std::vector<uint8_t> pdu = {0x8C, 0x84, 0x84, 0xA3, 0x00};
  for (int i = 0; i < 3000; ++i) pdu.insert(pdu.end(), {0x00, 0x00});
  std::string path = Store("", {}, &pdu);
  std::string id = IdOf(path);
  std::vector<std::string> lines = testsupport::CrlfLines(Read(path));
  // The two extra lines are the message type and the content type.
  ASSERT_EQ(lines.size(), 2u + 3000u);
  EXPECT_EQ(lines.back(), "X-QorMMS-Content-Location: " + id + "/unk3000");
  EXPECT_EQ(ListFolder(Data("MMS-IN/" + id).c_str(), "unk*").size(), 3000u);
  EXPECT_EQ(Read(Data("MMS-IN/" + id + "/unk1")), "");
}

TEST_F(MmsInTest, NothingStoredGivesZero) {
  // A plain file where a parent folder is needed makes creating MMS-IN fail whatever rights the
  // test runs with.
  ASSERT_TRUE(testsupport::WriteFileText(Data("blocked"), "a file, not a folder"));
  Configure("[SMSGW]\r\nMMSDir=" + Data("blocked/MMS-IN") + "\r\n", "[MMSC]\r\n");
  std::vector<uint8_t> message = Fixture("retrieve_conf.mms");
  EXPECT_EQ(ParseInboundMMS("", nullptr, 0, message.data(), 0, static_cast<uint32_t>(message.size())), 0);
}

TEST_F(MmsInTest, MessageAtAnOffsetOfItsBuffer) {
  std::vector<uint8_t> message = Fixture("retrieve_conf.mms");
  // Filler that is not part of the message. The length passed below is the message's own, without
  // these seven octets.
  std::vector<uint8_t> buffer(7, 0xEE);
  buffer.insert(buffer.end(), message.begin(), message.end());
  std::string path;
  ASSERT_EQ(ParseInboundMMS("", nullptr, 0, buffer.data(), 7, static_cast<uint32_t>(message.size()), &path), 1);
  EXPECT_EQ(Read(Data("MMS-IN/" + IdOf(path) + "/unk3.jpg")), FixtureText("retrieve_conf.part3"));
}

TEST_F(MmsInTest, CallbackUrlGetsTheHeaderFileName) {
  // The peer must be running before Configure, since its URL goes into the setting.
  PeerScript peer;
  ASSERT_TRUE(peer.Start("http_peer.py"));
  Configure("[SMSGW]\r\nReceiveMMSCallback=" + peer.Url("/plain?file=@@FILENAME@@&x=1") + "\r\n", "[MMSC]\r\n");
  std::string path = Store("", Fixture("delivery_ind.mms"), nullptr);
  std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Only the file name is put in, without its folder, and the rest of the query after the
  // placeholder is kept.
  EXPECT_EQ(requests[0].rfind("GET /plain?file=" + IdOf(path) + ".hdr&x=1 HTTP/1.1\r\n", 0), 0u) << requests[0];
}

TEST_F(MmsInTest, CallbackProgramGetsTheNameAsOneArgument) {
  std::string out = Data("args.txt");
  // The placeholder is in mixed case here and still has to be found. The ";x" after it shows that
  // no shell splits the command: it must reach the program as part of the argument.
  Configure("[SMSGW]\r\nReceiveMMSCallback=python3 " + testsupport::PeersDir() + "/record_args.py " + out +
                " \"two words\" @@Filename@@;x\r\n",
            "[MMSC]\r\n");
  std::string path = Store("", Fixture("delivery_ind.mms"), nullptr);
  // Read straight after Store, so the program must have finished by the time ParseInboundMMS
  // returns. The count of 2 leaves out the output path, which the script takes for itself.
  EXPECT_EQ(Read(out), "ARGS 2\ntwo words\n" + IdOf(path) + ".hdr;x\n");
}

}  // namespace
