// The TLS library on OpenSSL 3. Sessions live in a table keyed by their
// 32-bit handle; each holds its SSL object and a socket BIO of ours, which
// sends with MSG_NOSIGNAL (a peer that went away must not kill the process)
// and bounds the handshake in time (a client that connects and says nothing
// must not hold a thread for ever).
#include "platform/tls/oxeltls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace {

// A client or server that takes longer than this for the whole handshake is
// given up.
constexpr uint64_t kHandshakeLimitMs = 60000;
// A send that cannot move a byte for this long fails.
constexpr int kSendStallLimitMs = 120000;

// ---- Socket BIO -----------------------------------------------------------

struct SocketState {
  // The session borrows the descriptor and never closes it.
  int fd = -1;
  // A point on the GetTickCount64ms clock, not a duration. Handshake sets it and puts it back to 0
  // on success.
  uint64_t deadline_ms = 0;  // 0: wait as long as the socket does
  bool no_wait = false;      // never block (used for the closing alert)
  // Tells a handshake that ran out of time from one that the peer or the network broke, since to
  // OpenSSL both look like a failed BIO call.
  bool timed_out = false;
};

// Waits until fd is ready for events or the deadline passes. 1 ready, 0 time
// out, -1 error.
int WaitSocket(int fd, short events, uint64_t deadline_ms) {
  // The remaining time is worked out anew each round, so signals that interrupt poll do not
  // stretch the wait. With a deadline of 60000 and a clock at 59400, poll gets 600 ms.
  for (;;) {
    int timeout = -1;
    if (deadline_ms) {
      uint64_t now = GetTickCount64ms();
      if (now >= deadline_ms) return 0;
      // The cast cannot overflow with the limits used here: a deadline lies at most 120000 ms
      // ahead.
      timeout = static_cast<int>(deadline_ms - now);
    }
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, timeout);
    // An error or hang-up on the socket also counts as ready; the send or recv that follows
    // reports it.
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// During the handshake, waits for the socket within the deadline. False (with
// errno ETIMEDOUT) when the time is up.
bool WaitWithinDeadline(SocketState* st, short events) {
  if (!st->deadline_ms || st->no_wait) return true;
  // Only a timeout stops the caller. A failing poll (-1) lets it go on, so that send or recv
  // reports the real error in errno.
  if (WaitSocket(st->fd, events, st->deadline_ms) != 0) return true;
  st->timed_out = true;
  errno = ETIMEDOUT;
  return false;
}

// OpenSSL calls this for each piece of ciphertext. A short count is fine, as OpenSSL comes back
// with the rest. The retry flag turns a full socket buffer into SSL_ERROR_WANT_WRITE; without it,
// -1 is a fatal error, which is what a missed deadline gives.
int BioWrite(BIO* b, const char* data, int len) {
  SocketState* st = static_cast<SocketState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (!WaitWithinDeadline(st, POLLOUT)) return -1;
  for (;;) {
    ssize_t n = send(st->fd, data, static_cast<size_t>(len),
                     MSG_NOSIGNAL | (st->no_wait ? MSG_DONTWAIT : 0));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
    return -1;
  }
}

// The counterpart of BioWrite: an empty non-blocking socket becomes SSL_ERROR_WANT_READ through
// the retry flag. A result of 0 means the peer closed its side and is passed on without that flag.
int BioRead(BIO* b, char* out, int len) {
  SocketState* st = static_cast<SocketState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (!WaitWithinDeadline(st, POLLIN)) return -1;
  for (;;) {
    ssize_t n = recv(st->fd, out, static_cast<size_t>(len), st->no_wait ? MSG_DONTWAIT : 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
    return -1;
  }
}

int BioPuts(BIO* b, const char* text) { return BioWrite(b, text, static_cast<int>(std::strlen(text))); }

// OpenSSL flushes the BIO after it has written a handshake flight and does not go on unless that
// succeeds. Writes go straight to the socket, so there is nothing left to flush and the answer is
// 1.
long BioCtrl(BIO*, int cmd, long, void*) {
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

// BIO_read and BIO_write refuse a BIO whose init flag is not set. The SocketState is attached
// later, by NewSession.
int BioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

// Built once per process, on first use, and never freed, because live BIOs point to it. A failed
// build is kept too: the null result then makes InitLocked refuse on each call.
BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "oxel socket");
    if (m) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_puts(m, BioPuts);
      BIO_meth_set_ctrl(m, BioCtrl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  return method;
}

// ---- Sessions -------------------------------------------------------------

struct Session {
  SSL* ssl = nullptr;
  SocketState socket;
  bool failed = false;  // a fatal error happened: no closing alert

  // Runs when the last shared_ptr goes, which may be in any thread that was using the session. The
  // closing alert is sent only after a complete handshake without a fatal error, and without
  // blocking, so a peer that has stopped reading cannot hold up the thread. SSL_free also frees
  // the BIO, which points into the socket member; members are destroyed after this body, so that
  // pointer stays valid long enough.
  ~Session() {
    if (!ssl) return;
    if (!failed && SSL_is_init_finished(ssl)) {
      socket.no_wait = true;
      ERR_clear_error();
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
  }
};

// Tells whether a path still leads to the same content: a file renamed into place changes the
// inode, one rewritten in place changes the size or the modification time.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = -1;
  bool operator==(const FileIdentity&) const = default;
};

// The sessions are held by shared_ptr so that a call can keep using one after its handle has left
// the table. The two identities describe the files from which the server context was loaded, not
// necessarily those on disk now.
struct Library {
  std::mutex mutex;
  bool ready = false;
  SSL_CTX* client = nullptr;
  SSL_CTX* server = nullptr;
  FileIdentity server_cert_id, server_key_id;
  std::unordered_map<uint32_t, std::shared_ptr<Session>> sessions;
  uint32_t next_handle = 1;
};

Library& Lib() {
  static Library* lib = new Library;  // never destroyed: threads may outlive exit
  return *lib;
}

// Empty when there is no data directory. Identify then fails on the empty path, and
// CurrentServerContext takes it as files that are not there.
std::string TlsFilePath(const char* name) {
  std::string data = SharedDataDirectory();
  return data.empty() ? data : data + kTlsFolder + "/" + name;
}

bool Identify(const std::string& path, FileIdentity* id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  id->dev = st.st_dev;
  id->ino = st.st_ino;
  id->size = st.st_size;
  // Nanoseconds, so that two writes within one second can still differ: 5 s and 7 ns become
  // 5000000007.
  id->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

// The text of the first OpenSSL error in this thread's queue, or fallback.
std::string OpenSslReason(const char* fallback) {
  // Peeks only, so the entry stays in the queue; callers clear it once they have the text.
  unsigned long e = ERR_peek_error();
  if (!e) return fallback;
  const char* reason = ERR_reason_error_string(e);
  char text[256];
  if (reason) {
    std::snprintf(text, sizeof text, "%s", reason);
  } else {
    // Some codes, such as those for system errors, have no reason string; this writes a general
    // text with the code in it.
    ERR_error_string_n(e, text, sizeof text);
  }
  return text;
}

// Cuts a text that is too long and still ends it with a zero byte: a 500-byte buffer gets at most
// 499 characters. A null buffer is allowed, so the handshake entries work without a message.
void CopyMessage(char* out, size_t size, const std::string& text) {
  if (!out || !size) return;
  std::snprintf(out, size, "%s", text.c_str());
}

// The caller holds lib.mutex. The ready flag is set only at the end, so after a failure the next
// call starts again from the beginning.
bool InitLocked(Library& lib) {
  if (lib.ready) return true;
  OPENSSL_init_ssl(0, nullptr);
  if (!SocketMethod()) return false;
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  if (!client) return false;
  SSL_CTX_set_min_proto_version(client, TLS1_2_VERSION);
  // Servers that close without a closing alert are common; the callers see
  // the end of the data as they would on a plain socket.
  SSL_CTX_set_options(client, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  // A certificate chain that does not lead to the trust store aborts the client handshake. This
  // checks the chain only; the expected name is set per session in StartClient.
  SSL_CTX_set_verify(client, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(client) != 1) {
    SSL_CTX_free(client);
    ERR_clear_error();
    return false;
  }
  lib.client = client;
  lib.ready = true;
  return true;
}

// Builds a server context from the installed certificate and key, or null
// with the reason.
SSL_CTX* LoadServerContext(const std::string& cert, const std::string& key, std::string* reason) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) {
    *reason = OpenSslReason("cannot create a TLS context");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) {
    *reason = "cannot load the server certificate " + cert + ": " + OpenSslReason("unreadable");
  } else if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    *reason = "cannot load the server key " + key + ": " + OpenSslReason("unreadable");
  } else if (SSL_CTX_check_private_key(ctx) != 1) {
    *reason = "the server key does not belong to the server certificate";
  } else {
    ERR_clear_error();
    return ctx;
  }
  // Each refused step ends here. The reason was copied before the queue is cleared, and the
  // half-built context is released.
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return nullptr;
}

// The server context for new sessions, re-read when the certificate or key
// file changed since it was loaded (a renewed certificate). A changed pair
// that does not load leaves the previous context in use. Returns a new
// reference (SSL_CTX_free it) or null with the reason.
SSL_CTX* CurrentServerContext(Library& lib, std::string* reason) {
  std::string cert = TlsFilePath(kServerCertificateFile);
  std::string key = TlsFilePath(kServerKeyFile);
  FileIdentity cert_id, key_id;
  // The identities are taken before the files are read. If a file is replaced in between, the
  // stored identity is the older one, so the next call sees a difference and loads again.
  bool have = Identify(cert, &cert_id) && Identify(key, &key_id);
  std::lock_guard<std::mutex> lock(lib.mutex);
  // The identities are stored only after a successful load. While a renewal is half done, say a
  // new certificate beside the old key, the pair fails to load, the old context serves on, and
  // each later call tries again until both files match.
  if (have && (!lib.server || !(cert_id == lib.server_cert_id) || !(key_id == lib.server_key_id))) {
    std::string why;
    SSL_CTX* fresh = LoadServerContext(cert, key, &why);
    if (fresh) {
      if (lib.server) SSL_CTX_free(lib.server);
      lib.server = fresh;
      lib.server_cert_id = cert_id;
      lib.server_key_id = key_id;
    } else if (!lib.server) {
      *reason = why;
      return nullptr;
    }
  }
  if (!lib.server) {
    *reason = "no server certificate installed (" + cert + ")";
    return nullptr;
  }
  // Counted while the lock is still held; otherwise another thread could replace and free the
  // context before the caller has its reference.
  SSL_CTX_up_ref(lib.server);
  return lib.server;
}

// Handles count upwards. After 4294967295 the counter wraps to 0, which means no session and is
// skipped, as are handles still in use. The pointer is moved only once a free handle is found, so
// the loop can repeat without losing it.
TlsSession AddSession(std::shared_ptr<Session> s) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.mutex);
  for (;;) {
    uint32_t h = lib.next_handle++;
    if (h == 0) continue;
    if (lib.sessions.count(h)) continue;
    lib.sessions.emplace(h, std::move(s));
    return h;
  }
}

