/*
 * Decides from request text which bytes of a file to send, which page form to choose and which
 * texts may serve as numbers, codes or file names, and fills the login page. Nothing is kept
 * between calls; each result depends on the arguments alone. MmsSmsPagePath does no checking
 * itself, so a number and a code have to pass IsMmsSmsPhoneNumber and IsMmsSmsCode before they
 * reach it.
 */
#include "mmsc/connections/retrievalrules.h"

#include <cstring>
#include <utility>
#include <vector>

#include "common/templates.h"
#include "common/text.h"

namespace {

constexpr char kWmlType[] = "text/vnd.wap.wml";
constexpr char kBeginError[] = "<!@@BeginIfError@@>";
constexpr char kEndError[] = "<!@@EndIfError@@>";
constexpr size_t kTargetMax = 2048;

size_t FindNoCase(std::string_view text, const char* needle) {
  const char* at = FindNoCaseInBuffer(text.data(), needle, text.size());
  return at ? static_cast<size_t>(at - text.data()) : std::string_view::npos;
}

// The text is cut to the prefix's length first, so a match further along cannot count and the rest
// is not searched.
bool StartsNoCase(std::string_view text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text.size() >= n && FindNoCase(text.substr(0, n), prefix) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Counts matches that do not overlap. The needle must not be empty, because each step moves on by
// its length.
size_t CountNoCase(std::string_view text, const char* needle) {
  size_t n = 0;
  const size_t length = std::strlen(needle);
  for (size_t at; (at = FindNoCase(text, needle)) != std::string_view::npos; text.remove_prefix(at + length)) ++n;
  return n;
}

// Removes text[at, at + length) and the blanks and control characters
// after it.
void RemoveWithTrail(std::string* text, size_t at, size_t length) {
  // The cast below keeps bytes above 127 from comparing as negative and being removed as control
  // characters.
  size_t end = at + length;
  while (end < text->size() && static_cast<unsigned char>((*text)[end]) <= 32) ++end;
  text->erase(at, end - at);
}

}  // namespace

ByteRange ReadByteRange(std::string_view header, uint64_t size) {
  ByteRange whole;
  size_t at = 0;
  while (at < header.size() && IsBlank(header[at])) ++at;
  header.remove_prefix(at);
  if (!StartsNoCase(header, "bytes=")) return whole;
  std::string_view asked = header.substr(6);
  while (!asked.empty() && IsBlank(asked.back())) asked.remove_suffix(1);
  // Several ranges are answered with the whole file.
  if (asked.find(',') != std::string_view::npos) return whole;
  // Skips blanks even when it then returns false, so for "bytes= -5" the index already stands on
  // the "-". The value is set only on success.
  auto number = [&asked](size_t* i, uint64_t* value) {
    while (*i < asked.size() && IsBlank(asked[*i])) ++*i;
    if (*i >= asked.size() || !IsDigit(asked[*i])) return false;
    uint64_t v = 0;
    for (; *i < asked.size() && IsDigit(asked[*i]); ++*i) {
      uint64_t digit = static_cast<uint64_t>(asked[*i] - '0');
      // Sticks at UINT64_MAX instead of wrapping: an oversized first position stays past the
      // file's end, and an oversized last one is cut to size - 1.
      v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
    }
    while (*i < asked.size() && IsBlank(asked[*i])) ++*i;
    *value = v;
    return true;
  };
  size_t i = 0;
  uint64_t first = 0;
  const bool has_first = number(&i, &first);
  if (i >= asked.size() || asked[i] != '-') return whole;
  ++i;
  uint64_t last = 0;
  const bool has_last = number(&i, &last);
  // Text left after the second number, as in "1-2x", or a lone "-" makes the header count as no
  // range.
  if (i != asked.size() || (!has_first && !has_last)) return whole;
  ByteRange r;
  // From here the syntax is good, so each early return means a range that cannot be met.
  r.Kind = ByteRangeKind::Unsatisfiable;
  if (!has_first) {
    // The last n bytes.
    if (last == 0 || size == 0) return r;
    // With size 1000, "-200" gives 800 to 999. The comparison keeps the unsigned subtraction from
    // wrapping when more bytes are asked for than exist.
    first = last >= size ? 0 : size - last;
    last = size - 1;
  } else if (!has_last || last >= size) {
    // An empty file would make size - 1 wrap, so last becomes 0 and the next test refuses the
    // range.
    last = size == 0 ? 0 : size - 1;
  }
  if (first >= size || last < first) return r;
  r.Kind = ByteRangeKind::Partial;
  r.First = first;
  r.Last = last;
  return r;
}

bool AcceptNamesWml(std::string_view accept) { return FindNoCase(accept, kWmlType) != std::string_view::npos; }

// An absolute target for "/12/34" gives "12/34", and one with a host but no path gives an empty
// string. Bytes above 127 are kept.
std::string MmsSmsSiteTarget(std::string_view target) {
  if (StartsNoCase(target, "http://")) {
    target.remove_prefix(7);
    size_t slash = target.find('/');
    target.remove_prefix(slash == std::string_view::npos ? target.size() : slash);
  }
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  size_t end = 0;
  while (end < target.size() && end < kTargetMax && static_cast<unsigned char>(target[end]) >= 33) ++end;
  return std::string(target.substr(0, end));
}

bool IsMmsSmsStaticName(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find_first_of("/\\?") == std::string_view::npos;
}

// Only the order of the two names counts; quality values are not read. "text/html,
// text/vnd.wap.wml" gives HTML.
bool ChooseMmsSmsWml(std::string_view accept) {
  size_t wml = FindNoCase(accept, kWmlType);
  if (wml == std::string_view::npos) return false;
  size_t html = FindNoCase(accept, "text/html");
  return html == std::string_view::npos || wml < html;
}

bool IsMmsSmsPhoneNumber(std::string_view number) {
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return false;
  for (char c : number) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool IsMmsSmsCode(std::string_view code) {
  // The length test comes first so that the loop stays inside the view.
  if (code.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (!IsDigit(code[i])) return false;
  }
  return true;
}

bool IsMmsSmsPartName(std::string_view ref) {
  if (ref.empty() || ref.front() == '.') return false;
  for (char c : ref) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32 || c == 127) return false;
  }
  return true;
}

