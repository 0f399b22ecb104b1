// The HTTP links' reply evaluation with hostile replies: status lines of
// any shape, headers without their blank line, NULs, long ids and texts.
// The first input byte picks the rules (reply texts checked or not,
// success texts configured or not, keep-alive asked or not). Every outcome
// is consistent with the status, an id is at most 149 characters without
// blanks, controls or angle brackets, and the encoders and the log mask
// never let a value split the request or show a secret.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/links/httpprep.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SafeInUrl(const std::string& text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x80 || c == '&' || c == '?' || c == '#' || c == '+') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);

  HttpReplyRules rules;
  rules.CheckTexts = flags & 1;
  rules.FailureTexts = {"error", "fail"};
  if (flags & 2) rules.SuccessTexts = {"ok", "accepted"};
  rules.KeepAliveAsked = flags & 4;
  HttpReplyResult r = EvaluateHttpLinkReply(reply.data(), reply.size(), rules);
  Check(r.Status >= 0 && r.Status <= 9999);
  Check((r.Outcome == HttpReplyOutcome::Accepted) == r.Error.empty());
  if (r.Outcome != HttpReplyOutcome::Retry) Check(r.Status >= 200 && r.Status <= 299);
  if (r.Outcome == HttpReplyOutcome::Permanent) Check(rules.CheckTexts);
  if (!rules.KeepAliveAsked) Check(!r.KeepConnection);
  Check(r.Outcome == HttpReplyOutcome::Accepted || r.SmscId.empty());
  Check(r.SmscId.size() <= 149);
  for (char c : r.SmscId) {
    unsigned char u = static_cast<unsigned char>(c);
    Check(u > ' ' && u != 0x7F && c != '<' && c != '>');
  }

  // The same bytes as a value in a request.
  Check(SafeInUrl(UrlEncodeValue(reply)));
  Check(SafeInUrl(HexAsPercentPairs(reply)));
  std::string filled = FillTemplate("/?t=@@Text@@&p=@@Password@@", {{"Text", UrlEncodeValue(reply)},
                                                                    {"Password", "pw9Q"}});
  Check(filled.find("\r") == std::string::npos && filled.find("\n") == std::string::npos);
  // A text holding the password's tag is never replaced by the password.
  Check(filled.size() >= 4 && filled.substr(filled.size() - 4) == "pw9Q");
  Check(filled.find("pw9Q") == filled.size() - 4 || reply.find("pw9Q") != std::string::npos);
  HttpLinkTarget target;
  target.Host = "h";
  target.Port = 1;
  target.BasicAuth = true;
  target.UserName = reply.substr(0, 20);
  target.Password = "pw9Q";
  std::string masked = MaskHttpLinkRequest(BuildHttpLinkRequest(target, filled), {"pw9Q"});
  Check(masked.find("pw9Q") == std::string::npos);
  return 0;
}
