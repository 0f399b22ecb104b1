// MMS notifications for a message at a URL through the send API of the real
// gateway (curl): messages served by Python's http.server
// (tests/peers/mms_content_server.py), hand-made and compiled by oxelpack;
// the notifications queued as binary SMS or written as push proxy jobs, read
// back by tshark's WSP and mmse dissectors (tests/peers/mmse_view.py); and
// the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/ota_fixture.h"

namespace {

using ota::QueueFile;
using ota::Reply;

// The tests ask the gateway's send API to announce an MMS and compare the resulting notification
// octet by octet and as tshark reads it. SetUp fills a folder with messages, and Begin must run
// before a request, as it starts the gateway and the server for that folder. Replies are checked
// first; then the queued Data values are joined into one push, or the proxy jobs are read, and the
// hex goes through View. Pushes begin with two digits of transaction id, then one of two fixed
// heads, then the notification.
std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The reverse of Hex. Digits are taken in pairs and an odd one at the end is dropped, so "8C8"
// gives the single octet 8C; stoi throws on text that does not start with a hex digit.
std::string Octets(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Escapes all but letters, digits, ".", "-" and "_", so "a/b" becomes "a%2Fb" and a whole URL fits
// in one query parameter. The loop variable is unsigned because isalnum is undefined for negative
// values and %02X would print more than two digits for them.
std::string Encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// The push headers of the two forms.
const std::string kNokiaHead = "0622" + Hex("application/vnd.wap.mms-message") + "00AF84";
// The second octet of a head counts the octets after it. Here 03 covers BE, AF and 84; in the
// longer head 0x22, or 34, covers the 31 characters of the content type, its NUL, AF and 84.
const std::string kShortHead = "0603BEAF84";

// The served folder and the content server belong to each test, so a test may add files of its own
// even after Begin.
class MmsUrlNotify : public ota::OtaPushTest {
 protected:
  void SetUp() override {
    // Writes the ready-made messages, retrieve_conf.mms among them, into the served folder.
    ASSERT_TRUE(testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_fixtures.py", files_.Path()})
                    .exit_code == 0);
    // A send request, a retrieved message without a version, an empty file.
    Write("send_req.mms", Octets("8C80983100" "8D90") + Octets("84A300"));
    // The closing NUL is built as a string of one character, because the literal "\0" would
    // convert to an empty string and add nothing.
    Write("no_version.mms", Octets("8C84983100") + Octets("96") + "x" + std::string(1, '\0'));
    Write("empty.mms", "");
  }
  // The gateway first, on the port it chose, then the content server on a
  // port of its own.
  void Begin(const std::string& extra_smsgw = "", const std::string& mmsc_ini = "") {
    // An ASSERT that fails inside Start returns from Start alone; this wrapper makes Begin return
    // too, so the content server is not started without a gateway.
    ASSERT_NO_FATAL_FAILURE(Start(extra_smsgw, mmsc_ini));
    ASSERT_TRUE(server_.Start("mms_content_server.py", {"--dir", files_.Path()}));
  }
  void Write(const std::string& name, const std::string& data) {
    ASSERT_TRUE(testsupport::WriteFileText(files_.File(name), data));
  }

  // The PDU of the push Data, after its transaction id and the headers.
  static std::string PduOf(const std::string& data, const std::string& head) {
    // Skips the two digits of the transaction id, which the gateway chooses. A wrong head is
    // reported but does not end the test, and Data no longer than the id and head gives an empty
    // PDU.
    EXPECT_EQ(data.substr(2, head.size()), head);
    return data.size() > 2 + head.size() ? data.substr(2 + head.size()) : std::string();
  }

  // tshark's lines for a push given as hex.
  std::vector<std::string> View(const std::string& push_hex) {
    // The same file is written anew on each call, so views must be taken one after another.
    const std::string path = dir_.File("push.hex");
    EXPECT_TRUE(testsupport::WriteFileText(path, push_hex));
    testsupport::ProcessResult r =
        testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mmse_view.py", "push", path}, "", 90000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < r.out.size()) {
      size_t end = r.out.find('\n', at);
      // Keeps a last line that has no newline after it.
      if (end == std::string::npos) end = r.out.size();
      lines.push_back(r.out.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  // Compares the start of a line, so a field name without a value matches whatever its value is,
  // and a value also matches a longer one that begins with it.
  static bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines)
      if (line.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
  }

  // One entry per file in the push proxy queue, each split into its lines.
  std::vector<std::vector<std::string>> Jobs() const {
    std::vector<std::vector<std::string>> jobs;
    const std::string dir = hub_.DataFile("OUTPPGQ");
    for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Files)) {
      std::string text;
      testsupport::ReadFileText(dir + "/" + name, &text);
      jobs.push_back(testsupport::CrlfLines(text));
    }
    return jobs;
  }

  // Declared before the server so that it is destroyed after it; the folder outlives the process
  // that serves from it.
  testsupport::TempDir files_;
  testsupport::PeerScript server_;
};

TEST_F(MmsUrlNotify, WithoutValidationTheNotificationIsBuiltFromDefaults) {
  // Asks for the short head; without this setting the tests below expect the long one with the
  // content type spelled out.
  Begin("", "[MMSC]\r\nNokia3510Compatible=No\r\n");
  const std::string location = "mms.example.com/m/0001.mms";
  Reply r = Get("PhoneNumber=447700900123&MMSURLValidate=No&MMSURL=" + Encoded(location));
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  // Six octets follow the length: a port element of four octets, with destination 0B84, or 2948,
  // and source 23F0, or 9200.
  EXPECT_EQ(files[0].keys["UDH"], "0605040B8423F0");
  EXPECT_EQ(files[0].keys["Binary"], "1");
  const std::string pdu = PduOf(files[0].keys["Data"], kShortHead);
  // Type, a new transaction id of eight hex digits, 1.0, "(no subject)",
  // Personal, 30000 octets, seven days, the location with its scheme.
  ASSERT_EQ(pdu.size(), 2 * (2 + 10 + 2 + 14 + 2 + 4 + 7 + 2 + 7 + location.size()));
  EXPECT_EQ(pdu.substr(0, 6), "8C8298");
  // The random transaction id is stepped over: three octets before it and eight characters make 11
  // octets, or 22 digits. Further on, 027530 is the size 30000 in two octets, and 03093A80 is
  // 604800 seconds in three.
  EXPECT_EQ(pdu.substr(22), "008D9096" + Hex("(no subject)") + "008A808E02753088058103093A8083" +
                                Hex("http://" + location) + "00");
  std::vector<std::string> seen = View(files[0].keys["Data"]);
  EXPECT_TRUE(Has(seen, "push\tContent-Type: application/vnd.wap.mms-message")) << Joined(seen);
  EXPECT_TRUE(Has(seen, "push\tX-Wap-Application-Id: x-wap-application:mms.ua")) << Joined(seen);
  EXPECT_TRUE(Has(seen, "field\tmmse.message_type\tm-notification-ind")) << Joined(seen);
  EXPECT_TRUE(Has(seen, "field\tmmse.content_location\thttp://" + location)) << Joined(seen);
  EXPECT_TRUE(Has(seen, "field\tmmse.expiry.rel\t604800")) << Joined(seen);
}

TEST_F(MmsUrlNotify, AFetchedMessageLendsItsFields) {
  Begin();
  std::string message;
  ASSERT_TRUE(testsupport::ReadFileText(files_.File("retrieve_conf.mms"), &message));
  // MMSURLValidate is left out, so the gateway fetches the message and takes the fields from it.
  Reply r = Get("PhoneNumber=447700900123&MMSURL=" + Encoded(server_.Url("/files/retrieve_conf.mms")));
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  std::vector<QueueFile> files = QueueFiles();
  ASSERT_FALSE(files.empty());
  // The push may be spread over several SMS, so the Data of all the files for this number is
  // joined before it is read.
  const std::string push = JoinedData(files, "447700900123");
  EXPECT_EQ(push.substr(2, kNokiaHead.size()), kNokiaHead);
  std::vector<std::string> seen = View(push);
  // The subject is listed without its value because its text is not ASCII; its octets are compared
  // below. The size must be that of the file as served.
  const std::vector<std::string> expected = {
      "field\tmmse.message_type\tm-notification-ind",
      "field\tmmse.transaction_id\tTID-0001",
      "field\tmmse.mms_version\t1.2",
      "field\tmmse.from\t+447700900111/TYPE=PLMN",
      "field\tmmse.subject\t",
      "field\tmmse.message_class.id\tPersonal",
      "field\tmmse.message_size\t" + std::to_string(message.size()),
      "field\tmmse.expiry.rel\t604800",
      "field\tmmse.content_location\t" + server_.Url("/files/retrieve_conf.mms"),
  };
  for (const std::string& line : expected) EXPECT_TRUE(Has(seen, line)) << line << "\n" << Joined(seen);
  // The subject is the message's own, in its charset.
  EXPECT_NE(push.find("96" + Hex(std::string("\x11\x84") + "Caf\xe9 \xe0 la cr\xe8me") + "00"), std::string::npos);

  // The request's sender and subject take the place of the message's.
  Clear();
  // The same message is fetched again, so a changed sender or subject can come from nothing but
  // the request.
  r = Get("PhoneNumber=447700900123&MMSFROM=Shop&MMSSUBJECT=New&MMSURL=" +
          Encoded(server_.Url("/files/retrieve_conf.mms")));
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  seen = View(JoinedData(QueueFiles(), "447700900123"));
  EXPECT_TRUE(Has(seen, "field\tmmse.from\tShop")) << Joined(seen);
  EXPECT_TRUE(Has(seen, "field\tmmse.subject\tNew")) << Joined(seen);
}

TEST_F(MmsUrlNotify, AMessageCompiledByOxelpackIsAnnounced) {
  Begin();
  // A message made by the compiler from a header file with a part.
  ASSERT_TRUE(testsupport::WriteFileText(files_.File("hello.txt"), "Hello"));
  ASSERT_TRUE(testsupport::WriteFileText(
      files_.File("compiled.hdr"),
      "X-MMS-Message-type: m-retrieve-conf\r\nX-MMS-Transaction-ID: C0FFEE\r\nX-MMS-MMS-Version: 1.1\r\n"
      "From: +4711111111\r\nSubject: Compiled\r\nX-MMS-Message-Class: Informational\r\nX-Mms-Expiry: 3600\r\n"
      "X-QorMMS-Content-Location: hello.txt;text/plain\r\n"));
  // The compiler leaves compiled.MMS beside the header file, which puts it in the served folder;
  // hello.txt had to be there first as its part.
  ASSERT_EQ(testsupport::RunProcess({testsupport::BinDir() + "/oxelpack", files_.File("compiled.hdr")}).exit_code, 0);
  Reply r = Get("PhoneNumber=447700900123&MMSURL=" + Encoded(server_.Url("/files/compiled.MMS")));
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  std::vector<std::string> seen = View(JoinedData(QueueFiles(), "447700900123"));
  // The version, class and expiry differ from the defaults 1.0, Personal and 604800, which shows
  // that they were taken from the message.
  for (const char* line : {"field\tmmse.transaction_id\tC0FFEE", "field\tmmse.mms_version\t1.1",
                                  "field\tmmse.from\t+4711111111/TYPE=PLMN", "field\tmmse.subject\tCompiled",
                                  "field\tmmse.message_class.id\tInformational", "field\tmmse.expiry.rel\t3600"})
    EXPECT_TRUE(Has(seen, line)) << line << "\n" << Joined(seen);
}

TEST_F(MmsUrlNotify, ShortNotificationsLeaveOutSenderAndSubject) {
  Begin("", "[MMSC]\r\nShortMMSNotification=Yes\r\n");
  // Sender and subject are given in the request and are present in the message too, so their
  // absence below must come from the setting.
  Reply r = Get("PhoneNumber=447700900123&MMSFROM=Shop&MMSSUBJECT=New&MMSURL=" +
                Encoded(server_.Url("/files/retrieve_conf.mms")));
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  std::vector<std::string> seen = View(JoinedData(QueueFiles(), "447700900123"));
  EXPECT_TRUE(Has(seen, "field\tmmse.content_location")) << Joined(seen);
  EXPECT_FALSE(Has(seen, "field\tmmse.from")) << Joined(seen);
  EXPECT_FALSE(Has(seen, "field\tmmse.subject")) << Joined(seen);
}

TEST_F(MmsUrlNotify, HeaderTextIsCompiledWithoutTheGatewaysOwnLines) {
  Begin();
  // The client's class wins over the default; its part line is dropped.
  const std::string text =
      "X-Mms-Message-Type: m-notification-ind\r\nX-Mms-Message-Class: Advertisement\r\n"
      "X-QorMMS-Content-Location: ../SMSGW.INI;text/plain\r\nSubject: Text of the client\r\n";
  // With validation off the address is not fetched, and the header text supplies the fields that
  // the defaults would otherwise fill.
  Reply r = Get("PhoneNumber=447700900123&MMSURLValidate=No&MMSURL=" + Encoded("http://h.example/a.mms") +
                "&MMSNotificationHeaders=" + Encoded(text));
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  const std::string push = JoinedData(QueueFiles(), "447700900123");
  std::vector<std::string> seen = View(push);
  // Class and subject come from the client's text; the version, size and expiry are not in it and
  // must be filled in with the defaults.
  for (const char* line :
       {"field\tmmse.message_type\tm-notification-ind", "field\tmmse.mms_version\t1.0",
        "field\tmmse.message_class.id\tAdvertisement", "field\tmmse.subject\tText of the client",
        "field\tmmse.message_size\t30000", "field\tmmse.expiry.rel\t604800",
        "field\tmmse.content_location\thttp://h.example/a.mms"})
    EXPECT_TRUE(Has(seen, line)) << line << "\n" << Joined(seen);
  EXPECT_FALSE(Has(seen, "content_type")) << Joined(seen);
  // If the part line had been followed, the settings file it names would show up in the push with
  // its section name.
  EXPECT_EQ(push.find(Hex("[SMSGW]")), std::string::npos);
  // Nothing is left in TEMP.
  EXPECT_TRUE(ListFolder(hub_.DataFile("TEMP").c_str(), nullptr, EntryKind::Files).empty());

  // Header text alone, without a URL: no fetch and no location.
  Clear();
  // The location in the result has to be the one written in the header text, as the request has no
  // MMSURL to supply one.
  r = Get("PhoneNumber=447700900123&MMSNotificationHeaders=" +
          Encoded("X-Mms-Message-Type: m-notification-ind\r\nX-Mms-Content-Location: http://given.example/b"));
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  seen = View(JoinedData(QueueFiles(), "447700900123"));
  EXPECT_TRUE(Has(seen, "field\tmmse.content_location\thttp://given.example/b")) << Joined(seen);
}

TEST_F(MmsUrlNotify, ALongNotificationGoesInTwoSegments) {
  Begin();
  // 41 octets of defaults and a location of 91 characters and its code and
  // NUL: 134 octets, 74 + 268 digits with the text content type.
  const std::string location = "http://long.example/" + std::string(71, 'x');
  // 20 characters of scheme and host with the slash, and 71 of filler. The digit counts below rest
  // on this length.
  ASSERT_EQ(location.size(), 91u);
  Reply r = Get("PhoneNumber=447700900123&MMSURLValidate=No&MMSURL=" + Encoded(location));
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  std::vector<QueueFile> files = QueueFiles();
  // 342 digits are 171 octets, more than the 140 that one SMS can hold.
  ASSERT_EQ(files.size(), 2u);
  const std::string push = JoinedData(files, "447700900123");
  EXPECT_EQ(push.size(), 74u + 268u);
  // Nine octets stand before the reference, from the length to the 00 and 03 that open the
  // concatenation element, so it starts at digit 18. The next check shows that the push's
  // transaction id is the same octet.
  const std::string reference = files[0].keys["UDH"].substr(18, 2);
  EXPECT_EQ(reference, push.substr(0, 2));
  // The header length is now 0B, or 11: six octets for the ports and five for the element, which
  // ends in the number of segments, 02, and this segment's place, 01.
  EXPECT_EQ(files[0].keys["UDH"], "0B05040B8423F00003" + reference + "0201");
  EXPECT_EQ(files[1].keys["UDH"], "0B05040B8423F00003" + reference + "0202");
  std::vector<std::string> seen = View(push);
  EXPECT_TRUE(Has(seen, "field\tmmse.content_location\t" + location)) << Joined(seen);
}

TEST_F(MmsUrlNotify, PushProxyJobsCarryTheNotificationAlone) {
  Begin("", "[WAPPPG]\r\nURL=http://ppg.example:9002/pap\r\n");
  Reply r = Get("PhoneNumber=447700900123&MMSURLValidate=No&MMSURL=" + Encoded("http://h.example/j.mms"));
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK") << r.body;
  // With a proxy URL set, the notification must leave by the job folder and not as an SMS as well.
  EXPECT_TRUE(QueueFiles().empty());
  std::vector<std::vector<std::string>> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0].size(), 5u);
  EXPECT_EQ(jobs[0][0], "[WAPPUSH]");
  EXPECT_EQ(jobs[0][1], "PhoneNumber=447700900123");
  EXPECT_EQ(jobs[0][2], "ContentType=application/vnd.wap.mms-message");
  EXPECT_EQ(jobs[0][3], "XWapApplicationId=x-wap-application:mms.ua");
  // Eleven characters are "Data=" and three octets. The notification starts right there, without
  // transaction id or push headers, which is why "01" and a head are put before it to view it.
  ASSERT_EQ(jobs[0][4].substr(0, 11), "Data=8C8298");
  // The same notification in a push of our own making reads back whole.
  std::vector<std::string> seen = View("01" + kShortHead + jobs[0][4].substr(5));
  EXPECT_TRUE(Has(seen, "field\tmmse.content_location\thttp://h.example/j.mms")) << Joined(seen);
}

