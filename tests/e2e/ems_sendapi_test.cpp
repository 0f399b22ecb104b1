// EMS formatted text and message waiting indications through the send API of
// the real gateway: curl requests against oxelhub, the queue files they
// leave read back, and each file's coding scheme, header and data wrapped
// into an SMS-DELIVER and decoded by tshark's gsm_sms dissector
// (tests/peers/sms_tpdu.py), so what a phone would see is checked by an
// independent decoder, element by element.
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

// One queue file: its name and its key lines.
struct QueueFile {
  // Collect stores the bare file name without its folder, so files of the queue folder and of an
  // account's sub-folder look alike here.
  std::string name;
  // The text before the first '=' of a line is the key, in the letter case of the file; a key that
  // comes twice keeps its last value.
  std::map<std::string, std::string> keys;
  // The lines are kept whole as well, since a line without '=' has no entry in keys.
  std::vector<std::string> lines;
};

// Repeats whole strings, because one character of a query can be several bytes long, such as the
// escape %D0%96.
std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

class EmsSendApi : public ::testing::Test {
 protected:
  // Starts the gateway with the plain settings, except for a test with "Quota" in its name: that
  // one has to write its account and settings first and calls Start itself. A new test whose name
  // holds that word must do the same.
  void SetUp() override {
    if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("Quota") ==
        std::string::npos) {
      Start();
    }
  }
  void Start(const std::string& extra_smsgw = "") {
    hub_.WriteIni(extra_smsgw);
    // A failed ASSERT leaves just this method. In SetUp that keeps the test body from running, but
    // a body that calls Start itself goes on to its next line.
    ASSERT_TRUE(hub_.Start());
  }

  // The status line and body of a GET with the query.
  std::pair<std::string, std::string> Get(const std::string& query, const std::string& login = "") {
    // The query is put into the URL as it is, so callers percent-encode it themselves.
    const std::string url = "http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/?" + query;
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "60", url};
    // The login goes in right behind the program name, ahead of the other options and the URL.
    if (!login.empty()) argv.insert(argv.begin() + 1, {"-u", login});
    testsupport::ProcessResult r = RunProcess(argv, "", 90000);
    const size_t end = r.out.find("\r\n\r\n");
    const std::string head = r.out.substr(0, end);
    // Without the blank line that ends the headers, end is npos: the head is then the entire
    // output and the body is empty. An unanswered request thus gives an empty status line, which
    // fails the caller's comparison.
    return {head.substr(0, head.find("\r\n")), end == std::string::npos ? "" : r.out.substr(end + 4)};
  }

  // The queue files of data/Q and its sub-folders (an account's own).
  std::vector<QueueFile> QueueFiles() const {
    std::vector<QueueFile> files;
    Collect(hub_.DataFile("Q"), &files);
    // Sorting by name makes files[0] the same file on each run, whatever order the folders are
    // listed in.
    std::sort(files.begin(), files.end(), [](const QueueFile& a, const QueueFile& b) { return a.name < b.name; });
    return files;
  }

  static void Collect(const std::string& dir, std::vector<QueueFile>* files) {
    for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Folders)) {
      Collect(dir + "/" + name, files);
    }
    for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Files)) {
      std::string text;
      testsupport::ReadFileText(dir + "/" + name, &text);
      QueueFile f{name, {}, CrlfLines(text)};
      for (const std::string& line : f.lines) {
        // Splitting at the first '=' keeps later ones in the value; a section line such as [SMS]
        // has none and stays in lines alone.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) f.keys[line.substr(0, eq)] = line.substr(eq + 1);
      }
      files->push_back(f);
    }
  }

  // Removes the queue folder itself while the gateway runs, so the next request also relies on the
  // gateway making the folder again.
  void Clear() { testsupport::RemoveTree(hub_.DataFile("Q")); }

  // tshark's reading of the file's message.
  // A line that is not there is 0 or empty, as the links read it.
  static std::string Decode(const QueueFile& f) {
    // Uses find because the file is const here, and because a missing line has to be told apart so
    // that its default can be filled in.
    auto value = [&](const char* key, const char* missing) {
      auto found = f.keys.find(key);
      return found == f.keys.end() ? std::string(missing) : found->second;
    };
    testsupport::ProcessResult r =
        RunProcess({"python3", testsupport::PeersDir() + "/sms_tpdu.py", "--pid", value("pid", "00"), "--dcs",
                    value("dcs", "00"), "--udh", value("UDH", ""), "--data", value("Data", "")},
                   "", 60000);
    // EXPECT, because ASSERT cannot be used in a function that returns a value; on a failure the
    // caller still gets whatever was printed.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  // Looks for each text anywhere in the decoder's output; neither their order nor other elements
  // are checked.
  static void ExpectAll(const std::string& decoded, const std::vector<std::string>& wanted) {
    for (const std::string& w : wanted) EXPECT_NE(decoded.find(w), std::string::npos) << w << "\n" << decoded;
  }

  HubRun hub_;
};

