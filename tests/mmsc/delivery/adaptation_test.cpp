// A stored MMS adapted for handsets described by profiles of a few XML
// lines: fixtures made with ImageMagick and SoX, the PDU built by
// tests/peers/mms_pdu.py, the adapted PDU compiled by oxelpack, read back by
// mms_pdu.py and Wireshark, its parts by identify and soxi.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <thread>
#include <string>
#include <vector>

#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/adaptation.h"
#include "mmsc/delivery/mmsdecode.h"
#include "platform/acct/oxelacct.h"
#include "platform/paths.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::RunProcess;
using testsupport::TempDir;

// Runs a tool that must succeed and returns its output trimmed at the end, so that callers can
// compare it with a bare literal. A failure is recorded but does not stop the test: the caller
// goes on with whatever was printed.
std::string Tool(const std::vector<std::string>& argv) {
  testsupport::ProcessResult r = RunProcess(argv);
  EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
  return TrimEnd(r.out);
}

// What the adapted PDU holds for one part: its media type without parameters, its Content-Location
// (empty if it has none) and the path of a file with its octets. The files are named by position,
// part0, part1 and so on, so a second Adapt in the same test overwrites those of the first.
struct ReadPart {
  std::string type, name, file;
};

class AdaptationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"),
                                           "[MMSC]\r\nConvertImages=Yes\r\nConvertScaleToScreen=Yes\r\n"));
    // Has to follow the writing of the file: the settings are read again here so that the two
    // conversion switches above hold for this test.
    ReloadMmscSettings();
    // The sizes matter to the tests. 640x480 is larger than the 176x208 screen used below and has
    // to shrink, while 100x50 fits within it and has to stay as it is.
    Tool({"convert", "-size", "640x480", "xc:red", dir_.File("big.jpg")});
    Tool({"convert", "-size", "100x50", "gradient:blue-yellow", dir_.File("long.png")});
    Tool({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", dir_.File("tone.wav"), "synth", "0.5", "sine", "440"});
  }

  // Hex, because the PDU is described to the builder in JSON, which cannot carry raw binary octets
  // in a string.
  std::string HexFile(const std::string& name) {
    std::string octets;
    EXPECT_TRUE(testsupport::ReadFileText(dir_.File(name), &octets));
    return Hex(octets);
  }

  // SMIL, a large JPEG, a WAV, a video, a PNG with a long name, a text.
  std::vector<uint8_t> Message(bool long_name = true) {
    // The backslashes are doubled so that one of each pair reaches the JSON text, where it escapes
    // the quote; the stored SMIL has plain quotes. It names the PNG by its long name even when
    // long_name is false, and then that reference matches no part.
    const std::string smil =
        "<smil><body><par><img src=\\\"big.jpg\\\"/><audio src=\\\"tone.wav\\\"/>"
        "<video src=\\\"clip.3gp\\\"></video><img src=\\\"averyverylongname.png\\\"/>"
        "<text src=\\\"t.txt\\\"/></par></body></smil>";
    // The order of the parts counts: the PNG is the fifth, SMIL included, and the tests expect its
    // replacement name to be att5.
    return BuildMmsPdu(
        R"({"headers":[["X-Mms-Message-Type","m-retrieve-conf"],["X-Mms-MMS-Version","1.2"],
        ["Subject","adapted"],
        ["Content-Type",{"media":"application/vnd.wap.multipart.related","params":[["type","application/smil"]]}]],
        "parts":[
         {"content_type":"application/smil","headers":[["Content-Location","p.smil"]],"data":")" + smil + R"("},
         {"content_type":"image/jpeg","headers":[["Content-Location","big.jpg"]],"data":{"hex":")" +
        HexFile("big.jpg") + R"("}},
         {"content_type":"audio/wav","headers":[["Content-Location","tone.wav"]],"data":{"hex":")" +
        HexFile("tone.wav") + R"("}},
         {"content_type":"video/3gpp","headers":[["Content-Location","clip.3gp"]],"data":"vvvv"},
         {"content_type":"image/png","headers":[["Content-Location",")" +
        std::string(long_name ? "averyverylongname.png" : "short.png") + R"("]],"data":{"hex":")" +
        HexFile("long.png") + R"("}},
         {"content_type":"text/plain","headers":[["Content-Location","t.txt"]],"data":"hello"}]})");
  }

  // Adapts the message for the profile (empty: none); the result's parts as
  // mms_pdu.py reads them, each written to a file. *same: the message was
  // left as stored.
  std::vector<ReadPart> Adapt(const std::string& profile, bool* same = nullptr, bool long_name = true) {
    std::vector<uint8_t> pdu = Message(long_name);
    stored_size_ = pdu.size();
    std::string stored = dir_.File("stored.mms");
    EXPECT_TRUE(testsupport::WriteFileText(stored, std::string(pdu.begin(), pdu.end())));
    // The converter takes this descriptor by address and may put another in its place, so from the
    // call on, fd is whatever was handed back.
    int fd = open(stored.c_str(), O_RDWR);
    // Stays -1 when there is no profile, which is how the converter is told so.
    int profile_fd = -1;
    if (!profile.empty()) {
      EXPECT_TRUE(testsupport::WriteFileText(dir_.File("profile.xml"), profile));
      profile_fd = open(dir_.File("profile.xml").c_str(), O_RDONLY);
    }
    int before = fd;
    ConvertMMSFileForUAProf(&fd, profile_fd);
    if (profile_fd >= 0) close(profile_fd);
    // A changed descriptor number is the sign that a new PDU was made; an equal one means the
    // stored file was handed back.
    if (same) *same = fd == before;
    // Read from the current offset, without a seek: the converter must hand back a descriptor that
    // stands at the start, or the PDU read here would lack its beginning and fail the check below.
    std::string out;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fd);
    std::string adapted = dir_.File("adapted.mms");
    EXPECT_TRUE(testsupport::WriteFileText(adapted, out));
    testsupport::ProcessResult check =
        RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", adapted});
    EXPECT_EQ(check.exit_code, 0) << "tshark does not accept the adapted PDU:\n" << check.out << check.err;
    // The decoder gives a content type as an object when it has parameters and data as an object
    // when it is hex, so both forms are handled. One line per part comes out, as type|name|file.
    std::string listing = Python(
        "import json, sys, subprocess\n"
        "d = json.loads(subprocess.run(['python3', sys.argv[1] + '/mms_pdu.py', 'decode', sys.argv[2]],"
        " capture_output=True, check=True).stdout)\n"
        "for i, p in enumerate(d.get('parts', [])):\n"
        "    ct = p['content_type']\n"
        "    ct = ct['media'] if isinstance(ct, dict) else ct\n"
        "    name = [h[1] for h in p['headers'] if h[0] == 'Content-Location']\n"
        "    data = p['data']\n"
        "    raw = bytes.fromhex(data['hex']) if isinstance(data, dict) else data.encode()\n"
        "    open(sys.argv[3] + '/part%d' % i, 'wb').write(raw)\n"
        "    print('%s|%s|part%d' % (ct, name[0] if name else '', i))\n",
        {testsupport::PeersDir(), adapted, dir_.Path()});
    std::vector<ReadPart> parts;
    size_t pos = 0, end;
    // A line counts once its newline is found; text after the last newline would be ignored.
    while ((end = listing.find('\n', pos)) != std::string::npos) {
      std::string line = listing.substr(pos, end - pos);
      pos = end + 1;
      // Splitting at the first and the last bar keeps a name whole even if it holds a bar. In
      // "image/jpeg|big.jpg|part1" a is 10 and b is 18, so the name is the 7 characters from 11.
      size_t a = line.find('|'), b = line.rfind('|');
      parts.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), dir_.File(line.substr(b + 1))});
    }
    return parts;
  }

  // Parts of the same name collapse into the last one, so a test that checks the size of the map
  // also checks that the names differ. Looking up an absent name with [] adds an empty entry,
  // which is why the sizes are checked before the lookups.
  std::map<std::string, ReadPart> ByName(const std::vector<ReadPart>& parts) {
    std::map<std::string, ReadPart> out;
    for (const ReadPart& p : parts) out[p.name] = p;
    return out;
  }

  std::string Text(const std::string& path) {
    std::string text;
    EXPECT_TRUE(testsupport::ReadFileText(path, &text));
    return text;
  }

  // Wraps the properties in the least RDF that a test needs; the namespace is a dummy.
  std::string Profile(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<rdf:RDF xmlns:prf=\"x#\"><rdf:Description>\n" + body +
           "\n</rdf:Description></rdf:RDF>\n";
  }

  TempDir dir_;
  // Size of the PDU that Adapt last stored, so that a test can confirm that its size limit was
  // computed from an equally long message.
  size_t stored_size_ = 0;
};

