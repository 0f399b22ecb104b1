// The MMS file routines against outside readers: tshark's MMS dissector reads
// every rewritten PDU (carried in a WAP push), Python's email parser reads
// the DRM messages, xmllint their XML rights and wbxml2xml their WBXML rights.
#include "gateway/media/mmsfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/heap.h"
#include "common/lists.h"
#include "tests/gateway/encoders/encoders_support.h"
#include "tests/gateway/media/media_support.h"

namespace {

using testsupport::ProcessResult;

// Built from iterators, so zero octets inside the data are kept.
std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// These eight octets end every complete request built here. FixMMSHeader may change the headers in
// front of them but must carry them over as they are.
std::string Body() { return Text(FromHex("84 A3 01 01 02 83 68 69")); }

// m-send-req: transaction id, version, From, To, Cc, Bcc, Subject, then
// Content-Type multipart/mixed and one text part "hi".
std::string SendRequest(bool with_date, uint8_t type = 0x80) {
  // Text values in a PDU end with a zero octet. The explicit length includes it: "T1" has two
  // characters and is copied as three octets. The same holds for the addresses and the subject
  // below.
  std::string pdu = Text(FromHex("8C")) + static_cast<char>(type) + Text(FromHex("98")) + std::string("T1", 3) +
                    Text(FromHex("8D 92"));
  // Leaving out the date gives FixMMSHeader something to add; including it lets a test build a PDU
  // that needs no change.
  if (with_date) pdu += Text(FromHex("85 04 5F 00 00 00"));
  pdu += Text(FromHex("89 01 81 97")) + std::string("+111/TYPE=PLMN", 15);
  pdu += Text(FromHex("82")) + std::string("cc@example.com", 15);
  pdu += Text(FromHex("81")) + std::string("bcc@example.com", 16);
  pdu += Text(FromHex("96")) + std::string("Hello", 6);
  return pdu + Body();
}

// tshark's verbose reading of the PDU inside a connectionless WAP push.
std::string Dissect(const testsupport::TempDir& dir, const std::string& pdu) {
  std::string push = Text(FromHex("01 06 01 BE")) + pdu;
  // text2pcap reads a hex dump whose lines start with an offset. The whole push goes on one line,
  // so the single offset 0000 is enough.
  std::string hex = "0000";
  for (unsigned char c : push) {
    char octet[4];
    std::snprintf(octet, sizeof octet, " %02x", c);
    hex += octet;
  }
  std::string text = dir.File("push.txt");
  std::string pcap = dir.File("push.pcap");
  EXPECT_TRUE(testsupport::WriteFileText(text, hex + "\n"));
  // text2pcap puts UDP headers in front of the octets, from port 9200 to port 2948. The latter is
  // the registered port for connectionless WAP push, from which tshark knows how to read the
  // packet.
  ProcessResult r = testsupport::RunProcess({"text2pcap", "-q", "-u", "9200,2948", text, pcap});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // -O mmse prints details for the MMS layer only, so the lines of other protocols are not
  // mistaken for its fields.
  r = testsupport::RunProcess({"tshark", "-n", "-r", pcap, "-V", "-O", "mmse"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Returns the matching lines without their indentation, which in tshark's output depends on the
// depth of the field. The prefix must be the first text on the line, so "To:" does not match in
// the middle of another field. A last line without a line break counts too.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.compare(first, prefix.size(), prefix) == 0) {
      out.push_back(line.substr(first));
    }
    start = end + 1;
  }
  return out;
}

// Tells whether a file was replaced by a newly written one, which gets another inode. A file that
// can't be read gives 0.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

using MMSFiles = MediaTest;

TEST_F(MMSFiles, FixedPdusReadAsWantedByTheDissector) {
  // The two flags choose the address type: sms gives TYPE=SMSP, wap gives TYPE=WAPP and neither
  // gives TYPE=PLMN. The suffix is added for SMSP only: "1234" yields "/TYPE=SMSP:1234" in the
  // first case and leaves no trace in the second. With no recipients passed, the PDU keeps its own
  // To, +111.
  struct Case {
    uint8_t type;
    std::vector<std::string> recipients;  // empty: none passed
    bool wap, sms;
    const char* suffix;
    const char* type_line;
    std::vector<std::string> to;
  } cases[] = {
      {0x84, {"+447700900001", "+447700900002"}, false, true, "1234",
       "X-Mms-Message-Type: m-retrieve-conf (0x84)",
       {"To: +447700900001/TYPE=SMSP:1234", "To: +447700900002/TYPE=SMSP:1234"}},
      {0x80, {"+447700900001"}, false, false, "1234", "X-Mms-Message-Type: m-send-req (0x80)",
       {"To: +447700900001/TYPE=PLMN"}},
      {0x80, {"user@example.com"}, true, false, "", "X-Mms-Message-Type: m-send-req (0x80)",
       {"To: user@example.com/TYPE=WAPP"}},
      {0x84, {}, false, false, "", "X-Mms-Message-Type: m-retrieve-conf (0x84)", {"To: +111/TYPE=PLMN"}},
  };
  for (const Case& c : cases) {
    std::string path = dir_.File("m.mms");
    ASSERT_TRUE(testsupport::WriteFileText(path, SendRequest(false)));
    StringList* list = nullptr;
    // The list is passed by address because adding an entry may move it; one GWfree of the final
    // pointer releases it.
    for (const std::string& r : c.recipients) ASSERT_EQ(StringListAdd(&list, r.c_str()), 1);
    FixMMSHeader(path.c_str(), c.type, c.recipients.empty() ? nullptr : list, c.wap, c.sms, c.suffix);
    GWfree(list);
    std::string pdu;
    ASSERT_TRUE(testsupport::ReadFileText(path, &pdu));
    std::string view = Dissect(dir_, pdu);
    EXPECT_EQ(LinesStarting(view, "X-Mms-Message-Type:"), std::vector<std::string>{c.type_line}) << view;
    EXPECT_EQ(LinesStarting(view, "To:"), c.to) << view;
    // New recipients replace all the old ones, so Cc and Bcc must be gone along with the old To.
    // With no recipients passed, this check and the next accept either outcome.
    EXPECT_TRUE(LinesStarting(view, "Cc:").empty() || c.recipients.empty()) << view;
    EXPECT_TRUE(LinesStarting(view, "Bcc:").empty() || c.recipients.empty()) << view;
    // The request was built without a date, so exactly one Date line means that FixMMSHeader added
    // it.
    EXPECT_EQ(LinesStarting(view, "Date:").size(), 1u) << view;
    EXPECT_EQ(LinesStarting(view, "Subject: Hello").size(), 1u) << view;
    // On a shorter file the subtraction below would wrap around and substr would throw, so the
    // test stops here instead.
    ASSERT_GE(pdu.size(), Body().size());
    EXPECT_EQ(pdu.substr(pdu.size() - Body().size()), Body());
  }
}

TEST_F(MMSFiles, APduWithNothingToChangeIsNotRewritten) {
  std::string path = dir_.File("m.mms");
  ASSERT_TRUE(testsupport::WriteFileText(path, SendRequest(true)));
  ino_t before = InodeOf(path);
  // The type matches the one in the PDU, the date is present and no recipients are passed, so
  // nothing is left to change. The same inode shows that no new file took its place, which equal
  // contents alone could not show.
  FixMMSHeader(path.c_str(), 0x80, nullptr, 0, 0, "");
  EXPECT_EQ(InodeOf(path), before);
  std::string pdu;
  ASSERT_TRUE(testsupport::ReadFileText(path, &pdu));
  EXPECT_EQ(pdu, SendRequest(true));
}

TEST_F(MMSFiles, FilesThatCannotBeFixedStayAsTheyAre) {
  std::string path = dir_.File("m.mms");
  // The headers end before any Content-Type. Type 0x84 differs from the 0x80 in the file, so there
  // is a change to make, and the unchanged file shows that the routine gave up without a partial
  // rewrite.
  std::string no_content_type = Text(FromHex("8C 80 98 54 31 00 8D 92"));
  ASSERT_TRUE(testsupport::WriteFileText(path, no_content_type));
  FixMMSHeader(path.c_str(), 0x84, nullptr, 0, 0, "");
  std::string pdu;
  ASSERT_TRUE(testsupport::ReadFileText(path, &pdu));
  EXPECT_EQ(pdu, no_content_type);
  FixMMSHeader(dir_.File("missing.mms").c_str(), 0x84, nullptr, 0, 0, "");
  EXPECT_FALSE(testsupport::FileExists(dir_.File("missing.mms")));
}

TEST_F(MMSFiles, MediaTypesByFileName) {
  // The .JPG entry must lose to the built-in image/jpeg, while .amr supplies a type that is found
  // for "voice.AMR" whatever the case of the letters. An extension known nowhere becomes part of
  // the type itself: .qqz gives application/qqz.
  Publish("", "", "[Extensions]\n.amr=audio/amr-own\n.JPG=image/never\n");
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"photo.JPG", "image/jpeg"},
      {"a.b.jpeg", "image/jpeg"},
      {"x.mms", "application/vnd.wap.mms-message"},
      {"x.Gif", "image/gif"},
      {"x.wbmp", "image/vnd.wap.wbmp"},
      {"x.txt", "text/plain"},
      {"x.smil", "application/smil"},
      {"x.wml", "text/vnd.wap.wml"},
      {"voice.AMR", "audio/amr-own"},
      {"x.png", "image/png"},           // from the system's table
      {"x.qqz", "application/qqz"},
      {"noextension", "application/octet-stream"},
      {"/dir.d/noextension", "application/octet-stream"},  // a dot of a folder is no extension
  };
  for (const Case& c : cases) {
    char type[500] = "stale";
    GetMimeTypeFromFileName(c.name, type, sizeof type);
    EXPECT_STREQ(type, c.type) << c.name;
  }
}

