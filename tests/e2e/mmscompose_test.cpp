// MMS composition through the send API of the real gateway: curl -F uploads
// and URL parts served by Python's http.server, the message compiled by
// oxelpack and posted to a stand-in MMSC (tests/peers/compose_mmsc.py, which
// holds the MMSC's instance lock), the posted PDU read back by tshark's mmse
// dissector, xmllint and Python's email (tests/peers/mms_compose_view.py);
// the MMSC's refusals, and the message kept for retrieval and announced by
// SMS when the MMSC routes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/e2e/ota_fixture.h"

namespace {

using ota::Reply;

std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string UpperHex(const std::string& text) {
  std::string hex = Hex(text);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

std::string Octets(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines)
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Every file under dir, with its path.
void FilesUnder(const std::string& dir, std::vector<std::string>* out) {
  for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Folders)) FilesUnder(dir + "/" + name, out);
  for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Files)) out->push_back(dir + "/" + name);
}

// A 1x1 PNG and GIF, whole: tshark reads the parts' images too.
const std::string kPng = Octets(
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000b49444154789c6360000200000500017a5eab3f"
    "0000000049454e44ae426082");
const std::string kGif = Octets("47494638396101000100800000000000ffffff21f90401000000002c000000000100010000020144003b");
const std::string kAmr = "#!AMR\n" + std::string(12, '\x3c');

class MmsCompose : public ota::OtaPushTest {
 protected:
  void SetUp() override {
    Write("pic.png", kPng);
    Write("tune.amr", kAmr);
    Write("photo.gif", kGif);
  }

  // The stand-in MMSC (holding the instance lock unless told not to), then
  // the gateway pointed at it.
  // The gateway's debug log, shown with a failure.
  std::string DebugText() const {
    std::vector<std::string> logs;
    FilesUnder(hub_.DataFile("LOGS"), &logs);
    std::string all;
    for (const std::string& log : logs) {
      std::string text;
      testsupport::ReadFileText(log, &text);
      all += text;
    }
    return all;
  }

  void Begin(const std::string& extra_smsgw = "", const std::string& extra_mmsc = "", bool active = true) {
    mkdir(hub_.data_.c_str(), 0770);
    std::vector<std::string> args = {"--dir", files_.Path(), "--root", hub_.DataFile("MMSCDATA")};
    if (active) args.insert(args.end(), {"--lock", hub_.DataFile("MMSC.INSTANCE")});
    ASSERT_TRUE(mmsc_.Start("compose_mmsc.py", args));
    ASSERT_NO_FATAL_FAILURE(Start("Debug=Yes\r\n" + extra_smsgw, "[MMSC]\r\nIPAddress=127.0.0.1\r\nWebPort=" +
                                                   std::to_string(mmsc_.Port()) + "\r\n" + extra_mmsc));
  }
  void Write(const std::string& name, const std::string& data) {
    ASSERT_TRUE(testsupport::WriteFileText(files_.File(name), data));
  }
  void Mode(const std::string& mode) { Write("mode", mode); }

  // A multipart request made by curl -F.
  Reply Post(const std::vector<std::string>& fields) {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "60"};
    for (const std::string& f : fields) argv.insert(argv.end(), {"-F", f});
    argv.push_back("http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/");
    testsupport::ProcessResult r = testsupport::RunProcess(argv, "", 90000);
    Reply reply;
    const size_t end = r.out.find("\r\n\r\n");
    reply.head = r.out.substr(0, end);
    reply.status = reply.head.substr(0, reply.head.find("\r\n"));
    reply.body = end == std::string::npos ? "" : r.out.substr(end + 4);
    return reply;
  }

  // The POSTs the MMSC got: the request head and the body.
  std::vector<std::pair<std::string, std::string>> Posts() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::string> heads = mmsc_.Requests();
    std::vector<std::string> bodies = mmsc_.Records("BODY");
    for (size_t i = 0; i < heads.size() && i < bodies.size(); ++i)
      if (heads[i].rfind("POST ", 0) == 0) out.push_back({heads[i], Octets(bodies[i])});
    return out;
  }

  // The PDU as the peers read it.
  std::vector<std::string> View(const std::string& pdu) {
    const std::string path = dir_.File("posted.mms");
    EXPECT_TRUE(testsupport::WriteFileText(path, pdu));
    testsupport::ProcessResult r =
        testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_compose_view.py", path}, "", 90000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return SplitLines(r.out);
  }

  // Nothing of any request is left in TEMP, nor a stored message.
  void ExpectNoWorkFiles(bool stored_kept = false) {
    std::vector<std::string> left;
    FilesUnder(hub_.DataFile("TEMP"), &left);
    EXPECT_TRUE(left.empty()) << Joined(left);
    EXPECT_TRUE(ListFolder(hub_.DataFile("TEMP").c_str(), nullptr, EntryKind::Folders).empty());
    std::vector<std::string> stored;
    FilesUnder(hub_.DataFile("MMSCDATA"), &stored);
    if (!stored_kept) {
      EXPECT_TRUE(stored.empty()) << Joined(stored);
    }
  }

  testsupport::TempDir files_;
  testsupport::PeerScript mmsc_;
};

