/*
 * Decides from the raw bytes of an HTTP answer what becomes of the request behind it.
 * ReadMm7Answer tests in a fixed order and returns at the first match: authorization challenge,
 * any other status outside 2xx, report, message id, and last the status code against the route's
 * lists. Texts pass through OneLine and Cut on their way into the result, so that they fit on one
 * line of limited length.
 */
#include "mmsc/connections/mm7answer.h"

#include <cstring>
#include <string_view>
#include <strings.h>
#include <vector>

#include "mmsc/connections/mm7xml.h"
#include "mmsc/connections/routehttptext.h"

namespace {

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Control characters (line breaks included) removed; runs of them between
// words become one blank, so "Bad\r\nsender" stays two words.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) {
      gap = true;
      continue;
    }
    // The blank is written only once another printable character follows, so line breaks at either
    // end of the text leave nothing behind.
    if (gap && !out.empty() && out.back() != ' ' && c != ' ') out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

std::string Cut(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

// The text of the first element named path anywhere in the answer.
bool ElementText(std::string_view answer, const char* path, bool strip, std::string* out) {
  // Room for a text as long as the whole answer, plus the closing NUL. When the element is not
  // found, *out keeps its old value.
  std::vector<char> buffer(answer.size() + 1);
  if (!GetXmlElementText(path, strip, answer.data(), answer.size(), buffer.data(), buffer.size())) return false;
  *out = OneLine(buffer.data());
  return true;
}

}  // namespace

// Whole items are compared, so "100" does not match "1000". A null list or code matches nothing,
// but an empty list still holds one empty item, which an empty code equals.
bool IsCodeInList(const char* list, const char* code) {
  if (!list || !code) return false;
  std::string_view rest = list;
  std::string_view wanted = code;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    if (item.size() == wanted.size() && strncasecmp(item.data(), wanted.data(), item.size()) == 0) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
    while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  }
}

Mm7Answer ReadMm7Answer(const char* response, size_t length, bool report, bool old_identifiers,
                        const char* success_codes, const char* retry_codes) {
  Mm7Answer a;
  // A null response is read as an empty one whatever length says, and ends as HttpFailure.
  std::string_view view(response ? response : "", response ? length : 0);
  std::string_view header = view.substr(0, AnswerHeaderLength(view));
  bool found = false;
  a.PeerCloses = AnswerAsksToClose(view);
  // The status: the status line from its first blank on, blanks skipped.
  std::string_view line = view.substr(0, view.find_first_of("\r\n"));
  // "HTTP/1.1 200 OK" leaves "200 OK" as the status.
  size_t blank = line.find(' ');
  std::string_view status;
  if (blank != std::string_view::npos) {
    status = line.substr(blank + 1);
    while (!status.empty() && status[0] == ' ') status.remove_prefix(1);
    size_t stop = 0;
    while (stop < status.size() && static_cast<unsigned char>(status[stop]) >= 32) ++stop;
    status = status.substr(0, stop);
  }
  if (StartsNoCase(status, "401") || StartsNoCase(status, "407")) {
    a.Outcome = Mm7Outcome::AuthFailure;
    a.FailureText = "MM7 - got authorization failure";
    a.Challenge = AnswerHeaderValue(header, "WWW-Authenticate:", &found);
    // The header that is present decides, not the number: a 407 that carries WWW-Authenticate is
    // not marked as a proxy challenge.
    if (!found) {
      a.Challenge = AnswerHeaderValue(header, "Proxy-Authenticate:", &found);
      a.ProxyChallenge = found;
    }
    return a;
  }
  if (status.empty() || status[0] != '2') {
    a.Outcome = Mm7Outcome::HttpFailure;
    a.FailureText = Cut("MM7 - got unknown response - HTTP status - " + std::string(status), kMm7FailureTextMax);
    return a;
  }
  a.Outcome = Mm7Outcome::Delivered;
  // For a report the 2xx is enough, and the body is not looked at.
  if (report) return a;
  std::string id;
  if (ElementText(view, "MessageID", false, &id) && !id.empty()) {
    if (old_identifiers) {
      std::vector<char> plain(id.size() + 1);
      DecodeMM7Id(id.c_str(), plain.data(), plain.size());
      // Cleaned a second time, because unescaping can bring back control characters that the first
      // pass could not see.
      id = OneLine(plain.data());
    }
    a.MessageId = Cut(id, 255);
    // An id that ends up empty does not count as delivery, and the status code decides instead.
    if (!a.MessageId.empty()) return a;
  }
  ElementText(view, "StatusCode", false, &a.StatusCode);
  a.StatusCode = Cut(a.StatusCode, 100);
  // Tested before the lists, so 3003 has this outcome even when the route names it as a success or
  // retry code.
  if (StartsNoCase(a.StatusCode, "3003")) {
    a.Outcome = Mm7Outcome::TooManyRecipients;
    a.FailureText = "MM7 - got status code 3003 - multiple recipients not supported";
    return a;
  }
  if (StartsNoCase(a.StatusCode, "1000") || IsCodeInList(success_codes, a.StatusCode.c_str())) return a;
  // A code in neither list is final. The failure text then reads like FAILED - MM7 returned
  // StatusCode=2001, followed by the status text and details when present.
  bool retry = IsCodeInList(retry_codes, a.StatusCode.c_str());
  a.Outcome = retry ? Mm7Outcome::Retry : Mm7Outcome::Rejected;
  std::string text = std::string(retry ? "MM7 Retry Pending" : "FAILED") + " - MM7 returned StatusCode=" + a.StatusCode;
  std::string details;
  if (ElementText(view, "StatusText", false, &a.StatusText)) text += ";StatusText=\"" + a.StatusText + "\"";
  if (ElementText(view, "Details", true, &details)) text += ";Details=\"" + details + "\"";
  a.FailureText = Cut(text, kMm7FailureTextMax);
  a.StatusText = Cut(a.StatusText, kMm7StatusTextMax);
  return a;
}
