/*
 * Runs the client's side of an SMTP login as a chain of commands in which each step needs a
 * positive reply before the next line goes out. SmtpCommand is the single step: it sends a line,
 * then SmtpWaitReply collects and logs the answer. SmtpLogin can replace the caller's session in
 * the middle of the chain, so what follows the handshake, here and in the caller, has to use the
 * new one.
 */
#include "mmsc/connections/smtplogin.h"

#include "common/base64.h"
#include "common/debuglog.h"
#include "common/sockets.h"
#include "common/text.h"
#include "mmsc/connections/smtpreply.h"

bool SmtpWaitReply(int sock, TlsSession session, uint32_t seconds, std::string* reply, const char* tag) {
  bool ok = WaitForResponseSMTP(sock, reply, seconds, session);
  if (!reply->empty()) DebugLog(tag, reply->substr(0, 4096).c_str());
  return ok;
}

bool SmtpCommand(int sock, TlsSession session, const std::string& line, uint32_t seconds, std::string* reply,
                 const char* tag, bool secret) {
  DebugLog(tag, secret ? "(login data, not logged)" : line.c_str());
  std::string text = line + "\r\n";
  // Emptied before the send, so that a failed send does not leave the previous command's answer to
  // be taken for this one's.
  reply->clear();
  return SendData(sock, session, text.data(), static_cast<uint32_t>(text.size())) == 1 &&
         SmtpWaitReply(sock, session, seconds, reply, tag);
}

bool SmtpReplyOffers(const std::string& reply, const char* keyword) {
  // Each line of an EHLO reply after the code names one extension.
  size_t pos = 0;
  while (pos < reply.size()) {
    size_t end = reply.find('\n', pos);
    std::string line = reply.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // The code and its separator take four characters: in "250-STARTTLS" the comparison begins at
    // the S, and parameters after the keyword do not matter.
    if (line.size() > 4 && TextStartsWithNoCase(line.c_str() + 4, keyword)) return true;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return false;
}

bool SmtpLogin(int sock, TlsSession* session, const std::string& host, const std::string& helo,
               const std::string& user, const std::string& password, uint32_t seconds, std::string* reply,
               const char* tag) {
  if (!SmtpCommand(sock, *session, "EHLO " + helo, seconds, reply, tag)) return false;
  bool offered = SmtpReplyOffers(*reply, "STARTTLS");
  if (offered && TlsEntriesReady()) {
    if (!SmtpCommand(sock, *session, "STARTTLS", seconds, reply, tag)) return false;
    char message[OXELTLS_INIT_MESSAGE_SIZE] = "";
    *session = StartTlsClientSession(sock, host.c_str(), message);
    if (!*session) {
      DebugLogFormat(tag, "TLS with %s failed: %s", host.c_str(), message);
      return false;
    }
    // What the server offered in clear does not hold inside TLS, so EHLO is repeated.
    if (!SmtpCommand(sock, *session, "EHLO " + helo, seconds, reply, tag)) return false;
  } else if (offered) {
    DebugLogFormat(tag, "Warning: no TLS library for the STARTTLS of %s; the login goes in clear", host.c_str());
  } else {
    DebugLogFormat(tag, "Warning: %s offers no STARTTLS; the login goes in clear", host.c_str());
  }
  char encoded[512];
  // The server's 334 prompts for user and password count as positive, since their code begins with
  // 3.
  if (!SmtpCommand(sock, *session, "AUTH LOGIN", seconds, reply, tag)) return false;
  Base64EncodeString(user.c_str(), encoded, sizeof encoded);
  if (!SmtpCommand(sock, *session, encoded, seconds, reply, tag, true)) return false;
  Base64EncodeString(password.c_str(), encoded, sizeof encoded);
  return SmtpCommand(sock, *session, encoded, seconds, reply, tag, true);
}
