// Routing received MMS: the subject's sender marker, VASP queue entries read
// back with Python's configparser, and the e-mail route posted to a Python
// stand-in for the MMSC, whose received m-send-req Wireshark's mmse
// dissector reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/links/mmsroute.h"
#include "platform/files.h"
#include "tests/gateway/links/mms_support.h"

namespace {

using testsupport::PeerScript;

// Builds a minimal message around one subject field. The field goes in after the transaction id
// and ahead of the content type, because the content type closes the header block. An empty vector
// gives a message with no subject at all.
std::vector<uint8_t> SubjectMessage(const std::vector<uint8_t>& subject_field) {
  std::vector<uint8_t> pdu = {0x8C, 0x84, 0x98, 'T', 0};
  pdu.insert(pdu.end(), subject_field.begin(), subject_field.end());
  pdu.insert(pdu.end(), {0x84, 0xA3, 0x00});
  return pdu;
}

std::vector<uint8_t> TextSubject(const std::string& text) {
  // The end byte is added as a one-character string, since appending the literal "\0" as a C
  // string would add nothing.
  std::string field = "\x96" + text + std::string(1, '\0');
  return std::vector<uint8_t>(field.begin(), field.end());
}

// One row of the table. route_after equals the starting route "vasp1" where the check has to leave
// the route alone.
struct EmbedCase {
  const char* name;
  bool enabled;
  const char* default_domain;
  const char* domain;
  std::vector<uint8_t> subject;
  const char* route_after;
};

class EmbedSenderTest : public ::testing::TestWithParam<EmbedCase> {};

TEST_P(EmbedSenderTest, RouteAfterTheCheck) {
  const EmbedCase& c = GetParam();
  InboundMMSRouteSettings s;
  s.EmbedSenderAddressEnabled = c.enabled;
  s.EmbedSenderDefaultDomain = c.default_domain;
  s.DomainName = c.domain;
  std::vector<uint8_t> pdu = SubjectMessage(c.subject);
  // The route is both input and output: it starts as "vasp1" and may be overwritten within the
  // given size, so an unchanged "vasp1" shows that nothing was written.
  char route[150] = "vasp1";
  CheckEmbedSenderAddress(s, pdu.data(), 0, static_cast<uint32_t>(pdu.size()), route, sizeof route);
  EXPECT_STREQ(route, c.route_after) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmbedSenderTest,
    ::testing::Values(
        EmbedCase{"off", false, "", "example.com", TextSubject("Hi (FM:12345)"), "vasp1"},
        EmbedCase{"domain", true, "", "example.com", TextSubject("Hi (FM:12345)"), "12345@example.com"},
        EmbedCase{"default domain first", true, "mail.example", "example.com", TextSubject("x (fm:  777 ) y"),
                  "777@mail.example"},
        EmbedCase{"address with at", true, "", "", TextSubject("(FM:a@b.c)"), "a@b.c"},
        EmbedCase{"no domain leaves the route", true, "", "", TextSubject("Hi (FM:12345)"), "vasp1"},
        EmbedCase{"no marker", true, "", "example.com", TextSubject("Hello"), "vasp1"},
        EmbedCase{"empty address", true, "", "example.com", TextSubject("(FM:)"), "vasp1"},
        EmbedCase{"charset subject", true, "", "example.com",
                  std::vector<uint8_t>{0x96, 0x0B, 0xEA, '(', 'F', 'M', ':', '4', '2', ')', ' ', 'x', 0},
                  "42@example.com"},
        EmbedCase{"no subject", true, "", "example.com", std::vector<uint8_t>{}, "vasp1"}),
    [](const ::testing::TestParamInfo<EmbedCase>& info) {
      // googletest accepts only letters, digits and underscores in a parameter name, so "no
      // subject" becomes "no_subject".
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name += *p == ' ' ? '_' : *p;
      return name;
    });

class MmsRouteTest : public ReceivedMmsTest {
 protected:
  // The base SetUp has to be called by hand because this override replaces it. The password set
  // here is the one expected later in the request line of the e-mail route.
  void SetUp() override {
    ReceivedMmsTest::SetUp();
    settings_.LocalSystemPassword = "kvrb";
  }

  // An empty notification is passed as a null pointer with length 0, the form for a message that
  // has none.
  int ToVasp(const char* route, const char* recipient, const std::vector<uint8_t>& message,
             const std::vector<uint8_t>& notification = {}) {
    return RouteInboundMMSToVASP(settings_, route, recipient, notification.empty() ? nullptr : notification.data(),
                                 static_cast<uint32_t>(notification.size()), message.data(), 0,
                                 static_cast<uint32_t>(message.size()));
  }

