/*
 * Judges the raw bytes of an HTTP answer to a posted MMS message. The status line decides first:
 * anything but a 2xx status is a temporary failure, and nothing after it is read. Otherwise the
 * Content-Type, or its absence, picks where the remote message id comes from, the binary body or
 * the vendor header, and whether a missing id means rejection. Notes gather on the way, and the id
 * is trimmed once at the end.
 */
#include "mmsc/connections/mm1answer.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "gateway/encoders/wspvalues.h"
#include "mmsc/connections/routehttptext.h"

namespace {

constexpr uint8_t kMessageId = 0x8B, kMessageType = 0x8C, kResponseStatus = 0x92, kTransactionId = 0x98;

std::string Clean(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  return out;
}

// The status line after its first blank, cut at the line end (raw).
std::string_view StatusRest(std::string_view response) {
  size_t eol = response.find_first_of("\r\n");
  // With no line end in the answer eol is npos, and substr takes everything. "HTTP/1.1 200 OK"
  // gives "200 OK"; a line without a blank gives an empty view, which the caller takes as an
  // unknown response.
  std::string_view line = response.substr(0, eol);
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::string_view();
  return line.substr(blank + 1);
}

}  // namespace

EaifAnswer ReadMm1Answer(const char* response, size_t length, bool via_gateway) {
  EaifAnswer answer;
  std::string_view view(response, length);
  std::string_view status = StatusRest(view);
  if (status.empty() || status[0] != '2') {
    answer.Outcome = EaifOutcome::Temporary;
    answer.FailureText = "MM1 - got unknown response - HTTP Status: " + Clean(status);
    if (answer.FailureText.size() > kEaifFailureTextMax) answer.FailureText.resize(kEaifFailureTextMax);
    return answer;
  }
  answer.Notes.push_back("MM1 - got http ok response");
  answer.Outcome = EaifOutcome::Accepted;
  size_t header_length = AnswerHeaderLength(view);
  std::string_view header = view.substr(0, header_length);
  bool have_type = false;
  std::string content_type = AnswerHeaderValue(header, "Content-Type:", &have_type);
  std::string remote = AnswerHeaderValue(header, "X-Nokia-MMSC-Message-Id:", nullptr);
  // Comparing just the 31 characters of the type lets parameters follow it. For such an answer the
  // body is the sole source of the id, so an id from the vendor header is dropped first.
  if (have_type && strncasecmp(content_type.c_str(), "application/vnd.wap.mms-message", 31) == 0) {
    remote.clear();
    size_t body_length = length - header_length;
    bool have_length = false;
    std::string declared = AnswerHeaderValue(header, "Content-Length:", &have_length);
    // The declared length can shrink the body but not stretch it past the bytes received: 500
    // declared with 120 present stays 120.
    if (have_length) body_length = std::min<size_t>(body_length, strtoul(declared.c_str(), nullptr, 10));
    const uint8_t* body = reinterpret_cast<const uint8_t*>(response) + header_length;
    // The extra byte keeps the buffer non-empty when the body is.
    std::vector<uint8_t> field(body_length + 1);
    uint32_t field_length = 0;
    uint32_t capacity = static_cast<uint32_t>(field.size());
    uint32_t size = static_cast<uint32_t>(body_length);
    if (!FindMMSHeader(body, size, kMessageType, field.data(), &field_length, capacity)) {
      answer.Notes.push_back("MM1 - no message type");
    }
    if (!FindMMSHeader(body, size, kTransactionId, field.data(), &field_length, capacity)) {
      answer.Notes.push_back("MM1 - no transaction id");
    }
    // The field holds its code in byte 0 and the value from byte 1, so a usable id needs at least
    // two bytes and a first character of plain text.
    if (FindMMSHeader(body, size, kMessageId, field.data(), &field_length, capacity) && field_length >= 2 &&
        field[1] >= 0x20 && field[1] <= 0x7F) {
      const char* id = reinterpret_cast<const char*>(field.data() + 1);
      remote.assign(id, strnlen(id, field_length - 1));
    } else {
      answer.Notes.push_back("MM1 - no message id in response");
      // A missing id alone leaves the answer accepted with an empty RemoteId; it takes a response
      // status other than 0x80 to reject it.
      if (FindMMSHeader(body, size, kResponseStatus, field.data(), &field_length, capacity) && field_length >= 2 &&
          field[1] != 0x80) {
        answer.Notes.push_back("MM1 - MMS Response Status indicates error");
        answer.Outcome = EaifOutcome::Rejected;
      }
    }
  } else if (have_type) {
    if (remote.empty()) {
      answer.Outcome = EaifOutcome::Rejected;
      answer.Notes.push_back("MM1 - invalid content type in response or no message-id");
    }
  } else if (via_gateway) {
    remote.clear();
    answer.Outcome = EaifOutcome::Rejected;
    answer.Notes.push_back("MM1 - missing content type in response");
  } else if (remote.empty()) {
    // Without Content-Type and id, the mere presence of the vendor's version header is enough to
    // keep the answer accepted.
    bool vendor = false;
    AnswerHeaderValue(header, "X-Nokia-MMSC-Version:", &vendor);
    if (vendor) {
      answer.Notes.push_back("MM1 - no message id in response (warning only)");
    } else {
      answer.Outcome = EaifOutcome::Rejected;
      answer.Notes.push_back("MM1 - missing content type in response");
    }
  }
  // The cut to 255 bytes comes before control characters are dropped, so the result can be
  // shorter.
  answer.RemoteId = Clean(remote.substr(0, 255));
  if (answer.Outcome == EaifOutcome::Rejected) answer.FailureText = "FAILED";
  return answer;
}
