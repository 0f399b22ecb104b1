// The MMS-as-SMS retrieval site on a listening socket handed to the web
// server as an SMS route hands it, on a store folder laid out here as the
// delivery to legacy phones writes it (codes in folders NN/MM, pages named
// by the last six characters of the number). Clients: Python's http.client
// with html.parser, curl, xmllint for the WML login page.
#include "mmsc/connections/mmssmssite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "mmsc/connections/listeners.h"
#include "mmsc/connections/mmscdispatch.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "tests/mmsc/connections/retrievalfiles.h"
#include "tests/support/testsupport.h"

using testsupport::ProcessResult;
using testsupport::RunProcess;

namespace {

// The text between the two IfError marks is meant for a failed login. Apart from it the page has
// no visible text, so the tests can recognise an error by the page text alone.
const char kLoginHtml[] =
    "<html><body>\r\n<!@@BeginIfError@@>\r\n  <p class=\"error\">@@ErrorMessage@@</p>\r\n<!@@EndIfError@@>\r\n"
    "<form action=\"/\" method=\"get\"><input name=\"PhoneNumber\" value=\"@@PhoneNumber@@\"/>"
    "<input name=\"Code\" value=\"@@Code@@\"/></form><img src=\"logo.gif\"/></body></html>\r\n";
// The IfError marks aren't valid XML, so the page passes xmllint only once they have been taken
// out.
const char kLoginWml[] =
    "<?xml version=\"1.0\"?>\r\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
    "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n<wml><card title=\"Login\"><p>\r\n"
    "<!@@BeginIfError@@> <b>@@ErrorMessage@@</b><br/>\r\n<!@@EndIfError@@>\r\n"
    "<input name=\"PhoneNumber\" value=\"@@PhoneNumber@@\"/><input name=\"Code\" value=\"@@Code@@\"/>\r\n"
    "</p></card></wml>\r\n";

// Serves a small site folder from the test process, with one message under code 1234 for numbers
// ending in 900123. A marker callback records which pages count as read, in place of a real status
// file.
class MmsSmsSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    Runtime.Debug = 1;
    SetDebugLogFile(dir_.Path().c_str(), "MMSCDEBUG.LOG");
    // Set before Configure, which writes this path into MMSC.INI as the site's data folder.
    site_ = dir_.File("site/");
    Configure("");
    mkdir(site_.c_str(), 0770);
    StoreFile("LOGIN.HTM", kLoginHtml);
    StoreFile("LOGIN.WML", kLoginWml);
    StoreFile("logo.gif", "GIF89a-logo");
    // The path is the code 1234 split into 12/34 and the last six digits of the number. The parts
    // of the page lie in a folder of the same name without the extension.
    StoreFile("12/34/900123.WML", "<wml><card><p>Message page</p></card></wml>");
    StoreFile("12/34/900123.HTM", "<html><body><p>Message page</p></body></html>");
    StoreFile("12/34/900123/image1.jpg", "JPEG-DATA");
    // An existing file just outside the page's own folder, so a request that climbs out of it
    // would have something to find.
    StoreFile("12/34/secret.jpg", "NOT A PART");
    // The counts of wrong codes belong to the process, so those of an earlier test would otherwise
    // lock the same number here.
    ClearMmsSmsWrongCodes();
    InstallMmscDispatch();
    InstallMmsSmsSite();
    // Called from the server while the test thread reads the list, hence the lock. The two numbers
    // it fills in turn up later in the log line.
    SetMmsSmsRetrievalMarker([this](const char* page, char* recipient, char* sender) {
      std::lock_guard<std::mutex> lock(marks_mutex_);
      marks_.push_back(page);
      // snprintf keeps to the buffer size and ends the text with a zero byte.
      std::snprintf(recipient, kMmsSmsTextSize, "%s", "+447700900123");
      std::snprintf(sender, kMmsSmsTextSize, "%s", "+447700900999");
    });
    listen_ = testsupport::ListenOnLoopback(100, &port_);
    ASSERT_GE(listen_, 0);
    ASSERT_EQ(ThreadListenForConnectionsMMSSMS(listen_), 1);
  }

  void TearDown() override {
    // Stopped before the marker is cleared and the fixture goes away, since the marker captures
    // `this`.
    StopMmscWebServer();
    SetMmscRequestHandler(nullptr);
    SetMmscPageHandler(MmscPage::MmsSmsSite, nullptr);
    SetMmsSmsRetrievalMarker(nullptr);
    if (listen_ >= 0) close(listen_);
    SetClockSource(nullptr);
    CloseMMSCLog();
    CloseDebugLog();
    Runtime.Debug = 0;
  }

  void Configure(const std::string& lines) {
    // The caller's lines come first and so win over the ConvertImages=No that follows them.
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\n" + lines + "ConvertImages=No\r\n"
                                                                  "MmsSmsDataDir=" + site_ + "\r\n"));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    ReloadMmscSettings();
  }

  void StoreFile(const std::string& relative, const std::string& text) {
    ASSERT_TRUE(LayOutFile(site_, relative, text));
  }

  // The page as Python's browser side reads it.
  std::string Page(const std::string& target, const std::vector<std::string>& headers = {}) {
    // The script parses the page as a browser would and prints lines such as STATUS, H, TEXT,
    // INPUT and CLOSED. Values appear there with their HTML escapes resolved.
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/site_page.py", std::to_string(port_),
                                     target};
    argv.insert(argv.end(), headers.begin(), headers.end());
    ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  std::string Curl(const std::vector<std::string>& extra) {
    // Without --path-as-is curl would tidy "/.." away before sending, and the server would not see
    // it. The reply is returned unparsed, so a test can compare it whole, headers included.
    std::vector<std::string> argv = {"curl", "-s", "-i", "--path-as-is"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }

  std::string MmscLogText() const { return MmscLogTextIn(dir_.Path()); }

  std::vector<std::string> Marks() {
    // Returns a copy made under the lock, so the caller can look at it while the server adds more.
    std::lock_guard<std::mutex> lock(marks_mutex_);
    return marks_;
  }

  testsupport::TempDir dir_;
  std::string site_;
  FakeClock clock_;
  int listen_ = -1;
  int port_ = 0;
  std::mutex marks_mutex_;
  std::vector<std::string> marks_;
};

