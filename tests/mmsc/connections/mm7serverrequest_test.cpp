// The MM7 server's request decoder with delivery stubbed: the recipient
// list, the m-send-req and report PDUs byte by byte, the limits, and that a
// refused or failed request hands nothing on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmsc/connections/mm7serveranswer.h"
#include "mmsc/connections/mm7serverrequest.h"
#include "tests/support/testsupport.h"

namespace {

// Stands in for what lies behind the decoder: fixed names, numbers and time, an Admit that agrees
// to everything, and a Deliver that keeps what it is given in handed. Deliver captures this, so a
// Stub must not be copied or moved, or the copy's requests would land in the original.
struct Stub {
  Mm7AccountSettings settings;
  Mm7ServerContext context;
  std::vector<Mm7Handoff> handed;
  bool accept = true;
  Stub() {
    context.HostName = "mmsc.example.com";
    context.Now = 0x12345678;
    context.Admit = [](std::vector<std::string>*, const std::string&, uint32_t, bool, std::string*) { return true; };
    context.NewStoreName = [](uint32_t* number, std::string* name) {
      *number = 0xABCD;
      *name = "20261217/19/0000ABCD";
      return true;
    };
    context.NewNumber = [] { return 7u; };
    // No id is ever mapped, so a report can name its message only by the id in the request itself.
    context.MapId = [](const std::string&, std::string*) { return false; };
    context.Deliver = [this](Mm7Handoff& h, std::string*) {
      // Recorded before the result is given, so a refused delivery leaves an entry in handed as
      // well.
      handed.push_back(h);
      return accept;
    };
  }
  Mm7Outcome Run(const std::string& type, const std::string& body, bool post = true) {
    Mm7Outcome o;
    HandleMm7Request("POST /mm7 HTTP/1.1\r\nContent-Type: " + type + "\r\n\r\n", body, post, settings, context, &o);
    return o;
  }
};

// The boundary is always b1, and the Content-Type given to Run has to name the same one, unless a
// mismatch is being tested. The content argument holds the second part's own headers, blank line
// and body.
std::string Multipart(const std::string& soap, const std::string& content = "Content-Type: text/plain\r\n\r\nhi") {
  return "--b1\r\nContent-Type: text/xml\r\n\r\n" + soap + "\r\n--b1\r\n" + content + "\r\n--b1--\r\n";
}

// The transaction id carries an entity: it must be decoded to t&1 in the outcome and escaped again
// in the answer.
std::string Submit(const std::string& inner) {
  return "<env:Envelope><env:Header><TransactionID>t&amp;1</TransactionID></env:Header><env:Body><SubmitReq>" +
         inner + "</SubmitReq></env:Body></env:Envelope>";
}

TEST(Mm7ServerRequest, ASubmitReqBecomesItsSendReq) {
  Stub s;
  Mm7Outcome o = s.Run("multipart/related; boundary=b1",
                       Multipart(Submit("<SenderIdentification><VASPID>acme</VASPID><SenderAddress><Number>+441"
                                        "</Number></SenderAddress></SenderIdentification><Recipients><To><Number>"
                                        "+4477</Number><Number displayOnly=\"true\">+4478</Number></To><Cc>"
                                        "<RFC2822Address>a@b.c</RFC2822Address></Cc><Bcc><Number displayOnly='true'>"
                                        "+4479</Number><Number>+4480</Number></Bcc></Recipients><Subject>A&amp;B"
                                        "</Subject><Priority>high</Priority><DeliveryReport>true</DeliveryReport>")));
  EXPECT_EQ(o.Error, "");
  EXPECT_EQ(o.TransactionId, "t&1");
  EXPECT_EQ(o.MessageId, "20261217/19/0000ABCD@mmsc.example.com");
  EXPECT_TRUE(o.OneLine);
  ASSERT_EQ(s.handed.size(), 1u);
  const Mm7Handoff& h = s.handed[0];
  // The displayOnly mark works differently by list: in To it gives the D-TO prefix, in Bcc the
  // address is left out, so +4479 is missing. Numbers without a type get /TYPE=PLMN, while the
  // mail address stays as it is. The request uses both quote styles for the attribute.
  EXPECT_EQ(h.Recipients, (std::vector<std::string>{"TO: +4477/TYPE=PLMN", "D-TO: +4478/TYPE=PLMN", "CC: a@b.c",
                                                    "BCC: +4480/TYPE=PLMN"}));
  EXPECT_EQ(h.From, "+441");
  EXPECT_EQ(h.SubmittedBy, "acme");
  // The pieces have explicit lengths because they contain NUL bytes, which end the text values.
  // The literal is split before 0000ABCD, or the \x98 escape would swallow the digits. 89 10 80 is
  // From with length 16: the byte 80, 14 characters of address and the NUL. 97 is To, 82 Cc and 96
  // Subject; the display-only +4478 and the Bcc have no field. The final 84 begins the content
  // type, where the comparison stops.
  const std::string head = std::string("\x8C\x80\x98" "0000ABCD\0\x8D\x90\x8B", 15) +
                           "20261217/19/0000ABCD@mmsc.example.com" + std::string("\0\x85\x04\x12\x34\x56\x78", 7) +
                           std::string("\x89\x10\x80", 3) + "+441/TYPE=PLMN" + std::string("\0\x97", 2) +
                           "+4477/TYPE=PLMN" + std::string("\0\x82", 2) + "a@b.c" + std::string("\0\x96", 2) +
                           "A&B" + std::string("\0\x8F\x82\x86\x80\x84", 6);
  EXPECT_EQ(h.Pdu.substr(0, head.size()), head);
  EXPECT_EQ(h.Pdu.substr(h.Pdu.size() - 2), "hi");
  // tshark's mmse dissector reads the PDU as a phone's MMSC would.
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("send.mms"), h.Pdu));
  testsupport::ProcessResult d =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mmse_dissect.py", dir.File("send.mms")});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  for (const char* line : {"mmse.message_type\tm-send-req\n", "mmse.transaction_id\t0000ABCD\n",
                           "mmse.from\t+441/TYPE=PLMN\n", "mmse.to\t+4477/TYPE=PLMN\n", "mmse.cc\ta@b.c\n",
                           "mmse.subject\tA&B\n", "mmse.priority\tHigh\n", "mmse.delivery_report\tYes\n"}) {
    EXPECT_NE(d.out.find(line), std::string::npos) << line << d.out;
  }
  std::string answer = BuildMm7ServerAnswer(o, s.settings);
  EXPECT_NE(answer.find("env:mustUnderstand=\"1\">t&amp;1</TransactionID></env:Header>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<MessageID>20261217/19/0000ABCD@mmsc.example.com</MessageID>"), std::string::npos) << answer;
  // The outcome has OneLine set, and the answer must follow it without a single CR or LF.
  EXPECT_EQ(answer.find_first_of("\r\n"), std::string::npos) << answer;
}

