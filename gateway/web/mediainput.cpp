/*
 * Fills one MediaInput for a media send request from text, an uploaded file or a fetched URL,
 * trying them in that order until one gives data. ReadMediaInput drives the sequence and returns
 * no status: a caller tells failure by an empty Data. Uploads come from the list that the
 * SendContext points to, and the entry used is removed from it. A URL first passes
 * IsOwnWebAddress, which compares its port and resolved addresses with those of this machine, and
 * only then is it fetched.
 */
#include "gateway/web/mediainput.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "gateway/web/params.h"
#include "http/httpclient.h"

namespace {

constexpr char kTag[] = "ReadMediaInput";
constexpr size_t kValueSize = 1024;
constexpr size_t kMinTextSize = 8192;
constexpr uint32_t kFetchSeconds = 120;
// Passed as the redirect depth: a redirect then ends the fetch instead of
// leading it to an address that was never checked.
constexpr int kNoRedirects = 9;

std::string Lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(CharToLower(static_cast<unsigned char>(c)));
  return s;
}

bool IsLocalIPv4(uint32_t address_host_order, const std::vector<uint32_t>& own) {
  if ((address_host_order >> 24) == 127 || address_host_order == 0) return true;
  return std::find(own.begin(), own.end(), address_host_order) != own.end();
}

std::vector<uint32_t> OwnAddresses() {
  std::vector<uint32_t> own;
  struct ifaddrs* list = nullptr;
  // With no interface list the result is empty, and IsLocalIPv4 then knows only loopback and
  // 0.0.0.0.
  if (getifaddrs(&list) != 0) return own;
  for (struct ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
      own.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
    }
  }
  freeifaddrs(list);
  return own;
}

// The upload of this request that value names, or null.
MultipartUpload* FindUpload(SendContext* ctx, const char* field, const char* value) {
  if (!ctx->Uploads) return nullptr;
  char base[kValueSize];
  // Only the base name counts, so a value with folders in front still matches. The field must
  // match too: a value cannot pick up a file sent under another field.
  GetBaseFileName(value, base, sizeof base);
  for (MultipartUpload& upload : *ctx->Uploads) {
    if (CompareTextNoCase(upload.Field.c_str(), field) == 0 && CompareTextNoCase(upload.StoredName.c_str(), base) == 0) {
      return &upload;
    }
  }
  return nullptr;
}

// The name the file was sent under: the stored name without the unique id
// and "-" the form step put in front of it.
std::string SentName(const std::string& stored) {
  // Cutting at the first dash keeps later ones: "17-my-song.mid" gives "my-song.mid".
  size_t dash = stored.find('-');
  return dash == std::string::npos ? stored : stored.substr(dash + 1);
}

std::string Cut(std::string s) {
  if (s.size() > kMediaFileNameMax) s.resize(kMediaFileNameMax);
  return s;
}

bool FetchUrl(const char* value, MediaInput* out) {
  std::string url = value;
  // Done before the check below, so that the check and the fetch work on the same string.
  if (url.find("://") == std::string::npos) url = "http://" + url;
  if (IsOwnWebAddress(url.c_str(), Settings.WebPort, Settings.WebPortSSL)) {
    DebugLog(kTag, "A URL on the gateway's own web port is not fetched");
    return false;
  }
  char* response = nullptr;
  uint32_t header_length = 0, body_length = 0;
  int ok = RetrieveURL(url.c_str(), nullptr, &response, nullptr, &header_length, &body_length, kNoRedirects, 0,
                       nullptr, nullptr, kFetchSeconds);
  // The body follows the headers in one buffer. It is copied by length, so zero octets inside
  // binary media survive.
  if (ok && response && body_length) out->Data.assign(response + header_length, body_length);
  if (response) GWfree(response);
  if (out->Data.empty()) return false;
  // The name: the path's last segment, the query cut off first.
  std::string path = url.substr(0, url.find_first_of("?#"));
  size_t slash = path.rfind('/');
  out->FileName = Cut(slash == std::string::npos ? std::string() : path.substr(slash + 1));
  if (path.find('/', path.find("://") + 3) == std::string::npos) out->FileName.clear();
  return true;
}

}  // namespace