TEST_F(MmsCompose, TextImageAndAudioGoToTheMmscAsOneMessage) {
  Begin();
  Reply r = Post({"PhoneNumber=+4711111111,4722222222", "MMSText=Caf\xC3\xA9 au lait", "MMSFile=@" + files_.File("pic.png"),
                  "MMSFile[]=@" + files_.File("tune.amr"), "MMSSUBJECT=H\xC3\xA9llo", "MMSFROM=+47 333 33:9200",
                  "MMSPriority=High", "MMSDeliveryReport=Yes"});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body << DebugText();
  EXPECT_NE(r.body.find("MMSMessageID=ab12"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("ab12@"), std::string::npos) << r.body;

  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].first.rfind("POST /localSystem=", 0), 0u) << posts[0].first;
  EXPECT_NE(posts[0].first.find(" HTTP/1.0\r\n"), std::string::npos) << posts[0].first;
  EXPECT_NE(posts[0].first.find("Content-type: application/vnd.wap.mms-message"), std::string::npos);
  EXPECT_NE(posts[0].first.find("Content-length: " + std::to_string(posts[0].second.size())), std::string::npos);

  std::vector<std::string> seen = View(posts[0].second);
  const std::string all = Joined(seen);
  for (const char* line : {"mmse.message_type\t", "mmse.to\t", "mmse.subject\t", "mmse.priority\t"})
    EXPECT_TRUE(Has(seen, line)) << line << "\n" << all;
  EXPECT_NE(all.find("m-send-req"), std::string::npos) << all;
  EXPECT_NE(all.find("+4711111111/TYPE=PLMN"), std::string::npos) << all;
  EXPECT_NE(all.find("4722222222/TYPE=PLMN"), std::string::npos) << all;
  EXPECT_NE(all.find("+4733333/TYPE=PLMN"), std::string::npos) << all;
  EXPECT_TRUE(Has(seen, "header\tSubject\t{\"charset\": \"utf-8\", \"text\": \"H\xC3\xA9llo\"}")) << all;
  EXPECT_NE(all.find("9200"), std::string::npos) << all;  // the reply application id
  // The parts: the SMIL first, then the text, the image and the audio.
  EXPECT_TRUE(Has(seen, "part\tapplication/smil\t")) << all;
  EXPECT_TRUE(Has(seen, "smil\tok")) << all;
  EXPECT_TRUE(Has(seen, "part\ttext/plain\t")) << all;
  EXPECT_NE(all.find(Hex("Caf\xC3\xA9 au lait")), std::string::npos) << all;
  EXPECT_TRUE(Has(seen, "part\timage/png\tpic.png\t" + Hex(kPng))) << all;
  EXPECT_TRUE(Has(seen, "part\taudio/AMR\ttune.amr\t" + Hex(kAmr))) << all;
  // A text slide, then the image's slide, which also plays the audio.
  std::string smil;
  for (const std::string& line : seen)
    if (line.rfind("smiltext\t", 0) == 0) smil += line.substr(9) + "\n";
  const size_t text = smil.find("<par dur=\"3s\">\n<text src=\"");
  const size_t image = smil.find("</par>\n<par dur=\"5s\">\n<img src=\"pic.png\" region=\"Image\"/>\n<audio src=\"tune.amr\"/>\n</par>");
  EXPECT_NE(text, std::string::npos) << smil;
  EXPECT_NE(image, std::string::npos) << smil;
  ExpectNoWorkFiles();
}

TEST_F(MmsCompose, TheMmscsRefusalsAndAnAnswerWithoutBody) {
  Begin();
  struct Case {
    const char* mode;
    const char* status;
    const char* says;
  } cases[] = {
      {"fail", "HTTP/1.0 500 Internal Error", "unable to connect to MMSC"},
      {"close", "HTTP/1.0 500 Internal Error", "unable to connect to MMSC"},
      {"empty", "HTTP/1.0 200 OK", "Message Submitted"},
  };
  for (const Case& c : cases) {
    Mode(c.mode);
    Reply r = Post({"PhoneNumber=4711111111", "MMSText=hello"});
    EXPECT_EQ(r.status, c.status) << c.mode << "\n" << r.body;
    EXPECT_NE(r.body.find(c.says), std::string::npos) << c.mode << "\n" << r.body;
    EXPECT_EQ(r.body.find("MMSMessageID"), std::string::npos) << c.mode << "\n" << r.body;
    ExpectNoWorkFiles();
  }
  EXPECT_EQ(Posts().size(), 3u);
}