TEST(Mm7ServerRequest, LimitsAndFailuresHandNothingOrOnlyWhatIsAllowed) {
  Stub s;
  // Ten recipients: no To or Cc fields in the PDU.
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "<Number>+447700" + std::to_string(i) + "</Number>";
  s.Run("multipart/related; boundary=b1", Multipart(Submit("<Recipients><To>" + ten + "</To></Recipients>")));
  ASSERT_EQ(s.handed.size(), 1u);
  EXPECT_EQ(s.handed[0].Recipients.size(), 10u);
  // 97 is the byte that opens a To field. The search covers the whole PDU, which works because the
  // content is plain ASCII.
  EXPECT_EQ(s.handed[0].Pdu.find('\x97'), std::string::npos);

  // 1,000,001 recipients: the last is ignored.
  std::string many;
  many.reserve(20000000);
  // Each element takes 22 bytes, so the body comes to some 22 MB. The number is the same each
  // time, which also shows that equal recipients are not merged.
  for (int i = 0; i < 1000001; ++i) many += "<Number>+4477</Number>";
  s.handed.clear();
  s.Run("multipart/related; boundary=b1", Multipart(Submit("<Recipients><To>" + many + "</To></Recipients>")));
  ASSERT_EQ(s.handed.size(), 1u);
  EXPECT_EQ(s.handed[0].Recipients.size(), kMm7MaxRecipients);

  // Near misses of the b1 delimiter: one dash too few, and the letter in upper case. Taking sizeof
  // minus one keeps the NUL inside the text, where a std::string made from the bare pointer would
  // end.
  static const char kBinary[] = "Content-Type: application/octet-stream\r\n\r\n-b1\0--B1--b";
  // Boundary-like bytes inside the binary second part do not end it.
  s.handed.clear();
  Mm7Outcome o = s.Run("multipart/related; boundary=b1",
                       Multipart(Submit("<Recipients><To><Number>+4477</Number></To></Recipients>"),
                                 std::string(kBinary, sizeof kBinary - 1)));
  EXPECT_EQ(o.Error, "");
  ASSERT_EQ(s.handed.size(), 1u);

  // A failed delivery is never success.
  s.accept = false;
  o = s.Run("multipart/related; boundary=b1",
            Multipart(Submit("<Recipients><To><Number>+4477</Number></To></Recipients>")));
  EXPECT_EQ(o.Error, "Error Delivering message");
  EXPECT_NE(BuildMm7ServerAnswer(o, s.settings).find("<Details>Error Delivering message</Details>"), std::string::npos);

  // An unbalanced document and a bad report id hand nothing on.
  s.handed.clear();
  // Deliver would succeed again, so an empty list at the end shows that the decoder itself stopped
  // these requests.
  s.accept = true;
  o = s.Run("multipart/related; boundary=b1", Multipart("<env:Envelope><SubmitReq><Recipients><To>"));
  EXPECT_EQ(o.Error, "No valid recipients");
  // The id begins like a good one but runs on with a path; it must be refused as a whole, not cut
  // after the valid start.
  o = s.Run("text/xml", "<TransactionID>x</TransactionID><DeliveryReportReq><MessageID>20261217/19/0000ABCD/../x"
                        "</MessageID></DeliveryReportReq>");
  EXPECT_EQ(o.Error, "Unknown message id in report");
  EXPECT_TRUE(s.handed.empty());
}

