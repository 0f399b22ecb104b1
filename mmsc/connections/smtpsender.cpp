/*
 * Delivers the mail files of two queue folders, with one thread per folder and a pass about every
 * second. A pass claims each *.RFC file, takes its open recipients from the header or from the
 * *.INI control file that belongs to it, and sends the mail to each on a connection of its own.
 * Delivered and rejected recipients are finished; the others stay in the control file for a later
 * try, and the mail file goes once nobody is left. The claim is held through all deliveries of a
 * file. Both threads watch the same stop flags.
 */
#include "mmsc/connections/smtpsender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "common/debuglog.h"
#include "common/netaddr.h"
#include "common/runtime.h"
#include "common/sockets.h"
#include "common/text.h"
#include "common/threads.h"
#include "mmsc/connections/listeners.h"
#include "mmsc/connections/mxlookup.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/connections/smtplogin.h"
#include "mmsc/connections/smtpreply.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/mailaddress.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "platform/names.h"
#include "store/counters.h"

namespace {

constexpr char kTag[] = "ThreadRouteSMTPOut";
constexpr uint32_t kGreetingSeconds = 300;
constexpr uint32_t kReplySeconds = 120;
constexpr uint32_t kQuitSeconds = 10;
constexpr uint32_t kLookupSeconds = 120;
constexpr int kLookupDepth = 20;
constexpr int kLookupRoom = 20;
constexpr size_t kSubjectMax = 249;
constexpr size_t kDomainMax = 499;
constexpr size_t kRecipientsSectionMax = 256 * 1024;
constexpr size_t kBlockBytes = 16384;

std::mutex g_mutex;
std::condition_variable g_wake;
bool g_stopping = false;

// g_stopping ends these threads alone; the runtime's flag also breaks off a connection attempt
// inside InetServerConnect.
bool Stopping() { return g_stopping || Runtime.ShutdownRequested.load() != 0; }

std::string BareAddress(const std::string& text) {
  char out[kMmscAddressSize] = "";
  ExtractEmailAddress(text.c_str(), out, sizeof out);
  return out;
}

std::string HostNameOrUnknown(const MmscSettingsRecord& s) { return s.HostName[0] ? s.HostName : "unknown"; }

// ---- The connection -------------------------------------------------------------------

// One SMTP connection: the socket, its TLS session once STARTTLS was taken,
// and the text of the last reply.
struct SmtpConnection {
  int sock = -1;
  TlsSession session = 0;
  std::string reply;

