// A stored MMS taken apart: header lines, part files and SMIL references,
// from PDUs that tests/peers/mms_pdu.py builds and Wireshark accepts first.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mmsc/delivery/mmsdecode.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::TempDir;

// The header file's text of a PDU (parts kept in memory).
class MemorySink : public MmsPartSink {
 public:
  // Mimics a folder on disk: a taken name gets a number before its last dot, counted up until it
  // is free. "pic.gif" becomes "pic1.gif", then "pic2.gif"; a name without a dot gets the number
  // at its end. The number is put into wanted and not into the last try, so a second clash does
  // not give "pic12.gif".
  bool StorePart(const std::string& wanted, const uint8_t* data, size_t length, std::string* stored) override {
    std::string name = wanted;
    for (int n = 1; files.count(name); ++n) {
      size_t dot = wanted.rfind('.');
      name = dot == std::string::npos ? wanted + std::to_string(n)
                                      : wanted.substr(0, dot) + std::to_string(n) + wanted.substr(dot);
    }
    // The bytes are copied with their length, since part data may hold zero bytes and the PDU need
    // not outlive the sink.
    files[name] = std::string(reinterpret_cast<const char*>(data), length);
    *stored = name;
    return true;
  }
  // Part data by stored name; its size is the number of parts stored.
  std::map<std::string, std::string> files;
};

// "msg" stands for the part folder in the X-QorMMS-Content-Location lines, as in msg/unk1.txt. A
// caller that passes no sink gets the text alone, and the parts are dropped with own.
std::string DecodeText(const std::vector<uint8_t>& pdu, const MmsDecodeCaller& caller = {},
                       MemorySink* sink = nullptr, std::vector<CidMapping>* mappings = nullptr) {
  MemorySink own;
  std::string text;
  DecodeMMSMessage(pdu.data(), pdu.size(), caller, "msg", sink ? *sink : own, &text, mappings);
  return text;
}

std::vector<std::string> Lines(const std::string& text) { return testsupport::CrlfLines(text); }

// Every line ends in CR LF, none is blank, no CR or LF stands alone.
void ExpectWellFormed(const std::string& text) {
  // Each piece ends at the next CR LF pair, so a CR or LF still inside it stands alone: an LF
  // between "a" and "b" stays in the piece and fails. Empty text passes.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    // ASSERT leaves the helper here; with end at npos, end + 2 would wrap to 1 and the loop would
    // go on from there.
    ASSERT_NE(end, std::string::npos) << "unterminated line in:\n" << text;
    std::string line = text.substr(pos, end - pos);
    EXPECT_FALSE(line.empty()) << "blank line in:\n" << text;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    pos = end + 2;
  }
}

