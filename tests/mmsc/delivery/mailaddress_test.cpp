// The address and display name of mail address texts, against Python's
// email.utils.parseaddr as the independent reader of the address.
#include "mmsc/delivery/mailaddress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/mmsc/delivery/delivery_support.h"

namespace {

// Checks how a mail address text is split into address and display name. One table of forms feeds
// two tests through the small wrappers Address and Display; the address is compared both with the
// table and with Python's answer, so a wrong row shows up as well. The last tests cover what the
// table leaves out: escaped quotes, brackets, null and texts longer than the buffer.
struct AddressCase {
  const char* text;
  const char* address;  // also what parseaddr gives
  const char* display;
};

// A bare address is its own display name, while one in angle brackets with nothing else has none.
// A comment serves as the name when no brackets are used. With text on both sides of the brackets
// the pieces are joined as they stand, quotes included: "J" and (c) keep both blanks between them.
const AddressCase kForms[] = {
    {"joe@example.com", "joe@example.com", "joe@example.com"},
    {"<joe@example.com>", "joe@example.com", ""},
    {"  <joe@example.com>  ", "joe@example.com", ""},
    {"Joe Smith <joe@example.com>", "joe@example.com", "Joe Smith"},
    {"\"Joe Smith\" <joe@example.com>", "joe@example.com", "Joe Smith"},
    {"\"Smith, Joe\" <joe@example.com>", "joe@example.com", "Smith, Joe"},
    {"\"Joe <x>\" <joe@example.com>", "joe@example.com", "Joe <x>"},
    {"\"Joe (Jr)\" <joe@example.com>", "joe@example.com", "Joe (Jr)"},
    {"Joe (home) <joe@example.com>", "joe@example.com", "Joe (home)"},
    {"'Joe' <joe@example.com>", "joe@example.com", "Joe"},
    {"joe@example.com (Joe Smith)", "joe@example.com", "Joe Smith"},
    {"(comment) joe@example.com", "joe@example.com", "comment"},
    {"joe@example.com (Joe (the) Smith)", "joe@example.com", "Joe (the) Smith"},
    {"\"joe@example.com\"", "joe@example.com", "joe@example.com"},
    {"<\"joe\"@example.com>", "\"joe\"@example.com", ""},
    {"\"J\" <joe@ex.com> (c)", "joe@ex.com", "\"J\"  (c)"},
    {"Joe Smith <joe@example.com", "joe@example.com", "Joe Smith"},
    {"\"\\\"Joe\\\"\" <joe@x.com>", "joe@x.com", "\\\"Joe\\\""},
    {"+441234567@mms.example.com", "+441234567@mms.example.com", "+441234567@mms.example.com"},
    {"Joe <joe@example.com>\r\nBcc: other@example.com", "joe@example.com", "Joe"},
};

std::string Address(const char* text) {
  char out[251];
  ExtractEmailAddress(text, out, sizeof out);
  return out;
}

std::string Display(const char* text) {
  char out[251];
  ExtractAddressDisplayName(text, out, sizeof out);
  return out;
}

}  // namespace

TEST(MailAddress, AddressesAgreeWithPythonParseaddr) {
  std::string input;
  for (const AddressCase& c : kForms) input += Hex(c.text) + "\n";
  // Hex keeps quotes, blanks and line ends within one word per case, and "-" marks an empty
  // answer. Python gets the text up to the first CR, since the functions tested must stop there by
  // themselves and not take up the Bcc line.
  std::string out = Python(
      "import sys, email.utils\n"
      "for line in sys.stdin.read().split():\n"
      "    text = bytes.fromhex(line).decode('latin-1').split('\\r')[0]\n"
      "    print(email.utils.parseaddr(text)[1].encode('latin-1').hex() or '-')\n",
      {}, input);
  std::vector<std::string> theirs;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string hex = out.substr(start, end - start);
    theirs.push_back(hex == "-" ? "" : FromHexText(hex));
  }
  // Fatal, because the loop below uses the same index for both lists.
  ASSERT_EQ(theirs.size(), std::size(kForms));
  for (size_t i = 0; i < theirs.size(); ++i) {
    SCOPED_TRACE(kForms[i].text);
    EXPECT_EQ(Address(kForms[i].text), theirs[i]);
    EXPECT_EQ(Address(kForms[i].text), kForms[i].address);
  }
}

TEST(MailAddress, DisplayNames) {
  // The table is the sole measure here: parseaddr gives no name for a bare address, where this
  // function gives the address.
  for (const AddressCase& c : kForms) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Display(c.text), c.display);
  }
}

TEST(MailAddress, EscapedQuotesAroundTheAddressAreDropped) {
  EXPECT_EQ(Address("\"\\\"joe@example.com\\\"\""), "joe@example.com");
  EXPECT_EQ(Address("\\\"joe@example.com\\\""), "joe@example.com");
  EXPECT_EQ(Address("[joe@example.com]"), "joe@example.com");
  // Text that is not wrapped as a whole comes back unchanged, brackets included.
  EXPECT_EQ(Address("{a(b)}c"), "{a(b)}c");
}

TEST(MailAddress, LongAndOddTextsStayWithinTheBuffer) {
  std::string longest(600, 'a');
  // The wrapper's buffer has 251 places, which leaves 250 characters before the closing zero.
  EXPECT_EQ(Address(longest.c_str()).size(), 250u);
  std::string open = "<" + std::string(300, '<');
  EXPECT_EQ(Address(open.c_str()), std::string(249, '<'));
  EXPECT_EQ(Address(nullptr), "");
  EXPECT_EQ(Display(nullptr), "");
  // Six places hold five characters and the zero, so both results are cut to five.
  char small[6];
  ExtractEmailAddress("Joe <joe@example.com>", small, sizeof small);
  EXPECT_STREQ(small, "joe@e");
  ExtractAddressDisplayName("Joe Smith <joe@example.com>", small, sizeof small);
  EXPECT_STREQ(small, "Joe S");
}