// Returns a shared owner, so the session outlives a sslFreeSession that comes during the call. The
// lock covers only the lookup, so a slow peer does not block other sessions.
std::shared_ptr<Session> FindSession(TlsSession handle) {
  if (!handle) return nullptr;
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.mutex);
  auto it = lib.sessions.find(handle);
  return it == lib.sessions.end() ? nullptr : it->second;
}

// Early returns need no cleanup: the Session destructor frees what exists and sends no alert, as
// no handshake has finished.
std::shared_ptr<Session> NewSession(SSL_CTX* ctx, int socket) {
  auto s = std::make_shared<Session>();
  s->socket.fd = socket;
  s->ssl = SSL_new(ctx);
  if (!s->ssl) return nullptr;
  BIO* bio = BIO_new(SocketMethod());
  if (!bio) return nullptr;
  // The BIO keeps a plain pointer into the Session, which works because the object stays at its
  // heap address for as long as the SSL lives.
  BIO_set_data(bio, &s->socket);
  // The same BIO serves both directions. OpenSSL takes over the single reference, so it must not
  // be freed here.
  SSL_set_bio(s->ssl, bio, bio);
  // A blocking read returns after records that carry no data (session
  // tickets), so a reader is never held waiting on data that was not sent.
  SSL_clear_mode(s->ssl, SSL_MODE_AUTO_RETRY);
  return s;
}