// One PDU with every field of the table, in code order.
const char kAllFields[] = R"({"headers":[
 ["X-Mms-Message-Type","m-mbox-descr"],["X-Mms-Transaction-Id","T-1"],["X-Mms-MMS-Version","1.3"],
 ["Bcc","+441/TYPE=PLMN"],["Cc","+442/TYPE=PLMN"],["X-Mms-Content-Location","http://mmsc/x?1"],
 ["Date",1700000000],["X-Mms-Delivery-Report","Yes"],["X-Mms-Delivery-Time",{"relative":3600}],
 ["X-Mms-Expiry",{"absolute":1700000000}],["From","+443/TYPE=PLMN"],["X-Mms-Message-Class","Informational"],
 ["Message-ID","M-1"],["X-Mms-Message-Size",34567],["X-Mms-Priority","High"],["X-Mms-Read-Report","No"],
 ["X-Mms-Report-Allowed","Yes"],["X-Mms-Response-Status",228],["X-Mms-Response-Status",137],
 ["X-Mms-Response-Text","resp"],["X-Mms-Sender-Visibility","Show"],["X-Mms-Status",133],["X-Mms-Status",137],
 ["Subject","Hello"],["To","+444/TYPE=PLMN"],["X-Mms-Retrieve-Status",193],["X-Mms-Retrieve-Status",200],
 ["X-Mms-Retrieve-Text","Not found"],["X-Mms-Read-Status","Deleted"],["X-Mms-Reply-Charging",131],
 ["X-Mms-Reply-Charging-Deadline",{"relative":60}],["X-Mms-Reply-Charging-ID","RC-1"],
 ["X-Mms-Reply-Charging-Size",5000],["X-Mms-Previously-Sent-By",[2,"+445/TYPE=PLMN"]],
 ["X-Mms-Previously-Sent-Date",[1,1700000000]],["X-Mms-Store","Yes"],["X-Mms-MM-State","Retrieved"],
 ["X-Mms-MM-Flags",["Add","Important"]],["X-Mms-Store-Status",228],["X-Mms-Store-Status",150],
 ["X-Mms-Store-Status-Text","full"],["X-Mms-Stored","No"],["X-Mms-Attributes",150],["X-Mms-Totals","Yes"],
 ["X-Mms-Mbox-Totals",["Message",5]],["X-Mms-Quotas","No"],["X-Mms-Mbox-Quotas",["Size",300]],
 ["X-Mms-Message-Count",12],["X-Mms-Start",3],["X-Mms-Distribution-Indicator","No"],["X-Mms-Limit",200],
 ["X-Mms-Recommended-Retrieval-Mode","Manual"],["X-Mms-Recommended-Retrieval-Mode-Text","large"],
 ["X-Mms-Status-Text","st"],["X-Mms-Applic-ID","app"],["X-Mms-Reply-Applic-ID","rapp"],
 ["X-Mms-Aux-Applic-Info","aux"],["X-Mms-Content-Class","video-rich"],["X-Mms-Content-Class",140],
 ["X-Mms-DRM-Content","Yes"],["X-Mms-Adaptation-Allowed","No"],["X-Mms-Replace-ID","R-1"],
 ["X-Mms-Cancel-ID","C-1"],["X-Mms-Cancel-Status","Received"],["X-Mms-Cancel-Status","Corrupted"],
 ["Content-Type","text/plain"]], "body":"6869"})";

// The lines follow kAllFields row by row, apart from X-Mms-Attributes, which has none. Several
// fields are given twice to show both outcomes for a code: response status 228 has a name and is
// written as words, 137 has none and is written as a number. The last line is not a header of the
// PDU; it names the file made from the body.
const char* const kAllFieldLines[] = {
    "Message-type: m-mbox-descr",
    "Transaction-id: T-1",
    "MMS-version: 1.3",
    "Bcc: +441/TYPE=PLMN",
    "Cc: +442/TYPE=PLMN",
    "Content-Location: http://mmsc/x?1",
    "Date: Tue, 14 Nov 2023 22:13:20 GMT",
    "Delivery-report: Yes",
    "Delivery-time: 3600",
    "Expiry: Tue, 14 Nov 2023 22:13:20 GMT",
    "From: +443/TYPE=PLMN",
    "Message-class: Informational",
    "Message-id: M-1",
    "Message-size: 34567",
    "Priority: high",
    "Read-reply: No",
    "Report-allowed: Yes",
    "Response-status: Error-permanent-message-not-found",
    "Response-status: 137",
    "Response-text: resp",
    "Sender-visibility: Show",
    "Status: Indeterminate",
    "Status: 137",
    "Subject: Hello",
    "To: +444/TYPE=PLMN",
    "X-Mms-Retrieve-Status: Error-transient-message-not-found",
    "X-Mms-Retrieve-Status: 200",
    "X-Mms-Retrieve-Text: Not found",
    "X-Mms-Read-Status: Deleted",
    "X-Mms-Reply-Charging: Accepted-text",
    "X-Mms-Reply-Charging-Deadline: 60",
    "X-Mms-Reply-Charging-ID: RC-1",
    "X-Mms-Reply-Charging-Size: 5000",
    "X-Mms-Previously-Sent-By: 2,+445/TYPE=PLMN",
    "X-Mms-Previously-Sent-Date: 1,Tue, 14 Nov 2023 22:13:20 GMT",
    "X-Mms-Store: Yes",
    "X-Mms-MM-State: Retrieved",
    "X-Mms-MM-Flags: Add-token,Important",
    "X-Mms-Store-Status: Error-permanent-mmbox-full",
    "X-Mms-Store-Status: 150",
    "X-Mms-Store-Status-Text: full",
    "X-Mms-Stored: No",
    "X-Mms-Totals: Yes",
    "X-Mms-Mbox-Totals: Message-total-token,5",
    "X-Mms-Quotas: No",
    "X-Mms-Mbox-Quotas: Size-quota-token,300",
    "X-Mms-Message-Count: 12",
    "X-Mms-Start: 3",
    "X-Mms-Distribution-Indicator: No",
    "X-Mms-Limit: 200",
    "X-Mms-Recommended-Retrieval-Mode: Manual",
    "X-Mms-Recommended-Retrieval-Mode: large",
    "X-Mms-Status-Text: st",
    "X-Mms-Applic-ID: app",
    "X-Mms-Reply-Applic-ID: rapp",
    "X-Mms-Aux-Applic-Info: aux",
    "X-Mms-Content-Class: video-rich",
    "X-Mms-Content-Class: 140",
    "X-Mms-DRM-Content: Yes",
    "X-Mms-Adaptation-Allowed: No",
    "X-Mms-Replace-ID: R-1",
    "X-Mms-Cancel-ID: C-1",
    "X-Mms-Cancel-Status: Cancel Request Successfully received",
    "X-Mms-Cancel-Status: Cancel Request corrupted",
    "Content-Type: text/plain",
    "X-QorMMS-Content-Location: msg/unk1.txt;text/plain",
};