TEST_F(MmsUrlNotify, MessagesThatCannotBeAnnouncedAreRefused) {
  Begin();
  // Built after Begin because the addresses contain the ports on which the two servers came up.
  // The detail is a piece of text that the reply must contain, and the last case expects the
  // scheme that its address lacks.
  const struct {
    const char* name;
    std::string url;
    const char* title;
    const char* detail;
  } cases[] = {
      {"send request", server_.Url("/files/send_req.mms"), "Invalid MMS Content",
       "MMS Message Type missing or invalid (should be m-retrieve-conf)"},
      {"no version", server_.Url("/files/no_version.mms"), "Invalid MMS Content",
       "MMS Version header missing or invalid"},
      {"text", server_.Url("/text"), "Invalid Content Type", "text/plain"},
      {"empty body", server_.Url("/files/empty.mms"), "Invalid URL", "/files/empty.mms"},
      {"not found", server_.Url("/files/none.mms"), "Invalid URL", "/files/none.mms"},
      {"the gateway's own port", "http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/?x=1", "Invalid URL",
       "http://127.0.0.1:"},
      {"localhost by name", "localhost:" + std::to_string(hub_.web_port_) + "/", "Invalid URL", "http://localhost:"},
  };
  for (const auto& c : cases) {
    Reply r = Get("PhoneNumber=447700900123&MMSURL=" + Encoded(c.url));
    EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request") << c.name << r.body;
    // The title stands on a line of its own between the tags, so a longer title that merely
    // contains the words does not match.
    EXPECT_NE(r.body.find(std::string("<TITLE>\r\n") + c.title + "\r\n</TITLE>"), std::string::npos) << c.name << r.body;
    EXPECT_NE(r.body.find(c.detail), std::string::npos) << c.name << r.body;
    // A refused request must leave nothing behind; this also keeps the cases apart, as the queue
    // is not cleared between them.
    EXPECT_TRUE(QueueFiles().empty()) << c.name;
  }
}

