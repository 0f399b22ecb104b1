// Ring tones through the send API of the real gateway: curl requests with
// the tone as text, as an uploaded file (-F) or at a URL served by Python's
// http.server, converted by the real oxelrun. The queue files are read back:
// EMS user data through tshark's gsm_sms dissector (tests/peers/sms_tpdu.py),
// Smart Messaging hex through the layout reader of tests/peers/
// ringtone_peer.py, the Nokia text forms line by line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::CrlfLines;
using testsupport::RunProcess;

// One file of the gateway's queue as the tests see it: its name without the folder, and its
// key=value lines. When a key occurs twice, the later line wins.
struct QueueFile {
  std::string name;
  std::map<std::string, std::string> keys;
};

// The tone covers a default length, a rest, a sharp in another octave and a dotted note. At 96
// ticks a quarter, 8a is 48 ticks, 16c#6 is 24, the dotted 2e is 192 + 96 = 288, and the last c
// takes the default quarter, 96.
const char kShortTone[] = "MyTone:d=4,o=5,b=125:8a,8p,16c#6,2e.,c";

// Builds a tone whose size is set by the note count. The seven letters repeat in order, so a part
// that is lost, doubled or swapped shows up when the pieces are joined again. Tune("X", 3) gives
// "X:d=8,o=5,b=140:c,d,e".
std::string Tune(const std::string& name, int notes) {
  std::string t = name + ":d=8,o=5,b=140:";
  const char* letters[] = {"c", "d", "e", "f", "g", "a", "b"};
  for (int i = 0; i < notes; ++i) t += std::string(i ? "," : "") + letters[i % 7];
  return t;
}

