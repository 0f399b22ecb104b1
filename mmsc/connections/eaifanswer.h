// The reading of an EAIF peer's answer to a route's request: the outcome
// by the status code, the peer's message id (from an m-send-conf body or the
// vendor's header) and whether the peer asked to close the connection.
// Works on the bytes alone, so any answer can be read safely.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Failure texts are cut to this many characters.
inline constexpr size_t kEaifFailureTextMax = 500;

enum class EaifOutcome : uint8_t { Accepted, Rejected, Temporary };

struct EaifAnswer {
  EaifOutcome Outcome = EaifOutcome::Temporary;
  std::string FailureText;  // for Rejected and Temporary
  std::string RemoteId;     // the peer's message id, empty when it gave none
  bool PeerCloses = false;  // the answer asks to close the connection
  std::vector<std::string> Notes;  // lines for the debug log
};
// Reads a complete HTTP answer (length bytes, need not end in NUL) to a
// message request (message_request) or a delivery report request.
EaifAnswer ReadEaifAnswer(const char* response, size_t length, bool message_request);
