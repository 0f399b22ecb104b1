#include "gateway/web/params.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/text.h"
#include "gateway/web/request.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "store/queuedirs.h"

namespace {

constexpr size_t kMaxParameterName = 1023;

// The two places a parameter is looked for.
struct RequestRegions {
  const char* line;       // the request line
  const char* line_end;   // its first control character
  const char* body;       // just past the header block
  const char* body_end;   // the NUL that ends the text
};

RequestRegions FindRegions(char* request) {
  RequestRegions r;
  uint32_t header = GetRequestHeaderLength(request);
  r.line = request;
  r.line_end = request;
  while (static_cast<unsigned char>(*r.line_end) >= 0x20) ++r.line_end;
  if (r.line_end > request + header) r.line_end = request + header;
  r.body = request + header;
  r.body_end = r.body + strlen(r.body);
  return r;
}

bool CountsInRequestLine(const char* at, const char* start) {
  if (at == start) return true;
  char c = at[-1];
  return c == '/' || c == '\\' || c == '?' || c == '&';
}

bool CountsInBody(const char* at, const char* start) {
  if (at == start) return true;
  return at[-1] == '?' || at[-1] == '&';
}

// The n-th (from 1) match of pattern: in the request line where the
// character before allows it, then in the body, where all matches count
// unless body_rule asks for the same kind of rule there. *in_body tells where
// it was found.
const char* FindMatch(const RequestRegions& r, const char* pattern, uint32_t n, bool body_rule,
                      bool* in_body) {
  if (n == 0) n = 1;
  *in_body = false;
  const char* p = r.line;
  while (p < r.line_end) {
    const char* at = FindNoCaseInBuffer(p, pattern, static_cast<size_t>(r.line_end - p));
    if (!at) break;
    if (CountsInRequestLine(at, r.line) && --n == 0) return at;
    p = at + 1;
  }
  *in_body = true;
  p = r.body;
  while (p < r.body_end) {
    const char* at = FindNoCaseInBuffer(p, pattern, static_cast<size_t>(r.body_end - p));
    if (!at) break;
    if ((!body_rule || CountsInBody(at, r.body)) && --n == 0) return at;
    p = at + 1;
  }
  return nullptr;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Decodes a value from p (ending at end at the latest) into value: up to
// "?", "&", max characters or, with blank_ends, a blank; then trims it.
void CopyValue(const char* p, const char* end, bool blank_ends, char* value, size_t max) {
  size_t n = 0;
  while (p < end && n < max) {
    char c = *p;
    if (c == '\0' || c == '?' || c == '&' || (blank_ends && c == ' ')) break;
    if (c == '%' && p + 2 < end && IsHex(p[1]) && IsHex(p[2])) {
      value[n++] = static_cast<char>(HexDigitValue(p[1]) * 16 + HexDigitValue(p[2]));
      p += 3;
      continue;
    }
    value[n++] = c == '+' ? ' ' : c;
    ++p;
  }
  value[n] = '\0';
  TrimRight(value);
}

// "name=" with the name cut to 1023 characters.
std::string Pattern(const char* name) {
  std::string pattern(name ? name : "", name ? strnlen(name, kMaxParameterName) : 0);
  pattern += '=';
  return pattern;
}

int ReadParameter(char* request, const char* name, uint32_t n, bool body_rule, char* value, size_t size) {
  if (!value || size == 0) return 0;
  value[0] = '\0';
  if (!request || !name) return 0;
  RequestRegions r = FindRegions(request);
  std::string pattern = Pattern(name);
  bool in_body = false;
  const char* at = FindMatch(r, pattern.c_str(), n, body_rule, &in_body);
  if (!at) return 0;
  const char* end = in_body ? r.body_end : r.line_end;
  CopyValue(at + pattern.size(), end, !in_body, value, size - 1);
  return 1;
}

int ReadBodyParameter(char* request, const char* name, uint32_t n, char* value, size_t max) {
  if (!value) return 0;
  value[0] = '\0';
  if (!request || !name) return 0;
  if (n == 0) n = 1;
  RequestRegions r = FindRegions(request);
  std::string pattern = Pattern(name);
  const char* p = r.body;
  const char* at = nullptr;
  while (n-- > 0) {
    at = p < r.body_end ? FindNoCaseInBuffer(p, pattern.c_str(), static_cast<size_t>(r.body_end - p)) : nullptr;
    if (!at) return 0;
    p = at + 1;
  }
  CopyValue(at + pattern.size(), r.body_end, true, value, max);
  return value[0] != '\0' ? 1 : 0;
}

}  // namespace

int GetRequestParameter(char* request, const char* name, char* value, size_t size) {
  return ReadParameter(request, name, 1, true, value, size);
}

int GetRequestParameterN(char* request, const char* name, uint32_t n, char* value, size_t size) {
  return ReadParameter(request, name, n, false, value, size);
}

int GetRequestParameterName(char* request, const char* prefix, uint32_t n, char* name, size_t size) {
  if (!name || size == 0) return 0;
  name[0] = '\0';
  if (!request || !prefix || !*prefix) return 0;
  RequestRegions r = FindRegions(request);
  bool in_body = false;
  const char* at = FindMatch(r, prefix, n, false, &in_body);
  if (!at) return 0;
  const char* end = in_body ? r.body_end : r.line_end;
  CopyBoundedN(name, at, static_cast<size_t>(end - at), size);
  for (char cut : {'=', '?', '&'}) {
    if (char* c = strchr(name, cut)) *c = '\0';
  }
  return name[0] != '\0' ? 1 : 0;
}

int GetBodyParameter(char* request, const char* name, char* value, size_t max) {
  return ReadBodyParameter(request, name, 1, value, max);
}

int GetBodyParameterN(char* request, const char* name, uint32_t n, char* value, size_t max) {
  return ReadBodyParameter(request, name, n, value, max);
}

void GetBaseFileName(const char* path, char* out, size_t out_size) { GetFileNamePart(path, out, out_size); }

// ---- Multipart forms ----------------------------------------------------------

namespace {

constexpr char kMultipartTag[] = "ParseMultipart";
constexpr size_t kMaxBoundary = 200;
// The rewritten request is logged up to this many characters.
constexpr size_t kMaxLoggedRequest = 16383;

// A header value as the boundary is read: white space and one double quote
// skipped, then at most 200 characters up to a control character or a double
// quote (blanks and ";" belong to it).
std::string ReadHeaderValue(const char* p, const char* end) {
  while (p < end && *p != '\0' && static_cast<unsigned char>(*p) <= 32) ++p;
  if (p < end && *p == '"') ++p;
  std::string value;
  while (p < end && value.size() < kMaxBoundary && static_cast<unsigned char>(*p) >= 0x20 && *p != '"') {
    value += *p++;
  }
  return value;
}

// The first "name=" of a part header that is a parameter of its own, not
// the end of a longer one such as "filename=".
const char* FindNameParameter(const char* p, const char* end) {
  while (p < end) {
    const char* at = FindNoCaseInBuffer(p, "name=", static_cast<size_t>(end - p));
    if (!at) return nullptr;
    unsigned char before = at > p ? static_cast<unsigned char>(at[-1]) : ' ';
    bool word = (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
                (before >= '0' && before <= '9') || before == '_' || before == '-';
    if (!word) return at + 5;
    p = at + 1;
  }
  return nullptr;
}

// The end of a header block from p on: an LF, an optional CR, an LF. Returns
// the position just past it, or null.
const char* FindBlankLine(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p != '\n') continue;
    if (p + 1 < end && p[1] == '\n') return p + 2;
    if (p + 2 < end && p[1] == '\r' && p[2] == '\n') return p + 3;
  }
  return nullptr;
}

// One part of the form.
struct FormPart {
  const char* header;
  const char* header_end;
  const char* data;
  const char* data_end;
};

// The stored name of an uploaded file: its base name, made safe for a path.
// Empty when the base name is empty.
std::string UploadName(const std::string& file_name) {
  char base[kMaxBoundary + 1];
  GetBaseFileName(file_name.c_str(), base, sizeof base);
  if (!base[0]) return std::string();
  char safe[kMaxBoundary + 1];
  MakePathSafeName(base, safe, sizeof safe);
  return safe;
}

// A field's data as a form value: leading characters 1 to 32 skipped, blank
// as "+", and "+", "&", "?" and "%" percent-encoded so that they stay data
// (a "%" left alone would be read back as the start of an escape).
void AppendFieldValue(std::string* out, const char* p, const char* end) {
  while (p < end && *p != '\0' && static_cast<unsigned char>(*p) <= 32) ++p;
  for (; p < end; ++p) {
    switch (*p) {
      case ' ': *out += '+'; break;
      case '+': *out += "%2B"; break;
      case '&': *out += "%26"; break;
      case '?': *out += "%3F"; break;
      case '%': *out += "%25"; break;
      default: *out += *p; break;
    }
  }
}

// The request text for the debug log: the values of password parameters and
// of the Authorization header replaced by stars.
std::string MaskedForLog(const char* text, size_t length) {
  std::string out(text, length < kMaxLoggedRequest ? length : kMaxLoggedRequest);
  size_t at = 0;
  const char* found;
  while ((found = FindNoCaseInBuffer(out.c_str() + at, "Password=", out.size() - at)) != nullptr) {
    size_t from = static_cast<size_t>(found - out.c_str()) + 9;
    size_t to = from;
    while (to < out.size() && out[to] != '&' && out[to] != ' ' && out[to] != '?' &&
           static_cast<unsigned char>(out[to]) >= 0x20) {
      ++to;
    }
    out.replace(from, to - from, "*****");
    at = from + 5;
  }
  at = 0;
  while ((found = FindNoCaseInBuffer(out.c_str() + at, "Authorization:", out.size() - at)) != nullptr) {
    size_t from = static_cast<size_t>(found - out.c_str()) + 14;
    size_t to = from;
    while (to < out.size() && static_cast<unsigned char>(out[to]) >= 0x20) ++to;
    out.replace(from, to - from, " *****");
    at = from + 6;
  }
  return out;
}

}  // namespace

