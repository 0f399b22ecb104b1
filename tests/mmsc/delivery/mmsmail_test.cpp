// The mail phase of the delivery call: PDUs from the independent PDU
// builder (tests/peers/mms_pdu.py) delivered to mail recipients, the file
// in MMSCOUT read by Python's email package under its strict policy, and the
// mail queue's sender handing it to Debian's aiosmtpd.
#include "mmsc/delivery/mmsmail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "mmsc/connections/smtpsender.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsrouting.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/storesettings.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

using namespace std::string_literals;
constexpr char kPython[] = "/usr/bin/python3";
using Lines = std::vector<std::string>;

// Writes two lower-case digits per byte, the same form the mail reader prints part bodies in, so
// expected bodies can be compared as plain text; "hi" becomes 6869.
std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned because the digits index an array: 0xfc gives 15 and 12, while
  // a negative char would index before its start.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

const char kGif[] = "474946383961010001000000002c00000000010001000002024401003b";
// Must stay equal to the SMIL inside MessageSpec, which holds the same text with its quotes
// escaped for JSON. The kept-SMIL test derives its expected body from this copy.
const char kSmil[] = "<smil><body><par><img src=\"cid:img1\"/><text src=\"hello.txt\"/></par></body></smil>";

// A message with a SMIL part first, a picture named by its Content-ID, a
// text named by its location and a UCS-2 text.
std::string MessageSpec(const std::string& subject_json) {
  // The subject is spliced in as raw JSON, so the caller passes a complete value: a quoted string
  // such as "x", or an object with charset and text. The last part carries five 16-bit units,
  // expected back from the reader as UTF-8.
  return R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T1"],)"
         R"(["X-Mms-MMS-Version","1.2"],["From","+15550001/TYPE=PLMN"],["To","+15550002/TYPE=PLMN"],)"
         R"(["Subject",)" + subject_json + R"(],["X-Mms-Message-Class","Personal"],["X-Mms-Priority","High"],)"
         R"(["X-Mms-Delivery-Report","Yes"],)"
         R"(["Content-Type",{"media":"application/vnd.wap.multipart.related",)"
         R"("params":[["type","application/smil"],["start","<smil>"]]}]],)"
         R"("parts":[{"content_type":"application/smil","headers":[["Content-ID","<smil>"]],"data":")" +
         std::string("<smil><body><par><img src=\\\"cid:img1\\\"/><text src=\\\"hello.txt\\\"/></par></body></smil>") +
         R"("},)"
         R"({"content_type":"image/gif","headers":[["Content-ID","<img1>"]],"data":{"hex":")" + kGif + R"("}},)"
         R"({"content_type":{"media":"text/plain","params":[["charset","utf-8"]]},)"
         R"("headers":[["Content-Location","hello.txt"]],"data":"Hello\r\n.world"},)"
         R"({"content_type":{"media":"text/plain","params":[["charset","iso-10646-ucs-2"]]},)"
         R"("headers":[["Content-Location","wide.txt"]],"data":{"hex":"0047007200fc00df0065"}}]})";
}

// Takes the place of the phone phase and reports success without looking at the call, so a
// delivery result other than 1 can't come from the phone recipients.
int AcceptPhones(MmsDeliveryCall*) { return 1; }

class MmsMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called before the data directory moves to this test's folder, and again in TearDown while
    // that folder still exists, since dir_ is destroyed only after TearDown.
    sqlSMSCMessageIdCloseAll();
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    // Writes the base MMSC.INI, so it has to follow the call that sets that file's name.
    Settings("");
    SetMmsDeliveryPhase(MmsRecipientKind::Phone, AcceptPhones);
    SetMmsDeliveryPhase(MmsRecipientKind::Mail, MmsMailPhase);
  }
  void TearDown() override {
    // Clears the phase of every recipient kind, not just the two set in SetUp, so no handler
    // carries over into the next test.
    for (int k = 0; k < static_cast<int>(kMmsRecipientKinds); ++k) {
      SetMmsDeliveryPhase(static_cast<MmsRecipientKind>(k), nullptr);
    }
    ResetMmsRoutingCaches();
    sqlSMSCMessageIdCloseAll();
  }
  // Rewrites the whole file, so a second call drops the lines of the first; each extra line needs
  // its own CRLF. The host name turns up in the Message-ID and the domain name behind phone
  // numbers. A failed ASSERT here leaves only this function, not the calling test.
  void Settings(const std::string& lines) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\nHostName=mmsc.example.com\r\n"
                                                                  "DomainName=mms.example.net\r\n" + lines));
    // The new file takes effect through these reloads; the routing caches are reset last so that
    // nothing worked out from the old settings survives.
    ReloadMmscSettings();
    ReloadStoreSettings();
    ResetMmsRoutingCaches();
  }
  // Runs one delivery with fixed sender data and returns its result, 1 for success. Two arguments
  // reappear in the mail: 7 as the boundary's 00000007 and id-1 in the Message-ID.
  int Deliver(const std::vector<uint8_t>& pdu, const Lines& entries, int mail_origin = 0) {
    std::vector<char*> list;
    for (const std::string& e : entries) {
      // The call takes writable char pointers, so each entry gets its own block, with room for the
      // terminating zero that the copy includes.
      char* block = static_cast<char*>(GWmalloc(e.size() + 1));
      memcpy(block, e.c_str(), e.size() + 1);
      list.push_back(block);
    }
    char error[kDeliverErrorTextSize] = "";
    int r = DeliverMMSMessage(list.data(), static_cast<int>(list.size()), "+15550001", "+15550001/TYPE=PLMN",
                              "Sender", "127.0.0.1", "test", 7, "20261217/15/0A1B2C3D", "id-1", 0, mail_origin,
                              pdu.data(), static_cast<int>(pdu.size()), nullptr, error, nullptr, nullptr);
    // Frees the pointers the list holds after the call, so an entry exchanged during delivery
    // would have to come from GWmalloc too.
    for (char* block : list) GWfree(block);
    return r;
  }
  Lines MailFiles() const { return ListFolder(dir_.File("MMSCOUT").c_str(), "*.RFC", EntryKind::Files); }
  // Python's view of the one mail in MMSCOUT.
  Lines ReadMail() {
    Lines files = MailFiles();
    // An ASSERT can't be used in a function that returns a value, so the count is only expected
    // and the empty case must return before files[0] is read.
    EXPECT_EQ(files.size(), 1u);
    if (files.empty()) return {};
    testsupport::ProcessResult r = testsupport::RunProcess(
        {kPython, testsupport::PeersDir() + "/mms_mail_read.py", dir_.File("MMSCOUT/" + files[0])});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The reader prints "H " lines for headers and "P " lines for parts. A part line holds type,
    // file name, disposition, charset and the body in hex, divided by bars.
    Lines out;
    size_t pos = 0;
    while (pos < r.out.size()) {
      size_t end = r.out.find('\n', pos);
      out.push_back(r.out.substr(pos, end - pos));
      // Without a final newline, end is npos and substr has already taken the rest. The loop must
      // stop here, because npos + 1 wraps to 0 and would start over.
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    return out;
  }
  static Lines Only(const Lines& lines, const char* prefix) {
    Lines out;
    for (const std::string& l : lines) {
      // rfind with position 0 can match only at the start of the line, so a prefix found further
      // in doesn't count.
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

  testsupport::TempDir dir_;
};

// Covers each way an entry is treated: mail addresses under TO, CC and BCC get an envelope line,
// the phone under TO is only shown in the To header, and the two D- entries leave no trace in the
// mail. The BCC address appears in its envelope line alone.
const Lines kRecipients = {"TO: alice@example.org", "TO: +15550002/TYPE=PLMN", "CC: +bob@example.org",
                           "BCC: carol@example.org", "D-TO: dave@example.org", "D-CC: +15550009/TYPE=PLMN"};

TEST_F(MmsMailTest, HeaderAndPartsAsAMailReaderSeesThem) {
  Settings("RemovePlusFromEMail=Yes\r\nEnableReadReceipt=No\r\nSMTPExtraHeader=X-Site: one\\r\\nX-Other: two\r\n");
  std::vector<uint8_t> pdu = BuildMmsPdu(MessageSpec(R"({"charset":"iso-8859-1","text":"Café"})"));
  ASSERT_EQ(Deliver(pdu, kRecipients), 1);
  Lines mail = ReadMail();
  Lines headers = Only(mail, "H ");
  // Guards the fixed indexes below. The full count is 18: ten compared one by one, the date, and
  // seven in the tail.
  ASSERT_GE(headers.size(), 13u);
  // Everything but the date, in order.
  Lines expected = {"H From: +15550001@mms.example.net",
                    "H X-MMSCSMTP-RCPT-TO: alice@example.org",
                    "H X-MMSCSMTP-RCPT-TO: +bob@example.org",
                    "H X-MMSCSMTP-RCPT-TO: carol@example.org",
                    "H To: alice@example.org, 15550002@mms.example.net",
                    "H Cc: +bob@example.org",
                    "H X-Mms-Message-Type: m-retrieve-conf",
                    "H MIME-Version: 1.0",
                    "H X-Mms-Mms-Version: 1.0",
                    "H Message-ID: <id-1@mmsc.example.com>"};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(headers[i], expected[i]) << i;
  EXPECT_EQ(headers[10].rfind("H Date: ", 0), 0u) << headers[10];
  Lines tail(headers.begin() + 11, headers.end());
  EXPECT_EQ(tail, (Lines{"H Subject: =?iso-8859-1?Q?Caf=E9?=", "H X-Mms-Message-Class: Personal",
                         "H X-Mms-Priority: High", "H X-Mms-Delivery-Report: Yes", "H X-Site: one", "H X-Other: two",
                         "H Content-Type: multipart/mixed; boundary=\"--mime-boundary-mms-message-00000007\""}));
  // The SMIL is left out; a picture first gets an empty text before it.
  EXPECT_EQ(Only(mail, "P "),
            (Lines{"P text/plain||||",
                   "P image/gif|img1.gif|attachment||" + std::string(kGif),
                   "P text/plain|hello.txt|inline|utf-8|" + Hex("Hello\r\n.world"),
                   "P text/plain|wide.txt|inline|utf-8|" + Hex("Gr\xc3\xbc\xc3\x9f" "e")}));
}

TEST_F(MmsMailTest, KeptSmilNamesThePartsByTheirFileNames) {
  Settings("EMailKeepSmil=Yes\r\n");
  std::vector<uint8_t> pdu = BuildMmsPdu(MessageSpec(R"({"charset":"utf-8","text":"plain"})"));
  ASSERT_EQ(Deliver(pdu, {"TO: alice@example.org"}), 1);
  Lines mail = ReadMail();
  EXPECT_EQ(Only(mail, "H Subject:"), Lines{"H Subject: plain"});
  Lines parts = Only(mail, "P ");
  ASSERT_EQ(parts.size(), 5u);
  std::string smil = kSmil;
  // The picture's name is built from its Content-ID img1 and its type image/gif, and the SMIL must
  // refer to that name instead of the cid: form, which is 8 characters long.
  smil.replace(smil.find("cid:img1"), 8, "img1.gif");
  EXPECT_EQ(parts[0], "P text/plain||||");
  EXPECT_EQ(parts[1], "P application/smil|smil.smil|attachment||" + Hex(smil)) << smil;
  EXPECT_EQ(parts[3], "P text/plain|hello.txt|attachment|utf-8|" + Hex("Hello\r\n.world"));
}

TEST_F(MmsMailTest, PhonesOnlyAndReportsMakeNoMail) {
  std::vector<uint8_t> pdu = BuildMmsPdu(MessageSpec("\"x\""));
  // The delivery still succeeds: the phone goes to its own phase, and a D- entry alone doesn't
  // cause a mail to be written.
  ASSERT_EQ(Deliver(pdu, {"TO: +15550002/TYPE=PLMN", "D-TO: dave@example.org"}), 1);
  EXPECT_TRUE(MailFiles().empty());
}

TEST_F(MmsMailTest, SingleTextAndNoSubject) {
  std::vector<uint8_t> pdu = BuildMmsPdu(
      R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T1"],["X-Mms-MMS-Version","1.2"],)"
      R"(["Content-Type",{"media":"text/plain","params":[["charset","utf-8"]]}]],"body":"6869"})");
  // The entry has no TO: prefix and the call is marked as coming from mail. A lone text body
  // becomes the mail's own body, with no multipart around it.
  ASSERT_EQ(Deliver(pdu, {"alice@example.org"}, 1), 1);
  Lines mail = ReadMail();
  EXPECT_EQ(Only(mail, "H Subject:"), Lines{"H Subject: Multimedia Message"});
  EXPECT_EQ(Only(mail, "H Content-Type:"), Lines{"H Content-Type: text/plain; charset=utf-8"});
  EXPECT_EQ(Only(mail, "P "), Lines{"P text/plain|||utf-8|6869"});
}

// AMR audio leaves as WAV that SoX reads, and a kept SMIL names the WAV.
TEST_F(MmsMailTest, AmrLeavesAsWavThatSoxReads) {
  Settings("EMailKeepSmil=Yes\r\nConvertEMailWAVAMR=Yes\r\n");
  // 8000 Hz mono is what narrowband AMR works on, so the next step can encode the tone without
  // resampling.
  ASSERT_EQ(testsupport::RunProcess({"sox", "-n", "-r", "8000", "-c", "1", dir_.File("tone.wav"), "synth", "0.2",
                                     "sine", "440"}).exit_code, 0);
  ASSERT_EQ(testsupport::RunProcess({"sox", dir_.File("tone.wav"), "-t", "amr-nb", dir_.File("tone.amr")}).exit_code, 0);
  std::string amr;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("tone.amr"), &amr));
  std::vector<uint8_t> pdu = BuildMmsPdu(
      R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T1"],["X-Mms-MMS-Version","1.2"],)"
      R"(["Content-Type","application/vnd.wap.multipart.related"]],"parts":[)"
      R"({"content_type":"application/smil","headers":[["Content-Location","p.smil"]],)"
      R"("data":"<smil><body><par><audio src=\"voice.amr\"/></par></body></smil>"},)"
      R"({"content_type":"audio/amr","headers":[["Content-Location","voice.amr"]],"data":{"hex":")" + Hex(amr) +
      R"("}}]})");
  ASSERT_EQ(Deliver(pdu, {"TO: alice@example.org"}), 1);
  Lines parts = Only(ReadMail(), "P ");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[1], "P application/smil|p.smil|attachment||" +
                          Hex("<smil><body><par><audio src=\"voice.wav\"/></par></body></smil>"));
  const std::string head = "P audio/wav|voice.wav|attachment||";
  // Checked before substr, which would throw on a shorter line; the failure text is cut to 80
  // characters to keep the audio's hex out of it.
  ASSERT_EQ(parts[2].compare(0, head.size(), head), 0) << parts[2].substr(0, 80);
  std::string hex = parts[2].substr(head.size()), wav;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) wav += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("out.wav"), wav));
  testsupport::ProcessResult r = testsupport::RunProcess({"soxi", "-t", dir_.File("out.wav")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "wav\n");
  // Nothing of the conversion is left behind.
  EXPECT_TRUE(ListFolder(dir_.File("MMSCDATA/TEMP").c_str(), "*", EntryKind::Any).empty());
}

