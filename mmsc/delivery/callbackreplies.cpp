/*
 * Picks values out of free-form reply bodies: a route from one kind, an allow or deny decision
 * with its text from the other. Both look for a marker anywhere in the body without regard to
 * case, use the first one found, and copy bytes up to a stop character or a length cap. Reads are
 * bounded by the given length, so a body needs no terminating zero. Without its marker the first
 * returns false, but the second lets the message through.
 */
#include "mmsc/delivery/callbackreplies.h"

#include <cstring>
#include <string>
#include <string_view>

#include "common/text.h"

namespace {

constexpr size_t kServiceRouteMax = 1023;
constexpr size_t kRejectMax = 100;
constexpr char kRejected[] = "Message rejected";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (CharToLower(static_cast<unsigned char>(text[i])) != CharToLower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

void SetRefusal(char* refusal, size_t refusal_size, const std::string& text) {
  if (refusal && refusal_size) CopyBounded(refusal, text.c_str(), refusal_size);
}

}  // namespace

bool ParseRoutingReply(const char* body, size_t length, char* route, size_t route_size) {
  if (route && route_size) route[0] = '\0';
  if (!body || !route || route_size == 0) return false;
  static const char kWord[] = "route=";
  const size_t word = sizeof kWord - 1;
  size_t at = 0;
  bool found = false;
  for (; at + word <= length; ++at) {
    if (StartsWithNoCase(std::string_view(body + at, word), kWord)) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  size_t i = at + word;
  while (i < length && (body[i] == ' ' || body[i] == '\t')) ++i;
  std::string value;
  while (i < length && value.size() < kServiceRouteMax) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    // Angle brackets end the value as well as blanks and controls, so "Route= abc</p>" gives
    // "abc".
    if (c < 0x20 || c == ' ' || c == '<' || c == '>' || c == 0x7f) break;
    value += static_cast<char>(c);
    ++i;
  }
  CopyBounded(route, value.c_str(), route_size);
  // True means the marker was there: "route=" with nothing after it gives true and an empty route.
  return true;
}

bool ReadMmsPreAuthReply(const char* body, size_t length, char* refusal, size_t refusal_size) {
  if (!body) length = 0;
  std::string_view reply(body ? body : "", length);
  auto find = [&](std::string_view word) -> size_t {
    for (size_t i = 0; i + word.size() <= reply.size(); ++i) {
      if (StartsWithNoCase(reply.substr(i), word)) return i;
    }
    return std::string::npos;
  };
  if (find("PreAuth=Deny") == std::string::npos) return true;
  std::string text = kRejected;
  size_t at = find("RejectMessage=");
  if (at != std::string::npos) {
    size_t i = at + std::strlen("RejectMessage=");
    while (i < reply.size() && (reply[i] == ' ' || reply[i] == '\t')) ++i;
    std::string own;
    while (i < reply.size() && own.size() < kRejectMax) {
      unsigned char c = static_cast<unsigned char>(reply[i]);
      // Spaces stay in this text, unlike in a route: "RejectMessage=No credit" followed by a line
      // end gives "No credit".
      if (c < 0x20 || c == 0x7f) break;
      own += static_cast<char>(c);
      ++i;
    }
    // An empty text leaves the default wording in place.
    if (!own.empty()) text = own;
  }
  SetRefusal(refusal, refusal_size, text);
  return false;
}

