/*
 * Runs the POP3 dialogue of one connection as a loop over command lines. Session::Run reads and
 * trims a line, and Dispatch answers it; a false from Dispatch, also after a failed send, ends the
 * connection. logged_in_ divides the commands taken before the login from those taken after it.
 * LoginResult sets it and fills list_, which then stays unchanged, so message numbers keep their
 * meaning. DELE only notes names in deleted_, and Quit is where they are deleted.
 */
#include "mmsc/connections/pop3session.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "common/debuglog.h"
#include "common/md5.h"

namespace {

constexpr char kInvalidCommand[] = "-ERR Invalid Command";
constexpr char kInvalidNumber[] = "-ERR Invalid Message Number";
constexpr char kNoFile[] = "-ERR Unable to locate message file";
constexpr char kNeedTls[] = "-ERR Must issue a STLS command first";
constexpr size_t kUserNameMax = 249;

std::string SkipBlanks(const std::string& s, size_t from) {
  while (from < s.size() && (s[from] == ' ' || s[from] == '\t')) ++from;
  return s.substr(from);
}

template <typename Fold>
std::string CaseFolded(std::string s, Fold fold) {
  // tolower and toupper are undefined for negative values, hence the cast of bytes from 0x80 up.
  for (char& c : s) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
  return s;
}

// Serves a single connection. The connection, the mailboxes and the tag are borrowed and must
// outlive it; the time stamp is copied.
class Session {
 public:
  Session(Pop3Connection* c, Pop3Mailboxes* m, const std::string& stamp, const char* tag)
      : c_(c), m_(m), stamp_(stamp), tag_(tag) {}

  void Run() {
    for (;;) {
      std::string line;
      bool too_long = false;
      if (!c_->ReadCommand(&line, &too_long)) {
        // Only an overlong line gets an answer; a timeout or a closed connection ends the session
        // silently.
        if (too_long) c_->SendLine("-ERR Line too long");
        return;
      }
      // Leading blanks skipped; the line ends at its first control character.
      size_t start = 0;
      while (start < line.size() && line[start] == ' ') ++start;
      size_t end = start;
      while (end < line.size() && static_cast<unsigned char>(line[end]) >= 32) ++end;
      // "  LIST 2\r\n" becomes "LIST 2". An empty line stays empty, matches no command and is
      // answered as invalid.
      line = line.substr(start, end - start);
      LogCommand(line);
      if (!Dispatch(line)) return;
    }
  }

 private:
  void LogCommand(const std::string& line) {
    // Keeps the password out of the log. The test is the same as in Is, so whatever Dispatch would
    // take as PASS is hidden.
    if (line.size() >= 4 && strncasecmp(line.c_str(), "PASS", 4) == 0) {
      DebugLog(tag_, "PASS");
    } else {
      DebugLog(tag_, line.substr(0, 1024).c_str());
    }
  }

  bool Reply(const std::string& line) { return c_->SendLine(line); }

  // Compares the first four characters only; Dispatch takes the rest as the argument, so "RETR2"
  // works like "RETR 2".
  bool Is(const std::string& line, const char* command) const {
    return line.size() >= 4 && strncasecmp(line.c_str(), command, 4) == 0;
  }

  // Clear-text logins wait for TLS while the server offers it.
  bool ClearTextRefused() { return !secure_ && m_->TlsOffered() && !m_->ClearTextLoginAllowed(); }

  // False: the connection ends.
  bool Dispatch(const std::string& line) {
    std::string argument = line.size() > 4 ? SkipBlanks(line, 4) : "";
    if (Is(line, "NOOP")) return Reply("+OK");
    if (Is(line, "CAPA")) return Capabilities();
    if (Is(line, "QUIT")) return Quit();
    if (!logged_in_) {
      if (Is(line, "USER")) {
        if (ClearTextRefused()) return Reply(kNeedTls);
        // The answer is the same whether or not the account exists; the name is first looked up at
        // PASS.
        user_ = argument.substr(0, kUserNameMax);
        return Reply("+OK Password Required");
      }
      if (Is(line, "PASS")) {
        if (ClearTextRefused()) return Reply(kNeedTls);
        std::string password;
        // The password is compared without regard to case. A PASS with no USER before it looks up
        // an empty name, which AccountMailboxes refuses, so it counts as a failed login.
        bool ok = m_->MailboxPassword(user_, &password) && strcasecmp(password.c_str(), argument.c_str()) == 0;
        return LoginResult(ok);
      }
      if (Is(line, "APOP")) {
        size_t blank = argument.find_first_of(" \t");
        // Without a blank, find_first_of gives npos, the largest size_t, so min falls back to the
        // length limit. "bob c4c9" gives the user "bob" and the digest "c4c9".
        user_ = argument.substr(0, std::min(blank, kUserNameMax + 1));
        std::string digest = blank == std::string::npos ? "" : SkipBlanks(argument, blank);
        std::string password;
        bool ok = m_->MailboxPassword(user_, &password) && Pop3ApopDigestMatches(stamp_, password, digest);
        return LoginResult(ok);
      }
      if (Is(line, "STLS") && argument.empty() && !secure_ && m_->TlsOffered()) {
        // The reply must go out in clear text before the handshake, because the client starts TLS
        // only after reading it.
        if (!Reply("+OK Begin TLS negotiation")) return false;
        if (!c_->StartTls()) return false;
        secure_ = true;
        return true;
      }
      return Reply(kInvalidCommand);
    }
    if (Is(line, "STAT")) {
      uint64_t total = 0;
      for (const Pop3Message& m : list_) total += m.Size;
      return Reply(Format("+OK %zu %llu", list_.size(), static_cast<unsigned long long>(total)));
    }
    if (Is(line, "LIST")) return ListOrUidl(argument, true);
    if (Is(line, "UIDL")) return ListOrUidl(argument, false);
    if (Is(line, "DELE")) {
      uint32_t n = Pop3MessageNumber(argument, list_.size());
      if (!n) return Reply(kInvalidNumber);
      const std::string& name = list_[n - 1].Name;
      // Names are noted once each, so repeating DELE for a message does not delete it twice at
      // QUIT.
      if (std::find(deleted_.begin(), deleted_.end(), name) == deleted_.end()) deleted_.push_back(name);
      return Reply("+OK");
    }
    if (Is(line, "RSET")) {
      deleted_.clear();
      return Reply("+OK");
    }
    if (Is(line, "RETR")) return Retrieve(argument);
    return Reply(kInvalidCommand);
  }

