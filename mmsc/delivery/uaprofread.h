// The readers of a handset profile's text (image size, numbers, colour,
// list items) and of a request's Accept headers. They read any text, of any
// length, without going past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Accept lists hold at most this many types.
inline constexpr size_t kMaxAcceptItems = 1000;
// A profile larger than this is neither kept nor read.
inline constexpr size_t kMaxProfileSize = 1u << 20;

// The URL as a key of [LocalProfile]: every "=" as the four characters
// "\x3D".
std::string EscapeProfileKey(const std::string& url);

// Where the value of a property starts: after the first occurrence (any
// case) of name followed by ">" and the white space after it (codes 1 to
// 32); npos when the property is absent.
size_t ProfileValueStart(const std::string& profile, const char* name);

// The image size: with scale_to_screen "ScreenSize" first and
// "MmsMaxImageResolution" second, else the other way round; the second is
// read only when the first does not give both numbers ("<w>x<h>").
void GetProfileImageResolution(const std::string& profile, bool scale_to_screen, uint32_t* width,
                               uint32_t* height);

// Decimal digits at the start of the property's value, saturating at the
// largest 32-bit number; 0 when absent.
uint32_t ProfileNumber(const std::string& profile, const char* name);

// False only when the property "ColorCapable" says "N..." (any case).
bool ProfileColourCapable(const std::string& profile);

// 1 when a closing tag of the property (name without ">") starts at pos:
// "</" and the name, or "</", a namespace prefix ending in ":" and the name.
int IsProfileEndTag(const char* pos, const char* end, const char* name);

// Appends the items of the list property name (without ">") to list while
// it holds fewer than kMaxAcceptItems: the texts between the tags inside it
// (each at most 2047 characters), up to its closing tag. tag names the
// caller in the debug lines.
void ReadProfileListItems(const std::string& profile, const char* name, std::vector<std::string>* list,
                          const char* tag);

// Appends the types of every "Accept:" header of the request's header block
// (up to its blank line) while the list holds fewer than max_count items:
// parameters after ";" skipped, items at most 500 characters, folded lines
// followed.
void ParseAcceptHeaderToArray(const char* request, size_t length, std::vector<std::string>* list,
                              size_t max_count);