TEST(Mm7ServerRequest, RecipientsComeFromTheRequestOrTheAccount) {
  struct Case {
    const char* body;
    bool routing;
    const char* error;
    std::vector<std::string> recipients;
  } cases[] = {
      // A DeliverReq without recipients goes to the default recipient when
      // the account routes; a SubmitReq does not, AutoBCC or not.
      {"<DeliverReq><Sender>+441</Sender></DeliverReq>", true, "", {"d@example.com", "BCC: copy@example.com"}},
      {"<DeliverReq><Sender>+441</Sender></DeliverReq>", false, "No valid recipients", {}},
      {"<SubmitReq><Subject>x</Subject></SubmitReq>", true, "No valid recipients", {}},
      // Ericsson-style recipients stand outside any Recipients block.
      {"<MultiMediaSubmit><Recipient>+4477</Recipient><Recipient>a&amp;b@c.d</Recipient></MultiMediaSubmit>", false,
       "", {"TO: +4477/TYPE=PLMN", "TO: a&b@c.d", "BCC: copy@example.com"}},
      // A number that names its own type keeps it.
      {"<SubmitReq><Recipients><Cc><Number>+4477/TYPE=WAPP</Number></Cc></Recipients></SubmitReq>", false, "",
       {"CC: +4477/TYPE=WAPP", "BCC: copy@example.com"}},
  };
  for (const Case& c : cases) {
    Stub s;
    // Set in all cases: the copy is added last, behind the recipients found, but does not count as
    // one itself. That is why the SubmitReq without recipients is refused although this address is
    // there.
    s.context.AutoBcc = "copy@example.com";
    if (c.routing) {
      s.settings.MMSRouting = "route";
      s.settings.DefaultRecipient = "d@example.com";
    }
    Mm7Outcome o = s.Run("multipart/related; boundary=b1",
                         Multipart(std::string("<env:Envelope><env:Body>") + c.body + "</env:Body></env:Envelope>"));
    EXPECT_EQ(o.Error, c.error) << c.body;
    if (c.recipients.empty()) {
      EXPECT_TRUE(s.handed.empty()) << c.body;
    } else {
      ASSERT_EQ(s.handed.size(), 1u) << c.body;
      EXPECT_EQ(s.handed[0].Recipients, c.recipients) << c.body;
    }
  }
}