// Broken bodies end the walk but keep the mail whole.
TEST_F(MmsMailTest, BrokenBodiesGiveAClosedMail) {
  // The s suffix keeps the zero bytes, at which a plain C string would end. Content-Type comes
  // last, so each case's body starts right after it with the part count.
  const std::string head = "\x8c\x80\x98T\x00\x8d\x92\x84\xa3"s;  // m-send-req, T, 1.2, multipart.mixed
  // In the second case, one part claims 2 header bytes and 0x7f = 127 data bytes while a single
  // byte follows. In the third, the lengths are right (4 and 3), but the media type is a number,
  // so a general type is written. Its literal is split before abc, as those letters would
  // otherwise extend the hex escape.
  struct Case {
    const char* name;
    std::string body;
    const char* expect;
  } cases[] = {
      {"no parts", "\x00"s, "--mime-boundary-mms-message-00000007--\r\n"},
      {"part past the end", "\x01\x02\x7f\x83"s, "--mime-boundary-mms-message-00000007--\r\n"},
      {"long-integer media", "\x01\x04\x03\x03\x02\x12\x34" "abc"s, "Content-Type: application/octet-stream"},
  };
  for (const Case& c : cases) {
    std::string pdu = head + c.body;
    MmsMailInput in;
    in.From = "a@b";
    in.MessageNumber = 7;
    in.Pdu = reinterpret_cast<const uint8_t*>(pdu.data());
    in.PduSize = static_cast<uint32_t>(pdu.size());
    std::string mail = BuildMmsMail(in);
    EXPECT_NE(mail.find(c.expect), std::string::npos) << c.name << "\n" << mail;
    // The last "--\r\n" is 4 characters long, so a distance of 4 from the end means that nothing
    // follows the closing boundary.
    EXPECT_EQ(mail.size() - mail.rfind("--\r\n"), 4u) << c.name;
  }
}

