#include "gateway/web/params.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/runtime.h"
#include "platform/paths.h"
#include "tests/support/testsupport.h"

using testsupport::TempDir;

namespace {

std::string Param(std::string request, const char* name, size_t size = 256, int* found = nullptr) {
  std::string value(size, 'X');
  int r = GetRequestParameter(&request[0], name, &value[0], size);
  if (found) *found = r;
  return value.c_str();
}

TEST(GetRequestParameter, RequestLineThenBody) {
  const std::string get = "GET /send?Text=a+b%20c&PhoneNumber=1&Offer=50%+off&Empty=&Amp=x%26y%3Fz HTTP/1.0\r\n"
                          "Host: h\r\n\r\n";
  const std::string post = "POST /send?PhoneNumber=query HTTP/1.0\r\nContent-length: 40\r\n\r\n"
                           "PhoneNumber=body&Text=hello world&xUser=no\r\n";
  struct Case {
    const std::string* request;
    const char* name;
    int found;
    const char* value;
  } cases[] = {
      {&get, "Text", 1, "a b c"},
      {&get, "text", 1, "a b c"},          // names match without regard to case
      {&get, "PhoneNumber", 1, "1"},
      {&get, "Offer", 1, "50% off"},       // a % without two hex digits stays
      {&get, "Empty", 1, ""},
      {&get, "Amp", 1, "x&y?z"},           // decoded %26 and %3F do not end it
      {&get, "Missing", 0, ""},
      {&get, "Number", 0, ""},             // "PhoneNumber=" is not "Number="
      {&post, "PhoneNumber", 1, "query"},  // the request line wins
      {&post, "Text", 1, "hello world"},   // body blanks stay, line ends trimmed
      {&post, "User", 0, ""},              // "xUser=" does not count in the body
  };
  for (const Case& c : cases) {
    int found = -1;
    EXPECT_EQ(Param(*c.request, c.name, 256, &found), c.value) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
  }

  // A path segment of its own, a query after a blank, a value cut to the buffer.
  EXPECT_EQ(Param("GET /x/Phone=123 HTTP/1.0\r\n\r\n", "Phone"), "123");
  EXPECT_EQ(Param("GET /x?Text=a b HTTP/1.0\r\n\r\n", "Text"), "a");
  EXPECT_EQ(Param("GET /?XPhoneNumber=1 HTTP/1.0\r\n\r\n", "PhoneNumber"), "");
  EXPECT_EQ(Param("GET /?Text=abcdefgh HTTP/1.0\r\n\r\n", "Text", 5), "abcd");
}

TEST(GetRequestParameter, OccurrencesAndNames) {
  std::string request =
      "POST /?a=1&SMPPOption_x=7&a=2 HTTP/1.0\r\nContent-length: 30\r\n\r\na=3&xa=4&SMPPOption_y=8";
  char value[64];
  const char* expected[] = {"1", "1", "2", "3", "4"};
  for (uint32_t n = 0; n <= 4; ++n) {
    EXPECT_EQ(GetRequestParameterN(&request[0], "a", n, value, sizeof value), 1) << n;
    EXPECT_STREQ(value, expected[n]) << n;
  }
  EXPECT_EQ(GetRequestParameterN(&request[0], "a", 5, value, sizeof value), 0);
  EXPECT_STREQ(value, "");

  EXPECT_EQ(GetRequestParameterName(&request[0], "SMPPOption_", 1, value, sizeof value), 1);
  EXPECT_STREQ(value, "SMPPOption_x");
  EXPECT_EQ(GetRequestParameterName(&request[0], "SMPPOption_", 2, value, sizeof value), 1);
  EXPECT_STREQ(value, "SMPPOption_y");
  EXPECT_EQ(GetRequestParameterName(&request[0], "SMPPOption_", 3, value, sizeof value), 0);
}

TEST(GetBodyParameter, AnyOccurrenceInTheBody) {
  std::string request = "POST /?UserName=query HTTP/1.0\r\n\r\nOldUserName=old+one&UserName=new&Blank=&Cut=abcdef";
  char value[8];
  EXPECT_EQ(GetBodyParameter(&request[0], "UserName", value, 7), 1);
  EXPECT_STREQ(value, "old one");  // no rule on what stands before the name
  EXPECT_EQ(GetBodyParameterN(&request[0], "UserName", 2, value, 7), 1);
  EXPECT_STREQ(value, "new");
  EXPECT_EQ(GetBodyParameterN(&request[0], "UserName", 3, value, 7), 0);
  EXPECT_EQ(GetBodyParameter(&request[0], "Blank", value, 7), 0);
  EXPECT_EQ(GetBodyParameter(&request[0], "Cut", value, 3), 1);
  EXPECT_STREQ(value, "abc");
}

// A request in a GWmalloc block, as the web server hands it over.
struct Request {
  char* text = nullptr;
  uint32_t length = 0;
  explicit Request(const std::string& bytes) {
    text = static_cast<char*>(GWmalloc(bytes.size()));
    memcpy(text, bytes.data(), bytes.size());
    length = static_cast<uint32_t>(bytes.size());
  }
  ~Request() { GWfree(text); }
  std::string Body() { return text + (strstr(text, "\r\n\r\n") - text) + 4; }
};

std::string Multipart(const std::string& boundary, const std::string& parts) {
  return "POST /send HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + boundary +
         "\r\nContent-Length: " + std::to_string(parts.size()) + "\r\n\r\n" + parts;
}

std::string Part(const std::string& boundary, const std::string& disposition, const std::string& data) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + data + "\r\n";
}

class MultipartTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SetDataDirectory(dir_.File("data").c_str()), 1); }
  std::string Temp(const std::string& name) { return dir_.File("data/TEMP/" + name); }
  TempDir dir_;
};

// The stored name of an upload without its unique id ("0000002A-").
std::string WithoutId(const std::string& stored) {
  EXPECT_GT(stored.size(), 9u);
  EXPECT_EQ(stored[8], '-') << stored;
  return stored.size() > 9 ? stored.substr(9) : stored;
}

TEST_F(MultipartTest, FieldsBecomeAFormBodyAndFilesWaitToBeStored) {
  const std::string b = "----b0undary";
  const char raw[] = "\xFF\xD8\0\r\n--not a boundary\r\n\x00\xFF";
  const std::string picture(raw, sizeof raw - 1);
  Request r(Multipart(b, Part(b, "name=\"Text\"", "1+1=2 & 50%41 more?") +
                            Part(b, "name=\"File\"; filename=\"C:\\pics\\a.jpg\"", picture) +
                            Part(b, "filename=\"nameless.bin\"", "dropped") +
                            Part(b, "filename=\"x.txt\"; name=\"Doc\"", "doc") +
                            Part(b, "name=\"PhoneNumber\"", "  +4412345\r\n") + "--" + b + "--\r\n"));
  std::vector<MultipartUpload> uploads;
  ParseMultipart(&r.text, &r.length, &uploads);
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].Field, "File");
  EXPECT_EQ(WithoutId(uploads[0].StoredName), "a.jpg");
  EXPECT_EQ(uploads[0].Data, picture);
  EXPECT_EQ(uploads[1].Field, "Doc");
  EXPECT_EQ(WithoutId(uploads[1].StoredName), "x.txt");
  EXPECT_NE(uploads[0].StoredName.substr(0, 8), uploads[1].StoredName.substr(0, 8));
  EXPECT_EQ(r.Body(), "Text=1%2B1=2+%26+50%2541+more%3F&File=" + uploads[0].StoredName + "&Doc=" +
                          uploads[1].StoredName + "&PhoneNumber=%2B4412345&");
  EXPECT_EQ(r.length, strlen(r.text));
  // Nothing is on disk until a handler stores the field it reads.
  EXPECT_FALSE(testsupport::FileExists(dir_.File("data/TEMP")));
  EXPECT_EQ(StoreMultipartUpload(uploads, "file"), 1);
  std::string stored;
  ASSERT_TRUE(testsupport::ReadFileText(Temp(uploads[0].StoredName), &stored));
  EXPECT_EQ(stored, picture);
  EXPECT_FALSE(testsupport::FileExists(Temp(uploads[1].StoredName)));
  // Its name is its own: a second store does not replace it.
  EXPECT_EQ(StoreMultipartUpload(uploads, "File"), 0);

  // The ordinary readers take it from here; a "%" stays a "%".
  char value[64];
  EXPECT_EQ(GetRequestParameter(r.text, "Text", value, sizeof value), 1);
  EXPECT_STREQ(value, "1+1=2 & 50%41 more?");
  EXPECT_EQ(GetRequestParameter(r.text, "PhoneNumber", value, sizeof value), 1);
  EXPECT_STREQ(value, "+4412345");
}

TEST_F(MultipartTest, UploadNamesStayInsideTemp) {
  const std::string b = "xyz";
  struct Case {
    const char* file_name;
    const char* stored;
  } cases[] = {
      {"../../a.jpg", "a.jpg"},
      {"..\\..\\..\\b.jpg", "b.jpg"},
      {"/etc/passwd", "passwd"},
      {"c:d?.txt", "c-d-.txt"},
      {"dir/..", "--"},
  };
  for (const Case& c : cases) {
    Request r(Multipart(b, Part(b, std::string("name=\"F\"; filename=\"") + c.file_name + "\"", "data") + "--" + b + "--"));
    std::vector<MultipartUpload> uploads;
    ParseMultipart(&r.text, &r.length, &uploads);
    ASSERT_EQ(uploads.size(), 1u) << c.file_name;
    EXPECT_EQ(WithoutId(uploads[0].StoredName), c.stored) << c.file_name;
    EXPECT_EQ(r.Body(), "F=" + uploads[0].StoredName + "&") << c.file_name;
    EXPECT_EQ(StoreMultipartUpload(uploads, "F"), 1);
    std::string stored;
    EXPECT_TRUE(testsupport::ReadFileText(Temp(uploads[0].StoredName), &stored)) << c.file_name;
    EXPECT_EQ(stored, "data");
  }
  EXPECT_FALSE(testsupport::FileExists(dir_.File("a.jpg")));
  EXPECT_FALSE(testsupport::FileExists(dir_.File("data/a.jpg")));
}

