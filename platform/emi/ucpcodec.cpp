// UCP/EMI frames: checksum, encoder and decoder.

#include "platform/emi/ucpcodec.h"

#include <cstdio>

namespace {

// Builds and takes apart the text of UCP frames. The encoder refuses what the format cannot carry
// and adds length and checksum; the decoder splits at the slashes, then checks header, length and
// checksum in that order, and fills in the fields only when all three hold. Digits are tested
// before they are converted, because the conversion itself checks nothing.
bool AllDigits(std::string_view text, size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int DigitsValue(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::string UcpChecksum(std::string_view text) {
  unsigned sum = 0;
  // Read as unsigned char so that bytes above 127 add to the sum. The text "A/" gives 65 + 47 =
  // 112, written as 70.
  for (unsigned char c : text) sum += c;
  char out[3];
  snprintf(out, sizeof out, "%02X", sum & 0xFF);
  return out;
}

bool EncodeUcpFrame(const UcpFrame& frame, std::string* body) {
  if (frame.Trn < 0 || frame.Trn > 99 || frame.Ot < 0 || frame.Ot > 99) return false;
  if (frame.Kind != 'O' && frame.Kind != 'R') return false;
  std::string rest;
  char head[8];
  snprintf(head, sizeof head, "/%c/%02d/", frame.Kind, frame.Ot);
  rest = head;
  for (const std::string& field : frame.Fields) {
    for (char c : field) {
      // The format has no escape for these characters; a slash inside a field would shift every
      // field after it.
      if (c == '/' || c == '\x02' || c == '\x03') return false;
    }
    rest += field;
    rest += '/';
  }
  // TRN(2) "/" LEN(5) + rest + CS(2)
  const size_t length = 2 + 1 + 5 + rest.size() + 2;
  if (length > kUcpFrameMax || length > 99999) return false;
  char start[16];
  snprintf(start, sizeof start, "%02d/%05zu", frame.Trn, length);
  std::string out = start;
  out += rest;
  out += UcpChecksum(out);
  *body = std::move(out);
  return true;
}

UcpDecoded DecodeUcpFrame(std::string_view body) {
  UcpDecoded d;
  // TRN "/" LEN "/" O "/" OT "/" ... "/" CS: at least 2+1+5+1+1+1+2+1+2.
  if (body.size() < 16) {
    // Noted but not returned yet, so that a readable header below can still supply the TRN for a
    // negative answer.
    d.Fault = UcpFault::Short;
    d.Offset = body.size();
  }
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= body.size(); ++i) {
    if (i == body.size() || body[i] == '/') {
      parts.push_back(body.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() >= 4 && AllDigits(parts[0], 2) && (parts[2] == "O" || parts[2] == "R") &&
      AllDigits(parts[3], 2)) {
    d.Frame.Trn = DigitsValue(parts[0]);
    d.Frame.Kind = parts[2][0];
    d.Frame.Ot = DigitsValue(parts[3]);
    d.TrnKnown = true;
  }
  if (d.Fault != UcpFault::None) return d;
  if (parts.size() < 5) {
    d.Fault = UcpFault::Short;
    d.Offset = body.size();
    return d;
  }
  if (!d.TrnKnown || !AllDigits(parts[1], 5)) {
    d.Fault = UcpFault::Header;
    d.Offset = 0;
    return d;
  }
  if (static_cast<size_t>(DigitsValue(parts[1])) != body.size()) {
    d.Fault = UcpFault::Length;
    d.Offset = 3;
    return d;
  }
  const size_t last_slash = body.rfind('/');
  const std::string_view cs = body.substr(last_slash + 1);
  const std::string want = UcpChecksum(body.substr(0, last_slash + 1));
  // Upper- and lower-case hex digits are both taken.
  bool equal = cs.size() == 2;
  for (size_t i = 0; equal && i < 2; ++i) {
    char c = cs[i];
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    equal = c == want[i];
  }
  if (!equal) {
    d.Fault = UcpFault::Checksum;
    d.Offset = last_slash + 1;
    return d;
  }
  // Skips TRN, LEN, kind and operation in front and the checksum at the end; empty fields are
  // kept, so positions stay right.
  for (size_t i = 4; i + 1 < parts.size(); ++i) d.Frame.Fields.emplace_back(parts[i]);
  return d;
}
