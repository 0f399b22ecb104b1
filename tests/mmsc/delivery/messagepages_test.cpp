// The message pages of a stored message: a PDU from tests/peers/mms_pdu.py
// taken apart by ParseMMSMessageToFile, then shown as WML and XHTML pages
// that xmllint must read, with previews that ImageMagick's identify reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/messagepages.h"
#include "mmsc/delivery/mmsdecode.h"
#include "mmsc/delivery/pagelabels.h"
#include "mmsc/delivery/pagetext.h"
#include "platform/acct/oxelacct.h"
#include "platform/paths.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::TempDir;

// Checks page making from single tag replacements up to whole pages on disk. The PageText tests
// call the escaping helpers directly. The MessagePagesTest fixture gives each test a data
// directory with settings; Decode() or the test itself then writes the header file named by
// header_, and GenerateMessagePages reads that file and the part folder beside it, so both must be
// in place before pages are asked for. The outcome is read from the page files and from the return
// value, 3 when both pages were written and 0 when neither was.
std::string Replaced(const std::string& text, const char* tag, const char* value, size_t capacity = 200,
                     bool raw = false) {
  std::vector<char> buffer(capacity, '\0');
  std::snprintf(buffer.data(), capacity, "%s", text.c_str());
  // The buffer is edited in place and must hold the grown text and its terminator. With capacity 6
  // the value "ab&cd" gives "ab": the five-character escape no longer fits, and nothing after it
  // is taken either.
  ReplaceTagXML(buffer.data(), tag, value, capacity, raw);
  return buffer.data();
}

