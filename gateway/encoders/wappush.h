// WAP push messages: the connectionless WSP push PDU of the advanced push
// request (transaction id, PDU type 06, headers length, content type with
// its parameters and the provisioning security SEC and MAC, the WSP headers,
// the body), and the short push header block, as hexadecimal text, that goes
// in front of the service indication and loading pushes and the MMSC's
// notifications.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gateway/encoders/omaprov.h"

// Body encodings of CreateWAPPushBinary.
constexpr int kWapPushBodyHex = 1;  // hexadecimal text, two digits an octet
constexpr int kWapPushBodyXml = 2;  // an XML document compiled to WBXML
// The capacity taken when the caller gives 0.
constexpr uint32_t kWapPushDefaultCapacity = 1000;
// Room the callers give the error text.
constexpr size_t kWapPushErrorSize = 128;

// Builds the PDU into out. *out_size is the capacity on entry (0: 1000) and
// the PDU's length on return (0 on failure). The size is checked before
// anything is written: nothing is ever written past the capacity.
//   content_type: a media type, optionally ";"-separated parameters (charset,
//     type, name, filename, start, others by name); at most 499 characters of
//     each part are used.
//   encoding: kWapPushBodyHex, kWapPushBodyXml (the compiler is chosen by the
//     root element, and a textual content type becomes its WBXML form), or
//     anything else for the content as it stands.
//   application_id, extra_headers (CRLF-separated lines): may be null or empty.
//   security_key: empty for no SEC and MAC; else an IMSI, an IMSI, ":" and a
//     PIN, or a user PIN by security_type ("NETWPIN" or "USERNETWPIN", any
//     case, for the network forms; anything else is USERPIN). Never logged.
//   transaction_id: the next push transaction id of the program.
// Returns 1, or 0 with one of "Insufficient Memory to process request",
// "XML Content Not Recognised" or "Push data is too large (%u + %u + %u > %u)"
// in error.
int CreateWAPPushBinary(const char* content_type, const char* content, int encoding,
                        const char* application_id, const char* extra_headers,
                        const char* security_key, const char* security_type, char* error,
                        size_t error_size, uint8_t* out, uint32_t* out_size,
                        uint8_t transaction_id, const OmaProvSettings& provisioning);

// The MAC key of the network PIN forms: the IMSI (its first 15 characters)
// in semi-octets behind a parity nibble (9 for an odd count, 1 for even; an
// even count leaves F in the last high nibble), then the PIN characters after
// ":" as they are. Returns the key's length (at most 8 + the PIN's).
size_t PackImsiKey(const char* security_key, uint8_t* key, size_t key_size);

// The keys of [SMSGW] that shape the header block.
struct WapPushHeaderSettings {
  const char* WAPPushInitiatorURI = "";  // at most 249 characters used
  const char* WAPPushFlag = "";          // at most 49 characters used
  bool WAPPushIncludeDate = false;
};

// Appends to text (size: its buffer, cut never: nothing is appended when the
// block does not fit; returns false then) the block as upper-case
// hexadecimal: the headers length (a uintvar: two octets from 128 on), the
// content-type hex as given, the Date header when enabled (the clock's
// seconds as a Long-integer), "B1", the initiator URI and "00" when one is
// used, and "B4" and the push flag when one is used. An empty or null uri or
// flag takes the setting.
bool BuildWAPPushHeaderHex(char* text, size_t size, const char* content_type_hex, const char* uri,
                           const char* flag, const WapPushHeaderSettings& settings);
// The MMSC's form: the URI and flag always from its settings, never a Date.
bool BuildWAPPushHeaderHexMMSC(char* text, size_t size, const char* content_type_hex,
                               const char* settings_uri, const char* settings_flag);