TEST_F(AdaptationTest, ScreenSizeAcceptListAndLongNames) {
  auto parts = ByName(Adapt(Profile(
      "<prf:ScreenSize>176x208</prf:ScreenSize>\n<prf:ColorCapable>Yes</prf:ColorCapable>\n"
      "<prf:MmsCcppAccept><rdf:Bag><rdf:li>image/jpeg</rdf:li><rdf:li>audio/amr</rdf:li>"
      "<rdf:li>application/smil</rdf:li></rdf:Bag></prf:MmsCcppAccept>")));
  // Five of the six parts: the video is neither accepted nor converted, so it is dropped.
  ASSERT_EQ(parts.size(), 5u);
  ASSERT_TRUE(parts.count("big.jpg"));
  EXPECT_EQ(parts["big.jpg"].type, "image/jpeg");
  // The width decides the scale: 640 to 176 is a factor of 0.275, and 480 times that is 132, below
  // the 208 allowed.
  EXPECT_EQ(Tool({"identify", "-format", "%m %w %h", parts["big.jpg"].file}), "JPEG 176 132");
  ASSERT_TRUE(parts.count("tone.amr"));
  EXPECT_EQ(parts["tone.amr"].type, "audio/amr");
  EXPECT_EQ(Tool({"soxi", "-t", parts["tone.amr"].file}), "amr-nb");
  // The PNG (not accepted) became a JPEG and its long name att5.jpg.
  ASSERT_TRUE(parts.count("att5.jpg"));
  EXPECT_EQ(parts["att5.jpg"].type, "image/jpeg");
  // Converted but not enlarged, since 100x50 already fits the screen.
  EXPECT_EQ(Tool({"identify", "-format", "%m %w %h", parts["att5.jpg"].file}), "JPEG 100 50");
  // Plain text stays although the accept list does not name it.
  EXPECT_EQ(parts["t.txt"].type, "text/plain");
  EXPECT_FALSE(parts.count("clip.3gp"));
  // The SMIL has to follow the parts: renamed files are renamed in it, and the video element goes
  // together with its end tag.
  std::string smil = Text(parts["p.smil"].file);
  EXPECT_EQ(smil,
            "<smil><body><par><img src=\"big.jpg\"/><audio src=\"tone.amr\"/><img src=\"att5.jpg\"/>"
            "<text src=\"t.txt\"/></par></body></smil>");
}

