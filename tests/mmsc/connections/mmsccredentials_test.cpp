// The readers of an MMS client's credentials on their own: the number
// header forms, the international form, Basic credentials, the path form,
// the query and the address form test.
#include "mmsc/connections/mmsccredentials.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MmscCredentials, NumberHeaderForms) {
  struct Case {
    const char* head;
    const char* names;
    bool nokia;
    bool ericsson;
    const char* convert;
    const char* number;  // null: none found
  } cases[] = {
      {"POST / HTTP/1.1\r\nX-MSISDN: 447700900123\r\n\r\n", "X-MSISDN", false, false, "", "447700900123"},
      // The second name yields when the first is absent; ":" is added.
      {"POST / HTTP/1.1\r\nX-Up-Calling-Line-Id: +447700900123\r\n\r\n", "X-MSISDN,X-Up-Calling-Line-Id", false,
       false, "", "+447700900123"},
      // A name inside another header's name does not count.
      {"POST / HTTP/1.1\r\nX-Old-X-MSISDN: 447700900123\r\n\r\n", "X-MSISDN", false, false, "", nullptr},
      // Only the header block is read.
      {"POST / HTTP/1.1\r\nHost: a\r\n\r\nX-MSISDN: 447700900123\r\n", "X-MSISDN", false, false, "", nullptr},
      {"POST / HTTP/1.1\r\nx-msisdn: 10.1.2.3, 447700900123\r\n\r\n", "X-MSISDN", true, false, "", "447700900123"},
      {"POST / HTTP/1.1\r\nX-MSISDN: 10.1.2.3, 10.1.2.4\r\n\r\n", "X-MSISDN", true, false, "", nullptr},
      {"POST / HTTP/1.1\r\nX-MSISDN: 10.1.2.3, abc\r\n\r\n", "X-MSISDN", true, false, "", nullptr},
      {"POST / HTTP/1.1\r\nX-MSISDN: 10.1.2.3, 4477x\r\n\r\n", "X-MSISDN", true, false, "", nullptr},
      {"POST / HTTP/1.1\r\nX-MSISDN: 10.1.2.3 2B343437373030393030313233\r\n\r\n", "X-MSISDN", false, true, "",
       "+447700900123"},
      {"POST / HTTP/1.1\r\nX-MSISDN: 343437373030393030313233\r\n\r\n", "X-MSISDN", false, true, "", "447700900123"},
      // Not hexadecimal digits of a number: the value itself.
      {"POST / HTTP/1.1\r\nX-MSISDN: 447700900123\r\n\r\n", "X-MSISDN", false, true, "", "447700900123"},
      // Whatever the form, only a number is taken.
      {"POST / HTTP/1.1\r\nX-MSISDN: ../../etc\r\n\r\n", "X-MSISDN", false, false, "", nullptr},
      {"POST / HTTP/1.1\r\nX-MSISDN: 10.1.2.3 2E2E2F\r\n\r\n", "X-MSISDN", false, true, "", nullptr},
      // Prefix conversion: the first entry that fits.
      {"POST / HTTP/1.1\r\nX-MSISDN: 0044770\r\n\r\n", "X-MSISDN", false, false, "09:1,0044:+44,00:+", "+44770"},
  };
  for (const Case& c : cases) {
    MsisdnHeaderRules rules;
    rules.Names = c.names;
    rules.NokiaFormat = c.nokia;
    rules.EricssonFormat = c.ericsson;
    rules.PrefixConvert = c.convert;
    char number[kMmscMsisdnSize];
    std::vector<std::string> notes;
    bool found = ParseMsisdnHeaderWith(c.head, rules, number, sizeof number, &notes);
    EXPECT_EQ(found, c.number != nullptr) << c.head;
    if (c.number) {
      EXPECT_STREQ(number, c.number) << c.head;
    }
  }
}

TEST(MmscCredentials, InternationalForm) {
  struct Case {
    const char* in;
    const char* code;
    const char* prefix;
    const char* out;
  } cases[] = {
      {"07700900123", "44", "0", "+447700900123"},
      {"447700900123", "44", "0", "+447700900123"},
      {"+447700900123", "44", "0", "+447700900123"},
      {"7700900123", "44", "0", "+447700900123"},
      // The prefix goes once, whole.
      {"06201234567", "36", "06", "+36201234567"},
      // The prefix twice is the international access prefix.
      {"0049301234", "44", "0", "+49301234"},
      {"07700900123", "", "0", "07700900123"},
      {"07700900123", "+44", "0", "+447700900123"},
  };
  for (const Case& c : cases) {
    char number[kMmscMsisdnSize];
    std::snprintf(number, sizeof number, "%s", c.in);
    MakeInternationalNumberWith(number, sizeof number, c.code, c.prefix);
    EXPECT_STREQ(number, c.out) << c.in << " " << c.code << " " << c.prefix;
  }
}