void ParseMultipart(char** request, uint32_t* length, std::vector<MultipartUpload>* uploads) {
  if (uploads) uploads->clear();
  if (!request || !*request || !length) return;
  char* req = *request;
  uint32_t len = *length;

  // The body starts after the header block, past any leading white space.
  const char* blank = FindBlankLine(req, req + len);
  uint32_t body = blank ? static_cast<uint32_t>(blank - req) : len;
  while (body < len && static_cast<unsigned char>(req[body]) < '!') ++body;

  char saved = req[body];
  req[body] = '\0';
  bool multipart = (FindNoCase(req, "multipart/form-data") || FindNoCase(req, "multipart\\form-data")) &&
                   FindNoCase(req, "boundary=");
  if (!multipart) {
    req[body] = saved;
    return;
  }
  const char* after = FindAfterNoCase(req, "boundary=");
  std::string boundary = ReadHeaderValue(after, req + body);
  req[body] = saved;
  if (boundary.empty()) {
    // Nothing can be told apart: the request carries no body parameters.
    req[body] = '\0';
    *length = body;
    return;
  }

  // Parts lie between two occurrences of the boundary.
  const char* end = req + len;
  std::vector<FormPart> parts;
  const char* at = FindInBuffer(req + body, boundary.c_str(), len - body);
  while (at) {
    const char* start = at + boundary.size();
    const char* next = start < end ? FindInBuffer(start, boundary.c_str(), static_cast<size_t>(end - start)) : nullptr;
    if (!next) break;
    const char* data_end = next;
    if (data_end - start >= 2 && data_end[-2] == '-' && data_end[-1] == '-') data_end -= 2;
    if (data_end - start >= 2 && data_end[-2] == '\r' && data_end[-1] == '\n') data_end -= 2;
    FormPart part;
    part.header = start;
    const char* header_end = FindBlankLine(start, data_end);
    part.header_end = header_end ? header_end : data_end;
    part.data = part.header_end;
    part.data_end = data_end;
    parts.push_back(part);
    at = next;
  }

  // Files first, then the fields, from the original bytes: the rewritten body
  // is built apart and never runs over parts still to be read.
  std::string fields;
  for (const FormPart& part : parts) {
    std::string file_name;
    if (const char* f = FindNoCaseInBuffer(part.header, "filename=", static_cast<size_t>(part.header_end - part.header))) {
      file_name = ReadHeaderValue(f + 9, part.header_end);
    }
    const char* n = FindNameParameter(part.header, part.header_end);
    std::string name = n ? ReadHeaderValue(n, part.header_end) : std::string();
    if (name.empty()) continue;
    // A file is kept aside under a name of its own, to be stored only when
    // the request, once its checks have passed, reads that field.
    std::string stored;
    if (!file_name.empty()) {
      std::string base = UploadName(file_name);
      if (!base.empty()) {
        char unique[16];
        std::snprintf(unique, sizeof unique, "%08X-", NextUniqueId());
        stored = unique + base;
        if (uploads) {
          uploads->push_back(MultipartUpload{name, stored,
                                             std::string(part.data, static_cast<size_t>(part.data_end - part.data))});
        }
      }
    }
    fields += name;
    fields += '=';
    size_t value_start = fields.size();
    if (!file_name.empty()) {
      fields += stored;
    } else {
      AppendFieldValue(&fields, part.data, part.data_end);
    }
    while (fields.size() > value_start && static_cast<unsigned char>(fields.back()) <= 32) fields.pop_back();
    fields += '&';
  }

  // The rewritten body replaces the old one; the block grows when needed.
  size_t total = static_cast<size_t>(body) + fields.size();
  if (total > UINT32_MAX - 1) total = body;  // cannot happen within the request limit
  if (total > len) {
    char* bigger = static_cast<char*>(GWrealloc(req, total + 1));
    if (!bigger) {
      DebugLog(kMultipartTag, "Out of memory");
      req[body] = '\0';
      *length = body;
      return;
    }
    req = bigger;
    *request = req;
  }
  memcpy(req + body, fields.data(), total - body);
  req[total] = '\0';
  *length = static_cast<uint32_t>(total);

  DebugLog(kMultipartTag, MaskedForLog(req, total).c_str());
}