  // Text beyond 599 characters is cut. ListOrUidl limits names to 500 so that the number, the
  // blank and the name fit.
  static std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2))) {
    char text[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
  }

  // The list follows the state: USER appears before login while clear-text logins are accepted,
  // STLS before login while the connection is not yet secure and TLS is offered.
  bool Capabilities() {
    if (!Reply("+OK Capability list follows")) return false;
    if (!logged_in_ && !ClearTextRefused() && !c_->SendLine("USER")) return false;
    if (!c_->SendLine("UIDL")) return false;
    if (!logged_in_ && !secure_ && m_->TlsOffered() && !c_->SendLine("STLS")) return false;
    return c_->SendLine(".");
  }

  bool LoginResult(bool ok) {
    if (!ok) {
      DebugLogFormat(tag_, "Login failed for %s", user_.substr(0, 100).c_str());
      // The pause comes before the answer, so a client guessing passwords waits for each result,
      // and the false below makes it connect again for the next try.
      m_->PauseAfterFailedLogin();
      Reply("-ERR");
      return false;
    }
    logged_in_ = true;
    list_.clear();
    // The mailbox is listed before "+OK" goes out, so the client's first command already finds its
    // numbers.
    m_->ListMailbox(user_, &list_);
    return Reply("+OK");
  }

  bool ListOrUidl(const std::string& argument, bool sizes) {
    auto item = [&](size_t n) {
      const Pop3Message& m = list_[n - 1];
      return sizes ? Format("%zu %llu", n, static_cast<unsigned long long>(m.Size))
                   : Format("%zu %s", n, m.Name.substr(0, 500).c_str());
    };
    if (!argument.empty()) {
      uint32_t n = Pop3MessageNumber(argument, list_.size());
      if (!n) return Reply(kInvalidNumber);
      return Reply("+OK " + item(n));
    }
    // The whole listing goes out as one reply, and SendLine adds the CR LF after the final ".".
    // Two messages give "+OK\r\n1 120\r\n2 340\r\n.", an empty mailbox "+OK\r\n.".
    std::string text = "+OK\r\n";
    for (size_t n = 1; n <= list_.size(); ++n) text += item(n) + "\r\n";
    text += ".";
    return Reply(text);
  }

  bool Retrieve(const std::string& argument) {
    uint32_t n = Pop3MessageNumber(argument, list_.size());
    if (!n) return Reply(kInvalidNumber);
    std::string text;
    // The file may have gone since the login listed it.
    if (!m_->ReadMessage(user_, list_[n - 1].Name, &text)) return Reply(kNoFile);
    // The octets are counted before the ending is added, so they match the message alone.
    std::string status = Format("+OK %zu octets", text.size());
    // The final "." must stand on its own line: "abc" is sent as "abc\r\n.\r\n". The size test
    // comes first because size() - 2 would wrap around for shorter text.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
    text += ".\r\n";
    return c_->SendLineAndData(status, text);
  }

  bool Quit() {
    // The marked messages are gone before the client hears "+OK", so a
    // client that counts the mailbox right after its QUIT sees them gone.
    if (logged_in_) {
      for (const std::string& name : deleted_) m_->DeleteMessage(user_, name);
    }
    Reply("+OK");
    return false;
  }

  Pop3Connection* c_;
  Pop3Mailboxes* m_;
  std::string stamp_;
  const char* tag_;
  std::string user_;
  bool logged_in_ = false;
  bool secure_ = false;
  std::vector<Pop3Message> list_;
  std::vector<std::string> deleted_;
};

}  // namespace

void RunPop3Session(Pop3Connection* connection, Pop3Mailboxes* mailboxes, const std::string& time_stamp,
                    const char* tag) {
  Session(connection, mailboxes, time_stamp, tag).Run();
}

bool Pop3ApopDigestMatches(const std::string& time_stamp, const std::string& password, const std::string& digest) {
  // As given, then in lower case, then in upper case.
  const std::string forms[] = {password, CaseFolded(password, tolower), CaseFolded(password, toupper)};
  for (const std::string& form : forms) {
    // Room for 32 hexadecimal digits and the terminator.
    char hex[33];
    MD5HexDigest((time_stamp + form).c_str(), hex);
    if (strcasecmp(hex, digest.c_str()) == 0) return true;
  }
  return false;
}

uint32_t Pop3MessageNumber(const std::string& argument, size_t count) {
  std::string a = argument;
  while (!a.empty() && (a.back() == ' ' || a.back() == '\t')) a.pop_back();
  // Ten digits hold any 32-bit number and keep n far from overflowing. Leading zeros are accepted:
  // "002" is message 2.
  if (a.empty() || a.size() > 10) return 0;
  uint64_t n = 0;
  for (char c : a) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n >= 1 && n <= count ? static_cast<uint32_t>(n) : 0;
}
