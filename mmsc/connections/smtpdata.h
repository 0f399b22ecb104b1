// The message an SMTP client sends after "354": read as it arrives, in
// packets of any size, up to the end marker (a line holding one "."), and
// turned into the text the MMSC keeps in its inbound mail file.
//
// - Line ends are CR LF or a lone LF; the marker is found whichever the
//   client uses, also when it is split across packets.
// - A line that begins with "." loses that first "." (RFC 5321 transparency):
//   the file holds the mail as its author wrote it, and the mail sender and
//   the POP3 server double such dots again on their way out.
// - NUL bytes become blanks.
// - In the header block (up to the first line that is empty or holds only
//   blanks, the same rule the inbound router reads by) every line
//   that begins "X-MMSC" (any case) is dropped together with its
//   continuation lines: those lines steer the MMSC and only the server
//   writes them.
// - The message is read to its end whatever its size; once more than
//   kSmtpMessageMaxBytes arrived nothing more is kept and Oversize() says
//   so (the server refuses it whole).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// 10 MB and one 16 KB block: the largest message the server accepts.
inline constexpr uint64_t kSmtpMessageMaxBytes = 10502144;

class SmtpDataReader {
 public:
  // Takes the next bytes. Returns the number of bytes taken up to and
  // including the end marker (data.size() when the marker did not come);
  // bytes past the marker belong to the next command.
  size_t Take(std::string_view data);
  // True once the end marker arrived.
  bool Done() const { return done_; }
  // True when the message was longer than kSmtpMessageMaxBytes.
  bool Oversize() const { return oversize_; }
  // The kept text (meaningful when Done() and not Oversize()); every line
  // keeps its own line end, the marker line and the line end before it are
  // not part of it.
  const std::string& Text() const { return text_; }
  // Bytes of the message received (the marker not counted).
  uint64_t Received() const { return received_; }
  // X-MMSC lines the client sent (dropped).
  uint32_t DroppedLines() const { return dropped_; }

 private:
  void EndLine();

  std::string text_;
  // The line being read (past the size limit only its first two bytes,
  // enough to see the end marker) and its length.
  std::string head_;
  size_t line_length_ = 0;
  bool in_header_ = true;
  bool dropping_header_ = false;
  bool done_ = false;
  bool oversize_ = false;
  uint64_t received_ = 0;
  uint32_t dropped_ = 0;
};
