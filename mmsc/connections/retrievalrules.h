// The rules by which message retrieval and the MMS-as-SMS site read a
// request, as pure functions over its texts: the byte range asked for, the
// page form the Accept header chooses, the site's target, number, code and
// part names, and the site's login page filled in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What a "Range:" header asks of a file of that size.
enum class ByteRangeKind {
  Whole,          // no range, not "bytes=", several ranges, or no number: the whole file with 200
  Partial,        // First..Last (inclusive) with 206
  Unsatisfiable,  // 416 with "Content-Range: bytes */<size>"
};
struct ByteRange {
  ByteRangeKind Kind = ByteRangeKind::Whole;
  uint64_t First = 0;
  uint64_t Last = 0;
};
// "bytes=a-b" (b limited to size - 1), "bytes=a-" (to the end) and
// "bytes=-n" (the last n bytes, the whole file when n is the size or more),
// the unit in any case, blanks allowed around the numbers. A first position
// at or past the size, a last one before the first, or a suffix of 0 bytes
// cannot be met.
ByteRange ReadByteRange(std::string_view header, uint64_t size);

// True when an "Accept:" value names "text/vnd.wap.wml" (any case).
bool AcceptNamesWml(std::string_view accept);

// The request target as the MMS-as-SMS site reads it: an absolute "http://" target
// without its host, every leading "/" removed, cut at the first character
// below 33, at most 2048 characters.
std::string MmsSmsSiteTarget(std::string_view target);
// True when the target names a static file of the store's top folder: not
// empty, no "/", "\" or "?", and no name starting with ".".
bool IsMmsSmsStaticName(std::string_view name);

// WML when the Accept value names "text/vnd.wap.wml" and either does not
// name "text/html" or names WML first; HTML otherwise.
bool ChooseMmsSmsWml(std::string_view accept);

// A phone number the site looks up: digits with an optional leading "+".
bool IsMmsSmsPhoneNumber(std::string_view number);
// A code whose first four characters are digits (longer codes are taken;
// only the first four count).
bool IsMmsSmsCode(std::string_view code);
// A part name: one plain file name (no separator, no control character,
// not starting with ".").
bool IsMmsSmsPartName(std::string_view ref);
// "12/34/900123" for the code 1234 and a number ending in 900123 (a number
// of six characters or fewer is its own page name).
std::string MmsSmsPagePath(std::string_view number, std::string_view code);

// The login page from its template: with an error text the block markers
// "<!@@BeginIfError@@>" and "<!@@EndIfError@@>" go (with the blanks and
// control characters after each), without one the whole block from the
// first to the end of the second; then "@@ErrorMessage@@",
// "@@PhoneNumber@@" and "@@Code@@" take the values, escaped for the page.
std::string FillMmsSmsLoginPage(std::string_view page, const std::string& error, const std::string& number,
                                const std::string& code);