  // The one entry of the VASP queue: its .ini as configparser reads it.
  std::string OnlyEntry(std::string* mms_bytes = nullptr) {
    std::vector<std::string> mms = ListFolder(Data("VASPQ").c_str(), "*.mms", EntryKind::Files);
    std::vector<std::string> ini = ListFolder(Data("VASPQ").c_str(), "*.ini", EntryKind::Files);
    EXPECT_EQ(mms.size(), 1u);
    EXPECT_EQ(ini.size(), 1u);
    // The counts are tested again because EXPECT does not stop the function, and ASSERT cannot be
    // used in one that returns a string. Without this return, mms[0] or ini[0] could index an
    // empty list.
    if (mms.size() != 1 || ini.size() != 1) return "";
    EXPECT_EQ(mms[0].substr(0, 8), ini[0].substr(0, 8));
    // Position 8 as the first character outside the set means the name starts with exactly eight
    // upper-case hex digits. The line before checks that both files of the entry share them.
    EXPECT_EQ(mms[0].find_first_not_of("0123456789ABCDEF"), 8u);
    if (mms_bytes) *mms_bytes = Read(Data("VASPQ/" + mms[0]));
    testsupport::ProcessResult r =
        testsupport::RunProcess({"python3", testsupport::PeersDir() + "/ini_dump.py", Data("VASPQ/" + ini[0])});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  // Turns the hex body back into bytes, saves them as posted.mms and returns the dissector's
  // output line by line. The e-mail test reads posted.mms afterwards, so this has to run first.
  std::vector<std::string> Dissect(const std::string& hex_body) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex_body.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex_body.substr(i, 2), nullptr, 16)));
    EXPECT_TRUE(testsupport::WriteFileText(Data("posted.mms"), bytes));
    testsupport::ProcessResult r =
        testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mmse_dissect.py", Data("posted.mms")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < r.out.size()) {
      // A last line without a newline gives npos; substr then stops at the end of the text and pos
      // is set to the size, which ends the loop. A final newline adds no empty line.
      size_t end = r.out.find('\n', pos);
      lines.push_back(r.out.substr(pos, end - pos));
      pos = end == std::string::npos ? r.out.size() : end + 1;
    }
    return lines;
  }

  InboundMMSRouteSettings settings_;
};

// The recipient's type is replaced, not extended: /TYPE=PLMN becomes /TYPE=VASP:vasp1. The sender
// and message id come from the message, whose bytes are queued unchanged.
TEST_F(MmsRouteTest, RetrievedMessageBecomesAVaspQueueEntry) {
  std::vector<uint8_t> message = Fixture("retrieve_conf.mms");
  ASSERT_EQ(ToVasp("vasp1", "+447700900999/TYPE=PLMN", message), 1);
  std::string mms;
  EXPECT_EQ(OnlyEntry(&mms),
            "Recipients.Recip1=+447700900999/TYPE=VASP:vasp1\n"
            "Routing.SenderAddress=+447700900111/TYPE=PLMN\n"
            "Routing.MessageID=MSG-0001@mmsc\n");
  EXPECT_EQ(mms, std::string(message.begin(), message.end()));
}

TEST_F(MmsRouteTest, RetrievedMessageWithoutRecipientTakesItsFirstTo) {
  ASSERT_EQ(ToVasp("vasp1", "", Fixture("retrieve_conf.mms")), 1);
  EXPECT_NE(OnlyEntry().find("Recipients.Recip1=+447700900222/TYPE=VASP:vasp1\n"), std::string::npos);
}

// With no recipient given, a report gets no Recipients section at all, unlike a retrieved message,
// which falls back to its first To.
TEST_F(MmsRouteTest, DeliveryReportWithoutRecipientHasItsToAsSender) {
  ASSERT_EQ(ToVasp("vasp1", "", Fixture("delivery_ind.mms")), 1);
  EXPECT_EQ(OnlyEntry(),
            "Routing.SenderAddress=+447700900555/TYPE=PLMN\n"
            "Routing.MessageID=MSG-0002@mmsc\n");
}