TEST(MmscCredentials, BasicAuthorization) {
  struct Case {
    const char* head;
    const char* user;
    const char* password;
  } cases[] = {
      {"POST / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNzOndvcmQ=\r\n\r\n", "user", "pass:word"},
      {"POST / HTTP/1.1\r\nauthorization:   basic   dXNlcjpwYXNzOndvcmQ=  \r\n\r\n", "user", "pass:word"},
      {"POST / HTTP/1.1\r\nAuthorization: Digest dXNlcjpwYXNz\r\n\r\n", "", ""},
      {"POST / HTTP/1.1\r\nAuthorization: Basic bm9jb2xvbg==\r\n\r\n", "", ""},
      {"POST / HTTP/1.1\r\n\r\nAuthorization: Basic dXNlcjpwYXNz\r\n", "", ""},
      {"POST / HTTP/1.1\r\nX-Authorization: Basic dXNlcjpwYXNz\r\n\r\n", "", ""},
  };
  for (const Case& c : cases) {
    char user[kMmscAuthUserSize];
    char password[kMmscAuthPasswordSize];
    ParseBasicAuth(c.head, user, sizeof user, password, sizeof password);
    EXPECT_STREQ(user, c.user) << c.head;
    EXPECT_STREQ(password, c.password) << c.head;
  }
}

TEST(MmscCredentials, PathForms) {
  struct Case {
    const char* target;
    const char* user;
    const char* password;
    bool mm1;
    bool eaif;
  } cases[] = {
      {"/localSystem=kvrb?SENDER=447700900123", "localSystem", "kvrb", false, false},
      {"/mm1/vasp1=secret", "vasp1", "secret", true, false},
      {"/EAIF/vasp1=secret/extra", "vasp1", "secret", false, true},
      {"/mm1", "", "", true, false},
      {"/eaif", "", "", false, true},
      {"/eaif/", "", "", false, true},
      {"/", "", "", false, false},
      {"/447700900123?x=1", "447700900123", "", false, false},
      {"/u=p=q", "u", "p", false, false},
  };
  for (const Case& c : cases) {
    MmscPathCredentials p;
    ParseCredentialPath(c.target, &p);
    EXPECT_STREQ(p.User, c.user) << c.target;
    EXPECT_STREQ(p.Password, c.password) << c.target;
    EXPECT_EQ(p.Mm1, c.mm1) << c.target;
    EXPECT_EQ(p.Eaif, c.eaif) << c.target;
  }
}

TEST(MmscCredentials, QueryParametersAreDecodedAndPasswordsMaskedForTheLog) {
  std::vector<std::string> params = ParseMmscQueryParameters("/localsystem=x?SENDER=%2B4477&Text=a%20b?Password=s");
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0], "SENDER=+4477");
  EXPECT_EQ(params[1], "Text=a b");
  EXPECT_EQ(MaskedQueryParameter(params[2]), "Password=*****");
  EXPECT_EQ(MaskedQueryParameter(params[1]), "Text=a b");
}

TEST(MmscCredentials, AddressForms) {
  struct Case {
    const char* in;
    const char* out;  // null: not an address
  } cases[] = {
      {"10.1.2.3", "10.1.2.3"}, {" 10.001.2.3:80 ", "10.1.2.3:80"}, {"10.*.256", "10.*.*"},
      {"0.1.2.3", nullptr},     {"10.1.2.3.4", nullptr},            {"447700900123", nullptr},
      {"10.1.2.x", nullptr},    {"10..2", nullptr},                 {"10.1.2.3:", nullptr},
  };
  for (const Case& c : cases) {
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.in);
    EXPECT_EQ(NormalizeIPAddress(text, sizeof text), c.out != nullptr) << c.in;
    if (c.out) {
      EXPECT_STREQ(text, c.out) << c.in;
    }
  }
}

TEST(MmscCredentials, SecretsCompareWithoutCaseAndAnEmptyOneNeverMatches) {
  EXPECT_TRUE(SecretEqualsNoCase("Secret", "sECRET"));
  EXPECT_FALSE(SecretEqualsNoCase("Secret", "Secret1"));
  EXPECT_FALSE(SecretEqualsNoCase("", ""));
  EXPECT_FALSE(SecretEqualsNoCase("a", ""));
}

}  // namespace
