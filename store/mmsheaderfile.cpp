/*
 * Writes and reads the labelled part lines of a stored message's header file.
 * FormatMmsContentLocation builds a location value, AppendMmsHeaderFileLine puts it behind its
 * label as one line, and ParseMmsContentLocation splits the value, without its label, again. No
 * state is kept between calls.
 */
#include "store/mmsheaderfile.h"

#include "common/text.h"

const char* MmsHeaderFileLabel(MmsHeaderFileLine line) {
  switch (line) {
    case MmsHeaderFileLine::ContentLocation:
      return "X-QorMMS-Content-Location: ";
    case MmsHeaderFileLine::ContentID:
      return "X-QorMMS-Content-ID: ";
    case MmsHeaderFileLine::ContentHeader:
      return "X-QorMMS-Content-Header: ";
  }
  return "";
}

void AppendMmsHeaderFileLine(std::string* text, MmsHeaderFileLine line, const std::string& value) {
  *text += MmsHeaderFileLabel(line);
  // The length 3 is needed: without it the set would end before the NUL. When none is found, the
  // whole value is appended.
  size_t end = value.find_first_of(std::string("\r\n\0", 3));
  text->append(value, 0, end);
  *text += "\r\n";
}

std::string FormatMmsContentLocation(const std::string& id, const std::string& file,
                                     const std::string& content_type, const std::string& charset) {
  std::string value = id + "/" + file;
  if (!content_type.empty()) {
    value += ";" + content_type;
    // Written only behind a content type, since the parser takes whatever follows the first ";" as
    // the type.
    if (!charset.empty()) value += ";charset=" + charset;
  }
  return value;
}

int ParseMmsContentLocation(const std::string& value, MmsContentLocation* out) {
  *out = MmsContentLocation();
  size_t separator = value.find_first_of("/\\");
  if (separator == std::string::npos || separator == 0) return 0;
  out->id = value.substr(0, separator);
  size_t semicolon = value.find(';', separator + 1);
  out->file = value.substr(separator + 1, semicolon == std::string::npos ? std::string::npos
                                                                           : semicolon - separator - 1);
  if (semicolon != std::string::npos) {
    std::string rest = value.substr(semicolon + 1);
    size_t charset = std::string::npos;
    // Other parameters stay with the type: "text/plain;name=a;charset=utf-8" gives
    // "text/plain;name=a" and "utf-8". The 9 below is the length of ";charset=".
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == ';' && TextStartsWithNoCase(rest.c_str() + i + 1, "charset=")) {
        charset = i;
        break;
      }
    }
    out->content_type = rest.substr(0, charset);
    if (charset != std::string::npos) out->charset = rest.substr(charset + 9);
  }
  // On a missing file name the fields read so far stay filled in, so callers must go by the
  // result.
  return out->file.empty() ? 0 : 1;
}
