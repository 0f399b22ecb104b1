/*
 * Fetches http and https URLs with GET and returns each reply in one heap block the caller frees.
 * RetrieveURL splits the URL, lets Exchange connect (directly or through a proxy), send and wait,
 * then calls itself for a redirect. HttpResponseWait feeds received bytes to an HttpParser and
 * hands out the header block with the unchunked body; the HttpChunk functions run the same parser
 * over a caller's buffer. ReadHttpResponse is a separate reader that keeps the bytes as they came.
 * The user agent and two waiting times are shared by concurrent fetches, under a mutex and as
 * atomics.
 */
#include "http/httpclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/debuglog.h"
#include "common/heap.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/text.h"
#include "http/parser.h"

namespace {

constexpr char kTagRetrieve[] = "RetrieveURL";
constexpr char kTagWait[] = "HttpResponseWait";

// The first response block; it grows by at least half its size.
constexpr uint32_t kFirstBlockSize = 4096;
// A header block that has not ended within this many bytes is not an HTTP
// answer this client can use.
constexpr uint32_t kMaxHeaderBlock = 65536;
// Redirects followed in a row; the next one is not.
constexpr int kMaxRedirectDepth = 9;
// Longest proxy text taken.
constexpr size_t kProxyMax = 57;
// Reads through TLS ask for at least this much: the socket's count covers
// encrypted bytes.
constexpr int kTlsReadMin = 1024;

// Guards g_user_agent, so a request is not built from a half-written title.
std::mutex g_agent_lock;
char g_user_agent[256] = "Qor SMS/MMS Gateway";
// How long StartTls waits for the proxy's answer to CONNECT.
std::atomic<uint32_t> g_proxy_answer_seconds{30};
// How long ReadHttpResponse bears silence; HttpResponseWait takes its limit from its caller
// instead.
std::atomic<uint32_t> g_read_response_seconds{120};

std::string UserAgent() {
  // The return value is a copy made under the lock, so the caller can build its request after the
  // lock is gone.
  std::lock_guard<std::mutex> lock(g_agent_lock);
  return g_user_agent;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  // If text ends first, its NUL differs from the prefix character and the loop returns, so nothing
  // past the end is read. An empty prefix matches any text.
  for (; *prefix; ++text, ++prefix) {
    if (CharToLower(static_cast<unsigned char>(*text)) != CharToLower(static_cast<unsigned char>(*prefix))) {
      return false;
    }
  }
  return true;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareTextNoCase(a.c_str(), b.c_str()) == 0;
}

// ---- Masking -------------------------------------------------------------------

bool IsParamNameChar(unsigned char c) {
  // Brackets, dots and dashes belong to the name, so a form field such as user[password] is judged
  // as a whole.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == '[' || c == ']';
}

bool IsSecretParamName(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(CharToLower(static_cast<unsigned char>(c)));
  static const char* const kParts[] = {"pass", "pwd", "secret", "token", "key", "auth"};
  // The parts match anywhere in the name, so "api_key" is hidden, and "monkey" too: the test errs
  // towards masking. "pin" has to be the entire name, since it sits inside ordinary words such as
  // "shipping".
  for (const char* part : kParts) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return lower == "pin";
}

bool IsValueEnd(unsigned char c) {
  // Below 33 covers control characters and the blank. Bytes above 127 belong to the value, so a
  // UTF-8 password is hidden to its end.
  return c < 33 || c == '&' || c == ';' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>';
}

std::string MaskedForLog(const char* text) {
  std::string out;
  if (!text) return out;
  size_t n = strlen(text);
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // "://user:password@" -> "://"
    if (c == ':' && i + 2 < n && text[i + 1] == '/' && text[i + 2] == '/') {
      out.append("://");
      i += 3;
      size_t j = i;
      while (j < n && text[j] != '/' && text[j] != '\\' && text[j] != '?' && text[j] != '#' &&
             static_cast<unsigned char>(text[j]) > 32 && text[j] != '"' && text[j] != '<' &&
             text[j] != '>') {
        ++j;
      }
      // The last "@" before the host part ends is the one that counts, as in ParseUrl, so a
      // password holding "@" goes whole: "u:p@ss@host" leaves "host".
      size_t at = std::string::npos;
      for (size_t k = i; k < j; ++k) {
        if (text[k] == '@') at = k;
      }
      // Without an "@", i stays just behind "://" and the host is copied by the rules below.
      if (at != std::string::npos) i = at + 1;
      continue;
    }
    // "Authorization: <anything>" at the start of a line.
    if ((i == 0 || text[i - 1] == '\n') && StartsWithNoCase(text + i, "Authorization:")) {
      // The 14 characters of the field name stay; the rest of the line goes, scheme word included,
      // up to its CR or LF.
      out.append(text + i, 14);
      out.append(" ****");
      i += 14;
      while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
      continue;
    }
    // name=value where the name looks like a password.
    if (IsParamNameChar(c) && (i == 0 || !IsParamNameChar(static_cast<unsigned char>(text[i - 1])))) {
      // Entered only at the first character of a name, so the run up to j is the complete name and
      // not its tail.
      size_t j = i;
      while (j < n && IsParamNameChar(static_cast<unsigned char>(text[j]))) ++j;
      if (j < n && text[j] == '=' && IsSecretParamName(std::string(text + i, j - i))) {
        out.append(text + i, j - i + 1);
        // An empty value gets the stars too, so the log does not tell whether one was given.
        out.append("****");
        i = j + 1;
        while (i < n && !IsValueEnd(static_cast<unsigned char>(text[i]))) ++i;
        continue;
      }
      // The run is copied in one piece; its later characters cannot start a name and need no test
      // of their own.
      out.append(text + i, j - i);
      i = j;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

void LogMasked(const char* tag, const char* prefix, const char* text) {
  std::string line = prefix;
  line += MaskedForLog(text);
  DebugLog(tag, line.c_str());
}

// ---- URLs ----------------------------------------------------------------------

struct UrlParts {
  bool https = false;
  std::string host;      // without credentials and port
  int port = 0;          // the effective port
  std::string path;      // what follows the host part's "/" (the "/" left out)
  std::string user, password;
  bool credentials = false;
  int DefaultPort() const { return https ? 443 : 80; }
};

// Splits a URL that starts with "http://" or "https://". False with a debug
// line when it cannot be fetched.
bool ParseUrl(const std::string& url, UrlParts* u) {
  *u = UrlParts{};
  size_t scheme_len;
  if (StartsWithNoCase(url.c_str(), "http://")) {
    scheme_len = 7;
  } else if (StartsWithNoCase(url.c_str(), "https://")) {
    scheme_len = 8;
    u->https = true;
  } else {
    return false;
  }
  std::string rest = url.substr(scheme_len);
  // The host part ends at the first "/", else the first backslash; a query
  // or fragment right after the host ends it too.
  size_t end = rest.find('/');
  if (end == std::string::npos) end = rest.find('\\');
  size_t query = rest.find_first_of("?#");
  std::string host_part;
  if (query != std::string::npos && (end == std::string::npos || query < end)) {
    host_part = rest.substr(0, query);
    // The "?" stays in path, whereas the "/" is dropped: "h?x=1" gives host "h" and path "?x=1",
    // which Exchange sends as "GET /?x=1".
    u->path = rest.substr(query);
  } else if (end != std::string::npos) {
    host_part = rest.substr(0, end);
    u->path = rest.substr(end + 1);
  } else {
    host_part = rest;
  }
  // A fragment is the client's own and never sent.
  size_t fragment = u->path.find('#');
  if (fragment != std::string::npos) u->path.erase(fragment);

  // Splitting at the last "@" and then at the first colon lets a password hold both characters:
  // "a:b:c@h" gives user "a", password "b:c" and host "h".
  size_t at = host_part.rfind('@');
  if (at != std::string::npos) {
    std::string credentials = host_part.substr(0, at);
    host_part.erase(0, at + 1);
    size_t colon = credentials.find(':');
    u->user = credentials.substr(0, colon);
    if (colon != std::string::npos) u->password = credentials.substr(colon + 1);
    u->credentials = !u->user.empty() || !u->password.empty();
  }
  size_t colon = host_part.find(':');
  u->host = host_part.substr(0, colon);
  u->port = u->DefaultPort();
  if (colon != std::string::npos) {
    long port = 0;
    size_t k = colon + 1;
    // Stops as soon as the value passes 65535, so a long run of digits cannot overflow: "99999999"
    // ends at 99999 and is refused below.
    while (k < host_part.size() && host_part[k] >= '0' && host_part[k] <= '9' && port <= 65535) {
      port = port * 10 + (host_part[k] - '0');
      ++k;
    }
    if (port > 65535) {
      DebugLogFormat(kTagRetrieve, "Invalid port in URL for %s", u->host.c_str());
      return false;
    }
    // "host:" and "host:0" both leave 0 here and keep the scheme's default port.
    if (port != 0) u->port = static_cast<int>(port);
  }
  if (u->host.empty()) {
    DebugLog(kTagRetrieve, "No host in URL");
    return false;
  }
  return true;
}

// The URL asked for without its credentials, up to and including the "/"
// before the path's last segment (for relative references).
std::string UrlOrigin(const UrlParts& u) {
  std::string s = u.https ? "https://" : "http://";
  s += u.host;
  if (u.port != u.DefaultPort()) s += ":" + std::to_string(u.port);
  return s;
}

// A Location value made absolute against the URL that was asked for.
std::string ResolveLocation(const UrlParts& base, const std::string& location) {
  if (StartsWithNoCase(location.c_str(), "http://") || StartsWithNoCase(location.c_str(), "https://")) {
    return location;
  }
  if (location.find("://") != std::string::npos) return location;  // another scheme: fails later
  // A reference that starts with "//" names its own host and takes just the scheme from the base.
  if (location.compare(0, 2, "//") == 0) return (base.https ? "https:" : "http:") + location;
  std::string origin = UrlOrigin(base);
  if (!location.empty() && location[0] == '/') return origin + location;
  // Relative to the folder of the path asked for (its query left out).
  std::string path = "/" + base.path;
  size_t query = path.find('?');
  if (query != std::string::npos) path.erase(query);
  // A reference that is only a query replaces the old one: path "a/b?x=1" with "?y=2" gives
  // "/a/b?y=2".
  if (!location.empty() && location[0] == '?') return origin + path + location;
  // path starts with "/", so rfind finds one. Path "a/b.html" with "c.html" gives "/a/c.html".
  path.erase(path.rfind('/') + 1);
  return origin + path + location;
}

// The URL with credentials put in after its "scheme://".
std::string WithCredentials(const std::string& url, const UrlParts& from) {
  // The URL must contain "://"; RetrieveURL calls this after ParseUrl has accepted the URL, which
  // ensures it.
  size_t p = url.find("://");
  return url.substr(0, p + 3) + from.user + ":" + from.password + "@" + url.substr(p + 3);
}

// ---- Connections ---------------------------------------------------------------

// Resolves host (a dotted IPv4 address as it is) and connects within
// timeout_seconds. The socket is blocking afterwards; -1 on failure.
int ConnectTo(const std::string& host, int port, uint32_t timeout_seconds) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // A result of 1 means host was already an address, and the name lookup is skipped.
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    DebugLogFormat(kTagRetrieve, "Looking up %s", host.c_str());
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
      DebugLogFormat(kTagRetrieve, "Lookup failed for %s", host.c_str());
      return -1;
    }
    // The first address found is the one tried; there is no fallback to a second.
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  // Non-blocking so that connect returns at once and the wait below can be limited and cut short
  // by a shutdown.
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sock < 0) {
    DebugLog(kTagRetrieve, "Unable to open a socket");
    return -1;
  }
  bool ok = connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok && errno == EINPROGRESS) {
    // The clock starts after the name lookup, so timeout_seconds limits the connect alone.
    uint64_t deadline = SocketClockMs() + static_cast<uint64_t>(timeout_seconds) * 1000;
    for (;;) {
      uint64_t now = SocketClockMs();
      if (now >= deadline || Runtime.ShutdownRequested.load()) break;
      uint64_t left = deadline - now;
      pollfd p{sock, POLLOUT, 0};
      // Waits in slices of at most one second, so a shutdown request is noticed within about that
      // time.
      int r = poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
      if (r < 0 && errno != EINTR) break;
      if (r > 0) {
        // A ready socket only says the attempt has ended; SO_ERROR tells whether it connected (0)
        // or failed.
        int error = 0;
        socklen_t len = sizeof error;
        ok = getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        break;
      }
    }
  }
  if (!ok) {
    DebugLogFormat(kTagRetrieve, "Connect failed for %s", host.c_str());
    close(sock);
    return -1;
  }
  int flags = fcntl(sock, F_GETFL);
  if (flags >= 0) fcntl(sock, F_SETFL, flags & ~O_NONBLOCK);
  return sock;
}