TEST(MmsSmsSiteRules, TargetsNumbersCodesAndParts) {
  // Scheme, host and all leading slashes are dropped, and the target ends at the first space or
  // tab.
  EXPECT_EQ(MmsSmsSiteTarget("http://host:99//logo.gif x"), "logo.gif");
  EXPECT_EQ(MmsSmsSiteTarget("///?PhoneNumber=1"), "?PhoneNumber=1");
  EXPECT_EQ(MmsSmsSiteTarget("/a\tb"), "a");
  // Longer targets are cut to 2048 characters.
  EXPECT_EQ(MmsSmsSiteTarget(std::string(3000, 'x')).size(), 2048u);
  EXPECT_TRUE(IsMmsSmsStaticName("logo.gif"));
  for (const char* name : {"", "a/b", "a\\b", "a?b", "..", ".hidden"}) EXPECT_FALSE(IsMmsSmsStaticName(name)) << name;
  struct Accept {
    const char* value;
    bool wml;
  } accepts[] = {{"text/vnd.wap.wml", true},
                 {"TEXT/VND.WAP.WML, text/html", true},
                 {"text/html, text/vnd.wap.wml", false},
                 {"text/html", false},
                 {"*/*", false}};
  for (const Accept& a : accepts) EXPECT_EQ(ChooseMmsSmsWml(a.value), a.wml) << a.value;
  // Digits with at most one plus sign in front are a number. The check comes before a path is
  // built from the number, so "../12" must not get through.
  for (const char* n : {"+447700900123", "900123", "1"}) EXPECT_TRUE(IsMmsSmsPhoneNumber(n)) << n;
  for (const char* n : {"", "+", "12 34", "../12", "12+3", "0x12"}) EXPECT_FALSE(IsMmsSmsPhoneNumber(n)) << n;
  // Four digits at the start make a code, and what follows them is ignored; "12a4" fails because
  // its third character is no digit.
  for (const char* c : {"1234", "123456", "0000x"}) EXPECT_TRUE(IsMmsSmsCode(c)) << c;
  for (const char* c : {"123", "12a4", "", "1 34"}) EXPECT_FALSE(IsMmsSmsCode(c)) << c;
  EXPECT_TRUE(IsMmsSmsPartName("image1.jpg"));
  for (const char* r : {"", "..", "../x", "a/b", "a\\b", ".x", "a\nb"}) EXPECT_FALSE(IsMmsSmsPartName(r)) << r;
  EXPECT_EQ(MmsSmsPagePath("+447700900123", "1234"), "12/34/900123");
  // A number shorter than six characters is used whole, and the code's extra "x" plays no part in
  // the path.
  EXPECT_EQ(MmsSmsPagePath("12345", "0099x"), "00/99/12345");
}

