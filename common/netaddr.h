// IPv4 address texts: telling a dotted address (or an address pattern with
// '*' parts) from a host name, and writing it in one canonical form.
#pragma once

#include <cstddef>

// 1 when text is an IPv4 address or address pattern: after an optional ':'
// and port number are split off and the blanks around each are removed, at
// most four parts separated by '.', each decimal digits (at most 256, where
// 256 stands for '*') or '*', the first part not 0, and nothing else. The
// text (a buffer of size bytes) is then rewritten in place as the four parts
// in decimal joined by '.' (a missing part as 0, '*' as '*'), followed by
// ":%d" with the port when the port is not 0.
//
// 0 for anything else, a host name for instance, and also when the port is
// not a number from 0 to 65535 or the canonical form does not fit in size;
// the text is then left as it was.
int NormalizeIPAddress(char* text, size_t size);
