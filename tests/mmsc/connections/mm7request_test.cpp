// The MM7 client's requests as text: the kind by message type, the schema
// forms, the address table, the Recipients block, each request element in
// order (xmllint judges every SOAP text), the multipart body (Python's email
// package splits it) and the header block; and the reading of answers.
#include "mmsc/connections/mm7request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/settingstable.h"
#include "mmsc/connections/mm7answer.h"
#include "mmsc/connections/routesettings.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

// Tests append the release part to this prefix. A route that sets no MM7Schema is expected to use
// the REL-5-MM7-1-2 form.
const std::string kBase = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/";

// The settings go through the real file reader, so a test writes them as they would stand in a
// route's file. The text follows the [VASP] section and may open a further section itself, as the
// SubmitReq test does with [AdditionalSettings]. The directory goes away on return, so everything
// must be loaded into the result by then.
VASPRouteSettings Route(const std::string& lines) {
  testsupport::TempDir dir;
  testsupport::WriteFileText(dir.File("VASP.INI"), "[VASP]\r\nProtocol=MM7\r\n" + lines);
  SettingReports reports;
  SettingsFile file = ReadSettingsFile(dir.File("VASP.INI").c_str(), &reports);
  VASPRouteSettings s{};
  LoadVaspRouteSettings(file, &s, &reports);
  return s;
}

// xmllint's verdict on a SOAP text: empty when it is well-formed.
std::string Lint(const std::string& soap) {
  // The check covers well-formedness only, not the MM7 schema; element order and content are left
  // to InOrder and the find calls. With --noout the document is not echoed, so a failure shows
  // just the parser's messages.
  testsupport::TempDir dir;
  testsupport::WriteFileText(dir.File("soap.xml"), soap);
  testsupport::ProcessResult r = testsupport::RunProcess({"xmllint", "--noout", dir.File("soap.xml")});
  return r.exit_code == 0 ? "" : r.err + r.out;
}

// Each part has a distinct value, and the single-digit minute and second show zero padding: the
// tests expect 20261217180509 in ids and 2026-12-17T18:05:09Z in elements.
LocalTime Time() {
  LocalTime t{};
  t.Year = 2026;
  t.Month = 12;
  t.Day = 17;
  t.Hour = 18;
  t.Minute = 5;
  t.Second = 9;
  return t;
}

// The application id holds "<" and ">" so that escaping shows in the SOAP text. The parts have
// known sizes that the multipart test counts: "hello there" is 11 bytes, and the image is 6 bytes
// of signature plus 4 more, two of them zero, so 10.
const char kMessage[] = R"({"headers": [
    ["X-Mms-Message-Type", "m-send-req"], ["X-Mms-Transaction-Id", "T1"], ["X-Mms-MMS-Version", "1.2"],
    ["From", "+441111/TYPE=PLMN"], ["To", "+442222/TYPE=PLMN"], ["Cc", "b@example.org"],
    ["Subject", "Hi"], ["X-Mms-Message-Class", "Personal"], ["X-Mms-Priority", "High"],
    ["X-Mms-Delivery-Report", "No"], ["X-Mms-Read-Report", "Yes"],
    ["X-Mms-Applic-ID", "app<1>"], ["X-Mms-Reply-Applic-ID", "reply-1"],
    ["Content-Type", {"media": "application/vnd.wap.multipart.related", "params": [["type", "application/smil"]]}]],
    "parts": [{"content_type": "text/plain", "data": "hello there"},
              {"content_type": "image/gif", "data": "GIF89a\u0001\u0000\u0001\u0000"}]})";

// The message keeps only a pointer into pdu, so the caller's vector must outlive it and must not
// be resized meanwhile. The subject differs from the PDU's plain "Hi", which shows that the SOAP
// text takes it from here. PduRecipients entries carry their list as a prefix, while Batch holds
// the bare addresses this request is sent to.
Mm7Message Message(Mm7RequestKind kind, const std::vector<uint8_t>& pdu) {
  Mm7Message m;
  m.Kind = kind;
  m.Pdu = pdu.data();
  m.PduSize = pdu.size();
  m.MessageId = "20261217/18/0A1B2C3D";
  m.EntrySender = "+441111/TYPE=PLMN";
  m.Sender = "+441111/TYPE=PLMN";
  m.Batch = {"+442222"};
  m.PduRecipients = {"TO:+442222", "CC:b@example.org"};
  m.Subject = "Hi & <bye>";
  m.TransactionId = "20261217180509-0000ABCD@mmsc.test";
  m.UtcNow = Time();
  return m;
}

