// The names that every MMS and WSP codec of the MMSC shares: charset numbers
// to names, WSP well-known content-type codes to media types and back, and a
// whole WSP Content-Type value, parameters included, rendered as MIME header
// text. Pure routines: no file, setting or clock.
//
// The names come from the encoders library's tables (one table for both
// programs); this module only sets how far the MMSC reads them.
#pragma once

#include <cstddef>
#include <cstdint>

// The name of an IANA MIBenum of the fifteen the system knows, else
// "unknown". Returns out.
char* GetCharsetName(uint32_t mib_enum, char* out, size_t out_size);

// The media type of the low 7 bits of a code octet (0x9E and 0x1E both give
// "image/jpeg"), for the codes 0x00 to 0x4B; "application/unknown" for any
// other. Returns out.
char* GetWspContentTypeName(uint8_t code, char* out, size_t out_size);

// The code of a media type, compared without regard to case, for the codes
// 0x00 to 0x46 only: 255 for any other text, the OMA download and DRM types
// (0x47 to 0x4B) included, since the phones this system serves do not know
// their codes.
uint8_t GetWspContentTypeCode(const char* media_type);

// Renders the Content-Type value that follows the field octet at field
// (which is not looked at) as MIME header text without the "Content-Type: "
// name: the media type, then each parameter as "; name=value" in its order,
// text values without quotes. Nothing at or past end is read; a value whose
// length runs past end ends at end. The output is cut to out_size (each
// parameter is rendered within 500 characters first). Returns the length
// written.
size_t DecodeWspContentType(const uint8_t* field, const uint8_t* end, char* out, size_t out_size);
