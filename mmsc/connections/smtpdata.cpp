#include "mmsc/connections/smtpdata.h"

#include "common/text.h"

namespace {

constexpr char kPrivatePrefix[] = "X-MMSC";
constexpr size_t kPrivatePrefixLength = sizeof kPrivatePrefix - 1;

// A continuation line begins with a blank or a tab.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Judges the finished line in head_ (the whole line with its line end) and
// keeps it or drops it.
void SmtpDataReader::EndLine() {
  std::string_view line(head_);
  // Transparency: the first "." of a line is the client's doubling.
  if (!line.empty() && line.front() == '.') line.remove_prefix(1);
  if (in_header_) {
    std::string_view content = line;
    // Exactly the line end the inbound router strips: a line it reads as
    // header is judged here as header too.
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    bool blank_only = true;
    for (char c : content) {
      if (c != ' ') {
        blank_only = false;
        break;
      }
    }
    if (blank_only) {
      in_header_ = false;
      dropping_header_ = false;
    } else if (IsBlank(content.front())) {
      // A continuation line goes with the line it continues.
    } else {
      dropping_header_ = content.size() >= kPrivatePrefixLength &&
                         TextStartsWithNoCase(std::string(content.substr(0, kPrivatePrefixLength)).c_str(),
                                              kPrivatePrefix);
    }
    if (dropping_header_) {
      ++dropped_;
      return;
    }
  }
  text_.append(line);
}

size_t SmtpDataReader::Take(std::string_view data) {
  if (done_) return 0;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i] == '\0' ? ' ' : data[i];
    ++line_length_;
    // Past the limit only the first bytes of a line are needed (to see the
    // end marker); nothing else is kept.
    if (!oversize_ && received_ + line_length_ > kSmtpMessageMaxBytes) {
      oversize_ = true;
      std::string().swap(text_);
      if (head_.size() > 2) head_.resize(2);
    }
    if (!oversize_ || head_.size() < 2) head_.push_back(c);
    if (c != '\n') continue;
    bool marker = (line_length_ == 2 && head_[0] == '.') || (line_length_ == 3 && head_[0] == '.' && head_[1] == '\r');
    if (marker) {
      done_ = true;
      // The line end before the marker belongs to the marker.
      if (!text_.empty() && text_.back() == '\n') text_.pop_back();
      if (!text_.empty() && text_.back() == '\r') text_.pop_back();
      return i + 1;
    }
    received_ += line_length_;
    if (!oversize_) EndLine();
    head_.clear();
    line_length_ = 0;
  }
  return data.size();
}