TEST_F(MmsCompose, WithoutTheMmscNothingIsComposed) {
  Begin("", "", false);
  Reply r = Post({"PhoneNumber=4711111111", "MMSText=hello", "MMSFile=@" + files_.File("pic.png")});
  EXPECT_EQ(r.status, "HTTP/1.0 500 Internal Error") << r.body;
  EXPECT_NE(r.body.find("Error: MMSC Service Not Active"), std::string::npos) << r.body;
  EXPECT_TRUE(Posts().empty());
  ExpectNoWorkFiles();
}

TEST_F(MmsCompose, UrlPartsAndPartsThatCannotBeHad) {
  Begin();
  Reply r = Post({"PhoneNumber=4711111111", "MMSImageFile=" + mmsc_.Url("/files/photo.gif?size=big"),
                  "MMSWAPPush=SMS", "MMWAPTemplate=t1", "MMWAPTemplate-Colour=dark blue"});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body << DebugText();
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].first.find("?MMWAPTemplate-Colour=dark%20blue HTTP/1.0"), std::string::npos) << posts[0].first;
  std::vector<std::string> seen = View(posts[0].second);
  EXPECT_NE(Joined(seen).find("4711111111/TYPE=SMSP:t1"), std::string::npos) << Joined(seen);
  EXPECT_TRUE(Has(seen, "part\timage/gif\tphoto.gif\t" + Hex(kGif))) << Joined(seen);
  ExpectNoWorkFiles();

  // A URL that cannot be fetched, a name that is no upload of this request,
  // the gateway's own web port: refused, nothing posted.
  for (const std::string& value :
       {mmsc_.Url("/files/missing.png"), std::string("0000ABCD-pic.png"), std::string("../../SMSGW.INI"),
        "http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/ADMIN"}) {
    r = Post({"PhoneNumber=4711111111", "MMSText=hi", "MMSFile=" + value});
    EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request") << value << "\n" << r.body;
    EXPECT_NE(r.body.find("Invalid MMS Part"), std::string::npos) << r.body;
    ExpectNoWorkFiles();
  }
  EXPECT_EQ(Posts().size(), 1u);
}

TEST_F(MmsCompose, ForwardLockPacksFilesButNotText) {
  Begin();
  Reply r = Post({"PhoneNumber=4711111111", "MMSText=locked", "MMSFile=@" + files_.File("pic.png"),
                  "MMSForwardLock=Yes"});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body << DebugText();
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  std::vector<std::string> seen = View(posts[0].second);
  const std::string all = Joined(seen);
  EXPECT_TRUE(Has(seen, "part\tapplication/vnd.oma.drm.message\tpic.png.dm\t")) << all;
  EXPECT_TRUE(Has(seen, "dm\timage/png\t" + Hex(kPng))) << all;
  EXPECT_TRUE(Has(seen, "part\ttext/plain\t")) << all;
  EXPECT_NE(all.find("<img src=\"pic.png.dm\" region=\"Image\"/>"), std::string::npos) << all;
  ExpectNoWorkFiles();
}

TEST_F(MmsCompose, AReadyMadeMessageGetsTheRequestsRecipients) {
  Begin();
  testsupport::ProcessResult built = testsupport::RunProcess(
      {"python3", testsupport::PeersDir() + "/mms_pdu.py", "build", files_.File("ready.mms")},
      "{\"headers\": [[\"X-Mms-Message-Type\", \"m-retrieve-conf\"], [\"X-Mms-Transaction-Id\", \"R1\"],"
      " [\"X-Mms-MMS-Version\", \"1.2\"], [\"To\", \"+4799999999/TYPE=PLMN\"], [\"Subject\", \"Ready\"],"
      " [\"Content-Type\", \"application/vnd.wap.multipart.mixed\"]],"
      " \"parts\": [{\"content_type\": \"text/plain\", \"data\": \"made before\"}]}",
      60000);
  ASSERT_EQ(built.exit_code, 0) << built.err;
  Reply r = Post({"PhoneNumber=4711111111", "MMSFile=@" + files_.File("ready.mms")});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body << DebugText();
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  std::vector<std::string> seen = View(posts[0].second);
  const std::string all = Joined(seen);
  EXPECT_NE(all.find("m-send-req"), std::string::npos) << all;
  EXPECT_NE(all.find("4711111111/TYPE=PLMN"), std::string::npos) << all;
  EXPECT_EQ(all.find("4799999999"), std::string::npos) << all;
  EXPECT_TRUE(Has(seen, "part\ttext/plain\t-\t" + Hex("made before"))) << all;
  ExpectNoWorkFiles();

  // An upload named .mms that is no MMS is not passed on.
  Write("junk.mms", "not an mms");
  r = Post({"PhoneNumber=4711111111", "MMSFile=@" + files_.File("junk.mms")});
  EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request") << r.body;
  EXPECT_EQ(Posts().size(), 1u);
  ExpectNoWorkFiles();
}