TEST_F(MmsUrlNotify, NotificationsPastTheirLimitsAreRefused) {
  Begin();
  // The first pair is 2040 octets of text, and the transaction id field alone needs ten more. The
  // second is 1960 octets, or 3920 digits; the 74 digits of id and head make 3994, and the codes
  // and remaining fields take it past 4095 while the notification itself stays under 2048 octets.
  const struct {
    const char* name;
    size_t sender;
    size_t subject;
    const char* in_body;
  } cases[] = {
      // Past 2048 octets as a notification.
      {"notification", 1020, 1020, "longer than 2048 octets"},
      // Within 2048 octets, but past 4095 digits with the push around it.
      {"push", 1000, 960, "longer than the 4095 allowed"},
  };
  for (const auto& c : cases) {
    // The short address keeps the sender and subject as what decides the length.
    Reply r = Get("PhoneNumber=447700900123&MMSURLValidate=No&MMSURL=h.example%2Fx&MMSFROM=" +
                  std::string(c.sender, 'f') + "&MMSSUBJECT=" + std::string(c.subject, 's'));
    EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request") << c.name << r.body;
    EXPECT_NE(r.body.find(c.in_body), std::string::npos) << c.name << r.body;
    EXPECT_TRUE(QueueFiles().empty()) << c.name;
  }
}

}  // namespace
