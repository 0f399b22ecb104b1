// The one escape of values going into the XML and HTML documents the
// programs write.
#include "common/xmlescape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(XmlEscape, MarkupControlsAndDollars) {
  struct Case {
    std::string text;
    unsigned options;
    std::string want;
  };
  const Case cases[] = {
      {"a&b<c>d\"e'f", 0, "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"&amp;", 0, "&amp;amp;"},
      {std::string("x\r\ny\x7Fz\0w", 9), 0, std::string("x\r\ny\x7Fz\0w", 9)},
      {std::string("x\r\ny\x7Fz\0w", 9), kXmlDropControls, "xyzw"},
      {"$(name) $$", 0, "$(name) $$"},
      {"$(name) $$", kXmlDoubleDollar, "$$(name) $$$$"},
      {"caf\xC3\xA9 \t<", kXmlDropControls | kXmlDoubleDollar, "caf\xC3\xA9 &lt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(XmlEscaped(c.text, c.options), c.want);
  }
}

}  // namespace
