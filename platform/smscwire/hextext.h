// Octets as hex text and back, and the "key=value; key=value" option texts
// that the gateway hands to the SMSC client libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Two upper-case hex digits per octet.
std::string OctetsToHex(std::string_view octets);
// Hex text to octets; false (out holds the octets before the fault) on an
// odd count or a character that is not a hex digit.
bool HexToOctets(std::string_view hex, std::string* out);

// The value of key in an option text "Key=value; Key=value" (keys compared
// without regard to case, blanks around items skipped); empty when absent.
std::string OptionValue(std::string_view options, std::string_view key);

// The text of a UTF-8 string as UCS-2 big-endian octets, and back (a cut
// unit at the end is dropped).
std::string UTF8ToUCS2Octets(const std::string& text);
std::string UCS2OctetsToUTF8(std::string_view octets);