TEST_F(AdaptationTest, NoColourMakesImagesMonochromeAndAcceptsAll) {
  auto parts = ByName(Adapt(Profile("<prf:ColorCapable>No</prf:ColorCapable>\n"
                                    "<prf:MmsCcppAccept><rdf:li>*/*</rdf:li></prf:MmsCcppAccept>")));
  ASSERT_EQ(parts.size(), 6u);
  // The profile gives no screen size, so the image loses its colour but keeps its dimensions.
  EXPECT_EQ(Tool({"identify", "-format", "%m %w %h %[colorspace]", parts["big.jpg"].file}), "JPEG 640 480 Gray");
  // The PNG comes back as a JPEG even though everything is accepted: here the change of format
  // comes with the removal of colour, not from the accept list.
  ASSERT_TRUE(parts.count("att5.jpg"));
  EXPECT_EQ(Tool({"identify", "-format", "%m %[colorspace]", parts["att5.jpg"].file}), "JPEG Gray");
  EXPECT_EQ(parts["tone.wav"].type, "audio/wav");
  EXPECT_EQ(parts["clip.3gp"].type, "video/3gpp");
}

TEST_F(AdaptationTest, AboveTheMaximumSizeOneTextIsSent) {
  // The sound alone is far above this limit: half a second at 16000 samples of two octets is 16000
  // octets.
  auto parts = Adapt(Profile("<prf:MmsMaxMessageSize>2000</prf:MmsMaxMessageSize>"));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].type, "text/plain");
  EXPECT_EQ(parts[0].name, "TooBig.txt");
  EXPECT_NE(Text(parts[0].file).find("exceeds maximum message size of 2000 bytes"), std::string::npos);
}

