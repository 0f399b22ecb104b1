// The POP3 dialogue of one connection (RFC 1939, with STLS of RFC 2595), apart
// from its socket and its files: the connection and the mailboxes are
// interfaces, so tests and the fuzz target drive it with fakes.
//
// Authorization: USER and PASS, or APOP over the greeting's time stamp
// "<%08X.%08X@host>". While the server offers TLS (its certificate exists)
// and the connection is not yet under TLS, USER and PASS are refused unless
// clear-text logins are allowed; APOP sends no password and stays allowed.
// A failed login pauses (5 s in the server) before its "-ERR" and ends the
// connection. Transaction: STAT, LIST, UIDL, RETR, DELE, RSET, NOOP, QUIT;
// QUIT deletes the messages marked by DELE. QUIT before a login answers
// "+OK" and ends the connection, deleting nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One message of a mailbox: its name (UIDL) and its size as RETR sends it.
struct Pop3Message {
  std::string Name;
  uint64_t Size = 0;
};

class Pop3Connection {
 public:
  virtual ~Pop3Connection() = default;
  // The next command line; false ends the connection. too_long is set when
  // the line was refused for its length.
  virtual bool ReadCommand(std::string* line, bool* too_long) = 0;
  // A reply line (CR LF is added); written to the debug log.
  virtual bool SendLine(const std::string& line) = 0;
  // A reply line (logged) followed by message data (not logged), sent
  // together so that the client does not wait for a second segment.
  virtual bool SendLineAndData(const std::string& line, const std::string& data) = 0;
  // The TLS handshake after "+OK Begin TLS negotiation"; false ends the
  // connection.
  virtual bool StartTls() = 0;
};

class Pop3Mailboxes {
 public:
  virtual ~Pop3Mailboxes() = default;
  // Whether STLS is offered (a server certificate exists).
  virtual bool TlsOffered() = 0;
  // [MMSC] AllowClearTextLogin.
  virtual bool ClearTextLoginAllowed() = 0;
  // The password of the mailbox account user when it may log in from this
  // client (it exists, has EnableSmtpLogin and its address list allows the
  // client). False otherwise.
  virtual bool MailboxPassword(const std::string& user, std::string* password) = 0;
  // The wait before a failed login's answer.
  virtual void PauseAfterFailedLogin() = 0;
  // Makes the mailbox ready (joins waiting segments) and lists it.
  virtual void ListMailbox(const std::string& user, std::vector<Pop3Message>* messages) = 0;
  // The message as RETR sends it, before the final "." line. False when it
  // is gone or cannot be read.
  virtual bool ReadMessage(const std::string& user, const std::string& name, std::string* text) = 0;
  // Deletes the message; one already gone is no error.
  virtual void DeleteMessage(const std::string& user, const std::string& name) = 0;
};

// The command loop until QUIT, a failed login or the end of the connection.
// time_stamp: the greeting's "<...>" (the APOP digest covers it); tag: the
// debug lines' tag.
void RunPop3Session(Pop3Connection* connection, Pop3Mailboxes* mailboxes, const std::string& time_stamp,
                    const char* tag);

// The APOP test: MD5 of time stamp + password, in hex, equal (any case) to
// the digest; also tried with the password in lower and in upper case.
bool Pop3ApopDigestMatches(const std::string& time_stamp, const std::string& password, const std::string& digest);

// The message number argument of LIST, UIDL, RETR and DELE: decimal digits
// only, from 1 to count. 0 when it is not one.
uint32_t Pop3MessageNumber(const std::string& argument, size_t count);
