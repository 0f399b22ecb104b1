// The reading of an MM7 peer's answer to a route's request: what the HTTP
// status says (success, an authorization challenge, anything else), whether
// the peer asked to close the connection, and for a DeliverReq or SubmitReq
// answered with 2xx what its MessageID and StatusCode elements decide.
// Works on the bytes alone, so any answer can be read safely; texts taken
// from the answer lose their line breaks and control characters.
#pragma once

#include <cstddef>
#include <string>

// Failure texts are cut to this many characters; status texts for a failure
// report to 1023.
inline constexpr size_t kMm7FailureTextMax = 500;
inline constexpr size_t kMm7StatusTextMax = 1023;

enum class Mm7Outcome : uint8_t {
  Delivered,         // 2xx: a report, a message with an id, or a success code
  TooManyRecipients, // StatusCode 3003: MaxRecips becomes 1, the entry is retried
  Retry,             // a code of RetryStatusCodes
  Rejected,          // any other code: the batch's recipients fail for good
  AuthFailure,       // 401 or 407
  HttpFailure,       // any other HTTP status
};

struct Mm7Answer {
  Mm7Outcome Outcome = Mm7Outcome::HttpFailure;
  std::string FailureText;  // LastErrorText of a failure
  std::string MessageId;    // the peer's id of a message (unescaped in the old form)
  std::string StatusCode;
  std::string StatusText;   // for the failure report
  bool PeerCloses = false;
  std::string Challenge;    // AuthFailure: WWW-Authenticate, else Proxy-Authenticate
  bool ProxyChallenge = false;
};

// True when one item of the comma-separated list (blanks after a comma
// skipped) equals code in any case.
bool IsCodeInList(const char* list, const char* code);

// Reads a complete answer (length bytes, need not end in NUL). report: the
// request was a DeliveryReportReq or ReadReplyReq (any 2xx delivers it).
// old_identifiers: the MessageID is unescaped. success_codes and
// retry_codes: the route's lists.
Mm7Answer ReadMm7Answer(const char* response, size_t length, bool report, bool old_identifiers,
                        const char* success_codes, const char* retry_codes);
