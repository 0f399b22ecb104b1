// Conversions between the MIME form of a multipart message (MM7 SOAP
// attachments, MM4 mail, HTTP uploads) and the WSP binary multipart form of
// an MMS PDU body, nested to any depth the bound below allows. Progress lines
// go to the standard output. No file, setting or clock: the caller passes
// the settings that steer the choice of encodings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Parts of one multipart level that are converted; nesting deeper than
// kMultipartDepthMax is carried as opaque data rather than followed.
inline constexpr size_t kMultipartDepthMax = 16;

struct WspEntity {
  std::string ContentType;  // a WSP content-type value
  std::string Headers;      // WSP part headers
  std::string Body;         // the data, or a WSP multipart body
  uint32_t PartCount = 0;   // 0 for a single entity
};

// One MIME entity (header block, blank line, body) to WSP. app_id and
// reply_to_app_id (may be null) are added as text parameters when the
// entity's Content-Type does not set them.
void ConvertMimeMultipartToWsp(const char* entity, size_t length, WspEntity* out, const char* reply_to_app_id,
                               const char* app_id);

struct MimeEntity {
  std::string ContentType;  // without "Content-Type: "
  std::string Headers;      // header lines, each ending in CR LF
  std::string Body;
};

// One WSP multipart entry (headers length and data length as uintvars,
// content type, headers, data) to MIME. boundary (may be null or empty):
// the body is a complete multipart of its own with that boundary; a
// multipart entry without one gets "---mime-boundary-%08X.%08X". mm7 and
// qp_ok steer the transfer encodings (an MM7 route; MM4QuotedPrintableOK).
// False after "Corrupt WSP file" for an entry whose lengths run past it.
bool ConvertWspMultipartToMime(const uint8_t* entry, size_t length, MimeEntity* out, const char* boundary, bool mm7,
                               bool qp_ok);

// The same for an HTTP multipart/form-data upload: every leaf is a file
// field "MMSFile[]" with its file name and length, never transfer-encoded,
// and text/plain in another charset arrives as UTF-8.
bool ConvertWspMultipartToMimeCharset(const uint8_t* entry, size_t length, MimeEntity* out, const char* boundary);
