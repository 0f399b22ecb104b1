// Picture messages through the send API of the real gateway: images made by
// Debian's ImageMagick in the test, sent with curl as hex text, as an
// uploaded file (-F) or at a URL served by Python's http.server, measured
// and made into OTA bitmaps by the real identify and convert. The queue
// files are read back: EMS user data through tshark's gsm_sms dissector
// (tests/peers/sms_tpdu.py), its column strips joined again and compared,
// pixel for pixel, with ImageMagick's own monochrome rendering of the
// source; the bitmap of a Nokia picture message read back by ImageMagick.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::CrlfLines;
using testsupport::RunProcess;

struct QueueFile {
  std::string name;
  std::map<std::string, std::string> keys;
};

std::string UrlEncode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string ToHex(const std::string& octets) {
  std::string hex;
  for (unsigned char c : octets) {
    char h[3];
    snprintf(h, sizeof h, "%02X", c);
    hex += h;
  }
  return hex;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The rows of a binary PBM file ("P4", width, height, one blank, then the
// rows): the same layout as the rows of an OTA bitmap.
std::string PbmRows(const std::string& pbm, std::string* sides) {
  size_t at = 0;
  std::vector<std::string> words;
  while (words.size() < 3 && at < pbm.size()) {
    while (at < pbm.size() && isspace(static_cast<unsigned char>(pbm[at]))) ++at;
    if (at < pbm.size() && pbm[at] == '#') {
      at = pbm.find('\n', at);
      continue;
    }
    const size_t start = at;
    while (at < pbm.size() && !isspace(static_cast<unsigned char>(pbm[at]))) ++at;
    words.push_back(pbm.substr(start, at - start));
  }
  if (words.size() < 3 || words[0] != "P4") return "";
  if (sides) *sides = words[1] + "x" + words[2];
  return pbm.substr(at + 1);
}

class PictureSendApi : public ::testing::Test {
 protected:
  void Start(const std::string& extra_smsgw = "") {
    hub_.WriteIni(extra_smsgw);
    ASSERT_TRUE(hub_.Start());
  }

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/"; }

  std::pair<std::string, std::string> Curl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "200"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessResult r = RunProcess(argv, "", 250000);
    const size_t end = r.out.find("\r\n\r\n");
    const std::string head = r.out.substr(0, end);
    return {head.substr(0, head.find("\r\n")), end == std::string::npos ? "" : r.out.substr(end + 4)};
  }
  std::pair<std::string, std::string> Get(const std::string& query) { return Curl({BaseUrl() + "?" + query}); }
  // The picture as hex text in a form sent by POST (a URL would be long).
  std::pair<std::string, std::string> PostHex(const std::string& fields, const std::string& path) {
    return Curl({"--data", fields + "&PictureMessageDataText=" + ToHex(Read(path)), BaseUrl()});
  }

  // An image made by ImageMagick (without the gateway's policy): the
  // arguments between the program and the output.
  std::string MakeImage(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(dir_.File(name));
    testsupport::ProcessResult r = RunProcess(argv, "", 60000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return dir_.File(name);
  }
  // A picture with something to see: a black ring and a diagonal on white.
  std::string Drawing(const std::string& name, int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string circle = "circle " + std::to_string(width / 2) + "," + std::to_string(height / 2) + " " +
                               std::to_string(width / 2) + "," + std::to_string(height / 5);
    const std::string line = "line 0,0 " + std::to_string(width - 1) + "," + std::to_string(height - 1);
    return MakeImage(name, {"-size", size, "xc:white", "-fill", "none", "-stroke", "black", "-draw", circle,
                            "-draw", line});
  }

  // ImageMagick's own monochrome rendering of an image, as rows.
  std::string Monochrome(const std::string& source, std::string* sides = nullptr) {
    testsupport::ProcessResult r = RunProcess({"/usr/bin/convert", source, "-monochrome", "pbm:-"}, "", 60000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return PbmRows(r.out, sides);
  }

  static std::string Read(const std::string& path) {
    std::string text;
    testsupport::ReadFileText(path, &text);
    return text;
  }

  std::vector<QueueFile> QueueFiles() const {
    std::vector<QueueFile> files;
    Collect(hub_.DataFile("Q"), &files);
    std::sort(files.begin(), files.end(), [](const QueueFile& a, const QueueFile& b) { return a.name < b.name; });
    return files;
  }
  static void Collect(const std::string& dir, std::vector<QueueFile>* files) {
    for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Folders)) Collect(dir + "/" + name, files);
    for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Files)) {
      QueueFile f{name, {}};
      for (const std::string& line : CrlfLines(Read(dir + "/" + name))) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) f.keys[line.substr(0, eq)] = line.substr(eq + 1);
      }
      files->push_back(f);
    }
  }
  void Clear() { testsupport::RemoveTree(hub_.DataFile("Q")); }
  std::vector<std::string> TempFiles() const {
    return ListFolder(hub_.DataFile("TEMP").c_str(), nullptr, EntryKind::Files);
  }

  static std::string Key(const QueueFile& f, const char* key, const char* missing = "") {
    auto found = f.keys.find(key);
    return found == f.keys.end() ? missing : found->second;
  }

  // tshark's reading of the file's message.
  static std::string Decode(const QueueFile& f) {
    testsupport::ProcessResult r =
        RunProcess({"python3", testsupport::PeersDir() + "/sms_tpdu.py", "--pid", Key(f, "pid", "00"), "--dcs",
                    Key(f, "dcs", "00"), "--udh", Key(f, "UDH"), "--data", Key(f, "Data")},
                   "", 60000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  static int Number(const std::string& decoded, const std::string& label) {
    const size_t at = decoded.find(label + ": ");
    return at == std::string::npos ? -1 : std::stoi(decoded.substr(at + label.size() + 2));
  }

  // A part of an EMS picture as tshark reads it: its columns, rows and
  // strip (checked against what tshark shows of it, or its start when it
  // cuts a long value short).
  struct Strip {
    int part = 0;
    int columns = 0;
    int rows = 0;
    std::string octets;
  };
  static Strip EmsStrip(const QueueFile& f, const std::string& decoded) {
    Strip s;
    EXPECT_NE(decoded.find("IE: Variable Picture"), std::string::npos) << decoded;
    EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded;
    s.part = std::max(1, Number(decoded, "Message part number"));
    s.columns = Number(decoded, "Horizontal dimension");
    s.rows = Number(decoded, "Vertical dimension");
    const std::string ud = FromHex(Key(f, "UDH"));
    for (size_t at = 1; at + 1 < ud.size();) {
      const size_t length = static_cast<unsigned char>(ud[at + 1]);
      if (ud[at] == '\x12' && at + 2 + length <= ud.size()) s.octets = ud.substr(at + 5, length - 3);
      at += 2 + length;
    }
    const std::string key = "Variable Picture: ";
    size_t at = decoded.find(key);
    if (at != std::string::npos) {
      at += key.size();
      std::string shown = decoded.substr(at, decoded.find('\n', at) - at);
      const size_t cut = shown.find("\xE2\x80\xA6");
      if (cut != std::string::npos) shown.resize(cut);
      EXPECT_EQ(FromHex(shown), s.octets.substr(0, shown.size() / 2));
    }
    EXPECT_EQ(s.octets.size(), static_cast<size_t>(s.columns * s.rows));
    return s;
  }
  // The strips of one recipient's parts side by side.
  static std::string JoinStrips(std::map<int, Strip> parts) {
    std::string rows;
    const int height = parts.begin()->second.rows;
    for (int y = 0; y < height; ++y) {
      for (auto& [k, s] : parts) rows += s.octets.substr(y * s.columns, s.columns);
    }
    return rows;
  }

  // The Nokia picture message of a recipient's files in part order.
  struct NokiaPicture {
    int text_type = -1;
    std::string text;
    std::string bitmap;
  };
  static NokiaPicture ReadNokia(const std::string& message) {
    NokiaPicture p;
    if (message.size() < 7 || message[0] != '0') return p;
    p.text_type = static_cast<unsigned char>(message[1]);
    const size_t text_length = static_cast<unsigned char>(message[2]) << 8 | static_cast<unsigned char>(message[3]);
    p.text = message.substr(4, text_length);
    const size_t at = 4 + text_length;
    if (at + 3 > message.size() || message[at] != '\x02') return p;
    const size_t length = static_cast<unsigned char>(message[at + 1]) << 8 | static_cast<unsigned char>(message[at + 2]);
    p.bitmap = message.substr(at + 3);
    EXPECT_EQ(p.bitmap.size(), length);
    return p;
  }
  // ImageMagick's reading of an OTA bitmap, as rows.
  std::string ReadOtaBitmap(const std::string& bitmap, std::string* sides) {
    EXPECT_TRUE(testsupport::WriteFileText(dir_.File("back.otb"), bitmap));
    return Monochrome("otb:" + dir_.File("back.otb"), sides);
  }

  static void ExpectErrorPage(const std::pair<std::string, std::string>& reply, const std::string& title,
                              const std::string& heading) {
    EXPECT_EQ(reply.first, "HTTP/1.0 400 Bad Request");
    std::string page;
    for (char c : reply.second) {
      if (c != '\r' && c != '\n') page += c;
    }
    EXPECT_NE(page.find("<TITLE>" + title + "</TITLE>"), std::string::npos) << reply.second;
    EXPECT_NE(page.find("<H1>" + heading + "</H1>"), std::string::npos) << reply.second;
  }

  testsupport::TempDir dir_;
  HubRun hub_;
};

TEST_F(PictureSendApi, EmsPictureOfOnePartFromHexText) {
  Start();
  const std::string gif = Drawing("small.gif", 72, 14);
  auto reply = PostHex("PhoneNumber=447700900123&PictureMessageOut=EMS", gif);
  EXPECT_EQ(reply.first, "HTTP/1.0 200 OK") << reply.second;
  EXPECT_NE(reply.second.find("Message Submitted"), std::string::npos) << reply.second;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Key(files[0], "Binary"), "1");
  EXPECT_EQ(Key(files[0], "dcs"), "F5");
  EXPECT_EQ(Key(files[0], "Data"), "");
  const std::string decoded = Decode(files[0]);
  EXPECT_EQ(decoded.find("Concatenated"), std::string::npos) << decoded;
  const Strip s = EmsStrip(files[0], decoded);
  EXPECT_EQ(s.columns, 9);
  EXPECT_EQ(s.rows, 14);
  EXPECT_EQ(s.octets, Monochrome(gif));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PictureSendApi, EmsPictureInStripsWithTextAndUserPromptFromAnUpload) {
  Start();
  const std::string gif = Drawing("tall.gif", 72, 28);
  auto reply = Curl({"-F", "PhoneNumber=447700900123,447700900124", "-F", "PictureMessageOut=ems", "-F",
                     "Text=Hello there", "-F", "PictureMessageDataFile=@" + gif, BaseUrl()});
  EXPECT_EQ(reply.first, "HTTP/1.0 200 OK") << reply.second;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 6u);
  std::map<std::string, std::map<int, Strip>> strips;
  std::set<std::string> references;
  for (const QueueFile& f : files) {
    const std::string decoded = Decode(f);
    EXPECT_EQ(Number(decoded, "Message parts"), 3) << decoded;
    const Strip s = EmsStrip(f, decoded);
    EXPECT_EQ(decoded.find("User prompt indicator") != std::string::npos, s.part == 1) << decoded;
    if (s.part == 1) {
      EXPECT_EQ(Number(decoded, "Number of corresponding objects"), 3);
      EXPECT_NE(decoded.find("Hello there"), std::string::npos) << decoded;
      EXPECT_EQ(Key(f, "dcs", "00"), "00");
    } else {
      EXPECT_EQ(Key(f, "Data"), "");
    }
    EXPECT_EQ(s.columns, s.part == 3 ? 1 : 4);
    strips[Key(f, "PhoneNumber")][s.part] = s;
    references.insert(std::to_string(Number(decoded, "Message identifier")));
    EXPECT_NE(f.name.find("-3-"), std::string::npos) << f.name;
  }
  // One reference for the whole request.
  EXPECT_EQ(references.size(), 1u);
  ASSERT_EQ(strips.size(), 2u);
  for (auto& [recipient, parts] : strips) {
    ASSERT_EQ(parts.size(), 3u) << recipient;
    EXPECT_EQ(JoinStrips(parts), Monochrome(gif)) << recipient;
  }
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PictureSendApi, WidePictureFromAUrlWithSixteenBitReferences) {
  Start("ConcatRef16Bit=1\r\n");
  testsupport::TempDir served;
  const std::string png = Drawing("wide.png", 264, 8);
  ASSERT_TRUE(testsupport::WriteFileText(served.File("wide.png"), Read(png)));
  testsupport::PeerScript server;
  ASSERT_TRUE(server.Start("mms_content_server.py", {"--dir", served.Path()}));
  auto reply = Get("PhoneNumber=447700900123&PictureMessageOut=EMS&PictureMessageDataURL=" +
                   UrlEncode(server.Url("/files/wide.png")));
  EXPECT_EQ(reply.first, "HTTP/1.0 200 OK") << reply.second;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 3u);
  std::map<int, Strip> parts;
  for (const QueueFile& f : files) {
    const std::string decoded = Decode(f);
    EXPECT_NE(decoded.find("Concatenated short message, 16-bit reference number"), std::string::npos) << decoded;
    const Strip s = EmsStrip(f, decoded);
    parts[s.part] = s;
  }
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[1].columns, 15);
  EXPECT_EQ(parts[2].columns, 16);
  EXPECT_EQ(parts[3].columns, 2);
  EXPECT_EQ(JoinStrips(parts), Monochrome(png));
}

