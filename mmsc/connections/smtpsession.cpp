/*
 * Carries one SMTP dialogue from greeting to close and turns an accepted mail into the text of an
 * inbound file. Run takes a line at a time from ReadLine and picks a handler by the command's
 * first letters; a handler that returns false ends the connection. What the client may do sits in
 * relay_, vasp_, auth_user_ and text_only_: StartRules sets them by address, Auth by login,
 * MailFrom by sender, and RcptTo reads them to judge and shape a recipient. Data joins the
 * collected recipients with the message for the store. Bytes that arrive early wait in pending_,
 * which ReadLine and Data share.
 */
#include "mmsc/connections/smtpsession.h"

#include <cstring>

#include "common/base64.h"
#include "common/text.h"
#include "mmsc/connections/smtpdata.h"
#include "mmsc/delivery/mailaddress.h"
#include "mmsc/delivery/routepatterns.h"

namespace {

// The wait applies to one Receive call, not to a whole line: a client that keeps sending a few
// bytes starts it again.
constexpr uint32_t kCommandSeconds = 120;
constexpr uint32_t kDataSeconds = 300;
// Auth multiplies this by the number of failures in a row: 5 s, then 10 s, then 15 s.
constexpr uint32_t kFailedLoginPauseMs = 5000;
// Room of the decoded login texts: the user name with "VASP:" in front
// holds 363 characters, the password 99.
constexpr size_t kLoginUserMax = 363 - 5;
constexpr size_t kLoginPasswordMax = 99;
// A longer HELO name or MAIL FROM text is cut to its limit, not refused.
constexpr size_t kHeloMax = 149;
constexpr size_t kRawFromMax = 249;
// 250 characters and the terminating zero.
constexpr size_t kAddressSize = 251;
constexpr size_t kEntrySize = 501;  // room of a routed recipient entry

bool EqualNoCase(const std::string& a, const std::string& b) { return CompareTextNoCase(a.c_str(), b.c_str()) == 0; }

bool StartsNoCase(const std::string& text, const char* prefix) { return TextStartsWithNoCase(text.c_str(), prefix); }

std::string Cut(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

// The text is returned as a C string from a fixed buffer, so an address has at most 250
// characters.
std::string BareAddress(const std::string& text) {
  char out[kAddressSize];
  ExtractEmailAddress(text.c_str(), out, sizeof out);
  return out;
}

// The result is cut to the count the decoder reports. It may hold zero bytes, which Login refuses.
std::string Decode64(const std::string& text) {
  std::string out(text.size() + 4, '\0');
  size_t n = Base64DecodeString(text.c_str(), out.data(), out.size());
  out.resize(n);
  return out;
}

std::string SkipLeadingBlanks(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  return i == std::string::npos ? std::string() : text.substr(i);
}

// Cuts text at the first case-insensitive occurrence of marker; true when
// it was there.
bool CutFromNoCase(std::string* text, const char* marker) {
  const char* at = FindNoCase(text->c_str(), marker);
  if (!at) return false;
  text->resize(static_cast<size_t>(at - text->c_str()));
  return true;
}

bool RemovePrefixNoCase(std::string* text, const char* prefix) {
  if (!StartsNoCase(*text, prefix)) return false;
  text->erase(0, std::strlen(prefix));
  return true;
}

// The line up to its first control character.
std::string CutAtControl(const std::string& line) {
  // A tab is below 32 too, so it ends the line just as the '\r' before the line feed does.
  std::string out = line;
  for (size_t i = 0; i < out.size(); ++i) {
    if (static_cast<unsigned char>(out[i]) < 32) {
      out.resize(i);
      break;
    }
  }
  return out;
}

// The entry without its mode prefix, as the checks name the recipient.
std::string WithoutMode(const std::string& entry) {
  // The match is case-sensitive because RcptTo and ExpandList write these prefixes themselves, in
  // capitals.
  for (const char* prefix : {"SMS:", "WAPP:", "SMSP:"}) {
    if (entry.compare(0, std::strlen(prefix), prefix) == 0) return entry.substr(std::strlen(prefix));
  }
  return entry;
}

}  // namespace

// The order of the entries decides: the first matching pattern wins, even if a later one fits more
// closely. *value stays untouched when nothing matches.
bool FindSenderEntry(const std::vector<std::pair<std::string, std::string>>& entries, const char* sender,
                     std::string* value) {
  for (const auto& [pattern, entry_value] : entries) {
    if (CheckPatternMatch(pattern.c_str(), sender)) {
      if (value) *value = entry_value;
      return true;
    }
  }
  return false;
}

// The three pointers are stored, not owned, and must outlive the session. The client address is
// cut to 49 characters, which also bounds the greeting's log line in Run.
SmtpSession::SmtpSession(SmtpChannel* channel, SmtpServerStores* stores, const SmtpServerConfig* config,
                         std::string client_address)
    : channel_(channel), stores_(stores), config_(config), client_(Cut(std::move(client_address), 49)) {}

// Line breaks become blanks in the log copy only, so a multi-line reply is one log line but goes
// out unchanged. The last CR LF is added here; callers leave it off. False means the send failed,
// and callers pass that on to end the session.
bool SmtpSession::Reply(const char* text) {
  std::string line(text);
  std::string logged = line;
  for (char& c : logged) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  stores_->Log(logged.c_str());
  line += "\r\n";
  return channel_->Send(line);
}

// Hands out buffered lines before it touches the channel, so commands sent in one burst are
// answered one by one. The line feed is removed, but a '\r' stays for the caller to cut.
SmtpSession::ReadResult SmtpSession::ReadLine(uint32_t seconds, std::string* line) {
  char buffer[16384];
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      line->assign(pending_, 0, end);
      pending_.erase(0, end + 1);
      return ReadResult::Line;
    }
    // Reached only when no line feed is buffered, so this bounds an unfinished line and not the
    // sum of several waiting commands.
    if (pending_.size() > kSmtpCommandLineMax) return ReadResult::TooLong;
    if (stores_->Stopping()) return ReadResult::Closed;
    int n = channel_->Receive(buffer, sizeof buffer, seconds);
    if (n == 0) return ReadResult::TimedOut;
    if (n < 0) return ReadResult::Closed;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

// The relay a client has by its address alone: the relay list, or a VASP
// account named by the address that needs no password.
void SmtpSession::StartRules() {
  // A client on the list gets relay_ but no auth_user_, so RcptTo does not take remote mail
  // addresses from it.
  if (stores_->ClientOnRelayList(client_.c_str())) {
    relay_ = true;
    return;
  }
  VASPAccountRecord vasp{};
  if (stores_->FindVaspAccount(client_.c_str(), &vasp) && vasp.Password[0] == '\0' && vasp.AllowSMTP) {
    relay_ = true;
    vasp_ = true;
    envelope_sender_ = vasp.SenderAddress;
    force_sender_ = vasp.ForceSenderAddress != 0;
    auth_user_ = "VASP:" + client_;
  }
}

// Takes away the relay from StartRules as well, not just that of an earlier login. Auth calls it
// before it reads the name, so after a failed login the client has no relay until a new grant.
void SmtpSession::ClearLogin() {
  auth_user_.clear();
  sender_authorised_ = false;
  text_only_ = false;
  force_sender_ = false;
  vasp_ = false;
  relay_ = false;
}

void SmtpSession::Run() {
  char line[200];
  std::snprintf(line, sizeof line, "Processing SMTP connection from %s...", client_.c_str());
  stores_->Log(line);
  if (!Reply("220 SMTP Ready")) return;
  StartRules();
  while (!stores_->Stopping()) {
    std::string command;
    ReadResult r = ReadLine(kCommandSeconds, &command);
    if (r == ReadResult::TooLong) {
      Reply("500 Line too long");
      break;
    }
    if (r != ReadResult::Line) break;
    // Zero bytes must become blanks before CutAtControl runs, or the command would end at the
    // first of them.
    for (char& c : command) {
      if (c == '\0') c = ' ';
    }
    // Blanks go first because a leading tab is also a control character: cut first, such a line
    // would come out empty.
    command = CutAtControl(SkipLeadingBlanks(command));
    // A login's arguments are secrets: only the command word is logged.
    stores_->Log(StartsNoCase(command, "AUTH") ? "AUTH ..." : command.c_str());

    bool go_on = true;
    // Only the start of the line is compared, without regard to case, so "helo host" and
    // "HELOhost" both arrive here. The numbers given to substr are the lengths of the prefixes, 10
    // for "MAIL FROM:" for example.
    if (StartsNoCase(command, "HELO")) {
      go_on = Hello(command.substr(4), false);
    } else if (StartsNoCase(command, "EHLO")) {
      go_on = Hello(command.substr(4), true);
    } else if (StartsNoCase(command, "AUTH")) {
      go_on = Auth(SkipLeadingBlanks(command.substr(4)));
    } else if (StartsNoCase(command, "MAIL FROM:")) {
      // MailFrom has no result: an unknown sender is accepted here and judged later, at RCPT TO.
      MailFrom(command.substr(10));
      go_on = Reply("250 Ok");
    } else if (StartsNoCase(command, "RCPT TO:")) {
      go_on = RcptTo(command.substr(8));
    } else if (StartsNoCase(command, "DATA")) {
      go_on = Data();
    } else if (StartsNoCase(command, "VRFY")) {
      go_on = Reply("252 Argument not checked");
    } else if (StartsNoCase(command, "HELP")) {
      go_on = Reply("250 Help?!?! You're asking the wrong guy.");
    } else if (StartsNoCase(command, "NOOP")) {
      go_on = Reply("250 Ok, thanks for wasting my time.");
    } else if (StartsNoCase(command, "RSET")) {
      Reset();
      go_on = Reply("250 Ok");
    } else if (StartsNoCase(command, "QUIT")) {
      Reply("221 Goodbye");
      go_on = false;
    } else if (StartsNoCase(command, "STARTTLS")) {
      go_on = StartTls();
    } else {
      go_on = Reply("500 Unknown command");
    }
    if (!go_on) break;
  }
  stores_->Log("Closing SMTP Connection");
}

// Keeps the name for the Received line that FileText writes. The EHLO answer goes out in one Reply
// call, with the line breaks between its lines already inside.
bool SmtpSession::Hello(const std::string& rest, bool extended) {
  helo_ = Cut(SkipLeadingBlanks(rest), kHeloMax);
  if (!extended) return Reply("250 Ok");
  if (channel_->TlsOffered()) return Reply("250-Ok\r\n250-AUTH LOGIN\r\n250-STARTTLS\r\n250 HELP");
  return Reply("250-Ok\r\n250-AUTH LOGIN\r\n250 HELP");
}

bool SmtpSession::StartTls() {
  if (!channel_->TlsOffered()) return Reply("454 TLS not available");
  // This reply has to leave in clear before the handshake starts, as the client waits for it.
  if (!Reply("220 Ready to start TLS")) return false;
  // Whatever came in clear behind the command could have been put there by
  // anyone on the path (RFC 3207): it is dropped.
  pending_.clear();
  if (!channel_->StartTls()) {
    stores_->Log("TLS handshake failed");
    return false;
  }
  secured_ = true;
  // All state from the clear part goes, then StartRules grants the relay by address again. It must
  // come last: ClearLogin removes that relay, and Reset and the lines below empty the envelope
  // sender that StartRules may set.
  helo_.clear();
  ClearLogin();
  Reset();
  envelope_sender_.clear();
  raw_from_.clear();
  StartRules();
  // No reply follows the handshake; the client speaks next, on the secured channel.
  return true;
}

bool SmtpSession::Auth(const std::string& rest) {
  if (!StartsNoCase(rest, "LOGIN")) return Reply("504 Unrecognised authentication type");
  // The refusal comes before ClearLogin, so a client turned away here keeps the relay it had.
  if (channel_->TlsOffered() && !config_->AllowClearTextLogin) {
    return Reply("530 Must issue a STARTTLS command first");
  }
  ClearLogin();
  std::string user;
  // The user name may follow LOGIN on the same line; the first prompt is then left out and the
  // client is asked for the password at once.
  std::string initial = SkipLeadingBlanks(rest.substr(5));
  if (!initial.empty()) {
    user = Decode64(initial);
  } else {
    if (!Reply("334 VXNlcm5hbWU6")) return false;
    std::string line;
    if (ReadLine(kCommandSeconds, &line) != ReadResult::Line) return false;
    user = Decode64(SkipLeadingBlanks(CutAtControl(line)));
  }
  if (!Reply("334 UGFzc3dvcmQ6")) return false;
  std::string line;
  if (ReadLine(kCommandSeconds, &line) != ReadResult::Line) return false;
  std::string password = Decode64(SkipLeadingBlanks(CutAtControl(line)));
  // Success sets the failure count back to zero; otherwise it grows through the connection and
  // each pause is longer than the last.
  if (Login(std::move(user), std::move(password))) {
    failed_logins_ = 0;
    return Reply("235 Ok");
  }
  auth_user_.clear();
  ++failed_logins_;
  stores_->Pause(kFailedLoginPauseMs * failed_logins_);
  return Reply("535 Authentication Failed");
}

// Tries the VASP accounts first and the gateway accounts second, and sets the relay state only
// once a candidate has passed its checks. A name found in both kinds therefore logs in as VASP if
// that account accepts it, and still gets its chance as gateway account if not.
bool SmtpSession::Login(std::string user, std::string password) {
  // Longer texts than the fields hold, or texts with bytes that end a C
  // string, name no account.
  if (user.empty() || user.size() > kLoginUserMax || password.size() > kLoginPasswordMax) return false;
  if (user.find('\0') != std::string::npos || password.find('\0') != std::string::npos) return false;

  VASPAccountRecord vasp{};
  std::string vasp_name;
  // The account named by the client's address is looked up only when no VASP account bears the
  // user name. An empty AllowedAddresses means no limit by address.
  if (stores_->FindVaspAccount(user.c_str(), &vasp)) {
    if (CompareTextNoCase(vasp.Password, password.c_str()) == 0 && vasp.AllowSMTP &&
        (vasp.AllowedAddresses[0] == '\0' || stores_->AddressInMasks(client_.c_str(), vasp.AllowedAddresses))) {
      vasp_name = user;
    }
  } else if (stores_->FindVaspAccount(client_.c_str(), &vasp) && vasp.Password[0] == '\0' && vasp.AllowSMTP) {
    vasp_name = client_;
  }
  if (!vasp_name.empty()) {
    vasp_ = true;
    relay_ = true;
    // The field is a fixed array; its last byte is set to zero so that the copy into a string
    // stops inside it.
    vasp.SenderAddress[sizeof vasp.SenderAddress - 1] = '\0';
    envelope_sender_ = vasp.SenderAddress;
    force_sender_ = vasp.ForceSenderAddress != 0;
    auth_user_ = "VASP:" + vasp_name;
    return true;
  }

  SMSAccountRecord account{};
  if (!stores_->FindGatewayAccount(user.c_str(), &account)) return false;
  account.Password[sizeof account.Password - 1] = '\0';
  account.RestrictIPAddress[sizeof account.RestrictIPAddress - 1] = '\0';
  if (!account.EnableSmtpLogin || CompareTextNoCase(account.Password, password.c_str()) != 0) return false;
  if (account.RestrictIPAddress[0] && !stores_->AddressInMasks(client_.c_str(), account.RestrictIPAddress)) {
    return false;
  }
  // vasp_ stays false, and that is what lets RcptTo accept remote mail for this login and use the
  // SMS checks for it.
  relay_ = true;
  auth_user_ = user;
  if (account.WebOptions == WebOptionsTextOnly) text_only_ = true;
  return true;
}

// Keeps the raw text for the file's header lines and the bare address for the checks. With
// force_sender_ the account's own address stays as envelope sender, whatever the client names.
void SmtpSession::MailFrom(const std::string& rest) {
  raw_from_ = Cut(SkipLeadingBlanks(rest), kRawFromMax);
  std::string bare = BareAddress(raw_from_);
  if (!force_sender_) envelope_sender_ = bare;
  // The sender entries count only for a client without relay; a login or address grant is not
  // changed by them.
  if (relay_) return;
  std::string value;
  // The SMS entries are asked first. A sender found only there may send text only; one found in
  // both lists has no such limit. Its override is the SMS entry's value, or the mail entry's if
  // that is empty: "" and "100" give "100".
  if (FindSenderEntry(config_->AuthEMailSMS, bare.c_str(), &value)) {
    relay_ = true;
    sender_authorised_ = true;
    sender_override_ = value;
    std::string mail_value;
    if (FindSenderEntry(config_->AuthEMail, bare.c_str(), &mail_value)) {
      if (sender_override_.empty()) sender_override_ = mail_value;
    } else {
      text_only_ = true;
    }
  } else if (FindSenderEntry(config_->AuthEMail, bare.c_str(), &value)) {
    relay_ = true;
    sender_authorised_ = true;
    sender_override_ = value;
  }
}

// Ends the current mail, not the login: relay_ is withdrawn only if a sender entry in MailFrom
// gave it. Relay by login or by address lasts.
void SmtpSession::Reset() {
  envelope_sender_.clear();
  recipients_.clear();
  sender_override_.clear();
  text_only_ = false;
  if (sender_authorised_) {
    sender_authorised_ = false;
    relay_ = false;
    vasp_ = false;
  }
}

// An unset DomainName or HostName is skipped, as it would otherwise equal an empty domain.
bool SmtpSession::IsLocalDomain(const std::string& domain) const {
  if (!config_->DomainName.empty() && EqualNoCase(domain, config_->DomainName)) return true;
  for (const std::string& alias : config_->DomainNameAliases) {
    if (EqualNoCase(domain, alias)) return true;
  }
  return !config_->HostName.empty() && EqualNoCase(domain, config_->HostName);
}

bool SmtpSession::IsSystemUser(const std::string& name) const {
  if (EqualNoCase(name, "system-user")) return true;
  for (const std::string& user : config_->SystemUsers) {
    if (EqualNoCase(name, user)) return true;
  }
  return false;
}

// The user lookups of a local recipient; address becomes the number found.
bool SmtpSession::FindLocal(std::string* address) {
  std::string number;
  // An alias counts only if the number behind it is a user; otherwise the name itself is tried
  // next.
  if (stores_->FindAlias(address->c_str(), &number) && stores_->UserExists(number.c_str())) {
    *address = number;
    return true;
  }
  if (stores_->UserExists(address->c_str())) return true;
  bool plus = !address->empty() && (*address)[0] == '+';
  if (!plus) {
    // Users may be stored in international form: "4912345" is also looked up as "+4912345".
    std::string with_plus = "+" + *address;
    if (stores_->UserExists(with_plus.c_str())) {
      *address = with_plus;
      return true;
    }
    if (!config_->CountryCode.empty()) {
      // NormalizeNumber works in place, so it gets a copy and the address survives a miss. The
      // reference is the country code with a plus in front, "+49" for "49".
      char normal[kAddressSize];
      CopyBounded(normal, address->c_str(), sizeof normal);
      stores_->NormalizeNumber(("+" + config_->CountryCode).c_str(), normal, sizeof normal);
      if (stores_->UserExists(normal)) {
        *address = normal;
        return true;
      }
    }
  }
  if (IsSystemUser(*address)) return true;
  // A client with relay may reach numbers that are not users; without it, the lookups above decide
  // alone.
  return relay_ && IsPhoneNumber(address->c_str());
}

// Adds the numbers of the list; returns how many (0: none, or the list is
// refused, with the reply in *reply).
int SmtpSession::ExpandList(const std::string& name, bool sms, bool wapp, bool smsp, std::string* reply) {
  reply->clear();
  // Only a plain name names a list.
  if (name.empty() || name.find('\\') != std::string::npos || name.find('/') != std::string::npos ||
      name.find("..") != std::string::npos) {
    return 0;
  }
  std::string text;
  if (!stores_->ReadDistributionList(auth_user_.c_str(), name.c_str(), &text)) return 0;
  size_t before = recipients_.size();
  size_t pos = 0;
  // At the recipient limit the reading stops, and the rest of the list is left out.
  while (pos < text.size() && recipients_.size() < kSmtpMaxRecipients) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (line.size() > 2047) line.resize(2047);
    // Only the first word of a line counts, without its plus and only up to the first non-digit:
    // "+491234 Bob" gives 491234. A line that does not start with a number is skipped.
    size_t blank = line.find_first_of(" \t\r");
    if (blank != std::string::npos) line.resize(blank);
    size_t i = !line.empty() && line[0] == '+' ? 1 : 0;
    std::string number;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) number += line[i];
    if (number.empty()) continue;
    const char* mode = sms ? "SMS:" : wapp ? "WAPP:" : smsp ? "SMSP:" : "";
    recipients_.push_back(mode + number);
  }
  int added = static_cast<int>(recipients_.size() - before);
  if (added == 0) return 0;
  std::string refusal;
  if (!stores_->CheckSmsRecipients(auth_user_.c_str(), static_cast<uint32_t>(recipients_.size() + 1), &refusal)) {
    // A refusal takes back the whole list; recipients from earlier commands stay.
    recipients_.resize(before);
    *reply = "551 " + refusal;
    return -1;
  }
  char text_reply[400];
  // The cut name and the fixed words, some 310 characters at most, fit the buffer.
  std::snprintf(text_reply, sizeof text_reply, "250 Ok.  Distribution list %s expanded to %u entries",
                Cut(name, 250).c_str(), static_cast<unsigned>(added));
  *reply = text_reply;
  return added;
}

