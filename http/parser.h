// The one HTTP/1.x message reader of both programs, for requests (servers)
// and replies (the HTTP client). Bytes are fed as they arrive; the reader
// says when a message is whole and consumes no byte past its end, so the
// next message on a kept-alive or pipelined connection starts where it
// stopped.
//
// What it accepts:
// - A start line, header lines, and the end of the header block in any of
//   three forms: LF LF, CR LF CR LF, or LF followed by blanks and CRs and
//   then LF. An LF directly followed by a CR and anything but LF counts as
//   LF LF. NULs in the header block are read as blanks.
// - A body by Content-Length (one header, decimal digits only) or by chunked
//   transfer coding (hexadecimal sizes, extensions after ';' ignored,
//   trailer lines kept), never read past its declared end.
// - Limits: a header block (and a trailer) of at most MaxHeaderBytes, a
//   body of at most MaxBodyBytes.
// Anything else is refused with the status a server answers it with: 400 for
// bad framing, 413 for a body over the limit, 431 for a header block over it.
//
// Two reading rules a listener may choose (HttpLimits):
// - SkipLeadingControls: bytes up to 32 (blank lines, controls) before a
//   message are passed over, so any number of them may stand between
//   pipelined requests.
// - TolerateBadChunks: a chunked body whose framing is broken is not
//   refused; the message is complete with the data read so far followed by
//   the bytes from the fault on as they came (as much as is held then), and
//   FramingFault is set, because the start of a next message is unknown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct HttpLimits {
  uint32_t MaxHeaderBytes = 64 * 1024;
  uint64_t MaxBodyBytes = 16ull * 1024 * 1024;
  // The reading rules above.
  bool SkipLeadingControls = false;
  bool TolerateBadChunks = false;
};

// Where a chunked body's framing broke.
enum class HttpChunkFault {
  None,
  SizeLine,     // a size line that is not a hexadecimal size (with extensions)
  AfterData,    // the byte after a chunk's data is not CR (nor LF)
  AfterDataLf,  // CR after a chunk's data not followed by LF
};

struct HttpHeader {
  std::string Name;
  std::string Value;  // blanks around it removed
};

// Headers of one message, looked up without regard to case.
const std::string* FindHttpHeader(const std::vector<HttpHeader>& headers, std::string_view name);
// True when the comma-separated value of the header holds token (any case).
bool HttpHeaderHasToken(const std::vector<HttpHeader>& headers, std::string_view name, std::string_view token);

struct HttpMessage {
  // A request's start line: method, target (path and query), version.
  std::string Method;
  std::string Target;
  std::string Path;   // the target up to its first '?'
  std::string Query;  // after the first '?', without it
  // A reply's start line: version, status and reason.
  int Status = 0;
  std::string Reason;
  std::string Version;  // "HTTP/1.1"
  std::vector<HttpHeader> Headers;
  std::vector<HttpHeader> Trailers;
  // The header block as received, its blank line included, after the
  // repairs above (NULs as blanks, LF CR x read as LF LF).
  std::string Head;
  // The body with any chunk framing removed.
  std::string Body;
  bool Chunked = false;
  // The chunk framing broke and the body holds the rest as it came
  // (TolerateBadChunks): the connection cannot carry a next message.
  bool FramingFault = false;
  // The chunk framing fault met (refused or tolerated), and up to three
  // bytes from where it is (0 past what was held).
  HttpChunkFault ChunkFault = HttpChunkFault::None;
  uint8_t ChunkFaultBytes[3] = {0, 0, 0};

  const std::string* Header(std::string_view name) const { return FindHttpHeader(Headers, name); }
  // HTTP/1.1 or later.
  bool AtLeast11() const;
};

enum class HttpParseState {
  NeedMore,  // feed more bytes (or Finish at the end of the stream)
  Complete,  // Message() is whole; bytes after it were not consumed
  Failed,    // refused: ErrorStatus() says how a server answers
};

class HttpParser {
 public:
  enum Kind { kRequest, kReply };

  explicit HttpParser(Kind kind, HttpLimits limits = {});

  // Consumes bytes of data up to the end of the message at most; *used (may
  // be null) gets how many were taken. After Complete or Failed it takes
  // nothing until Reset.
  HttpParseState Feed(const char* data, size_t size, size_t* used = nullptr);
  // The peer ended the stream: a reply without a length ends here.
  HttpParseState Finish();
  // Ready for the next message on the same connection.
  void Reset();

  // A reply to a HEAD request carries no body whatever its header says.
  void SetNoBodyExpected(bool none) { no_body_expected_ = none; }
  // Reads a chunked body alone, from its first size line (for readers that
  // hold the header block already).
  void StartChunkedBody();

  HttpParseState State() const { return state_; }
  // 400, 413 or 431 after Failed; 0 otherwise.
  int ErrorStatus() const { return error_status_; }
  // Why the message was refused, for the debug log.
  const char* ErrorText() const { return error_text_; }
  // True once the header block is whole (the body may still be coming).
  bool HeadComplete() const { return phase_ > kHead; }
  // Bytes taken for the message so far (its size on the wire).
  uint64_t BytesTaken() const { return taken_; }
  // In a chunked body: where the size line of the chunk being read (or the
  // one refused) starts, counted from the message's first byte, and the body
  // bytes of the chunks before it.
  uint64_t ChunkLineOffset() const { return chunk_line_at_; }
  size_t WholeChunkBytes() const { return whole_chunk_bytes_; }

  HttpMessage& Message() { return message_; }
  const HttpMessage& Message() const { return message_; }

 private:
  enum Phase { kHead, kFixedBody, kChunkSize, kChunkData, kChunkDataEnd, kTrailer, kToClose, kDone };

  HttpParseState Fail(int status, const char* text);
  // A broken chunk framing at data[at] (the fault's bytes start with lead,
  // then data from at on): refused, or with TolerateBadChunks the message
  // ends with the raw bytes; returns the new read position.
  size_t ChunkFramingFault(HttpChunkFault fault, const char* text, std::string_view lead, const char* data,
                           size_t at, size_t size);
  HttpParseState HeadDone();
  bool ParseStartLine(std::string_view line);
  bool ScanHeadEnd();

  Kind kind_;
  HttpLimits limits_;
  HttpMessage message_;
  HttpParseState state_ = HttpParseState::NeedMore;
  Phase phase_ = kHead;
  int error_status_ = 0;
  const char* error_text_ = "";
  bool no_body_expected_ = false;
  size_t scan_from_ = 0;     // where the header-end scan goes on
  uint64_t remaining_ = 0;   // body or chunk bytes still to come
  std::string line_;         // a chunk size line or trailer line being read
  std::string trailer_;      // the trailer block so far
  uint64_t taken_ = 0;
  uint64_t chunk_line_at_ = 0;
  size_t whole_chunk_bytes_ = 0;
};
