// The readers of the MMSC administration site's form posts, free of
// settings, stores and logs so that they can be tried on any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The most characters a form value gives.
inline constexpr size_t kPostValueMax = 1000;

// The value of the occurrence-th field called name (1 is the first) in a
// URL-encoded form text (a POST body or a query). Only a whole field name
// matches, compared without regard to case, at the text's start or right
// after "&", followed by "=": "Password" is never read out of
// "ConfirmPassword=". The value runs to the end of the text, a blank, "?"
// or "&"; "%" with two hexadecimal digits is that byte (a "%" without them
// stands for itself), "+" is a blank. At most size - 1 and kPostValueMax
// characters are kept; blanks and control characters at its end are
// removed. value (size bytes, at least 1) is always ended with a NUL.
// Returns true when the value is not empty.
bool ReadFormField(std::string_view text, std::string_view name, uint32_t occurrence, char* value, size_t size);

// True when a POST names another site than the one it was sent to: its
// Origin header, or else its Referer, gives a host[:port] (after "://", up
// to "/", "?" or "#") that differs, without regard to case, from the Host
// header. A request with neither header passes (clients other than
// browsers send none).
bool IsCrossSitePost(std::string_view origin, std::string_view referer, std::string_view host);

// True when the field's value may go to the debug log: names holding
// "Password" (any case) and "AuthCode" are secrets.
bool IsLoggableFormField(std::string_view name);