TEST_F(MmsCompose, WithoutRoutingTheMessageIsKeptAndAnnouncedBySms) {
  Begin("RouteMMSViaMMSC=No\r\n", "HostName=127.0.0.1\r\n");
  Reply r = Post({"PhoneNumber=4711111111", "MMSText=fetch me", "MMSSUBJECT=Kept"});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body << DebugText();
  EXPECT_TRUE(Posts().empty());
  ExpectNoWorkFiles(true);
  std::vector<std::string> stored;
  FilesUnder(hub_.DataFile("MMSCDATA"), &stored);
  ASSERT_EQ(stored.size(), 1u);
  std::string pdu;
  ASSERT_TRUE(testsupport::ReadFileText(stored[0], &pdu));
  std::vector<std::string> seen = View(pdu);
  EXPECT_NE(Joined(seen).find("m-retrieve-conf"), std::string::npos) << Joined(seen);
  // The notification queued for the recipient names the stored file.
  const std::string relative = stored[0].substr(hub_.DataFile("MMSCDATA").size());
  const std::string data = JoinedData(QueueFiles(), "4711111111");
  EXPECT_NE(data.find(UpperHex("127.0.0.1:" + std::to_string(mmsc_.Port()) + relative)), std::string::npos)
      << data << "\n" << relative;
}

TEST_F(MmsCompose, AMidiRingToneGoesAsOneMmsPart) {
  Begin();
  Reply r = Get("PhoneNumber=4711111111&RingToneOut=MIDI&RingToneDataText=" +
                std::string("Beep%3Ad%3D4%2Co%3D5%2Cb%3D120%3Ac%2Cd%2Ce"));
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body << DebugText();
  EXPECT_NE(r.body.find("MMSMessageID=ab12"), std::string::npos) << r.body;
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  std::vector<std::string> seen = View(posts[0].second);
  const std::string all = Joined(seen);
  EXPECT_NE(all.find("Ringtone Delivery"), std::string::npos) << all;
  EXPECT_NE(all.find("4711111111/TYPE=WAPP"), std::string::npos) << all;
  // The converted tone, a standard MIDI file named after the tone.
  EXPECT_TRUE(Has(seen, "part\taudio/midi\tBeep.midi\t")) << all;
  EXPECT_NE(all.find(Hex("MThd")), std::string::npos) << all;
  EXPECT_TRUE(Has(seen, "smil\tok")) << all;
  EXPECT_NE(all.find("<audio src=\"Beep.midi\"/>"), std::string::npos) << all;
  ExpectNoWorkFiles();
}