// White space after each mark goes away together with the mark. That is why "B" directly follows
// the bracket in the second result, and why no empty line is left in the first.
TEST(MmsSmsSiteRules, TheLoginPageErrorBlock) {
  const std::string page = "A <!@@BeginIfError@@>\r\n  [@@ErrorMessage@@]<!@@EndIfError@@> \r\nB @@PhoneNumber@@ @@Code@@";
  EXPECT_EQ(FillMmsSmsLoginPage(page, "", "+44", "1"), "A B +44 1");
  // The number and code come from the request, so they are escaped before they stand in the page.
  EXPECT_EQ(FillMmsSmsLoginPage(page, "Invalid Code", "<b>", "\"&"), "A [Invalid Code]B &lt;b&gt; &quot;&amp;");
}

TEST_F(MmsSmsSiteTest, TheLoginPageInBothForms) {
  std::string html = Page("/", {"Accept: text/html"});
  EXPECT_TRUE(Contains(html, "STATUS 200\nVERSION HTTP/1.0\nH Content-Type: text/html\n")) << html;
  // Both fields come out empty on a first visit, with no mark left in them, and the server closes
  // the connection after the page.
  EXPECT_TRUE(Contains(html, "\nINPUT PhoneNumber=\nINPUT Code=\nCLOSED\n")) << html;
  EXPECT_FALSE(Contains(html, "error")) << html;
  EXPECT_TRUE(Contains(html, "TEXT \n")) << html;  // the page holds no text but the error block
  // The WML form, well-formed, its error block gone.
  std::string wml = Curl({"-H", "Accept: text/vnd.wap.wml", Url("/")});
  EXPECT_TRUE(Contains(wml, "HTTP/1.0 200 OK\r\nContent-Type: text/vnd.wap.wml\r\nContent-Length: ")) << wml;
  std::string body = wml.substr(wml.find("\r\n\r\n") + 4);
  EXPECT_FALSE(Contains(body, "@@")) << body;
  EXPECT_FALSE(Contains(body, "<b>")) << body;
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("login.wml"), body));
  // xmllint checks here that the page is well-formed, and --noout keeps it from printing it.
  ProcessResult lint = RunProcess({"xmllint", "--noout", dir_.File("login.wml")});
  EXPECT_EQ(lint.exit_code, 0) << lint.err;
  // A missing template: the bare 404 line.
  unlink((site_ + "LOGIN.HTM").c_str());
  EXPECT_EQ(Curl({Url("/")}), "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(MmsSmsSiteTest, StaticFilesOfTheTopFolderOnly) {
  std::string logo = Curl({Url("/logo.gif")});
  // The whole reply is compared, so an extra header would fail the test as well.
  EXPECT_EQ(logo, "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 11\r\n\r\nGIF89a-logo");
  EXPECT_EQ(Curl({Url("/missing.gif")}), "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(Curl({Url("/..")}), "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  // A name with "/" is never a static file: the login page answers.
  std::string nested = Curl({Url("/12/34/900123.HTM")});
  EXPECT_TRUE(Contains(nested, "<form action=")) << nested;
  // The escape isn't turned into a slash here. MMSC.INI does lie one folder above the site, so a
  // decoded name would have found it.
  std::string escaped = Curl({Url("/..%2fMMSC.INI")});
  EXPECT_EQ(escaped, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(MmsSmsSiteTest, ThePageByNumberAndCodeAndItsParts) {
  // HTML stands first in Accept, so the .HTM page is chosen, and its 45 bytes reappear in the log
  // line below.
  std::string page = Page("/?PhoneNumber=%2B447700900123&Code=1234", {"Accept: text/html, text/vnd.wap.wml"});
  EXPECT_TRUE(Contains(page, "STATUS 200\nVERSION HTTP/1.0\nH Content-Type: text/html\nH Content-Length: 45\n"))
      << page;
  EXPECT_TRUE(Contains(page, "TEXT Message page\nCLOSED")) << page;
  // The mark is made apart from the client's reading of the reply, so the test waits for it.
  EXPECT_TRUE(testsupport::WaitUntil([this] { return Marks().size() == 1; }, 30000));
  // The marker is given the path without an extension, the same for the WML and the HTML form.
  EXPECT_EQ(Marks()[0], "12/34/900123");
  EXPECT_TRUE(testsupport::WaitUntil(
      [this] {
        // Sender and then recipient, as the marker filled them in; the number typed by the reader
        // isn't the source of this field.
        return Contains(MmscLogText(), ",MMSRETRIEVE,127.0.0.1,+447700900999,+447700900123,12/34/900123.HTM,OK,45");
      },
      30000))
      << MmscLogText();
  // A WAP phone: the WML page.
  std::string wml = Curl({"-H", "Accept: text/vnd.wap.wml", Url("/?PhoneNumber=900123&Code=12340")});
  EXPECT_TRUE(Contains(wml, "Content-Type: text/vnd.wap.wml\r\n")) << wml;
  EXPECT_TRUE(Contains(wml, "<wml><card><p>Message page</p></card></wml>")) << wml;
  EXPECT_TRUE(testsupport::WaitUntil([this] { return Marks().size() == 2; }, 30000));
  // A part: served from the page's folder, nothing marked.
  std::string part = Curl({Url("/?PhoneNumber=%2B447700900123&Code=1234&Ref=image1.jpg")});
  EXPECT_EQ(part, "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 9\r\n\r\nJPEG-DATA");
  // Parts never leave the page's folder; a part of a page that does not
  // exist is a wrong code.
  for (const char* ref : {"..%2Fsecret.jpg", "missing.jpg", ".."}) {
    // "..%2Fsecret.jpg" decodes to a file that exists, yet the answer is the same bare 404 as for
    // a missing part.
    EXPECT_EQ(Curl({Url(std::string("/?PhoneNumber=%2B447700900123&Code=1234&Ref=") + ref)}),
              "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        << ref;
  }
  // Code 1235 leads to folder 12/35, where there is no page, so the answer is the login page with
  // its error and not a 404.
  std::string wrong = Page("/?PhoneNumber=%2B447700900123&Code=1235&Ref=image1.jpg");
  EXPECT_TRUE(Contains(wrong, "TEXT Invalid Code\n")) << wrong;
  // A form posted gives the same page.
  std::string posted = Curl({"-d", "PhoneNumber=900123&Code=1234", Url("/")});
  EXPECT_TRUE(Contains(posted, "Message page")) << posted;
  // Exactly three: the HTML page, the WML page and the posted form. The part requests and the
  // wrong code in between added no mark and, as the next check shows, no log line.
  EXPECT_TRUE(testsupport::WaitUntil([this] { return Marks().size() == 3; }, 30000));
  EXPECT_TRUE(testsupport::WaitUntil([this] { return Count(MmscLogText(), ",MMSRETRIEVE,") == 3; }, 30000))
      << MmscLogText();
}

// The last two rows carry the right code, so the number alone must be what fails. "<b>900123" even
// ends in the right six digits, but its other characters rule it out before a page is looked for.
TEST_F(MmsSmsSiteTest, BadCodesAndNumbersGiveInvalidCode) {
  struct Case {
    const char* query;
    const char* number_shown;
  } cases[] = {
      {"PhoneNumber=900123&Code=123", "900123"},
      {"PhoneNumber=900123&Code=12a4", "900123"},
      {"PhoneNumber=900123&Code=", "900123"},
      {"PhoneNumber=%3Cb%3E900123&Code=1234", "<b>900123"},
      {"PhoneNumber=&Code=1234", ""},
  };
  for (const Case& c : cases) {
    std::string page = Page(std::string("/?") + c.query);
    EXPECT_TRUE(Contains(page, "STATUS 200\n")) << c.query;
    EXPECT_TRUE(Contains(page, "TEXT Invalid Code\n")) << c.query << page;
    // The number typed is put back into the form, so the reader can correct it.
    EXPECT_TRUE(Contains(page, std::string("INPUT PhoneNumber=") + c.number_shown + "\n")) << c.query << page;
  }
  std::string raw = Curl({Url("/?PhoneNumber=%3Cb%3E&Code=1")});
  // The script above shows the value unescaped, so the raw page is fetched to see that the escapes
  // are really there.
  EXPECT_TRUE(Contains(raw, "value=\"&lt;b&gt;\"")) << raw;
  EXPECT_TRUE(Marks().empty());
}

TEST_F(MmsSmsSiteTest, TenWrongCodesLockTheNumberForAnHour) {
  // The fake clock stands still during the ten tries, so all of them fall into one window however
  // slowly the clients run.
  SetClockSource(&clock_);
  for (int code = 0; code < 10; ++code) {
    char query[80];
    // Codes 5000 to 5009, ten different wrong ones.
    std::snprintf(query, sizeof query, "/?PhoneNumber=900123&Code=%04d", 5000 + code);
    EXPECT_TRUE(Contains(Page(query), "TEXT Invalid Code\n")) << query;
  }
  // The right code, unlooked at, for another number with the same page name
  // too.
  EXPECT_TRUE(Contains(Page("/?PhoneNumber=900123&Code=1234"), "TEXT Invalid Code\n"));
  EXPECT_TRUE(Contains(Page("/?PhoneNumber=%2B447700900123&Code=1234"), "TEXT Invalid Code\n"));
  // Moving on by the full window, with nothing else reset, lets the right code work again.
  clock_.Advance(kMmsSmsWrongCodeWindowMs);
  EXPECT_TRUE(Contains(Page("/?PhoneNumber=900123&Code=1234"), "TEXT Message page\n"));
}

// Counting a try and testing the limit must be one step. If the requests could all read the count
// before any raised it, more than ten would get a look at the store.
TEST_F(MmsSmsSiteTest, WrongCodesAtOnceCannotPassTheLimitTogether) {
  std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "-Z", "--parallel-max", "30"};
  for (int code = 0; code < 30; ++code) {
    char query[80];
    std::snprintf(query, sizeof query, "/?PhoneNumber=900123&Code=%04d", 6000 + code);
    argv.push_back(Url(query));
  }
  ProcessResult r = RunProcess(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string debug;
  testsupport::ReadFileText(dir_.File("MMSCDEBUG.LOG"), &debug);
  // Of the 30 requests, ten use up the limit and the other 20 are turned away, in whatever order
  // they arrive.
  EXPECT_EQ(Count(debug, "Too many wrong codes for 900123"), 20u);
}

TEST_F(MmsSmsSiteTest, ATrustedGatewaysNumberHeader) {
  Configure("MSISDNHeader=X-MSISDN\r\nMSISDNHeaderGateways=127.0.0.1\r\nMSISDNHeaderDefaultCountryCode=44\r\n");
  // The query has no number. The header's 07700900123 becomes +447700900123 with country code 44,
  // and its last six digits find the page.
  std::string page = Page("/?Code=1234", {"X-MSISDN: 07700900123"});
  EXPECT_TRUE(Contains(page, "TEXT Message page\n")) << page;
  // The first visit shows the login page with the number filled in.
  std::string login = Page("/", {"X-MSISDN: 07700900123"});
  EXPECT_TRUE(Contains(login, "INPUT PhoneNumber=+447700900123\n")) << login;
  EXPECT_FALSE(Contains(login, "Invalid Code")) << login;
  Configure("MSISDNHeader=X-MSISDN\r\nMSISDNHeaderGateways=10.0.0.1\r\n");
  EXPECT_TRUE(Contains(Page("/?Code=1234", {"X-MSISDN: +447700900123"}), "TEXT Invalid Code\n"));
}

TEST_F(MmsSmsSiteTest, APartIsConvertedToWhatTheHandsetAccepts) {
  Configure("ConvertImages=Yes\r\n");
  // The page's folder exists already, because SetUp stored image1.jpg there.
  ProcessResult made = RunProcess({"convert", "-size", "40x30", "xc:blue", site_ + "12/34/900123/photo.jpg"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // WML comes first in Accept, but that choice concerns pages; for a picture, image/gif is what
  // counts.
  ProcessResult got = RunProcess({"curl", "-s", "-D", dir_.File("head.txt"), "-o", dir_.File("part.img"), "-H",
                                  "Accept: text/vnd.wap.wml, image/gif",
                                  Url("/?PhoneNumber=900123&Code=1234&Ref=photo.jpg")});
  ASSERT_EQ(got.exit_code, 0) << got.err;
  std::string head;
  testsupport::ReadFileText(dir_.File("head.txt"), &head);
  EXPECT_TRUE(Contains(head, "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n")) << head;
  ProcessResult seen = RunProcess({"identify", "-format", "%m %w %h", dir_.File("part.img")});
  EXPECT_EQ(seen.out, "GIF 40 30") << seen.err;
  // A HEAD of the page marks nothing.
  ProcessResult probe = RunProcess({"curl", "-s", "-I", Url("/?PhoneNumber=900123&Code=1234")});
  EXPECT_TRUE(Contains(probe.out, "Content-Length: 45")) << probe.out;
  // Covers both requests above, the converted part and the HEAD.
  EXPECT_TRUE(Marks().empty());
}

// The client asks twice without requesting a close. Each reply is complete, but the second needs a
// new socket, since the site offers no keep-alive.
TEST_F(MmsSmsSiteTest, OneRequestPerConnection) {
  ProcessResult r = RunProcess({"python3", testsupport::PeersDir() + "/retrieval_client.py", std::to_string(port_)},
                               "GET /logo.gif\nGET /logo.gif\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Count(r.out, "STATUS 200 OK"), 2u) << r.out;
  EXPECT_TRUE(Contains(r.out, "SOCKET new")) << r.out;
  EXPECT_FALSE(Contains(r.out, "Keep-Alive")) << r.out;
}

}  // namespace
