// The administration site's form readers on tables of bodies.
#include "mmsc/connections/mmscforms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One form body and the field to read from it. Occurrences count from 1, and an empty value also
// means that the reader must return false.
struct FieldCase {
  const char* body;
  const char* name;
  uint32_t occurrence;
  const char* value;
};

// The table fixes the details of decoding. Names match whole and without regard to case, "+"
// becomes a space, and an unfinished escape stays as it is, so "x+y%41%4a%4" gives "x yAJ%4".
// White space is cut from the end of a value but kept at its start.
TEST(MmscForms, ReadFormFieldTable) {
  const FieldCase cases[] = {
      {"Password=a&ConfirmPassword=b", "Password", 1, "a"},
      // A longer name that ends in the name is another field.
      {"ConfirmPassword=b", "Password", 1, ""},
      {"ConfirmPassword=b&password=c", "Password", 1, "c"},
      {"xPassword=b&Password=", "Password", 1, ""},
      {"a=1&b=2&a=3", "a", 2, "3"},
      {"a=1&b=2&a=3", "a", 3, ""},
      {"a=1&b=2&a=3", "A", 1, "1"},
      {"a=x+y%41%4a%4", "a", 1, "x yAJ%4"},
      {"a=1%2", "a", 1, "1%2"},
      {"a=one two&b=1", "a", 1, "one"},
      {"a=one?two", "a", 1, "one"},
      {"a=v%20%20%0D%0A", "a", 1, "v"},
      {"a=%00rest", "a", 1, ""},
      {"a=%0D%0Ax", "a", 1, "\r\nx"},
      {"=1&a=2", "a", 1, "2"},
      {"a", "a", 1, ""},
      {"", "a", 1, ""},
      {"a=1", "", 1, ""},
      {"a=1", "a", 0, ""},
  };
  for (const FieldCase& c : cases) {
    char value[64];
    // Filled without a terminator, so the comparison also proves that the reader ends the text
    // itself when nothing was found.
    std::memset(value, 'z', sizeof value);
    bool found = ReadFormField(c.body, c.name, c.occurrence, value, sizeof value);
    EXPECT_STREQ(value, c.value) << c.body << " " << c.name;
    EXPECT_EQ(found, c.value[0] != '\0') << c.body;
  }
}

TEST(MmscForms, ValuesAreCutToTheBufferAndTheLimit) {
  std::string body = "a=" + std::string(5000, 'x');
  // Room for seven characters and the terminator.
  char small[8];
  EXPECT_TRUE(ReadFormField(body, "a", 1, small, sizeof small));
  EXPECT_EQ(std::string(small), std::string(7, 'x'));
  // Larger than kPostValueMax, so here the limit cuts the value and not the buffer.
  std::string big(2000, '\0');
  EXPECT_TRUE(ReadFormField(body, "a", 1, big.data(), big.size()));
  EXPECT_EQ(std::strlen(big.c_str()), kPostValueMax);
  // Only the terminator fits, so the value is empty and the result is false, as for a missing
  // field.
  char one[1];
  EXPECT_FALSE(ReadFormField(body, "a", 1, one, sizeof one));
  EXPECT_EQ(one[0], '\0');
}

// The origin decides when there is one, and the referer is used only without it. Host and port are
// compared without regard to case, so mmsc.example:81 is foreign to mmsc.example. With neither
// header the post is accepted, while the origin "null" or an empty host counts as foreign.
TEST(MmscForms, CrossSitePosts) {
  struct Case {
    const char* origin;
    const char* referer;
    const char* host;
    bool cross;
  } cases[] = {
      {"", "", "127.0.0.1:8000", false},
      {"http://127.0.0.1:8000", "", "127.0.0.1:8000", false},
      {"HTTPS://MMSC.Example", "", "mmsc.example", false},
      {"http://evil.example", "", "mmsc.example", true},
      {"http://mmsc.example:81", "", "mmsc.example", true},
      {"", "http://mmsc.example/ADMIN/USERS?x", "mmsc.example", false},
      {"", "http://evil.example/mmsc.example", "mmsc.example", true},
      {"null", "http://mmsc.example/", "mmsc.example", true},
      {"http://mmsc.example", "http://evil.example/", "mmsc.example", false},
      {"http://mmsc.example", "", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCrossSitePost(c.origin, c.referer, c.host), c.cross) << c.origin << " " << c.referer;
  }
}

// "AuthCodes" and "Pass" show that a name merely resembling a secret one is still logged.
TEST(MmscForms, SecretFieldsAreNotLogged) {
  for (const char* name : {"Password", "ConfirmPassword", "newpassword", "AuthCode", "authcode"}) {
    EXPECT_FALSE(IsLoggableFormField(name)) << name;
  }
  for (const char* name : {"Alias", "AuthCodes", "Pass", "FullName"}) EXPECT_TRUE(IsLoggableFormField(name)) << name;
}

}  // namespace
