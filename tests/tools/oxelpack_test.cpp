// oxelpack, the MMS compiler: header files of every kind the system writes,
// compiled and read back by Wireshark's WSP and mmse dissectors (the PDU
// inside a connectionless push, tests/peers/mmse_view.py); and the header
// files it must refuse, which leave no PDU behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

using testsupport::TempDir;

// What one run of oxelpack left to check: the finished process and the place where its PDU should
// be. Tests that expect success hand pdu_path to PeerView or read its bytes; the refusal test
// checks that nothing exists there.
struct Compiled {
  testsupport::ProcessResult run;
  // Worked out from the header file's name, so it is set even when the run failed and no file was
  // written.
  std::string pdu_path;
};

// Writes text as the header file name in dir and runs oxelpack on it. The exit code is left for
// the caller to judge, since some tests want a refusal. Part files must already be in dir, because
// the program runs before this returns. A failed write is reported with EXPECT_TRUE, as the ASSERT
// macros can only be used in functions that return void.
Compiled Compile(const TempDir& dir, const std::string& name, const std::string& text) {
  std::string header = dir.File(name);
  EXPECT_TRUE(testsupport::WriteFileText(header, text));
  Compiled c;
  c.run = testsupport::RunProcess({testsupport::BinDir() + "/oxelpack", header});
  // Replaces the last extension: "0000C0DE.hdr" gives "0000C0DE.MMS". The name needs a dot of its
  // own, otherwise rfind would settle on a dot in a folder name or find none.
  c.pdu_path = header.substr(0, header.rfind('.')) + ".MMS";
  return c;
}