void CloseConnection(int* sock, TlsSession* session) {
  // The session goes before the socket it runs on. Both are then reset, so a second call cannot
  // close a descriptor number that has since been given to something else.
  FreeTlsSession(*session);
  *session = 0;
  if (*sock >= 0) close(*sock);
  *sock = -1;
}

// Opens the tunnel through the proxy and the TLS session on a new
// connection to an https URL.
bool StartTls(int sock, const UrlParts& u, bool through_proxy, TlsSession* session) {
  if (through_proxy) {
    char connect_line[600];
    snprintf(connect_line, sizeof connect_line, "CONNECT %s:%u HTTP/1.1\r\n\r\n", u.host.c_str(),
             static_cast<unsigned>(u.port));
    DebugLog(kTagRetrieve, connect_line);
    // Session 0 means plain bytes: the request to the proxy comes before there is any TLS on the
    // socket.
    if (!SendData(sock, 0, connect_line, static_cast<uint32_t>(strlen(connect_line)))) return false;
    char* answer = nullptr;
    // Asks for the header block alone. After a 2xx answer to CONNECT the next bytes belong to the
    // tunnel, so waiting for a body would hold until the time limit.
    uint32_t n = HttpResponseWait(sock, 0, &answer, 1, g_proxy_answer_seconds.load());
    // No answer counts as status 0, which lies outside 200 to 299 and takes the refusal path.
    int status = n ? GetHttpStatusCode(answer, answer + n) : 0;
    if (status < 200 || status > 299) {
      if (answer) {
        LogMasked(kTagRetrieve, "Proxy refused the tunnel: ", answer);
      } else {
        DebugLog(kTagRetrieve, "No answer from the proxy to CONNECT");
      }
      GWfree(answer);
      return false;
    }
    GWfree(answer);
  }
  char message[OXELTLS_INIT_MESSAGE_SIZE];
  memset(message, 0, sizeof message);
  TlsSession s = StartTlsClientSession(sock, u.host.c_str(), message);
  // Together with the memset this keeps message a terminated string however much of it the TLS
  // library fills.
  message[sizeof message - 1] = 0;
  if (!s) {
    DebugLogFormat(kTagRetrieve, "SSL negotiation failed: %s", message);
    // *session stays 0 on failure, and closing the socket is left to Exchange.
    return false;
  }
  DebugLog(kTagRetrieve, "Using SSL");
  if (message[0]) DebugLog(kTagRetrieve, message);
  *session = s;
  return true;
}