// True when every needle occurs in text, in this order.
bool InOrder(const std::string& text, const std::vector<std::string>& needles, std::string* missing) {
  // The search resumes behind each match, so needles cannot overlap, and a text listed twice must
  // occur twice. Other text may stand between them; where elements must be adjacent, the tests
  // join them in one needle. *missing is written only on failure.
  size_t at = 0;
  for (const std::string& n : needles) {
    size_t found = text.find(n, at);
    if (found == std::string::npos) {
      *missing = n;
      return false;
    }
    at = found + n.size();
  }
  return true;
}

// The report types keep their kind whatever flag is set: 0x86 with deliver is still a delivery
// report. For the others a flag overrides the type's own default, so 0x84 alone gives DeliverReq
// but SubmitReq with submit set. With both flags set, deliver wins.
TEST(Mm7Request, KindByMessageType) {
  struct Case {
    uint8_t type;
    bool deliver, submit;
    Mm7RequestKind kind;
  } cases[] = {
      {0x86, true, false, Mm7RequestKind::DeliveryReportReq}, {0x87, false, true, Mm7RequestKind::ReadReplyReq},
      {0x88, false, false, Mm7RequestKind::ReadReplyReq},     {0x84, false, false, Mm7RequestKind::DeliverReq},
      {0x84, false, true, Mm7RequestKind::SubmitReq},         {0x80, false, false, Mm7RequestKind::SubmitReq},
      {0x80, true, true, Mm7RequestKind::DeliverReq},
  };
  for (const Case& c : cases) {
    // The cast makes the type print as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(ChooseMm7RequestKind(c.type, c.deliver, c.submit), c.kind) << int(c.type);
  }
}

// The release and the last number choose the form, in either letter case, and no row sets more
// than one flag. The last number is read whole: taking just the first digit of REL-6-MM7-1-12
// would make it 1 and give the TimeStamp form instead of application ids. A missing number or a
// foreign schema sets nothing.
TEST(Mm7Request, SchemaForms) {
  struct Case {
    std::string schema;
    bool old_ids, time_stamp, applic;
  } cases[] = {
      {kBase + "REL-5-MM7-1-0", true, false, false},  {kBase + "rel-5-mm7-1-1", true, false, false},
      {kBase + "REL-5-MM7-1-2", false, false, false}, {kBase + "REL-5-MM7-1-4", false, true, false},
      {kBase + "REL-6-MM7-1-1", false, true, false},  {kBase + "REL-6-MM7-1-3", false, false, false},
      {kBase + "REL-6-MM7-1-4", false, false, true},  {kBase + "REL-6-MM7-1-12", false, false, true},
      {kBase + "REL-6-MM7-1-", false, false, false},  {"urn:other", false, false, false},
  };
  for (const Case& c : cases) {
    Mm7SchemaForms f = GetMm7SchemaForms(c.schema.c_str());
    EXPECT_EQ(f.OldIdentifiers, c.old_ids) << c.schema;
    EXPECT_EQ(f.TimeStamp, c.time_stamp) << c.schema;
    EXPECT_EQ(f.ApplicationIds, c.applic) << c.schema;
  }
}