TEST_F(AdaptationTest, AMessageOfExactlyTheMaximumGoesAsStored) {
  bool same = false;
  // Built with the short name, since a long one would be replaced and the message would then
  // differ from the stored one whatever the limit.
  size_t size = Message(false).size();
  auto parts = Adapt(Profile("<prf:MmsMaxMessageSize>" + std::to_string(size) + "</prf:MmsMaxMessageSize>"), &same,
                     false);
  EXPECT_EQ(stored_size_, size);
  EXPECT_TRUE(same);
  EXPECT_EQ(parts.size(), 6u);
  // One octet less than the message needs, so the pair of calls pins the limit as inclusive.
  parts = Adapt(Profile("<prf:MmsMaxMessageSize>" + std::to_string(size - 1) + "</prf:MmsMaxMessageSize>"), &same,
                false);
  EXPECT_FALSE(same);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "TooBig.txt");
}

TEST_F(AdaptationTest, TakenApartAndCompiledAgainReadsTheSame) {
  // The header file of the decoder, compiled by oxelpack: mms_pdu.py reads
  // the same fields and parts.
  std::vector<uint8_t> pdu = Message(false);
  // The compiler is given this path and the result is then read from the same folder as rt.MMS, so
  // the two names must share their stem.
  std::string header = dir_.File("rt.HDR");
  ParseMMSMessageToFile(pdu.data(), pdu.size(), nullptr, nullptr, nullptr, 0, header.c_str());
  testsupport::ProcessResult r = RunProcess({testsupport::BinDir() + "/oxelpack", header});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string compiled;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("rt.MMS"), &compiled));
  // The compiler may add parameters (a part's name, the message's start):
  // media types, the presentation type, locations and data must be equal.
  const std::string summary =
      "import json, sys\n"
      "def media(v): return v['media'] if isinstance(v, dict) else v\n"
      "def params(v): return [p for p in v.get('params', []) if p[0] == 'type'] if isinstance(v, dict) else []\n"
      "d = json.loads(sys.stdin.read())\n"
      "for h in d['headers']:\n"
      "    print('H', json.dumps([h[0], media(h[1]), params(h[1])] if h[0] == 'Content-Type' else h))\n"
      "for p in d.get('parts', []):\n"
      "    print('P', media(p['content_type']), json.dumps([h for h in p['headers'] if h[0] == 'Content-Location']),"
      " json.dumps(p['data']))\n";
  // Both PDUs go through the same reader and the same summary, so the comparison also covers the
  // order of the headers and parts.
  std::string before = Python(summary, {}, ReadMmsPdu(pdu));
  std::string after = Python(summary, {}, ReadMmsPdu(std::vector<uint8_t>(compiled.begin(), compiled.end())));
  EXPECT_EQ(after, before);
  testsupport::ProcessResult check =
      RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", dir_.File("rt.MMS")});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST_F(AdaptationTest, AGarbageProfileReadsAsNone) {
  bool same = true;
  // The NUL is appended as a char, because a literal containing it would be cut there when turned
  // into a string.
  auto parts = ByName(Adapt(std::string("<<<<ScreenSize>x<CcppAccept><MmsCcppAccept><rdf:li") + '\0' + "\x01<", &same));
  // The message is replaced for its long name alone; the PNG keeping its format and the video
  // being present show that no accept list was taken from the garbage.
  EXPECT_FALSE(same);
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_TRUE(parts.count("att5.png"));
  EXPECT_TRUE(parts.count("clip.3gp"));
}

