// The readers of an MMS client's credentials, free of settings and stores so
// that they can be tried on any input: Basic credentials, the credentials and
// route words of a request path, the query parameters, the phone-number
// header of a WAP gateway (plain, Nokia and Ericsson forms, prefix
// conversion), the international form of a number and the IPv4 form test.
//
// Each reads a request as the web port hands it on: the header block (up to
// and including its blank line) is the only part searched for headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Sizes of the results, terminating NUL included.
inline constexpr size_t kMmscAuthUserSize = 501;
inline constexpr size_t kMmscAuthPasswordSize = 102;
inline constexpr size_t kMmscMsisdnSize = 101;
// The most of a query read for its parameters.
inline constexpr size_t kMmscQueryMax = 2048;

// True when text is an IPv4 address or pattern, optionally followed by ":"
// and a port: up to four parts separated by ".", each a decimal number of at
// most 256 or "*" (256 stands for "*"), the first part not 0, nothing else
// once blanks around it are trimmed. It is then rewritten in place in
// canonical form ("10.*.3", ":%d" for a port), cut to size - 1.
bool NormalizeIPAddress(char* text, size_t size);

// The request target without an absolute URL's "http://" (any case) and its
// host: the path from the first "/" after them (empty when there is none).
std::string_view DropAbsoluteUrl(std::string_view target);

// Basic credentials of the header block head: "Authorization:" (any case,
// at a line start), blanks, "Basic" (any case), blanks, up to 500
// characters of code 32 or more, base64-decoded and split at the first ":".
// Both stay empty when there are none. Returns true when a user was given.
bool ParseBasicAuth(std::string_view head, char* user, size_t user_size, char* password, size_t password_size);

// The credentials and route words of a request path (the target with an
// absolute URL's host already dropped).
struct MmscPathCredentials {
  char User[kMmscAuthUserSize] = "";
  char Password[kMmscAuthPasswordSize] = "";
  bool Mm1 = false;   // "mm1/" or a target that ends in "mm1"
  bool Eaif = false;  // "eaif/" or a target that ends in "eaif"
};
// "/", an optional "mm1/" or "eaif/" (any case), an optional user (up to
// "=", "?" or a character up to 32, at most 500 characters), "=" and a
// password (up to "/", "=", "?" or a character up to 32, at most 101
// characters), then an optional "?" and query. "/mm1" and "/eaif" alone set
// the mark with no user.
void ParseCredentialPath(std::string_view target, MmscPathCredentials* out);

// The query of a target (after its first "?", at most 2048 bytes) split at
// "?" and "&", each parameter with "%" and two hexadecimal digits decoded.
std::vector<std::string> ParseMmscQueryParameters(std::string_view target);
// A parameter as the debug log may show it: a password's value masked.
std::string MaskedQueryParameter(std::string_view parameter);

// How ParseMsisdnHeaderWith reads the phone-number header.
struct MsisdnHeaderRules {
  std::string_view Names;          // header names separated by ","
  bool NokiaFormat = false;
  bool EricssonFormat = false;     // used only when NokiaFormat is off
  std::string_view PrefixConvert;  // "prefix:replacement" entries separated by ","
};
// The phone number of the first named header that yields one, into number
// (size bytes). A name matches without regard to case at a line start of
// the header block only. Lines worth the debug log are added to notes (may
// be null). The result is a number: an optional "+" and decimal digits;
// anything else yields none. Returns true when a number was found.
bool ParseMsisdnHeaderWith(std::string_view head, const MsisdnHeaderRules& rules, char* number, size_t size,
                           std::vector<std::string>* notes);

// A national number made international: a number starting with "+", or any
// number when country_code is empty, is left alone. A number that starts
// with the national prefix twice is international already ("+" and the
// rest); one that starts with it once loses it and gets the country code;
// any other number gets the country code unless it starts with it. Then "+"
// goes in front. Cut to size - 1.
void MakeInternationalNumberWith(char* number, size_t size, std::string_view country_code,
                                 std::string_view local_prefix);

// Equal without regard to ASCII case, in a time that does not depend on
// where the texts differ. An empty stored text never matches.
bool SecretEqualsNoCase(std::string_view stored, std::string_view given);