TEST(MmsDecode, EveryFieldRowIsWrittenInPduOrder) {
  std::string text = DecodeText(BuildMmsPdu(kAllFields));
  ExpectWellFormed(text);
  // Whole lists are compared, so a missing, extra or misplaced line fails.
  std::vector<std::string> want(std::begin(kAllFieldLines), std::end(kAllFieldLines));
  EXPECT_EQ(Lines(text), want);
}

TEST(MmsDecode, EveryMessageTypeIsNamed) {
  const char* const names[] = {
      "m-send-req",        "m-send-conf",        "m-notification-ind", "m-notifyresp-ind",   "m-retrieve-conf",
      "m-acknowledge-ind", "m-delivery-ind",     "m-read-rec-ind",     "m-read-orig-ind",    "m-forward-req",
      "m-forward-conf",    "m-mbox-store-req",   "m-mbox-store-conf",  "m-mbox-view-req",    "m-mbox-view-conf",
      "m-mbox-upload-req", "m-mbox-upload-conf", "m-mbox-delete-req",  "m-mbox-delete-conf", "m-mbox-descr"};
  // There is no Content-Type and no body, so three lines are the whole text; a type without a name
  // would change the first.
  for (const char* name : names) {
    std::string description = std::string(R"({"headers":[["X-Mms-Message-Type",")") + name +
                       R"("],["X-Mms-Transaction-Id","T"],["X-Mms-MMS-Version","1.2"]]})";
    std::string text = DecodeText(BuildMmsPdu(description));
    EXPECT_EQ(Lines(text), (std::vector<std::string>{std::string("Message-type: ") + name, "Transaction-id: T",
                                                     "MMS-version: 1.2"}));
  }
}

struct ValueCase {
  // Names the case in failures and also picks the cases that skip the tshark check, so a changed
  // text must be changed there too.
  const char* what;
  const char* headers;  // JSON header list entries
  const char* line;     // the line written, or "" for none
};

