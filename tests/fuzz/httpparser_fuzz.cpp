// Arbitrary bytes through the HTTP message reader, as requests and as
// replies, fed whole and in pieces of varying size, messages one after the
// other as on a pipelined connection. Checks that no byte past a message is
// taken, that the limits hold, and that feeding in pieces reads the same
// messages as feeding whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/parser.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Reads every message of the input; returns "status/body-size" per message
// and how the reading ended.
std::vector<std::string> ReadAll(const uint8_t* data, size_t size, HttpParser::Kind kind, size_t piece,
                                 const HttpLimits& limits) {
  std::vector<std::string> out;
  HttpParser p(kind, limits);
  size_t at = 0;
  while (at < size) {
    size_t n = piece ? std::min(piece, size - at) : size - at;
    size_t used = 0;
    HttpParseState state = p.Feed(reinterpret_cast<const char*>(data) + at, n, &used);
    Check(used <= n);
    at += used;
    if (state == HttpParseState::Complete) {
      const HttpMessage& m = p.Message();
      Check(m.Body.size() <= limits.MaxBodyBytes);
      Check(m.Head.size() <= limits.MaxHeaderBytes);
      out.push_back(m.Method + " " + m.Path + " " + std::to_string(m.Status) + " " + std::to_string(m.Body.size()));
      p.Reset();
    } else if (state == HttpParseState::Failed) {
      Check(p.ErrorStatus() == 400 || p.ErrorStatus() == 413 || p.ErrorStatus() == 431);
      out.push_back("failed " + std::to_string(p.ErrorStatus()));
      return out;
    } else {
      Check(used == n);  // more is needed: all of the piece was taken
    }
  }
  HttpParseState end = p.Finish();
  out.push_back(end == HttpParseState::Complete ? "end " + std::to_string(p.Message().Body.size()) : "cut");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 7;
  HttpLimits limits;
  limits.MaxHeaderBytes = 256;
  limits.MaxBodyBytes = 300;
  for (HttpParser::Kind kind : {HttpParser::kRequest, HttpParser::kReply}) {
    std::vector<std::string> whole = ReadAll(data + 1, size - 1, kind, 0, limits);
    std::vector<std::string> pieces = ReadAll(data + 1, size - 1, kind, piece, limits);
    Check(whole == pieces);
  }
  return 0;
}
