// The header fields of an MMS PDU (MMS encapsulation 1.0 to 1.3, WSP value
// encoding) as text header lines, the form in which applications read the
// headers of a received MMS ("MMS-version: 1.2", "Subject: ...",
// "Content-type: application/vnd.wap.multipart.related; type=...").
#pragma once

#include <cstdint>
#include <string>

// Appends one line (label, value, CR LF) per field of the block, in the
// block's order, up to and including the Content-type field, after which
// nothing is read. A field in a form that it does not take, an enumerated
// value that is not listed (except where a number is written instead) and a
// binary field name write nothing. Every read stays inside the block: a
// length, uintvar or text that runs past its end ends the walk, and the lines
// before it remain. A value is cut at its first CR or LF, so no value starts
// a line of its own.
void DecodeMMSHeadersToText(const uint8_t* block, uint32_t length, std::string* out);