// Runs the handshake until done, failed or out of time. Returns 1 on success,
// else 0 with the reason.
int Handshake(Session& s, bool server, std::string* reason) {
  // One deadline for the whole exchange, so a peer that sends a byte now and then gains no extra
  // time.
  s.socket.deadline_ms = GetTickCount64ms() + kHandshakeLimitMs;
  for (;;) {
    // SSL_get_error also looks at this thread's error queue, and an entry left by an earlier call
    // would make a harmless result look fatal.
    ERR_clear_error();
    int r = server ? SSL_accept(s.ssl) : SSL_connect(s.ssl);
    if (r == 1) break;
    int err = SSL_get_error(s.ssl, r);
    // Reached with non-blocking sockets, whose waiting is done here; on a blocking socket the BIO
    // does the waiting. Either way the same deadline applies.
    if ((err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) && !s.socket.timed_out) {
      int w = WaitSocket(s.socket.fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
                         s.socket.deadline_ms);
      if (w == 1) continue;
      if (w == 0) s.socket.timed_out = true;
    }
    s.failed = true;
    if (s.socket.timed_out) {
      *reason = "no TLS handshake within 60 seconds";
    } else if (!server && SSL_get_verify_result(s.ssl) != X509_V_OK) {
      *reason = std::string("server certificate refused: ") +
                X509_verify_cert_error_string(SSL_get_verify_result(s.ssl));
    } else if (err == SSL_ERROR_SYSCALL || err == SSL_ERROR_ZERO_RETURN) {
      int e = errno;
      *reason = ERR_peek_error() ? OpenSslReason("connection failed")
                : (r == 0 || e == 0) ? std::string("the peer closed the connection")
                                     : std::string(std::strerror(e));
    } else {
      *reason = OpenSslReason("protocol error");
    }
    ERR_clear_error();
    return 0;
  }
  // From here on an idle connection may wait as long as the socket allows.
  s.socket.deadline_ms = 0;
  return 1;
}

