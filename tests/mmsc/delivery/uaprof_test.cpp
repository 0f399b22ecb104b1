// Handset profiles: the readers of a profile's properties and of Accept
// headers, the User-Agent map, and profiles fetched from Python's
// http.server and kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmsc/delivery/uaprof.h"
#include "platform/acct/oxelacct.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::TempDir;

// The body goes in as it stands, with no escaping, so a case may pass broken markup. The prolog
// and the rdf:RDF root mean a reader has to find its property past other tags.
std::string Profile(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<rdf:RDF xmlns:prf=\"http://www.wapforum.org/profiles/UAPROF/ccppschema#\">\n" +
         body + "\n</rdf:RDF>\n";
}

// With scale set, ScreenSize is tried before MmsMaxImageResolution. A property counts when it
// gives two numbers: "176" lacks the second, so the next one supplies 640x480. Tag names match in
// any case and without a prefix, and white space before the first number is skipped, but a blank
// before the x spoils the value, so "176 x 208" gives 0 and 0. A number too large for 32 bits
// stays at 0xFFFFFFFF instead of wrapping.
TEST(UaProfReaders, ImageResolutionTakesTheFirstPropertyThatGivesBothNumbers) {
  struct Case {
    const char* body;
    bool scale;
    uint32_t width, height;
  } cases[] = {
      {"<prf:ScreenSize>176x208</prf:ScreenSize><prf:MmsMaxImageResolution>640x480</prf:MmsMaxImageResolution>",
       true, 176, 208},
      {"<prf:ScreenSize>176x208</prf:ScreenSize><prf:MmsMaxImageResolution>640x480</prf:MmsMaxImageResolution>",
       false, 640, 480},
      {"<prf:ScreenSize>176</prf:ScreenSize><prf:MmsMaxImageResolution>640x480</prf:MmsMaxImageResolution>", true,
       640, 480},
      {"<SCREENSIZE>\n\t 128X160</SCREENSIZE>", true, 128, 160},
      {"<prf:ScreenSize>x160</prf:ScreenSize>", true, 0, 0},
      {"<prf:ScreenSize>176 x 208</prf:ScreenSize>", true, 0, 0},
      {"<prf:ScreenSize>99999999999x5</prf:ScreenSize>", true, 0xFFFFFFFFu, 5},
      {"", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Starting from 1 rather than 0 shows that the reader itself writes the zeros when no property
    // can be used.
    uint32_t w = 1, h = 1;
    GetProfileImageResolution(Profile(c.body), c.scale, &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
}

TEST(UaProfReaders, NumbersColourAndKeys) {
  std::string p = Profile("<prf:MmsMaxMessageSize> 30720</prf:MmsMaxMessageSize><prf:ColorCapable>No</prf:ColorCapable>");
  EXPECT_EQ(ProfileNumber(p, "MmsMaxMessageSize"), 30720u);
  EXPECT_EQ(ProfileNumber(p, "Missing"), 0u);
  EXPECT_FALSE(ProfileColourCapable(p));
  EXPECT_TRUE(ProfileColourCapable(Profile("<prf:ColorCapable>Yes</prf:ColorCapable>")));
  // A profile that says nothing about colour counts as colour capable; in these cases it takes an
  // explicit No to turn it off.
  EXPECT_TRUE(ProfileColourCapable(Profile("")));
  // An equals sign would end the key of an INI line too early, so it is written as a backslash and
  // x3D. The "1" after it in the expected text is the query's own value, not part of the escape.
  EXPECT_EQ(EscapeProfileKey("http://x/p?a=1&b=2"), "http://x/p?a\\x3D1&b\\x3D2");
}

TEST(UaProfReaders, ListItemsStopAtTheClosingTagWithOrWithoutPrefix) {
  // One property name is the tail of the other, so a search for MmsCcppAccept that ran past its
  // closing tag would also pick up image/png from the CcppAccept list. The third item puts a tag
  // inside an XML comment, none of which may reach the list.
  const std::string p = Profile(
      "<prf:MmsCcppAccept>\n <rdf:Bag>\n  <rdf:li>image/jpeg</rdf:li>\n  <rdf:li> audio/amr  </rdf:li>\n"
      "  <rdf:li><!-- a <nested> note -->text/plain</rdf:li>\n </rdf:Bag>\n</prf:MmsCcppAccept>\n"
      "<prf:CcppAccept><rdf:Bag><rdf:li>image/png</rdf:li></rdf:Bag></prf:CcppAccept>");
  std::vector<std::string> list;
  ReadProfileListItems(p, "MmsCcppAccept", &list, "test");
  EXPECT_EQ(list, (std::vector<std::string>{"image/jpeg", "audio/amr", "text/plain"}));
  list.clear();
  // Text between any two tags is an item, with or without an li element, so the empty x element
  // splits "a" from "b". The "c" lies behind the closing tag and is left out.
  ReadProfileListItems("<MmsCcppAccept>a<x/>b</MmsCcppAccept>c", "MmsCcppAccept", &list, "test");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(IsProfileEndTag("</prf:CcppAccept>", "</prf:CcppAccept>" + 17, "CcppAccept"), 1);
  EXPECT_EQ(IsProfileEndTag("</x>CcppAccept", "</x>CcppAccept" + 14, "CcppAccept"), 0);
  EXPECT_EQ(IsProfileEndTag("</prf:Ccpp", "</prf:Ccpp" + 10, "CcppAccept"), 0);
}

TEST(UaProfReaders, HostileProfilesEndAndKeepAtMostTheLimit) {
  std::vector<std::string> list;
  // Tags that never end, a NUL, and garbage: the reader ends.
  std::string garbage = std::string("<CcppAccept><rdf:li><<<<<<") + '\0' + "x\x01y";
  ReadProfileListItems(garbage, "CcppAccept", &list, "test");
  // The list is not cleared after the garbage, so the result {"a", "b"} also proves that the first
  // call added nothing. Here the NUL parts two items as a tag would, and does not end the reading.
  ReadProfileListItems(std::string("<CcppAccept>a") + '\0' + "b", "CcppAccept", &list, "test");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  list.clear();
  std::string many = "<CcppAccept>";
  for (int i = 0; i < 3000; ++i) many += "<li>t/" + std::to_string(i) + "</li>";
  many += "</CcppAccept><x>" + std::string(5000, 'z');
  // The 3000 items are more than the list may hold. Items are kept from the front, t/0 to t/999,
  // and the rest are dropped, which puts kMaxAcceptItems at 1000.
  ReadProfileListItems(many, "CcppAccept", &list, "test");
  ASSERT_EQ(list.size(), kMaxAcceptItems);
  EXPECT_EQ(list.back(), "t/999");
  list.clear();
  // Text with no tag in it is cut into pieces of at most 2047 characters, so 5000 characters make
  // three items: 2047, 2047 and the remaining 906.
  ReadProfileListItems("<CcppAccept>" + std::string(5000, 'q'), "CcppAccept", &list, "test");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].size(), 2047u);
}

// Header names match in any case, lines may end in CRLF or a bare LF, and a line that begins with
// a blank continues the header before it, as " c/d" does. Parameters from the first semicolon on
// are dropped, an item is cut at 500 characters, and a control character splits an item in two.
// The empty line ends the headers, so an Accept line in the body is not read.
TEST(UaProfReaders, AcceptHeadersOfTheHeaderBlockOnly) {
  struct Case {
    std::string request;
    std::vector<std::string> items;
  } cases[] = {
      {"GET /x HTTP/1.1\r\nAccept: image/jpeg;q=0.5, image/gif ,text/plain\r\nHost: h\r\n\r\nAccept: body/x\r\n",
       {"image/jpeg", "image/gif", "text/plain"}},
      {"GET /x HTTP/1.1\r\naccept:a/b,\r\n c/d\r\nX: y\r\nACCEPT:\te/f;p=1;q=2\r\n\r\n", {"a/b", "c/d", "e/f"}},
      {"GET /x HTTP/1.1\nAccept: */*\n\nAccept: no/no\n", {"*/*"}},
      {"GET /x HTTP/1.1\r\nAccept: " + std::string(600, 'a') + ",b/c\r\n\r\n", {std::string(500, 'a'), "b/c"}},
      {"GET /x HTTP/1.1\r\nAccept: a/\x01" "b\r\n\r\n", {"a/", "b"}},
      {"GET /x HTTP/1.1\r\nAccept:", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 80));
    std::vector<std::string> list;
    ParseAcceptHeaderToArray(c.request.data(), c.request.size(), &list, kMaxAcceptItems);
    EXPECT_EQ(list, c.items);
  }
  std::string many = "GET / HTTP/1.1\r\nAccept: ";
  for (int i = 0; i < 10000; ++i) many += "t/" + std::to_string(i) + ", ";
  many += "\r\n\r\n";
  // The limit covers what the list already holds. With "already" in place there is room for 999
  // more, t/0 to t/998, so the last item differs by one from the profile test above.
  std::vector<std::string> list = {"already"};
  ParseAcceptHeaderToArray(many.data(), many.size(), &list, kMaxAcceptItems);
  ASSERT_EQ(list.size(), kMaxAcceptItems);
  EXPECT_EQ(list.back(), "t/998");
}