// The last argument of the call is the longest short code, here 5. The /TYPE=PLMN suffix is
// dropped in either case before the length is judged, so 777/type=plmn counts as three characters.
// A leading "+" makes a number whatever the length, and "@" makes a mail address. Digits are not
// required, as "1<2" shows, and an empty address is written as an empty Number.
TEST(Mm7Request, AddressElements) {
  struct Case {
    const char* address;
    bool display, old_ids;
    const char* element;
  } cases[] = {
      {"12345", false, false, "<ShortCode>12345</ShortCode>"},
      {"123456", false, false, "<Number>123456</Number>"},
      {"+12345", false, false, "<Number>+12345</Number>"},
      {"+4412345", false, true, "<Number>4412345</Number>"},
      {"+4412345/TYPE=PLMN", true, false, "<Number displayOnly=\"true\">+4412345</Number>"},
      {"777/type=plmn", false, false, "<ShortCode>777</ShortCode>"},
      {"a@b", false, false, "<RFC2822Address>a@b</RFC2822Address>"},
      {"x<y>&z@b", true, false, "<RFC2822Address displayOnly=\"true\">x&lt;y&gt;&amp;z@b</RFC2822Address>"},
      {"1<2", false, false, "<ShortCode>1&lt;2</ShortCode>"},
      {"", false, false, "<Number></Number>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Mm7AddressElement(c.address, c.display, c.old_ids, 5), c.element) << c.address;
  }
  // Seven digits would be a Number under the limit of 5; raising the limit to 7 turns them into a
  // short code, so the bound is inclusive.
  EXPECT_EQ(Mm7AddressElement("1234567", false, false, 7), "<ShortCode>1234567</ShortCode>");
}

TEST(Mm7Request, SubmitReqElementsInOrder) {
  std::vector<uint8_t> pdu = BuildMmsPdu(kMessage);
  // Three additional settings cover the three outcomes: a value gives an element with text, an
  // empty value gives a self-closing element, and a name with a space is left out because it
  // cannot be an XML element name.
  VASPRouteSettings route = Route("VASPID=vasp&1\r\nVASID=svc\r\nServiceCode=code<1>\r\nChargedParty=Sender\r\n"
                                  "[AdditionalSettings]\r\nDistributionIndicator=true\r\nEmpty=\r\nbad name=1\r\n");
  Mm7Message m = Message(Mm7RequestKind::SubmitReq, pdu);
  m.EnableReadReceipt = true;
  Mm7RequestFacts facts;
  std::string soap = BuildMm7Soap(route, m, &facts);
  EXPECT_EQ(Lint(soap), "") << soap;
  EXPECT_FALSE(facts.WantsDeliveryReport);
  EXPECT_EQ(facts.ApplicId, "app<1>");
  EXPECT_EQ(facts.ReplyApplicId, "reply-1");
  std::string missing;
  // The batch holds only +442222, so the To entry is plain and the Cc address, which this request
  // does not serve, carries displayOnly. The report elements follow the PDU's No and Yes. The
  // additional settings come last, after Content.
  EXPECT_TRUE(InOrder(soap,
                      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n",
                       "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n",
                       "<env:Header>\r\n",
                       "<TransactionID xmlns=\"" + kBase + "REL-5-MM7-1-2\" env:mustUnderstand=\"1\">"
                       "20261217180509-0000ABCD@mmsc.test</TransactionID>\r\n",
                       "</env:Header>\r\n<env:Body>\r\n", "<SubmitReq xmlns=\"" + kBase + "REL-5-MM7-1-2\">\r\n",
                       "<MM7Version>5.5.0</MM7Version>\r\n", "<SenderIdentification>\r\n",
                       "<VASPID>vasp&amp;1</VASPID>\r\n", "<VASID>svc</VASID>\r\n",
                       "<SenderAddress><Number>+441111</Number></SenderAddress>\r\n", "</SenderIdentification>\r\n",
                       "<Recipients>\r\n<To>\r\n<Number>+442222</Number>\r\n</To>\r\n",
                       "<Cc>\r\n<RFC2822Address displayOnly=\"true\">b@example.org</RFC2822Address>\r\n</Cc>\r\n",
                       "</Recipients>\r\n", "<ServiceCode>code&lt;1&gt;</ServiceCode>\r\n",
                       "<MessageClass>Personal</MessageClass>\r\n", "<DeliveryReport>false</DeliveryReport>\r\n",
                       "<ReadReply>true</ReadReply>\r\n", "<Priority>High</Priority>\r\n",
                       "<Subject>Hi &amp; &lt;bye&gt;</Subject>\r\n", "<ChargedParty>Sender</ChargedParty>\r\n",
                       "<Content href=\"cid:mms_cid\" />\r\n", "<DistributionIndicator>true</DistributionIndicator>\r\n",
                       "<Empty/>\r\n", "</SubmitReq>\r\n</env:Body>\r\n</env:Envelope>\r\n"},
                      &missing))
      << missing << "\n" << soap;
  EXPECT_EQ(soap.find("bad name"), std::string::npos);
  // The facts above still report both application ids, but the REL-5-MM7-1-2 form has no element
  // for them.
  EXPECT_EQ(soap.find("ApplicID"), std::string::npos);
  // The one batch recipient is already listed under To, so none is left over for a Bcc.
  EXPECT_EQ(soap.find("Bcc"), std::string::npos);

  // The old identifiers form: plain sender text, no "+", escaped id, no
  // "false" elements; MessageClass None writes none.
  route = Route("MM7Schema=" + kBase + "REL-5-MM7-1-1\r\nMessageClass=none\r\nNSMM7TransactionID=mm7\r\n"
                "NSXMLSchema=xsd\r\nNSXMLSchemaInstance=xsi\r\nNSSoapEnvelope=soap\r\nReverseCharging=Yes\r\n");
  // With the PDU's list cleared, the batch itself becomes the To block, and its one number shows
  // that the "+" is dropped.
  m.Batch = {"+4412345"};
  m.PduRecipients.clear();
  soap = BuildMm7Soap(route, m, &facts);
  EXPECT_EQ(Lint(soap), "") << soap;
  // In this form the id's "@" is written as -x40x-, its ASCII code in hex. The namespace prefixes
  // come from the route's NS settings, and ReverseCharging=Yes makes the recipient the charged
  // party.
  EXPECT_TRUE(InOrder(soap,
                      {"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">",
                       "<mm7:TransactionID soap:mustUnderstand=\"1\" xmlns:mm7=\"" + kBase +
                           "REL-5-MM7-1-1\">20261217180509-0000ABCD-x40x-mmsc.test</mm7:TransactionID>",
                       "<SenderAddress>+441111</SenderAddress>", "<To>\r\n<Number>4412345</Number>\r\n</To>",
                       "<ChargedParty>Recipient</ChargedParty>"},
                      &missing))
      << missing << "\n" << soap;
  EXPECT_EQ(soap.find("false"), std::string::npos) << soap;
  EXPECT_EQ(soap.find("MessageClass"), std::string::npos) << soap;

  // StripWhiteSpace: no line break at all; the application ids form.
  route = Route("StripWhiteSpace=Yes\r\nMM7Schema=" + kBase + "REL-6-MM7-1-4\r\n");
  soap = BuildMm7Soap(route, m, &facts);
  EXPECT_EQ(soap.find_first_of("\r\n"), std::string::npos) << soap;
  EXPECT_EQ(Lint(soap), "") << soap;
  // Without line breaks, neighbouring elements can be matched as one string, which pins the two
  // ids directly before Content.
  EXPECT_NE(soap.find("<ApplicID>app&lt;1&gt;</ApplicID><ReplyApplicID>reply-1</ReplyApplicID><Content"),
            std::string::npos)
      << soap;
}

