// MIME and WSP multipart conversion: MIME built by Python's email package
// becomes a WSP body that Python's PDU reader and tshark read inside an
// m-send-req; WSP bodies from the independent PDU builder become MIME mail
// and form uploads that Python's email reads back part by part.
#include "mmsc/delivery/multipartconv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/encoders/wspvalues.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;
// Tests both directions of the multipart conversion with readers and builders that share no code
// with it. Towards WSP, a mail goes through ConvertMimeMultipartToWsp and SendReq wraps the
// result, since the PDU readers accept only a whole message. Towards MIME, EntryOf cuts the
// multipart out of a built PDU in the form the converters take, and ReadMime reduces their output
// to one line per part. The converters return the content type apart from the body, so each test
// has to put the two together before reading.
constexpr char kPython[] = "/usr/bin/python3";

std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned char matters: as a signed char, a byte from 0x80 up would give a negative index
  // into digits.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Writes seven bits per byte, highest group first, with the top bit set on all but the last byte:
// 300 gives 0x82 0x2C. Five groups hold any 32-bit value, and the do loop makes zero one 0x00
// byte.
std::string Uintvar(uint32_t v) {
  std::string out;
  char groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<char>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1) out += static_cast<char>(groups[--n] | 0x80);
  out += groups[0];
  return out;
}

// Eight upper-case hex digits at text[at].
bool Hex8At(const std::string& text, size_t at) {
  // The length is checked first, so callers may ask about a position near the end of a short text.
  if (at + 8 > text.size()) return false;
  for (size_t i = at; i < at + 8; ++i) {
    if (!isdigit(static_cast<unsigned char>(text[i])) && (text[i] < 'A' || text[i] > 'F')) return false;
  }
  return true;
}

