// The MM1 route client's pieces on memory: the m-send-req it builds (read
// back by tshark's mmse dissector and tests/peers/mms_pdu.py), its request
// header and the answer rules over m-send-conf bytes made by mms_pdu.py.
#include "mmsc/connections/mm1route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

// Goes through a file because the checker is a separate Python process. The temporary folder lives
// until the function returns, so the output is collected before the file goes. A non-zero exit
// marks the test as failed, but the text is still returned; a function with a return value cannot
// use the ASSERT forms.
std::string Dissect(const std::vector<uint8_t>& pdu) {
  testsupport::TempDir dir;
  std::string file = dir.File("out.mms");
  EXPECT_TRUE(testsupport::WriteFileText(file, std::string(pdu.begin(), pdu.end())));
  testsupport::ProcessResult r =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", file});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  return r.out;
}

// Plain substring search, not tied to a line's start or end. A bare field name therefore proves
// that the field is absent whatever its value, while a wanted line also matches as the beginning
// of a longer one.
bool Has(const std::string& view, const std::string& line) { return view.find(line) != std::string::npos; }

// The queued message names one To and two Cc recipients, and carries fields that came in with
// different MMS versions, so one fixture shows what each version copies. Its text part comes last,
// which lets a test compare the tail of the built PDU with the payload.
const char kMessage[] = R"({"headers": [
    ["X-Mms-Message-Type", "m-retrieve-conf"], ["X-Mms-Transaction-Id", "T9"], ["X-Mms-MMS-Version", "1.3"],
    ["Message-ID", "local-1"], ["From", "+441111/TYPE=PLMN"], ["To", "+442222/TYPE=PLMN"],
    ["Cc", "+443333/TYPE=PLMN"], ["Cc", "c@d.example"], ["Subject", "Hello"],
    ["X-Mms-Message-Class", "Personal"], ["X-Mms-Priority", "High"], ["X-Mms-Delivery-Report", "Yes"],
    ["X-Mms-Read-Report", "Yes"], ["X-Mms-Reply-Charging", "Requested"], ["X-Mms-Reply-Charging-Size", 1000],
    ["X-Mms-Applic-ID", "app.one"], ["X-Mms-Reply-Applic-ID", "app.two"],
    ["Content-Type", {"media": "application/vnd.wap.multipart.related", "params": [["type", "application/smil"]]}]],
    "parts": [{"content_type": "text/plain", "data": "hello there"}]})";

Mm1SendInput Input(uint8_t version) {
  Mm1SendInput in;
  in.Sender = "+441111/TYPE=PLMN";
  in.Recipients = {"+442222", "+443333", "c@d.example", "+449999"};
  in.Version = version;
  in.Subject = "Hello";
  in.Transaction = 0x1A2B3C4D;
  return in;
}