// Runs the viewer script on the PDU and splits its standard output into lines. When the script
// fails, the failure is recorded and the lines printed so far are still returned, so the caller's
// own checks go on to show what is missing.
std::vector<std::string> PeerView(const std::string& pdu_path) {
  testsupport::ProcessResult r =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mmse_view.py", "pdu", pdu_path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    // A last line without a newline is kept too. Output that ends in a newline gives no extra
    // empty line, because start then equals the size and the loop stops.
    if (end == std::string::npos) end = r.out.size();
    lines.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Two upper-case digits a byte, the form in which the expected lines give octets such as "8C80".
// NUL bytes are converted like others, since the loop runs over the string's full length.
std::string Hex(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: where char is signed, 0xC3 would be negative and c >> 4 would
  // index in front of the table. As it is, 0xC3 gives 12 and 3, so "C3".
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A field of an Encoded-string-value in its long form: code, value length,
// the charset's short integer, the text and its NUL.
std::string EncodedField(uint8_t code, uint8_t charset, const std::string& text) {
  // The length counts the charset octet and the closing NUL besides the text: the 10 bytes of
  // "Café menu" in utf-8 give 12, so the field starts 96 0C EA. One octet holds a WSP value length
  // only up to 30, so text may have at most 28 bytes here. The braces build the string from the
  // three octets as they are.
  return Hex(std::string{static_cast<char>(code), static_cast<char>(text.size() + 2), static_cast<char>(charset)}) +
         Hex(text) + "00";
}

// Puts the viewer's lines back together for failure messages, so that a missing line can be judged
// against the whole view.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// A line matches an expected one that it starts with; "\t*\t" in the
// expected line stands for any shown value, the octets after it must end the
// line.
bool Matches(const std::string& line, const std::string& want) {
  // No size check is needed for the plain prefix form: compare on a shorter line just gives a
  // difference. An expected line that ends in a tab, such as the one for mmse.subject, accepts
  // whatever value follows.
  size_t star = want.find("\t*\t");
  if (star == std::string::npos) return line.compare(0, want.size(), want) == 0;
  // Both halves keep their tab: "field\tmmse.subject\t*\t960C" splits into "field\tmmse.subject\t"
  // and "\t960C". The octets therefore have to fill a column from its start and cannot match the
  // end of a longer run.
  std::string head = want.substr(0, star + 1), tail = want.substr(star + 2);
  // The length test comes first for two reasons: head and tail may not share a tab, and
  // line.size() - tail.size() would wrap round on a shorter line, making compare throw.
  return line.size() >= head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
         line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// Each expected line matches one of the peer's lines, in the same order.
void ExpectInOrder(const std::vector<std::string>& seen, const std::vector<std::string>& expected,
                   const std::string& what) {
  // Index of the first line not yet used up. A matched line is passed over for good, so two equal
  // expected lines need two lines in the view.
  size_t at = 0;
  for (const std::string& want : expected) {
    // Lines that match nothing are skipped, so a case lists just the lines it cares about.
    // Unwanted extra lines have to be caught by the absent prefixes and the count of data lines.
    size_t found = at;
    while (found < seen.size() && !Matches(seen[found], want)) ++found;
    EXPECT_LT(found, seen.size()) << what << ": missing or out of order: " << want << "\n" << Joined(seen);
    // After a miss the position stays where it was, so the remaining expected lines are still
    // looked for and one missing line doesn't make them all fail.
    if (found < seen.size()) at = found + 1;
  }
}

// Used to show that something is absent: a count of 0 for "content_type" means that the PDU was
// shown without a body.
size_t CountStarting(const std::vector<std::string>& seen, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& line : seen)
    if (line.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

// A file that the header text refers to, written before oxelpack runs. The path uses "/" even
// where the header line has "\", as in "0000A1B2\logo.gif", and names one folder at most, since
// the test creates a single level.
struct Part {
  std::string path;  // relative to the header file's folder
  std::string data;
};

// One header file and what the viewer must show for it. The entries in Cases() are filled by
// position, so the order of the fields matters. The number of parts is also checked, as the number
// of data lines the viewer must print.
struct Case {
  std::string name;
  std::string header;
  std::vector<Part> parts;
  // Compared with Matches, so each entry is a prefix or has the "\t*\t" form.
  std::vector<std::string> expected;  // peer lines, in order
  std::vector<std::string> absent;    // prefixes that must not appear
};

const std::string kText = "Hello \xC3\xA9t\xC3\xA9\n";
const std::string kSmil =
    "<smil><body><par dur=\"3s\"><text src=\"body.txt\" region=\"Text\"/><img src=\"logo.gif\"/></par></body></smil>";
// The length is given because the bytes contain NULs: built from the literal alone, the string
// would stop after 7 of its 13 bytes. The same holds for kJpeg, which would stop after 4 of 11.
const std::string kGif = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13);
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);

// The expected lines follow the PDU's order, not the header file's: the message type, transaction
// id and version come before To, and a SMIL part listed last becomes part 1 and makes the body
// multipart.related. Without SMIL the body is multipart.mixed, even where the header's own
// Content-Type says related. A bare number gains "/TYPE=PLMN", and a part's location loses its
// folder. Literals such as "\x9F" "e" are split because e would otherwise be read as another hex
// digit.
std::vector<Case> Cases() {
  return {
      // The composer's form: recipients with their route, version Auto,
      // the text part first, a fetched image without a type, SMIL last.
      {"composed send request",
       "X-MMS-Message-type: m-send-req\r\n"
       "To: +4712345678/TYPE=PLMN\r\n"
       "Bcc: 4798765432/TYPE=PLMN\r\n"
       "X-MMS-MMS-Version: Auto\r\n"
       "X-MMS-Transaction-ID: 0000BEEF\r\n"
       "Subject: =?utf-8?Q?Caf=C3=A9 menu?=\r\n"
       "From: +4711111111\r\n"
       "X-MMS-Delivery-Report: Yes\r\n"
       "X-MMS-Read-Reply: No\r\n"
       "X-MMS-Priority: High\r\n"
       "X-MMS-Message-Class: Personal\r\n"
       "X-QorMMS-Content-Location: body.txt;text/plain;charset=utf-8\r\n"
       "X-QorMMS-Content-Location: 0000A1B2\\logo.gif\r\n"
       "X-QorMMS-Content-Location: pres.smil;application/smil;charset=utf-8\r\n",
       {{"body.txt", kText}, {"0000A1B2/logo.gif", kGif}, {"pres.smil", kSmil}},
       {"field\tmmse.message_type\tm-send-req\t8C80",
        "field\tmmse.transaction_id\t0000BEEF",
        "field\tmmse.mms_version\t1.0\t8D90",
        "field\tmmse.to\t+4712345678/TYPE=PLMN",
        "field\tmmse.bcc\t4798765432/TYPE=PLMN",
        "field\tmmse.subject\t",
        "field\tmmse.from\t+4711111111/TYPE=PLMN",
        "field\tmmse.delivery_report\tYes",
        "field\tmmse.read_report\tNo",
        "field\tmmse.priority\tHigh",
        "field\tmmse.message_class.id\tPersonal",
        "content_type\tapplication/vnd.wap.multipart.related; type=application/smil; Start=<pres.smil>",
        "part\t1\ttype\tapplication/smil; charset=UTF-8; Name=pres.smil",
        "part\t1\tlocation\tpres.smil",
        "part\t1\tid\t\"<pres.smil>\"",
        "part\t1\tdata\t" + Hex(kSmil),
        "part\t2\ttype\ttext/plain; charset=UTF-8; Name=body.txt",
        "part\t2\tdata\t" + Hex(kText),
        "part\t3\ttype\timage/gif; Name=logo.gif",
        "part\t3\tlocation\tlogo.gif",
        "part\t3\tdata\t" + Hex(kGif)},
       {}},
      // The same subject as an encoded word travels as an Encoded-string-value in utf-8.
      {"encoded subject octets",
       "X-MMS-Message-type: m-send-req\r\nSubject: =?utf-8?Q?Caf=C3=A9_menu?=\r\n",
       {},
       {"field\tmmse.subject\t*\t" + EncodedField(0x96, 0xEA, "Caf\xC3\xA9 menu"),
        "content_type\tapplication/vnd.wap.multipart.mixed"},
       {}},
      // An 8-bit subject without encoding is taken as utf-8; an
      // iso-8859-1 encoded word keeps its charset.
      {"eight-bit subject and retrieve text",
       "Message-type: m-retrieve-conf\r\nMMS-version: 1.1\r\nSubject: Gr\xC3\xBC\xC3\x9F" "e\r\n"
       "X-Mms-Retrieve-Status: Error-permanent-message-not-found\r\n"
       "X-Mms-Retrieve-Text: =?iso-8859-1?Q?D=E9j=E0?=\r\n",
       {},
       {"field\tmmse.message_type\tm-retrieve-conf",
        "field\tmmse.mms_version\t1.1",
        "field\tmmse.subject\t*\t" + EncodedField(0x96, 0xEA, "Gr\xC3\xBC\xC3\x9F" "e"),
        "field\tmmse.retrieve_status\tPermanent: Message not found\t99E2",
        "field\tmmse.retrieve_text\t*\t" + EncodedField(0x9A, 0x84, "D\xE9j\xE0")},
       {}},
      // The MMSC's stored form: short names, the VASP note, a part folder
      // written with "\", a Content-ID line and an X- part header, no SMIL.
      {"stored retrieved message",
       "X-QorMMS-Received-From-VASP: shop\r\n"
       "From: +4722222222/TYPE=PLMN\r\n"
       "To: +4733333333/TYPE=PLMN\r\n"
       "CC: friend@example.com\r\n"
       "Message-type: m-retrieve-conf\r\n"
       "Transaction-id: T1\r\n"
       "MMS-version: 1.2\r\n"
       "Message-id: 20261217-0001\r\n"
       "Date: Thu, 17 Dec 2026 10:11:12 GMT\r\n"
       "Message-class: Informational\r\n"
       "Priority: normal\r\n"
       "Read-reply: Yes\r\n"
       "Delivery-report: No\r\n"
       "Subject: plain words\r\n"
       "X-Mms-Retrieve-Status: Ok\r\n"
       "Content-Type: application/vnd.wap.multipart.related\r\n"
       "X-QorMMS-Content-Location: a1b2\\photo.jpg;image/jpeg\r\n"
       "X-QorMMS-Content-ID: <cam01>\r\n"
       "X-QorMMS-Content-Header: X-Camera: front\r\n"
       "X-QorMMS-Content-Location: a1b2\\unk2.txt;text/plain;charset=iso-8859-1\r\n",
       {{"a1b2/photo.jpg", kJpeg}, {"a1b2/unk2.txt", "caf\xE9"}},
       {"field\tmmse.message_type\tm-retrieve-conf",
        "field\tmmse.transaction_id\tT1",
        "field\tmmse.mms_version\t1.2",
        "field\tmmse.from\t+4722222222/TYPE=PLMN",
        "field\tmmse.to\t+4733333333/TYPE=PLMN",
        "field\tmmse.cc\tfriend@example.com",
        "field\tmmse.message_id\t20261217-0001",
        "field\tmmse.date\tDec 17, 2026 10:11:12",
        "field\tmmse.message_class.id\tInformational",
        "field\tmmse.priority\tNormal",
        "field\tmmse.read_report\tYes",
        "field\tmmse.delivery_report\tNo",
        "field\tmmse.subject\tplain words",
        "field\tmmse.retrieve_status\tOk",
        "content_type\tapplication/vnd.wap.multipart.mixed",
        "part\t1\ttype\timage/jpeg; Name=photo.jpg",
        "part\t1\tid\t\"<cam01>\"",
        "part\t1\theader\tX-Camera: front",
        "part\t1\tdata\t" + Hex(kJpeg),
        "part\t2\ttype\ttext/plain; charset=ISO-8859-1; Name=unk2.txt",
        "part\t2\tdata\t" + Hex("caf\xE9")},
       {"field\tmmse.shop", "part\t3"}},
      // A notification as client header text gives it: no Content-Type, no body.
      {"notification",
       "X-Mms-Message-Type: m-notification-ind\r\n"
       "X-Mms-Transaction-ID: 0000002A\r\n"
       "X-Mms-MMS-Version: 1.0\r\n"
       "From: Insert-address-token\r\n"
       "Subject: (no subject)\r\n"
       "X-Mms-Message-Class: Auto\r\n"
       "X-Mms-Message-Size: 30000\r\n"
       "X-Mms-Expiry: 604800\r\n"
       "X-Mms-Content-Location: http://mms.example.com/m/1.mms\r\n",
       {},
       {"field\tmmse.message_type\tm-notification-ind",
        "field\tmmse.transaction_id\t0000002A",
        "field\tmmse.mms_version\t1.0",
        "field\tmmse.from\t<insert address>\t890181",
        "field\tmmse.subject\t(no subject)",
        "field\tmmse.message_class.id\tAuto",
        "field\tmmse.message_size\t30000\t8E027530",
        "field\tmmse.expiry.rel\t604800",
        "field\tmmse.content_location\thttp://mms.example.com/m/1.mms"},
       {"content_type"}},
      // Reports and answers, the number forms of listed values, dates in
      // both time-value forms, and version Auto raised by a 1.3 field.
      {"delivery report",
       "Message-type: m-delivery-ind\r\nMMS-version: 1.0\r\nMessage-id: abc@mmsc\r\n"
       "To: 4744444444\r\nDate: 1000000000\r\nStatus: Retrieved\r\n",
       {},
       {"field\tmmse.message_type\tm-delivery-ind", "field\tmmse.message_id\tabc@mmsc",
        "field\tmmse.to\t4744444444/TYPE=PLMN", "field\tmmse.date\tSep  9, 2001 01:46:40",
        "field\tmmse.status\tRetrieved"},
       {"content_type"}},
      {"send confirmation",
       "X-Mms-Message-Type: m-send-conf\r\nX-Mms-Transaction-Id: 7\r\nX-Mms-MMS-Version: 1.2\r\n"
       "X-Mms-Response-Status: Error-permanent-service-denied\r\nX-Mms-Response-Text: no credit\r\n",
       {},
       {"field\tmmse.message_type\tm-send-conf", "field\tmmse.response_status\tPermanent: Service denied\t92E1",
        "field\tmmse.response_text\tno credit"},
       {}},
      {"auto version with applic-id",
       "X-MMS-Message-type: m-send-req\r\nX-MMS-MMS-Version: Auto\r\nX-MMS-Transaction-ID: 1\r\n"
       "X-Mms-Delivery-Time: Fri, 01 Jan 2027 00:00:00 GMT\r\nX-MMS-Applic-ID: game1\r\n"
       "X-MMS-Reply-Applic-ID: reply7\r\n",
       {},
       {"field\tmmse.mms_version\t1.3\t8D93", "field\tmmse.delivery_time.abs\tJan  1, 2027 00:00:00",
        // This dissector shows the 1.3 application ids undecoded.
        "field\tmmse.header.string\t*\tB7" + Hex("game1") + "00",
        "field\tmmse.header.string\t*\tB8" + Hex("reply7") + "00"},
       {}},
  };
}

TEST(OxelPack, CompilesHeaderFilesThatTheDissectorReadsBack) {
  for (const Case& c : Cases()) {
    // A new folder for each case, so that neither parts nor a PDU from an earlier case can make
    // this one pass.
    TempDir dir;
    for (const Part& part : c.parts) {
      size_t slash = part.path.rfind('/');
      // The result is ignored on purpose of the loop's shape: two parts may share a folder, as the
      // two under a1b2 do, and the second mkdir then finds it there. A folder that really could
      // not be made shows up in the write below.
      if (slash != std::string::npos) mkdir(dir.File(part.path.substr(0, slash)).c_str(), 0770);
      ASSERT_TRUE(testsupport::WriteFileText(dir.File(part.path), part.data));
    }
    Compiled compiled = Compile(dir, "0000C0DE.hdr", c.header);
    // The case can't be judged without a PDU, so a failure here ends the whole test and later
    // cases are not run.
    ASSERT_EQ(compiled.run.exit_code, 0) << c.name << ": " << compiled.run.err;
    ASSERT_TRUE(testsupport::FileExists(compiled.pdu_path)) << c.name;
    std::vector<std::string> seen = PeerView(compiled.pdu_path);
    ExpectInOrder(seen, c.expected, c.name);
    for (const std::string& absent : c.absent) EXPECT_EQ(CountStarting(seen, absent), 0u) << c.name << ": " << absent;
    // ExpectInOrder passes over lines it was not asked for, so a part sent twice or added would go
    // unseen. Counting the data lines ties the body to the case: two for the stored message, none
    // for the notification.
    size_t data_lines = 0;
    for (const std::string& line : seen)
      if (line.compare(0, 5, "part\t") == 0 && line.find("\tdata\t") != std::string::npos) ++data_lines;
    EXPECT_EQ(data_lines, c.parts.size()) << c.name;
  }
}

// Every message type by its name, the type first in the PDU.
TEST(OxelPack, EveryMessageTypeIsCompiled) {
  // The order is part of the test: the name at index i must be compiled to octet 0x80 + i, from
  // 0x80 for m-send-req through 0x84 for m-retrieve-conf to 0x93 for m-mbox-descr. A name put in
  // the middle shifts the octets expected for those after it.
  const char* const types[] = {
      "m-send-req",        "m-send-conf",        "m-notification-ind", "m-notifyresp-ind",  "m-retrieve-conf",
      "m-acknowledge-ind", "m-delivery-ind",     "m-read-rec-ind",     "m-read-orig-ind",   "m-forward-req",
      "m-forward-conf",    "m-mbox-store-req",   "m-mbox-store-conf",  "m-mbox-view-req",   "m-mbox-view-conf",
      "m-mbox-upload-req", "m-mbox-upload-conf", "m-mbox-delete-req",  "m-mbox-delete-conf", "m-mbox-descr"};
  int octet = 0x80;
  for (const char* type : types) {
    TempDir dir;
    Compiled compiled = Compile(dir, "t.hdr", std::string("X-Mms-Message-Type: ") + type + "\r\nX-Mms-Transaction-ID: T\r\n");
    ASSERT_EQ(compiled.run.exit_code, 0) << type << compiled.run.err;
    std::string pdu;
    ASSERT_TRUE(testsupport::ReadFileText(compiled.pdu_path, &pdu));
    // Must stop the test when it fails, as the two checks below index the first two bytes.
    ASSERT_GE(pdu.size(), 2u);
    // The cast is needed where char is signed: the byte would otherwise compare as a negative
    // number and never equal 0x8C.
    EXPECT_EQ(static_cast<uint8_t>(pdu[0]), 0x8C) << type;
    EXPECT_EQ(static_cast<uint8_t>(pdu[1]), octet) << type;
    ++octet;
  }
  // The dissector names the types it knows in the pushes it reads.
  TempDir dir;
  // The header gives no version, and the view is still expected to show 1.0.
  Compiled compiled = Compile(dir, "t.hdr", "Message-type: m-acknowledge-ind\r\nTransaction-id: A1\r\nReport-allowed: No\r\n");
  ASSERT_EQ(compiled.run.exit_code, 0) << compiled.run.err;
  ExpectInOrder(PeerView(compiled.pdu_path),
                {"field\tmmse.message_type\tm-acknowledge-ind", "field\tmmse.transaction_id\tA1",
                 "field\tmmse.mms_version\t1.0", "field\tmmse.report_allowed\tNo"},
                "acknowledgement");
}

TEST(OxelPack, RefusesBadHeaderFilesAndLeavesNoPdu) {
  struct Bad {
    std::string name;
    std::string header;
    std::string why;  // part of the error line
  };
  const std::string head = "X-MMS-Message-type: m-send-req\r\n";
  const Bad cases[] = {
      {"parent folder", head + "X-QorMMS-Content-Location: ../secret.txt;text/plain\r\n", "not inside"},
      {"parent folder with backslash", head + "X-QorMMS-Content-Location: sub\\..\\..\\secret.txt\r\n", "not inside"},
      {"absolute path", head + "X-QorMMS-Content-Location: /etc/passwd;text/plain\r\n", "not inside"},
      {"link out", head + "X-QorMMS-Content-Location: out.txt;text/plain\r\n", "not inside"},
      {"missing part", head + "X-QorMMS-Content-Location: nothere.txt;text/plain\r\n", "cannot be found"},
      {"no message type", "Subject: hello\r\n", "no message type"},
      {"unknown priority", head + "X-MMS-Priority: Urgent\r\n", "Urgent"},
      {"bad version", head + "X-MMS-MMS-Version: 9.9\r\n", "9.9"},
      {"bad date", head + "Date: yesterday\r\n", "yesterday"},
      {"no colon", head + "Subject hello\r\n", "line 2"},
      {"Content-ID before parts", head + "X-QorMMS-Content-ID: <x>\r\n", "line 2"},
      {"unknown charset", head + "Subject: =?klingon?Q?x?=\r\n", "klingon"},
      {"two message types", head + head, "twice"},
  };
  for (const Bad& c : cases) {
    TempDir outside;
    // The target of the link out.txt really exists, so "not inside" can't be the result of a file
    // that is merely absent. That is kept apart as the "missing part" case with its own error
    // text.
    ASSERT_TRUE(testsupport::WriteFileText(outside.File("secret.txt"), "secret"));
    TempDir dir;
    // Gives the path "sub\..\..\secret.txt" a real folder to pass through before it climbs out of
    // dir.
    mkdir(dir.File("sub").c_str(), 0770);
    ASSERT_EQ(symlink(outside.File("secret.txt").c_str(), dir.File("out.txt").c_str()), 0);
    Compiled compiled = Compile(dir, "0000BAD0.hdr", c.header);
    EXPECT_NE(compiled.run.exit_code, 0) << c.name;
    EXPECT_NE(compiled.run.err.find(c.why), std::string::npos) << c.name << ": " << compiled.run.err;
    // Exactly one line on standard error: the reason is reported once, with no further messages
    // after it.
    EXPECT_EQ(std::count(compiled.run.err.begin(), compiled.run.err.end(), '\n'), 1) << c.name;
    EXPECT_FALSE(testsupport::FileExists(compiled.pdu_path)) << c.name;
  }
}

// Checks that just an extension of the file name itself is replaced. The folder "a.b" has a dot,
// so a search through the whole path would turn "a.b/noext" into "a.MMS". Compile names its PDU by
// such a search, which is why this test runs the program directly.
TEST(OxelPack, NamesItsOutputAfterTheHeaderFile) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("a.b").c_str(), 0770), 0);
  const std::string header = "X-Mms-Message-Type: m-notification-ind\r\nX-Mms-Transaction-ID: 1\r\n";
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("a.b/noext"), header));
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("a.b/two.dots.hdr"), header));
  for (const char* name : {"a.b/noext", "a.b/two.dots.hdr"})
    EXPECT_EQ(testsupport::RunProcess({testsupport::BinDir() + "/oxelpack", dir.File(name)}).exit_code, 0) << name;
  EXPECT_TRUE(testsupport::FileExists(dir.File("a.b/noext.MMS")));
  // Only the last extension goes: "two.dots.hdr" keeps its first dot.
  EXPECT_TRUE(testsupport::FileExists(dir.File("a.b/two.dots.MMS")));
  // Without a header file the exit code must be 2, while asking for --help counts as success.
  testsupport::ProcessResult usage = testsupport::RunProcess({testsupport::BinDir() + "/oxelpack"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(testsupport::RunProcess({testsupport::BinDir() + "/oxelpack", "--help"}).exit_code, 0);
}

}  // namespace