// A final newline adds no empty line, because the loop stops once pos reaches the end. Without
// one, end is npos and substr simply takes the rest.
Lines SplitLines(const std::string& text) {
  Lines out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    out.push_back(text.substr(pos, end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

// Python's email view of a mail text (tests/peers/mms_mail_read.py).
Lines ReadMime(const std::string& text) {
  testsupport::TempDir dir;
  EXPECT_TRUE(testsupport::WriteFileText(dir.File("m.eml"), text));
  testsupport::ProcessResult r =
      testsupport::RunProcess({kPython, testsupport::PeersDir() + "/mms_mail_read.py", dir.File("m.eml")});
  EXPECT_EQ(r.exit_code, 0) << r.err << text;
  Lines out;
  // Only the lines starting with "P " describe parts. Their fields, split by "|", are type, file
  // name, disposition, charset and the body in hex.
  for (const std::string& l : SplitLines(r.out)) {
    if (l.rfind("P ", 0) == 0) out.push_back(l);
  }
  return out;
}

const char kSmil[] = "<smil><body><par><img src=\"pic.gif\"/><text src=\"cid:t1\"/></par></body></smil>";
// The s suffix keeps the NUL bytes, which a plain C string would end at. The literal is split
// before "D" because D is a hex digit and would otherwise be read into the \x02 escape.
const std::string kGif = "GIF89a\x01\x00\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;"s;

// The m-send-req around a Content-Type value and body.
std::vector<uint8_t> SendReq(const std::string& content_type, const std::string& body) {
  // The literal ends in 0x84, the Content-Type field that EntryOf looks for, so the value and then
  // the body can follow directly. It must be the last header, as everything after its value is
  // body.
  std::string pdu = "\x8c\x80\x98T1\x00\x8d\x92\x89\x01\x81\x97+15550002/TYPE=PLMN\x00\x84"s + content_type + body;
  return std::vector<uint8_t>(pdu.begin(), pdu.end());
}

// The top-level entry of a PDU: its Content-Type value and body as one WSP
// multipart entry.
std::string EntryOf(const std::vector<uint8_t>& pdu) {
  const uint8_t* p = pdu.data();
  const uint8_t* end = p + pdu.size();
  while (p < end) {
    uint8_t code = *p;
    // SkipWspValue is used twice for each header, first over the field name and then over its
    // value.
    const uint8_t* value = SkipWspValue(p, end);
    const uint8_t* next = SkipWspValue(value, end);
    if (code == 0x84) {
      std::string ct(value, next);
      std::string body(next, end);
      // An entry is the length of the content type, the length of the body, and then the two
      // themselves, both lengths as uintvar.
      return Uintvar(static_cast<uint32_t>(ct.size())) + Uintvar(static_cast<uint32_t>(body.size())) + ct + body;
    }
    p = next;
  }
  return "";
}

TEST(MultipartConvTest, MimeFromPythonBecomesAWspBodyThatReadersTake) {
  // The three parts arrive in different encodings: Python writes the iso-8859-1 text as
  // quoted-printable, and the image and the utf-8 text as base64. Line ends are turned into CRLF
  // at the end, as in real mail.
  const char* script = R"(
import sys
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.image import MIMEImage
from email import charset
m = MIMEMultipart("related", type="application/smil", start="<smil>")
s = MIMEText(sys.argv[1] + "\n\xe9", "smil", "iso-8859-1")
s.replace_header("Content-Type", 'application/smil; charset="iso-8859-1"; name="pres.smil"')
s.add_header("Content-ID", "<smil>")
m.attach(s)
g = MIMEImage(bytes.fromhex(sys.argv[2]), "gif")
g.add_header("Content-Location", "pic.gif")
m.attach(g)
t = MIMEText("Hello there", "plain", "utf-8")
t.add_header("Content-ID", "<t1>")
m.attach(t)
sys.stdout.write(m.as_string().replace("\n", "\r\n"))
)";
  testsupport::ProcessResult r = testsupport::RunProcess({kPython, "-c", script, kSmil, Hex(kGif)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  WspEntity wsp;
  ConvertMimeMultipartToWsp(r.out.data(), r.out.size(), &wsp, nullptr, nullptr);
  EXPECT_EQ(wsp.PartCount, 3u);
  ASSERT_FALSE(wsp.ContentType.empty());
  std::vector<uint8_t> pdu = SendReq(wsp.ContentType, wsp.Body);
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("p.mms"), std::string(pdu.begin(), pdu.end())));
  // The PDU is first checked as a whole for its structure; the searches in the JSON then look at
  // single values.
  testsupport::ProcessResult c =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", dir.File("p.mms")});
  EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
  std::string json = ReadMmsPdu(pdu);
  EXPECT_NE(json.find("application/vnd.wap.multipart.related"), std::string::npos) << json;
  EXPECT_NE(json.find("\"application/smil\""), std::string::npos) << json;
  EXPECT_NE(json.find("<smil>"), std::string::npos) << json;
  EXPECT_NE(json.find("pic.gif"), std::string::npos) << json;
  EXPECT_NE(json.find("GIF89a\\u0001\\u0000\\u0001\\u0000\\u0000\\u0000\\u0000,"), std::string::npos) << json;  // base64
  EXPECT_NE(json.find("Hello there"), std::string::npos) << json;
  // The lone byte e9 is not valid UTF-8, so this part is expected in hex. The line break before it
  // has become CRLF.
  EXPECT_NE(json.find(Hex(std::string(kSmil) + "\r\n\xe9")), std::string::npos) << json;  // quoted-printable
  // A part with no name of its own gets eight hex digits and its extension.
  bool generated = false;
  // For each .txt" the eight characters before it must be upper-case hex with a quote in front.
  // The test at >= 9 keeps the index from going below zero, and one match is enough.
  for (size_t at = json.find(".txt\""); at != std::string::npos; at = json.find(".txt\"", at + 1)) {
    generated = generated || (at >= 9 && json[at - 9] == '"' && Hex8At(json, at - 8));
  }
  EXPECT_TRUE(generated) << json;
}

// The text part has no name or location and holds "Café" in iso-8859-1, so it shows both how names
// are made up and whether the charset is converted.
const char kSpec[] =
    R"({"headers":[["X-Mms-Message-Type","m-send-req"],["X-Mms-Transaction-Id","T1"],["X-Mms-MMS-Version","1.2"],)"
    R"(["Content-Type",{"media":"application/vnd.wap.multipart.related",)"
    R"("params":[["type","application/smil"],["start","<smil>"]]}]],"parts":[)"
    R"({"content_type":"application/smil","headers":[["Content-ID","<smil>"],["Content-Location","p.smil"]],)"
    R"("data":"<smil><body><par><img src=\"pic.gif\"/></par></body></smil>"},)"
    R"({"content_type":"image/gif","headers":[["Content-Location","pic.gif"],["X-Extra","1"]],"data":{"hex":"4749463839610100"}},)"
    R"({"content_type":{"media":"text/plain","params":[["charset","iso-8859-1"]]},"data":{"hex":"436166e9"}}]})";

TEST(MultipartConvTest, WspBecomesMimeForMailRoutes) {
  std::string entry = EntryOf(BuildMmsPdu(kSpec));
  // The mm7 flag must make no difference to what a mail reader sees in this message.
  for (bool mm7 : {false, true}) {
    MimeEntity mime;
    ASSERT_TRUE(ConvertWspMultipartToMime(reinterpret_cast<const uint8_t*>(entry.data()), entry.size(), &mime,
                                          nullptr, mm7, true));
    const std::string head = "multipart/related; type=\"application/smil\"; start=\"<smil>\"; boundary=\"---mime-boundary-";
    const std::string& ct = mime.ContentType;
    // With no boundary given, one is generated: eight hex digits, a dot, eight more and the
    // closing quote, which makes the 18 characters after the head.
    EXPECT_TRUE(ct.size() == head.size() + 18 && ct.compare(0, head.size(), head) == 0 && Hex8At(ct, head.size()) &&
                ct[head.size() + 8] == '.' && Hex8At(ct, head.size() + 9) && ct.back() == '"')
        << ct;
    std::string mail = "MIME-Version: 1.0\r\nContent-Type: " + mime.ContentType + "\r\n" + mime.Headers + "\r\n" +
                       mime.Body;
    // On this road the text keeps its iso-8859-1 bytes and names that charset, and the reader
    // finds neither file names nor dispositions.
    EXPECT_EQ(ReadMime(mail),
              (Lines{"P application/smil||||" +
                         Hex("<smil><body><par><img src=\"pic.gif\"/></par></body></smil>"),
                     "P image/gif||||4749463839610100", "P text/plain|||iso-8859-1|436166e9"}))
        << mail;
    EXPECT_NE(mail.find("X-Extra: 1\r\n"), std::string::npos);
  }
}