TEST(Mm1Route, SendReqListsRecipientsByTheQueuedListsAndCopiesByVersion) {
  std::vector<uint8_t> queued = BuildMmsPdu(kMessage);
  // For version 1.0 the type suffix is added to the phone numbers but not to the mail address, and
  // the transaction number 0x1A2B3C4D is written as its eight hex digits.
  std::string v10 = Dissect(BuildMm1SendReq(queued.data(), queued.size(), Input(0x90)));
  EXPECT_TRUE(Has(v10, "X-Mms-Message-Type: m-send-req")) << v10;
  EXPECT_TRUE(Has(v10, "X-Mms-Transaction-ID: 1A2B3C4D")) << v10;
  EXPECT_TRUE(Has(v10, "X-Mms-MMS-Version: 1.0")) << v10;
  EXPECT_TRUE(Has(v10, "From: +441111/TYPE=PLMN")) << v10;
  EXPECT_TRUE(Has(v10, "To: +442222/TYPE=PLMN")) << v10;
  EXPECT_TRUE(Has(v10, "Cc: +443333/TYPE=PLMN")) << v10;
  EXPECT_TRUE(Has(v10, "Cc: c@d.example")) << v10;
  // +449999 is missing from the queued To and Cc lists. It still has to be delivered, so it goes
  // as Bcc.
  EXPECT_TRUE(Has(v10, "Bcc: +449999/TYPE=PLMN")) << v10;
  EXPECT_TRUE(Has(v10, "Subject: Hello")) << v10;
  EXPECT_TRUE(Has(v10, "X-Mms-Priority: High")) << v10;
  EXPECT_TRUE(Has(v10, "X-Mms-Delivery-Report: Yes")) << v10;
  // The queued message asks for a read report, but Input leaves ReadReceipt at its default, so the
  // field must not slip through from the queue at 1.0. Reply charging and the application ids are
  // left out at this version too.
  EXPECT_FALSE(Has(v10, "X-Mms-Read-Report")) << v10;
  EXPECT_FALSE(Has(v10, "Reply-Charging")) << v10;
  EXPECT_FALSE(Has(v10, "Applic")) << v10;
  EXPECT_TRUE(Has(v10, "Part: 1, content-type: text/plain")) << v10;

  // The same queued bytes at 1.3 and with ReadReceipt set: the fields that were absent above must
  // now appear.
  Mm1SendInput in = Input(0x93);
  in.ReadReceipt = true;
  std::vector<uint8_t> out = BuildMm1SendReq(queued.data(), queued.size(), in);
  std::string v13 = Dissect(out);
  EXPECT_TRUE(Has(v13, "X-Mms-MMS-Version: 1.3")) << v13;
  EXPECT_TRUE(Has(v13, "X-Mms-Read-Report: Yes")) << v13;
  EXPECT_TRUE(Has(v13, "Reply-Charging")) << v13;
  std::string decoded = ReadMmsPdu(out);
  EXPECT_TRUE(Has(decoded, "app.one")) << decoded;
  EXPECT_TRUE(Has(decoded, "app.two")) << decoded;
  // "hello there" is 11 octets, so the last 11 octets of the PDU must be the part's data, copied
  // unchanged and with nothing after it.
  EXPECT_EQ(std::string(out.end() - 11, out.end()), "hello there");
  // The flag picks the field: false reads X-Mms-Applic-ID, true reads X-Mms-Reply-Applic-ID.
  EXPECT_EQ(Mm1ApplicText(queued.data(), queued.size(), false), "app.one");
  EXPECT_EQ(Mm1ApplicText(queued.data(), queued.size(), true), "app.two");

  // 1.1 copies reply charging but not the 1.3 application ids.
  std::string d11 = ReadMmsPdu(BuildMm1SendReq(queued.data(), queued.size(), Input(0x91)));
  EXPECT_TRUE(Has(d11, "X-Mms-Reply-Charging-Size")) << d11;
  EXPECT_FALSE(Has(d11, "app.one")) << d11;
}