// One exchange: connect (or reuse the caller's pair), send the GET, read
// the answer, hand the connection back or close it. Returns the response
// length (0: none, *response null).
uint32_t Exchange(const UrlParts& u, const char* proxy_host, int proxy_port, bool keep_alive,
                  int* ka_socket, TlsSession* ka_session, uint32_t timeout_seconds, char** response) {
  // An empty proxy_host means no proxy. Hosts whose text starts with "127.0.0." are reached
  // directly even when one is set.
  bool through_proxy = proxy_host[0] && u.host.compare(0, 8, "127.0.0.") != 0;
  int sock = -1;
  TlsSession session = 0;
  bool reused = false;
  if (keep_alive && *ka_socket >= 0) {
    // A kept pair must agree with the URL on TLS or plain. Host and port are not compared here, so
    // the caller has to pass a pair that came from the same server.
    bool matches = (*ka_session != 0) == u.https;
    if (matches && IsSocketConnected(*ka_socket)) {
      // Ownership moves from the caller's pair to the locals. The pair is cleared so that a later
      // failure cannot leave it naming a closed socket.
      sock = *ka_socket;
      session = *ka_session;
      *ka_socket = -1;
      *ka_session = 0;
      reused = true;
      DebugLog(kTagRetrieve, "Using keep-alive socket");
    } else {
      CloseConnection(ka_socket, ka_session);
      DebugLog(kTagRetrieve, "Keep-alive socket failed, opening new connection");
    }
  }

  std::string request;
  request.reserve(512 + u.path.size());
  request = "GET ";
  // A plain http request through a proxy carries the absolute URL so the proxy knows where to go.
  // An https one runs inside the tunnel and names just the path.
  if (through_proxy && !u.https) {
    request += "http://" + u.host;
    if (u.port != u.DefaultPort()) request += ":" + std::to_string(u.port);
  }
  request += "/" + u.path;
  request += " HTTP/1.1\r\nUser-Agent: " + UserAgent() + "\r\nAccept: */*\r\n";
  // HTTP/1.1 connections persist by default, so a line is needed only to ask for the close.
  if (!keep_alive) request += "Connection: close\r\n";
  if (u.credentials) {
    std::string pair = u.user + ":" + u.password;
    // Base64 turns 3 bytes into 4 characters; the 8 extra cover rounding, padding and the NUL. A
    // 10-byte pair gets 13 + 8 = 21 bytes and needs 16 + 1.
    std::string encoded(pair.size() * 4 / 3 + 8, '\0');
    size_t len = Base64EncodeString(pair.c_str(), encoded.data(), encoded.size());
    encoded.resize(len);
    request += "Authorization: Basic " + encoded + "\r\n";
  }
  request += "Host: " + u.host;
  if (u.port != u.DefaultPort()) request += ":" + std::to_string(u.port);
  request += "\r\n\r\n";

  // The second pass is for a reused connection that gave no answer. CloseConnection has set sock
  // to -1 by then, so the same request goes out on a new connection.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (sock < 0) {
      sock = ConnectTo(through_proxy ? proxy_host : u.host, through_proxy ? proxy_port : u.port,
                       timeout_seconds);
      if (sock < 0) return 0;
      if (u.https && !StartTls(sock, u, through_proxy, &session)) {
        CloseConnection(&sock, &session);
        return 0;
      }
    }
    LogMasked(kTagRetrieve, "Retrieving /", u.path.c_str());
    LogMasked(kTagRetrieve, "", request.c_str());
    uint32_t n = 0;
    if (SendData(sock, session, request.data(), static_cast<uint32_t>(request.size()))) {
      n = HttpResponseWait(sock, session, response, 0, timeout_seconds);
    }
    if (n) {
      LogMasked(kTagRetrieve, "", *response);
      char connection[100];
      GetHttpHeaderField(*response, "Connection:", connection, sizeof connection);
      // The connection is kept when the caller wants it, the reply is HTTP/1.1 and no "close" was
      // sent. A missing Connection field reads as an empty string and counts as staying open; an
      // HTTP/1.0 reply closes.
      if (keep_alive && StartsWithNoCase(*response, "HTTP/1.1") &&
          !StartsWithNoCase(connection, "close")) {
        *ka_socket = sock;
        *ka_session = session;
        DebugLog(kTagRetrieve, "Saving keep-alive socket");
      } else {
        CloseConnection(&sock, &session);
      }
      return n;
    }
    CloseConnection(&sock, &session);
    if (!reused || attempt > 0) break;
    // A kept-alive connection that the server dropped costs one retry.
    reused = false;
    DebugLog(kTagRetrieve, "Keep-alive failed, opening new connection");
  }
  DebugLog(kTagRetrieve, "timeout waiting for response");
  return 0;
}

}  // namespace