// One line of drm_message.py's output: the part's media type, its content id with the angle
// brackets, or "-" if it has none, and its decoded octets in hex.
struct DrmPart {
  std::string type;
  std::string id;
  std::string hex;
};

std::vector<DrmPart> ReadDrmMessage(const std::string& dm) {
  std::string data;
  EXPECT_TRUE(testsupport::ReadFileText(dm, &data));
  // The boundary is the first line without its "--".
  std::string boundary = data.substr(2, data.find("\r\n") - 2);
  ProcessResult r =
      testsupport::RunProcess({"python3", std::string(OXEL_PEERS_DIR) + "/drm_message.py", dm, boundary});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<DrmPart> parts;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(start, end - start);
    // Splits at the first two blanks. In "image/gif - ffd8" they are at 9 and 11, which gives
    // "image/gif", "-" and "ffd8".
    size_t a = line.find(' ');
    size_t b = line.find(' ', a + 1);
    parts.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    start = end + 1;
  }
  return parts;
}

std::string HexOf(const std::string& s) {
  std::string out;
  // Taken as unsigned, so that 0xFF prints as "ff" and is not widened to a negative number, which
  // would not fit the three-character buffer.
  for (unsigned char c : s) {
    char octet[3];
    std::snprintf(octet, sizeof octet, "%02x", c);
    out += octet;
  }
  return out;
}