TEST(Mm1Route, SenderSubjectBccAndContentTypeForms) {
  // The smallest queued message: one recipient, a Content-Type that fits in one octet and a
  // one-octet body given in hex. The cuts further down count on these sizes.
  std::vector<uint8_t> plain = BuildMmsPdu(R"({"headers": [["X-Mms-Message-Type", "m-send-req"],
      ["X-Mms-Transaction-Id", "T1"], ["X-Mms-MMS-Version", "1.0"], ["To", "+442222/TYPE=PLMN"],
      ["Content-Type", "text/plain"]], "body": "78"})",
                                           false);
  struct Case {
    const char* name;
    std::string sender;
    bool insert;
    bool force_bcc;
    std::string subject;
    std::vector<std::string> want;
  };
  std::string long_sender(40, '5');
  // An empty sender and InsertAddress both give the insert-address token, the second even though a
  // sender is set. A 40-digit sender is not shortened. ForceBcc moves a recipient that the queued
  // To list names. The line end in the wanted "Subject: ab\n" proves that nothing follows the
  // joined text.
  const Case cases[] = {
      {"empty sender", "", false, false, "Hi", {"From: <insert address>", "To: +442222/TYPE=PLMN"}},
      {"embedded sender", "+1", true, false, "Hi", {"From: <insert address>"}},
      {"long sender", long_sender, false, false, "Hi", {"From: " + long_sender}},
      {"forced bcc", "+1", false, true, "Hi", {"Bcc: +442222/TYPE=PLMN"}},
      {"control characters", "+1", false, false, "a\r\nb", {"Subject: ab\n"}},
  };
  for (const Case& c : cases) {
    Mm1SendInput in;
    in.Sender = c.sender;
    in.InsertAddress = c.insert;
    in.ForceBcc = c.force_bcc;
    in.Recipients = {"+442222"};
    in.Subject = c.subject;
    std::string view = Dissect(BuildMm1SendReq(plain.data(), plain.size(), in));
    for (const std::string& line : c.want) EXPECT_TRUE(Has(view, line)) << c.name << "\n" << view;
  }
  // A control octet first in a subject or an address would read as a value
  // length and take the following fields with it: the subject goes with a
  // charset inside its own length, the address without the octet.
  Mm1SendInput control;
  // The hex escape ends at the plus sign, which is no hex digit, so the string is one control
  // octet followed by the number. The subject below works the same way, since H is no hex digit
  // either.
  control.Recipients = {"\x02+442222"};
  control.Subject = "\x04Hi";
  std::string controlled = ReadMmsPdu(BuildMm1SendReq(plain.data(), plain.size(), control));
  EXPECT_TRUE(Has(controlled, "\"charset\": \"utf-8\"")) << controlled;
  EXPECT_TRUE(Has(controlled, "+442222/TYPE=PLMN")) << controlled;
  // Content-Type comes after the address and the subject, so finding it intact shows that neither
  // of them swallowed what follows.
  EXPECT_TRUE(Has(controlled, "text/plain")) << controlled;
  // An 8-bit subject goes as UTF-8 text with its charset.
  Mm1SendInput eight;
  // The literal is split before the e because e is a hex digit and would otherwise be read as part
  // of the \x9F escape.
  eight.Subject = "Gr\xC3\xBC\xC3\x9F" "e";
  std::string decoded = ReadMmsPdu(BuildMm1SendReq(plain.data(), plain.size(), eight));
  EXPECT_TRUE(Has(decoded, "\"charset\": \"utf-8\"")) << decoded;
  EXPECT_TRUE(Has(decoded, "\"text\": \"Gr\xC3\xBC\xC3\x9F" "e\"")) << decoded;
  // A queued PDU without Content-Type gets multipart/related.
  std::vector<uint8_t> bare(plain.begin(), plain.end() - 3);
  ASSERT_EQ(bare.back(), 0x00);
  std::vector<uint8_t> out = BuildMm1SendReq(bare.data(), bare.size(), Mm1SendInput());
  ASSERT_GE(out.size(), 2u);
  // With no body to copy, the added field is the end of the PDU: 0x84 is the code for Content-Type
  // and 0xB3 is the short form of 0x33, the multipart related type.
  EXPECT_EQ(out[out.size() - 2], 0x84);
  EXPECT_EQ(out.back(), 0xB3);
  // A queued PDU whose header is cut short is not sent in any form.
  std::vector<uint8_t> cut(plain.begin(), plain.begin() + 5);
  cut.back() = 0x97;
  EXPECT_TRUE(BuildMm1SendReq(cut.data(), cut.size(), Mm1SendInput()).empty());
}