TlsSession StartClient(int socket, const char* host, bool is_address, char* message) {
  constexpr size_t kSize = OXELTLS_INIT_MESSAGE_SIZE;
  if (!sslInitLib()) {
    CopyMessage(message, kSize, "TLS is not available");
    return 0;
  }
  // Without a name only the chain would be checked, and a valid certificate for some other host
  // would pass.
  if (!host || !*host) {
    CopyMessage(message, kSize, "TLS client: no server name to check the certificate against");
    return 0;
  }
  Library& lib = Lib();
  std::shared_ptr<Session> s = NewSession(lib.client, socket);
  if (!s) {
    CopyMessage(message, kSize, "TLS client: " + OpenSslReason("out of memory"));
    ERR_clear_error();
    return 0;
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(s->ssl);
  int ok;
  if (is_address) {
    // An address is matched against the certificate's IP entries. It is not sent as server name
    // indication, which carries DNS names only.
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, host);
  } else {
    // A wildcard must fill its whole label: "*" as the first label can match, "w*" cannot. The
    // name has to be set before the handshake, because it is checked during it.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = SSL_set1_host(s->ssl, host) && SSL_set_tlsext_host_name(s->ssl, host);
  }
  if (!ok) {
    CopyMessage(message, kSize, std::string("TLS client: unusable server name ") + host);
    ERR_clear_error();
    return 0;
  }
  std::string reason;
  if (!Handshake(*s, false, &reason)) {
    CopyMessage(message, kSize, "TLS handshake with " + std::string(host) + " failed: " + reason);
    return 0;
  }
  // On success the message carries a note, so text in the buffer is no sign of failure; only the
  // handle tells.
  char note[200];
  std::snprintf(note, sizeof note, "%s connection to %s, cipher %s", SSL_get_version(s->ssl), host,
                SSL_get_cipher_name(s->ssl));
  CopyMessage(message, kSize, note);
  return AddSession(std::move(s));
}