// Percent-encodes what goes into a query value. Tones need it: '#' would start a URL fragment, '&'
// would end the value, and the CR LF of iMelody becomes %0D%0A.
std::string UrlEncode(const std::string& s) {
  std::string out;
  // The unsigned type matters: a negative char is not a valid argument for isalnum, and %02X would
  // print it with leading FFs and overrun the three characters expected.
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

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Turns pairs of hex digits into octets, so "0C2A" gives two. An odd last digit is dropped, and an
// empty string gives an empty result.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Each test gets a fresh fixture, with its own gateway and scratch folder. A test calls Start,
// sends requests with Get or Curl and reads the result with QueueFiles. Clear goes between
// requests whose files are to be counted separately.
class RingToneSendApi : public ::testing::Test {
 protected:
  // The extra settings are whole ini lines with their CR LF. They are written before the gateway
  // starts, so a test that needs other settings passes them here.
  void Start(const std::string& extra_smsgw = "") {
    hub_.WriteIni(extra_smsgw);
    ASSERT_TRUE(hub_.Start());
  }

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/"; }

  // The status line and body of a curl request.
  std::pair<std::string, std::string> Curl(const std::vector<std::string>& args) {
    // -i puts the status line and headers in front of the body, which the split below relies on.
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "120"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessResult r = RunProcess(argv, "", 150000);
    // The first empty line ends the headers. Without one, the whole output counts as head and the
    // body is empty; a request that got no reply gives two empty strings, so a check of the status
    // line fails.
    const size_t end = r.out.find("\r\n\r\n");
    const std::string head = r.out.substr(0, end);
    return {head.substr(0, head.find("\r\n")), end == std::string::npos ? "" : r.out.substr(end + 4)};
  }
  // The query is sent as it stands, so callers encode the values themselves. The comma between two
  // phone numbers is left plain.
  std::pair<std::string, std::string> Get(const std::string& query) { return Curl({BaseUrl() + "?" + query}); }

  std::vector<QueueFile> QueueFiles() const {
    std::vector<QueueFile> files;
    Collect(hub_.DataFile("Q"), &files);
    // A folder listing promises no order. Sorting by name makes the result repeatable, and the
    // Nokia test relies on it to meet part 1 before part 2.
    std::sort(files.begin(), files.end(), [](const QueueFile& a, const QueueFile& b) { return a.name < b.name; });
    return files;
  }
  // Walks the folders below the queue as well and appends to the same list, so a caller need not
  // know in which folder a message was put.
  static void Collect(const std::string& dir, std::vector<QueueFile>* files) {
    for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Folders)) Collect(dir + "/" + name, files);
    for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Files)) {
      std::string text;
      testsupport::ReadFileText(dir + "/" + name, &text);
      QueueFile f{name, {}};
      for (const std::string& line : CrlfLines(text)) {
        // The split is at the first '=', so a value may contain more of them. Lines without one
        // are skipped.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) f.keys[line.substr(0, eq)] = line.substr(eq + 1);
      }
      files->push_back(f);
    }
  }
  void Clear() { testsupport::RemoveTree(hub_.DataFile("Q")); }

  // With the default, a key that is absent and a key that is empty look the same. Pass another
  // value for missing where the difference matters, as Decode does for pid and dcs.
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
    // EXPECT is used in the helpers that return a value, because gtest's ASSERT macros work only
    // in functions returning void.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  // The user defined sound of a file's user data: the element's octets,
  // checked against what tshark shows of it (its start, when it cuts a long
  // value short).
  static std::string Sound(const QueueFile& f, const std::string& decoded) {
    const std::string ud = FromHex(Key(f, "UDH"));
    std::string sound;
    // The first octet is the length of the whole header, so the elements start at 1. Each has an
    // identifier, a length and its data. For 06 0C 04 00 41 42 43, the element at 1 has length 4:
    // the position octet 00, which is left out, and the sound "ABC".
    for (size_t at = 1; at + 1 < ud.size();) {
      const size_t length = static_cast<unsigned char>(ud[at + 1]);
      if (ud[at] == '\x0C' && at + 2 + length <= ud.size()) sound = ud.substr(at + 3, length - 1);
      // Steps over identifier, length and data, which also passes the concatenation and user
      // prompt elements in front of the sound.
      at += 2 + length;
    }
    const std::string key = "User Defined Sound: ";
    size_t at = decoded.find(key);
    EXPECT_NE(at, std::string::npos) << decoded;
    // The EXPECT above does not end the function, so this return keeps the code below from working
    // with npos.
    if (at == std::string::npos) return "";
    at += key.size();
    std::string shown = decoded.substr(at, decoded.find('\n', at) - at);
    const size_t cut = shown.find("\xE2\x80\xA6");  // the ellipsis of a value cut short
    if (cut != std::string::npos) shown.resize(cut);
    // Two hex digits make one octet, so 20 digits shown check the first 10 octets of the sound.
    // The rest of a shortened value comes from the header alone.
    EXPECT_EQ(FromHex(shown), sound.substr(0, shown.size() / 2));
    return sound;
  }

  // The program's own conversion of a tone, for comparing the melody.
  std::string Convert(const std::string& rtttl, const char* extension) {
    EXPECT_TRUE(testsupport::WriteFileText(dir_.File("in.rtl"), rtttl));
    std::string out = dir_.File(std::string("out.") + extension);
    // The extension of the output file selects the format. The gateway uses the same program, so
    // equality shows that nothing was lost or added on the way to the queue; the format itself is
    // judged by tshark and the layout reader.
    EXPECT_EQ(RunProcess({testsupport::BinDir() + "/oxelrun", "w", dir_.File("in.rtl"), out}).exit_code, 0);
    std::string text;
    testsupport::ReadFileText(out, &text);
    return text;
  }

  // Notes of a Smart Messaging hex as the layout reader reads them.
  std::string NokiaNotes(const std::string& hex) {
    EXPECT_TRUE(testsupport::WriteFileText(dir_.File("tone.nok"), hex));
    testsupport::ProcessResult r =
        RunProcess({"python3", testsupport::PeersDir() + "/ringtone_peer.py", "nok", dir_.File("tone.nok")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  std::vector<std::string> TempFiles() const {
    return ListFolder(hub_.DataFile("TEMP").c_str(), nullptr, EntryKind::Files);
  }

  static void ExpectErrorPage(const std::pair<std::string, std::string>& reply, const std::string& title,
                              const std::string& heading) {
    EXPECT_EQ(reply.first, "HTTP/1.0 400 Bad Request");
    std::string page;
    // Line breaks are taken out first, so the title and heading match wherever the page wraps
    // them.
    for (char c : reply.second) {
      if (c != '\r' && c != '\n') page += c;
    }
    EXPECT_NE(page.find("<TITLE>" + title + "</TITLE>"), std::string::npos) << reply.second;
    EXPECT_NE(page.find("<H1>" + heading + "</H1>"), std::string::npos) << reply.second;
  }

  testsupport::TempDir dir_;
  HubRun hub_;
};

TEST_F(RingToneSendApi, EmsOfOnePartCarriesTheWholeIMelody) {
  Start();
  auto reply = Get("PhoneNumber=447700900123&RingToneOut=EMS&RingToneDataText=" + UrlEncode(kShortTone));
  EXPECT_EQ(reply.first, "HTTP/1.0 200 OK");
  EXPECT_NE(reply.second.find("Message Submitted"), std::string::npos) << reply.second;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Key(files[0], "Binary"), "1");
  // The sound travels inside the user data header, so the message has no body.
  EXPECT_EQ(Key(files[0], "Data"), "");
  const std::string decoded = Decode(files[0]);
  EXPECT_NE(decoded.find("IE: User Defined Sound"), std::string::npos) << decoded;
  EXPECT_EQ(decoded.find("Concatenated"), std::string::npos);
  // A beat other than 120 stays.
  EXPECT_EQ(Sound(files[0], decoded), Convert(kShortTone, "imy"));
  EXPECT_NE(Sound(files[0], decoded).find("BEAT:125\r\n"), std::string::npos);
}

TEST_F(RingToneSendApi, LongEmsTonesAreConcatenatedWithAUserPrompt) {
  Start();
  const std::string tone = Tune("Long", 56);
  Get("PhoneNumber=447700900123,447700900124&RingToneOut=EMS&RingToneDataText=" + UrlEncode(tone));
  std::vector<QueueFile> files = QueueFiles();
  // Three parts for each of two recipients.
  ASSERT_EQ(files.size(), 6u);
  const std::string imelody = Convert(tone, "imy");
  // 7 is the length of "MELODY:"; the melody runs from there to the end of its line.
  const size_t m = imelody.find("MELODY:") + 7;
  const std::string melody = imelody.substr(m, imelody.find('\r', m) - m);
  std::map<std::string, std::map<int, std::string>> bodies;  // recipient to part to sound
  for (const QueueFile& f : files) {
    const std::string decoded = Decode(f);
    EXPECT_NE(decoded.find("Message parts: 3"), std::string::npos) << decoded;
    const size_t at = decoded.find("Message part number: ");
    ASSERT_NE(at, std::string::npos);
    // 21 is the length of the label searched for above; stoi stops at the first character after
    // the number.
    const int part = std::stoi(decoded.substr(at + 21));
    // Only the first part carries the prompt. Its object count of 3 tells the phone that the
    // sounds of all three parts belong together.
    EXPECT_EQ(decoded.find("User prompt indicator") != std::string::npos, part == 1) << decoded;
    if (part == 1) {
      EXPECT_NE(decoded.find("Number of corresponding objects: 3"), std::string::npos);
    }
    // The inner map sorts by part number, so joining does not depend on file names. A repeated
    // part would overwrite its twin and fail the size check below.
    bodies[Key(f, "PhoneNumber")][part] = Sound(f, decoded);
    // The files of a long message carry its segment names.
    EXPECT_NE(f.name.find("-3-"), std::string::npos) << f.name;
  }
  ASSERT_EQ(bodies.size(), 2u);
  for (auto& [recipient, parts] : bodies) {
    ASSERT_EQ(parts.size(), 3u);
    std::string joined;
    for (auto& [k, sound] : parts) {
      // Each part is a complete iMelody with its own begin and end lines; the name is sent once,
      // in the first part, which saves room in the others.
      ASSERT_EQ(sound.rfind("BEGIN:IMELODY\r\n", 0), 0u) << sound;
      EXPECT_EQ(sound.find("NAME:") != std::string::npos, k == 1) << sound;
      EXPECT_EQ(sound.substr(sound.size() - 15), "\r\nEND:IMELODY\r\n");
      const size_t s = sound.find("MELODY:") + 7;
      joined += sound.substr(s, sound.find('\r', s) - s);
    }
    // With the frames stripped, the pieces must give the unsplit melody exactly, with no note
    // dropped or repeated at a seam.
    EXPECT_EQ(joined, melody) << recipient;
  }
}

// Without the iMelody frame a part has room for more notes: 70 fit in two parts here, while the
// full form needs three for 56. The lower-case spelling of the output name is accepted too.
TEST_F(RingToneSendApi, EmsShortPartsHoldOnlyTheNotes) {
  Start("ConcatRef16Bit=1\r\n");
  Get("PhoneNumber=447700900123&RingToneOut=emsshort&RingToneDataText=" + UrlEncode(Tune("Short", 70)));
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const QueueFile& f : files) {
    const std::string decoded = Decode(f);
    EXPECT_NE(decoded.find("Concatenated short message, 16-bit reference number"), std::string::npos) << decoded;
    const std::string sound = Sound(f, decoded);
    EXPECT_EQ(sound.rfind("MELODY:", 0), 0u) << sound;
    EXPECT_EQ(sound.find('\r'), std::string::npos) << sound;
  }
}