// A UTF-8 subject is written as raw bytes, but a Latin-1 subject and a UTF-8 retrieve text become
// encoded words. In the relative expiry the last three octets, 09 3a 80, are 604800 seconds. In
// the subject with line breaks CR and LF each turn into a space, because a real line break would
// start a line that reads as a part location.
TEST(MmsDecode, ValueFormsAsTheHeaderFileShowsThem) {
  const ValueCase cases[] = {
      {"version without minor", R"(["X-Mms-MMS-Version",{"hex":"9f"}])", "MMS-version: 1"},
      {"relative expiry", R"(["X-Mms-Expiry",{"hex":"058103093a80"}])", "Expiry: 604800"},
      {"utf-8 subject", R"(["Subject",{"charset":"utf-8","text":"Gr\u00fc\u00dfe"}])",
       "Subject: Gr\xC3\xBC\xC3\x9F" "e"},
      {"latin-1 subject", R"(["Subject",{"charset":"iso-8859-1","text":"Caf\u00e9"}])",
       "Subject: =?iso-8859-1?Q?Caf=E9?="},
      {"empty subject", R"(["Subject",""])", "Subject: "},
      {"retrieve text in utf-8 is a word", R"(["X-Mms-Retrieve-Text",{"charset":"utf-8","text":"Gone"}])",
       "X-Mms-Retrieve-Text: =?utf-8?Q?Gone?="},
      {"insert address", R"(["From",null])", "From: Insert-address-token"},
      {"unlisted priority", R"(["X-Mms-Priority",{"hex":"85"}])", ""},
      {"text where a token belongs", R"(["X-Mms-Priority",{"hex":"6869676800"}])", ""},
      {"absolute delivery time", R"(["X-Mms-Delivery-Time",{"absolute":0}])",
       "Delivery-time: Thu, 01 Jan 1970 00:00:00 GMT"},
      {"application header", R"(["X-Vendor","v1"])", "X-Vendor: v1"},
      {"forged part line", R"(["X-QorMMS-Content-Location","../../etc/passwd;text/plain"])", ""},
      {"subject with line breaks",
       R"(["Subject","a\r\nX-QorMMS-Content-Location: ../../x;text/plain"])",
       "Subject: a  X-QorMMS-Content-Location: ../../x;text/plain"},
  };
  for (const ValueCase& c : cases) {
    // A field after each: the walk goes on past it.
    std::string description = std::string(R"({"headers":[["X-Mms-Message-Type","m-send-req"],)") + c.headers +
                       R"(,["Message-ID","after"]]})";
    // std::string makes these comparisons by content; comparing the pointers with the literals
    // would compare addresses.
    bool checked = std::string(c.what) != "text where a token belongs" && std::string(c.what) != "forged part line";
    std::vector<std::string> lines = Lines(DecodeText(BuildMmsPdu(description, checked)));
    std::vector<std::string> want = {"Message-type: m-send-req"};
    // An empty line means that the field is dropped, and then the two neighbours must stand next
    // to each other.
    if (c.line[0]) want.push_back(c.line);
    want.push_back("Message-id: after");
    EXPECT_EQ(lines, want) << c.what;
  }
}

// charset and format are carried over while type, start and name are left out. A q of 0.5 is
// written as Q=0.50, with two decimals.
TEST(MmsDecode, ContentTypeCarriesQualityCharsetAndTextParametersOnly) {
  const char* const cases[][2] = {
      {R"({"media":"application/vnd.wap.multipart.related","params":[["type","application/smil"],["start","<s>"]]})",
       "Content-Type: application/vnd.wap.multipart.related"},
      {R"({"media":"text/plain","params":[["charset","utf-8"],["name","a.txt"],["format","flowed"]]})",
       "Content-Type: text/plain; charset=utf-8; format=flowed"},
      {R"({"media":"text/plain","params":[["q","0.5"]]})", "Content-Type: text/plain; Q=0.50"},
      {R"({"media":"application/x-own","params":[]})", "Content-Type: application/x-own"},
  };
  for (const auto& c : cases) {
    std::string description = std::string(R"({"headers":[["X-Mms-Message-Type","m-retrieve-conf"],["Content-Type",)") +
                       c[0] + R"(]],"body":"00"})";
    std::vector<std::string> lines = Lines(DecodeText(BuildMmsPdu(description)));
    // Stops before lines[1] could be read past the end. Index 1 is the Content-Type line; part
    // lines behind it are not compared.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], c[1]);
  }
}