TEST_F(MmsCompose, FiftyPartsOfOneNameAndAFiveMegabyteUpload) {
  Begin();
  std::vector<std::string> fields = {"PhoneNumber=4711111111"};
  for (int i = 0; i < 50; ++i) fields.push_back("MMSFile[]=@" + files_.File("pic.png"));
  Reply r = Post(fields);
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body << DebugText();
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  std::vector<std::string> seen = View(posts[0].second);
  // Each keeps a file of its own: pic.png, pic1.png, ... pic49.png.
  size_t images = 0;
  for (const std::string& line : seen)
    if (line.rfind("part\timage/png\tpic", 0) == 0 && line.find(Hex(kPng)) != std::string::npos) ++images;
  EXPECT_EQ(images, 50u) << Joined(seen);
  EXPECT_TRUE(Has(seen, "part\timage/png\tpic49.png\t")) << Joined(seen);
  ExpectNoWorkFiles();

  std::string big(5 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
  Write("big.bin", big);
  r = Post({"PhoneNumber=4711111111", "MMSFile=@" + files_.File("big.bin")});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body << DebugText();
  posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  ASSERT_GT(posts[1].second.size(), big.size());
  EXPECT_TRUE(posts[1].second.compare(posts[1].second.size() - big.size(), big.size(), big) == 0);
  ExpectNoWorkFiles();
}

TEST_F(MmsCompose, AnAccountPaysOnlyForWhatTheMmscTakes) {
  mkdir(hub_.data_.c_str(), 0770);
  const std::string files_py = testsupport::PeersDir() + "/gateway_files.py";
  auto python = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", files_py};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProcess(argv, "", 60000);
  };
  ASSERT_EQ(python({"account", hub_.DataFile("OXELACCT.DB"), "alice", "pw"}).exit_code, 0);
  ASSERT_TRUE(CreateFolders(hub_.DataFile("USERS/alice").c_str(), false));
  const std::string credits = hub_.DataFile("USERS/alice/SMS.CTR");
  ASSERT_EQ(python({"credits", credits, "1500"}).exit_code, 0);
  Begin("WebAuth=Yes\r\n");
  auto post = [&](const std::string& recipients) {
    return Post({"User=alice", "Password=pw", "PhoneNumber=" + recipients, "MMSText=paid"});
  };
  // Two recipients at a credit each: refused, nothing posted.
  Reply r = post("4711111111,4722222222");
  EXPECT_EQ(r.status, "HTTP/1.0 403 Forbidden") << r.body;
  EXPECT_NE(r.body.find("Message Quota Exceeded"), std::string::npos) << r.body;
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(python({"read-credits", credits}).out, "1500\n");
  // The MMSC refuses: the credit is given back.
  Mode("fail");
  r = post("4711111111");
  EXPECT_EQ(r.status, "HTTP/1.0 500 Internal Error") << r.body;
  EXPECT_EQ(python({"read-credits", credits}).out, "1500\n");
  // Taken: paid, and the account's log says so.
  Mode("ok");
  r = post("4711111111");
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body << DebugText();
  EXPECT_EQ(python({"read-credits", credits}).out, "500\n");
  EXPECT_EQ(Posts().size(), 2u);
  ExpectNoWorkFiles();
  hub_.Stop();
  std::string log;
  for (const std::string& name : ListFolder(hub_.DataFile("USERS/alice").c_str(), "SMS-*.LOG", EntryKind::Files)) {
    std::string text;
    testsupport::ReadFileText(hub_.DataFile("USERS/alice/" + name), &text);
    log += text;
  }
  EXPECT_NE(log.find("SendMMS"), std::string::npos) << log;
  EXPECT_NE(log.find("4711111111"), std::string::npos) << log;
}

TEST_F(MmsCompose, UrlOnlyAnswersWithTheRetrievalPage) {
  Begin("", "HostName=mms.example.com\r\n");
  ASSERT_TRUE(CreateFolders(hub_.DataFile("MMSCDATA/ab12.wml").c_str(), true));
  ASSERT_TRUE(testsupport::WriteFileText(hub_.DataFile("MMSCDATA/ab12.wml"), "<wml/>"));
  Reply r = Post({"PhoneNumber=+4711111111", "MMSText=short", "MMSWAPPush=Yes", "MMWAPURLOnly=Yes"});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  EXPECT_EQ(r.body, "URL=http://mms.example.com:" + std::to_string(mmsc_.Port()) +
                        "/ab12.wml?id=%2B4711111111\r\n\r\n");
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].first.find("?MMWAPURLOnly=Yes HTTP/1.0"), std::string::npos) << posts[0].first;
  EXPECT_NE(Joined(View(posts[0].second)).find("+4711111111/TYPE=WAPP"), std::string::npos);
  ASSERT_EQ(unlink(hub_.DataFile("MMSCDATA/ab12.wml").c_str()), 0);
  ExpectNoWorkFiles();
}

TEST_F(MmsCompose, APictureByMmsKeepsItsNameAndTheText) {
  Begin();
  Write("photo.final.png", kPng);
  Reply r = Post({"PhoneNumber=4711111111", "Text=Look", "PictureMessageDataFile=@" + files_.File("photo.final.png")});
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body << DebugText();
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  std::vector<std::string> seen = View(posts[0].second);
  const std::string all = Joined(seen);
  EXPECT_NE(all.find("Picture Delivery"), std::string::npos) << all;
  EXPECT_NE(all.find("4711111111/TYPE=WAPP"), std::string::npos) << all;
  EXPECT_TRUE(Has(seen, "part\timage/png\tphoto.png\t" + Hex(kPng))) << all;
  EXPECT_TRUE(Has(seen, "part\ttext/plain\t")) << all;
  EXPECT_NE(all.find(Hex("Look")), std::string::npos) << all;
  EXPECT_NE(all.find("<img src=\"photo.png\" region=\"Image\"/>"), std::string::npos) << all;
  ExpectNoWorkFiles();
}

}  // namespace