TEST_F(MultipartTest, ARewriteLongerThanTheRequestGrowsTheBlock) {
  const std::string b = "B";
  // Every "&" becomes three characters; the field pass would overrun a
  // rewrite done in the request's own bytes.
  std::string amps(5000, '&');
  Request r(Multipart(b, Part(b, "name=\"Text\"", amps) + "--" + b + "--"));
  uint32_t before = r.length;
  ParseMultipart(&r.text, &r.length, nullptr);
  std::string expected = "Text=";
  for (int i = 0; i < 5000; ++i) expected += "%26";
  EXPECT_EQ(r.Body(), expected + "&");
  EXPECT_GT(r.length, before);
  std::string value(20000, '\0');
  EXPECT_EQ(GetRequestParameter(r.text, "Text", &value[0], value.size()), 1);
  EXPECT_EQ(std::string(value.c_str()), amps);
}

TEST_F(MultipartTest, RequestsThatAreNotMultipart) {
  const std::string form = "POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\nText=a&boundary=x";
  Request plain(form);
  ParseMultipart(&plain.text, &plain.length, nullptr);
  EXPECT_EQ(std::string(plain.text, plain.length), form);

  // An empty boundary leaves no body parameters.
  Request empty("POST / HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=\"\"\r\n\r\nText=a");
  ParseMultipart(&empty.text, &empty.length, nullptr);
  EXPECT_EQ(empty.Body(), "");
  char value[8];
  EXPECT_EQ(GetRequestParameter(empty.text, "Text", value, sizeof value), 0);
}

TEST_F(MultipartTest, TheLoggedRequestHidesPasswords) {
  ASSERT_TRUE(CreateFolders(dir_.File("log").c_str(), false));
  SetDebugLogFile(dir_.File("log").c_str(), "SMSDEBUG.LOG");
  Runtime.Debug = true;
  const std::string b = "pw";
  Request r(Multipart(b, Part(b, "name=\"User\"", "alice") + Part(b, "name=\"Password\"", "Secret-1") + "--" + b + "--")
                .insert(21, "Authorization: Basic YWxpY2U6U2VjcmV0LTE=\r\n"));
  ParseMultipart(&r.text, &r.length, nullptr);
  CloseDebugLog();
  Runtime.Debug = false;
  std::string log;
  ASSERT_TRUE(testsupport::ReadFileText(dir_.File("log/SMSDEBUG.LOG"), &log));
  EXPECT_NE(log.find("ParseMultipart:"), std::string::npos);
  EXPECT_NE(log.find("User=alice&Password=*****&"), std::string::npos) << log;
  EXPECT_EQ(log.find("Secret-1"), std::string::npos);
  EXPECT_EQ(log.find("YWxpY2U6U2VjcmV0LTE="), std::string::npos);
  // The request itself keeps the password.
  char value[32];
  EXPECT_EQ(GetRequestParameter(r.text, "Password", value, sizeof value), 1);
  EXPECT_STREQ(value, "Secret-1");
}

TEST(WriteRequestParameters, OneLinePerValueWithoutLineBreaks) {
  TempDir dir;
  int fd = open(dir.File("q").c_str(), O_CREAT | O_RDWR, 0660);
  ASSERT_GE(fd, 0);
  std::string request = "GET /?Extra1=a%0D%0ASubmitUser=admin&Extra2=b+c&Empty= HTTP/1.0\r\n\r\n";
  const char names[] = "Extra1\0Extra2\0Empty\0Missing\0";
  WriteRequestParameters(fd, &request[0], names);
  close(fd);
  std::string text;
  ASSERT_TRUE(testsupport::ReadFileText(dir.File("q"), &text));
  EXPECT_EQ(text, "Extra1=aSubmitUser=admin\r\nExtra2=b c\r\n");
}

TEST(HeaderLines, AppendAndAddOnce) {
  char text[64] = "";
  AppendHeaderLine(text, "From: a", sizeof text);
  EXPECT_STREQ(text, "From: a");
  AppendHeaderLine(text, "To: b", sizeof text);
  EXPECT_STREQ(text, "From: a\r\nTo: b");
  AddHeaderLineOnce(text, "to: c", sizeof text);  // a To line is there
  AddHeaderLineOnce(text, "From:x", sizeof text);
  AddHeaderLineOnce(text, "Subject: s", sizeof text);
  EXPECT_STREQ(text, "From: a\r\nTo: b\r\nSubject: s");
  AddHeaderLineOnce(text, "Subj", sizeof text);  // no ':': the whole line is the name
  EXPECT_STREQ(text, "From: a\r\nTo: b\r\nSubject: s");

  char small[16] = "A: 1\n";
  AppendHeaderLine(small, "B: 2222222222222", sizeof small);
  EXPECT_STREQ(small, "A: 1\nB: 2222222");  // cut to the buffer, never past it
}

}  // namespace
