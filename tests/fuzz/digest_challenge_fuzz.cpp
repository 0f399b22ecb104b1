// The Digest challenge reader with hostile header values: unbalanced quotes,
// long values, names inside names and values, NUL bytes (each piece between
// them is read as a text of its own). Every value stays inside its buffer
// and within 250 characters, a challenge taken as usable has what an answer
// needs, and a value written back in quotes reads back the same.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mmsc/connections/digestchallenge.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void ReadOne(const char* text) {
  for (const char* name : {"realm", "nonce", "qop", "opaque", "algorithm", "nc", "Digest", "="}) {
    for (size_t size : {size_t{1}, size_t{4}, kDigestValueSize}) {
      // A buffer of exactly that size, so a write past it is caught.
      std::unique_ptr<char[]> out(new char[size]);
      bool found = GetDigestParam(text, name, out.get(), size);
      Check(std::strlen(out.get()) < size);
      if (!found) Check(out[0] == '\0');
    }
  }
  DigestChallenge c;
  if (ReadDigestChallenge(text, &c)) {
    Check(c.realm[0] && c.nonce[0]);
    Check(!c.algorithm[0] || (std::strlen(c.algorithm) == 3 && (c.algorithm[0] | 0x20) == 'm'));
    Check(!c.qop[0] || DigestQopOffersAuth(c.qop));
    // The realm, written back as a quoted value, reads back the same.
    std::string again = "Digest realm=" + Quoted(c.realm) + ", nonce=" + Quoted(c.nonce);
    DigestChallenge d;
    Check(ReadDigestChallenge(again.c_str(), &d));
    Check(std::strcmp(c.realm, d.realm) == 0 && std::strcmp(c.nonce, d.nonce) == 0);
  }
  for (const char* f : {c.realm, c.nonce, c.qop, c.opaque, c.algorithm}) Check(std::strlen(f) <= 250);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t nul = input.find('\0', start);
    std::string piece = input.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
    ReadOne(piece.c_str());
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  return 0;
}