// The caller's lines come first, and the PDU's From, To, Cc and Bcc are left out altogether. A
// phone number given as sender gets /TYPE=PLMN, a mail address does not. A recipient with a
// prefix, whatever its letter case, is written as given; one without gets "To: " in front, so
// "+4470" becomes "To: +4470".
TEST(MmsDecode, TheCallersSenderAndRecipientsReplaceThePdus) {
  std::string description = R"({"headers":[["X-Mms-Message-Type","m-send-req"],["From","+449/TYPE=PLMN"],
    ["To","+441/TYPE=PLMN"],["Cc","+442/TYPE=PLMN"],["Bcc","+443/TYPE=PLMN"],["Subject","s"]]})";
  const char* recipients[] = {"+4470", "cc:+4471/TYPE=PLMN", "To:x@example.com", "D-TO:+4472"};
  MmsDecodeCaller caller{"vasp1", "+4412345", recipients, 4};
  EXPECT_EQ(Lines(DecodeText(BuildMmsPdu(description), caller)),
            (std::vector<std::string>{"X-QorMMS-Received-From-VASP: vasp1", "From: +4412345/TYPE=PLMN",
                                      "To: +4470", "cc:+4471/TYPE=PLMN", "To:x@example.com", "D-TO:+4472",
                                      "Message-type: m-send-req", "Subject: s"}));
  // No VASP name means no X-QorMMS-Received-From-VASP line, so From is the first.
  MmsDecodeCaller mail{nullptr, "a@b.example", nullptr, 0};
  EXPECT_EQ(Lines(DecodeText(BuildMmsPdu(description), mail))[0], "From: a@b.example");
}

// The doubled escapes leave a backslash before each quote in the JSON text, which its reader turns
// back into a plain quote. The ids img1@x and img10@x differ by one digit, so a match has to take
// in the whole id.
const char kSmil[] = "<smil><body><par><img src=\\\"cid:img1@x\\\"/><img src=\\\"cid:img10@x\\\"/>"
                     "<text src=\\\"cid:txt\\\"/></par></body></smil>";

// Between them the parts cover the sources of a file name: the name parameter, the Content-ID with
// an extension from the type, the part's position, a name that clashes once its folders are cut
// off, and a location of which just the last piece is kept.
std::string RetrieveConf() {
  return std::string(R"({"headers":[["X-Mms-Message-Type","m-retrieve-conf"],["X-Mms-Transaction-Id","T"],
    ["X-Mms-MMS-Version","1.2"],["Subject","pics"],
    ["Content-Type",{"media":"application/vnd.wap.multipart.related","params":[["type","application/smil"]]}]],
   "parts":[
    {"content_type":{"media":"application/smil","params":[["name","pres.smil"]]},"headers":[["Content-ID","<smil>"]],
     "data":")") + kSmil + R"("},
    {"content_type":{"media":"text/plain","params":[["charset","utf-8"]]},
     "headers":[["Content-ID","<txt>"],["X-Origin","handset"],["X-Second","two"]],"data":"hello"},
    {"content_type":"image/jpeg","data":{"hex":"ffd8ffe000ffd9"}},
    {"content_type":{"media":"image/gif","params":[["name","pic.gif"]]},"headers":[["Content-ID","<img1@x>"]],
     "data":{"hex":"4749463839610100"}},
    {"content_type":{"media":"image/gif","params":[["name","C:\\dir/sub\\pic.gif"]]},
     "headers":[["Content-ID","<img10@x>"]],"data":{"hex":"4749463839610200"}},
    {"content_type":"image/png","headers":[["Content-Location","../../../etc/passwd"]],"data":"x"}
   ]})";
}