  // The destructor closes the connection on every way out of SendToRecipient. A copy would close
  // the same socket twice, so the helpers take a pointer.
  ~SmtpConnection() { Close(); }
  void Close() {
    // The session goes first, while its socket is still open.
    if (session) FreeTlsSession(session);
    session = 0;
    if (sock >= 0) CloseSocketGracefully(sock);
    sock = -1;
  }
  // Waits for one reply and logs it. True when positive.
  bool Wait(uint32_t seconds) { return SmtpWaitReply(sock, session, seconds, &reply, kTag); }
  bool Command(const std::string& line, uint32_t seconds) {
    return SmtpCommand(sock, session, line, seconds, &reply, kTag);
  }
};

// Delivered and Rejected finish a recipient; Temporary keeps it for another try until the mail is
// past its life.
enum class Outcome { Delivered, Temporary, Rejected };

// A new socket bound to the configured local address, connected to host:port.
bool Connect(SmtpConnection* c, const std::string& host, uint16_t port) {
  // OpenMx tries several hosts with one object, so an earlier attempt has to be closed first.
  c->Close();
  c->sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c->sock < 0) {
    DebugLog(kTag, "Unable to create a socket");
    return false;
  }
  BindLocalAddress(c->sock, 0);
  // Each command goes in one send and waits for its reply: without this the
  // end of the data would wait for the peer's delayed acknowledgement.
  int one = 1;
  setsockopt(c->sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // InetServerConnect may rewrite its buffer into a dotted address. The copy leaves host as given,
  // which the log line and the certificate check in SmtpLogin need.
  char name[kMxHostSize] = "";
  CopyBounded(name, host.c_str(), sizeof name);
  if (InetServerConnect(c->sock, name, sizeof name, port) != 0) {
    DebugLogFormat(kTag, "Unable to connect to %s:%u", host.c_str(), port);
    close(c->sock);
    // Otherwise the destructor would close the same number again, which by then may belong to
    // another thread's file.
    c->sock = -1;
    return false;
  }
  return true;
}

// The greeting, EHLO or HELO, and the login of a direct delivery.
bool OpenDirect(SmtpConnection* c, const std::string& host, uint16_t port, const std::string& user,
                const std::string& password, const MmscSettingsRecord& s) {
  if (!Connect(c, host, port)) return false;
  if (!c->Wait(kGreetingSeconds)) return false;
  std::string helo = HostNameOrUnknown(s);
  // Without a user name there is no login, and the session opens with HELO alone; EHLO and
  // STARTTLS happen only in SmtpLogin.
  if (user.empty()) return c->Command("HELO " + helo, kReplySeconds);
  return SmtpLogin(c->sock, &c->session, host, helo, user, password, kReplySeconds, &c->reply, kTag);
}

// The mail exchangers of the recipient's domain (else the domain itself),
// the first that greets positively, and HELO.
bool OpenMx(SmtpConnection* c, const std::string& recipient, const MmscSettingsRecord& s) {
  size_t at = recipient.rfind('@');
  // An address without "@" is taken to belong to the MMSC's own domain.
  std::string domain = at == std::string::npos ? std::string(s.DomainName) : recipient.substr(at + 1);
  domain = domain.substr(0, kDomainMax);
  std::vector<std::string> servers;
  if (GetNameServers(&servers) == 0) {
    DebugLog(kTag, "No name server is configured");
    return false;
  }
  bool answered = false;
  // Name servers are asked in turn until one leads to a host that greets. When every host of one
  // answer fails, the next server's answer is tried from its first host.
  for (const std::string& server : servers) {
    if (answered || Stopping()) break;
    MXRecord records[kLookupRoom];
    // Goes in as the room in records and comes back as the number of entries to use.
    int count = kLookupRoom;
    int result = LookupMX(domain, server, records, &count, kLookupDepth, kLookupSeconds);
    std::vector<std::string> hosts;
    if (result == 0) {
      for (int i = 0; i < count; ++i) hosts.emplace_back(records[i].Host);
    } else {
      hosts.push_back(domain);
    }
    for (const std::string& host : hosts) {
      if (Stopping()) break;
      if (Connect(c, host, 25) && c->Wait(kReplySeconds)) {
        answered = true;
        break;
      }
      c->Close();
    }
  }
  if (!answered) return false;
  // The greeting settles the choice: a refused HELO fails the attempt and does not move on to the
  // next host.
  return c->Command("HELO " + HostNameOrUnknown(s), kReplySeconds);
}

// Sends the open queue file: the header block without its private lines
// (and their folded continuations), then the rest, every line that begins
// with "." with one more "." in front, then CR LF "." CR LF.
bool SendMailFile(SmtpConnection* c, int fd) {
  std::string out;
  out.reserve(kBlockBytes * 2);
  char block[kBlockBytes];
  off_t offset = 0;
  bool in_header = true;
  bool line_start = true;
  bool dropping = false;
  std::string line;  // the header line being collected
  auto flush = [&](bool all) {
    // Below one block nothing is sent unless all is set, so short lines travel together; true then
    // only means that nothing has failed.
    if (out.size() < kBlockBytes && !all) return true;
    bool ok = out.empty() || SendData(c->sock, c->session, out.data(), static_cast<uint32_t>(out.size())) == 1;
    out.clear();
    return ok;
  };
  for (;;) {
    // pread names its own offset and leaves the descriptor's position alone, so the same claimed
    // file can be sent from its start to the next recipient.
    ssize_t n = pread(fd, block, sizeof block, offset);
    if (n < 0) return false;
    if (n == 0) break;
    offset += n;
    for (ssize_t i = 0; i < n; ++i) {
      char ch = block[i];
      if (in_header) {
        // A header line is held back until its line feed, since it must be judged before any of it
        // goes out; body octets are passed on as they come.
        line += ch;
        if (ch != '\n') continue;
        std::string_view content(line);
        content.remove_suffix(1);
        if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
        // A line of blanks alone ends the header although it also begins with a blank, so empty is
        // tested before folded. A folded line leaves dropping as the line it continues has set it.
        bool empty = content.find_first_not_of(' ') == std::string_view::npos;
        bool folded = !content.empty() && (content.front() == ' ' || content.front() == '\t');
        if (empty) {
          in_header = false;
          dropping = false;
        } else if (!folded) {
          dropping = IsPrivateMailLine(content);
        }
        if (!dropping) {
          if (!line.empty() && line[0] == '.') out += '.';
          out += line;
        }
        line.clear();
        line_start = true;
        if (!flush(false)) return false;
        continue;
      }
      // ".hi" goes out as "..hi" and the receiver takes the first dot off again; a body line
      // holding one "." would otherwise end the data early.
      if (line_start && ch == '.') out += '.';
      out += ch;
      line_start = ch == '\n';
      if (out.size() >= kBlockBytes && !flush(false)) return false;
    }
  }
  // A file whose header never ended: what was collected of its last line.
  if (in_header && !line.empty() && !IsPrivateMailLine(line) && !dropping) out += line;
  // The end of the data goes with the last block.
  out += "\r\n.\r\n";
  return flush(true);
}

// ---- One file ------------------------------------------------------------------------

struct MailFileFacts {
  std::string envelope_sender;
  std::string subject;
  bool has_route = false;
  MailRouteInfo route;
  std::string route_user;
  std::string route_password;
};

MailFileFacts ReadFacts(const std::vector<std::string>& lines) {
  MailFileFacts f;
  std::string value;
  std::string from, sender;
  if (FindMailHeader(lines, "From:", &value)) from = BareAddress(value);
  if (FindMailHeader(lines, "Sender:", &value)) sender = BareAddress(value);
  // Sender goes before From, as it names who really submitted the mail. With neither, the envelope
  // sender is empty and MAIL FROM carries "<>".
  f.envelope_sender = sender.empty() ? from : sender;
  if (FindMailHeader(lines, "Subject:", &value)) f.subject = value.substr(0, kSubjectMax);
  if (FindMailHeader(lines, kMailRouteInfoLabel, &value) && ParseMailRouteInfo(value, &f.route)) {
    // Set even when the named route is unknown: the mail still goes to the server given in the
    // line, but without a login, because route_user stays empty.
    f.has_route = true;
    if (!f.route.route.empty()) {
      std::shared_ptr<const VASPRouteSettings> route = CurrentVaspRouteSettings(f.route.route.c_str());
      if (route) {
        f.route_user = route->UserName;
        f.route_password = route->Password;
      }
    }
  }
  return f;
}

// A recipient at the MMSC's own domain whose local part is a gateway account
// with the SMTP login switch on.
bool IsLocalMailbox(const std::string& recipient, const MmscSettingsRecord& s) {
  size_t at = recipient.find('@');
  if (at == std::string::npos || !s.DomainName[0]) return false;
  if (CompareTextNoCase(recipient.c_str() + at + 1, s.DomainName) != 0) return false;
  std::string local = recipient.substr(0, at);
  SMSUserFileHandle handle = nullptr;
  // When the accounts cannot be opened the answer is no, and the mail takes one of the ordinary
  // ways out.
  if (!SMSOpenUserFile(&handle, SMS_GENERIC_READ)) return false;
  SMSAccountRecord account{};
  bool found = SMSFindUserRecord(handle, local.c_str(), &account) != 0;
  SMSCloseUserFile(handle);
  return found && account.EnableSmtpLogin != 0;
}

// The first way that applies is taken: the MMSC's own SMTP server for a local mailbox, then the
// route noted in the file, then the relay host, then the mail exchangers. A way that fails is not
// replaced by the next one; the recipient waits for a retry instead.
Outcome SendToRecipient(int fd, const MailFileFacts& facts, const std::string& recipient, std::string* why) {
  // s refers into this object, so the pointer must be held until the delivery ends.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& s = config->Values;
  SmtpConnection c;
  bool open = false;
  auto direct = [&](const std::string& target, const std::string& user, const std::string& password) {
    char host[kMmscAddressSize] = "";
    int port = 25;
    SplitHostPort(target.c_str(), host, sizeof host, &port);
    // Checked before the cast to 16 bits, which would turn 70000 into port 4464.
    if (port <= 0 || port > 65535) port = 25;
    return OpenDirect(&c, host, static_cast<uint16_t>(port), user, password, s);
  };
  if (IsLocalMailbox(recipient, s)) {
    char own[kMmscAddressSize] = "";
    CopyBounded(own, s.IPAddress, sizeof own);
    // The socket is IPv4 and needs one definite address; a setting with a colon, an asterisk or no
    // valid address gives way to loopback.
    if (std::strchr(own, ':') || !NormalizeIPAddress(own, sizeof own) || std::strchr(own, '*')) {
      CopyBounded(own, "127.0.0.1", sizeof own);
    }
    int port = s.SMTPPort > 0 && s.SMTPPort <= 65535 ? s.SMTPPort : 25;
    open = OpenDirect(&c, own, static_cast<uint16_t>(port), "", "", s);
  } else if (facts.has_route) {
    open = direct(facts.route.server, facts.route_user, facts.route_password);
  } else if (s.RelayHost[0]) {
    open = direct(s.RelayHost, s.RelayHostUsername, s.RelayHostPassword);
  } else {
    open = OpenMx(&c, recipient, s);
  }
  // A failure up to here says nothing about the recipient, so even a permanent refusal of the
  // login is only temporary.
  if (!open) {
    *why = c.reply.empty() ? "no connection" : SmtpReplyOneLine(c.reply);
    return Outcome::Temporary;
  }
  auto failed = [&](const char* step) {
    *why = SmtpReplyOneLine(c.reply);
    // A final 550 rejects the recipient whichever step it answers; 450, or no reply at all, leaves
    // the recipient for a retry.
    if (SmtpReplyPermanent(c.reply)) {
      if (std::strcmp(step, "RCPT") == 0) DebugLogFormat(kTag, "Recipient rejected: %s", recipient.c_str());
      return Outcome::Rejected;
    }
    return Outcome::Temporary;
  };
  if (!c.Command("MAIL FROM:<" + facts.envelope_sender + ">", kReplySeconds)) return failed("MAIL");
  if (!c.Command("RCPT TO:<" + recipient + ">", kReplySeconds)) return failed("RCPT");
  if (!c.Command("DATA", kReplySeconds)) return failed("DATA");
  if (!SendMailFile(&c, fd)) {
    *why = "the file could not be sent";
    return Outcome::Temporary;
  }
  // Only this reply passes the message to the peer. If it is lost the recipient is tried again,
  // and may then get the mail twice.
  if (!c.Wait(kReplySeconds)) return failed("END");
  // The result is ignored, as the mail has already been accepted.
  c.Command("QUIT", kQuitSeconds);
  return Outcome::Delivered;
}

// The MMSC user an envelope sender names (through an alias or directly);
// empty when it names none.
std::string LocalMmscUser(const std::string& envelope_sender) {
  size_t at = envelope_sender.find('@');
  if (at == std::string::npos || at == 0) return "";
  std::string local = envelope_sender.substr(0, at);
  MmscUserRecord record{};
  char number[64] = "";
  // An alias counts only when its number has a user record; otherwise the local part is tried as a
  // user itself. An alias "joe" for user 123 gives 123.
  if (MMSCFindAlias(local.c_str(), number) && number[0] && MMSCFindUserRecord(number, &record)) return number;
  if (MMSCFindUserRecord(local.c_str(), &record)) return local;
  return "";
}

// Puts the notice into the inbound folder as a new mail file. Failing to write it is only logged:
// the recipient still counts as finished.
void WriteBounce(const MailFileFacts& facts, const std::string& recipient) {
  std::string user = LocalMmscUser(facts.envelope_sender);
  if (user.empty()) {
    DebugLogFormat(kTag, "No notice of the failure to %s: the sender is no local user", recipient.c_str());
    return;
  }
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& s = config->Values;
  std::string domain = s.DomainName[0] ? s.DomainName : HostNameOrUnknown(s);
  std::string text = FormatMailBounce(user, facts.envelope_sender, recipient, facts.subject, domain);
  char path[kMmscPathSize] = "";
  if (WriteMailQueueFile(kMmscInFolder, text, path)) {
    DebugLogFormat(kTag, "Failure notice for %s written to %s", recipient.c_str(), path);
  } else {
    DebugLogFormat(kTag, "Unable to write the failure notice for %s", recipient.c_str());
  }
}

// Settles who is still to be served, sends to each of them, then deletes the file or sets a retry.
// The returns after a successful claim either release it or delete the file with it, and a file
// left behind is taken up by a later pass.
void ProcessFile(const std::string& path) {
  const std::string control_path = MailControlFilePath(path);
  FileClaim claim;
  if (ClaimFile(path.c_str(), O_RDONLY, &claim) != ClaimOk) return;

  MailControl control;
  // A file of one recipient needs no control file until an attempt fails:
  // a crash before its end only sends it again. Several recipients get
  // theirs at once, so that each one finished stays finished.
  bool has_control = PathIsFile(control_path.c_str());
  if (!has_control) {
    std::vector<std::string> lines;
    if (!ReadMailHeaderLines(claim.fd, &lines)) {
      ReleaseClaim(&claim);
      return;
    }
    std::vector<std::string> recipients = MailRecipientsOf(lines);
    if (recipients.empty()) {
      DebugLogFormat(kTag, "No recipient in %s: deleted", path.c_str());
      DeleteClaimedFile(path.c_str(), &claim);
      unlink(control_path.c_str());
      return;
    }
    if (recipients.size() > 1) {
      if (!CreateMailControl(control_path, recipients)) {
        DebugLogFormat(kTag, "Unable to write %s", control_path.c_str());
        ReleaseClaim(&claim);
        return;
      }
      has_control = true;
    } else {
      // The key only fills the pair: without a control file no entry is deleted by it.
      control.recipients.emplace_back("Recip1", recipients[0]);
    }
  }
  // Read back even when just written, so that the loop has the file's own keys, by which finished
  // recipients are deleted.
  if (has_control) control = ReadMailControl(control_path);

  bool past_life = false;
  if (!MailRetryDue(control, ClockNowMs(), &past_life)) {
    ReleaseClaim(&claim);
    return;
  }
  std::vector<std::string> lines;
  if (!ReadMailHeaderLines(claim.fd, &lines)) {
    ReleaseClaim(&claim);
    return;
  }
  MailFileFacts facts = ReadFacts(lines);
  size_t section_bytes = 0;
  // Each entry counts two more than its texts: "Recip1" with an address of ten characters makes
  // 18.
  for (const auto& [key, value] : control.recipients) section_bytes += key.size() + value.size() + 2;
  if (section_bytes > kRecipientsSectionMax) {
    DebugLogFormat(kTag, "The recipient list of %s is too long", path.c_str());
    ReleaseClaim(&claim);
    return;
  }

  std::vector<std::string> kept;  // recipients of a file without control file that stay
  // The last point at which a stop leaves the file untouched; the loop below does not test for one
  // between recipients.
  if (Stopping()) {
    ReleaseClaim(&claim);
    return;
  }
  for (const auto& [key, recipient] : control.recipients) {
    std::string why;
    Outcome outcome = SendToRecipient(claim.fd, facts, recipient, &why);
    bool finished = true;
    if (outcome == Outcome::Delivered) {
      AddStatsCounter(MMSOUT_SMTP, 1);
      DebugLogFormat(kTag, "Sent %s to %s", path.c_str(), recipient.c_str());
    } else if (outcome == Outcome::Rejected || past_life) {
      // past_life makes a temporary failure final, but only after this last attempt has failed
      // too.
      DebugLogFormat(kTag, "Giving up %s for %s: %s", recipient.c_str(), path.c_str(), why.c_str());
      WriteBounce(facts, recipient);
    } else {
      DebugLogFormat(kTag, "Delivery of %s to %s failed for now: %s", path.c_str(), recipient.c_str(), why.c_str());
      finished = false;
      kept.push_back(recipient);
    }
    // Done at once rather than after the loop, so that a crash at a later recipient does not send
    // this one the mail again.
    if (finished && has_control) DeleteMailControlRecipient(control_path, key);
  }

  MailControl after;
  if (has_control) {
    after = ReadMailControl(control_path);
  } else if (!kept.empty()) {
    if (!CreateMailControl(control_path, kept)) {
      DebugLogFormat(kTag, "Unable to write %s", control_path.c_str());
      ReleaseClaim(&claim);
      return;
    }
    after = ReadMailControl(control_path);
  }
  if (after.recipients.empty()) {
    // The mail goes first. The other way round, a crash in between would leave a mail whose
    // recipients all look unserved, while a stray control file is simply removed by
    // RunMailSenderPass.
    if (DeleteClaimedFile(path.c_str(), &claim)) unlink(control_path.c_str());
    return;
  }
  ReleaseClaim(&claim);
  DebugLogFormat(kTag, "Outbound route SMTP:  setting retry for %s", path.c_str());
  RecordMailRetry(control_path, after, FormatMailRetryTime(ClockNowMs()));
}

}  // namespace