TEST(Mm1Route, QueuedPdusCutAnywhereAreReadInsideTheirBounds) {
  std::vector<uint8_t> queued = BuildMmsPdu(kMessage);
  Mm1SendInput in = Input(0x93);
  in.ReadReceipt = true;
  // Runs from no octets at all up to and including the whole message, so each field is cut at its
  // code, inside its value and at its end. Version 1.3 with a read receipt makes the builder copy
  // the fields that lower versions leave out.
  for (size_t size = 0; size <= queued.size(); ++size) {
    // An exact-size copy, so a read past the cut is caught.
    std::vector<uint8_t> cut(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(size));
    std::vector<uint8_t> out = BuildMm1SendReq(cut.data(), cut.size(), in);
    if (!out.empty()) {
      // A cut may give an empty result or a PDU, and both are accepted. A PDU has to begin with
      // 0x8C, the message type field, which MMS puts first.
      EXPECT_EQ(out[0], 0x8C);
    }
    // The result does not matter here; the call is made for the reads it does on the cut bytes.
    Mm1ApplicText(cut.data(), cut.size(), true);
  }
}

TEST(Mm1Route, HeaderBlockLinesAndCleanValues) {
  Mm1HeaderInput in;
  in.Path = "mms/send";
  in.HostPort = "mmsc.example:8080";
  in.UserName = "user";
  // Line breaks are taken out before encoding, so the Basic value is the base64 of user:pass.
  in.Password = "pa\r\nss";
  in.ContentLength = 12;
  // In a single-line value the break is removed and the rest joined on, which leaves one
  // User-Agent line and no extra field.
  in.UserAgent = "Phone\r\nX-Evil: 1";
  in.Profile = "http://p.example/uaprof.xml";
  // ExtraHeader may hold several lines, so its breaks are kept. The empty line in the middle has
  // to go, since it would end the header and turn X-Two into body.
  in.ExtraHeader = "X-One: 1\r\n\r\nX-Two: 2";
  std::string block = BuildMm1HeaderBlock(in);
  // Comparing the whole block fixes the order of the fields, the slash put before the path and the
  // single empty line at the end.
  EXPECT_EQ(block,
            "POST /mms/send HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\nHost: mmsc.example:8080\r\n"
            "Content-Length: 12\r\nContent-Type: application/vnd.wap.mms-message\r\n"
            "Accept: application/vnd.wap.mms-message\r\nUser-Agent: PhoneX-Evil: 1\r\n"
            "x-wap-profile: http://p.example/uaprof.xml\r\nX-One: 1\r\nX-Two: 2\r\n\r\n");
}

// Content-Length is taken from the PDU that was built, so the response is complete and consistent.
// Tests that need a wrong length or a short body alter the returned string.
std::string Conf(const std::string& description) {
  std::vector<uint8_t> pdu = BuildMmsPdu(description, false);
  return "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-Length: " +
         std::to_string(pdu.size()) + "\r\n\r\n" + std::string(pdu.begin(), pdu.end());
}

