/*
 * Turns the raw bytes of an HTTP answer into an outcome, the peer's message id and some log notes.
 * ReadEaifAnswer first finds where the header block ends, then settles the connection rule and the
 * status; an answer outside 2xx returns at once with a failure text. For a 2xx answer the id comes
 * from the MMS body when the Content-Type names one, else from a header line. The helpers work on
 * views bounded by their size and keep no state between calls, and two wrappers at the end offer
 * the same header parsing to other code.
 */
#include "mmsc/connections/eaifanswer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "common/text.h"
#include "gateway/encoders/wspvalues.h"

namespace {

constexpr uint8_t kMessageId = 0x8B, kMessageType = 0x8C, kTransactionId = 0x98;

// The bound i + needle.size() keeps strncasecmp inside the view, which need not end in NUL. A
// needle that begins with "\n" matches only at the start of a header line.
bool ContainsNoCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string LineValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

// Length of the header block up to and including its empty line (CR LF or
// LF line ends); the whole text when it has none.
size_t HeaderBlockLength(std::string_view text) {
  // For "A\r\n\r\nB" the "\n" at index 2 is followed by CR LF, so the result is 5, the index of
  // "B".
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
    if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') return i + 3;
  }
  return text.size();
}

// The value of the first header line named name (with its colon, any case)
// after the status line, blanks skipped, up to the first control character;
// found is false when there is no such line.
std::string HeaderValue(std::string_view header, std::string_view name, bool* found = nullptr) {
  if (found) *found = false;
  // Starting at the first "\n" skips the status line, and each later step goes to the character
  // after the next "\n", so a name is matched only at a line start.
  size_t at = header.find('\n');
  while (at != std::string_view::npos && at + 1 < header.size()) {
    std::string_view line = header.substr(at + 1);
    if (StartsNoCase(line, name)) {
      line.remove_prefix(name.size());
      while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
      size_t end = 0;
      while (end < line.size() && static_cast<unsigned char>(line[end]) >= 0x20) ++end;
      if (found) *found = true;
      return std::string(line.substr(0, end));
    }
    at = header.find('\n', at + 1);
  }
  return std::string();
}

// The status line's part from the code on, cut at the line end.
std::string StatusFromCode(std::string_view response) {
  // "HTTP/1.1 404 Not Found" gives "404 Not Found"; a line without a blank gives an empty string,
  // which the caller treats as a temporary failure.
  size_t eol = response.find_first_of("\r\n");
  std::string_view line = response.substr(0, eol);
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::string();
  line.remove_prefix(blank + 1);
  while (!line.empty() && line[0] == ' ') line.remove_prefix(1);
  return LineValue(line);
}

std::string Bounded(std::string text) {
  if (text.size() > kEaifFailureTextMax) text.resize(kEaifFailureTextMax);
  return text;
}

}  // namespace

EaifAnswer ReadEaifAnswer(const char* response, size_t length, bool message_request) {
  EaifAnswer answer;
  std::string_view view(response, length);
  size_t header_length = HeaderBlockLength(view);
  std::string_view header = view.substr(0, header_length);
  std::string connection = HeaderValue(header, "Connection:");
  // HTTP/1.0 closes unless the peer says Keep-Alive, later versions stay open unless it says
  // close. A missing header gives an empty value, so each branch then falls to its version's
  // default.
  if (StartsNoCase(view, "HTTP/1.0")) {
    answer.PeerCloses = strcasecmp(connection.c_str(), "Keep-Alive") != 0;
  } else {
    answer.PeerCloses = strcasecmp(connection.c_str(), "close") == 0;
  }
  std::string status = StatusFromCode(view);
  if (status.empty() || status[0] != '2') {
    // Only a 4xx status is a final refusal. Everything else outside 2xx, such as 503 or an
    // unreadable status line, is Temporary.
    if (!status.empty() && status[0] == '4') {
      answer.Outcome = EaifOutcome::Rejected;
      answer.FailureText = Bounded("FAILED -- EAIF - Message rejected by MMSC, Error=" + status);
    } else {
      answer.Outcome = EaifOutcome::Temporary;
      answer.FailureText = Bounded("EAIF - got unknown response " + status);
    }
    return answer;
  }
  answer.Notes.push_back("EAIF - got http ok response");
  answer.Outcome = EaifOutcome::Accepted;
  bool have_type = false;
  std::string content_type = HeaderValue(header, "Content-Type:", &have_type);
  char remote[256] = "";
  if (have_type && StartsNoCase(content_type, "application/vnd.wap.mms-message")) {
    size_t body_length = view.size() - header_length;
    bool have_length = false;
    std::string declared = HeaderValue(header, "Content-Length:", &have_length);
    // The declared length can only shorten the body: with 80 bytes received, a declared 500 still
    // gives 80, so the search stays inside the answer.
    if (have_length) body_length = std::min<size_t>(body_length, strtoul(declared.c_str(), nullptr, 10));
    const uint8_t* body = reinterpret_cast<const uint8_t*>(view.data()) + header_length;
    // The extra byte keeps the buffer non-empty even when the body has no bytes.
    std::vector<uint8_t> field(body_length + 1);
    uint32_t field_length = 0;
    uint32_t capacity = static_cast<uint32_t>(field.size());
    uint32_t size = static_cast<uint32_t>(body_length);
    if (!FindMMSHeader(body, size, kMessageType, field.data(), &field_length, capacity)) {
      answer.Notes.push_back("EAIF - no message type");
    }
    if (!FindMMSHeader(body, size, kTransactionId, field.data(), &field_length, capacity)) {
      answer.Notes.push_back("EAIF - no transaction id");
    }
    if (FindMMSHeader(body, size, kMessageId, field.data(), &field_length, capacity)) {
      // field[0] is the header's code and the value starts at field[1]; a value that does not
      // begin in the range 0x20 to 0x7F is not taken as an id.
      if (field_length >= 2 && field[1] >= 0x20 && field[1] <= 0x7F) {
        CopyBoundedN(remote, reinterpret_cast<const char*>(field.data() + 1), field_length - 1, sizeof remote);
      }
    } else {
      // A missing id is only noted here: the outcome stays Accepted and RemoteId stays empty.
      answer.Notes.push_back("EAIF - no message id in response");
    }
  } else {
    CopyBounded(remote, HeaderValue(header, "X-Nokia-MMSC-Message-Id:").c_str(), sizeof remote);
    if (!remote[0]) {
      if (have_type) {
        // An answer with some other Content-Type and no id refuses a message, while a delivery
        // report stays accepted because it needs no id.
        if (message_request) {
          answer.Outcome = EaifOutcome::Rejected;
          answer.FailureText = "FAILED -- EAIF - invalid content type in response or no message-id";
        }
      } else if (ContainsNoCase(header, "\nX-Nokia-MMSC-Version:")) {
        answer.Notes.push_back("EAIF - no message id in response (warning only)");
      } else {
        answer.Notes.push_back("EAIF - no message id in response (warning)");
      }
    }
  }
  answer.RemoteId = LineValue(remote);
  return answer;
}


size_t RouteAnswerHeaderLength(std::string_view text) { return HeaderBlockLength(text); }
std::string RouteAnswerHeaderValue(std::string_view header, std::string_view name, bool* found) {
  return HeaderValue(header, name, found);
}