// Each test gets a new data folder, so no profile or map kept by one test can answer for another.
// The folder name ends in a slash because file names are appended to it directly.
class UaProfFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), "[MMSC]\r\n"));
    folder_ = dir_.Path() + "/UAPROF/";
  }
  TempDir dir_;
  std::string folder_;
};

TEST_F(UaProfFilesTest, UserAgentMapInFileOrderThenFallbacks) {
  // Without a UAMAP.INI there is no match and no fallback either, and the answer is an empty
  // string.
  EXPECT_EQ(FindUaMapProfile("Nokia6600/1.0"), "");
  ASSERT_TRUE(testsupport::WriteFileText(
      folder_ + "UAMAP.INI",
      "[UAMap]\r\nSonyEricsson=missing.xml\r\nnokia=nokia.xml\r\n6600=n6600.xml\r\nevil=../MMSC.INI\r\n"
      "*a=absent.xml\r\n*b=default.xml\r\n*c=other.xml\r\n"));
  // The files missing.xml and absent.xml are left out on purpose: a map entry whose file does not
  // exist is passed over and the search goes on.
  for (const char* name : {"nokia.xml", "n6600.xml", "default.xml", "other.xml"})
    ASSERT_TRUE(testsupport::WriteFileText(folder_ + name, "<x/>"));
  // The keys are looked for anywhere in the User-Agent, in any case. This one holds both "nokia"
  // and "6600", and the entry that stands first in the file wins.
  EXPECT_EQ(FindUaMapProfile("Nokia6600/1.0"), folder_ + "nokia.xml");
  EXPECT_EQ(FindUaMapProfile("Phone 6600"), folder_ + "n6600.xml");
  EXPECT_EQ(FindUaMapProfile("SonyEricssonK700i"), folder_ + "default.xml");
  // The MMSC.INI that this entry points at does exist, since SetUp wrote it, so the entry is
  // refused for leading out of the folder and not for a missing file. The starred keys are then
  // tried in order: absent.xml is not there, so default.xml is taken before other.xml.
  EXPECT_EQ(FindUaMapProfile("an evil phone"), folder_ + "default.xml");
  EXPECT_EQ(FindUaMapProfile(""), folder_ + "default.xml");
}