TEST_F(AdaptationTest, WithoutAProfileOnlyLongNamesChange) {
  bool same = true;
  auto parts = ByName(Adapt("", &same));
  EXPECT_FALSE(same);
  ASSERT_EQ(parts.size(), 6u);
  ASSERT_TRUE(parts.count("att5.png"));
  EXPECT_EQ(parts["att5.png"].type, "image/png");
  EXPECT_EQ(Tool({"identify", "-format", "%m %w %h", parts["att5.png"].file}), "PNG 100 50");
  // The reference in the SMIL must change with the part, or the presentation would point at a name
  // that is no longer in the message.
  EXPECT_NE(Text(parts["p.smil"].file).find("src=\"att5.png\""), std::string::npos);
  // Nothing is left in the work folder.
  EXPECT_EQ(RunProcess({"find", dir_.Path() + "/MMSCDATA/TEMP", "-mindepth", "1"}).out, "");
}

// Downloads: the content, its type after adaptation, what identify or soxi
// reads of the descriptor handed back.
struct Download {
  // Goes in as the type of the stored content and comes out as the type to send, which can change
  // even when the octets do not.
  std::string type;
  std::string octets;
  // True if the converter handed back another descriptor than the one it was given.
  bool replaced = false;
};

class DownloadTest : public AdaptationTest {
 protected:
  Download Get(const std::string& file, const std::string& type, const std::string& accept,
               const std::string& profile_body) {
    // An empty accept leaves the header out altogether, which is not the same case as a header
    // that lists types.
    std::string request = "GET /c HTTP/1.1\r\nHost: h\r\n" + (accept.empty() ? "" : "Accept: " + accept + "\r\n") +
                          "\r\n";
    std::string path = dir_.File(file);
    int fd = open(path.c_str(), O_RDONLY);
    int before = fd;
    int profile_fd = -1;
    if (!profile_body.empty()) {
      EXPECT_TRUE(testsupport::WriteFileText(dir_.File("dl-profile.xml"), Profile(profile_body)));
      profile_fd = open(dir_.File("dl-profile.xml").c_str(), O_RDONLY);
    }
    Download d;
    d.type = type;
    ConvertWAPContentFileForUAProf(request.data(), request.size(), &d.type, path, &fd, profile_fd);
    if (profile_fd >= 0) close(profile_fd);
    d.replaced = fd != before;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) d.octets.append(buffer, static_cast<size_t>(n));
    close(fd);
    return d;
  }
  // Needs a coder prefix for WBMP, a format without a signature by which ImageMagick could
  // recognise it. The output file has a fixed name, so calls must not overlap.
  std::string Identify(const Download& d, const std::string& coder = "") {
    std::string file = dir_.File("dl-out");
    EXPECT_TRUE(testsupport::WriteFileText(file, d.octets));
    return Tool({"identify", "-format", "%m %w %h %[colorspace]", coder + file});
  }
};

TEST_F(DownloadTest, AnAsteriskAcceptsAllSoOnlyScaleAndColourApply) {
  Download d = Get("big.jpg", "image/jpeg", "*/*", "<prf:ScreenSize>176x208</prf:ScreenSize>");
  EXPECT_TRUE(d.replaced);
  EXPECT_EQ(d.type, "image/jpeg");
  EXPECT_EQ(Identify(d), "JPEG 176 132 sRGB");
  // Without colour the monochrome form of the WAP image type is taken.
  d = Get("big.jpg", "image/jpeg", "*/*",
          "<prf:ScreenSize>176x208</prf:ScreenSize><prf:ColorCapable>No</prf:ColorCapable>");
  EXPECT_TRUE(d.replaced);
  EXPECT_EQ(d.type, "image/vnd.wap.wbmp");
  EXPECT_EQ(Identify(d, "wbmp:").substr(0, 12), "WBMP 176 132");
  // Already within the screen and in colour, so there is nothing to do and the stored file itself
  // is served.
  d = Get("long.png", "image/png", "*/*", "<prf:ScreenSize>176x208</prf:ScreenSize>");
  EXPECT_FALSE(d.replaced);
  EXPECT_EQ(d.type, "image/png");
}