TEST_F(RingToneSendApi, NokiaBinaryOneOrMoreParts) {
  Start("BinaryDCS=F5\r\n");
  Get("PhoneNumber=447700900123&RingToneOut=Nokia&RingToneDataText=" + UrlEncode(kShortTone));
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  // Six octets follow: element 05 (port addressing) with length 04, then destination and source
  // port, both hex 1581, which is 5505.
  EXPECT_EQ(Key(files[0], "UDH"), "06050415811581");
  EXPECT_EQ(Key(files[0], "dcs"), "F5");
  EXPECT_EQ(Key(files[0], "Binary"), "1");
  EXPECT_EQ(Key(files[0], "Data"), Convert(kShortTone, "nok"));
  // The layout reader gives pitch and ticks for each note, with -1 for the rest. The a of octave 5
  // is 69 and the c# of octave 6 is 73.
  EXPECT_NE(NokiaNotes(Key(files[0], "Data")).find("name MyTone\n69 48\n-1 48\n73 24\n64 288\n60 96\n"),
            std::string::npos);
  const std::string decoded = Decode(files[0]);
  EXPECT_NE(decoded.find("Application port addressing scheme, 16 bit address"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("Destination port: UDP/TCP port numbers assigned by IANA without the need to refer to "
                         "3GPP (5505)"),
            std::string::npos);
  EXPECT_NE(decoded.find("SMS body: " + Lower(Convert(kShortTone, "nok"))), std::string::npos);
  Clear();

  const std::string tone = Tune("Big", 100);
  const std::string hex = Convert(tone, "nok");
  // A message holds 140 octets. Less the 7 of the short header, 133 remain, so a longer tone must
  // be split. With the 12-octet header of a split message each part carries 128, so up to 256
  // octets fit in two. These limits keep the test tone at exactly two parts.
  ASSERT_GT(hex.size(), 2u * 133);
  ASSERT_LE(hex.size(), 2u * 256);
  Get("PhoneNumber=447700900123&RingToneOut=Nokia&RingToneDataText=" + UrlEncode(tone));
  files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  std::string joined;
  for (size_t k = 0; k < 2; ++k) {
    const std::string udh = Key(files[k], "UDH");
    // The first 18 digits are fixed: header length 0B, the port element, and 00 03 for
    // concatenation. Digits 18 and 19 are the reference, which may vary, and the last four are the
    // total and the part number.
    EXPECT_EQ(udh.substr(0, 18), "0B0504158115810003") << udh;
    EXPECT_EQ(udh.substr(20), k == 0 ? "0201" : "0202") << udh;
    EXPECT_LE(Key(files[k], "Data").size(), 256u);
    joined += Key(files[k], "Data");
  }
  EXPECT_EQ(joined, hex);
  // A phone joins the parts by their shared reference, so it must be equal in both.
  EXPECT_EQ(Key(files[0], "UDH").substr(18, 2), Key(files[1], "UDH").substr(18, 2));
}

TEST_F(RingToneSendApi, NokiaTextMessagesLineByLine) {
  Start();
  Get("PhoneNumber=447700900123&RingToneOut=NokiaSCKL&RingToneDataText=" + UrlEncode(kShortTone));
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  // The single text form names just the destination port, followed by a space and the hex. It is
  // an ordinary text message, hence no header and Binary=0.
  EXPECT_EQ(Key(files[0], "Data"), "//SCKL1581 " + Convert(kShortTone, "nok"));
  EXPECT_EQ(Key(files[0], "Binary"), "0");
  EXPECT_EQ(Key(files[0], "UDH"), "");
  Clear();

  const std::string tone = Tune("Big", 100);
  const std::string hex = Convert(tone, "nok");
  // Rounds up: each text takes 118 hex digits, so 300 digits give (300 + 117) / 118 = 3 parts.
  const size_t parts = (hex.size() + 117) / 118;
  Get("PhoneNumber=447700900123&RingToneOut=NokiaSCKL&RingToneDataText=" + UrlEncode(tone));
  files = QueueFiles();
  ASSERT_EQ(files.size(), parts);
  std::map<std::string, std::string> by_part;
  std::string reference;
  for (const QueueFile& f : files) {
    const std::string data = Key(f, "Data");
    // The prefix of a split text is 21 characters: "//SCKL", the two ports up to position 14, then
    // reference, total and part number with two hex digits each, and a space. With 118 digits of
    // tone that makes the 139 characters allowed below.
    ASSERT_EQ(data.rfind("//SCKL15811581", 0), 0u) << data;
    EXPECT_LE(data.size(), 139u);
    if (reference.empty()) reference = data.substr(14, 2);
    EXPECT_EQ(data.substr(14, 2), reference);
    EXPECT_EQ(std::stoul(data.substr(16, 2), nullptr, 16), parts);
    EXPECT_EQ(data[20], ' ');
    // Part numbers are two digits wide, so the map's text order is the part order and the pieces
    // can be joined as they come.
    by_part[data.substr(18, 2)] = data.substr(21);
    // Messages of their own: no segment names.
    EXPECT_EQ(f.name.find("-" + std::to_string(parts) + "-"), std::string::npos) << f.name;
  }
  std::string joined;
  for (auto& [k, piece] : by_part) joined += piece;
  EXPECT_EQ(joined, hex);
}

TEST_F(RingToneSendApi, AnUploadOfThisRequestIsReadOnceAndDeleted) {
  Start();
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("song.rtl"), kShortTone));
  // The '@' makes curl send the contents of the file as a multipart upload, instead of the path as
  // text.
  auto reply = Curl({"-F", "PhoneNumber=447700900123", "-F", "RingToneOut=Nokia", "-F",
                     "RingToneDataFile=@" + dir_.File("song.rtl"), BaseUrl()});
  EXPECT_EQ(reply.first, "HTTP/1.0 200 OK") << reply.second;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Key(files[0], "Data"), Convert(kShortTone, "nok"));
  EXPECT_TRUE(TempFiles().empty());
  Clear();

  // A name in TEMP that is not this request's upload is no file: it is
  // neither read nor deleted.
  mkdir(hub_.DataFile("TEMP").c_str(), 0770);
  ASSERT_TRUE(testsupport::WriteFileText(hub_.DataFile("TEMP/0000ABCD-other.rtl"), kShortTone));
  // Here the name arrives as a plain parameter, with no upload in the request to match it.
  reply = Get("PhoneNumber=447700900123&RingToneOut=Nokia&RingToneDataFile=0000ABCD-other.rtl");
  ExpectErrorPage(reply, "Invalid Ring Tone Data", "Error:  Unable to determine format of ring tone data");
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_TRUE(testsupport::FileExists(hub_.DataFile("TEMP/0000ABCD-other.rtl")));
}

