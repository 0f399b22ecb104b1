// A reply built whole before a byte of it is sent: a status line, header
// lines and a body, or a file streamed after the header block. The server
// adds the Content-Length (or chunked framing, where the listener allows it
// and the client reads it), so a client never takes half a page for a whole
// one.
//
// Handlers write either field by field (SetStatusLine, AddHeaderLine, Body,
// SetFile) or as text in the order it goes on the wire (WriteLine,
// WriteBytes): the first line is the status line, the lines up to the first
// empty one are header lines, everything after is body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class HttpResponse {
 public:
  HttpResponse() = default;
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  // "HTTP/1.0 200 OK".
  void SetStatusLine(std::string_view line);
  // "Content-type: text/html" (a text holding CR LF adds two lines).
  void AddHeaderLine(std::string_view line);
  std::string& Body() { return body_; }
  // The reply's body continues with this open file from its current
  // position to its end; the response closes it.
  void SetFile(int fd);
  // At most this many bytes of the file are sent (a file that grows while
  // it is sent keeps the length its head announced).
  void LimitFile(uint64_t length) { file_limit_ = length; }
  uint64_t FileLimit() const { return file_limit_; }
  // The reply goes this many milliseconds after the handler returns (a
  // failed login's pause); the server holds it without holding a thread.
  void SetDelay(uint64_t ms) { delay_ms_ = ms; }
  uint64_t DelayMs() const { return delay_ms_; }
  // Called once the server is done with the reply: true when every byte of
  // it went to the client (a file that ended before the length its head
  // announced, a failed send or a client gone is false). A reply that is
  // never sent (the server stopped first) hears nothing.
  void OnSent(std::function<void(bool whole)> done) { on_sent_ = std::move(done); }
  void NotifySent(bool whole) {
    if (!on_sent_) return;
    std::function<void(bool)> done = std::move(on_sent_);
    on_sent_ = nullptr;
    done(whole);
  }

  // The text and CR LF, as the next line of the reply.
  void WriteLine(std::string_view text);
  // Bytes of the reply as they would go on the wire.
  void WriteBytes(const void* data, size_t length);

  // Nothing was written: the connection is closed without a reply.
  bool Empty() const { return status_line_.empty() && !head_done_ && partial_.empty(); }
  const std::string& StatusLine() const { return status_line_; }
  const std::vector<std::string>& HeaderLines() const { return header_lines_; }
  const std::string& BodyText() const { return body_; }
  int File() const { return file_fd_; }
  // The status code of the status line (0 when there is none).
  int StatusCode() const;
  // True when a header line of that name is there (any case).
  bool HasHeader(std::string_view name) const;

  // The header block as sent: status line, header lines, "Content-Length"
  // unless a header gave one (with chunked set, "Transfer-Encoding: chunked"
  // instead), extra header lines (each with its CR LF), the empty line.
  std::string Head(uint64_t body_length, bool chunked, std::string_view extra = {}) const;
  // Bytes the body holds: the text, and the file's rest.
  uint64_t BodyLength() const;

 private:
  void TakeHeadText(std::string_view text);

  std::string status_line_;
  std::vector<std::string> header_lines_;
  std::string body_;
  std::string partial_;  // a header line whose CR LF has not come yet
  bool head_done_ = false;
  int file_fd_ = -1;
  uint64_t file_limit_ = UINT64_MAX;
  uint64_t delay_ms_ = 0;
  std::function<void(bool)> on_sent_;
};