TEST_F(MmsMailTest, TheMailQueueSenderDeliversTheMailToASmtpServer) {
  testsupport::BackgroundProcess peer;
  // Port 0 lets the system pick a free port, which the peer reports after READY; the relay setting
  // can only be written once that line has arrived.
  ASSERT_TRUE(peer.Start({kPython, testsupport::PeersDir() + "/mail_peers.py", "--lifetime", "200", "--log",
                          dir_.File("peer.log"), "--smtp", "127.0.0.1:0"}));
  ASSERT_TRUE(peer.WaitForOutput("READY ", 30000)) << peer.Output();
  int port = std::stoi(peer.Output().substr(peer.Output().find("READY ") + 6));
  Settings("RelayHost=127.0.0.1:" + std::to_string(port) + "\r\n");
  std::vector<uint8_t> pdu = BuildMmsPdu(MessageSpec(R"({"charset":"iso-8859-1","text":"Café"})"));
  ASSERT_EQ(Deliver(pdu, {"TO: alice@example.org", "BCC: carol@example.org"}), 1);
  // The log is read straight after this call, so the test counts on the pass having finished its
  // sending on return.
  RunMailSenderPass("MMSCOUT");
  std::string log;
  testsupport::ReadFileText(dir_.File("peer.log"), &log);
  // Each recipient is expected in a list of its own, so the two addresses go out in separate
  // transactions.
  EXPECT_NE(log.find("\"rcpt\": [\"alice@example.org\"]"), std::string::npos) << log;
  EXPECT_NE(log.find("\"rcpt\": [\"carol@example.org\"]"), std::string::npos) << log;
  EXPECT_NE(log.find("Subject: =?iso-8859-1?Q?Caf=E9?="), std::string::npos) << log;
  // The envelope lines name every recipient, the BCC one included, so they must be gone from what
  // the server receives.
  EXPECT_EQ(log.find("X-MMSCSMTP"), std::string::npos) << log;
  EXPECT_TRUE(MailFiles().empty());
}

}  // namespace
