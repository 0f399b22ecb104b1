// The forgiving XML tag scanner: tags in document order, attributes by
// number, and a PAP push control document as the gateway receives it.
#include "gateway/encoders/xmlscan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every tag name of the text in order.
std::vector<std::string> TagNames(const char* text) {
  // The pointer each call returns is where the next scan resumes. When no tag is left the scanner
  // returns null and also empties name, which the check after the loop relies on.
  std::vector<std::string> names;
  char name[kXmlTagNameSize];
  const char* pos = text;
  while ((pos = FindNextXmlTag(pos, name)) != nullptr) names.push_back(name);
  EXPECT_STREQ(name, "");
  return names;
}

// name and value are kept even when found is false, because a failed lookup can still leave text
// in a buffer.
struct Attribute {
  bool found;
  std::string name;
  std::string value;
};

// Looks only at the first tag of the text. The pointer from FindNextXmlTag is what GetXmlAttribute
// reads from, so the two must be called in this order.
Attribute AttributeOf(const char* text, int n) {
  char tag[kXmlTagNameSize];
  const char* pos = FindNextXmlTag(text, tag);
  EXPECT_NE(pos, nullptr);
  // The vectors start zeroed, so a buffer that the lookup leaves alone reads as an empty string.
  std::vector<char> name(kXmlAttributeSize), value(kXmlAttributeSize);
  bool found = GetXmlAttribute(pos, n, name.data(), value.data());
  return {found, name.data(), value.data()};
}

struct TagCase {
  const char* text;
  std::vector<std::string> names;
};

// Comments and the DOCTYPE with its nested declarations give no names, while ?xml and end tags do.
// A CDATA section gives one name, in capitals whatever its case in the text, and the tags inside
// it are skipped. An unclosed "<a" still counts, but "<>" and a lone "<" do not.
TEST(XmlScan, FindsTagsInDocumentOrder) {
  const TagCase cases[] = {
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE a [ <!ENTITY x \"y\"> <!ELEMENT a ANY> ]>\n<!-- note -->\n<a b=\"1\">t</a>",
       {"?xml", "a", "/a"}},
      {"<root attr='v'><leaf x=\"1\"/></root>", {"root", "leaf", "/root"}},
      {"<  spaced>", {"spaced"}},
      {"<a><![CDATA[ <b> inside ]]><c/></a>", {"a", "![CDATA[", "c", "/a"}},
      {"<a><![cdata[ <b> ]]></a>", {"a", "![CDATA[", "/a"}},
      {"<><a>", {"a"}},
      {"text without tags", {}},
      {"<", {}},
      {"<a", {"a"}},
      {"<!-- never closed <b>", {}},
      {"<x/><y />", {"x", "y"}},
  };
  for (const TagCase& c : cases) EXPECT_EQ(TagNames(c.text), c.names) << c.text;
}

// The 50 characters over the limit are dropped; they do not come back as a second tag.
TEST(XmlScan, CutsLongTagNamesAtOneHundredCharacters) {
  std::string text = "<" + std::string(150, 'n') + " a='1'>";
  EXPECT_EQ(TagNames(text.c_str()), std::vector<std::string>{std::string(100, 'n')});
}

// Numbers start at 1, and a number of zero, below zero or past the last attribute finds nothing.
TEST(XmlScan, ReadsAttributesByNumber) {
  const char* tag = "<push-message push-id='one@x' deliver-before-timestamp=\"2026-01-01T00:00:00Z\">";
  Attribute second = AttributeOf(tag, 2);
  EXPECT_TRUE(second.found);
  EXPECT_EQ(second.name, "deliver-before-timestamp");
  EXPECT_EQ(second.value, "2026-01-01T00:00:00Z");
  Attribute first = AttributeOf(tag, 1);
  EXPECT_EQ(first.name, "push-id");
  EXPECT_EQ(first.value, "one@x");
  EXPECT_FALSE(AttributeOf(tag, 3).found);
  EXPECT_FALSE(AttributeOf(tag, 0).found);
  EXPECT_FALSE(AttributeOf(tag, -1).found);
}

