// The header file and presentation of a composed MMS message, and the
// rights-object constraints as the request writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gateway/media/autosmil.h"
#include "gateway/web/mmscompose.h"

namespace {

TEST(DrmConstraints, DatesAndIntervalsAreNormalised) {
  // A date needs year, month and day: "2024/3" gives an empty one. Single digits are padded, and a
  // missing time becomes midnight. An interval that already starts with P, in either case, is only
  // put in capitals; other text is wrapped unchanged between P and D, so "7" becomes P7D. Empty
  // input stays empty in both.
  struct Case {
    const char* in;
    const char* date;
    const char* interval;
  } cases[] = {
      {"2024/3/5 7:08:09", "2024-03-05T07:08:09", "P2024/3/5 7:08:09D"},
      {"2024-03-05", "2024-03-05T00:00:00", "P2024-03-05D"},
      {"2024/3", "", "P2024/3D"},
      {"7", "", "P7D"},
      {"30", "", "P30D"},
      {"pt5h", "", "PT5H"},
      {"P1Y", "", "P1Y"},
      {"", "", ""},
  };
  // Each input goes through both functions, whichever of the two it was written for, so a date
  // also shows what the interval rule makes of it.
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeDrmDate(c.in), c.date) << c.in;
    EXPECT_EQ(NormalizeDrmInterval(c.in), c.interval) << c.in;
  }
}

// Splits at CR LF only. A bare LF would stay inside a line and make the comparison fail, and text
// behind the last CR LF is reported as a failure.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF in:\n" << text;
    // Needed although the check above has failed already: EXPECT does not stop the function, and
    // npos + 2 would wrap to 1 and start the loop over without end.
    if (end == std::string::npos) break;
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

TEST(ComposeHeaderText, SendRequestWithDefaults) {
  MmsHeaderValues v;
  v.Recipients = {"+4711111111", "4722222222"};
  // Written as eight hex digits, padded with zeros to 0000BEEF.
  v.TransactionId = 0xBEEF;
  // The é makes the whole subject an encoded word. Within it the equals sign has to be escaped as
  // =3D, or it would read as the start of an encoded octet.
  v.Subject = "Caf\xC3\xA9 =ok";
  v.From = "shop@example.com";
  v.Priority = "High";
  EXPECT_EQ(Lines(ComposeHeaderText(v)),
            (std::vector<std::string>{"X-MMS-Message-type: m-send-req", "To: +4711111111/TYPE=PLMN",
                                      "To: 4722222222/TYPE=PLMN", "X-MMS-MMS-Version: Auto",
                                      "X-MMS-Transaction-ID: 0000BEEF", "Subject: =?utf-8?Q?Caf=C3=A9 =3Dok?=",
                                      "From: shop@example.com", "X-MMS-Priority: High"}));
}