TEST(Mm7ServerRequest, AReportNamesTheStoredMessage) {
  Stub s;
  Mm7Outcome o = s.Run("text/xml",
                       "<env:Envelope><env:Header><TransactionID>r1</TransactionID></env:Header><env:Body>"
                       "<DeliveryReportReq><MessageID>20261217.19.0000ABCD</MessageID><Recipient><Number>+4477"
                       "</Number></Recipient><Sender><Number>+441</Number></Sender><MMStatus>Rejected</MMStatus>"
                       "</DeliveryReportReq></env:Body></env:Envelope>");
  EXPECT_EQ(o.Error, "");
  EXPECT_EQ(o.Kind, Mm7RequestKind::DeliveryReportReq);
  ASSERT_EQ(s.handed.size(), 1u);
  const Mm7Handoff& h = s.handed[0];
  // The dots in the request's id have become slashes, the form that NewStoreName uses too.
  EXPECT_EQ(h.StoreName, "20261217/19/0000ABCD");
  // The report goes to the Sender element's number, the one who sent the message, while the
  // Recipient's number stands in the PDU's To field.
  EXPECT_EQ(h.Recipients, std::vector<std::string>{"+441/TYPE=PLMN"});
  // 8C 86 makes it a delivery indication, and 95 82 at the end is the status rejected. The
  // Message-ID has no @ and host here, unlike the one a new message gets.
  EXPECT_EQ(h.Pdu, std::string("\x8C\x86\x8D\x90\x8B", 5) + "20261217/19/0000ABCD" + std::string("\0\x97", 2) +
                       "+4477/TYPE=PLMN" + std::string("\0\x85\x04\x12\x34\x56\x78\x95\x82", 9));
  EXPECT_NE(BuildMm7ServerAnswer(o, s.settings).find("<DeliveryReportRsp "), std::string::npos);
}

TEST(Mm7ServerRequest, APapPushIsReadFromItsControlEntityAndMailHeaders) {
  Stub s;
  Mm7Outcome o = s.Run("multipart/related; boundary=p",
                       "--p\r\nContent-Type: application/xml\r\n\r\n<pap><push-message push-id=\"P&lt;1&gt;\">"
                       "<address address-value=\"+4477\"/></push-message></pap>\r\n--p\r\nContent-Type: text/plain\r\n"
                       "X-Mms-Message-Type: m-send-req\r\nFrom: +441\r\nSubject: Pap\r\n\r\nhello\r\n--p--\r\n");
  EXPECT_EQ(o.Error, "");
  EXPECT_EQ(o.Kind, Mm7RequestKind::Pap);
  // The entities are decoded for the outcome and must be put back in the answer, or its push-id
  // attribute would not be well-formed XML.
  EXPECT_EQ(o.PushId, "P<1>");
  ASSERT_EQ(s.handed.size(), 1u);
  // Taken from the control entity's address-value and handed on without a TO: prefix or a type;
  // the sender comes from the mail headers of the second part.
  EXPECT_EQ(s.handed[0].Recipients, std::vector<std::string>{"+4477"});
  EXPECT_EQ(s.handed[0].From, "+441");
  std::string answer = BuildMm7ServerAnswer(o, s.settings);
  EXPECT_NE(answer.find("<push-response push-id=\"P&lt;1&gt;\"><response-result code=\"1000\" "
                        "message-id=\"20261217/19/0000ABCD@mmsc.example.com\"/>"),
            std::string::npos)
      << answer;
}

