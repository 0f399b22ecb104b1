// Basic and Digest authorization of a route's HTTP requests, and the route's
// stored Digest challenge.

#include "mmsc/connections/digestauth.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/md5.h"
#include "common/text.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscservice.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/names.h"

namespace {

constexpr char kDigestSection[] = "Digest";

// One lock for every route's DIGEST.INI: the nonce count's read, raise and
// write, and a challenge's replacement, each happen whole.
std::mutex& DigestMutex() {
  // Allocated once and never freed, so a thread still running while the process exits does not
  // find a destroyed lock.
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::string Md5Hex(const std::string& text) {
  char hex[33];
  MD5HexDigest(text.c_str(), hex);
  return hex;
}

std::string Quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    // Only the quote and the backslash need an escape inside a quoted value: a"b goes out as
    // "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A CR or LF inside a value would end the header line early and turn the rest into a line of its
// own.
bool HoldsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string ReadDigestValue(const char* key, const char* path) {
  // A missing key reads as empty text, which is how callers tell that an optional value was not
  // stored.
  char value[kDigestValueSize] = "";
  IniGetString(kDigestSection, key, "", value, sizeof value, path);
  return value;
}

bool FileExists(const char* path) { return IniStampOf(path).Exists; }

}  // namespace

std::string DigestIniPath(const char* route) {
  std::string folder = VaspRouteFolder(route);
  // An empty path passes on that the route has no folder; callers test for it before touching any
  // file.
  return folder.empty() ? folder : folder + kDigestIniFile;
}

void MakeCNonce(char* out) {
  char digests[2][33];
  for (char* digest : digests) {
    char text[512];
    std::snprintf(text, sizeof text, "%08X:%08x:%08X:%s", GetTickCount32(), NextRandom(),
                  static_cast<uint32_t>(ClockNowSeconds()), kMmscProductTitle);
    MD5HexDigest(text, digest);
  }
  // The first digest gives 32 digits, two digits of the second follow at 32 and 33, and the NUL at
  // 34 fills the 35 bytes of kCNonceSize.
  std::memcpy(out, digests[0], 32);
  out[32] = digests[1][27];
  out[33] = digests[1][29];
  out[34] = '\0';
}

std::string FormatDigestAuthorization(const DigestAnswer& a, const char* user, const char* password,
                                      const char* path) {
  std::string u = user ? user : "";
  std::string uri = std::string("/") + (path ? path : "");
  for (std::string_view v : {std::string_view(u), std::string_view(uri), std::string_view(a.realm),
                             std::string_view(a.nonce), std::string_view(a.opaque), std::string_view(a.cnonce)}) {
    // The password is not among these values because it enters the line only as part of a hash.
    if (HoldsLineBreak(v)) return std::string();
  }
  // The hashes take the values unescaped; Quoted is applied only to the header text, so a user
  // name with a quote in it is hashed as it stands.
  std::string ha1 = Md5Hex(u + ":" + a.realm + ":" + (password ? password : ""));
  std::string ha2 = Md5Hex("POST:" + uri);
  char nc[16];
  // The same eight digits must appear in the hash and in the header, so they are formatted once:
  // count 10 becomes 0000000a in both.
  std::snprintf(nc, sizeof nc, "%08x", a.nc);
  std::string response = a.qop_auth ? Md5Hex(ha1 + ":" + a.nonce + ":" + nc + ":" + a.cnonce + ":auth:" + ha2)
                                    : Md5Hex(ha1 + ":" + a.nonce + ":" + ha2);
  std::string line = a.proxy ? "Proxy-" : "";
  line += "Authorization: Digest username=" + Quoted(u) + ", realm=" + Quoted(a.realm) +
          ", nonce=" + Quoted(a.nonce) + ", uri=" + Quoted(uri);
  if (a.qop_auth) line += std::string(", qop=auth, nc=") + nc + ", cnonce=" + Quoted(a.cnonce);
  line += ", response=" + Quoted(response);
  if (!a.opaque.empty()) line += ", opaque=" + Quoted(a.opaque);
  line += "\r\n";
  return line;
}

bool BuildDigestAuthorization(char* out, size_t out_size, const char* route, const char* user,
                              const char* password, const char* path) {
  if (!out || out_size == 0) return false;
  // Emptied up front, so each later return of false leaves an empty string behind.
  out[0] = '\0';
  std::string ini = DigestIniPath(route);
  DigestAnswer answer;
  bool stored = false;
  if (!ini.empty()) {
    std::lock_guard<std::mutex> lock(DigestMutex());
    if (FileExists(ini.c_str())) {
      answer.realm = ReadDigestValue("realm", ini.c_str());
      answer.nonce = ReadDigestValue("nonce", ini.c_str());
      answer.opaque = ReadDigestValue("opaque", ini.c_str());
      answer.qop_auth = DigestQopOffersAuth(ReadDigestValue("qop", ini.c_str()).c_str());
      answer.proxy = ParseYesNo(ReadDigestValue("ProxyAuth", ini.c_str()).c_str()) != 0;
      // The file keeps the count in decimal. A fresh challenge has no nc key, which reads as 0, so
      // its first answer carries 1.
      answer.nc = static_cast<uint32_t>(std::strtoul(ReadDigestValue("nc", ini.c_str()).c_str(), nullptr, 10)) + 1;
      char count[16];
      std::snprintf(count, sizeof count, "%u", answer.nc);
      // Written before the header is built: if the line then cannot be built or does not fit, its
      // number is skipped and not used again.
      IniWriteString(kDigestSection, "nc", count, ini.c_str());
      stored = !answer.realm.empty() && !answer.nonce.empty();
    }
  }
  std::string line;
  if (stored) {
    char cnonce[kCNonceSize];
    MakeCNonce(cnonce);
    answer.cnonce = cnonce;
    line = FormatDigestAuthorization(answer, user, password, path);
    // A stored challenge that cannot be answered fails the call; it does not fall back to Basic.
    if (line.empty()) return false;
  } else {
    std::string credentials = std::string(user ? user : "") + ":" + (password ? password : "");
    // Base64 needs four characters for each started group of three bytes plus a NUL: 10 bytes need
    // 17, and this gives 13 + 8 = 21.
    std::vector<char> encoded(credentials.size() * 4 / 3 + 8);
    Base64EncodeString(credentials.c_str(), encoded.data(), encoded.size());
    line = std::string("Authorization: Basic ") + encoded.data() + "\r\n";
  }
  // A line as long as the buffer is refused as well, since the NUL needs a byte.
  if (line.size() >= out_size) return false;
  std::memcpy(out, line.c_str(), line.size() + 1);
  return true;
}

bool SaveDigestChallenge(const char* route, bool proxy, const char* challenge) {
  std::string ini = DigestIniPath(route);
  if (ini.empty()) return false;
  DigestChallenge c;
  bool usable = ReadDigestChallenge(challenge, &c);
  std::lock_guard<std::mutex> lock(DigestMutex());
  // The old file goes first, so no opaque, ProxyAuth or count of the earlier challenge is mixed
  // with the new one.
  unlink(ini.c_str());
  if (!usable) return false;
  bool ok = IniWriteString(kDigestSection, "realm", c.realm, ini.c_str()) == 1 &&
            IniWriteString(kDigestSection, "nonce", c.nonce, ini.c_str()) == 1;
  // Optional values are written only when present; an absent qop later selects the shorter hash.
  if (ok && c.qop[0]) ok = IniWriteString(kDigestSection, "qop", c.qop, ini.c_str()) == 1;
  if (ok && c.opaque[0]) ok = IniWriteString(kDigestSection, "opaque", c.opaque, ini.c_str()) == 1;
  if (ok && proxy) ok = IniWriteString(kDigestSection, "ProxyAuth", "Yes", ini.c_str()) == 1;
  // A partly written challenge is removed, so the next request is sent as Basic.
  if (!ok) unlink(ini.c_str());
  return ok;
}

void ForgetDigestChallenge(const char* route) {
  std::string ini = DigestIniPath(route);
  if (ini.empty()) return;
  // Without the lock the removal could fall between another thread's read and write of the count,
  // and that write would bring back a file holding only nc.
  std::lock_guard<std::mutex> lock(DigestMutex());
  unlink(ini.c_str());
}
