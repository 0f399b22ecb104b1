// Reading an HTTP Digest challenge (the value of a WWW-Authenticate or
// Proxy-Authenticate header): its parameters, and whether the route can
// answer it. Pure text work, no file and no setting.
#pragma once

#include <cstddef>

// Room for one value of a challenge (250 characters and the NUL).
inline constexpr size_t kDigestValueSize = 251;

// The value of parameter name in a challenge text: the name (any case) as a
// whole parameter name (not inside another name or inside a quoted value),
// blanks, "=", blanks, then a value in single or double quotes (to the
// matching quote; in double quotes a backslash takes the next character as
// it is) or up to the first character 0-32 or ",". The value is cut to
// out_size - 1 characters. False when the parameter is missing or its quote
// is never closed.
bool GetDigestParam(const char* challenge, const char* name, char* out, size_t out_size);

// The parameters the route keeps of a challenge.
struct DigestChallenge {
  char realm[kDigestValueSize] = "";
  char nonce[kDigestValueSize] = "";
  char qop[kDigestValueSize] = "";
  char opaque[kDigestValueSize] = "";
  char algorithm[kDigestValueSize] = "";
};

// Reads the challenge's parameters; when the text holds several challenges,
// from the scheme name "Digest" on. True when the route can answer it: realm
// and nonce are there, the algorithm is MD5 or not named, and a qop list,
// when there is one, offers "auth".
bool ReadDigestChallenge(const char* challenge, DigestChallenge* out);

// A qop list ("auth,auth-int") that offers "auth" (any case).
bool DigestQopOffersAuth(const char* qop);