// Requests a client got wrong: one failure each and nothing handed on.
TEST(Mm7ServerRequest, BadFramingAndDocumentsGetOneFailure) {
  // This document is accepted in good framing, so the framing rows fail for their framing alone.
  const std::string soap = Submit("<Recipients><To><Number>+4477</Number></To></Recipients>");
  // Stops after the first part, and the rows add what follows. A bare --b1 ends the body at the
  // delimiter, --b1-- closes it before any second part, and the two must give different errors.
  const std::string part1 = "--b1\r\nContent-Type: text/xml\r\n\r\n" + soap + "\r\n";
  struct Row {
    const char* name;
    std::string type, body, error;
  };
  // The rows go from the outside in: boundary parameter, delimiters, then the document. In the
  // nested rows one bad address spoils the whole request: the good +4477 in To is not served when
  // the Cc is broken. The last row has a usable message id and is refused for its missing
  // transaction id.
  const Row rows[] = {
      {"no boundary parameter", "multipart/related", Multipart(soap), "Multipart MIME boundary invalid or missing"},
      {"empty boundary", "multipart/related; boundary=\"\"", Multipart(soap),
       "Multipart MIME boundary invalid or missing"},
      {"boundary not in the body", "multipart/related; boundary=zz", Multipart(soap), "Invalid MIME boundary"},
      {"first part unterminated", "multipart/related; boundary=b1", part1, "Closing MIME boundary not found"},
      {"body ends at the second delimiter", "multipart/related; boundary=b1", part1 + "--b1",
       "Second MIME content part not found"},
      {"no second part", "multipart/related; boundary=b1", part1 + "--b1--\r\n",
       "Closing MIME boundary for second content part not found"},
      {"second part unterminated", "multipart/related; boundary=b1",
       part1 + "--b1\r\nContent-Type: text/plain\r\n\r\nhi", "Closing MIME boundary for second content part not found"},
      {"unbalanced document", "multipart/related; boundary=b1", Multipart("<env:Envelope><SubmitReq><Recipients><To>"),
       "No valid recipients"},
      {"an address tag inside another", "multipart/related; boundary=b1",
       Multipart(Submit("<Recipients><To><Number>+44<Number>79</Number></Number></To></Recipients>")),
       "No valid recipients"},
      {"a nested tag in a later Cc", "multipart/related; boundary=b1",
       Multipart(Submit("<Recipients><To><Number>+4477</Number></To><Cc><RFC2822Address>a@b.c"
                        "<Number>+4478</Number></RFC2822Address></Cc></Recipients>")),
       "No valid recipients"},
      {"recipients outside Recipients", "multipart/related; boundary=b1",
       Multipart(Submit("<To><Number>+4477</Number></To>")), "No valid recipients"},
      {"no transaction id in a report", "text/xml",
       "<DeliveryReportReq><MessageID>20261217/19/0000ABCD</MessageID></DeliveryReportReq>",
       "Missing transaction id in request"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stub s;
    Mm7Outcome o = s.Run(row.type, row.body);
    EXPECT_EQ(o.Error, row.error);
    EXPECT_TRUE(s.handed.empty());
    std::string answer = BuildMm7ServerAnswer(o, s.settings);
    EXPECT_NE(answer.find("<Details>" + row.error + "</Details>"), std::string::npos) << answer;
  }
}

// Entities become their characters inside their own element: they add no
// recipient and no field.
TEST(Mm7ServerRequest, EntitiesStayInsideTheirElement) {
  Stub s;
  Mm7Outcome o = s.Run("multipart/related; boundary=b1",
                       Multipart(Submit("<Recipients><To><Number>+4477</Number><Number>&lt;Number&gt;+4478"
                                        "</Number></To></Recipients>"
                                        "<Subject>&lt;To&gt;&amp;</Subject>")));
  ASSERT_EQ(s.handed.size(), 1u) << o.Error;
  // The decoded text looks like a tag but is not parsed again: it stays part of the second number,
  // so there are two recipients and not three.
  EXPECT_EQ(s.handed[0].Recipients, (std::vector<std::string>{"TO: +4477/TYPE=PLMN", "TO: <Number>+4478/TYPE=PLMN"}));
  // The PDU is not XML, so the subject stands in it with its plain characters.
  EXPECT_NE(s.handed[0].Pdu.find("<To>&"), std::string::npos);
}

}  // namespace
