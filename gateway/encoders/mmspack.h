// The MMS compiler's two pure steps: reading the text of an MMS header file
// (header lines such as "X-MMS-Priority: High" or "Subject: =?utf-8?Q?...?=",
// then one group of "X-QorMMS-Content-*" lines per body part) and encoding
// what it says, with the parts' octets, as an MMS PDU (MMS encapsulation,
// WSP value encoding). Neither touches a file: the program that runs them
// (tools/oxelpack) reads the file, finds the parts and writes the PDU.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One header line as the file gave it (name without its colon, value with
// the blanks around it removed).
struct MmsPackField {
  std::string name;
  std::string value;
};

// One body part of the file.
struct MmsPackPart {
  std::string location;      // as written, relative to the header file's folder
  std::string content_type;  // the media type after the location, empty when none
  std::string charset;       // its charset parameter, empty when none
  std::string content_id;    // the part's Content-ID line, empty when none
  std::vector<MmsPackField> headers;  // its "X-" header lines
};

struct MmsPackFile {
  std::vector<MmsPackField> fields;  // in the file's order
  std::vector<MmsPackPart> parts;    // in the file's order
};

// Reads the text of a header file. Lines end in CR LF or LF; blank lines are
// passed over; a line without ":", with an empty name or with a control
// character other than a tab is an error; a
// Content-ID or Content-Header line before the first part's location, a
// location without a path and a part header that is no "X-" header are
// errors; lines of the gateway's own ("X-QorMMS-" and another name) are
// passed over. On an error returns false with its line number in *error.
bool ReadMmsPackFile(std::string_view text, MmsPackFile* out, std::string* error);

// The name a part travels under: what follows the last "/" or "\" of its
// location.
std::string MmsPackPartName(const MmsPackPart& part);

// Encodes the PDU. part_data[i] holds the octets of file.parts[i], whose
// content type must be set. The header fields go in the order Message-type,
// Transaction-id, MMS-version (Auto, or none given: the lowest version that
// knows every field written), then the others in the file's order, a
// Content-Type last when the message has parts or is a send request or a
// retrieved message. The body is multipart.related with the SMIL part first
// and named as its start when the message has a SMIL part, else
// multipart.mixed. Returns false with a reason in *error on a line whose
// value its field does not take, a field that header files cannot give, a
// missing message type, or a PDU over max_length octets.
bool EncodeMmsPack(const MmsPackFile& file, const std::vector<std::string>& part_data, std::vector<uint8_t>* pdu,
                   std::string* error, size_t max_length = 64u << 20);

// The seconds since 1970 of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"),
// false when the text is not one.
bool ParseMmsHttpDate(std::string_view text, int64_t* seconds);
// The seconds since 1970 of a mail date as mail header lines carry it
// ("Thu, 17 Dec 2026 22:07:53 +0100", weekday and seconds optional, zone
// GMT, UT, UTC, Z or a numeric offset, a closing comment allowed), false
// when the text is not one. Header files copy a mail's Date line as it is.
bool ParseMmsMailDate(std::string_view text, int64_t* seconds);