TEST_F(PictureSendApi, TwoFrameGifGoesByItsFirstFrame) {
  Start();
  const std::string gif = MakeImage("two.gif", {"-size", "16x8", "xc:black", "-size", "16x8", "xc:white"});
  auto reply = PostHex("PhoneNumber=447700900123&PictureMessageOut=EMS", gif);
  EXPECT_EQ(reply.first, "HTTP/1.0 200 OK") << reply.second;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  const Strip s = EmsStrip(files[0], Decode(files[0]));
  EXPECT_EQ(s.columns, 2);
  EXPECT_EQ(s.rows, 8);
  EXPECT_EQ(s.octets, Monochrome(gif + "[0]"));
  EXPECT_EQ(s.octets, std::string(16, '\xFF'));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PictureSendApi, NokiaPictureMessagesReadBackByImageMagick) {
  Start();
  struct Case {
    const char* what;
    std::string image;
    std::string text;
    int text_type;
    std::string text_octets;
    size_t parts;
  } cases[] = {
      {"a JPEG with an ASCII text", Drawing("nokia.jpg", 72, 28), "Hi", 0, "Hi", 3},
      {"a text outside Windows-1252", Drawing("nokia.png", 72, 28), "a\xCE\xA9", 1, std::string("\0a\x03\xA9", 4), 3},
      {"139 octets in two parts", Drawing("nokia.bmp", 72, 14), "Hi", 0, "Hi", 2},
      {"no text in one part", Drawing("tiny.gif", 32, 16), "", 0, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = PostHex("PhoneNumber=447700900123&PictureMessageOut=Nokia&Text=" + UrlEncode(c.text), c.image);
    EXPECT_EQ(reply.first, "HTTP/1.0 200 OK") << reply.second;
    std::vector<QueueFile> files = QueueFiles();
    ASSERT_EQ(files.size(), c.parts);
    std::map<int, std::string> data;
    for (const QueueFile& f : files) {
      const std::string udh = Key(f, "UDH");
      EXPECT_EQ(Key(f, "dcs"), "F5");
      EXPECT_EQ(Key(f, "Binary"), "1");
      if (c.parts == 1) {
        EXPECT_EQ(udh, "060504158A158A");
        data[1] = Key(f, "Data");
      } else {
        ASSERT_EQ(udh.size(), 24u) << udh;
        EXPECT_EQ(udh.substr(0, 18), "0B0504158A158A0003");
        EXPECT_EQ(std::stoi(udh.substr(20, 2), nullptr, 16), static_cast<int>(c.parts));
        data[std::stoi(udh.substr(22, 2), nullptr, 16)] = Key(f, "Data");
        EXPECT_LE(Key(f, "Data").size(), 256u);
      }
      const std::string decoded = Decode(f);
      EXPECT_NE(decoded.find("(5514)"), std::string::npos) << decoded;
    }
    std::string message;
    for (auto& [k, hex] : data) message += FromHex(hex);
    if (c.parts == 2) {
      EXPECT_EQ(message.size(), 139u);
    }
    const NokiaPicture p = ReadNokia(message);
    EXPECT_EQ(p.text_type, c.text_type);
    EXPECT_EQ(p.text, c.text_octets);
    std::string sides, source_sides;
    EXPECT_EQ(ReadOtaBitmap(p.bitmap, &sides), Monochrome(c.image, &source_sides));
    EXPECT_EQ(sides, source_sides);
    Clear();
  }
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PictureSendApi, ByMmsThePictureGoesToTheComposition) {
  Start();
  const std::string png = Drawing("photo.final.png", 40, 20);
  // The composition needs the MMSC, which is not running here (the
  // composition's own test runs one): nothing is queued or left.
  auto reply = Curl({"-F", "PhoneNumber=447700900123", "-F", "Text=Look", "-F",
                     "PictureMessageDataFile=@" + png, BaseUrl()});
  EXPECT_EQ(reply.first, "HTTP/1.0 500 Internal Error");
  EXPECT_NE(reply.second.find("Error: MMSC Service Not Active"), std::string::npos) << reply.second;
  reply = PostHex("PhoneNumber=447700900123&PictureMessageOut=anything", Drawing("second.gif", 8, 8));
  EXPECT_EQ(reply.first, "HTTP/1.0 500 Internal Error");
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PictureSendApi, FailuresQueueNothingAndLeaveNoFiles) {
  Start("MaxRingToneFragmentCount=2\r\n");
  const std::string title = "Picture Message Not Sent";
  // A picture far beyond the policy's limits: a 20000x20000 PNG of one bit
  // a pixel, small once compressed.
  {
    testsupport::ProcessResult r = RunProcess(
        {"python3", "-c",
         "import sys,zlib,struct\n"
         "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)\n"
         "w=h=20000\n"
         "raw=zlib.compress((b'\\0'+b'\\xff'*(w//8))*h,9)\n"
         "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,1,0,0,0,0))"
         "+chunk(b'IDAT',raw)+chunk(b'IEND',b''))\n"},
        "", 120000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("huge.png"), r.out));
  }
  const std::string jpeg = Drawing("whole.jpg", 72, 14);
  const std::string whole = Read(jpeg);
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("truncated.jpg"), whole.substr(0, whole.size() / 3)));
  struct Case {
    const char* what;
    std::string fields;
    std::string image;  // sent as hex; empty: the fields say it all
    const char* title;
    const char* heading;
  } cases[] = {
      {"an image of no known format", "PictureMessageOut=EMS&PictureMessageDataText=hello", "", "Invalid Image Data",
       "Error:  Unable to determine format of image data"},
      {"70 wide as EMS", "PictureMessageOut=EMS", Drawing("w70.png", 70, 10), title.c_str(),
       "Picture images must have a width size that is a multiple of 8 (example: 8, 16, 24, 32, 40, etc.)"},
      {"70 wide as Nokia", "PictureMessageOut=Nokia", Drawing("w70.png", 70, 10), title.c_str(),
       "Picture images must have a width size that is a multiple of 8 (example: 8, 16, 24, 32, 40, etc.)"},
      {"a GIF head and nothing after", "PictureMessageOut=EMS&PictureMessageDataText=GIF89a", "", title.c_str(),
       "Picture images must have a width size that is a multiple of 8 (example: 8, 16, 24, 32, 40, etc.)"},
      {"text and height", "PictureMessageOut=EMS&Text=" + std::string(10, 'x'), Drawing("high.gif", 8, 120),
       title.c_str(), "Picture is too large (wide) for selected output format with included text"},
      {"higher than a part holds", "PictureMessageOut=EMS", Drawing("higher.gif", 16, 136), title.c_str(),
       "Picture is too large (wide) for selected output format"},
      {"more parts than allowed", "PictureMessageOut=EMS", Drawing("parts.gif", 72, 28), title.c_str(),
       "Picture is too large for selected output format"},
      {"a Nokia message beyond the parts", "PictureMessageOut=Nokia", Drawing("nparts.gif", 72, 28), title.c_str(),
       "Picture is too large for selected output format"},
      // identify stops at the policy's width limit and gives no size.
      {"a picture beyond ImageMagick's limits", "PictureMessageOut=EMS", dir_.File("huge.png"), title.c_str(),
       "Picture images must have a width size that is a multiple of 8 (example: 8, 16, 24, 32, 40, etc.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The large picture goes as an upload, the others as hex text.
    auto reply = c.image.empty() ? Get("PhoneNumber=447700900123&" + c.fields)
                 : c.image == dir_.File("huge.png")
                     ? Curl({"-F", "PhoneNumber=447700900123", "-F", "PictureMessageOut=EMS", "-F",
                             "PictureMessageDataFile=@" + c.image, BaseUrl()})
                     : PostHex("PhoneNumber=447700900123&" + c.fields, c.image);
    ExpectErrorPage(reply, c.title, c.heading);
    EXPECT_TRUE(QueueFiles().empty());
    EXPECT_TRUE(TempFiles().empty());
    Clear();
  }
  // A truncated JPEG: ImageMagick warns and makes what it can of it, which
  // goes out as ImageMagick renders it; nothing is left behind.
  auto reply = PostHex("PhoneNumber=447700900123&PictureMessageOut=EMS", dir_.File("truncated.jpg"));
  EXPECT_EQ(reply.first, "HTTP/1.0 200 OK") << reply.second;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(EmsStrip(files[0], Decode(files[0])).octets, Monochrome(dir_.File("truncated.jpg")));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PictureSendApi, QuotaCountsEveryPartForEveryRecipientAndTheLogsSayPictureMessage) {
  mkdir(hub_.data_.c_str(), 0770);
  const std::string files_py = testsupport::PeersDir() + "/gateway_files.py";
  ASSERT_EQ(RunProcess({"python3", files_py, "account", hub_.DataFile("OXELACCT.DB"), "alice", "pw"}).exit_code, 0);
  Start("WebAuth=Yes\r\nDefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=1000\r\n");
  char year[8];
  std::time_t now = std::time(nullptr);
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  // Seven messages today: three parts to two recipients would pass ten.
  ASSERT_TRUE(CreateFolders(hub_.DataFile("USERS/alice").c_str(), false));
  ASSERT_EQ(RunProcess({"python3", files_py, "quota", hub_.DataFile("USERS/alice/" + std::string(year) + ".QTA"), "7"})
                .exit_code,
            0);
  const std::string gif = Drawing("tall.gif", 72, 28);
  const std::string hex = ToHex(Read(gif));
  auto refused = Curl({"-u", "alice:pw", "--data",
                       "PhoneNumber=447700900123,447700900124&PictureMessageOut=EMS&PictureMessageDataText=" + hex,
                       BaseUrl()});
  EXPECT_EQ(refused.first, "HTTP/1.0 403 Forbidden");
  EXPECT_NE(refused.second.find("Message Quota Exceeded"), std::string::npos) << refused.second;
  EXPECT_TRUE(QueueFiles().empty());
  auto ok = Curl({"-u", "alice:pw", "--data",
                  "PhoneNumber=447700900123&Text=Hello&PictureMessageOut=EMS&PictureMessageDataText=" + hex,
                  BaseUrl()});
  EXPECT_EQ(ok.first, "HTTP/1.0 200 OK") << ok.second;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 3u);
  std::string text_hex;
  for (const QueueFile& f : files) text_hex += Key(f, "Data");
  ASSERT_FALSE(text_hex.empty());
  EXPECT_TRUE(TempFiles().empty());
  hub_.Stop();
  std::vector<std::string> web = ListFolder(hub_.DataFile("LOGS").c_str(), "SMSWEB-*.LOG", EntryKind::Files);
  ASSERT_EQ(web.size(), 1u);
  EXPECT_NE(hub_.Read("LOGS/" + web[0]).find(",127.0.0.1,alice,447700900123,PictureMessage"), std::string::npos)
      << hub_.Read("LOGS/" + web[0]);
  std::vector<std::string> user = ListFolder(hub_.DataFile("USERS/alice").c_str(), "SMS-*.LOG", EntryKind::Files);
  ASSERT_EQ(user.size(), 1u);
  const std::string log = hub_.Read("USERS/alice/" + user[0]);
  EXPECT_NE(log.find("PictureMessaage"), std::string::npos) << log;
  // The account log keeps each part's header with an empty data text.
  EXPECT_NE(log.find(Key(files[0], "UDH")), std::string::npos) << log;
  EXPECT_EQ(log.find(text_hex), std::string::npos) << log;
}

}  // namespace