TEST(MultipartConvTest, FormUploadHasFileFieldsAndUtf8Text) {
  std::string entry = EntryOf(BuildMmsPdu(kSpec));
  MimeEntity mime;
  ASSERT_TRUE(ConvertWspMultipartToMimeCharset(reinterpret_cast<const uint8_t*>(entry.data()), entry.size(), &mime,
                                               "formboundary"));
  EXPECT_EQ(mime.ContentType, "multipart/related; boundary=\"formboundary\"");
  // The body is wrapped as multipart/form-data here, although the returned type says
  // multipart/related; both use the boundary passed in.
  std::string mail = "MIME-Version: 1.0\r\nContent-Type: multipart/form-data; boundary=\"formboundary\"\r\n\r\n" +
                     mime.Body;
  Lines parts = ReadMime(mail);
  ASSERT_EQ(parts.size(), 3u) << mail;
  EXPECT_EQ(parts[0], "P application/smil|p.smil|form-data||" +
                          Hex("<smil><body><par><img src=\"pic.gif\"/></par></body></smil>"));
  EXPECT_EQ(parts[1], "P image/gif|pic.gif|form-data||4749463839610100");
  const std::string text_head = "P text/plain|";
  // The unnamed text part gets eight hex digits and .txt as its file name. Its e9 byte has become
  // c3 a9, so the text is now UTF-8.
  EXPECT_TRUE(parts[2].compare(0, text_head.size(), text_head) == 0 && Hex8At(parts[2], text_head.size()) &&
              parts[2].substr(text_head.size() + 8) == ".txt|form-data||" + Hex("Caf\xc3\xa9"))
      << parts[2];
  EXPECT_NE(mail.find("Content-Disposition: form-data; name=\"MMSFile[]\""), std::string::npos);
}

TEST(MultipartConvTest, BadInputIsRefusedOrBounded) {
  MimeEntity mime;
  // The lengths claim 5 and 16 bytes, but a single byte follows.
  std::string past = "\x05\x10\x83"s;  // lengths past the entry
  EXPECT_FALSE(ConvertWspMultipartToMime(reinterpret_cast<const uint8_t*>(past.data()), past.size(), &mime, nullptr,
                                         false, false));
  EXPECT_FALSE(ConvertWspMultipartToMimeCharset(reinterpret_cast<const uint8_t*>(past.data()), past.size(), &mime,
                                                nullptr));
  // A part past the end of its multipart is dropped, the rest kept whole.
  std::string body = "\x02\x01\x02\x83hi\x01\x7f\x83"s;
  // The first part has a one-byte type and the two bytes "hi". The second claims 0x7f, that is 127
  // bytes, with none left, so just the first appears in the output.
  std::string entry = "\x01"s + Uintvar(static_cast<uint32_t>(body.size())) + "\xa3"s + body;
  ASSERT_TRUE(ConvertWspMultipartToMime(reinterpret_cast<const uint8_t*>(entry.data()), entry.size(), &mime, "b",
                                        false, false));
  EXPECT_EQ(mime.Body, "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b--\r\n");
  // MIME nested 50 deep, and multipart without a boundary.
  std::string nested = "leaf";
  // Each round wraps the last result, so b49 is the outermost boundary. Its one direct child is
  // the only part counted.
  for (int i = 0; i < 50; ++i) {
    nested = "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) +
             "\r\n" + nested + "\r\n--b" + std::to_string(i) + "--\r\n";
  }
  WspEntity wsp;
  ConvertMimeMultipartToWsp(nested.data(), nested.size(), &wsp, nullptr, nullptr);
  EXPECT_EQ(wsp.PartCount, 1u);
  std::string no_boundary = "Content-Type: multipart/mixed\r\n\r\n--x\r\nhello\r\n--x--\r\n";
  // The same wsp still holds the one part of the call before, so a count of 0 also shows that the
  // output is reset. Without a boundary nothing can be split, yet the content type is still built
  // and carries the application name.
  ConvertMimeMultipartToWsp(no_boundary.data(), no_boundary.size(), &wsp, "reply-app", "app");
  EXPECT_EQ(wsp.PartCount, 0u);
  // The s suffix makes the search include the NUL after the name and the one after the value.
  EXPECT_NE(wsp.ContentType.find("Application-ID\0app\0"s), std::string::npos);
}

}  // namespace