const char* MailSenderFolder(int instance) { return instance == 0 ? kMmscOutFolder : kMmscAckFolder; }

// Envelope recipients are used as scanned; other values are cut down to the bare address, and
// those without one are left out. An empty result makes ProcessFile delete the mail.
std::vector<std::string> MailRecipientsOf(const std::vector<std::string>& header_lines) {
  MailRecipientScan scan = ScanMailRecipients(header_lines);
  if (scan.envelope) return scan.values;
  std::vector<std::string> out;
  for (const std::string& value : scan.values) {
    std::string bare = BareAddress(value);
    if (!bare.empty()) out.push_back(bare);
  }
  return out;
}

// A mail without a retry is due at once. After that the pause is one minute per retry, at most 15:
// a count of 3 gives 180000 ms. past_life is set only for a mail that is due, and needs both more
// than 10 retries and over 24 hours since the first attempt.
bool MailRetryDue(const MailControl& control, int64_t now_ms, bool* past_life) {
  *past_life = false;
  if (control.RetryCount == 0) return true;
  int64_t last = 0;
  int year = 0;
  if (!ParseMailRetryTime(control.LastRetryTime, &last, &year)) {
    // An unreadable time counts as the start of 2000, so the mail becomes due instead of being
    // stuck.
    LocalTime t{};
    t.Year = 2000;
    t.Month = 1;
    t.Day = 1;
    last = FromLocalTime(t);
  }
  int64_t pause = static_cast<int64_t>(std::min<uint32_t>(control.RetryCount, 15)) * 60000;
  if (now_ms < last + pause) return false;
  int64_t first = 0;
  // This parse overwrites year, so the test below is about the first attempt; a missing or
  // unreadable time does not end the mail's life.
  if (!control.FirstAttemptTime.empty() && ParseMailRetryTime(control.FirstAttemptTime, &first, &year) &&
      year > 2000 && now_ms > first + 1440LL * 60000 && control.RetryCount > 10) {
    *past_life = true;
  }
  return true;
}