bool IsAddressText(const char* text) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, text, buf) == 1 || inet_pton(AF_INET6, text, buf) == 1;
}

std::string ServerName() {
  char name[256] = "";
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
  // gethostname need not end a name that it had to cut.
  name[sizeof name - 1] = '\0';
  return name;
}

// Reads every certificate of a PEM file: the first is the leaf.
bool ReadCertificates(const std::string& path, X509** leaf, STACK_OF(X509) * *chain) {
  *leaf = nullptr;
  *chain = sk_X509_new_null();
  BIO* in = BIO_new_file(path.c_str(), "r");
  if (!in || !*chain) {
    BIO_free(in);
    return false;
  }
  while (X509* x = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
    if (!*leaf) {
      *leaf = x;
    } else {
      sk_X509_push(*chain, x);
    }
  }
  BIO_free(in);
  // The loop ends when no further certificate is found, which leaves an error in the queue even
  // for a good file.
  ERR_clear_error();
  return *leaf != nullptr;
}

}  // namespace

extern "C" {

int sslInitLib(void) {
  Library& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.mutex);
  return InitLocked(lib) ? 1 : 0;
}

// The table is emptied under the lock but the sessions are destroyed after it, because their
// closing alerts write to sockets. A session in use by another call lives until that call returns.
// The handle counter is not reset, so old handles do not come straight back to life after a new
// sslInitLib.
int sslTermLib(void) {
  Library& lib = Lib();
  std::unordered_map<uint32_t, std::shared_ptr<Session>> sessions;
  {
    std::lock_guard<std::mutex> lock(lib.mutex);
    sessions.swap(lib.sessions);
    if (lib.server) SSL_CTX_free(lib.server);
    if (lib.client) SSL_CTX_free(lib.client);
    lib.server = lib.client = nullptr;
    lib.server_cert_id = lib.server_key_id = FileIdentity{};
    lib.ready = false;
  }
  sessions.clear();
  return 1;
}

// Tests by really loading the pair, then drops the reference it was given. After a failed renewal
// the answer stays 1 as long as the previous context is in use.
int sslServerCertExists(void) {
  if (!sslInitLib()) return 0;
  std::string reason;
  SSL_CTX* ctx = CurrentServerContext(Lib(), &reason);
  if (!ctx) return 0;
  SSL_CTX_free(ctx);
  return 1;
}

int sslSignedCertExists(void) {
  if (!sslServerCertExists()) return 0;
  X509* leaf = nullptr;
  STACK_OF(X509)* chain = nullptr;
  int result = 0;
  if (ReadCertificates(TlsFilePath(kServerCertificateFile), &leaf, &chain)) {
    Library& lib = Lib();
    // Held during the whole check, so sslTermLib cannot free the client context, whose trust store
    // is used here.
    std::lock_guard<std::mutex> lock(lib.mutex);
    X509_STORE_CTX* vctx = X509_STORE_CTX_new();
    if (vctx && lib.client &&
        X509_STORE_CTX_init(vctx, SSL_CTX_get_cert_store(lib.client), leaf, chain) == 1) {
      // The chain must also be fit for a TLS server, not merely lead to a trusted authority.
      X509_STORE_CTX_set_purpose(vctx, X509_PURPOSE_SSL_SERVER);
      result = X509_verify_cert(vctx) == 1 ? 1 : 0;
    }
    X509_STORE_CTX_free(vctx);
  }
  // ReadCertificates may leave a chain behind even when it returns false, so both are freed on
  // each path; null is accepted.
  X509_free(leaf);
  sk_X509_pop_free(chain, X509_free);
  ERR_clear_error();
  return result;
}

