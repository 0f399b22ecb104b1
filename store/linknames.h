// A link's settings live in its own section of SMSGW.INI, named after the
// link in section form: a plain name (a GSM modem) gets the prefix
// "Modem - " (names of the other kinds, "SMPP - ", "HTTP - ", "UCP - ",
// "CIMD - ", "IPModem - " and "SDKLink - ", keep their own), and the brackets of a name, which would end the section header,
// are written as the escapes "\x5B" and "\x5D".
#pragma once

#include <cstddef>

// The section name of a link. out may be the same buffer as name; the result
// is cut to out_size - 1 characters (an escape is never split).
void LinkNameToSection(const char* name, char* out, size_t out_size);

// The link name of a section name: the escapes turned back into brackets; the
// prefix stays. out may be the same buffer as section.
void SectionToLinkName(const char* section, char* out, size_t out_size);