// The text between "<o-dd:uid>cid:" and "</o-dd:uid>".
std::string UidOf(const std::string& xml) {
  size_t a = xml.find("<o-dd:uid>cid:");
  size_t b = xml.find("</o-dd:uid>");
  if (a == std::string::npos || b == std::string::npos) return std::string();
  // 14 is the length of "<o-dd:uid>cid:", ten characters for the tag and four for "cid:".
  return xml.substr(a + 14, b - a - 14);
}

std::string Unhex(const std::string& hex) {
  std::vector<uint8_t> v = FromHex(hex);
  return std::string(v.begin(), v.end());
}

// Octets chosen to upset a careless encoder or parser: values above 0x7F, mixed line breaks and a
// line that starts like a boundary.
std::string Content() {
  std::string content = "\xFF\xD8\xFF\xE0 picture octets\r\n--not a boundary\r\n\n\0\x01";
  // The explicit length keeps the zero octet in front, at which a plain C string would end.
  content += std::string("\0\x7F\x80\xFE", 4);
  return content;
}

TEST_F(MMSFiles, DrmMessageWithXmlRightsReadsBack) {
  std::string path = dir_.File("photo.jpg");
  ASSERT_TRUE(testsupport::WriteFileText(path, Content()));
  DrmPackageOptions o;
  o.DRMRestrict = 1;
  // Selects rights written as XML text; with this option left unset, as in the next test, they
  // come out as WBXML.
  o.DRMRestrictTextXML = 1;
  o.DRMPermissionPlay = 1;
  o.DRMPermissionDisplay = 1;
  o.DRMConstraintCount = 3;
  std::snprintf(o.DRMConstraintStart, sizeof o.DRMConstraintStart, "2026-01-01T00:00:00");
  std::snprintf(o.DRMConstraintInterval, sizeof o.DRMConstraintInterval, "P7D");
  ASSERT_TRUE(PackageDRMMessage(path.c_str(), o));
  std::vector<DrmPart> parts = ReadDrmMessage(path + ".dm");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].type, "application/vnd.oma.drm.rights+xml");
  EXPECT_EQ(parts[1].type, "image/jpeg");
  EXPECT_EQ(parts[1].hex, HexOf(Content()));
  std::string rights = Unhex(parts[0].hex);
  // The id named in the rights must be the media part's content id, which stands in angle
  // brackets. This match is what ties the permissions to the picture.
  EXPECT_EQ("<" + UidOf(rights) + ">", parts[1].id);
  EXPECT_EQ(UidOf(rights).substr(0, 10), "photo.jpg@");
  // Pins the order of the constraints, count, then start date, then interval, and shows that they
  // are repeated inside each permission: the display element follows directly after the closed
  // play element.
  EXPECT_NE(rights.find("<o-dd:play><o-ex:constraint><o-dd:count>3</o-dd:count><o-dd:datetime>"
                        "<o-dd:start>2026-01-01T00:00:00</o-dd:start></o-dd:datetime>"
                        "<o-dd:interval>P7D</o-dd:interval></o-ex:constraint></o-dd:play><o-dd:display>"),
            std::string::npos)
      << rights;
  EXPECT_EQ(rights.find("execute"), std::string::npos);
  std::string xml = dir_.File("rights.xml");
  ASSERT_TRUE(testsupport::WriteFileText(xml, rights));
  // xmllint checks here only that the document is well formed, not that it follows a schema.
  ProcessResult lint = testsupport::RunProcess({"xmllint", "--noout", xml});
  EXPECT_EQ(lint.exit_code, 0) << lint.err;
}

