// Handset profiles: the XML documents handsets name by URL in a request
// header, fetched once and kept in the folder UAPROF of the program-data
// folder (UAPROF.INI [LocalProfile]: the URL, each "=" written as "\x3D",
// to the kept file's name), or picked by User-Agent from the operator's
// UAMAP.INI [UAMap] there. The readers of what a profile says (image
// size, maximum message size, colour, accepted types) and of Accept headers
// are in uaprofread.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mmsc/delivery/uaprofread.h"

// The full path of a local copy of the profile at url, fetched now (through
// [MMSC] UAProfProxy when set) when no kept copy exists; empty when there is
// none. Only http and https URLs are fetched, only a 2xx answer with a body
// of at most kMaxProfileSize octets is kept, and it is kept under the URL's
// last path piece when that is a plain file name not taken yet, else under a
// new unique name ending ".xml".
std::string GetLocalUaProfFile(const char* url);

// The path of the profile file that [UAMap] maps the User-Agent to: the
// first key in file order found in it (any case) whose file exists, else the
// first key starting with "*" whose file exists; empty when none. Values
// that are not plain file names are passed over.
std::string FindUaMapProfile(const char* user_agent);