TEST(Mm7Request, RecipientsBlock) {
  std::vector<uint8_t> pdu = BuildMmsPdu(kMessage);
  struct Case {
    const char* settings;
    std::vector<std::string> batch;
    std::vector<std::string> listed;
    const char* block;
  } cases[] = {
      // To A and Cc B, sent to B only: A with displayOnly, B without, no Bcc.
      {"", {"b@example.org"}, {"TO:+442222", "CC: b@example.org"},
       "<To>\r\n<Number displayOnly=\"true\">+442222</Number>\r\n</To>\r\n"
       "<Cc>\r\n<RFC2822Address>b@example.org</RFC2822Address>\r\n</Cc>\r\n"},
      // A batch recipient in no list gets its own Bcc.
      {"", {"+443333", "+442222"}, {"TO:+442222", "TO:12345"},
       "<To>\r\n<Number>+442222</Number>\r\n</To>\r\n<To>\r\n<ShortCode displayOnly=\"true\">12345</ShortCode>\r\n"
       "</To>\r\n<Bcc>\r\n<Number>+443333</Number>\r\n</Bcc>\r\n"},
      // ForceBCC wins over SupportCC.
      {"ForceBCC=Yes\r\n", {"+1", "+2"}, {"TO:+1"}, "<Bcc>\r\n<Number>+1</Number>\r\n<Number>+2</Number>\r\n</Bcc>\r\n"},
      {"SupportCC=No\r\n", {"+1", "+2"}, {"TO:+1", "CC:+3"},
       "<To>\r\n<Number>+1</Number>\r\n<Number>+2</Number>\r\n</To>\r\n"},
      // No list in the PDU: the batch as To.
      {"", {"+1"}, {}, "<To>\r\n<Number>+1</Number>\r\n</To>\r\n"},
  };
  for (const Case& c : cases) {
    VASPRouteSettings route = Route(c.settings);
    Mm7Message m = Message(Mm7RequestKind::DeliverReq, pdu);
    m.Batch = c.batch;
    m.PduRecipients = c.listed;
    // The facts argument may be null when the caller has no use for them.
    std::string soap = BuildMm7Soap(route, m, nullptr);
    // The block is compared together with its enclosing tags, so an extra recipient or a second
    // Bcc would fail the case.
    EXPECT_NE(soap.find(std::string("<Recipients>\r\n") + c.block + "</Recipients>\r\n"), std::string::npos)
        << c.settings << "\n" << soap;
    EXPECT_EQ(Lint(soap), "");
  }
}