TEST_F(DownloadTest, TypesTheDeviceLacksAreConvertedOrRelabelled) {
  Download d = Get("big.jpg", "image/jpeg", "image/png, text/plain", "");
  EXPECT_TRUE(d.replaced);
  EXPECT_EQ(d.type, "image/png");
  EXPECT_EQ(Identify(d), "PNG 640 480 sRGB");
  // Without an Accept header the list comes from the CcppAccept of the profile.
  d = Get("tone.wav", "audio/wav", "", "<prf:CcppAccept><rdf:li>audio/amr</rdf:li></prf:CcppAccept>");
  EXPECT_TRUE(d.replaced);
  EXPECT_EQ(d.type, "audio/amr");
  EXPECT_EQ(d.octets.substr(0, 6), "#!AMR\n");
  // Another name for the same format: the type is relabelled and the file left alone.
  d = Get("tone.wav", "audio/wav", "audio/x-wav", "");
  EXPECT_FALSE(d.replaced);
  EXPECT_EQ(d.type, "audio/x-wav");
  // The octets play no part here, so the sound file stands in for a calendar; the label is what is
  // tested.
  d = Get("tone.wav", "text/x-vCalendar", "text/calendar", "");
  EXPECT_EQ(d.type, "text/calendar");
  // Nothing fits, nothing is dropped; no list at all, nothing is done.
  d = Get("tone.wav", "video/3gpp", "image/png", "");
  EXPECT_FALSE(d.replaced);
  EXPECT_EQ(d.type, "video/3gpp");
  // Even a screen far smaller than the image has no effect without an accept list, whereas the
  // same property does scale the image when the list is an asterisk.
  d = Get("big.jpg", "image/jpeg", "", "<prf:ScreenSize>10x10</prf:ScreenSize>");
  EXPECT_FALSE(d.replaced);
}

// Each thread opens the file for itself and fills its own result, and neither passes a profile,
// whose file name they would share. What can collide is the working files of the two conversions.
// The results are identified after both joins, since Identify reuses one file.
TEST_F(DownloadTest, TwoDownloadsOfOneContentAtOnce) {
  Download a, b;
  std::thread first([&] { a = Get("big.jpg", "image/jpeg", "image/gif", ""); });
  std::thread second([&] { b = Get("big.jpg", "image/jpeg", "image/png", ""); });
  first.join();
  second.join();
  EXPECT_EQ(a.type, "image/gif");
  EXPECT_EQ(b.type, "image/png");
  EXPECT_EQ(Identify(a).substr(0, 11), "GIF 640 480");
  EXPECT_EQ(Identify(b).substr(0, 11), "PNG 640 480");
}

TEST(SmilUpdate, RenamesAndElementRemoval) {
  struct Case {
    // The cases fix these rules: a reference must match as a whole value, so a.gif leaves a.gif2
    // alone; case is ignored; the spelling and spacing of the attribute are kept; an unquoted
    // value is not a reference. A removed element takes its content along, but one that has no end
    // tag stays, and a tag cut off before its closing bracket goes up to the end of the text.
    std::string in, out;
  } cases[] = {
      {"<img src=\"a.gif\"/><img src='a.gif2'/>", "<img src=\"b.jpg\"/><img src='a.gif2'/>"},
      {"<img SRC = \"cid:A.GIF\" />", "<img SRC = \"b.jpg\" />"},
      {"<par><video src=\"v.3gp\" dur=\"1s\">x</video></par>", "<par></par>"},
      {"<par><audio src=\"v.3gp\"/></par>", "<par></par>"},
      {"<video src=\"v.3gp\">never closed", "<video src=\"v.3gp\">never closed"},
      {"<video src=\"v.3gp\"", ""},
      {"src=v.3gp", "src=v.3gp"},
      {"no attribute src here", "no attribute src here"},
  };
  // An empty new name asks for removal of the element. The cid: form is listed as a pair of its
  // own beside the plain name.
  std::vector<std::pair<std::string, std::string>> updates = {
      {"a.gif", "b.jpg"}, {"cid:a.gif", "b.jpg"}, {"v.3gp", ""}, {"cid:v.3gp", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string smil = c.in;
    UpdateSmilReferences(&smil, updates);
    EXPECT_EQ(smil, c.out);
  }
}

}  // namespace
