// The body parts of an MMS PDU: the multipart entries after the header
// fields (a count, then for each part its header length, data length, header
// fields and data), with what a receiver needs of each part's headers to
// store it as a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// What one body part says of itself. Texts are cut at their first CR or LF
// and at the sizes below; data points into the PDU.
struct MmsBodyPart {
  uint32_t number = 0;       // counting from 1
  std::string content_type;  // the media type (511 characters at most)
  std::string charset;       // its charset parameter's name; empty when none or unknown
  // The name parameter of the content type, the last Content-Location (as
  // text), the last Content-ID as it came and the first one (263 and 1023
  // characters at most).
  std::string name_parameter;
  std::string content_location;
  std::string content_id;
  std::string first_content_id;
  // The part's "X-" headers, each as "name: value" and a LF (2048 characters
  // at most in all, each header at most 1023).
  std::string extension_headers;
  const uint8_t* data = nullptr;
  uint32_t data_length = 0;
};

// Calls visit for each body part of the PDU in order, until visit returns
// false or the parts end. The header fields are passed as name and value
// pairs up to Content-Type; the walk ends (the parts before remain visited)
// where a length or uintvar runs past the PDU's end or a part's lengths add
// up past it, and every part moves the position on. Returns the number of
// parts visited.
uint32_t WalkMMSBodyParts(const uint8_t* pdu, uint32_t length,
                          const std::function<bool(const MmsBodyPart&)>& visit);

// Where the body starts (the octet after the Content-Type field's value), or
// null when the header fields end, or run past the end, before a
// Content-Type field.
const uint8_t* FindMMSBody(const uint8_t* pdu, uint32_t length);