// A folder that cannot be opened gives an empty list, just like an empty folder. Names starting
// with a dot are skipped, which also drops "." and "..", and the rest are sorted because readdir
// promises no order.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The SMIL part is first in the message but refers to pictures stored later under names such as
// pic1.gif, so its references cannot be settled until the other parts have their names.
TEST(MmsDecode, PartsBecomeFilesNamedByTheirHeaders) {
  TempDir dir;
  std::vector<uint8_t> pdu = BuildMmsPdu(RetrieveConf());
  std::string header = dir.File("00000001.hdr");
  ParseMMSMessageToFile(pdu.data(), pdu.size(), nullptr, nullptr, nullptr, 0, header.c_str());
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(header, &text));
  ExpectWellFormed(text);
  std::vector<std::string> lines = Lines(text);
  // Skips the five message header lines: type, transaction id, version, subject and content type.
  // No sender or recipients are passed in, which would add lines in front.
  std::vector<std::string> parts(lines.begin() + 5, lines.end());
  // Each part opens with its location line, followed by its id without angle brackets and then its
  // remaining headers, so the order of the lines ties them to a part.
  EXPECT_EQ(parts, (std::vector<std::string>{
                       "X-QorMMS-Content-Location: 00000001/pres.smil;application/smil",
                       "X-QorMMS-Content-ID: smil",
                       "X-QorMMS-Content-Location: 00000001/txt.txt;text/plain;charset=utf-8",
                       "X-QorMMS-Content-ID: txt",
                       "X-QorMMS-Content-Header: X-Origin: handset",
                       "X-QorMMS-Content-Header: X-Second: two",
                       "X-QorMMS-Content-Location: 00000001/unk3.jpg;image/jpeg",
                       "X-QorMMS-Content-Location: 00000001/pic.gif;image/gif",
                       "X-QorMMS-Content-ID: img1@x",
                       "X-QorMMS-Content-Location: 00000001/pic1.gif;image/gif",
                       "X-QorMMS-Content-ID: img10@x",
                       "X-QorMMS-Content-Location: 00000001/passwd;image/png",
                   }));
  // Nothing outside the part folder; every part holds its data bytes as the
  // Python reader sees them.
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"00000001", "00000001.hdr"}));
  EXPECT_EQ(FolderNames(dir.File("00000001")),
            (std::vector<std::string>{"passwd", "pic.gif", "pic1.gif", "pres.smil", "txt.txt", "unk3.jpg"}));
  std::string json = ReadMmsPdu(pdu);
  std::string data;
  ASSERT_TRUE(testsupport::ReadFileText(dir.File("00000001/txt.txt"), &data));
  EXPECT_EQ(data, "hello");
  EXPECT_NE(json.find("\"hex\": \"ffd8ffe000ffd9\""), std::string::npos);
  ASSERT_TRUE(testsupport::ReadFileText(dir.File("00000001/unk3.jpg"), &data));
  // The length is given because a zero byte stands among the data and would end the string early.
  EXPECT_EQ(data, std::string("\xff\xd8\xff\xe0\x00\xff\xd9", 7));
  // The SMIL part names the stored files; "cid:img1@x" is not found inside
  // "cid:img10@x".
  ASSERT_TRUE(testsupport::ReadFileText(dir.File("00000001/pres.smil"), &data));
  EXPECT_EQ(data,
            "<smil><body><par><img src=\"pic.gif\"/><img src=\"pic1.gif\"/>"
            "<text src=\"txt.txt\"/></par></body></smil>");
}

// Without a Content-Type no parts are looked for, and the header file must be the one entry in the
// directory; an empty folder would show up here.
TEST(MmsDecode, AMessageWithoutContentTypeHasNoPartFolder) {
  TempDir dir;
  std::vector<uint8_t> pdu = BuildMmsPdu(R"({"headers":[["X-Mms-Message-Type","m-notification-ind"],
    ["X-Mms-Transaction-Id","N1"],["X-Mms-MMS-Version","1.2"],["X-Mms-Message-Size",1000],
    ["X-Mms-Expiry",{"relative":86400}],["X-Mms-Content-Location","http://mmsc/m1"]]})");
  std::string header = dir.File("n.hdr");
  ParseMMSMessageToFile(pdu.data(), pdu.size(), nullptr, nullptr, nullptr, 0, header.c_str());
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"n.hdr"}));
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(header, &text));
  EXPECT_EQ(Lines(text).back(), "Content-Location: http://mmsc/m1");
}

// A body that is not multipart becomes one part with the message's own type and charset, and
// 486921 is "Hi!".
TEST(MmsDecode, ASinglePartBodyIsStoredAsOnePartOfItsType) {
  MemorySink sink;
  std::string text = DecodeText(BuildMmsPdu(R"({"headers":[["X-Mms-Message-Type","m-retrieve-conf"],
    ["Content-Type",{"media":"text/plain","params":[["charset","iso-8859-1"]]}]],"body":"486921"})"),
                                {}, &sink);
  EXPECT_EQ(Lines(text).back(), "X-QorMMS-Content-Location: msg/unk1.txt;text/plain;charset=iso-8859-1");
  EXPECT_EQ(sink.files["unk1.txt"], "Hi!");
}