// The type is found in lower case too, and its spelling is kept: 12345/type=PLMN becomes
// 12345/type=VASP:vasp2.
TEST_F(MmsRouteTest, DeliveryReportWithRecipient) {
  ASSERT_EQ(ToVasp("vasp2", "12345/type=PLMN", Fixture("delivery_ind.mms")), 1);
  EXPECT_EQ(OnlyEntry(),
            "Recipients.Recip1=12345/type=VASP:vasp2\n"
            "Routing.SenderAddress=+447700900555/TYPE=PLMN\n"
            "Routing.MessageID=MSG-0002@mmsc\n");
}

// Both the route and the recipient carry a line break followed by text that would read as a new
// key or section if it were written as it stands.
TEST_F(MmsRouteTest, NoValueAddsAKey) {
  ASSERT_EQ(ToVasp("vasp1\r\nRecip2=+1/TYPE=PLMN", "+447700900999\r\n[Other]", Fixture("retrieve_conf.mms")), 1);
  std::string ini = OnlyEntry();
  // Three keys, each on its own line: the line breaks are gone.
  EXPECT_EQ(testsupport::CrlfLines(ini).size(), 0u);
  EXPECT_EQ(std::count(ini.begin(), ini.end(), '\n'), 3) << ini;
  // The leading newline ties the search to the start of a line, as the same text may still occur
  // inside the value of Recip1.
  EXPECT_EQ(ini.find("\nRecipients.Recip2="), std::string::npos) << ini;
  EXPECT_EQ(ini.find("\nOther."), std::string::npos) << ini;
}

TEST_F(MmsRouteTest, QueueFolderSetting) {
  Configure("[SMSGW]\r\n", "[MMSC]\r\nVASPQDir=" + Data("elsewhere") + "\r\n");
  ASSERT_EQ(ToVasp("vasp1", "", Fixture("retrieve_conf.mms")), 1);
  EXPECT_EQ(ListFolder(Data("elsewhere").c_str(), "*.mms").size(), 1u);
}

