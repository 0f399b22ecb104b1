// The MM7 XML reader and the identifier forms, as case tables.
#include "mmsc/connections/mm7xml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct FindCase {
  const char* text;
  const char* path;
  int occurrence;
  bool found;
  const char* content;
};

TEST(Mm7Xml, FindXmlElementCases) {
  const FindCase cases[] = {
      // Namespace prefixes are tolerated; a longer name is another element.
      {"<mm7:MessageID>id-1</mm7:MessageID>", "MessageID", 0, true, "id-1"},
      {"<MessageIDs>id-1</MessageIDs>", "MessageID", 0, false, ""},
      {"<SenderAddress>x</SenderAddress>", "Sender", 0, false, ""},
      {"< messageid >id-2</messageid>", "MessageID", 0, true, "id-2"},
      // Self-closing elements are found with nothing inside.
      {"<StatusCode/>", "StatusCode", 0, true, ""},
      {"<env:StatusCode a=\"1\" />", "StatusCode", 0, true, ""},
      // Paths and the occurrence of the last name.
      {"<Body><SubmitRsp><MessageID>a</MessageID><MessageID>b</MessageID></SubmitRsp></Body>",
       "Body/SubmitRsp/MessageID", 0, true, "a"},
      {"<Body><SubmitRsp><MessageID>a</MessageID><MessageID>b</MessageID></SubmitRsp></Body>",
       "Body/SubmitRsp/MessageID", 1, true, "b"},
      {"<Body><SubmitRsp><MessageID>a</MessageID></SubmitRsp></Body>", "Body/SubmitRsp/MessageID", 1, false, ""},
      {"<MessageID>out</MessageID><Body><X/></Body>", "Body/MessageID", 0, false, ""},
      // White space around the content goes.
      {"<MM7Version>  5.5.0 \r\n</MM7Version>", "MM7Version", 0, true, "5.5.0"},
      // ">" inside a quoted value does not end the tag.
      {"<Content href=\"a>b\"/><x>1</x>", "Content", 0, true, ""},
      {"<Content href='a>b' x=\"/\">in</Content>", "Content", 0, true, "in"},
      // Nesting of the same name gives the outer element.
      {"<a><a>x</a></a>", "a", 0, true, "<a>x</a>"},
      {"<a><b/><c>1</c>t</a>", "a", 0, true, "<b/><c>1</c>t"},
      // An end tag that never comes: found, empty.
      {"<StatusText>never closed", "StatusText", 0, true, ""},
      {"<StatusText", "StatusText", 0, true, ""},
      {"<Status", "StatusText", 0, false, ""},
      // Comments and declarations neither match nor nest.
      {"<?xml version=\"1.0\"?><!-- c --><a><!-- in --><b>1</b></a>", "a", 0, true, "<!-- in --><b>1</b>"},
      {"", "a", 0, false, ""},
      {"<a>x</a>", "", 0, false, ""},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.path);
    const char* content = nullptr;
    size_t length = 99;
    std::string text = c.text;
    EXPECT_EQ(FindXmlElement(c.path, c.occurrence, text.c_str(), text.size(), &content, &length), c.found);
    if (c.found) {
      EXPECT_EQ(std::string(content, length), c.content);
    } else {
      EXPECT_EQ(length, 0u);
    }
  }
}

TEST(Mm7Xml, FindReadsNoFurtherThanTheLength) {
  std::string text = "<a>12345</a><b>x</b>";
  const char* content = nullptr;
  size_t length = 0;
  // Cut inside the content of a: its end tag is not seen.
  EXPECT_TRUE(FindXmlElement("a", 0, text.data(), 6, &content, &length));
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(FindXmlElement("b", 0, text.data(), 12, &content, &length));
  EXPECT_TRUE(FindXmlElement("b", 0, text.data(), text.size(), &content, &length));
  EXPECT_EQ(std::string(content, length), "x");
}

TEST(Mm7Xml, GetXmlElementTextCases) {
  struct Case {
    const char* text;
    const char* path;
    bool strip;
    size_t size;
    bool found;
    const char* out;
  } cases[] = {
      {"<Details><p>Bad</p> sender</Details>", "Details", true, 100, true, "Badsender"},
      {"<Details><p>Bad</p> sender</Details>", "Details", false, 100, true, "<p>Bad</p> sender"},
      {"<Details><p a=\"x>y\">Bad</p></Details>", "Details", true, 100, true, "Bad"},
      {"<StatusCode>1000</StatusCode>", "StatusCode", false, 3, true, "10"},
      {"<StatusCode/>", "StatusCode", false, 10, true, ""},
      {"<Other>1</Other>", "StatusCode", false, 10, false, ""},
      {"<Details>a<b", "Details", true, 10, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[128];
    memset(out, 'z', sizeof out);
    std::string text = c.text;
    EXPECT_EQ(GetXmlElementText(c.path, c.strip, text.c_str(), text.size(), out, c.size), c.found);
    EXPECT_STREQ(out, c.out);
  }
}

TEST(Mm7Xml, RemoveLineBreaksTakesTheIndentationToo) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<a>\r\n  <b/>\r\n</a>", "<a><b/></a>"},
      {"x\n\t\ty z\r", "xy z"},
      {"no breaks  here", "no breaks  here"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char text[64];
    snprintf(text, sizeof text, "%s", c.in);
    RemoveLineBreaks(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST(Mm7Xml, IdentifierForms) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"a/b@c", "a-x2Fx-b-x40x-c"},
      {"20261217-0A1B2C3D@mmsc.example", "20261217-0A1B2C3D-x40x-mmsc.example"},
      {"ok.id-1_2:3", "ok.id-1_2:3"},
      {"sp ace+\xC3\xBC", "sp-x20x-ace-x2Bx--xC3x--xBCx-"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[256];
    EncodeMM7Id(c.plain, out, sizeof out);
    EXPECT_STREQ(out, c.encoded) << c.plain;
    DecodeMM7Id(out, out, sizeof out);  // in place
    EXPECT_STREQ(out, c.plain);
  }
  // Decoding leaves what is no escape as it is.
  char out[64];
  DecodeMM7Id("-x4-x4Dx--xZZx-", out, sizeof out);
  EXPECT_STREQ(out, "-x4M-xZZx-");
  DecodeMM7Id("a-x41x-", out, 3);
  EXPECT_STREQ(out, "aA");
  // A full buffer is cut, never overrun.
  EncodeMM7Id("@@@@", out, 8);
  EXPECT_STREQ(out, "-x40x--");

  struct StoreCase {
    const char* local;
    const char* mm7;
  } ids[] = {
      {"20261217/18/0A1B2C3D", "20261217.18.0A1B2C3D"},
      {"20261217/18/0a1b2c3dtail", "20261217.18.0a1b2c3dtail"},
      {"2026121/18/0A1B2C3D", "2026121/18/0A1B2C3D"},
      {"20261217/18/0A1B2C3G", "20261217/18/0A1B2C3G"},
      {"remote-id", "remote-id"},
  };
  for (const auto& c : ids) {
    char text[64];
    LocalIdToMM7Id(c.local, text, sizeof text);
    EXPECT_STREQ(text, c.mm7) << c.local;
    MM7IdToLocalId(text, text, sizeof text);
    EXPECT_STREQ(text, c.local);
  }
  // The escaped dotted form comes back too.
  MM7IdToLocalId("20261217-x2Ex-18.0A1B2C3D", out, sizeof out);
  EXPECT_STREQ(out, "20261217/18/0A1B2C3D");
}

}  // namespace