TEST_F(MMSFiles, DrmMessageWithWbxmlRightsDecodesToTheSameDocument) {
  std::string path = dir_.File("clip.jpeg");
  ASSERT_TRUE(testsupport::WriteFileText(path, Content()));
  DrmPackageOptions o;
  o.DRMRestrict = 1;
  o.DRMPermissionPlay = 1;  // no constraint: an empty constraint element
  ASSERT_TRUE(PackageDRMMessage(path.c_str(), o));
  std::vector<DrmPart> parts = ReadDrmMessage(path + ".dm");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].type, "application/vnd.oma.drm.rights+wbxml");
  EXPECT_EQ(parts[1].type, "image/jpeg");
  EXPECT_EQ(parts[1].hex, HexOf(Content()));
  std::string wbxml = dir_.File("rights.wbxml");
  std::string decoded = dir_.File("decoded.xml");
  ASSERT_TRUE(testsupport::WriteFileText(wbxml, Unhex(parts[0].hex)));
  // The language is named outright, so decoding does not depend on the document identifying
  // itself.
  ProcessResult r = testsupport::RunProcess({"wbxml2xml", "-l", "DRMREL10", "-o", decoded, wbxml});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(decoded, &text));
  std::string uid = UidOf(text);
  EXPECT_EQ("<" + uid + ">", parts[1].id) << text;
  DrmPackageOptions same = o;
  std::string expected = dir_.File("expected.xml");
  // The number in the id is read back from the message, so that the expected document carries the
  // same one. "clip.jpeg@" is ten characters long and the rest is hexadecimal: "clip.jpeg@1a2b"
  // would give 0x1a2b.
  ASSERT_TRUE(testsupport::WriteFileText(
      expected, BuildDrmRightsXml(same, "clip.jpeg", static_cast<uint32_t>(std::stoul(uid.substr(10), nullptr, 16)))));
  // The two are compared as XML documents by a script, since the decoder may lay out the same
  // content differently.
  r = testsupport::RunProcess({"python3", std::string(OXEL_PEERS_DIR) + "/same_xml.py", expected, decoded});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err << text;
  EXPECT_NE(text.find("<o-dd:play"), std::string::npos) << text;
}

TEST_F(MMSFiles, ForwardLockHasNoRightsAndNoContentId) {
  std::string path = dir_.File("photo.gif");
  ASSERT_TRUE(testsupport::WriteFileText(path, Content()));
  DrmPackageOptions o;
  o.MMSForwardLock = 1;
  ASSERT_TRUE(PackageDRMMessage(path.c_str(), o));
  std::vector<DrmPart> parts = ReadDrmMessage(path + ".dm");
  // Forward lock alone wraps the media in a message with a single part. With no rights object to
  // refer to it, the part needs no content id.
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].type, "image/gif");
  EXPECT_EQ(parts[0].id, "-");
  EXPECT_EQ(parts[0].hex, HexOf(Content()));
}

TEST_F(MMSFiles, TextAndPresentationsAreNeverPackaged) {
  DrmPackageOptions o;
  // Restriction is switched on, so the refusals below come from the kind of file and not from an
  // option left unset.
  o.DRMRestrict = 1;
  for (const char* name : {"note.txt", "page.wml", "show.smil"}) {
    std::string path = dir_.File(name);
    ASSERT_TRUE(testsupport::WriteFileText(path, "text"));
    EXPECT_FALSE(PackageDRMMessage(path.c_str(), o)) << name;
    EXPECT_FALSE(testsupport::FileExists(path + ".dm")) << name;
  }
  // A missing source also returns false, and no .dm file is left behind.
  EXPECT_FALSE(PackageDRMMessage(dir_.File("missing.jpg").c_str(), o));
  EXPECT_FALSE(testsupport::FileExists(dir_.File("missing.jpg.dm")));
}

}  // namespace