// A tag matches in all upper or all lower case, not in the mixed case tried here. A number after
// it sets a width: 10 cuts the nineteen-character value to its first ten, -8 puts six spaces in
// front of "ab". The width counts characters, not bytes or escapes, so the five-byte,
// three-character value at width 4 gets one space.
TEST(PageText, ReplaceTagXmlEscapesCutsAndPads) {
  const struct {
    const char* text;
    const char* value;
    // A value that holds its own tag comes out unchanged, which shows that replaced text is not
    // searched again. The control character 0x01 becomes a space while the tab stays.
    const char* want;
  } cases[] = {
      {"[@@SUBJECT@@]", "a<b & \"c\" 'd'>", "[a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;]"},
      {"[@@subject@@|@@SUBJECT@@]", "x", "[x|x]"},
      {"[@@Subject@@]", "x", "[@@Subject@@]"},
      {"[@@SUBJECT@@:10]", "nineteen characters", "[nineteen c]"},
      {"[@@SUBJECT@@:-8]", "ab", "[      ab]"},
      {"[@@SUBJECT@@:4]", "\xC3\xA9t\xC3\xA9", "[&#233;t&#233; ]"},
      {"[@@SUBJECT@@]", "\xF0\x9F\x98\x80", "[&#128512;]"},
      {"[@@SUBJECT@@]", "@@SUBJECT@@", "[@@SUBJECT@@]"},
      {"[@@SUBJECT@@]", "a\x01" "b\tc", "[a b\tc]"},
      {"[@@SUBJECT@@]", "[[[b]]]x[[[/b]]]", "[[[[b]]]x[[[/b]]]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Replaced(c.text, "@@SUBJECT@@", c.value), c.want) << c.text;
  // Operator text may carry markup in raw sections.
  EXPECT_EQ(Replaced("[@@L@@]", "@@L@@", "[[[b]]]\xC3\xA9&[[[/b]]]", 200, true), "[<b>&#233;&amp;</b>]");
  // The cut never splits an escape.
  EXPECT_EQ(Replaced("@@L@@", "@@L@@", "ab&cd", 6), "ab");
}

TEST(PageText, WriteXmlEscapedTextDoublesDollarsAndBlanksTabs) {
  TempDir dir;
  std::FILE* f = std::fopen(dir.File("t").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  size_t n = WriteXmlEscapedText(f, "$5\t<\xC3\xA9>");
  std::fclose(f);
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(dir.File("t"), &text));
  EXPECT_EQ(text, "$$5 &lt;&#233;&gt;");
  // The count returned is of bytes written, not bytes read: the 7 input bytes grow to 18.
  EXPECT_EQ(n, text.size());
}

TEST(PageText, Base62Digits) {
  std::string all;
  for (unsigned v = 0; v < 62; ++v) all += EncodeBase62Digit(v);
  EXPECT_EQ(all, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Values out of range still give a digit. 62 gives '0', and 267 is first cut to its low eight
  // bits, 11, hence 'B'; taken modulo 62 it would be 19, 'J'.
  EXPECT_EQ(EncodeBase62Digit(62), '0');
  EXPECT_EQ(EncodeBase62Digit(256 + 11), 'B');
}

const char kWml[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
    "<wml>\r\n<card title=\"@@SUBJECT@@\">\r\n<p>\r\n<b>From:</b> @@FROM@@<br/>\r\n"
    "<b>Subject:</b> @@SUBJECT@@\r\n<br/>\r\n<br/>\r\n"
    "@@BEGINTEXT@@\r\n@@TEXT@@\r\n<br/>\r\n@@ENDTEXT@@\r\n"
    "@@BEGINCONTENT@@\r\n@@CONTENTPREVIEW@@\r\n<br/>\r\n@@CONTENTLINK@@\r\n<br/>\r\n"
    "<a href=\"@@CONTENTURL@@\">@@CONTENTFILENAME@@</a>\r\n@@ENDCONTENT@@\r\n"
    "</p>\r\n</card>\r\n</wml>\r\n";

const char kXhtml[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n<title>@@SUBJECT@@</title>\r\n</head>\r\n<body>\r\n"
    "<p class=\"from\">From: @@FROM@@</p>\r\n<p class=\"subject\">@@SUBJECT@@</p>\r\n"
    "@@BEGINTEXT@@\r\n<p class=\"text\">\r\n@@TEXT@@\r\n</p>\r\n@@ENDTEXT@@\r\n"
    "@@BEGINCONTENT@@\r\n<p class=\"content\">\r\n@@CONTENTPREVIEW@@\r\n@@CONTENTLINK@@\r\n"
    "<a href=\"@@CONTENTURL@@\">@@CONTENTFILENAME@@</a>\r\n</p>\r\n@@ENDCONTENT@@\r\n</body>\r\n</html>\r\n";

std::string HexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// A small image made by ImageMagick.
std::string Image(const std::string& description, const std::string& file) {
  TempDir dir;
  testsupport::ProcessResult r = testsupport::RunProcess({"convert", "-size", "120x90", description, dir.File(file)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string bytes;
  EXPECT_TRUE(testsupport::ReadFileText(dir.File(file), &bytes));
  return bytes;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Records the previews asked for and writes nothing.
std::vector<std::string> stub_outputs;
// Takes the real converter's place through the request's convert member. The calls are kept in a
// global because a plain function has no object to hold them, so a test must clear the list first.
void ConverterWritingNothing(const char*, const char* output, int, uint32_t width, uint32_t height) {
  std::string path = output;
  stub_outputs.push_back(path.substr(path.rfind('/') + 1) + " " + std::to_string(width) + "x" +
                         std::to_string(height));
}

class MessagePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory and INI names come first, the INI text second and the reload last, so that the
    // values in use are this test's and not those read for an earlier one.
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"),
                                           "[MMSC]\r\nImagePreviewWidth=40\r\nImagePreviewHeight=30\r\n"
                                           "[TranslateText]\r\nDownload image=Bild laden\r\n"));
    ReloadMmscSettings();
    ResetPageLabelsForTest();
  }
  void TearDown() override { ResetPageLabelsForTest(); }

  // The message: subject and sender with page tags and markup, a text in
  // UTF-8, one in UCS-2, two images, a SMIL part, a video, an audio part and
  // a protected image.
  std::string Spec() {
    std::string jpeg = Image("xc:red", "a.jpg"), png = Image("gradient:blue-white", "b.png");
    // Big-endian byte order mark; each character then follows as a zero byte and its Latin-1 code,
    // so 0xE9 becomes 00 E9.
    std::string ucs2 = "\xFE\xFF";
    for (char c : std::string("UCS text \xE9")) ucs2 += std::string("\0", 1) + c;
    std::string dm = "\r\n--bnd42\r\nContent-type: image/jpeg\r\nContent-location: ../../inner pic.jpg\r\n\r\n" +
                     jpeg + "\r\n--bnd42--\r\n";
    // Part order decides the expected names. The PNG has no name and is fifth, so it is stored as
    // unk5.png; previews have a count of their own, which makes its preview unk5-2-small.jpg.
    return std::string(R"({"headers":[["X-Mms-Message-Type","m-retrieve-conf"],["X-Mms-MMS-Version","1.2"],
      ["Subject",{"charset":"utf-8","text":"@@FROM@@ <b>Caf\u00e9</b> & co"}],
      ["Content-Type",{"media":"application/vnd.wap.multipart.related","params":[["type","application/smil"]]}]],
     "parts":[
      {"content_type":"application/smil","headers":[["Content-Location","p.smil"]],"data":"<smil/>"},
      {"content_type":{"media":"text/plain","params":[["charset","utf-8"]]},"data":"Hello <you> & \u00e9\u20ac @@TEXT@@"},
      {"content_type":{"media":"text/plain","params":[["charset","iso-10646-ucs-2"]]},"data":{"hex":")") +
           HexOf(ucs2) + R"("}},
      {"content_type":"image/jpeg","headers":[["Content-Location","red & \"hot\".jpg"]],"data":{"hex":")" +
           HexOf(jpeg) + R"("}},
      {"content_type":"image/png","data":{"hex":")" + HexOf(png) + R"("}},
      {"content_type":"video/3gpp","headers":[["Content-Location","clip.3gp"]],"data":"vvvv"},
      {"content_type":"audio/amr","headers":[["Content-Location","sound.amr"]],"data":"aaaa"},
      {"content_type":"application/vnd.oma.drm.message","headers":[["Content-Location","locked"]],
       "data":{"hex":")" + HexOf(dm) + R"("}}
     ]})";
  }

  void Decode() {
    std::vector<uint8_t> pdu = BuildMmsPdu(Spec());
    // Parts go into a folder beside the header file, named after it without the extension, here
    // pages/msg, so pages must exist before the parse.
    header_ = dir_.File("pages/msg.HDR");
    ASSERT_EQ(mkdir(dir_.File("pages").c_str(), 0770), 0);
    ParseMMSMessageToFile(pdu.data(), pdu.size(), nullptr, "+447700900123", nullptr, 0, header_.c_str());
  }

  // rooted switches the template kinds and the link form together: rooted links are a slash,
  // store_name and the file name, relative ones are the file name, access_query and the file name
  // again.
  MessagePagesRequest Request(bool rooted) {
    MessagePagesRequest r;
    r.header_path = header_;
    r.pages[0] = MessagePage{rooted ? MessagePageTemplate::ExternalWml : MessagePageTemplate::LegacyWml, kWml,
                             dir_.File("pages/msg.wml"), PageEscape::Xml};
    r.pages[1] = MessagePage{rooted ? MessagePageTemplate::ExternalXhtml : MessagePageTemplate::LegacyXhtml, kXhtml,
                             dir_.File("pages/msg.htm"), PageEscape::Html};
    // The sender holds the subject's tag and the subject holds the sender's, so whichever is
    // filled in first, a second search over the filled text would show up as an expanded tag.
    r.sender_text = "Ann <ann@@SUBJECT@@> \xC3\xA9";
    r.rooted_links = rooted;
    r.store_name = "20261217/14/0000ABCD";
    // Already escaped for XML and put into links as it stands. It ends in Ref= because the file
    // name is added behind it, and @@PHONENUM@@ stays in the finished page.
    r.access_query = "?PhoneNumber=@@PHONENUM@@&amp;Code=0042&amp;Ref=";
    return r;
  }

  std::string Page(const char* name) {
    std::string text;
    EXPECT_TRUE(testsupport::ReadFileText(dir_.File(std::string("pages/") + name), &text)) << name;
    return text;
  }

  // xmllint ends with a code other than 0 when the page is not well formed. It is not asked to
  // validate against the DTD, and --nonet keeps it from fetching one.
  void ExpectXmlReads(const char* name) {
    testsupport::ProcessResult r =
        testsupport::RunProcess({"xmllint", "--noout", "--nonet", dir_.File(std::string("pages/") + name)});
    EXPECT_EQ(r.exit_code, 0) << name << ":\n" << r.err << "\n" << Page(name);
  }

  TempDir dir_;
  std::string header_;
};

TEST_F(MessagePagesTest, BothLinkFormsGiveWellFormedPagesWithPreviews) {
  Decode();
  // The rooted run comes second and overwrites both pages. Previews of both runs collect in one
  // folder, and the names checked after the loop follow the rooted count, in which the video takes
  // 3 and the protected image 4.
  for (bool rooted : {false, true}) {
    SCOPED_TRACE(rooted ? "rooted" : "relative");
    EXPECT_EQ(GenerateMessagePages(Request(rooted)), 3);
    ExpectXmlReads("msg.wml");
    ExpectXmlReads("msg.htm");
    std::string wml = Page("msg.wml"), htm = Page("msg.htm");
    // Sender and subject once each, escaped; page tags inside them stay text.
    EXPECT_NE(wml.find("Ann &lt;ann@@SUBJECT@@&gt; &#233;"), std::string::npos) << wml;
    EXPECT_NE(htm.find("Ann &lt;ann@@SUBJECT@@&gt; \xC3\xA9"), std::string::npos) << htm;
    EXPECT_NE(wml.find("@@FROM@@ &lt;b&gt;Caf&#233;&lt;/b&gt; &amp; co"), std::string::npos);
    EXPECT_NE(htm.find("@@FROM@@ &lt;b&gt;Caf\xC3\xA9&lt;/b&gt; &amp; co"), std::string::npos);
    // Texts, the UCS-2 one as UTF-8 on both pages.
    EXPECT_NE(wml.find("Hello &lt;you&gt; &amp; &#233;&#8364; @@TEXT@@"), std::string::npos);
    EXPECT_NE(wml.find("UCS text &#233;"), std::string::npos);
    EXPECT_NE(htm.find("UCS text \xC3\xA9"), std::string::npos);
    // Labels from [TranslateText]; names escaped in text and encoded in URLs.
    EXPECT_NE(wml.find("Bild laden red &amp; &quot;hot&quot;.jpg"), std::string::npos) << wml;
    EXPECT_NE(htm.find("Bild laden red &amp; &quot;hot&quot;.jpg"), std::string::npos) << htm;
    EXPECT_NE(wml.find("Download audio"), std::string::npos);
    if (rooted) {
      // The name is percent-encoded for the URL, %20 for the space, %26 for the ampersand and %22
      // for the quotes, while the link text uses XML escapes.
      EXPECT_NE(wml.find("<a href=\"/20261217/14/0000ABCD/red%20%26%20%22hot%22.jpg\">"), std::string::npos);
      EXPECT_NE(wml.find("<img src=\"/20261217/14/0000ABCD/unk5-2-small.jpg\" alt=\"Image\"/>"), std::string::npos);
      EXPECT_NE(wml.find("Download video clip.3gp</a>"), std::string::npos);
      EXPECT_NE(wml.find("Bild laden locked</a>"), std::string::npos);
    } else {
      EXPECT_NE(wml.find("<img src=\"unk5-2-small.jpg?PhoneNumber=@@PHONENUM@@&amp;Code=0042&amp;Ref=unk5-2-small.jpg\""),
                std::string::npos)
          << wml;
      // Relative pages put the label in front of the link, rooted ones inside it.
      EXPECT_NE(wml.find("Download video:  <a href=\"clip.3gp?PhoneNumber"), std::string::npos);
      EXPECT_NE(wml.find("Bild laden:  <a href=\"locked.dm?"), std::string::npos);
    }
    // The SMIL part adds nothing.
    EXPECT_EQ(wml.find("p.smil"), std::string::npos);
  }
  // Previews: two images (and the video in the rooted form), and the
  // protected image's inner picture, named from its location's last part.
  for (const char* name : {"red & \"hot\"-1-small.jpg", "unk5-2-small.jpg", "inner pic-4-small.jpg"}) {
    std::string path = dir_.File(std::string("pages/msg/") + name);
    testsupport::ProcessResult r = testsupport::RunProcess({"identify", "-format", "%m %w %h", path});
    EXPECT_EQ(r.exit_code, 0) << name << r.err;
    EXPECT_EQ(r.out.substr(0, 4), "JPEG") << name;
  }
  EXPECT_FALSE(Exists(dir_.File("pages/msg/temp-inner pic.jpg")));
  EXPECT_FALSE(Exists(dir_.File("inner pic.jpg")));
}

TEST_F(MessagePagesTest, APreviewTheConverterDoesNotMakeStillUsesItsNumber) {
  Decode();
  MessagePagesRequest r = Request(true);
  r.convert = ConverterWritingNothing;
  stub_outputs.clear();
  EXPECT_EQ(GenerateMessagePages(r), 3);
  // Two images, the video and the protected image, each with its own number
  // although none was made, at the size [MMSC] gives.
  EXPECT_EQ(stub_outputs, (std::vector<std::string>{"red & \"hot\"-1-small.jpg 40x30", "unk5-2-small.jpg 40x30",
                                                    "clip-3-small.jpg 40x30", "inner pic-4-small.jpg 40x30"}));
  std::string wml = Page("msg.wml");
  // The img element is left out when its preview file is missing, but the download link remains.
  EXPECT_EQ(wml.find("<img"), std::string::npos);
  EXPECT_NE(wml.find("Bild laden unk5.png"), std::string::npos);
  ExpectXmlReads("msg.wml");
  ExpectXmlReads("msg.htm");
}

TEST_F(MessagePagesTest, TemplatesWithoutTheirMarkersAreNotUsed) {
  Decode();
  MessagePagesRequest r = Request(false);
  // Each template lacks a different marker, the first BEGINTEXT and the second BEGINCONTENT, so
  // both checks run and neither page counts in the result.
  r.pages[0].template_text = "<wml>@@BEGINCONTENT@@x</wml>";
  r.pages[1].template_text = "<html>@@BEGINTEXT@@x</html>";
  // Created empty beforehand, so that the empty read at the end shows that the page was not
  // written.
  ASSERT_TRUE(testsupport::WriteFileText(r.pages[0].page_path, ""));
  // The debug log echoes every line to the error stream.
  testing::internal::CaptureStderr();
  EXPECT_EQ(GenerateMessagePages(r), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("DeliverMMSMessage: Invalid MSGTEMPLATE.WML file -- no @@BEGINTEXT@@ marker"), std::string::npos)
      << log;
  EXPECT_NE(log.find("DeliverMMSMessage: Invalid MSGTEMPLATE.HTM file -- no @@BEGINCONTENT@@ marker"),
            std::string::npos)
      << log;
  EXPECT_EQ(Page("msg.wml"), "");
  EXPECT_STREQ(MessagePageTemplateName(MessagePageTemplate::ExternalXhtml), "MMWAP-TEMPLATE.HTM");
}

TEST_F(MessagePagesTest, TemplatePiecesAndOneEndMarker) {
  ASSERT_EQ(mkdir(dir_.File("pages").c_str(), 0770), 0);
  header_ = dir_.File("pages/m.hdr");
  // An RFC 2047 encoded word, which must be decoded before it is escaped for the page. There are
  // no part lines, so neither the text piece nor the content piece is used.
  ASSERT_TRUE(testsupport::WriteFileText(header_, "Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"));
  MessagePagesRequest r;
  r.header_path = header_;
  r.pages[0] = MessagePage{MessagePageTemplate::LegacyWml,
                           "H[@@subject@@]@@BeginText@@ \r\n T@@ENDTEXT@@lost@@BEGINCONTENT@@C", dir_.File("pages/a"),
                           PageEscape::Xml};
  // With both end markers present, the text between and after the pieces is kept: "M" and "tail".
  // The template above has no ENDCONTENT, and its "lost" is dropped.
  r.pages[1] = MessagePage{MessagePageTemplate::LegacyXhtml,
                           "H[@@SUBJECT@@]@@BEGINTEXT@@T@@ENDTEXT@@M@@BEGINCONTENT@@C@@ENDCONTENT@@tail",
                           dir_.File("pages/b"), PageEscape::Html};
  EXPECT_EQ(GenerateMessagePages(r), 3);
  EXPECT_EQ(Page("a"), "H[Gr&#252;&#223;e]");
  EXPECT_EQ(Page("b"), "H[Gr\xC3\xBC\xC3\x9F" "e]Mtail");
}

// The header is m.hdr, so parts may come from pages/m alone. The first two locations both lead to
// secret.txt in the top directory, and the third names another folder.
TEST_F(MessagePagesTest, LocationsOutsideThePartFolderAreNotFollowed) {
  ASSERT_EQ(mkdir(dir_.File("pages").c_str(), 0770), 0);
  ASSERT_EQ(mkdir(dir_.File("pages/m").c_str(), 0770), 0);
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("secret.txt"), "SECRET"));
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("pages/m/ok.txt"), "fine"));
  header_ = dir_.File("pages/m.hdr");
  ASSERT_TRUE(testsupport::WriteFileText(header_,
                                         "X-QorMMS-Content-Location: m/../../secret.txt;text/plain\r\n"
                                         "X-QorMMS-Content-Location: ../secret.txt;text/plain\r\n"
                                         "X-QorMMS-Content-Location: other/secret.txt;text/plain\r\n"
                                         "Subject: X-QorMMS-Content-Location: m/ok.txt;text/plain\r\n"
                                         "X-QorMMS-Content-Location: m\\ok.txt;text/plain\r\n"));
  MessagePagesRequest r;
  r.header_path = header_;
  r.pages[0] = MessagePage{MessagePageTemplate::LegacyWml, "@@BEGINTEXT@@[@@TEXT@@]@@BEGINCONTENT@@",
                           dir_.File("pages/a"), PageEscape::Xml};
  r.pages[1] = r.pages[0];
  r.pages[1].page_path = dir_.File("pages/b");
  EXPECT_EQ(GenerateMessagePages(r), 3);
  // ok.txt is mentioned twice, inside the Subject line and with a backslash, yet its text appears
  // once. The template has no end markers, so the text piece runs up to BEGINCONTENT.
  EXPECT_EQ(Page("a"), "[fine]");
}

}  // namespace