// Python's http.server answering profiles from a folder (404 for others),
// printing each request's path; it ends by itself after a while.
class ProfileServer {
 public:
  bool Start(const std::string& folder) {
    // Port 0 lets the system pick a free port, which the script prints after READY. Output is
    // flushed line by line because the test waits for it through a pipe, and the timer uses
    // os._exit since serve_forever would otherwise keep the process alive.
    const std::string script =
        "import http.server, sys, threading, os, functools\n"
        "class H(http.server.SimpleHTTPRequestHandler):\n"
        "    def log_message(self, f, *a):\n"
        "        print('GOT ' + self.path, flush=True)\n"
        "h = functools.partial(H, directory=sys.argv[1])\n"
        "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
        "threading.Timer(200, lambda: os._exit(0)).start()\n"
        "print('READY %d' % s.server_address[1], flush=True)\n"
        "s.serve_forever()\n";
    if (!process_.Start({"python3", "-c", script, folder})) return false;
    if (!process_.WaitForOutput("READY ")) return false;
    const std::string& out = process_.Output();
    // The 6 is the length of "READY ", and stoi stops at the first character that is not a digit.
    port_ = std::stoi(out.substr(out.find("READY ") + 6));
    return true;
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Requests for path logged so far.
  size_t Count(const std::string& path) const {
    size_t n = 0, pos = 0;
    // The newline at the end keeps a path from matching a longer one: "/N6600r100.xml" must not
    // count the request for "/N6600r100.xml?v=2".
    const std::string needle = "GOT " + path + "\n";
    while ((pos = process_.Output().find(needle, pos)) != std::string::npos) ++n, pos += needle.size();
    return n;
  }
  testsupport::BackgroundProcess& Process() { return process_; }

 private:
  testsupport::BackgroundProcess process_;
  int port_ = 0;
};

TEST_F(UaProfFilesTest, ProfilesAreFetchedOnceAndAnErrorIsNotKept) {
  TempDir site;
  const std::string body = Profile("<prf:ScreenSize>176x208</prf:ScreenSize>");
  ASSERT_TRUE(testsupport::WriteFileText(site.File("N6600r100.xml"), body));
  ProfileServer server;
  ASSERT_TRUE(server.Start(site.Path()));

  std::string url = server.Url("/N6600r100.xml");
  std::string path = GetLocalUaProfFile(url.c_str());
  EXPECT_EQ(path, folder_ + "N6600r100.xml");
  std::string kept;
  ASSERT_TRUE(testsupport::ReadFileText(path, &kept));
  EXPECT_EQ(kept, body);
  // An equal path does not yet show that the kept file was used; the count of requests further
  // down does.
  EXPECT_EQ(GetLocalUaProfFile(url.c_str()), path);

  // The same last piece from another URL, with "=" in its query: a new
  // unique name, and the key written with "\x3D".
  std::string url2 = server.Url("/N6600r100.xml?v=2");
  // Python's handler drops the query when it looks for the file, so both URLs serve the same body.
  // Profiles are kept by whole URL, so this one may not reuse the first file.
  std::string path2 = GetLocalUaProfFile(url2.c_str());
  ASSERT_FALSE(path2.empty());
  EXPECT_NE(path2, path);
  EXPECT_EQ(path2.rfind(folder_, 0), 0u);
  EXPECT_EQ(path2.substr(path2.size() - 4), ".xml");
  char value[260] = "";
  // The map holds the bare file name without its folder, which is why the folder is put in front
  // before comparing.
  IniGetString("LocalProfile", EscapeProfileKey(url2).c_str(), "", value, sizeof value,
               (folder_ + "UAPROF.INI").c_str());
  EXPECT_EQ(folder_ + value, path2);

  // A 404 page is not kept: asked for again each time.
  std::string missing = server.Url("/missing.xml");
  EXPECT_EQ(GetLocalUaProfFile(missing.c_str()), "");
  EXPECT_EQ(GetLocalUaProfFile(missing.c_str()), "");
  ASSERT_TRUE(server.Process().WaitForCount("GOT /missing.xml\n", 2));
  // The server logs in order: the first profile was asked for once.
  EXPECT_EQ(server.Count("/N6600r100.xml"), 1u);
  EXPECT_FALSE(testsupport::FileExists(folder_ + "missing.xml"));

  // A kept file that has gone is fetched again.
  ASSERT_EQ(unlink(path.c_str()), 0);
  // The file comes back under its old name, not under a new unique one as for the second URL.
  EXPECT_EQ(GetLocalUaProfFile(url.c_str()), path);
  ASSERT_TRUE(server.Process().WaitForCount("GOT /N6600r100.xml\n", 2));

  // Names that would leave the folder or replace its INI files are not used.
  ASSERT_TRUE(testsupport::WriteFileText(site.File("UAPROF.INI"), body));
  std::string ini_url = server.Url("/UAPROF.INI");
  std::string path3 = GetLocalUaProfFile(ini_url.c_str());
  ASSERT_FALSE(path3.empty());
  EXPECT_NE(path3, folder_ + "UAPROF.INI");
  EXPECT_EQ(GetLocalUaProfFile("file:///etc/passwd"), "");
  EXPECT_EQ(GetLocalUaProfFile("ftp://127.0.0.1/x.xml"), "");
}

}  // namespace