TEST(Mm7Request, DeliverAndReportElements) {
  std::vector<uint8_t> pdu = BuildMmsPdu(kMessage);
  // FirstHop is expected to change the envelope: the prefix becomes soap-env, and the xsi
  // namespace with a schema location is added without any NS setting.
  VASPRouteSettings route = Route("FirstHop=Yes\r\nMM7Version=6.8.0\r\n");
  Mm7Message m = Message(Mm7RequestKind::DeliverReq, pdu);
  m.Sender = "VASP:provider";
  std::string soap = BuildMm7Soap(route, m, nullptr);
  EXPECT_EQ(Lint(soap), "") << soap;
  std::string missing;
  // Needles that join two elements prove that nothing stands between them: Recipients follows
  // MM7Version directly, and Priority follows Recipients.
  EXPECT_TRUE(InOrder(soap,
                      {"<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                       "xsi:schemaLocation=\"http://schemas.xmlsoap.org/soap/envelope/ soap-envelope.xsd\">\r\n",
                       "<DeliverReq xmlns=", "<MM7Version>6.8.0</MM7Version>\r\n<Recipients>",
                       "</Recipients>\r\n<Priority>High</Priority>\r\n<Subject>Hi &amp; &lt;bye&gt;</Subject>\r\n"
                       "<Content href=\"cid:mms_cid\" />\r\n</DeliverReq>\r\n</soap-env:Body>"},
                      &missing))
      << missing << "\n" << soap;
  // A provider as sender, marked by the VASP: prefix, gets no Sender element in a DeliverReq.
  EXPECT_EQ(soap.find("<Sender>"), std::string::npos);

  // The PDU's Date is the first second of 2026, far from the message's UtcNow in December. The
  // expected dates below are December's, so the request's time comes from UtcNow and not from the
  // PDU.
  std::vector<uint8_t> delivery = BuildMmsPdu(R"({"headers": [
      ["X-Mms-Message-Type", "m-delivery-ind"], ["X-Mms-MMS-Version", "1.2"], ["Message-ID", "remote/1"],
      ["To", "+441111/TYPE=PLMN"], ["Date", 1767225600], ["X-Mms-Status", "Rejected"],
      ["X-Mms-Applic-ID", "app-9"]]})");
  // The schema decides the details of a delivery report. REL-5-MM7-1-0 escapes the slash, so
  // remote/1 becomes remote-x2Fx-1, and drops the "+"; REL-6-MM7-1-1 writes TimeStamp in place of
  // Date; REL-6-MM7-1-5 adds the application id at the end. The read reply uses TimeStamp even
  // with the default schema, and it reports Indeterminate although this PDU's status is Rejected.
  struct Case {
    Mm7RequestKind kind;
    std::string settings;
    std::vector<std::string> needles;
  } cases[] = {
      {Mm7RequestKind::DeliveryReportReq, "",
       {"<DeliveryReportReq xmlns=", "<MessageID>remote/1</MessageID>\r\n",
        "<Recipient>\r\n<Number>+441111</Number>\r\n</Recipient>\r\n",
        "<Sender>\r\n<Number>+442222</Number>\r\n</Sender>\r\n", "<Date>2026-12-17T18:05:09Z</Date>\r\n",
        "<MMStatus>Rejected</MMStatus>\r\n<StatusText>Rejected</StatusText>\r\n</DeliveryReportReq>"}},
      {Mm7RequestKind::DeliveryReportReq, "MM7Schema=" + kBase + "REL-5-MM7-1-0\r\n",
       {"<MessageID>remote-x2Fx-1</MessageID>", "<Number>441111</Number>", "<Date>"}},
      {Mm7RequestKind::DeliveryReportReq, "MM7Schema=" + kBase + "REL-6-MM7-1-1\r\n",
       {"<TimeStamp>2026-12-17T18:05:09Z</TimeStamp>"}},
      {Mm7RequestKind::DeliveryReportReq, "MM7Schema=" + kBase + "REL-6-MM7-1-5\r\n",
       {"<Date>", "<StatusText>Rejected</StatusText>\r\n<ApplicID>app-9</ApplicID>\r\n</DeliveryReportReq>"}},
      {Mm7RequestKind::ReadReplyReq, "",
       {"<ReadReplyReq xmlns=", "<TimeStamp>2026-12-17T18:05:09Z</TimeStamp>",
        "<MMStatus>Indeterminate</MMStatus>\r\n<StatusText>Indeterminate</StatusText>\r\n</ReadReplyReq>"}},
  };
  for (const Case& c : cases) {
    VASPRouteSettings r = Route(c.settings);
    Mm7Message report = Message(c.kind, delivery);
    report.MessageId = "remote/1";
    report.TransactionId = "0000ABCD-temp@mmsc.test";
    std::string text = BuildMm7Soap(r, report, nullptr);
    EXPECT_EQ(Lint(text), "") << text;
    EXPECT_TRUE(InOrder(text, c.needles, &missing)) << missing << "\n" << text;
    // InOrder can show only that texts are present, so the absence of Date needs its own check.
    if (c.kind == Mm7RequestKind::ReadReplyReq) {
      EXPECT_EQ(text.find("<Date>"), std::string::npos);
    }
  }
  // A sender of the report that is a provider is left out.
  Mm7Message report = Message(Mm7RequestKind::DeliveryReportReq, delivery);
  // A report's Sender element is taken from the batch, so replacing that one entry is enough to
  // make the element disappear.
  report.Batch = {"VASP:prov"};
  EXPECT_EQ(BuildMm7Soap(route, report, nullptr).find("<Sender>"), std::string::npos);
}