TEST(Mm1Route, AnswerRules) {
  // Two or three fields common to the confirmations, without the outer brackets, so a row can add
  // its own fields before closing the list.
  const char kConfHead[] = R"(["X-Mms-Message-Type", "m-send-conf"], ["X-Mms-Transaction-Id", "T1"],
      ["X-Mms-MMS-Version", "1.0"])";
  // An empty note means that the notes are not checked for that row. An empty remote is checked,
  // and demands that no id was found.
  struct Case {
    const char* name;
    std::string response;
    bool via_gateway;
    EaifOutcome outcome;
    std::string remote;
    std::string note;
  };
  // A message id is not required when the response status is 128, but 132 without an id is a
  // rejection. Without a confirmation body, a vendor header can stand in for it. The last two 204
  // rows with vendor id V-8 differ in via_gateway alone: direct gives Accepted, through a gateway
  // gives Rejected. A 500 status or an unreadable answer is Temporary.
  const Case cases[] = {
      {"conf with id", Conf(std::string(R"({"headers": [)") + kConfHead +
                            R"(, ["X-Mms-Response-Status", 128], ["Message-ID", "R-1"]]})"),
       false, EaifOutcome::Accepted, "R-1", "MM1 - got http ok response"},
      {"conf ok without id", Conf(std::string(R"({"headers": [)") + kConfHead +
                                  R"(, ["X-Mms-Response-Status", 128]]})"),
       false, EaifOutcome::Accepted, "", "MM1 - no message id in response"},
      {"conf error without id", Conf(std::string(R"({"headers": [)") + kConfHead +
                                     R"(, ["X-Mms-Response-Status", 132]]})"),
       false, EaifOutcome::Rejected, "", "MM1 - MMS Response Status indicates error"},
      {"conf without type", Conf(R"({"headers": [["Message-ID", "R-2"]]})"), false, EaifOutcome::Accepted, "R-2",
       "MM1 - no message type"},
      {"server error", "HTTP/1.1 500 Busy now\r\nContent-Length: 0\r\n\r\n", false, EaifOutcome::Temporary, "", ""},
      {"other type with vendor id", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Nokia-MMSC-Message-Id: V-9\r\n\r\n",
       false, EaifOutcome::Accepted, "V-9", ""},
      {"other type without id", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", false, EaifOutcome::Rejected, "",
       "MM1 - invalid content type in response or no message-id"},
      {"no type, vendor version", "HTTP/1.1 204 OK\r\nX-Nokia-MMSC-Version: 1.1\r\n\r\n", false,
       EaifOutcome::Accepted, "", "MM1 - no message id in response (warning only)"},
      {"no type, vendor id", "HTTP/1.1 204 OK\r\nX-Nokia-MMSC-Message-Id: V-8\r\n\r\n", false,
       EaifOutcome::Accepted, "V-8", ""},
      {"no type at all", "HTTP/1.1 204 OK\r\n\r\n", false, EaifOutcome::Rejected, "",
       "MM1 - missing content type in response"},
      {"no type through a gateway", "HTTP/1.1 204 OK\r\nX-Nokia-MMSC-Message-Id: V-8\r\n\r\n", true,
       EaifOutcome::Rejected, "", "MM1 - missing content type in response"},
      {"garbage", "\x01\x02", false, EaifOutcome::Temporary, "", ""},
  };
  for (const Case& c : cases) {
    EaifAnswer a = ReadMm1Answer(c.response.data(), c.response.size(), c.via_gateway);
    EXPECT_EQ(a.Outcome, c.outcome) << c.name;
    EXPECT_EQ(a.RemoteId, c.remote) << c.name;
    if (!c.note.empty()) {
      bool found = false;
      // The note may stand anywhere among the others, so added notes or another order do not break
      // a row.
      for (const std::string& n : a.Notes) found = found || n == c.note;
      EXPECT_TRUE(found) << c.name;
    }
  }
  // 25 is the exact length of the literal: 21 characters of status line and two line ends. The
  // failure text must repeat both the code and the reason phrase.
  EaifAnswer busy = ReadMm1Answer("HTTP/1.1 500 Busy now\r\n\r\n", 25, false);
  EXPECT_EQ(busy.FailureText, "MM1 - got unknown response - HTTP Status: 500 Busy now");

  // A body that claims more than it holds, or is cut inside a field, is read
  // no further than its end.
  std::string conf = Conf(std::string(R"({"headers": [)") + kConfHead + R"(, ["Message-ID", "R-3"]]})");
  std::string lying = conf;
  size_t at = lying.find("Content-Length: ");
  // Replaces just the length line, up to its line end, so the body stays whole while the header
  // promises 99999 octets.
  lying.replace(at, lying.find("\r\n", at) - at, "Content-Length: 99999");
  EXPECT_EQ(ReadMm1Answer(lying.data(), lying.size(), false).RemoteId, "R-3");
  // Starts with the header complete and no body octets, and stops one octet short of the full
  // response. The 200 status has been read by then, so no cut may be reported as a temporary
  // failure.
  for (size_t cut = conf.find("\r\n\r\n") + 4; cut < conf.size(); ++cut) {
    EaifAnswer a = ReadMm1Answer(conf.data(), cut, false);
    EXPECT_NE(a.Outcome, EaifOutcome::Temporary);
  }
}

}  // namespace
