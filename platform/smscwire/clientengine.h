// The connection work that the UCP/EMI and CIMD2 client libraries share:
// requests numbered by a key (UCP's TRN, CIMD's packet number) and matched
// with their answers, the wait for one answer, the windowed requests whose
// answers are handed over later, the operations the SMSC starts (messages,
// receipts), which are handed to the gateway only inside a yield, and the
// storing of each accepted submit's key for its receipt.
//
// Each library describes its protocol with a WireProtocol; the engine keeps
// one ClientSession per socket. No lock is held while a callback runs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/smscwire/framereader.h"

// What one frame read from the SMSC is.
struct WireEvent {
  enum Kind {
    Answer,   // the answer to our request key: result 0 or an error code
    Request,  // an operation of the SMSC for the gateway (a message, a receipt)
    Reply,    // to be answered at once with reply (a keep-alive, a bad frame)
    Ignore,   // nothing to do (an answer to nothing, a frame that cannot be answered)
  };
  Kind kind = Ignore;
  int key = -1;
  int result = 0;
  std::string smsc_id;  // Answer: the SMSC's key of an accepted submit
  std::string reply;    // Reply: the body to send back
  std::string note;     // a line for the trace
  bool well_formed = true;  // false for a frame that could not be read
};

// What a submit leaves for its receipt.
struct ReceiptTicket {
  bool store = false;
  std::string gateway_id;  // "OurMsgId=" of the options text
  std::string account;     // "LocalUser="
  std::string sender;
  std::string recipient;
};

class WireProtocol {
 public:
  virtual ~WireProtocol() = default;
  virtual const char* Tag() const = 0;            // of the trace lines
  virtual const char* StoreWord() const = 0;      // of the message-id store
  virtual int FirstKey() const = 0;
  virtual int NextKey(int key) const = 0;         // the key after key, in the protocol's range
  virtual int KeyCount() const = 0;               // how many keys the range has
  virtual WireEvent Classify(const std::string& body) const = 0;
  // An operation of the SMSC, inside a yield and without a lock: calls the
  // gateway's callback and returns the answer's body (empty: none).
  virtual std::string HandleRequest(const char* link, const std::string& body) = 0;
  // The body as the trace shows it (secrets masked).
  virtual std::string TraceText(const std::string& body) const { return body; }
};

struct ClientSession {
  struct Pending {
    uint64_t deadline_ms = 0;
    bool async = false;
    bool done = false;
    int result = 0;
    std::string smsc_id;
    ReceiptTicket receipt;
  };
  struct Completed {
    int key;
    int result;
    std::string smsc_id;
  };
  std::mutex lock;  // one entry at a time on the connection
  FrameReader reader;
  bool connected = false;  // connected by the library, or accepted
  bool broken = false;
  // Bytes read since the last well-formed frame that formed none (skipped,
  // or in frames that could not be read): past kMaxFrameBytes the peer
  // speaks no protocol we follow and the connection is dropped.
  uint64_t garbage = 0;
  uint64_t skipped_seen = 0;
  int last_key = -1;
  std::map<int, Pending> pending;
  std::deque<std::string> requests;  // SMSC operations waiting for a yield
  std::deque<Completed> completed;   // windowed answers waiting for a yield
};

// Called for each windowed answer, inside a yield, without a lock.
using CompletedCallback = std::function<void(int key, int result, const std::string& smsc_id)>;

// Milliseconds of the steady clock.
uint64_t EngineNowMs();

// Sends body wrapped in STX and ETX. False (the session broken) on failure.
bool SendBody(ClientSession& session, int socket, const WireProtocol& protocol, const std::string& body);

// Sends a request made by build(key, &body) with a free key and waits up to
// timeout_ms for its answer. Returns 0 or the answer's code, or -1 (broken
// connection), -2 (not sent), -3 (no answer in time, or the connection
// ended). smsc_id (may be null) receives the SMSC's key of an accepted
// submit.
int ExchangeRequest(ClientSession& session, int socket, WireProtocol& protocol,
                    const std::function<bool(int, std::string*)>& build, const ReceiptTicket& receipt,
                    uint32_t timeout_ms, std::string* smsc_id);

// Sends a request without waiting: returns its key (>= 0) or -1, -2, or -4
// when every key is outstanding. The answer comes through a later yield.
int StartRequest(ClientSession& session, int socket, WireProtocol& protocol,
                 const std::function<bool(int, std::string*)>& build, const ReceiptTicket& receipt,
                 uint32_t timeout_ms);

// Reads and answers for up to seconds (see the libraries' yield entries).
// Returns 0, or -1 when the connection ended.
int YieldSession(ClientSession& session, int socket, const char* link, WireProtocol& protocol,
                 int seconds, const CompletedCallback& completed);

// False when the session is broken or its socket no longer usable.
bool SessionUsable(ClientSession& session, int socket);

// A receipt's SMSC key looked up in the message-id store under store_word:
// the gateway's id into *message_id, the account that submitted it as
// "RouteToLocalUser=<account>" into *extra, and the original message's
// addresses swapped into *sender and *recipient (the receipt travels back to
// its sender). Leaves everything as it is for an unknown key.
void LookUpReceiptKey(const char* store_word, const std::string& smsc_id, std::string* sender,
                      std::string* recipient, std::string* message_id, std::string* extra);