// The counter is written as eight upper-case hex digits, so 0xAB becomes 000000AB. With the first
// argument true the time is not used and "-temp" follows the counter; with false the time comes
// first.
TEST(Mm7Request, TransactionIds) {
  EXPECT_EQ(MakeMm7TransactionId(true, Time(), 0xAB, "h.example"), "000000AB-temp@h.example");
  EXPECT_EQ(MakeMm7TransactionId(false, Time(), 0xABCDEF12, "h.example"), "20261217180509-ABCDEF12@h.example");
}

// The body as Python's email package splits it: one line per part, "type
// id length".
std::string SplitBody(const std::string& content_type, const std::string& body) {
  // The Content-Type line turns the body into a complete mail file, which Python opens in binary
  // mode so that line ends and zero bytes arrive unchanged. The first output line lists the
  // parser's defects, "[]" when there are none. Each nesting level adds one space of indent, and a
  // multipart container prints "-" because it has no payload of its own to decode.
  testsupport::TempDir dir;
  testsupport::WriteFileText(dir.File("m.eml"), "Content-Type: " + content_type + "\r\n\r\n" + body);
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"python3", "-c",
       "import email,sys\n"
       "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
       "def walk(p,d):\n"
       "  for q in p.get_payload():\n"
       "    b=q.get_payload(decode=True)\n"
       "    print(d*' '+q.get_content_type(),q.get('Content-ID',''),len(b) if b is not None else '-')\n"
       "    if q.is_multipart(): walk(q,d+1)\n"
       "print(m.defects)\n"
       "walk(m,0)\n",
       dir.File("m.eml")});
  // EXPECT is used because ASSERT can return only from a void function; on failure the partial
  // output still reaches the caller.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(Mm7Request, MultipartBodyTwoLevelsAndSingleLevel) {
  std::vector<uint8_t> pdu = BuildMmsPdu(kMessage);
  std::string soap = "<?xml version=\"1.0\"?><a/>";
  std::string body;
  const std::string boundary = "---mime-boundary-0000ABCD.00001234";
  // With these flags the MMS parts sit in a multipart of their own. Its id mms_cid is the one the
  // SOAP text's Content element refers to.
  ASSERT_TRUE(BuildMm7Body(pdu.data(), pdu.size(), soap, boundary, false, false, false, &body));
  std::string type = "multipart/related; boundary=\"" + boundary + "\"; type=\"text/xml\"; start=\"<mm7_msg>\"";
  std::string parts = SplitBody(type, body);
  // The two spaces before 11 and 10 surround an empty Content-ID. The image's length of 10 also
  // shows that its zero bytes did not cut the part short.
  EXPECT_NE(parts.find("[]\ntext/xml <mm7_msg> " + std::to_string(soap.size()) + "\nmultipart/related <mms_cid> -\n"
                       " text/plain  11\n image/gif  10\n"),
            std::string::npos)
      << parts << body;

  // Here the parts stand beside the SOAP text with no inner container, hence no indent, and the
  // SOAP part's id changes to mm7-submit. The content type above can be reused because Python
  // splits by the boundary alone.
  ASSERT_TRUE(BuildMm7Body(pdu.data(), pdu.size(), soap, boundary, true, true, false, &body));
  parts = SplitBody(type, body);
  EXPECT_NE(parts.find("[]\ntext/xml <mm7-submit> " + std::to_string(soap.size()) + "\ntext/plain  11\nimage/gif  10\n"),
            std::string::npos)
      << parts << body;

  // No Content-Type field: nothing to send.
  std::vector<uint8_t> bare = BuildMmsPdu(R"({"headers": [["X-Mms-Message-Type", "m-send-req"],
      ["X-Mms-Transaction-Id", "T1"], ["X-Mms-MMS-Version", "1.2"]]})");
  EXPECT_FALSE(BuildMm7Body(bare.data(), bare.size(), soap, boundary, false, false, false, &body));
}