TEST_F(RingToneSendApi, ToneFromAUrlButNeverFromTheGatewaysOwnPort) {
  Start();
  testsupport::TempDir served;
  ASSERT_TRUE(testsupport::WriteFileText(served.File("tune.imy"), Convert(kShortTone, "imy")));
  testsupport::PeerScript server;
  // Serves a tune known to be good, so the redirect below can fail only because it is not
  // followed.
  ASSERT_TRUE(server.Start("mms_content_server.py", {"--dir", served.Path()}));
  auto reply = Get("PhoneNumber=447700900123&RingToneOut=EMS&RingToneDataURL=" +
                   UrlEncode(server.Url("/files/tune.imy")));
  EXPECT_EQ(reply.first, "HTTP/1.0 200 OK") << reply.second;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Sound(files[0], Decode(files[0])), Convert(kShortTone, "imy"));
  Clear();

  // The gateway's own port, by address or by name, and a redirect are not
  // followed: nothing comes, so nothing is recognised.
  const std::string own = std::to_string(hub_.web_port_);
  testsupport::PeerScript redirector;
  ASSERT_TRUE(redirector.Start("http_peer.py"));
  // The cases are the port by address, by name without a scheme, by another loopback address, and
  // a redirect to the good tune. That last target is encoded twice, once for the redirector's
  // query and once for the gateway's.
  for (const std::string& url :
       {"http://127.0.0.1:" + own + "/?RingToneDataText=x", "localhost:" + own + "/", "http://127.1.2.3:" + own + "/",
        redirector.Url("/to?url=" + UrlEncode(server.Url("/files/tune.imy")))}) {
    reply = Get("PhoneNumber=447700900123&RingToneOut=EMS&RingToneDataURL=" + UrlEncode(url));
    ExpectErrorPage(reply, "Invalid Ring Tone Data", "Error:  Unable to determine format of ring tone data");
  }
  // The queue is not cleared inside the loop, so this one check covers all four requests.
  EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(RingToneSendApi, EdgeCases) {
  // Two parts are allowed, which puts the three-part tones below just over the limit.
  Start("MaxRingToneFragmentCount=2\r\n");
  std::string midi_hex;
  {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("in.rtl"), kShortTone));
    ASSERT_EQ(RunProcess({testsupport::BinDir() + "/oxelrun", "w", dir_.File("in.rtl"), dir_.File("in.mid")}).exit_code, 0);
    std::string midi;
    testsupport::ReadFileText(dir_.File("in.mid"), &midi);
    for (unsigned char c : midi) {
      char h[3];
      snprintf(h, sizeof h, "%02x", c);
      midi_hex += h;
    }
  }
  const std::string imelody = Convert(kShortTone, "imy");
  // A null title means the request must succeed; otherwise title and heading are those of the
  // expected error page.
  struct Case {
    const char* what;
    std::string query;
    size_t files;         // queued
    const char* title;    // of the error page, when there is one
    const char* heading;
  } cases[] = {
      {"a MIDI file in hex, to Nokia", "RingToneOut=Nokia&RingToneDataText=" + midi_hex, 1, nullptr, nullptr},
      {"iMelody whose beat is 120 loses that line",
       "RingToneOut=EMS&RingToneDataText=" + UrlEncode("BEGIN:IMELODY\r\nBEAT:120\r\nMELODY:c2d2\r\nEND:IMELODY\r\n"), 1,
       nullptr, nullptr},
      {"unknown data to EMS", "RingToneOut=EMS&RingToneDataText=hello", 0, "Invalid Ring Tone Data",
       "Error:  Unable to determine format of ring tone data"},
      {"a tone the program cannot read", "RingToneOut=Nokia&RingToneDataText=" + UrlEncode("Bad:d=4,o=99,b=100:c"), 0,
       "Ringtone conversion failed", "Ringtone conversion failed"},
      {"more parts than MaxRingToneFragmentCount", "RingToneOut=EMS&RingToneDataText=" + UrlEncode(Tune("Long", 56)),
       0, "Ringtone conversion failed", "Ringtone is too large for selected output format"},
      {"Nokia text beyond the parts", "RingToneOut=NokiaSCKL&RingToneDataText=" + UrlEncode(Tune("Big", 100)), 0,
       "Ringtone conversion failed", "Ringtone is too large for selected output format"},
      {"an EMS frame beyond 120 characters",
       "RingToneOut=EMS&RingToneDataText=" +
           UrlEncode("BEGIN:IMELODY\r\nNAME:" + std::string(120, 'n') + "\r\nMELODY:c2\r\nEND:IMELODY\r\n"),
       0, "Ringtone conversion failed", "Ringtone is too large for selected output format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = Get("PhoneNumber=447700900123&" + c.query);
    std::vector<QueueFile> files = QueueFiles();
    EXPECT_EQ(files.size(), c.files);
    if (c.title) {
      ExpectErrorPage(reply, c.title, c.heading);
    } else {
      EXPECT_EQ(reply.first, "HTTP/1.0 200 OK") << reply.second;
    }
    // The checks pick their case by a word in the query. BEAT and Nokia survive the encoding, and
    // the lower-case hex of the MIDI file cannot contain either.
    if (!files.empty() && c.query.find("BEAT") != std::string::npos) {
      EXPECT_EQ(Sound(files[0], Decode(files[0])), "BEGIN:IMELODY\r\nMELODY:c2d2\r\nEND:IMELODY\r\n");
    }
    if (!files.empty() && c.query.find("Nokia") != std::string::npos) {
      // Of the Nokia cases only the MIDI one queues a file, and it must give the same hex as the
      // text tone it was made from.
      EXPECT_EQ(Key(files[0], "Data"), Convert(kShortTone, "nok"));
    }
    Clear();
  }
  // A tone that goes by MMS reaches the composition, which needs the MMSC
  // (its own test runs it beside one).
  for (const std::string& query : {"RingToneDataText=" + UrlEncode(kShortTone), std::string("RingToneOut=MIDI&RingToneDataText=hello")}) {
    SCOPED_TRACE(query);
    auto reply = Get("PhoneNumber=447700900123&" + query);
    EXPECT_EQ(reply.first, "HTTP/1.0 500 Internal Error");
    EXPECT_NE(reply.second.find("Error: MMSC Service Not Active"), std::string::npos) << reply.second;
    EXPECT_TRUE(QueueFiles().empty());
  }
  // None of the requests, refused or accepted, may leave a working file behind.
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RingToneSendApi, QuotaCountsEveryPartForEveryRecipientAndTheLogsSayRingtone) {
  // The account file has to be in the data folder before the gateway starts, so the folder is made
  // here first.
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
  const std::string tone = "&RingToneOut=NokiaSCKL&RingToneDataText=" + UrlEncode(Tune("Big", 100));
  // 7 + 2 * 3 = 13 exceeds 10. The request is refused as a whole: no part is queued, not even for
  // the first recipient, whose three would have fitted.
  auto refused = Curl({"-u", "alice:pw", BaseUrl() + "?PhoneNumber=447700900123,447700900124" + tone});
  EXPECT_EQ(refused.first, "HTTP/1.0 403 Forbidden");
  EXPECT_NE(refused.second.find("Message Quota Exceeded"), std::string::npos) << refused.second;
  EXPECT_TRUE(QueueFiles().empty());
  // 7 + 3 = 10 meets the limit exactly and is allowed. It also shows that the refused request used
  // up none of the quota.
  auto ok = Curl({"-u", "alice:pw", BaseUrl() + "?PhoneNumber=447700900123" + tone});
  EXPECT_EQ(ok.first, "HTTP/1.0 200 OK") << ok.second;
  EXPECT_EQ(QueueFiles().size(), 3u);
  // The logs are read after the gateway has stopped, when it can no longer be writing to them.
  hub_.Stop();
  std::vector<std::string> web = ListFolder(hub_.DataFile("LOGS").c_str(), "SMSWEB-*.LOG", EntryKind::Files);
  ASSERT_EQ(web.size(), 1u);
  EXPECT_NE(hub_.Read("LOGS/" + web[0]).find(",127.0.0.1,alice,447700900123,Ringtone"), std::string::npos)
      << hub_.Read("LOGS/" + web[0]);
  std::vector<std::string> user = ListFolder(hub_.DataFile("USERS/alice").c_str(), "SMS-*.LOG", EntryKind::Files);
  ASSERT_EQ(user.size(), 1u);
  EXPECT_NE(hub_.Read("USERS/alice/" + user[0]).find("Ringtone"), std::string::npos) << hub_.Read("USERS/alice/" + user[0]);
}

}  // namespace