// A name runs up to the equals sign, inner spaces included, so "flag c" is one name. Quoted values
// keep leading spaces but lose trailing ones, and an unclosed quote runs to the end of the text.
// An attribute without a name is not found, though its value "x" is still stored. End tags and
// CDATA sections have no attributes.
TEST(XmlScan, AttributeValueForms) {
  struct Case {
    const char* text;
    int n;
    bool found;
    const char* name;
    const char* value;
  } cases[] = {
      {"<a href=http://x/y>", 1, true, "href", "http:"},  // an unquoted value ends at a slash
      {"<a b = \" spaced \" >", 1, true, "b", " spaced"},
      {"<a flag c='2'>", 1, true, "flag c", "2"},
      {"<a flag>", 1, true, "flag", ""},
      {"<a b='1'/>", 2, false, "", ""},
      {"<a =\"x\" b='y'>", 1, false, "", "x"},
      {"<a b='never closed", 1, true, "b", "never closed"},
      {"</a b='1'>", 1, false, "", ""},
      {"<![CDATA[ x='1' ]]>", 1, false, "", ""},
      {"<a b=\"it's\">", 1, true, "b", "it's"},
  };
  for (const Case& c : cases) {
    Attribute a = AttributeOf(c.text, c.n);
    EXPECT_EQ(a.found, c.found) << c.text;
    EXPECT_EQ(a.name, c.name) << c.text;
    EXPECT_EQ(a.value, c.value) << c.text;
  }
}

// Both parts are 9000 characters long and are cut to 8192. The rest of the name is skipped rather
// than taken as the value, which therefore still starts at its quote.
TEST(XmlScan, CutsAttributeNamesAndValuesAtTheirBuffers) {
  std::string text = "<a " + std::string(9000, 'n') + "='" + std::string(9000, 'v') + "'>";
  Attribute a = AttributeOf(text.c_str(), 1);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.name, std::string(8192, 'n'));
  EXPECT_EQ(a.value, std::string(8192, 'v'));
}

TEST(XmlScan, ReadsAPushAccessProtocolControlDocument) {
  const char* pap =
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\" \"http://www.wapforum.org/DTD/pap_2.0.dtd\">\r\n"
      "<pap>\r\n"
      "  <push-message push-id=\"9fjeo39jf084@pi.com\" deliver-before-timestamp=\"2026-12-31T23:59:59Z\"\r\n"
      "      source-reference=\"gateway\">\r\n"
      "    <address address-value=\"WAPPUSH=+447700900123/TYPE=PLMN@ppg.example.com\"/>\r\n"
      "    <quality-of-service priority=\"high\" delivery-method=\"unconfirmed\"/>\r\n"
      "  </push-message>\r\n"
      "</pap>\r\n";
  // The DOCTYPE adds no name, and push-message appears once although its attributes go over two
  // lines.
  EXPECT_EQ(TagNames(pap), (std::vector<std::string>{"?xml", "pap", "push-message", "address",
                                                     "quality-of-service", "/push-message", "/pap"}));
  char name[kXmlTagNameSize];
  const char* pos = pap;
  std::string address;
  std::string push_id;
  std::vector<char> key(kXmlAttributeSize), value(kXmlAttributeSize);
  while ((pos = FindNextXmlTag(pos, name)) != nullptr) {
    std::string tag = name;
    // pos stays on the current tag while n counts up, so the attribute loop does not disturb the
    // outer scan. The first number that finds nothing ends it.
    for (int n = 1; GetXmlAttribute(pos, n, key.data(), value.data()); ++n) {
      if (tag == "address" && std::string(key.data()) == "address-value") address = value.data();
      if (tag == "push-message" && std::string(key.data()) == "push-id") push_id = value.data();
    }
  }
  // The equals sign and the slash inside the value survive because it is quoted; an unquoted value
  // would end at the slash.
  EXPECT_EQ(address, "WAPPUSH=+447700900123/TYPE=PLMN@ppg.example.com");
  EXPECT_EQ(push_id, "9fjeo39jf084@pi.com");
}

}  // namespace
