// The MM4 branch of the MMSC's outbound routes: a route that hands messages
// and reports to another MMS centre as mail over SMTP. A queued message
// becomes an MM4_forward.REQ, a queued delivery report an
// MM4_delivery_report.REQ and a queued read report an
// MM4_read_reply_report.REQ; the peer's acknowledgements come back later as
// ordinary inbound mail.
//
// The mail texts come from mm4mail.h; SendMm4Mail runs the SMTP dialogue on
// the route worker's kept connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mmsc/connections/eaifroute.h"
#include "mmsc/connections/mm4mail.h"

// The peer and the login of a route.
struct Mm4Server {
  std::string Host;
  uint16_t Port = 25;
  std::string UserName;
  std::string Password;
  std::string HeloName;
  bool KeepAlive = true;
};
// The Server value as host and port (25 when none); the text after its first
// "/" (else "\") is ignored.
void SplitMm4Server(const char* server, std::string* host, uint16_t* port);

enum class Mm4SendResult : uint8_t {
  Sent,
  ConnectFailed,  // no socket or no connection
  Temporary,      // greeting, HELO, login or transaction failed or timed out
  Rejected,       // a 5xx to MAIL FROM, RCPT TO, DATA or the end of data
};
// Sends the mail: reuses the kept connection when keep_alive and it is still
// connected (connection->Reused), else opens one (greeting; without a user
// HELO; with one EHLO, STARTTLS when offered with the peer's certificate
// and name checked, then AUTH LOGIN); MAIL FROM, one RCPT TO per address,
// DATA, the mail with its lines that begin with "." doubled, and RSET (keep
// alive) or QUIT. *reply gets the last reply; *failure a connection failure's
// text.
Mm4SendResult SendMm4Mail(EaifConnection* connection, const Mm4Server& server, const std::string& mail_from,
                          const std::vector<std::string>& rcpt_to, const std::string& mail, std::string* reply,
                          std::string* failure);
// Says QUIT on a kept connection and closes it.
void CloseMm4Connection(EaifConnection* connection);
