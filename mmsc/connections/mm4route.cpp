/*
 * Carries one finished mail to an SMTP peer and tells the caller whether it went out, never
 * connected, failed for now or was refused for good. SendMm4Mail first decides whether the kept
 * socket can serve again, else opens, greets and logs in, then sends envelope and text. Each step
 * goes through Dialogue, which leaves the peer's latest reply in one shared string, and the first
 * digit of that string later separates a refusal from a temporary failure.
 */
#include "mmsc/connections/mm4route.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "common/debuglog.h"
#include "common/sockets.h"
#include "common/text.h"
#include "mmsc/connections/listeners.h"
#include "mmsc/connections/smtplogin.h"
#include "mmsc/connections/smtpreply.h"

namespace {

constexpr char kTag[] = "SendRouteBatch";
constexpr uint32_t kGreetingSeconds = 300;
constexpr uint32_t kReplySeconds = 120;
constexpr uint32_t kCloseSeconds = 10;

}  // namespace

// Host and port are split at the last colon: "host:2525/x" gives "host" and 2525. A port text
// outside 1 to 65535 is still cut off the host but leaves 25, so "host:70000" gives "host" and 25.
void SplitMm4Server(const char* server, std::string* host, uint16_t* port) {
  std::string text = server ? server : "";
  size_t cut = text.find('/');
  if (cut == std::string::npos) cut = text.find('\\');
  text = text.substr(0, cut);
  *port = 25;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    long value = strtol(text.c_str() + colon + 1, nullptr, 10);
    if (value > 0 && value <= 65535) *port = static_cast<uint16_t>(value);
    text = text.substr(0, colon);
  }
  *host = text;
}

namespace {

struct Dialogue {
  EaifConnection* c;
  std::string* reply;

  bool Wait(uint32_t seconds) { return SmtpWaitReply(c->Socket, c->Session, seconds, reply, kTag); }
  bool Command(const std::string& line, uint32_t seconds) {
    return SmtpCommand(c->Socket, c->Session, line, seconds, reply, kTag);
  }
  // An empty reply is no rejection, so a step that ends without any answer counts as temporary.
  bool Rejected() const { return !reply->empty() && (*reply)[0] == '5'; }
};

// Every line that begins with "." gets one more in front.
std::string DotStuffed(const std::string& mail) {
  std::string out;
  out.reserve(mail.size() + 64);
  // Starts true so that a dot at the very beginning of the mail is doubled too.
  bool line_start = true;
  for (char ch : mail) {
    if (line_start && ch == '.') out += '.';
    out += ch;
    line_start = ch == '\n';
  }
  // The caller appends the closing dot directly, and it ends the data only when it stands on a
  // line of its own.
  if (!line_start) out += "\r\n";
  return out;
}

}  // namespace

void CloseMm4Connection(EaifConnection* connection) {
  if (connection->Socket >= 0 && IsSocketConnected(connection->Socket)) {
    std::string reply;
    Dialogue d{connection, &reply};
    d.Command("QUIT", kCloseSeconds);
  }
  CloseEaifConnection(connection);
}

Mm4SendResult SendMm4Mail(EaifConnection* connection, const Mm4Server& server, const std::string& mail_from,
                          const std::vector<std::string>& rcpt_to, const std::string& mail, std::string* reply,
                          std::string* failure) {
  Dialogue d{connection, reply};
  // Cleared first, because the connection object may still hold the value of the previous mail.
  connection->Reused = false;
  if (server.KeepAlive && connection->Socket >= 0) {
    if (IsSocketConnected(connection->Socket)) {
      DebugLog(kTag, "Re-using keep-alive connection");
      connection->Reused = true;
    } else {
      DebugLog(kTag, "Error Re-using keep-alive connection");
      CloseEaifConnection(connection);
    }
  } else if (connection->Socket >= 0) {
    CloseEaifConnection(connection);
  }
  if (!connection->Reused) {
    connection->Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection->Socket < 0) {
      *failure = "MM4 - general socket error";
      return Mm4SendResult::ConnectFailed;
    }
    BindLocalAddress(connection->Socket, 0);
    int one = 1;
    setsockopt(connection->Socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char name[256] = "";
    CopyBounded(name, server.Host.c_str(), sizeof name);
    if (InetServerConnect(connection->Socket, name, sizeof name, server.Port) != 0) {
      close(connection->Socket);
      connection->Socket = -1;
      *failure = "MM4 - unable to connect to server " + server.Host;
      return Mm4SendResult::ConnectFailed;
    }
    bool opened = d.Wait(kGreetingSeconds);
    if (opened && server.UserName.empty()) {
      opened = d.Command("HELO " + server.HeloName, kReplySeconds);
    } else if (opened) {
      // A login needs EHLO; it goes under TLS whenever the peer offers it.
      opened = SmtpLogin(connection->Socket, &connection->Session, server.Host, server.HeloName, server.UserName,
                         server.Password, kReplySeconds, reply, kTag);
    }
    // Any failure up to here is temporary, even a 5xx to the login: it says nothing about this
    // mail or its recipients.
    if (!opened) {
      CloseEaifConnection(connection);
      return Mm4SendResult::Temporary;
    }
  }
  Mm4SendResult result = Mm4SendResult::Sent;
  bool ok = d.Command("MAIL FROM:<" + Mm4LineValue(mail_from) + ">", kReplySeconds);
  // The first refused recipient ends the loop and DATA is never sent, so one bad address fails the
  // whole batch.
  for (size_t i = 0; ok && i < rcpt_to.size(); ++i) {
    ok = d.Command("RCPT TO:<" + Mm4LineValue(rcpt_to[i]) + ">", kReplySeconds);
    if (!ok && d.Rejected()) DebugLog(kTag, "Recipient rejected");
  }
  ok = ok && d.Command("DATA", kReplySeconds);
  if (ok) {
    DebugLog(kTag, mail.substr(0, 8192).c_str());
    std::string text = DotStuffed(mail) + ".\r\n";
    // Without this a failed SendData would leave the answer to DATA standing as the last reply.
    reply->clear();
    ok = SendData(connection->Socket, connection->Session, text.data(), static_cast<uint32_t>(text.size())) == 1 &&
         d.Wait(kReplySeconds);
  }
  if (!ok) result = d.Rejected() ? Mm4SendResult::Rejected : Mm4SendResult::Temporary;
  std::string last = *reply;
  bool keep = false;
  if (ok) {
    // The mail is already accepted here, so a failed RSET or QUIT only costs the connection and
    // does not change the result.
    std::string close_reply;
    Dialogue closing{connection, &close_reply};
    keep = closing.Command(server.KeepAlive ? "RSET" : "QUIT", kCloseSeconds) && server.KeepAlive &&
           IsSocketConnected(connection->Socket);
  }
  *reply = last;
  // Closing after every failure keeps the next mail from starting inside a half-finished
  // transaction.
  if (!keep) CloseEaifConnection(connection);
  return result;
}