// An @ in the route selects the e-mail path: the message is posted to the MMSC and the VASP queue
// stays empty.
TEST_F(MmsRouteTest, EMailRoutePostsASendRequestToTheMmsc) {
  PeerScript mmsc;
  ASSERT_TRUE(mmsc.Start("fake_mmsc.py", {"--status", "200"}));
  settings_.MmscWebPort = static_cast<uint16_t>(mmsc.Port());
  std::vector<uint8_t> message = Fixture("retrieve_conf.mms");
  ASSERT_EQ(ToVasp("someone@example.com", "", message), 1);
  EXPECT_TRUE(ListFolder(Data("VASPQ").c_str(), "*").empty());
  std::vector<std::string> heads = mmsc.Records("REQ");
  ASSERT_EQ(heads.size(), 1u);
  std::string head;
  for (size_t i = 0; i + 1 < heads[0].size(); i += 2)
    head.push_back(static_cast<char>(std::stoi(heads[0].substr(i, 2), nullptr, 16)));
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(head.rfind("POST /localSystem=kvrb HTTP/1.0\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("application/vnd.wap.mms-message"), std::string::npos);
  std::vector<std::string> fields = Dissect(mmsc.Records("BODY").at(0));
  // The message type is now m-send-req and the To is the route's address, while the sender,
  // subject and message id are those of the retrieved message. EF BF BD is the UTF-8 form of
  // U+FFFD, the replacement character the subject is printed with. The order counts, since whole
  // vectors are compared.
  std::vector<std::string> expected = {
      "mmse.message_type\tm-send-req",
      "mmse.transaction_id\tTID-0001",
      "mmse.mms_version\t1.2",
      "mmse.to\tsomeone@example.com",
      "mmse.from\t+447700900111/TYPE=PLMN",
      "mmse.date\tNov 14, 2023 22:13:20.000000000 UTC",
      "mmse.delivery_report\tNo",
      "mmse.message_class.id\tPersonal",
      "mmse.message_id\tMSG-0001@mmsc",
      "mmse.priority\tHigh",
      "mmse.read_report\tYes",
      "mmse.subject\tCaf\xEF\xBF\xBD \xEF\xBF\xBD la cr\xEF\xBF\xBDme",
      "content_type\tapplication/vnd.wap.multipart.related; type=application/smil; Start=<smil>",
  };
  EXPECT_EQ(fields, expected);
  // The body travels unchanged after the new header block.
  std::string posted = Read(Data("posted.mms"));
  std::string body = FixtureText("retrieve_conf.part6");
  // Compares the tail of the posted bytes. If they were shorter than the body, the subtraction
  // would wrap and substr would throw, failing the test.
  EXPECT_EQ(posted.substr(posted.size() - body.size()), body);
}

// Only status 200 counts as accepted; even 202 gives 0.
TEST_F(MmsRouteTest, EMailRouteOutcomes) {
  struct Case {
    std::vector<std::string> peer_args;
    int result;
  } cases[] = {
      {{"--status", "200"}, 1},
      {{"--status", "500"}, 0},
      {{"--status", "202"}, 0},
      {{"--answer", "HTTP/1.0 abc"}, 0},  // a status line without a number is no acceptance
      {{"--answer", "garbage"}, 0},
  };
  std::vector<uint8_t> message = Fixture("retrieve_conf.mms");
  for (const Case& c : cases) {
    PeerScript mmsc;
    ASSERT_TRUE(mmsc.Start("fake_mmsc.py", c.peer_args));
    settings_.MmscWebPort = static_cast<uint16_t>(mmsc.Port());
    EXPECT_EQ(RouteInboundMMSToEMail(settings_, "a@b.c", nullptr, 0, message.data(), 0,
                                     static_cast<uint32_t>(message.size())),
              c.result)
        << c.peer_args.back();
    // The request arrived in the refused cases too, so the 0 comes from the answer and not from a
    // failed send.
    EXPECT_EQ(mmsc.Records("BODY").size(), 1u);
  }
}

TEST_F(MmsRouteTest, EMailRouteRefusals) {
  PeerScript mmsc;
  ASSERT_TRUE(mmsc.Start("fake_mmsc.py", {"--status", "200"}));
  settings_.MmscWebPort = static_cast<uint16_t>(mmsc.Port());
  // A report is not mailed.
  std::vector<uint8_t> report = Fixture("delivery_ind.mms");
  EXPECT_EQ(RouteInboundMMSToEMail(settings_, "a@b.c", nullptr, 0, report.data(), 0,
                                   static_cast<uint32_t>(report.size())),
            0);
  // The internal account's password never goes to another machine.
  std::vector<uint8_t> message = Fixture("retrieve_conf.mms");
  // This is a host name that merely begins like a loopback address, so comparing the first
  // characters would not be enough.
  settings_.MmscIPAddress = "127.attacker.example";
  EXPECT_EQ(RouteInboundMMSToEMail(settings_, "a@b.c", nullptr, 0, message.data(), 0,
                                   static_cast<uint32_t>(message.size())),
            0);
  settings_.MmscIPAddress = "192.0.2.1";
  EXPECT_EQ(RouteInboundMMSToEMail(settings_, "a@b.c", nullptr, 0, message.data(), 0,
                                   static_cast<uint32_t>(message.size())),
            0);
  EXPECT_TRUE(mmsc.Records("REQ").empty());
}

TEST_F(MmsRouteTest, EMailRouteCopiesNoCcOrBcc) {
  // The message carries a Bcc "b", a Cc "c" and a To "x". None of them reaches the request, whose
  // one recipient is the route's address.
  std::vector<uint8_t> message = {0x8C, 0x84, 0x81, 'b', 0, 0x82, 'c', 0, 0x97, 'x', 0, 0x84, 0x83, 'B', 'O', 'D', 'Y'};
  std::string request = BuildEMailRouteRequest("m@e.org", nullptr, 0, message.data(),
                                               static_cast<uint32_t>(message.size()));
  // The length 17 is given because the text holds a zero byte. "BODY" is a separate literal
  // because its B would otherwise be read as part of the hex escape.
  EXPECT_EQ(request, std::string("\x8C\x80\x97m@e.org\0\x84\x83" "BODY", 17));
}

TEST_F(MmsRouteTest, SettingsFromTheConfiguration) {
  Configure("[SMSGW]\r\nLocalSystemPassword=pw\r\n",
            "[MMSC]\r\nEmbedSenderAddressEnabled=Yes\r\nEmbedSenderDefaultDomain=d.example\r\nDomainName=m.example\r\n"
            "IPAddress=127.0.0.2\r\nWebPort=0\r\n");
  InboundMMSRouteSettings s = CurrentInboundMMSRouteSettings();
  EXPECT_TRUE(s.EmbedSenderAddressEnabled);
  EXPECT_EQ(s.EmbedSenderDefaultDomain, "d.example");
  EXPECT_EQ(s.DomainName, "m.example");
  EXPECT_EQ(s.MmscIPAddress, "127.0.0.2");
  // A configured port of 0 gives the default 8080.
  EXPECT_EQ(s.MmscWebPort, 8080);
  EXPECT_EQ(s.LocalSystemPassword, "pw");
}

}  // namespace
