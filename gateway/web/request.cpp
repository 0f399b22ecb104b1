#include "gateway/web/request.h"

#include <cerrno>
#include <cstring>

#include "common/base64.h"
#include "common/debuglog.h"
#include "common/heap.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/text.h"

WebRequestLimits RequestLimits;

namespace {

constexpr char kReadTag[] = "ProcessRead";
constexpr char kContentLength[] = "Content-length:";
constexpr uint32_t kContentLengthName = sizeof kContentLength - 1;
// Through TLS the socket's count is of encrypted bytes, so at least this
// much plaintext is asked for at a time.
constexpr uint32_t kTlsReadChunk = 1024;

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

// What is known so far of a request that is still arriving, so that each
// new piece costs a look at the new bytes only.
struct RequestScan {
  uint32_t header_from = 0;     // where the header scan goes on
  uint32_t header_length = 0;   // 0 until the blank line is found
  uint32_t text_end = 0;        // the first NUL of the body, or what has arrived
  bool text_end_final = false;  // a NUL of the body was found
  uint32_t search_from = 0;     // where the Content-length search goes on
  int64_t value_at = -1;        // just past the "Content-length:" found
};

// The value after "Content-length:": blanks, then decimal digits (held at
// a value no request can reach).
uint64_t ReadContentLength(const char* t, uint32_t from, uint32_t end) {
  uint32_t i = from;
  while (i < end && t[i] == ' ') ++i;
  uint64_t value = 0;
  for (; i < end && t[i] >= '0' && t[i] <= '9'; ++i) {
    if (value < (1ull << 40)) value = value * 10 + static_cast<uint64_t>(t[i] - '0');
  }
  return value;
}

// Brings the scan up to length bytes. Returns 1 when the request is
// complete; *needed is the size the whole request will have (header block
// and Content-length), 0 while the header block is incomplete.
int UpdateScan(char* t, uint32_t length, RequestScan* s, uint64_t* needed) {
  t[length] = '\0';
  *needed = 0;
  if (s->header_length == 0) {
    s->header_length = ScanHeaderEnd(t, length, s->header_from, true, &s->header_from);
    if (s->header_length == 0) return 0;
    s->text_end = s->header_length;
  }
  // Every NUL of the header part is a blank by now; the text that is
  // searched for Content-length ends at the first NUL of the body.
  if (!s->text_end_final) {
    const void* nul = memchr(t + s->text_end, '\0', length - s->text_end);
    if (nul) {
      s->text_end = static_cast<uint32_t>(static_cast<const char*>(nul) - t);
      s->text_end_final = true;
    } else {
      s->text_end = length;
    }
  }
  if (s->value_at < 0) {
    uint32_t from = s->search_from;
    const char* at = FindNoCaseInBuffer(t + from, kContentLength, s->text_end - from);
    if (at) {
      s->value_at = (at - t) + kContentLengthName;
    } else if (s->text_end >= kContentLengthName) {
      // A name cut by the end of what has arrived is found next time.
      s->search_from = s->text_end - (kContentLengthName - 1);
    }
  }
  uint64_t body = 0;
  if (s->value_at >= 0) body = ReadContentLength(t, static_cast<uint32_t>(s->value_at), s->text_end);
  *needed = s->header_length + body;
  return length >= *needed ? 1 : 0;
}

}  // namespace

int IsRequestComplete(char* buffer, uint32_t length) {
  if (!buffer) return 0;
  RequestScan scan;
  uint64_t needed = 0;
  return UpdateScan(buffer, length, &scan, &needed);
}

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

int ProcessRead(int sock, TlsSession session, char** buffer, uint32_t* length) {
  *length = 0;
  uint32_t capacity = kRequestFirstCapacity;
  char* data = static_cast<char*>(GWmalloc(capacity));
  *buffer = data;
  if (!data) return ReadFailed;

  const uint64_t idle_ms = static_cast<uint64_t>(RequestLimits.IdleSeconds) * 1000;
  const uint32_t max_bytes = RequestLimits.MaxRequestBytes;
  uint64_t last_activity = SocketClockMs();
  uint32_t used = 0;
  RequestScan scan;
  uint64_t needed = 0;
  bool too_large = false;

  while (Runtime.ShutdownRequested.load() == 0) {
    if (UpdateScan(data, used, &scan, &needed)) break;
    if (needed > max_bytes || (needed == 0 && used >= max_bytes)) {
      too_large = true;
      break;
    }
    uint64_t quiet = SocketClockMs() - last_activity;
    if (quiet >= idle_ms) break;

    // Wait for data: what the session has decrypted already counts at once.
    uint32_t seconds = static_cast<uint32_t>((idle_ms - quiet + 999) / 1000);
    int wait = WaitSocketReadable(sock, session, seconds);
    if (wait == 0) {
      if (Runtime.ShutdownRequested.load() != 0) break;
      DebugLog(kReadTag, "Timeout from Winsock:select");
      break;
    }
    if (wait < 0) {
      DebugLogFormat(kReadTag, "Error %lu from Winsock:select", static_cast<unsigned long>(errno));
      break;
    }

    int waiting = SocketBytesWaiting(sock);
    if (waiting < 0) {
      DebugLogFormat(kReadTag, "Error %lu from Winsock:ioctlsocket", static_cast<unsigned long>(errno));
      break;
    }
    if (waiting == 0 && session) {
      int pending = TlsDataPending(session);
      if (pending > 0) waiting = pending;
    }
    if (waiting == 0) {
      DebugLog(kReadTag, "End of socket");
      break;
    }
    uint32_t count = static_cast<uint32_t>(waiting);
    if (session && count < kTlsReadChunk) count = kTlsReadChunk;
    // Never more than the limit allows; one byte past it tells that the
    // request is too large.
    uint32_t room = max_bytes - used + 1;
    if (count > room) count = room;

    if (used + count > capacity) {
      uint64_t grown = static_cast<uint64_t>(capacity) + capacity / 2;
      if (grown < static_cast<uint64_t>(used) + count + 16) grown = static_cast<uint64_t>(used) + count + 16;
      if (grown > static_cast<uint64_t>(max_bytes) + 16) grown = static_cast<uint64_t>(max_bytes) + 16;
      char* bigger = static_cast<char*>(GWrealloc(data, static_cast<size_t>(grown)));
      if (!bigger) {
        DebugLog(kReadTag, "Out of memory");
        DebugLogFormat(kReadTag, "Unable to allocate %u bytes", static_cast<unsigned>(grown));
        GWfree(data);
        *buffer = nullptr;
        *length = 0;
        return ReadFailed;
      }
      data = bigger;
      *buffer = data;
      capacity = static_cast<uint32_t>(grown);
    }

    int got = ReceiveData(sock, session, data + used, static_cast<int>(count));
    if (got < 0) {
      DebugLogFormat(kReadTag, "Error %lu from Winsock:recv", static_cast<unsigned long>(errno));
      break;
    }
    if (got > 0) {
      used += static_cast<uint32_t>(got);
      last_activity = SocketClockMs();
    }
  }

  *length = used;
  data[used] = '\0';
  if (too_large) {
    DebugLogFormat(kReadTag, "Request too large - %llu bytes",
                   static_cast<unsigned long long>(needed > used ? needed : used));
    return ReadTooLarge;
  }
  if (UpdateScan(data, used, &scan, &needed)) return ReadComplete;
  if (used > 0) DebugLogFormat(kReadTag, "Incomplete request - %u bytes", static_cast<unsigned>(used));
  return ReadFailed;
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