// The code needs at least two characters, since substr(2, 2) throws std::out_of_range on a shorter
// one.
std::string MmsSmsPagePath(std::string_view number, std::string_view code) {
  std::string_view name = number.size() > 6 ? number.substr(number.size() - 6) : number;
  std::string path;
  path.append(code.substr(0, 2));
  path += '/';
  path.append(code.substr(2, 2));
  path += '/';
  path.append(name);
  return path;
}

std::string FillMmsSmsLoginPage(std::string_view page, const std::string& error, const std::string& number,
                                const std::string& code) {
  std::string text(page);
  // sizeof counts the terminating NUL, hence the 1 taken off.
  const size_t begin_length = sizeof kBeginError - 1;
  const size_t end_length = sizeof kEndError - 1;
  for (size_t begin; (begin = text.find(kBeginError)) != std::string::npos;) {
    size_t end = text.find(kEndError, begin + begin_length);
    // A begin marker without an end marker loses only itself, so the rest of the page stays even
    // when there is no error.
    if (!error.empty() || end == std::string::npos) {
      RemoveWithTrail(&text, begin, begin_length);
      continue;
    }
    RemoveWithTrail(&text, begin, end + end_length - begin);
  }
  // With an error text the loop above removes only begin markers, so the end markers go here.
  for (size_t end; (end = text.find(kEndError)) != std::string::npos;) RemoveWithTrail(&text, end, end_length);
  const std::pair<const char*, const std::string*> tags[] = {
      {"@@ErrorMessage@@", &error}, {"@@PhoneNumber@@", &number}, {"@@Code@@", &code}};
  // Room for every tag's value escaped (at most six characters a byte).
  size_t room = text.size() + 1024;
  // Two "@@Code@@" tags and a code of four characters add 2 * 4 * 6 = 48 bytes.
  for (const auto& [tag, value] : tags) room += CountNoCase(text, tag) * value->size() * 6;
  // The zero fill ends the text, since the memcpy brings no NUL.
  std::vector<char> buffer(room + 1, '\0');
  std::memcpy(buffer.data(), text.data(), text.size());
  for (const auto& [tag, value] : tags) ReplaceTagHTML(buffer.data(), tag, value->c_str(), buffer.size());
  return std::string(buffer.data());
}