TEST(Mm7Request, HeaderBlock) {
  Mm7HeaderInput in;
  // The path has no leading slash; the request line is expected to supply it.
  in.Path = "mm7/in";
  in.HostPort = "vasp.example:8080";
  in.ContentLength = 42;
  // A report has no MMS parts, so its content type is plain text/xml and no boundary is needed.
  // KeepAlive has not been set yet, which accounts for the Connection: close line.
  in.Report = true;
  EXPECT_EQ(BuildMm7HeaderBlock(in),
            "POST /mm7/in HTTP/1.1\r\nHost: vasp.example:8080\r\nSOAPAction: \"\"\r\nContent-Length: 42\r\n"
            "Content-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\n\r\n");
  in.Report = false;
  in.KeepAlive = true;
  in.Boundary = "b1";
  // The value is a complete header line with its own line end, and it is placed straight after the
  // request line.
  in.Authorization = "Authorization: Basic dTpw\r\n";
  // An empty line would end the header block early, so the one in the middle must vanish. The lone
  // carriage return is dropped without starting a new line, which joins the pieces around it into
  // HostX.
  in.ExtraHeader = "X-One: 1\r\n\r\nX-Two: 2\r\nHost\rX: evil";
  EXPECT_EQ(BuildMm7HeaderBlock(in),
            "POST /mm7/in HTTP/1.1\r\nAuthorization: Basic dTpw\r\nHost: vasp.example:8080\r\nSOAPAction: \"\"\r\n"
            "Content-Length: 42\r\nContent-Type: multipart/related; boundary=\"b1\"; type=\"text/xml\"; "
            "start=\"<mm7_msg>\"\r\nX-One: 1\r\nX-Two: 2\r\nHostX: evil\r\n\r\n");
  // For the first hop the start parameter is written without angle brackets, unlike mm7_msg above.
  in.FirstHop = true;
  EXPECT_NE(BuildMm7HeaderBlock(in).find("start=\"mm7-submit\"\r\n"), std::string::npos);
}

// ---- Answers --------------------------------------------------------------------------

std::string Soap(const std::string& inner) {
  // Content-Length is computed from the text, so the answer is consistent whatever the case puts
  // inside. It is HTTP/1.1 with no Connection header, which is why cases built here expect
  // PeerCloses to be false. The inner elements may carry the mm7 prefix or none.
  std::string xml = "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                    "<env:Body><mm7:SubmitRsp xmlns:mm7=\"urn:x\">" + inner + "</mm7:SubmitRsp></env:Body></env:Envelope>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml;
}

