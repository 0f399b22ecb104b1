// The front end of the web interface: what happens to one request once the
// connection thread has read it. In order: the redirect of a plain request to
// the TLS port, the client address lists of [IPRestrictions], the hand-off of
// the administration and provisioning sites, the credentials (Basic
// authentication, or the User and Password parameters, against the account
// database; the internal account localsystem from a local address only),
// then the dispatch chain that picks the handler of a send request, or the
// web menu for a request that names no recipient, and the submission page.
#pragma once

#include <cstddef>
#include <cstdint>

struct WebRequest;

// The web request handler of the gateway (SetWebRequestHandler): answers the
// request, sending at most one reply.
void ProcessWebRequest(WebRequest* request);

// The password of the internal account localsystem: [SMSGW]
// LocalSystemPassword of SMSGW.INI, which the MMSC reads too (its default is
// in the gateway's settings table), from the current configuration.
void GetLocalSystemPassword(char* out, size_t out_size);
inline constexpr char kLocalSystemAccount[] = "localsystem";