bool IsOwnWebAddress(const char* url, uint16_t port, uint16_t tls_port) {
  std::string u = url ? url : "";
  size_t scheme_end = u.find("://");
  std::string scheme = scheme_end == std::string::npos ? "http" : Lowered(u.substr(0, scheme_end));
  size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  size_t end = u.find_first_of("/?#\\", start);
  std::string authority = u.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Anything up to the last "@" is user information, not host.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = authority;
  std::string port_text;
  // The colons of a bracketed IPv6 address are not port separators: "[::1]:8080" gives host "::1"
  // and port "8080".
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return false;
    port_text = host.size() > close + 1 && host[close + 1] == ':' ? host.substr(close + 2) : "";
    host = host.substr(1, close - 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    port_text = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  uint32_t target = scheme == "https" ? 443 : 80;
  if (!port_text.empty()) {
    target = 0;
    for (char c : port_text) {
      // Tested before each multiplication, so target stays at or below 655359 and cannot overflow.
      // A final value above 65535 matches no 16-bit port.
      if (c < '0' || c > '9' || target > 65535) return false;
      target = target * 10 + static_cast<uint32_t>(c - '0');
    }
  }
  // Comparing ports first spares the name lookup for URLs on other ports. Refusing 0 keeps an
  // unset port from matching.
  if (target == 0 || (target != port && target != tls_port)) return false;
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(host.empty() ? "localhost" : host.c_str(), nullptr, &hints, &found) != 0) return false;
  std::vector<uint32_t> own = OwnAddresses();
  bool local = false;
  // One local address among the results is enough.
  for (struct addrinfo* a = found; a && !local; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      local = IsLocalIPv4(ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr), own);
    } else if (a->ai_family == AF_INET6) {
      const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
      if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) local = true;
      if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        uint32_t v4 = (static_cast<uint32_t>(v6.s6_addr[12]) << 24) | (static_cast<uint32_t>(v6.s6_addr[13]) << 16) |
                      (static_cast<uint32_t>(v6.s6_addr[14]) << 8) | v6.s6_addr[15];
        local = IsLocalIPv4(v4, own);
      }
    }
  }
  freeaddrinfo(found);
  return local;
}

void ReadMediaInput(SendContext* ctx, const char* prefix, MediaInput* out) {
  *out = MediaInput();
  const std::string p = prefix;
  // The text: read whole, however long the request is.
  {
    // Sized from the request, so a long value has room: a RequestLength of 100000 gives 100016
    // octets. The enclosing block frees the buffer before a fetch that may take minutes.
    std::vector<char> text(std::max<size_t>(kMinTextSize, ctx->RequestLength) + 16);
    if (GetRequestParameter(ctx->Request, (p + "DataText").c_str(), text.data(), text.size()) && text[0]) {
      out->Data = text.data();
      return;
    }
  }
  char value[kValueSize];
  const std::string file_field = p + "DataFile";
  if (GetRequestParameter(ctx->Request, file_field.c_str(), value, sizeof value) && value[0]) {
    if (MultipartUpload* upload = FindUpload(ctx, file_field.c_str(), value)) {
      // The data and name are taken before the erase, which destroys the entry that upload points
      // to.
      out->Data = std::move(upload->Data);
      out->FileName = Cut(SentName(upload->StoredName));
      // Read once: the record of the upload goes with it.
      ctx->Uploads->erase(ctx->Uploads->begin() + (upload - ctx->Uploads->data()));
      // An empty file is used up as well, but the search goes on to the URL, with the file's name
      // cleared below.
      if (!out->Data.empty()) return;
    } else {
      DebugLogFormat(kTag, "%s names no file of this request", file_field.c_str());
    }
    out->FileName.clear();
  }
  if (GetRequestParameter(ctx->Request, (p + "DataURL").c_str(), value, sizeof value) && value[0]) {
    if (!FetchUrl(value, out)) {
      out->Data.clear();
      out->FileName.clear();
    }
  }
}