TEST_F(EmsSendApi, FormattingSoundsAndAnimationsAsTheDissectorReadsThem) {
  // The query reads <b>bold</b>abcde once unescaped.
  auto [status, body] = Get("PhoneNumber=447700900123&EMSText=%3Cb%3Ebold%3C/b%3Eabcde");
  EXPECT_EQ(status, "HTTP/1.0 200 OK");
  EXPECT_NE(body.find("Message Submitted"), std::string::npos) << body;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  // 05 octets follow: element 0A with 03 octets of content, which are start 00, length 04 (the
  // word "bold") and style 10, bold.
  EXPECT_EQ(files[0].keys["UDH"], "050A03000410");
  EXPECT_EQ(files[0].keys["Binary"], "1");
  ExpectAll(Decode(files[0]), {"IE: Text Formatting", "Start position of the text formatting: 0",
                               "Text formatting length: 4", "Style bold: On", "SMS text: boldabcde"});
  Clear();

  // Unescaped: <color=red>a</color>b<sound=ding>c<animation 3>. The tags leave the text "abc", and
  // their places in it become the positions in the header.
  Get("PhoneNumber=447700900123&EMSText=%3Ccolor=red%3Ea%3C/color%3Eb%3Csound=ding%3Ec%3Canimation%203%3E");
  files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string decoded = Decode(files[0]);
  ExpectAll(decoded, {"Predefined Sound", "Predefined Animation", "SMS text: abc"});
  // Hex 14 is 20 octets: 6 + 6 + 4 + 4. The first formatting covers position 0 for 1 character
  // with colour 0A, the second sets it back to 00 for the 2 characters from position 1. The sound
  // stands at position 2, before "c", and the animation at 3, behind it.
  EXPECT_EQ(files[0].keys["UDH"], "14" "0A040001000A" "0A0401020000" "0B020202" "0D020303");
}

TEST_F(EmsSendApi, PlainTextStaysTextAndEveryCodingLineIsWritten) {
  Get("PhoneNumber=447700900123&EMSText=hello");
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  // With no tag in the text there is no header to carry, so the file stays in the readable text
  // form.
  EXPECT_EQ(files[0].keys["Binary"], "0");
  EXPECT_EQ(files[0].keys["Data"], "hello");
  // Compares entire lines, because keys["UDH"] would give an empty string for a missing line just
  // as for an empty one.
  for (const char* line : {"pid=00", "dcs=00", "UDH="}) {
    EXPECT_NE(std::find(files[0].lines.begin(), files[0].lines.end(), line), files[0].lines.end()) << line;
  }
}

TEST_F(EmsSendApi, LongTextsAreConcatenatedWithOneReferenceForEveryRecipient) {
  Get("PhoneNumber=447700900123,447700900124&EMSText=%3Cb%3E" + Repeat("a", 160));
  std::vector<QueueFile> files = QueueFiles();
  // The headers leave less than 160 characters of room in a message, so the text takes two parts,
  // and two recipients make four files.
  ASSERT_EQ(files.size(), 4u);
  std::string reference;
  for (const QueueFile& f : files) {
    const std::string decoded = Decode(f);
    ExpectAll(decoded, {"Concatenated short messages, 8-bit reference number", "Message parts: 2",
                        "IE: Text Formatting", "Style bold: On"});
    const std::string udh = f.keys.at("UDH");
    // Digits 6 and 7 are the reference when the concatenation element comes first: in 050003A10201
    // they follow 05, 00 and 03 and give A1.
    if (reference.empty()) reference = udh.substr(6, 2);
    EXPECT_EQ(udh.substr(6, 2), reference) << f.name;
  }
  // The segment id of the file names ("<recipient>-<id>-<total>-<part>") is
  // shared too.
  auto segment_id = [](const std::string& name) {
    // Counts dashes from the end, so dashes further in front do no harm: SAR-GW7-1a-2-1.req would
    // give 1a.
    const size_t part = name.rfind('-');
    const size_t total = name.rfind('-', part - 1);
    const size_t id = name.rfind('-', total - 1);
    return name.substr(id + 1, total - id - 1);
  };
  for (const QueueFile& f : files) {
    EXPECT_EQ(segment_id(f.name), segment_id(files[0].name)) << f.name << " " << files[0].name;
    EXPECT_NE(f.name.find("-2-"), std::string::npos) << f.name;
  }
}

TEST_F(EmsSendApi, UnicodeGoesAsUcs2) {
  // The escape is one Cyrillic letter, which the GSM alphabet lacks. At two octets each, 100
  // letters need 200 octets, more than the 140 of one message, hence two parts.
  Get("PhoneNumber=447700900123&EMSText=%3Cu%3E" + Repeat("%D0%96", 100));
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const QueueFile& f : files) {
    EXPECT_EQ(f.keys.at("dcs"), "08");
    // Both parts must show the underline: a formatting element works within its own message, so it
    // has to be repeated in each.
    ExpectAll(Decode(f), {"UCS2 (16 bit)", "Style Underlined: On", "SMS text: \xD0\x96\xD0\x96"});
  }
}

