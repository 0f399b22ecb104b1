#include "gateway/web/request.h"

#include <cstring>

#include "common/base64.h"
#include "common/text.h"

namespace {

// Looks for the end of the header block from position from on. A byte at or
// past length is not there yet. With receiving set, the text is still
// arriving: NULs met on the way become blanks, and a test that needs a byte
// that has not arrived stops the scan (*resume says where to look again);
// otherwise the text ends at its first NUL and the byte past the end counts
// as the NUL it is. Returns the header length, 0 when the block is not
// complete.
uint32_t ScanHeaderEnd(char* t, uint32_t length, uint32_t from, bool receiving, uint32_t* resume) {
  uint32_t i = from;
  auto blank = [&](uint32_t k) {
    if (receiving && t[k] == '\0') t[k] = ' ';
    return t[k] == ' ' || t[k] == '\r';
  };
  for (; i + 1 < length; ++i) {
    if (t[i] == '\0') {
      if (!receiving) break;
      t[i] = ' ';
    }
    if (t[i] != '\n') continue;
    uint32_t j = i + 1;
    if (t[j] == '\r') {
      if (j + 1 >= length && receiving) {
        *resume = i;
        return 0;
      }
      // LF CR followed by anything but LF is read as LF LF.
      if (t[j + 1] != '\n') t[j] = '\n';
    }
    while (j < length && t[j] != '\n' && blank(j)) ++j;
    if (j >= length) {
      if (receiving) {
        *resume = i;
        return 0;
      }
      continue;
    }
    if (t[j] == '\n') return j + 1;
  }
  *resume = i;
  return 0;
}

}  // namespace

uint32_t GetRequestHeaderLength(char* text) {
  if (!text) return 0;
  uint32_t length = static_cast<uint32_t>(strlen(text));
  uint32_t resume = 0;
  uint32_t header = ScanHeaderEnd(text, length, 0, false, &resume);
  return header ? header : length;
}

char* GetRequestBody(char* text) {
  if (!text) return nullptr;
  uint32_t resume = 0;
  uint32_t header = ScanHeaderEnd(text, static_cast<uint32_t>(strlen(text)), 0, false, &resume);
  return header ? text + header : nullptr;
}

const char* FindRequestHeader(const char* text, const char* name) {
  if (!text || !name || !*name) return nullptr;
  size_t n = strlen(name);
  const char* end = text + strlen(text);
  const char* p = text;
  while ((p = FindNoCaseInBuffer(p, name, static_cast<size_t>(end - p))) != nullptr) {
    if (p == text || static_cast<unsigned char>(p[-1]) < 0x20) return p + n;
    ++p;
  }
  return nullptr;
}

namespace {

// Copies a header value after its blanks: at most 100 characters, up to a
// control character (and, with stop_at_blank, a blank).
void CopyHeaderValue(const char* text, const char* name, bool stop_at_blank, char* out) {
  out[0] = '\0';
  const char* p = FindRequestHeader(text, name);
  if (!p) return;
  p = SkipBlanks(p);
  size_t n = 0;
  while (n < kHeaderValueSize - 1) {
    unsigned char c = static_cast<unsigned char>(p[n]);
    if (c < 0x20 || (stop_at_blank && c == ' ')) break;
    out[n] = p[n];
    ++n;
  }
  out[n] = '\0';
}

}  // namespace

void GetUserAgentHeader(const char* text, char* out) { CopyHeaderValue(text, "User-agent:", false, out); }

void GetHostHeader(const char* text, char* out) { CopyHeaderValue(text, "Host:", true, out); }

void GetBasicCredentials(const char* text, char* user, char* password) {
  user[0] = '\0';
  password[0] = '\0';
  const char* p = FindRequestHeader(text, "Authorization:");
  if (!p) return;
  p = SkipBlanks(p);
  if (FindNoCaseInBuffer(p, "Basic", strnlen(p, 5)) != p) return;
  p = SkipBlanks(p + 5);
  char encoded[kCredentialSize];
  size_t n = 0;
  while (n < kCredentialSize - 1 && static_cast<unsigned char>(p[n]) >= 0x20) {
    encoded[n] = p[n];
    ++n;
  }
  encoded[n] = '\0';
  char decoded[kCredentialSize];
  Base64DecodeString(encoded, decoded, sizeof decoded);
  char* colon = strchr(decoded, ':');
  if (colon) {
    *colon = '\0';
    CopyBounded(password, colon + 1, kCredentialSize);
  }
  CopyBounded(user, decoded, kCredentialSize);
}

int IsBrowserRequest(const char* text) {
  char agent[kHeaderValueSize];
  GetUserAgentHeader(text, agent);
  return FindNoCase(agent, "Mozilla") ? 1 : 0;
}