TEST(ComposeHeaderText, PushRouteBccAndApplicationIds) {
  MmsHeaderValues v;
  v.Recipients = {"4711111111"};
  // The push route changes the address type from PLMN to SMSP, with the template's name behind a
  // colon, and the version from Auto to 1.3.
  v.SmsPush = true;
  v.Bcc = true;
  v.Template = "t1";
  v.ApplicId = "app";
  v.ReplyApplicId = "9200";
  // 1 is written as Yes and 0 as No. The test above sets neither and gets neither line, so unset
  // is a third state.
  v.DeliveryReport = 1;
  v.ReadReport = 0;
  v.MessageClass = "Advertisement";
  std::vector<std::string> lines = Lines(ComposeHeaderText(v));
  // Guards the fixed positions read next. The remaining lines are only searched for, so their
  // order is left open here.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "Bcc: 4711111111/TYPE=SMSP:t1");
  EXPECT_EQ(lines[2], "X-MMS-MMS-Version: 1.3");
  for (const char* line : {"X-MMS-Delivery-Report: Yes", "X-MMS-Read-Reply: No", "X-MMS-Message-Class: Advertisement",
                           "X-MMS-Applic-ID: app", "X-MMS-Reply-Applic-ID: 9200"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

TEST(ComposeHeaderText, ClientLinesWinAndForbiddenLinesGo) {
  MmsHeaderValues v;
  // Makes the message an m-retrieve-conf, which in the expected lines carries no recipients
  // although one is set.
  v.SubmitViaMMSC = false;
  v.Recipients = {"4711111111"};
  v.Priority = "High";
  // The line break has to go, or the rest of the subject would become a header line of its own.
  v.Subject = "two\r\nBcc: evil@example.com";
  // Lines may end in CR LF or LF, and the last one may have no ending at all. The client's
  // priority replaces the one set above. The content location, both spellings of the message type
  // and the blank line are left out; a blank line would end the headers early.
  v.ClientHeaders =
      "X-MMS-Priority: Low\r\nX-QorMMS-Content-Location: ../../etc/passwd\nX-Mms-Message-Type: m-send-req\n"
      "Message-type: m-notification-ind\r\n\r\nX-Custom: 1";
  std::vector<std::string> lines = Lines(ComposeHeaderText(v));
  EXPECT_EQ(lines, (std::vector<std::string>{"X-MMS-Message-type: m-retrieve-conf", "X-MMS-Priority: Low",
                                             "X-Custom: 1", "X-MMS-MMS-Version: Auto",
                                             "X-MMS-Transaction-ID: 00000000",
                                             "Subject: twoBcc: evil@example.com"}));
}

std::string Smil(const std::vector<std::string>& parts, bool old_format = false) {
  AutoSmilSettings s;
  s.OldFormat = old_format;
  return BuildAutoSmilText(parts, s);
}

// The frame around the slides in the default form. The slides refer to its two regions by name,
// Image and Text.
const char kHead[] =
    "<smil>\r\n<head>\r\n<layout>\r\n<region id=\"Image\" height=\"100%\" width=\"100%\" fit=\"meet\"/>\r\n"
    "<region id=\"Text\" height=\"100%\" width=\"100%\" fit=\"scroll\"/>\r\n</layout>\r\n</head>\r\n<body>\r\n";
const char kTail[] = "</body>\r\n</smil>\r\n";

// A part is given as its path, then optionally its content type and parameters behind semicolons.
// Only the file name is kept, whether a slash or a backslash precedes it. pic.jpg comes without a
// type and is still placed as an image.
TEST(AutoSmil, SlidesFollowThePartKinds) {
  struct Case {
    std::vector<std::string> parts;
    std::string body;
  } cases[] = {
      {{"0001.txt;text/plain;charset=utf-8"},
       "<par dur=\"3s\">\r\n<text src=\"0001.txt\" region=\"Text\"/>\r\n</par>\r\n"},
      // Text, image, audio: the audio shares the image's slide.
      {{"0001.txt;text/plain", "AB/pic.jpg", "AB/tune.mid;audio/midi"},
       "<par dur=\"3s\">\r\n<text src=\"0001.txt\" region=\"Text\"/>\r\n</par>\r\n<par dur=\"5s\">\r\n"
       "<img src=\"pic.jpg\" region=\"Image\"/>\r\n<audio src=\"tune.mid\"/>\r\n</par>\r\n"},
      // Two audio parts: a slide each, of the image duration.
      {{"a.amr;audio/amr", "b.amr;audio/amr"},
       "<par dur=\"5s\">\r\n<audio src=\"a.amr\"/>\r\n</par>\r\n<par dur=\"5s\">\r\n<audio src=\"b.amr\"/>\r\n</par>\r\n"},
      // Audio then text: the text joins the audio's slide, which keeps the
      // duration of the part that opened it.
      {{"a.amr;audio/amr", "t.txt;text/plain"},
       "<par dur=\"5s\">\r\n<audio src=\"a.amr\"/>\r\n<text src=\"t.txt\" region=\"Text\"/>\r\n</par>\r\n"},
      // Video, then a packed image (typed by its content), then another kind.
      {{"v.3gp;video/3gpp", "AB\\pic.gif.dm;application/vnd.oma.drm.message", "doc.bin;application/octet-stream"},
       "<par dur=\"11s\">\r\n<video src=\"v.3gp\" region=\"Image\"/>\r\n</par>\r\n<par dur=\"5s\">\r\n"
       "<img src=\"pic.gif.dm\" region=\"Image\"/>\r\n</par>\r\n<par dur=\"5s\">\r\n"
       "<ref src=\"doc.bin\" region=\"Image\"/>\r\n</par>\r\n"},
      {{}, ""},
  };
  // An empty part list still yields the full frame with an empty body, unlike a message that
  // brings its own presentation, which yields an empty string.
  for (const Case& c : cases) EXPECT_EQ(Smil(c.parts), kHead + c.body + kTail) << c.parts.size();
}

TEST(AutoSmil, AGivenPresentationAndTheOldForm) {
  // A presentation among the parts is recognised by its file name or, as in the next check, by its
  // type in any case. Nothing is generated then.
  EXPECT_EQ(Smil({"t.txt;text/plain", "AB/show.smil"}), "");
  EXPECT_EQ(Smil({"t.txt;text/plain", "x;Application/SMIL"}), "");
  // The old form has no head and so no regions to refer to, but the slide durations stay.
  EXPECT_EQ(Smil({"t.txt;text/plain", "p.png;image/png"}, true),
            "<smil>\r\n<body>\r\n<par dur=\"3s\">\r\n<text src=\"t.txt\"/>\r\n</par>\r\n<par dur=\"5s\">\r\n"
            "<img src=\"p.png\"/>\r\n</par>\r\n</body>\r\n</smil>\r\n");
  AutoSmilSettings s;
  // Replaces the generated head as it stands, with only the CR LF added. ParText likewise replaces
  // the whole opening tag of a text slide, duration included.
  s.Header = "<head><layout/></head>";
  s.ParText = "<par dur=\"9s\">";
  EXPECT_EQ(BuildAutoSmilText({"t.txt;text/plain"}, s),
            "<smil>\r\n<head><layout/></head>\r\n<body>\r\n<par dur=\"9s\">\r\n<text src=\"t.txt\" region=\"Text\"/>\r\n"
            "</par>\r\n</body>\r\n</smil>\r\n");
}

}  // namespace