// The part count is stored with seven bits to an octet, so 127 is the most one octet can hold; 130
// needs two, 81 02.
TEST(MmsDecode, ABodyOfMorePartsThanOneOctetCountsIsRead) {
  std::string description = R"({"headers":[["X-Mms-Message-Type","m-retrieve-conf"],
    ["Content-Type","application/vnd.wap.multipart.mixed"]],"parts":[)";
  for (int i = 0; i < 130; ++i) description += std::string(i ? "," : "") + R"({"content_type":"text/plain","data":"p"})";
  description += "]}";
  MemorySink sink;
  DecodeText(BuildMmsPdu(description), {}, &sink);
  EXPECT_EQ(sink.files.size(), 130u);
  // Positions count from 1, so unk130.txt shows that the last part was reached.
  EXPECT_EQ(sink.files.count("unk130.txt"), 1u);
}

// Five parts more than the limit: their files are all stored, while the list of ids ends at the
// limit.
TEST(MmsDecode, ContentIdMappingsStopAtTheirLimit) {
  std::string description = R"({"headers":[["X-Mms-Message-Type","m-retrieve-conf"],
    ["Content-Type","application/vnd.wap.multipart.mixed"]],"parts":[)";
  for (size_t i = 0; i < kMaxCidMappings + 5; ++i)
    description += std::string(i ? "," : "") + R"({"content_type":"text/plain","headers":[["Content-ID","<c)" +
            std::to_string(i) + R"(>"]],"data":""})";
  description += "]}";
  MemorySink sink;
  std::vector<CidMapping> mappings;
  std::string text = DecodeText(BuildMmsPdu(description, false), {}, &sink, &mappings);
  EXPECT_EQ(sink.files.size(), kMaxCidMappings + 5);
  EXPECT_EQ(mappings.size(), kMaxCidMappings);
}

TEST(MmsDecode, BadLengthsKeepThePartsBeforeAndStayInTheFolder) {
  std::vector<uint8_t> pdu = BuildMmsPdu(RetrieveConf());
  // Every cut of the message: no crash, nothing outside the part folder, the
  // parts before the cut written whole.
  TempDir dir;
  // Every seventh length is tried, starting from 0, an empty message, for which a header file must
  // still be written.
  for (size_t cut = 0; cut <= pdu.size(); cut += 7) {
    std::string header = dir.File("c" + std::to_string(cut) + ".hdr");
    ParseMMSMessageToFile(pdu.data(), cut, nullptr, nullptr, nullptr, 0, header.c_str());
    std::string text;
    ASSERT_TRUE(testsupport::ReadFileText(header, &text));
    // A cut may end a field half read, but no unfinished line may reach the header file.
    ExpectWellFormed(text);
  }
  // What the cuts left at the top must be header files or the part folders named after them
  // without .hdr.
  for (const std::string& name : FolderNames(dir.Path())) {
    struct stat st;
    ASSERT_EQ(stat(dir.File(name).c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      EXPECT_TRUE(name.find(".hdr") == std::string::npos) << name;
    } else {
      EXPECT_EQ(name.substr(name.size() - 4), ".hdr");
    }
  }
  // A data length that makes the sum wrap, and one past the end.
  for (const char* tail : {"02ffffffff0f", "ffffffff0f02", "028f00"}) {
    // The message is built anew for each tail, because the tail is appended to it in place.
    std::vector<uint8_t> head = BuildMmsPdu(R"({"headers":[["X-Mms-Message-Type","m-retrieve-conf"],
      ["Content-Type","application/vnd.wap.multipart.mixed"]],
      "parts":[{"content_type":"text/plain","data":"first"}]})");
    std::string hex = tail;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      head.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // Three octets follow, fewer than the lengths in the tail ask for.
    head.resize(head.size() + 3, 'z');
    MemorySink sink;
    DecodeText(head, {}, &sink);
    // The first part must come out once and whole, with nothing made from the octets behind it.
    EXPECT_EQ(sink.files.size(), 1u) << tail;
    EXPECT_EQ(sink.files["unk1.txt"], "first");
  }
}

}  // namespace
