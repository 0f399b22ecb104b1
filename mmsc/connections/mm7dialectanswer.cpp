/*
 * Turns the raw bytes of a peer's HTTP answer into an Mm7Answer. The status line is judged first,
 * so the body of a non-2xx answer is never searched. After that the dialect decides: the form post
 * is done, LogicaCMG needs an id in a tag attribute, and the SOAP dialects look for an id element
 * and then for a status code. Nothing is kept between calls.
 */
#include "mmsc/connections/mm7dialectanswer.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "gateway/encoders/xmlscan.h"
#include "mmsc/connections/mm7xml.h"

namespace {

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  // The size test comes first because a string_view has no terminator to stop strncasecmp: "30"
  // against "3003" is false without a compare.
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Control characters removed, cut to max.
std::string OneLineCut(const char* text, size_t max) {
  std::string out;
  // max counts the characters kept, so removed ones use up no room. The unsigned cast keeps bytes
  // from 128 up, which a signed char would make negative.
  for (const char* p = text; *p && out.size() < max; ++p) {
    if (static_cast<unsigned char>(*p) >= 32 && *p != 127) out.push_back(*p);
  }
  return out;
}

// The text of the first of the elements named that is found.
bool FirstElement(std::string_view answer, std::initializer_list<const char*> names, size_t max, std::string* out) {
  // One byte more than the answer leaves room for a terminator, and keeps the buffer from being
  // empty when the answer is.
  std::vector<char> buffer(answer.size() + 1);
  for (const char* name : names) {
    // The order of names decides, not the order in the answer. When none is found, *out keeps its
    // old value.
    if (GetXmlElementText(name, false, answer.data(), answer.size(), buffer.data(), buffer.size())) {
      *out = OneLineCut(buffer.data(), max);
      return true;
    }
  }
  return false;
}

// The message-id attribute of the first response-result tag that has one
// (names in any case), 249 characters at most.
std::string LogicaMessageId(std::string_view answer) {
  size_t body = answer.find("\r\n\r\n");
  // An answer without a blank line is scanned from its start.
  body = body == std::string_view::npos ? 0 : body + 4;
  std::string text(answer.substr(body));
  // The scanner works on NUL-terminated text: a NUL in the answer ends it.
  std::vector<char> name(kXmlTagNameSize);
  std::vector<char> attribute(kXmlAttributeSize);
  std::vector<char> value(kXmlAttributeSize);
  const char* pos = text.c_str();
  while ((pos = FindNextXmlTag(pos, name.data())) != nullptr) {
    if (strcasecmp(name.data(), "response-result") != 0) continue;
    // Attributes are numbered from 1 until GetXmlAttribute reports no more; a tag without
    // message-id lets the outer loop go on to the next one.
    for (int n = 1; GetXmlAttribute(pos, n, attribute.data(), value.data()); ++n) {
      if (strcasecmp(attribute.data(), "message-id") == 0) return OneLineCut(value.data(), 249);
    }
  }
  return std::string();
}

}  // namespace

Mm7Answer ReadMm7DialectAnswer(Mm7DialectKind kind, const char* response, size_t length, bool deliver_form,
                               const char* success_codes, const char* retry_codes) {
  Mm7Answer a;
  // A null response becomes an empty view, which ends as an HttpFailure with no status text.
  std::string_view view(response ? response : "", response ? length : 0);
  a.PeerCloses = true;
  std::string_view line = view.substr(0, view.find_first_of("\r\n"));
  size_t blank = line.find(' ');
  std::string_view status;
  if (blank != std::string_view::npos) {
    // "HTTP/1.1 200 OK" leaves "200 OK"; a line without a space leaves the status empty.
    status = line.substr(blank + 1);
    while (!status.empty() && status[0] == ' ') status.remove_prefix(1);
    size_t stop = 0;
    while (stop < status.size() && static_cast<unsigned char>(status[stop]) >= 32) ++stop;
    status = status.substr(0, stop);
  }
  if (status.empty() || status[0] != '2') {
    a.Outcome = Mm7Outcome::HttpFailure;
    const char* label = kind == Mm7DialectKind::PHPMultipartPost ? "MM7 - PHP Post - got unknown response - HTTP Status: "
                                                                 : "MM7 - got unknown response - HTTP Status: ";
    a.FailureText = (label + std::string(status)).substr(0, kMm7FailureTextMax);
    return a;
  }
  a.Outcome = Mm7Outcome::Delivered;
  if (kind == Mm7DialectKind::PHPMultipartPost) return a;
  if (kind == Mm7DialectKind::LogicaCMG) {
    a.MessageId = LogicaMessageId(view);
    if (a.MessageId.empty()) {
      a.Outcome = Mm7Outcome::Rejected;
      a.StatusText = "Failed";
      a.FailureText = "FAILED";
    }
    return a;
  }
  // An id settles the answer as Delivered, and no status code is read then.
  FirstElement(view, {"Message-ID", "MessageID"}, 249, &a.MessageId);
  if (!a.MessageId.empty() || deliver_form) return a;
  FirstElement(view, {"Request-Status", "StatusCode"}, 100, &a.StatusCode);
  // A prefix match, made before the configured lists are asked, so listing 3003 there changes
  // nothing.
  if (StartsNoCase(a.StatusCode, "3003")) {
    a.Outcome = Mm7Outcome::TooManyRecipients;
    a.FailureText = "MM7 - got status code 3003 - multiple recipients not supported";
    return a;
  }
  if (StartsNoCase(a.StatusCode, "1000") || IsCodeInList(success_codes, a.StatusCode.c_str())) return a;
  // Reached only by codes outside the success list: a code in both lists counts as delivered.
  bool retry = IsCodeInList(retry_codes, a.StatusCode.c_str());
  a.Outcome = retry ? Mm7Outcome::Retry : Mm7Outcome::Rejected;
  if (kind == Mm7DialectKind::EricssonMM7) {
    FirstElement(view, {"Request-Status-Text", "StatusText"}, kMm7StatusTextMax, &a.StatusText);
  } else {
    FirstElement(view, {"Request-Status-Text", "Status-Text", "StatusText"}, kMm7StatusTextMax, &a.StatusText);
  }
  // Code 4004 with text Busy, not retryable, gives: FAILED - MM7 returned
  // StatusCode=4004;StatusText="Busy".
  std::string text = std::string(retry ? "MM7 Retry Pending" : "FAILED") + " - MM7 returned StatusCode=" + a.StatusCode;
  if (!a.StatusText.empty()) text += ";StatusText=\"" + a.StatusText + "\"";
  a.FailureText = text.substr(0, kMm7FailureTextMax);
  return a;
}