// The private line carries the local user, while To shows the envelope sender's mail address. A
// subject "Hi" becomes "ERROR: Hi".
std::string FormatMailBounce(const std::string& user, const std::string& envelope_sender,
                             const std::string& recipient, const std::string& subject, const std::string& domain) {
  std::string text;
  AppendMailHeaderLine(&text, "X-MMSC-RCPT-TO", user);
  AppendMailHeaderLine(&text, "To", envelope_sender);
  AppendMailHeaderLine(&text, "From", "MMS Delivery Notification <MMS.Delivery@" + domain + ">");
  AppendMailHeaderLine(&text, "Subject", "ERROR: " + subject);
  text += "\r\n";
  text += MailHeaderValue(
      "An ERROR occurred routing your message to an e-mail recipient.  The MMS message that you sent to \"" +
      recipient + "\" with subject \"" + subject + "\" was NOT delivered.");
  text += "\r\n";
  return text;
}

void RunMailSenderPass(const char* folder_name) {
  std::string folder = MailQueueFolder(folder_name);
  if (folder.empty()) return;
  for (const std::string& name : ListFolder(folder.c_str(), "*.RFC", EntryKind::Files)) {
    if (Stopping()) break;
    ProcessFile(folder + name);
  }
  // Control files are checked after the sending, which may itself have left one without its mail.
  for (const std::string& name : ListFolder(folder.c_str(), "*.INI", EntryKind::Files)) {
    std::string control = folder + name;
    // The last three letters are exchanged: "A1.INI" belongs to "A1.RFC".
    std::string queue = control.substr(0, control.size() - 3) + "RFC";
    // The queue file may be named in another case.
    char real[256] = "";
    std::string base = name.substr(0, name.size() - 3) + "RFC";
    if (!PathIsFile(queue.c_str()) && !FindNameNoCase(folder.c_str(), base.c_str(), real, sizeof real)) {
      unlink(control.c_str());
    }
  }
}

void ThreadRouteSMTPOut(int instance) {
  const char* folder = MailSenderFolder(instance);
  DebugLog(kTag, "Thread started");
  DebugLog(kTag, folder);
  while (!Stopping()) {
    RunMailSenderPass(folder);
    std::unique_lock<std::mutex> lock(g_mutex);
    // StopMailSenders wakes the thread at once; the runtime's flag is not signalled through g_wake
    // here and is seen when the second is over.
    g_wake.wait_for(lock, std::chrono::seconds(1), [] { return Stopping(); });
  }
  DebugLog(kTag, "Thread ended");
}

void StartMailSenders() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Cleared before the threads start, or after an earlier stop they would end at their first
    // test.
    g_stopping = false;
  }
  // With a thread for each folder, a slow peer in one queue does not hold up the other.
  StartThread(kTag, [] { ThreadRouteSMTPOut(0); });
  StartThread(kTag, [] { ThreadRouteSMTPOut(1); });
}

// Returns without waiting for the threads; one that is already sending a file goes through its
// remaining recipients before it ends.
void StopMailSenders() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Set under the mutex the thread holds while it tests the flag, so the notify cannot fall
    // between that test and its sleep.
    g_stopping = true;
  }
  g_wake.notify_all();
}
