// The input step of the media branches of the send API (ring tones, picture
// messages): the data comes as a text parameter, as a file uploaded with the
// request, or from a URL, whichever of the three first yields data.
//
//   MediaInput in;
//   ReadMediaInput(ctx, "RingTone", &in);   // RingToneDataText, ...File, ...URL
#pragma once

#include <string>

#include "gateway/web/sendparams.h"

// Longest file name kept for the data.
inline constexpr size_t kMediaFileNameMax = 260;

struct MediaInput {
  std::string Data;      // the octets; empty when no source gave any
  std::string FileName;  // at most kMediaFileNameMax characters, may be empty
};

// Reads <prefix>DataText, <prefix>DataFile and <prefix>DataURL, in that
// order, the first present with a non-empty value that yields data:
//   text  its whole value;
//   file  a file of this request's own multipart form, named by the value
//         the form step gave its field; its name is the file's base name as
//         it was sent. The upload is taken out of the request's record once
//         read, so it is read once. A value that names no upload of this
//         request is no file;
//   URL   fetched with a 120-second limit ("http://" put in front of a URL
//         without a scheme), without following redirects; a URL on one of
//         the gateway's own web ports at a local address is refused, since
//         the fetch would come from a local address. The name is the URL's
//         path after its last "/".
void ReadMediaInput(SendContext* ctx, const char* prefix, MediaInput* out);

// Whether url names a local address (loopback, any-address, or an address
// of this machine) together with one of the given ports (0 is none). A URL
// without a port has 80, or 443 for https.
bool IsOwnWebAddress(const char* url, uint16_t port, uint16_t tls_port);