TEST(Mm7Answer, Rules) {
  const char* success = "1000";
  // The blank before 4006 is deliberate: a case below returns that code and must still be found in
  // the list.
  const char* retry = "2001,4000, 4006,4007";
  // An answer counts as delivered with a code from the success list or, when it has no code, with
  // a message id. Codes on the retry list are tried again, 3003 has an outcome of its own, and the
  // rest are rejected. The rejection text shows how whitespace is treated: the line break in
  // "Bad\r\nsender" becomes one space, while the blank after the closing p tag is lost. An
  // HTTP/1.0 answer or a Connection: close header sets PeerCloses.
  struct Case {
    std::string response;
    bool report, old_ids;
    Mm7Outcome outcome;
    const char* text;
    const char* id;
    bool closes;
  } cases[] = {
      {Soap("<mm7:Status><mm7:StatusCode>1000</mm7:StatusCode></mm7:Status><mm7:MessageID>r-1</mm7:MessageID>"),
       false, false, Mm7Outcome::Delivered, "", "r-1", false},
      {Soap("<MessageID>r-x40x-1</MessageID>"), false, true, Mm7Outcome::Delivered, "", "r@1", false},
      {Soap("<MessageID>r-x40x-1</MessageID>"), false, false, Mm7Outcome::Delivered, "", "r-x40x-1", false},
      {Soap("<Status><StatusCode>1000</StatusCode></Status><MessageID></MessageID>"), false, false,
       Mm7Outcome::Delivered, "", "", false},
      {Soap("<Status><StatusCode>4006</StatusCode></Status>"), false, false, Mm7Outcome::Retry,
       "MM7 Retry Pending - MM7 returned StatusCode=4006", "", false},
      {Soap("<Status><StatusCode>2007</StatusCode><StatusText>Bad\r\nsender</StatusText>"
            "<Details><p>Unknown</p> number</Details></Status>"),
       false, false, Mm7Outcome::Rejected,
       "FAILED - MM7 returned StatusCode=2007;StatusText=\"Bad sender\";Details=\"Unknownnumber\"", "", false},
      {Soap("<Status><StatusCode>3003</StatusCode></Status>"), false, false, Mm7Outcome::TooManyRecipients,
       "MM7 - got status code 3003 - multiple recipients not supported", "", false},
      {Soap("<Status><StatusCode/></Status>"), false, false, Mm7Outcome::Rejected,
       "FAILED - MM7 returned StatusCode=", "", false},
      // Reports: any 2xx, whatever the body says.
      {Soap("<Status><StatusCode>4006</StatusCode></Status>"), true, false, Mm7Outcome::Delivered, "", "", false},
      {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", true, false, Mm7Outcome::Delivered, "", "", true},
      {"HTTP/1.0 200 OK\r\n\r\nnot xml at all", false, false, Mm7Outcome::Rejected,
       "FAILED - MM7 returned StatusCode=", "", true},
      {"HTTP/1.1 500 Internal Error\r\nContent-Length: 0\r\n\r\n", false, false, Mm7Outcome::HttpFailure,
       "MM7 - got unknown response - HTTP status - 500 Internal Error", "", false},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n", false, false,
       Mm7Outcome::AuthFailure, "MM7 - got authorization failure", "", false},
      {"garbage", false, false, Mm7Outcome::HttpFailure, "MM7 - got unknown response - HTTP status - ", "", false},
      {"", false, false, Mm7Outcome::HttpFailure, "MM7 - got unknown response - HTTP status - ", "", false},
  };
  for (const Case& c : cases) {
    // The trace prints the raw answer with a failing check, since the rows have no names.
    SCOPED_TRACE(c.response);
    Mm7Answer a = ReadMm7Answer(c.response.data(), c.response.size(), c.report, c.old_ids, success, retry);
    EXPECT_EQ(a.Outcome, c.outcome);
    EXPECT_EQ(a.FailureText, c.text);
    EXPECT_EQ(a.MessageId, c.id);
    EXPECT_EQ(a.PeerCloses, c.closes);
  }
  // A proxy's challenge; a success code of the route's own list.
  std::string proxy = "HTTP/1.1 407 Proxy\r\nProxy-Authenticate: Digest realm=\"p\"\r\n\r\n";
  // The challenge is kept as the header's bare value, without its name, and the flag records that
  // it came from Proxy-Authenticate.
  Mm7Answer a = ReadMm7Answer(proxy.data(), proxy.size(), false, false, success, retry);
  EXPECT_TRUE(a.ProxyChallenge);
  EXPECT_EQ(a.Challenge, "Digest realm=\"p\"");
  std::string code = Soap("<StatusCode>2001</StatusCode>");
  // The status code is found without an enclosing Status element. 2001 is on the retry list used
  // above, but what counts is the lists passed with this call.
  EXPECT_EQ(ReadMm7Answer(code.data(), code.size(), false, false, "1000,2001", "").Outcome, Mm7Outcome::Delivered);
  // A 10 MB answer is read through; its id at the end still counts.
  std::string huge = Soap("<Padding>" + std::string(10 * 1024 * 1024, 'p') + "</Padding><MessageID>late</MessageID>");
  // There is no status code here, so the outcome rests on the id alone; a reader that stopped
  // early would miss it and reject the answer.
  a = ReadMm7Answer(huge.data(), huge.size(), false, false, success, retry);
  EXPECT_EQ(a.Outcome, Mm7Outcome::Delivered);
  EXPECT_EQ(a.MessageId, "late");
  // Unbalanced and self-closing tags, ">" inside quoted values.
  std::string odd = Soap("<Status a='x>y'><StatusCode>2007</StatusCode><StatusText/><Details><b>open</Details>");
  // The quoted ">" must not end the Status tag, and the unclosed b must not swallow the end of
  // Details. The self-closing StatusText is reported as an empty quoted value, whereas the cases
  // without that element omit its clause altogether.
  a = ReadMm7Answer(odd.data(), odd.size(), false, false, success, retry);
  EXPECT_EQ(a.Outcome, Mm7Outcome::Rejected);
  EXPECT_EQ(a.FailureText, "FAILED - MM7 returned StatusCode=2007;StatusText=\"\";Details=\"open\"");
  // Over-long texts are cut.
  std::string big = Soap("<StatusCode>2007</StatusCode><StatusText>" + std::string(2000, 'x') + "</StatusText>");
  a = ReadMm7Answer(big.data(), big.size(), false, false, success, retry);
  // The 2000 characters exceed both limits, so each text ends up exactly at its own maximum. The
  // failure text is measured with its prefix included.
  EXPECT_EQ(a.FailureText.size(), kMm7FailureTextMax);
  EXPECT_EQ(a.StatusText.size(), kMm7StatusTextMax);
}

// Entries are compared whole and without regard to case, so 400 does not match 4000. A space after
// a comma is skipped, but one before it stays part of the entry, which makes "2001 " differ from
// 2001. An empty code matches an empty list but not a list that has entries.
TEST(Mm7Answer, CodeLists) {
  EXPECT_TRUE(IsCodeInList("2001,4000,4006,4007", "4006"));
  EXPECT_TRUE(IsCodeInList("a, B", "b"));
  EXPECT_FALSE(IsCodeInList("2001,4000", "400"));
  EXPECT_FALSE(IsCodeInList("2001 ,4000", "2001"));
  EXPECT_TRUE(IsCodeInList("", ""));
  EXPECT_FALSE(IsCodeInList("1000", ""));
}

}  // namespace
