// HTTP authentication of an outbound route towards its peer: Basic with the
// route's user name and password until the peer answers 401 or 407 with a
// Digest challenge (RFC 7616, MD5); then the challenge is kept in the route's
// DIGEST.INI ([Digest] realm, nonce, qop, opaque, nc, ProxyAuth) and every
// later request of the route answers it with the next nonce count, until the
// peer refuses it and the file is removed again.
//
// The nonce count is read, raised and written back under one lock, so no two
// threads of a route send the same count. Neither the password nor a header
// built here is written to any log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mmsc/connections/digestchallenge.h"

// Room for a client nonce (34 characters and the NUL).
inline constexpr size_t kCNonceSize = 35;

// A stored challenge and the answer's own values.
struct DigestAnswer {
  std::string realm;
  std::string nonce;
  std::string opaque;    // written only when not empty
  bool qop_auth = false; // the challenge offered qop "auth"
  bool proxy = false;    // answers a Proxy-Authenticate challenge
  uint32_t nc = 0;       // the nonce count of this answer
  std::string cnonce;
};

// The header line (ending in CR LF) that answers a stored challenge for a
// POST of "/" + path: "[Proxy-]Authorization: Digest username=..., realm=...,
// nonce=..., uri=..., [qop=auth, nc=<8 hex digits>, cnonce=...,]
// response=...[, opaque=...]". Quoted values have '"' and '\' escaped.
// Empty when a value holds a line break.
std::string FormatDigestAuthorization(const DigestAnswer& answer, const char* user, const char* password,
                                      const char* path);

// The route's header line, ending in CR LF, for a POST of "/" + path: the
// Digest answer of the route's stored challenge with the next nonce count,
// else "Authorization: Basic " and the base64 text of user ":" password.
// out has out_size bytes; false (and out empty) when the line does not fit.
bool BuildDigestAuthorization(char* out, size_t out_size, const char* route, const char* user,
                              const char* password, const char* path);

// Stores the challenge of a 401 (proxy false) or 407 (proxy true) answer:
// the value of its WWW-Authenticate or Proxy-Authenticate header. When the
// text names the Digest scheme among others, its parameters are taken from
// there on. True when a usable challenge was stored (nonce count 0). A
// challenge without realm or nonce, with an algorithm other than MD5, or
// whose qop list does not offer "auth" is not usable: the route's
// DIGEST.INI is removed (the next request is Basic) and false returned.
bool SaveDigestChallenge(const char* route, bool proxy, const char* challenge);

// Removes the route's stored challenge, after the peer refused its answer.
void ForgetDigestChallenge(const char* route);

// A client nonce: 32 hexadecimal digits of the MD5 of the tick count, a
// NextRandom value, the time and the version banner, and two digits of a
// second such digest; out has kCNonceSize bytes.
void MakeCNonce(char* out);

// The route's DIGEST.INI (empty for a route name that is no folder name).
std::string DigestIniPath(const char* route);