TEST_F(EmsSendApi, TextsBeyondTwentyPartsAreRefusedWhole) {
  // 20 * 148 + 1 = 2961 characters, one more than twenty parts of 148 hold.
  auto [status, body] = Get("PhoneNumber=447700900123&EMSText=" + Repeat("a", 20 * 148 + 1));
  EXPECT_EQ(status, "HTTP/1.0 400 Bad Request");
  EXPECT_NE(body.find("EMS text does not fit into 20 messages"), std::string::npos) << body;
  EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(EmsSendApi, MessageWaitingIndications) {
  Get("PhoneNumber=447700900123,447700900124&VoiceMail=Yes&VoiceMailMessageCount=3");
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const QueueFile& f : files) {
    // C8 combines the discard group C0, the active bit 08 and type 0, voice. The header repeats it
    // as type 00 and adds the count 03.
    EXPECT_EQ(f.keys.at("dcs"), "C8");
    EXPECT_EQ(f.keys.at("UDH"), "0401020003");
    // An empty Data line and none at all are both accepted.
    EXPECT_EQ(f.keys.count("Data") ? f.keys.at("Data") : "", "");
    EXPECT_EQ(f.keys.at("Binary"), "1");
  }
  ExpectAll(Decode(files[0]), {"Message Waiting Indication Group: Discard Message", "Set Indication Active",
                               "Voice Message Waiting", "Message Count: 3"});
  Clear();

  Get("PhoneNumber=447700900123&VoiceMail=VideoOn&Text=Hello");
  files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  // DB is the store group D0, used as there is a text to keep, with the active bit 08 and type 3,
  // "other". That the other kind is video can be told from the header alone. No count was asked
  // for, so it is 1.
  EXPECT_EQ(files[0].keys["dcs"], "DB");
  ExpectAll(Decode(files[0]), {"Message Waiting Indication Group: Store Message", "Video Message Waiting",
                               "Message Count: 1", "SMS text: Hello"});
  Clear();

  // Data sent as binary never travels with an indication.
  Get("PhoneNumber=447700900123&VoiceMail=faxoff&Data=48656C6C6F");
  files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  // Fax is type 1, and without the active bit the scheme is C0 + 1. The header carries type 01 and
  // count 00.
  EXPECT_EQ(files[0].keys["dcs"], "C1");
  EXPECT_EQ(files[0].keys["UDH"], "0401020100");
  EXPECT_EQ(files[0].keys.count("Data") ? files[0].keys["Data"] : "", "");
}

TEST_F(EmsSendApi, QuotaCountsEveryPartForEveryRecipient) {
  // The gateway has not run yet, so the data folder is made here for the account file to go into.
  mkdir(hub_.data_.c_str(), 0770);
  const std::string files_py = testsupport::PeersDir() + "/gateway_files.py";
  ASSERT_EQ(RunProcess({"python3", files_py, "account", hub_.DataFile("OXELACCT.DB"), "alice", "pw"}).exit_code, 0);
  Start("WebAuth=Yes\r\nDefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=1000\r\n");
  char year[8];
  std::time_t now = std::time(nullptr);
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  // Seven messages today: two parts to two recipients would pass ten.
  ASSERT_TRUE(CreateFolders(hub_.DataFile("USERS/alice").c_str(), false));
  ASSERT_EQ(RunProcess({"python3", files_py, "quota", hub_.DataFile("USERS/alice/" + std::string(year) + ".QTA"), "7"})
                .exit_code,
            0);
  // As in the test of long texts, the tag and 160 characters make two parts.
  const std::string text = "&EMSText=%3Cb%3E" + Repeat("a", 160);
  // 7 + 2 * 2 = 11 is above the daily 10. The request is refused as one, without queueing the
  // parts that would still fit.
  auto [status, body] = Get("PhoneNumber=447700900123,447700900124" + text, "alice:pw");
  EXPECT_EQ(status, "HTTP/1.0 403 Forbidden");
  EXPECT_NE(body.find("Message Quota Exceeded"), std::string::npos) << body;
  EXPECT_TRUE(QueueFiles().empty());
  // Two parts to one recipient fit.
  auto [ok_status, ok_body] = Get("PhoneNumber=447700900123" + text, "alice:pw");
  EXPECT_EQ(ok_status, "HTTP/1.0 200 OK") << ok_body;
  // 7 + 2 = 9 stays within 10. This also shows that the refused request was not counted, since 7 +
  // 4 + 2 would be 13.
  EXPECT_EQ(QueueFiles().size(), 2u);
}

}  // namespace
