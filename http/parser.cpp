#include "http/parser.h"

#include <algorithm>
#include <cstring>

namespace {

// Longest chunk size or trailer line accepted.
constexpr size_t kMaxLineBytes = 4096;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A name of a header line: printable, no blank, no separator that would let
// two readers disagree on where it ends.
bool IsTokenName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '"' || c == '(' || c == ')' || c == ',' || c == '/' || c == ';' ||
        c == '<' || c == '=' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' ||
        c == '{' || c == '}')
      return false;
  }
  return true;
}

// Reads header lines ("Name: value", continuation lines joined) into out.
// False when a line cannot be read as a header.
bool ReadHeaderLines(std::string_view block, std::vector<HttpHeader>* out) {
  size_t pos = 0;
  while (pos < block.size()) {
    size_t lf = block.find('\n', pos);
    std::string_view line = block.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? block.size() : lf + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Trim(line).empty()) continue;
    if (IsBlank(line.front())) {
      if (out->empty()) return false;
      std::string& value = out->back().Value;
      std::string_view more = Trim(line);
      if (!value.empty()) value += ' ';
      value.append(more);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsTokenName(line.substr(0, colon))) return false;
    out->push_back(HttpHeader{std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1)))});
  }
  return true;
}

}  // namespace

const std::string* FindHttpHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const HttpHeader& h : headers) {
    if (EqualNoCase(h.Name, name)) return &h.Value;
  }
  return nullptr;
}

