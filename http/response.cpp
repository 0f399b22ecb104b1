/*
 * Gathers a reply from field setters or from wire-style text, then renders its header block. Both
 * ways fill the same status line, header lines and body, and TakeHeadText sorts written text into
 * them until an empty line ends the head. The response owns the file descriptor it is given, and
 * BodyLength counts what is left of that file for the length Head announces.
 */
#include "http/response.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

HttpResponse::~HttpResponse() {
  if (file_fd_ >= 0) close(file_fd_);
}

void HttpResponse::SetStatusLine(std::string_view line) { status_line_.assign(line); }

void HttpResponse::AddHeaderLine(std::string_view line) {
  // A text of several lines (one CR LF inside) becomes as many header lines.
  while (!line.empty()) {
    size_t end = line.find('\n');
    std::string_view one = line.substr(0, end);
    while (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    // Empty lines are dropped, since one among the header lines would end the head early on the
    // wire.
    if (!one.empty()) header_lines_.emplace_back(one);
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
}

void HttpResponse::SetFile(int fd) {
  // A file set earlier is closed first, as the response holds one descriptor at a time.
  if (file_fd_ >= 0) close(file_fd_);
  file_fd_ = fd;
}

// Text of the head as a handler wrote it: whole lines go to the status line
// and the header lines; the first empty line ends the head.
void HttpResponse::TakeHeadText(std::string_view text) {
  while (!text.empty() && !head_done_) {
    size_t lf = text.find('\n');
    // A line without its LF waits in partial_ for the next write, so a line may arrive in pieces.
    if (lf == std::string_view::npos) {
      partial_.append(text);
      return;
    }
    partial_.append(text.substr(0, lf));
    text.remove_prefix(lf + 1);
    // The CR is removed only after the pieces are joined, so CR and LF may come in separate
    // writes.
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    // The first line becomes the status line only if no status or header line is there yet; after
    // SetStatusLine, written lines are header lines.
    if (status_line_.empty() && header_lines_.empty() && !partial_.empty()) {
      status_line_ = partial_;
    } else if (partial_.empty()) {
      head_done_ = true;
    } else {
      header_lines_.push_back(partial_);
    }
    partial_.clear();
  }
  // What follows the empty line in the same write is already body.
  body_.append(text);
}

void HttpResponse::WriteLine(std::string_view text) {
  if (head_done_) {
    body_.append(text);
    body_.append("\r\n");
    return;
  }
  std::string line(text);
  line += "\r\n";
  TakeHeadText(line);
}

void HttpResponse::WriteBytes(const void* data, size_t length) {
  std::string_view text(static_cast<const char*>(data), length);
  if (head_done_) {
    body_.append(text);
  } else {
    TakeHeadText(text);
  }
}

int HttpResponse::StatusCode() const {
  size_t sp = status_line_.find(' ');
  if (sp == std::string::npos) return 0;
  int code = 0;
  // At most three digits after the first blank are read: "HTTP/1.0 404 Not Found" gives 4, 40,
  // 404.
  for (size_t i = sp + 1; i < status_line_.size() && i < sp + 4; ++i) {
    if (status_line_[i] < '0' || status_line_[i] > '9') return 0;
    code = code * 10 + (status_line_[i] - '0');
  }
  return code;
}

bool HttpResponse::HasHeader(std::string_view name) const {
  for (const std::string& line : header_lines_) {
    // The ':' must follow directly, so "Content" does not match "Content-Length: 5".
    if (StartsWithNoCase(line, name) && line.size() > name.size() && line[name.size()] == ':') return true;
  }
  return false;
}

uint64_t HttpResponse::BodyLength() const {
  uint64_t length = body_.size();
  if (file_fd_ >= 0) {
    struct stat st {};
    off_t at = lseek(file_fd_, 0, SEEK_CUR);
    // With st_size 1000 and position 200, 800 bytes are left, or 500 under a limit of 500. A
    // position at or past the end adds nothing, which keeps the unsigned difference from wrapping.
    if (fstat(file_fd_, &st) == 0 && at >= 0 && st.st_size > at) {
      length += std::min(static_cast<uint64_t>(st.st_size - at), file_limit_);
    }
  }
  return length;
}

std::string HttpResponse::Head(uint64_t body_length, bool chunked, std::string_view extra) const {
  std::string head;
  head.reserve(256);
  head += status_line_;
  head += "\r\n";
  for (const std::string& line : header_lines_) {
    head += line;
    head += "\r\n";
  }
  // A line cut short before the empty line still belongs to the head.
  if (!head_done_ && !partial_.empty()) {
    head += partial_;
    head += "\r\n";
  }
  if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (!HasHeader("Content-Length")) {
    head += "Content-Length: ";
    head += std::to_string(body_length);
    head += "\r\n";
  }
  head.append(extra);
  head += "\r\n";
  return head;
}
