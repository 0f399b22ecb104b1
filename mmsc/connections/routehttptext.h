// Texts of the outbound routes' HTTP exchanges, shared by the route clients:
// a value made safe for a header line, and the reading of a peer's answer
// header (its length, a header's value, whether the peer asks to close the
// connection). Memory only, never past the length given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The value with CR, LF and NUL removed, so that it cannot add a line.
std::string HeaderLineValue(std::string_view value);

// An address in routing form: "/TYPE=PLMN" appended when it is not empty and
// holds neither "@" nor "/TYPE=" (any case).
std::string EaifRoutingForm(std::string_view address);

// Length of an answer's header block up to and including its empty line
// (CR LF or LF line ends); the whole text when it has none.
size_t AnswerHeaderLength(std::string_view text);

// The value of the first header line named name (with its colon, any case)
// after the status line, blanks skipped, up to the first control character;
// *found (may be null) tells whether there is such a line.
std::string AnswerHeaderValue(std::string_view header, std::string_view name, bool* found = nullptr);

// The peer's wish to close: an HTTP/1.0 answer unless its Connection header
// is "Keep-Alive", any other when its Connection header is "close" (any case).
bool AnswerAsksToClose(std::string_view answer);