bool HttpHeaderHasToken(const std::vector<HttpHeader>& headers, std::string_view name, std::string_view token) {
  for (const HttpHeader& h : headers) {
    if (!EqualNoCase(h.Name, name)) continue;
    std::string_view v = h.Value;
    while (!v.empty()) {
      size_t comma = v.find(',');
      if (EqualNoCase(Trim(v.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool HttpMessage::AtLeast11() const {
  if (Version.size() < 8 || Version.compare(0, 5, "HTTP/") != 0) return false;
  int major = Version[5] - '0';
  int minor = Version.size() > 7 ? Version[7] - '0' : 0;
  return major > 1 || (major == 1 && minor >= 1);
}

HttpParser::HttpParser(Kind kind, HttpLimits limits) : kind_(kind), limits_(limits) {}

void HttpParser::Reset() {
  message_ = HttpMessage{};
  state_ = HttpParseState::NeedMore;
  phase_ = kHead;
  error_status_ = 0;
  error_text_ = "";
  no_body_expected_ = false;
  scan_from_ = 0;
  remaining_ = 0;
  line_.clear();
  trailer_.clear();
  taken_ = 0;
  chunk_line_at_ = 0;
  whole_chunk_bytes_ = 0;
}

void HttpParser::StartChunkedBody() {
  Reset();
  message_.Chunked = true;
  phase_ = kChunkSize;
}

HttpParseState HttpParser::Fail(int status, const char* text) {
  state_ = HttpParseState::Failed;
  error_status_ = status;
  error_text_ = text;
  phase_ = kDone;
  return state_;
}

size_t HttpParser::ChunkFramingFault(HttpChunkFault fault, const char* text, std::string_view lead,
                                     const char* data, size_t at, size_t size) {
  message_.ChunkFault = fault;
  for (size_t k = 0; k < 3; ++k) {
    size_t from_data = k >= lead.size() ? at + (k - lead.size()) : size;
    message_.ChunkFaultBytes[k] = static_cast<uint8_t>(k < lead.size() ? lead[k] : from_data < size ? data[from_data] : 0);
  }
  if (!limits_.TolerateBadChunks) {
    Fail(400, text);
    return at;
  }
  // The rest goes on as it came, as far as the body may grow.
  std::string& body = message_.Body;
  auto add = [&](const char* bytes, size_t n) {
    uint64_t room = limits_.MaxBodyBytes > body.size() ? limits_.MaxBodyBytes - body.size() : 0;
    body.append(bytes, static_cast<size_t>(std::min<uint64_t>(n, room)));
  };
  add(lead.data(), lead.size());
  add(data + at, size - at);
  message_.FramingFault = true;
  phase_ = kDone;
  return size;
}

// Looks for the end of the header block in Head from scan_from_ on, turning
// NULs into blanks and LF CR x into LF LF on the way. True when found (Head
// is then cut to the block); false while bytes are missing.
bool HttpParser::ScanHeadEnd() {
  std::string& t = message_.Head;
  const size_t length = t.size();
  size_t i = scan_from_;
  auto blank = [&](size_t k) {
    if (t[k] == '\0') t[k] = ' ';
    return t[k] == ' ' || t[k] == '\r';
  };
  for (; i + 1 < length; ++i) {
    if (t[i] == '\0') t[i] = ' ';
    if (t[i] != '\n') continue;
    size_t j = i + 1;
    if (t[j] == '\r') {
      if (j + 1 >= length) break;
      if (t[j + 1] != '\n') t[j] = '\n';
    }
    while (j < length && t[j] != '\n' && blank(j)) ++j;
    if (j >= length) break;
    if (t[j] == '\n') {
      t.resize(j + 1);
      return true;
    }
  }
  scan_from_ = i;
  return false;
}

bool HttpParser::ParseStartLine(std::string_view line) {
  HttpMessage& m = message_;
  line = Trim(line);
  if (kind_ == kRequest) {
    size_t first = line.find(' ');
    size_t last = line.rfind(' ');
    if (first == std::string_view::npos || first == last) return false;
    m.Method = std::string(line.substr(0, first));
    m.Version = std::string(line.substr(last + 1));
    m.Target = std::string(Trim(line.substr(first + 1, last - first - 1)));
    if (m.Method.empty() || m.Target.empty() || !IsTokenName(m.Method)) return false;
    if (m.Version.size() != 8 || m.Version.compare(0, 5, "HTTP/") != 0 || m.Version[6] != '.' ||
        m.Version[5] < '0' || m.Version[5] > '9' || m.Version[7] < '0' || m.Version[7] > '9')
      return false;
    size_t q = m.Target.find('?');
    m.Path = m.Target.substr(0, q);
    if (q != std::string::npos) m.Query = m.Target.substr(q + 1);
    return true;
  }
  if (line.size() < 12 || !EqualNoCase(line.substr(0, 5), "HTTP/")) return false;
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  m.Version = std::string(line.substr(0, sp));
  std::string_view rest = Trim(line.substr(sp + 1));
  if (rest.size() < 3) return false;
  int status = 0;
  for (int k = 0; k < 3; ++k) {
    if (rest[k] < '0' || rest[k] > '9') return false;
    status = status * 10 + (rest[k] - '0');
  }
  if (rest.size() > 3 && !IsBlank(rest[3])) return false;
  m.Status = status;
  m.Reason = std::string(Trim(rest.substr(3)));
  return true;
}

HttpParseState HttpParser::HeadDone() {
  HttpMessage& m = message_;
  std::string_view head = m.Head;
  // Empty lines before the start line are passed over.
  size_t start = 0;
  while (start < head.size() && (head[start] == '\r' || head[start] == '\n' || head[start] == ' ')) ++start;
  size_t lf = head.find('\n', start);
  if (start >= head.size() || lf == std::string_view::npos) return Fail(400, "no start line");
  if (!ParseStartLine(head.substr(start, lf - start))) return Fail(400, "bad start line");
  if (!ReadHeaderLines(head.substr(lf + 1), &m.Headers)) return Fail(400, "bad header line");

  // The body's length: one Content-Length of digits, or chunked coding,
  // never both, so that no two readers of this request can disagree on
  // where it ends.
  int lengths = 0;
  const std::string* length_value = nullptr;
  bool same_lengths = true;
  for (const HttpHeader& h : m.Headers) {
    if (!EqualNoCase(h.Name, "Content-Length")) continue;
    if (length_value && *length_value != h.Value) same_lengths = false;
    length_value = &h.Value;
    ++lengths;
  }
  const std::string* coding = m.Header("Transfer-Encoding");
  if (coding) {
    if (kind_ == kRequest) {
      if (lengths > 0) return Fail(400, "both Content-Length and Transfer-Encoding");
      if (!EqualNoCase(Trim(*coding), "chunked")) return Fail(400, "unknown transfer coding");
      m.Chunked = true;
    } else {
      std::string_view v = Trim(*coding);
      size_t comma = v.rfind(',');
      m.Chunked = EqualNoCase(Trim(comma == std::string_view::npos ? v : v.substr(comma + 1)), "chunked");
    }
  }
  uint64_t length = 0;
  bool has_length = false;
  if (!m.Chunked && lengths > 0) {
    if (lengths > 1 && (kind_ == kRequest || !same_lengths)) return Fail(400, "more than one Content-Length");
    std::string_view v = Trim(*length_value);
    if (v.empty()) return Fail(400, "bad Content-Length");
    for (char c : v) {
      if (c < '0' || c > '9') return Fail(400, "bad Content-Length");
      // Held at a value past any limit, so that many digits cannot wrap.
      if (length < (1ull << 50)) length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    has_length = true;
  }

  bool no_body = false;
  if (kind_ == kReply) {
    no_body = no_body_expected_ || (m.Status >= 100 && m.Status < 200) || m.Status == 204 || m.Status == 304;
  }
  if (no_body) {
    phase_ = kDone;
  } else if (m.Chunked) {
    phase_ = kChunkSize;
  } else if (has_length) {
    if (length > limits_.MaxBodyBytes) return Fail(413, "body over the limit");
    remaining_ = length;
    phase_ = length ? kFixedBody : kDone;
    if (length) m.Body.reserve(static_cast<size_t>(length));
  } else {
    phase_ = kind_ == kRequest ? kDone : kToClose;
  }
  return state_;
}

HttpParseState HttpParser::Feed(const char* data, size_t size, size_t* used) {
  size_t pos = 0;
  size_t skipped = 0;  // leading controls: taken, but no part of the message
  while (state_ == HttpParseState::NeedMore && phase_ != kDone && pos < size) {
    switch (phase_) {
      case kHead: {
        std::string& head = message_.Head;
        if (head.empty() && limits_.SkipLeadingControls) {
          size_t from = pos;
          while (pos < size && static_cast<unsigned char>(data[pos]) <= 32) ++pos;
          skipped += pos - from;
          if (pos == size) break;
        }
        size_t before = head.size();
        size_t room = limits_.MaxHeaderBytes + 1 - before;
        size_t take = std::min(size - pos, room);
        head.append(data + pos, take);
        if (ScanHeadEnd() && head.size() <= limits_.MaxHeaderBytes) {
          pos += head.size() - before;
          HeadDone();
          chunk_line_at_ = taken_ + pos - skipped;
        } else if (head.size() > limits_.MaxHeaderBytes) {
          pos += take;
          Fail(431, "header block over the limit");
        } else {
          pos += take;
        }
        break;
      }
      case kFixedBody:
      case kChunkData:
      case kToClose: {
        size_t take = size - pos;
        if (phase_ != kToClose && take > remaining_) take = static_cast<size_t>(remaining_);
        if (phase_ == kToClose && message_.Body.size() + take > limits_.MaxBodyBytes) {
          Fail(413, "body over the limit");
          break;
        }
        message_.Body.append(data + pos, take);
        pos += take;
        if (phase_ != kToClose) {
          remaining_ -= take;
          if (remaining_ == 0) phase_ = phase_ == kFixedBody ? kDone : kChunkDataEnd;
        }
        break;
      }
      case kChunkDataEnd: {
        char c = data[pos++];
        if (c == '\r' && line_.empty()) {
          line_ = "\r";
        } else if (c == '\n') {
          line_.clear();
          phase_ = kChunkSize;
          chunk_line_at_ = taken_ + pos - skipped;
          whole_chunk_bytes_ = message_.Body.size();
        } else {
          bool after_cr = !line_.empty();
          line_.clear();
          pos = ChunkFramingFault(after_cr ? HttpChunkFault::AfterDataLf : HttpChunkFault::AfterData,
                                  "chunk data not followed by CR LF", {}, data, pos - 1, size);
        }
        break;
      }
      case kChunkSize: {
        char c = data[pos++];
        if (c != '\n') {
          if (line_.size() >= kMaxLineBytes) {
            std::string lead = std::move(line_);
            line_.clear();
            pos = ChunkFramingFault(HttpChunkFault::SizeLine, "chunk size line too long", lead, data, pos - 1, size);
            break;
          }
          line_ += c;
          break;
        }
        std::string_view l = line_;
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        size_t k = 0;
        uint64_t chunk = 0;
        for (; k < l.size() && HexValue(l[k]) >= 0; ++k) {
          if (chunk >> 60) {
            Fail(413, "chunk size out of range");
            break;
          }
          chunk = chunk * 16 + static_cast<uint64_t>(HexValue(l[k]));
        }
        if (state_ != HttpParseState::NeedMore) break;
        while (k < l.size() && IsBlank(l[k])) ++k;
        if (k == 0 || (k < l.size() && l[k] != ';')) {
          std::string lead = std::move(line_);
          lead += '\n';
          line_.clear();
          pos = ChunkFramingFault(HttpChunkFault::SizeLine, "bad chunk size", lead, data, pos, size);
          break;
        }
        line_.clear();
        if (chunk == 0) {
          phase_ = kTrailer;
        } else if (message_.Body.size() + chunk > limits_.MaxBodyBytes) {
          Fail(413, "body over the limit");
        } else {
          remaining_ = chunk;
          phase_ = kChunkData;
        }
        break;
      }
      case kTrailer: {
        char c = data[pos++];
        if (trailer_.size() >= limits_.MaxHeaderBytes) {
          Fail(431, "trailer over the limit");
          break;
        }
        trailer_ += c;
        if (c != '\n') break;
        size_t start = trailer_.size() - 1;
        while (start > 0 && trailer_[start - 1] != '\n') --start;
        if (Trim(std::string_view(trailer_).substr(start, trailer_.size() - 1 - start)).empty()) {
          if (!ReadHeaderLines(trailer_, &message_.Trailers)) {
            Fail(400, "bad trailer line");
            break;
          }
          phase_ = kDone;
        }
        break;
      }
      case kDone:
        break;
    }
  }
  if (state_ == HttpParseState::NeedMore && phase_ == kDone) state_ = HttpParseState::Complete;
  taken_ += pos - skipped;
  if (used) *used = pos;
  return state_;
}

HttpParseState HttpParser::Finish() {
  if (state_ != HttpParseState::NeedMore) return state_;
  if (phase_ == kToClose) {
    phase_ = kDone;
    state_ = HttpParseState::Complete;
    return state_;
  }
  return Fail(400, "the stream ended before the message did");
}
