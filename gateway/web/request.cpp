#include "gateway/web/request.h"

#include <cstring>

#include "common/base64.h"
#include "common/text.h"

namespace {

// The length of the header block of the NUL-terminated text t of length
// bytes (its blank line included), 0 when it has none. An LF followed by CR
// and anything but LF is read as LF LF (the CR is turned into an LF).
uint32_t ScanHeaderEnd(char* t, uint32_t length) {
  for (uint32_t i = 0; i + 1 < length; ++i) {
    // The next LF at once: the parameter routines call this for every
    // parameter they look up.
    const void* lf = memchr(t + i, '\n', length - 1 - i);
    if (!lf) return 0;
    i = static_cast<uint32_t>(static_cast<const char*>(lf) - t);
    uint32_t j = i + 1;
    if (t[j] == '\r' && t[j + 1] != '\n') t[j] = '\n';
    while (j < length && (t[j] == ' ' || t[j] == '\r')) ++j;
    if (j < length && t[j] == '\n') return j + 1;
  }
  return 0;
}

}  // namespace

uint32_t GetRequestHeaderLength(char* text) {
  if (!text) return 0;
  uint32_t length = static_cast<uint32_t>(strlen(text));
  uint32_t header = ScanHeaderEnd(text, length);
  return header ? header : length;
}

char* GetRequestBody(char* text) {
  if (!text) return nullptr;
  uint32_t header = ScanHeaderEnd(text, static_cast<uint32_t>(strlen(text)));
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