int sslGenerateCertificate(const char* host_name) {
  if (!sslInitLib()) return 0;
  std::string host = host_name && *host_name ? host_name : ServerName();
  std::string cert_path = TlsFilePath(kServerCertificateFile);
  std::string key_path = TlsFilePath(kServerKeyFile);
  struct stat st;
  // Either file alone is enough to refuse, so a key waiting for its certificate is not
  // overwritten.
  if (stat(cert_path.c_str(), &st) == 0 || stat(key_path.c_str(), &st) == 0) return 0;
  if (!CreateFolders(cert_path.c_str(), true)) return 0;

  int result = 0;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  BIO* key_pem = BIO_new(BIO_s_mem());
  BIO* cert_pem = BIO_new(BIO_s_mem());
  X509_NAME* name = x ? X509_get_subject_name(x) : nullptr;
  std::string san = (IsAddressText(host.c_str()) ? "IP:" : "DNS:") + host;
  X509V3_CTX v3;
  X509_EXTENSION* ext = nullptr;
  if (key && x && key_pem && cert_pem && name) {
    // Versions count from zero: 2 stands for X.509 v3, the first version with extensions, which
    // the alternative name needs.
    X509_set_version(x, 2);
    // The mask keeps the low 31 bits of the clock, so the serial number is never negative.
    ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(ClockNowSeconds() & 0x7fffffff));
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 365L * 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
    // Issuer and subject are the same name, as the certificate is signed with its own key.
    X509_set_issuer_name(x, name);
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str());
    // Signing comes after the last change, since the signature covers all the fields and
    // extensions.
    if (ext && X509_add_ext(x, ext, -1) && X509_sign(x, key, EVP_sha256()) &&
        PEM_write_bio_PrivateKey(key_pem, key, nullptr, nullptr, 0, nullptr, nullptr) &&
        PEM_write_bio_X509(cert_pem, x)) {
      // These pointers lead into the memory BIOs, which therefore must live until both files are
      // written.
      char* kd;
      long kn = BIO_get_mem_data(key_pem, &kd);
      char* cd;
      long cn = BIO_get_mem_data(cert_pem, &cd);
      // The key first: a certificate without its key is never published.
      if (WriteFileCreateNew(key_path.c_str(), kd, static_cast<size_t>(kn))) {
        if (WriteFileCreateNew(cert_path.c_str(), cd, static_cast<size_t>(cn))) {
          result = 1;
        } else {
          // A key left behind would make the next attempt stop at the check for existing files.
          unlink(key_path.c_str());
        }
      }
    }
  }
  X509_EXTENSION_free(ext);
  BIO_free(cert_pem);
  BIO_free(key_pem);
  X509_free(x);
  EVP_PKEY_free(key);
  ERR_clear_error();
  return result;
}

TlsSession sslAcceptSession(int socket, char* message) {
  constexpr size_t kSize = OXELTLS_ACCEPT_MESSAGE_SIZE;
  // A successful accept writes no note, so the buffer is then an empty string.
  if (message) message[0] = '\0';
  if (!sslInitLib()) {
    CopyMessage(message, kSize, "TLS is not available");
    return 0;
  }
  std::string reason;
  SSL_CTX* ctx = CurrentServerContext(Lib(), &reason);
  if (!ctx) {
    CopyMessage(message, kSize, "TLS server: " + reason);
    return 0;
  }
  std::shared_ptr<Session> s = NewSession(ctx, socket);
  SSL_CTX_free(ctx);  // the session holds its own reference
  if (!s) {
    CopyMessage(message, kSize, "TLS server: " + OpenSslReason("out of memory"));
    ERR_clear_error();
    return 0;
  }
  if (!Handshake(*s, true, &reason)) {
    CopyMessage(message, kSize, "TLS handshake with client failed: " + reason);
    return 0;
  }
  return AddSession(std::move(s));
}

