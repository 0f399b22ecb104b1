// Reading HTTP Digest challenges.

#include "mmsc/connections/digestchallenge.h"

#include <string>
#include <string_view>

#include "common/text.h"

namespace {

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (CharToLower(static_cast<unsigned char>(a[i])) != CharToLower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// One item of a challenge text: a bare token (a scheme name) or a parameter
// with its value.
struct ChallengeItem {
  std::string_view name;
  bool has_value = false;
  bool closed = true;         // a quoted value found its closing quote
  std::string value;          // quotes removed, escapes taken
  const char* end = nullptr;  // just past the item
};

// The item that starts at or after p; false at the end of the text.
bool NextItem(const char* p, ChallengeItem* item) {
  while (*p && (IsBlankOrControl(*p) || *p == ',')) ++p;
  if (!*p) return false;
  const char* name = p;
  while (*p && !IsBlankOrControl(*p) && *p != ',' && *p != '=') ++p;
  *item = ChallengeItem();
  item->name = std::string_view(name, static_cast<size_t>(p - name));
  const char* q = p;
  while (*q == ' ' || *q == '\t') ++q;
  if (*q != '=' || item->name.empty()) {
    // A scheme name, or an "=" with no name before it (skipped).
    item->end = item->name.empty() ? p + 1 : p;
    return true;
  }
  ++q;
  while (*q == ' ' || *q == '\t') ++q;
  item->has_value = true;
  if (*q == '"' || *q == '\'') {
    char quote = *q++;
    item->closed = false;
    while (*q) {
      if (*q == quote) {
        item->closed = true;
        ++q;
        break;
      }
      if (quote == '"' && *q == '\\' && q[1]) ++q;
      item->value += *q++;
    }
  } else {
    while (*q && !IsBlankOrControl(*q) && *q != ',') item->value += *q++;
  }
  item->end = q;
  return true;
}

// The parameters of the Digest challenge in a header value that may hold
// several challenges: the text after the scheme name "Digest", or the whole
// text when it names no scheme of that name.
const char* DigestParameters(const char* challenge) {
  ChallengeItem item;
  for (const char* p = challenge; NextItem(p, &item); p = item.end) {
    if (!item.has_value && EqualNoCase(item.name, "Digest")) return item.end;
  }
  return challenge;
}

// A qop list ("auth,auth-int") that offers "auth".
bool OffersAuth(const char* qop) {
  std::string_view rest = qop ? qop : "";
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view one = rest.substr(0, comma);
    while (!one.empty() && IsBlankOrControl(one.front())) one.remove_prefix(1);
    while (!one.empty() && IsBlankOrControl(one.back())) one.remove_suffix(1);
    if (EqualNoCase(one, "auth")) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool GetDigestParam(const char* challenge, const char* name, char* out, size_t out_size) {
  if (out && out_size) out[0] = '\0';
  if (!challenge || !name || !*name) return false;
  ChallengeItem item;
  for (const char* p = challenge; NextItem(p, &item); p = item.end) {
    if (!item.has_value || !EqualNoCase(item.name, name)) continue;
    if (!item.closed) return false;
    if (out && out_size) CopyBounded(out, item.value.c_str(), out_size);
    return true;
  }
  return false;
}

bool DigestQopOffersAuth(const char* qop) { return OffersAuth(qop); }

bool ReadDigestChallenge(const char* challenge, DigestChallenge* c) {
  *c = DigestChallenge();
  const char* params = DigestParameters(challenge ? challenge : "");
  GetDigestParam(params, "realm", c->realm, sizeof c->realm);
  GetDigestParam(params, "qop", c->qop, sizeof c->qop);
  GetDigestParam(params, "nonce", c->nonce, sizeof c->nonce);
  GetDigestParam(params, "opaque", c->opaque, sizeof c->opaque);
  GetDigestParam(params, "algorithm", c->algorithm, sizeof c->algorithm);
  // Only MD5 is answered, and only with qop "auth" when the peer names any
  // qop: any other challenge would be refused again and again.
  return c->realm[0] && c->nonce[0] && (!c->algorithm[0] || EqualNoCase(c->algorithm, "MD5")) &&
         (!c->qop[0] || OffersAuth(c->qop));
}