void SetHttpUserAgent(const char* product_title) {
  std::lock_guard<std::mutex> lock(g_agent_lock);
  // One header line: no line breaks can come in with the title.
  char clean[sizeof g_user_agent];
  // A null title becomes an empty one.
  CopyBounded(clean, product_title ? product_title : "", sizeof clean);
  for (char* p = clean; *p; ++p) {
    // Control characters turn into blanks one for one: "A", CR, LF, "B" becomes "A", two blanks,
    // "B". A line break left in would start a new header field in each request.
    if (static_cast<unsigned char>(*p) < 32) *p = ' ';
  }
  CopyBounded(g_user_agent, clean, sizeof g_user_agent);
}

void SetHttpClientWaits(uint32_t proxy_answer_seconds, uint32_t read_response_seconds) {
  // Zero leaves the current value in place, so either wait can be changed alone.
  if (proxy_answer_seconds) g_proxy_answer_seconds.store(proxy_answer_seconds);
  if (read_response_seconds) g_read_response_seconds.store(read_response_seconds);
}

void MaskSecretsForLog(const char* text, char* out, size_t out_size) {
  // Masks the entire text before cutting it to size. Cut first, a "user:password@" could lose its
  // "@" and stay readable.
  CopyBounded(out, MaskedForLog(text).c_str(), out_size);
}

// ---- Header parsing ------------------------------------------------------------