// Addresses and names need different certificate checks. A null name goes on to StartClient, which
// refuses it.
TlsSession sslInitSessionHost(int socket, const char* host_name, char* message) {
  if (host_name && IsAddressText(host_name)) return StartClient(socket, host_name, true, message);
  return StartClient(socket, host_name, false, message);
}

TlsSession sslInitSession(int socket, char* message) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  char text[INET6_ADDRSTRLEN] = "";
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    if (addr.ss_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
    }
  }
  // Still empty when getpeername failed or the peer is neither IPv4 nor IPv6; there is then
  // nothing to check the certificate against.
  if (!text[0]) {
    CopyMessage(message, OXELTLS_INIT_MESSAGE_SIZE, "TLS client: the socket is not connected");
    return 0;
  }
  return StartClient(socket, text, true, message);
}

int sslSend(TlsSession session, const void* data, int length) {
  std::shared_ptr<Session> s = FindSession(session);
  if (!s || s->failed || length < 0 || (length && !data)) return -1;
  // SSL_write has no defined result for zero bytes, so an empty send is answered here.
  if (length == 0) return 0;
  const char* p = static_cast<const char*>(data);
  int sent = 0;
  while (sent < length) {
    ERR_clear_error();
    int n = SSL_write(s->ssl, p + sent, length - sent);
    if (n > 0) {
      sent += n;
      continue;
    }
    int err = SSL_get_error(s->ssl, n);
    // On a retry OpenSSL expects the same data again. That holds here, because sent moves only
    // after a success.
    if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
      short ev = err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
      // Each wait gets a new 120 seconds: a slow peer that keeps taking data is not cut off, one
      // that takes nothing is.
      if (WaitSocket(s->socket.fd, ev, GetTickCount64ms() + kSendStallLimitMs) == 1) continue;
    }
    // Part of a record may already be on the wire, so the stream cannot be continued; later sends
    // and reads return -1 at once.
    s->failed = true;
    ERR_clear_error();
    return -1;
  }
  return sent;
}

int sslRecv(TlsSession session, void* buffer, int capacity) {
  std::shared_ptr<Session> s = FindSession(session);
  if (!s || s->failed || !buffer || capacity <= 0) return -1;
  ERR_clear_error();
  int n = SSL_read(s->ssl, buffer, capacity);
  if (n > 0) return n;
  int err = SSL_get_error(s->ssl, n);
  int result = -1;
  // An empty non-blocking socket also gives 0, so 0 alone does not prove that the peer is done.
  if (err == SSL_ERROR_ZERO_RETURN || err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    result = 0;
    // The check for an alert already sent keeps repeated reads after the end from answering again.
    if (err == SSL_ERROR_ZERO_RETURN && !(SSL_get_shutdown(s->ssl) & SSL_SENT_SHUTDOWN)) {
      // The peer ended the session: answer its closing alert at once. Some
      // peers keep the connection open until it comes, and a reader that
      // waits for their close would otherwise wait for nothing.
      ERR_clear_error();
      bool no_wait = s->socket.no_wait;
      s->socket.no_wait = true;
      SSL_shutdown(s->ssl);
      s->socket.no_wait = no_wait;
    }
  } else {
    s->failed = true;
  }
  ERR_clear_error();
  return result;
}

// Bytes counted here have already left the socket, so poll does not report them. A caller that
// waits on the socket asks here first.
int sslDataPending(TlsSession session) {
  std::shared_ptr<Session> s = FindSession(session);
  if (!s) return -1;
  return SSL_pending(s->ssl);
}

void sslFreeSession(TlsSession session) {
  // Declared outside the block, so the destructor with its socket write runs after the lock is
  // released. A second call with the same handle finds nothing and returns.
  std::shared_ptr<Session> s;
  {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto it = lib.sessions.find(session);
    if (it == lib.sessions.end()) return;
    s = std::move(it->second);
    lib.sessions.erase(it);
  }
  // The closing alert goes out when the last user lets go: here, or when a
  // call still running on the session returns.
}

}  // extern "C"