// Works in stages: find out what kind of recipient it is, refuse unknown ones, build the entry
// with its mode, route and check it, and only then store it. A refusal leaves recipients_ as it
// was and the connection open.
bool SmtpSession::RcptTo(const std::string& rest) {
  std::string a = BareAddress(SkipLeadingBlanks(rest));
  bool sms = text_only_;
  bool wapp = false;
  bool smsp = false;
  bool mailbox = false;
  bool remote = false;

  size_t at = a.find('@');
  std::string local_part = at == std::string::npos ? a : a.substr(0, at);
  std::string domain = at == std::string::npos ? std::string() : a.substr(at + 1);
  // A gateway account with SMTP login is a local mailbox. It is looked up before the RequireAuth
  // test because mail to a mailbox is accepted from clients without relay too.
  if (domain.empty() || IsLocalDomain(domain)) {
    SMSAccountRecord account{};
    if (!local_part.empty() && stores_->FindGatewayAccount(local_part.c_str(), &account) &&
        account.EnableSmtpLogin) {
      mailbox = true;
      a = local_part;
    }
  }
  if (config_->RequireAuth && !relay_ && !mailbox) {
    stores_->LogRejected(client_.c_str(), envelope_sender_.c_str(), a.c_str());
    return Reply("550 Sender not authorised, authentication required");
  }

  bool found = mailbox;
  if (!mailbox) {
    bool local = domain.empty();
    if (!local) {
      if (IsLocalDomain(domain)) {
        local = true;
      } else if (config_->SMSEMail && !config_->SMSDomainName.empty() && EqualNoCase(domain, config_->SMSDomainName)) {
        local = true;
        sms = true;
      } else {
        for (const std::string& alias : config_->SMSDomainNameAliases) {
          if (EqualNoCase(domain, alias)) {
            local = true;
            sms = true;
            break;
          }
        }
      }
    }
    if (local) {
      a = local_part;
      // Mode marks are taken off so that FindLocal sees the bare number: "4912345/TYPE=PLMN"
      // becomes "4912345". CutFromNoCase also drops whatever stands behind the mark.
      if (RemovePrefixNoCase(&a, "sms.")) sms = true;
      if (CutFromNoCase(&a, ".sms")) sms = true;
      RemovePrefixNoCase(&a, "mms.");
      CutFromNoCase(&a, ".mms");
      // The cut stands left of &&, so the mark is removed even when text_only_ denies the mode.
      if (CutFromNoCase(&a, ".wappush") && !text_only_) wapp = true;
      if (CutFromNoCase(&a, "/TYPE=WAPP") && !text_only_) wapp = true;
      if (CutFromNoCase(&a, "/TYPE=SMSP") && !text_only_) smsp = true;
      CutFromNoCase(&a, "/TYPE=PLMN");
      found = FindLocal(&a);
    }
    // Only an address in a foreign domain still has its '@' here, as a local one was reduced to
    // its local part. A login is needed, and VASP accounts are left out.
    if (!found && relay_ && !auth_user_.empty() && !vasp_ && a.find('@') != std::string::npos) {
      remote = true;
      found = true;
    }
    if (!found && relay_) {
      std::string reply;
      int added = ExpandList(a, sms, wapp, smsp, &reply);
      // Entries of a list skip the routing and the checks below; ExpandList has already made its
      // own check.
      if (added != 0) return Reply(reply.c_str());
    }
  }
  if (!found) {
    stores_->LogRejected(client_.c_str(), envelope_sender_.c_str(), a.c_str());
    return Reply("550 Recipient unknown or not local");
  }

  // One mode at most is written, SMS before the others: "sms.123.wappush" sets both flags and gets
  // "SMS:".
  std::string entry = sms       ? "SMS:" + a
                      : wapp    ? "WAPP:" + a
                      : smsp    ? "SMSP:" + a
                      : mailbox ? "LOCALEMAIL:" + a
                      : remote  ? "REMOTEEMAIL:" + a
                                : a;
  if (!mailbox && !remote) {
    // Entries for the external users keep their mode; only plain phone
    // entries are routed.
    if (!sms && !wapp && !smsp) {
      char routed[kEntrySize];
      CopyBounded(routed, entry.c_str(), sizeof routed);
      stores_->RouteRecipient(auth_user_.c_str(), routed, sizeof routed, envelope_sender_.c_str(),
                              sender_override_.c_str());
      entry = routed;
    }
    std::string refusal;
    bool allowed = true;
    // The checks see the whole mail, not one recipient: with two entries accepted, the third asks
    // for 3.
    uint32_t count = static_cast<uint32_t>(recipients_.size() + 1);
    // The kind of client picks the check: a VASP, another login, or a mail sender without relay. A
    // client with relay but no account name matches none of the three.
    if (vasp_) {
      allowed = stores_->CheckVaspMms(auth_user_.c_str(), WithoutMode(entry).c_str(), count,
                                      envelope_sender_.c_str(), &refusal);
    } else if (relay_ && !auth_user_.empty()) {
      allowed = stores_->CheckSmsRecipients(auth_user_.c_str(), count, &refusal);
    } else if (!relay_) {
      allowed = stores_->CheckMailMms(envelope_sender_.c_str(), WithoutMode(entry).c_str(), &refusal);
    }
    if (!allowed) return Reply(("551 " + refusal).c_str());
  }
  if (recipients_.size() >= kSmtpMaxRecipients) return Reply("451 Insufficient Memory");
  recipients_.push_back(entry);
  return Reply("250 Ok");
}