int StoreMultipartUpload(const std::vector<MultipartUpload>& uploads, const char* field) {
  int stored = 0;
  for (const MultipartUpload& upload : uploads) {
    if (!field || CompareTextNoCase(upload.Field.c_str(), field) != 0) continue;
    char folder[OXELACCT_PATH_SIZE];
    if (!GetPrivateDataDirectory(folder)) return stored;
    std::string path = std::string(folder) + kTempFolder + "/";
    CreateFolders(path.c_str(), false);
    path += upload.StoredName;
    // The name is this request's own: a file that has it already is never
    // replaced.
    if (WriteFileCreateNew(path.c_str(), upload.Data.data(), upload.Data.size())) {
      ++stored;
    } else {
      DebugLogFormat(kMultipartTag, "Unable to store uploaded file %s", path.c_str());
    }
  }
  return stored;
}

// ---- Writing parameters and header lines ----------------------------------------

void WriteRequestParameters(int fd, char* request, const char* names) {
  if (!names) return;
  constexpr size_t kValueSize = 8192;
  constexpr size_t kLineSize = 8704;
  char* value = static_cast<char*>(GWmalloc(kValueSize));
  char* line = static_cast<char*>(GWmalloc(kLineSize));
  if (value && line) {
    for (const char* name = names; *name; name += strlen(name) + 1) {
      if (!GetRequestParameter(request, name, value, kValueSize) || !value[0]) continue;
      // A line break in the value would start a key of its own.
      char* w = value;
      for (const char* r = value; *r; ++r) {
        if (*r != '\r' && *r != '\n') *w++ = *r;
      }
      *w = '\0';
      line[0] = '\0';
      AppendBounded(line, name, kLineSize);
      AppendBounded(line, "=", kLineSize);
      AppendBounded(line, value, kLineSize);
      WriteFileString(fd, line);
      WriteFileString(fd, "\r\n");
    }
  }
  GWfree(value);
  GWfree(line);
}

void AppendHeaderLine(char* text, const char* line, size_t size) {
  if (!text || size == 0) return;
  size_t n = strnlen(text, size);
  if (n > 0 && n < size && text[n - 1] != '\n' && text[n - 1] != '\r') AppendBounded(text, "\r\n", size);
  AppendBounded(text, line, size);
}

void AddHeaderLineOnce(char* text, const char* line, size_t size) {
  if (!text || !line) return;
  constexpr size_t kMaxName = 499;
  size_t name_length = strcspn(line, ":");
  name_length = line[name_length] == ':' ? name_length + 1 : name_length;
  if (name_length > kMaxName) name_length = kMaxName;
  // Lines are runs of characters from 0x20 up, between runs of control
  // characters.
  const char* p = text;
  while (*p) {
    while (*p && static_cast<unsigned char>(*p) < 0x20) ++p;
    if (!*p) break;
    const char* start = p;
    while (static_cast<unsigned char>(*p) >= 0x20) ++p;
    if (static_cast<size_t>(p - start) >= name_length && name_length > 0 &&
        FindNoCaseInBuffer(start, std::string(line, name_length).c_str(), name_length) == start) {
      return;
    }
  }
  AppendHeaderLine(text, line, size);
}