namespace {

uint32_t ParseDecimal(const char* p) {
  uint64_t v = 0;
  // A null pointer or a first character that is not a digit gives 0.
  while (p && *p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Too large a number sticks at UINT32_MAX instead of wrapping: "4294967296" gives 4294967295.
    if (v > UINT32_MAX) return UINT32_MAX;
    ++p;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

// A missing field and a length of zero both give 0, so a caller cannot tell them apart by the
// result.
uint32_t HttpContentLength(const char* buffer) {
  char value[256];
  GetHttpHeaderField(buffer, "Content-Length:", value, sizeof value);
  return ParseDecimal(value);
}

// Returns the number after the version, 404 for "HTTP/1.1 404 Not Found", and 0 when the text does
// not start as HTTP or holds no number.
int GetHttpStatusCode(const char* buffer, const char* end) {
  if (!buffer) return 0;
  const char* p = buffer;
  // Reading stops at end or at a NUL, whichever comes first; a null end leaves the NUL as the sole
  // limit.
  auto in = [&](const char* q) { return (!end || q < end) && *q; };
  while (in(p) && *p == ' ') ++p;
  for (const char* v = "HTTP/"; *v; ++v, ++p) {
    if (!in(p) || CharToUpper(static_cast<unsigned char>(*p)) != *v) return 0;
  }
  while (in(p) && *p != ' ' && static_cast<unsigned char>(*p) >= 32) ++p;  // the version
  while (in(p) && *p == ' ') ++p;
  int code = 0, digits = 0;
  // At most nine digits are taken, so code stays below 1000000000 and fits an int.
  while (in(p) && *p >= '0' && *p <= '9' && digits < 9) {
    code = code * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  return code;
}

void GetURLHostPart(const char* url, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = 0;
  if (!url) return;
  const char* scheme = strstr(url, "://");
  size_t n = strlen(url);
  if (scheme) {
    const char* slash = strchr(scheme + 3, '/');
    if (slash) n = static_cast<size_t>(slash - url);
  }
  CopyBoundedN(out, url, n, out_size);
}

// ---- Chunked bodies ------------------------------------------------------------

namespace {

// What the client accepts of a reply: a header block of 64 KB, a body up to
// what a response block can hold.
HttpLimits ClientLimits() {
  HttpLimits limits;
  limits.MaxHeaderBytes = kMaxHeaderBlock;
  // The two limits add up to UINT32_MAX, so a header block and body within them fit the 32-bit
  // length the callers get.
  limits.MaxBodyBytes = UINT32_MAX - 65536;
  return limits;
}

// Writes the line that says why a chunked body was refused: at body offset
// at of buffer (length bytes).
void LogChunkError(const char* tag, const HttpParser& p, const char* buffer, uint64_t length, uint64_t at) {
  // Offsets past the end read as 0, so the three-byte dump below stays inside the buffer when the
  // fault is at its last byte.
  auto byte = [&](uint64_t k) { return k < length ? static_cast<unsigned>(static_cast<unsigned char>(buffer[k])) : 0u; };
  if (p.ErrorStatus() == 413) {
    DebugLogFormat(tag, "Chunk length out of range at offset %u", static_cast<unsigned>(at));
  } else if (std::strcmp(p.ErrorText(), "bad chunk size") == 0) {
    DebugLogFormat(tag, "Invalid character in chunked length field:  %02X %02X %02X", byte(at), byte(at + 1),
                   byte(at + 2));
  } else {
    DebugLog(tag, "Invalid length in chunked HTTP response");
  }
}

// Reads the chunked body in buffer with the one HTTP reader. Returns 1 when
// it is whole (*end past its closing CR LF), 0 while more is needed, -1 for
// bad framing (logged under tag). Trailer fields count as bad framing here.
int ReadChunks(const char* buffer, uint32_t length, const char* tag, HttpParser* p, uint32_t* end) {
  // Puts the parser straight into the chunks: buffer has to begin at the first chunk size line,
  // with no header block before it.
  p->StartChunkedBody();
  size_t used = 0;
  HttpParseState state = p->Feed(buffer, length, &used);
  if (state == HttpParseState::Failed) {
    LogChunkError(tag, *p, buffer, length, p->ChunkLineOffset());
    return -1;
  }
  if (state == HttpParseState::NeedMore) return 0;
  if (!p->Message().Trailers.empty()) {
    DebugLog(tag, "Invalid length in chunked HTTP response");
    return -1;
  }
  *end = static_cast<uint32_t>(used);
  return 1;
}

}  // namespace

// Bad framing returns 1 as well, so a caller that waits for the end stops; *bad tells the two
// cases apart. Each call reads the body from its start with a new parser.
int HttpChunkComplete(const char* buffer, uint32_t length, int* bad) {
  if (bad) *bad = 0;
  HttpParser p(HttpParser::kReply, ClientLimits());
  uint32_t end = 0;
  int r = ReadChunks(buffer, length, "HttpChunkComplete", &p, &end);
  if (r < 0) {
    if (bad) *bad = 1;
    return 1;
  }
  return r;
}

// Returns the framed length of a whole body, 0 while it is incomplete, and the full length when
// the framing is bad. The chunk "abc" and its end, "3" CR LF "abc" CR LF "0" CR LF CR LF, give 13
// even if more bytes follow.
uint32_t HttpChunkedBodyLength(const char* buffer, uint32_t length, int* bad) {
  if (bad) *bad = 0;
  HttpParser p(HttpParser::kReply, ClientLimits());
  uint32_t end = 0;
  int r = ReadChunks(buffer, length, "HttpChunkComplete", &p, &end);
  if (r < 0) {
    if (bad) *bad = 1;
    return length;
  }
  return r == 1 ? end : 0;
}

// Works in place. The buffer needs one byte beyond *length, because the closing NUL lands there
// when nothing was removed.
int HttpChunkStrip(char* buffer, uint32_t* length, int* bad) {
  if (bad) *bad = 0;
  uint32_t len = *length;
  HttpParser p(HttpParser::kReply, ClientLimits());
  uint32_t end = 0;
  int r = ReadChunks(buffer, len, "HttpChunkStrip", &p, &end);
  // The data of the whole chunks, then whatever was not understood (a body
  // cut short, bytes after the closing CR LF) moved down behind it.
  const std::string& body = p.Message().Body;
  // For that 13-byte body holding "abc" with "XY" behind it, whole is 3 and rest is 13, so the
  // buffer ends as "abcXY" with length 5.
  size_t whole = r == 1 ? body.size() : p.WholeChunkBytes();
  uint32_t rest = r == 1 ? end : static_cast<uint32_t>(p.ChunkLineOffset());
  if (rest > len) rest = len;
  // The body lies in the parser's own memory. Framing takes bytes of its own, so whole does not
  // pass rest, and this copy cannot overwrite the tail moved next.
  memcpy(buffer, body.data(), whole);
  memmove(buffer + whole, buffer + rest, len - rest);
  *length = static_cast<uint32_t>(whole + (len - rest));
  buffer[*length] = 0;
  if (r < 0) {
    if (bad) *bad = 1;
    return 1;
  }
  return r;
}

// ---- Reading responses ---------------------------------------------------------

namespace {

// Grows a response block that holds count bytes so that want more and a NUL
// fit: to one and a half times its capacity, or to count + want + extra when
// that is still too small. False when memory (or the 4 GB range) runs out;
// the block then stays as it was.
bool MakeRoom(char** block, uint32_t* capacity, uint32_t count, uint32_t want, uint32_t extra) {
  // Counted in 64 bits so the sum cannot wrap; the 1 is for the NUL.
  uint64_t need = static_cast<uint64_t>(count) + want + 1;
  if (*capacity >= need) return true;
  uint64_t grown = static_cast<uint64_t>(*capacity) + *capacity / 2;
  // With 8192 bytes holding 8000, 500 more need 8501 and half again gives 12288. 10000 more need
  // 18001, so with extra 16 the block becomes 18016. An extra of 0 would fall one byte short.
  if (grown < need) grown = need - 1 + extra;
  if (grown > UINT32_MAX - 64) return false;
  // The result goes to a separate pointer, since on failure the old block is still valid and still
  // the caller's to free.
  char* bigger = static_cast<char*>(GWrealloc(*block, static_cast<size_t>(grown)));
  if (!bigger) return false;
  *block = bigger;
  *capacity = static_cast<uint32_t>(grown);
  return true;
}

// The reply as the callers take it: the header block and the body (chunk
// framing removed) in one GWmalloc block with a NUL after them.
char* ReplyBlock(const HttpMessage& m, uint32_t* length) {
  // The caller owns the block and frees it with GWfree, as RetrieveURL does before it follows a
  // redirect.
  size_t size = m.Head.size() + m.Body.size();
  char* block = static_cast<char*>(GWmalloc(size + 1));
  if (!block) return nullptr;
  memcpy(block, m.Head.data(), m.Head.size());
  if (!m.Body.empty()) memcpy(block + m.Head.size(), m.Body.data(), m.Body.size());
  block[size] = 0;
  *length = static_cast<uint32_t>(size);
  return block;
}

}  // namespace

// Alternates between feeding pending to the parser and waiting on the socket until a final reply
// is whole. The timeout limits silence, not the total time, because arriving bytes restart it. On
// failure it returns 0 with *response null, and a partial reply goes no further than the log.
uint32_t HttpResponseWait(int sock, TlsSession session, char** response, int header_only,
                          uint32_t timeout_seconds) {
  *response = nullptr;
  if (timeout_seconds == 0) timeout_seconds = 120;
  const uint64_t limit_ms = static_cast<uint64_t>(timeout_seconds) * 1000;
  HttpParser parser(HttpParser::kReply, ClientLimits());
  parser.SetNoBodyExpected(header_only != 0);
  // Bytes received and not yet taken by the reader (after an interim
  // answer), and the raw bytes of the answer for the log.
  std::string pending;
  std::string raw;
  std::vector<char> buffer(kFirstBlockSize);
  bool complete = false;
  bool checked_start = false;
  uint64_t last_data = SocketClockMs();

  for (;;) {
    // What has arrived goes to the reader; an interim answer is dropped and
    // the reading starts over with what follows it.
    while (!pending.empty()) {
      if (!checked_start) {
        // An answer that does not start as HTTP fails at once.
        size_t s = 0;
        while (s < pending.size() && pending[s] == ' ') ++s;
        size_t have = pending.size() - s < 5 ? pending.size() - s : 5;
        if (have == 0) break;
        if (!StartsWithNoCase(pending.substr(s, have).c_str(), std::string("HTTP/", have).c_str())) {
          DebugLog(kTagWait, "The answer is not an HTTP response");
          return 0;
        }
        if (have == 5) checked_start = true;
      }
      size_t used = 0;
      HttpParseState state = parser.Feed(pending.data(), pending.size(), &used);
      // raw serves the log alone; the reply handed out is built from the parser's message.
      raw.append(pending, 0, used);
      pending.erase(0, used);
      if (state == HttpParseState::NeedMore) break;
      if (state == HttpParseState::Failed) {
        if (parser.ErrorStatus() == 431) {
          DebugLogFormat(kTagWait, "Header block longer than %u bytes", kMaxHeaderBlock);
        } else if (parser.HeadComplete() && parser.Message().Chunked) {
          // The parser counts its offset from the start of the reply here, while LogChunkError
          // wants it from the start of the body, so the header size comes off text, length and
          // offset alike.
          uint64_t head = parser.Message().Head.size();
          LogChunkError("HttpChunkComplete", parser, raw.data() + head, raw.size() - head,
                        parser.ChunkLineOffset() - head);
        } else {
          DebugLogFormat(kTagWait, "Unreadable answer: %s", parser.ErrorText());
        }
        goto done;
      }
      const HttpMessage& m = parser.Message();
      // Applies to each 1xx status. Bytes that came behind the interim reply are still in pending,
      // so the loop goes on with the final reply without reading the socket first.
      if (m.Status >= 100 && m.Status <= 199) {
        DebugLog(kTagWait, "100 Continue");
        parser.Reset();
        parser.SetNoBodyExpected(header_only != 0);
        raw.clear();
        checked_start = false;
        continue;
      }
      if (header_only) {
        DebugLog(kTagWait, "HEAD Ok");
      } else if (m.Chunked) {
        DebugLog(kTagWait, "Chunked response Ok");
      } else if (m.Status == 204 || m.Status == 304) {
        DebugLog(kTagWait, "204 or 304 Response Ok");
      } else {
        DebugLog(kTagWait, "Ok");
      }
      complete = true;
      goto done;
    }
    if (Runtime.ShutdownRequested.load()) break;
    uint64_t idle = SocketClockMs() - last_data;
    if (idle > limit_ms) {
      DebugLog(kTagWait, "Time-out waiting for data");
      break;
    }
    uint64_t left_ms = limit_ms > idle ? limit_ms - idle : 0;
    // Rounds up, so 1500 ms left waits 2 seconds. With exactly nothing left the line below still
    // waits one, and the idle test then ends the loop.
    uint32_t wait_seconds = static_cast<uint32_t>((left_ms + 999) / 1000);
    if (wait_seconds < 1) wait_seconds = 1;
    int ready = WaitSocketReadable(sock, session, wait_seconds);
    // Nothing came in this wait; the tests for shutdown and idle time above decide whether to go
    // on.
    if (ready == 0) continue;
    if (ready < 0) {
      DebugLog(kTagWait, "error from select");
      break;
    }
    // The session is asked first because it can hold decrypted bytes while the socket itself is
    // empty. On 0 or -1 the socket's own count is used.
    int waiting = TlsDataPending(session);
    if (waiting == 0 || waiting == -1) {
      waiting = SocketBytesWaiting(sock);
      if (waiting < 0) {
        DebugLog(kTagWait, "error from ioctlsocket");
        break;
      }
    }
    // Readable with no bytes waiting is how a close by the peer shows, unless the session still
    // has data to give.
    if (waiting == 0) {
      int tls_pending = TlsDataPending(session);
      if (tls_pending != 0 && tls_pending != -1) {
        waiting = tls_pending;
        DebugLog(kTagWait, "ioctlsocket indicates end of request, but SSLPendingData");
      } else {
        DebugLog(kTagWait, "ioctlsocket indicates end of request");
        // The close ends an answer only when nothing more was announced: a
        // body cut short is not handed out.
        complete = parser.Finish() == HttpParseState::Complete && parser.Message().Status >= 200;
        if (complete) DebugLog(kTagWait, "Ok");
        break;
      }
    }
    if (session && waiting < kTlsReadMin) waiting = kTlsReadMin;
    if (buffer.size() < static_cast<size_t>(waiting)) buffer.resize(static_cast<size_t>(waiting));
    int got;
    if (session && TlsEntriesReady()) {
      // A record that never completes must not hold the read past the
      // idle limit.
      timeval old{}, limit{};
      socklen_t len = sizeof old;
      bool have_old = getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &old, &len) == 0;
      limit.tv_sec = static_cast<time_t>(wait_seconds);
      setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      got = ReceiveData(sock, session, buffer.data(), waiting);
      // The previous timeout goes back because the socket can live on as a kept-alive connection.
      if (have_old) setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &old, sizeof old);
    } else {
      got = ReceiveData(sock, session, buffer.data(), waiting);
    }
    if (got < 0) {
      DebugLog(kTagWait, "error from recv");
      break;
    }
    // A read of 0 bytes does not restart the idle clock, so repeated empty reads still run into
    // the limit.
    if (got > 0) {
      pending.append(buffer.data(), static_cast<size_t>(got));
      last_data = SocketClockMs();
    }
  }

// Reached by goto from the inner loop and by leaving the outer one; complete alone decides whether
// a reply is handed out.
done:
  if (!complete) {
    const HttpMessage& m = parser.Message();
    // For the log line only: the header size plus the announced length, or the header size alone
    // when none was announced.
    uint64_t expected = m.Head.size();
    if (const std::string* v = m.Header("Content-Length")) expected += std::strtoull(v->c_str(), nullptr, 10);
    raw += pending;
    DebugLogFormat(kTagWait, "Expected %u bytes, got %u bytes",
                   static_cast<unsigned>(expected > UINT32_MAX ? UINT32_MAX : expected),
                   static_cast<unsigned>(raw.size()));
    if (!raw.empty()) DebugLog(kTagWait, MaskedForLog(raw.c_str()).c_str());
    return 0;
  }
  uint32_t length = 0;
  *response = ReplyBlock(parser.Message(), &length);
  if (!*response) {
    DebugLog(kTagWait, "Out of memory");
    return 0;
  }
  return length;
}

// Hands out the bytes as received, chunk framing included. A result of 1 just says no shutdown was
// requested: *response can still be null or hold a partial reply. Even with 0 it can hold a block,
// so the caller frees it in both cases.
int ReadHttpResponse(int sock, char** response, uint32_t* length) {
  *response = nullptr;
  *length = 0;
  const uint64_t limit_ms = static_cast<uint64_t>(g_read_response_seconds.load()) * 1000;
  uint32_t capacity = 8192, count = 0;
  char* block = static_cast<char*>(GWmalloc(capacity));
  if (!block) return 1;
  uint64_t expected = 0;
  bool know_expected = false;
  uint64_t last_data = SocketClockMs();
  while (!Runtime.ShutdownRequested.load() && SocketClockMs() - last_data <= limit_ms) {
    if (!know_expected) {
      // The header block ends at LF LF, LF CR LF or CR CR.
      for (uint32_t i = 0; i + 1 < count; ++i) {
        uint32_t end = 0;
        if (block[i] == '\n' && block[i + 1] == '\n') end = i + 2;
        else if (block[i] == '\r' && block[i + 1] == '\r') end = i + 2;
        else if (block[i] == '\n' && i + 2 < count && block[i + 1] == '\r' && block[i + 2] == '\n') end = i + 3;
        if (end) {
          // The search is confined to the header block, so the same words in the body are not
          // taken for the field.
          std::string head(block, end);
          const char* v = FindAfterNoCase(head.c_str(), "Content-length:");
          if (v) {
            // A 120-byte header block with length 300 makes the reply whole at 420 bytes. The sum
            // is 64 bits wide and cannot wrap.
            expected = end + static_cast<uint64_t>(ParseDecimal(SkipBlanks(v)));
            know_expected = true;
          }
          break;
        }
      }
    }
    // When no length was announced this test does not apply, and reading goes on until the peer
    // closes or the silence lasts too long.
    if (know_expected && count >= expected) break;
    uint64_t idle = SocketClockMs() - last_data;
    uint32_t wait_seconds = static_cast<uint32_t>((limit_ms - (idle < limit_ms ? idle : limit_ms) + 999) / 1000);
    int ready = WaitSocketReadable(sock, 0, wait_seconds ? wait_seconds : 1);
    // A wait that ended early goes round again while time is left; a timeout or an error leaves
    // the loop on the next line.
    if (ready == 0 && !Runtime.ShutdownRequested.load() && SocketClockMs() - last_data <= limit_ms) continue;
    if (ready <= 0) break;
    int waiting = SocketBytesWaiting(sock);
    // Zero bytes on a readable socket is the peer's close, the normal end of a reply without a
    // length.
    if (waiting <= 0) break;
    uint32_t want = static_cast<uint32_t>(waiting);
    // If the block cannot grow, reading ends and what has arrived so far is still handed out.
    if (!MakeRoom(&block, &capacity, count, want, 16)) break;
    int got = ReceiveData(sock, 0, block + count, static_cast<int>(want));
    if (got <= 0) break;
    count += static_cast<uint32_t>(got);
    // MakeRoom counted one byte beyond the data, so the NUL fits after each read.
    block[count] = 0;
    last_data = SocketClockMs();
  }
  // A block with nothing in it is freed here, so a non-null *response holds at least one byte.
  if (count == 0) {
    GWfree(block);
  } else {
    *response = block;
    *length = count;
  }
  return Runtime.ShutdownRequested.load() ? 0 : 1;
}

// ---- RetrieveURL ---------------------------------------------------------------

int RetrieveURL(const char* url, const char* proxy, char** response, char* content_type,
                uint32_t* header_length, uint32_t* body_length, int depth,
                int accept_error_responses, int* keep_alive_socket, TlsSession* keep_alive_session,
                uint32_t timeout_seconds) {
  *response = nullptr;
  // The outputs are cleared first, so they are defined on each early return.
  if (content_type) content_type[0] = 0;
  if (header_length) *header_length = 0;
  if (body_length) *body_length = 0;
  if (timeout_seconds == 0) timeout_seconds = 120;

  char proxy_host[kProxyMax + 1] = "";
  int proxy_port = 80;
  if (proxy && *proxy) {
    char taken[kProxyMax + 1];
    CopyBounded(taken, proxy, sizeof taken);
    SplitHostPort(taken, proxy_host, sizeof proxy_host, &proxy_port);
    // A port outside 1 to 65535 falls back to 80 and does not fail the fetch.
    if (proxy_port <= 0 || proxy_port > 65535) proxy_port = 80;
  }

  std::string target = url ? url : "";
  if (target.find("://") == std::string::npos) target = "http://" + target;
  while (!target.empty() && static_cast<unsigned char>(target.back()) <= 32) target.pop_back();
  LogMasked(kTagRetrieve, "Retrieving ", target.c_str());
  UrlParts u;
  if (!ParseUrl(target, &u)) {
    DebugLog(kTagRetrieve, "Not an http or https URL");
    return 0;
  }
  // Checked before connecting, so an https URL costs no connection when the TLS library is not
  // bound.
  if (u.https && !TlsEntriesReady()) {
    DebugLog(kTagRetrieve, "TLS is not available for an https URL");
    return 0;
  }

  // Needs both pointers, since Exchange reads and writes the pair through them once this is true.
  bool keep_alive = keep_alive_socket && keep_alive_session;
  uint32_t n = Exchange(u, proxy_host, proxy_port, keep_alive, keep_alive_socket, keep_alive_session,
                        timeout_seconds, response);
  if (!n) return 0;

  int status = GetHttpStatusCode(*response, *response + n);
  char location[4096];
  GetHttpHeaderField(*response, "Location:", location, sizeof location);
  CutAtBlank(location);
  int result = 0;
  // A 3xx without a Location field, such as 304, does not count as a redirect and falls through to
  // the choice on error responses.
  if (status >= 200 && status <= 299) {
    DebugLog(kTagRetrieve, "got success response");
    result = 1;
  } else if (status >= 300 && status <= 399 && location[0]) {
    DebugLog(kTagRetrieve, "got redirection response");
    std::string next = ResolveLocation(u, location);
    LogMasked(kTagRetrieve, "Redirect to ", next.c_str());
    // The user and password go along only to the same host and not from https down to http, where
    // they would travel in clear text. Credentials the redirect brings itself are kept.
    if (u.credentials) {
      UrlParts v;
      if (ParseUrl(next, &v) && !v.credentials) {
        if (!EqualNoCase(v.host, u.host)) {
          DebugLog("Old Host", u.host.c_str());
          DebugLog("New Host", v.host.c_str());
        } else if (u.https && !v.https) {
          DebugLog(kTagRetrieve, "Redirect from https to http: credentials not sent");
        } else {
          DebugLog(kTagRetrieve, "Re-using Authorization header on redirect request");
          next = WithCredentials(next, u);
        }
      }
    }
    // Starting at depth 0, nine redirects are followed and the tenth ends here. The last reply
    // stays in *response for the caller to free.
    if (depth >= kMaxRedirectDepth) {
      DebugLog(kTagRetrieve, "Too many redirects");
      return 0;
    }
    // Freed before the recursion, which sets *response to null and would lose the block.
    GWfree(*response);
    *response = nullptr;
    // The redirect gets no keep-alive pair: the target may be another server, and the caller's
    // pair stays with the first one. The innermost call fills the outputs.
    return RetrieveURL(next.c_str(), proxy, response, content_type, header_length, body_length,
                       depth + 1, accept_error_responses, nullptr, nullptr, timeout_seconds);
  } else if (status != 0 && accept_error_responses) {
    // Any other status counts as a result when the caller accepts errors; status 0, an unreadable
    // status line, does not.
    DebugLog(kTagRetrieve, "got http error response");
    result = 1;
  } else {
    DebugLog(kTagRetrieve, "got unknown response");
    LogMasked(kTagRetrieve, "", *response);
    // Returns 0 but leaves the reply in *response, so the caller has to free it after this failure
    // too.
    return 0;
  }

  uint32_t head = HttpHeaderLength(*response);
  // When no end of the header block is found, the whole reply counts as header and the body length
  // is 0. Otherwise 500 bytes with a 120-byte header block give a body of 380.
  if (head == 0 || head > n) head = n;
  if (header_length) *header_length = head;
  if (body_length) *body_length = n - head;
  char type[kHttpContentTypeSize];
  GetHttpHeaderField(*response, "Content-Type:", type, sizeof type);
  DebugLogFormat(kTagRetrieve, "Content-Type: %s", type);
  // The caller's buffer must hold kHttpContentTypeSize bytes, since its real size is not passed
  // in.
  if (content_type) CopyBounded(content_type, type, kHttpContentTypeSize);
  return result;
}