// Our own header lines come first and the message follows without an empty line between, so they
// join its header block; an empty line there would turn the client's headers into body text.
std::string SmtpSession::FileText(const std::string& message) const {
  std::string text = "Received: from " + helo_ + " [" + client_ + "] (" + raw_from_ + ") by " + config_->HostName +
                     "; " + stores_->MailDate() + "\r\n";
  for (const std::string& r : recipients_) text += "X-MMSC-RCPT-TO: " + r + "\r\n";
  if (relay_ && !auth_user_.empty()) text += "X-MMSC-Auth-User: " + auth_user_ + "\r\n";
  if (!sender_override_.empty()) text += "X-MMSC-Sender-Override: " + sender_override_ + "\r\n";
  text += "X-MMSC-Received-From: " + client_ + "\r\n";
  if (!raw_from_.empty()) text += "X-MMSC-ENV-MAIL-FROM: " + raw_from_ + "\r\n";
  text += message;
  return text;
}

bool SmtpSession::Data() {
  if (recipients_.empty()) return Reply("503 Invalid sequence, no recipients (RCPT TO) specified");
  std::string bcc = config_->AutoBCC;
  while (!bcc.empty() && (bcc.back() == ' ' || bcc.back() == '\t')) bcc.pop_back();
  bcc = SkipLeadingBlanks(bcc);
  // Added after the test for an empty list, so the copy address alone never makes a mail valid. It
  // is left out when the list is full.
  if (!bcc.empty() && recipients_.size() < kSmtpMaxRecipients) recipients_.push_back("BCC: " + bcc);
  if (!Reply("354 Ok, end with \".\" on a new line...")) return false;

  SmtpDataReader reader;
  // The client may have sent the start of the message together with DATA, so buffered bytes go to
  // the reader before the channel is asked.
  size_t used = reader.Take(pending_);
  pending_.erase(0, used);
  char buffer[65536];
  while (!reader.Done()) {
    if (stores_->Stopping()) return false;
    int n = channel_->Receive(buffer, sizeof buffer, kDataSeconds);
    if (n <= 0) {
      stores_->Log(n == 0 ? "WSAGetLastError reports timeout error" : "Connection ended during DATA");
      return false;
    }
    used = reader.Take(std::string_view(buffer, static_cast<size_t>(n)));
    // What follows the end of the message is the next command: of 100 bytes with 90 used, the last
    // 10 wait for ReadLine.
    if (used < static_cast<size_t>(n)) pending_.append(buffer + used, static_cast<size_t>(n) - used);
  }
  char line[120];
  std::snprintf(line, sizeof line, "Message received %lu bytes ... processing ...",
                static_cast<unsigned long>(reader.Received()));
  stores_->Log(line);
  if (reader.DroppedLines() > 0) {
    std::snprintf(line, sizeof line, "%u X-MMSC header lines of the client dropped",
                  static_cast<unsigned>(reader.DroppedLines()));
    stores_->Log(line);
  }
  bool ok;
  if (reader.Oversize()) {
    ok = Reply("552 Message size exceeds fixed maximum message size");
  } else if (stores_->StoreMessage(FileText(reader.Text())) == 1) {
    ok = Reply("250 Message Accepted");
  } else {
    ok = Reply("451 Insufficient Memory");
  }
  // The mail is finished whether stored or refused. Login and relay stay, so the client can send
  // the next one on this connection.
  envelope_sender_.clear();
  recipients_.clear();
  return ok;
}
