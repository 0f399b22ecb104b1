// One connection of the MMSC's SMTP server as a pure dialogue: the
// commands and their exact replies, AUTH LOGIN, the sender entries, the
// recipient rules of RCPT TO, DATA and the inbound mail file's text. The
// socket (SmtpChannel), the account stores, checks and the file store
// (SmtpServerStores) and the settings (SmtpServerConfig) are handed in, so
// a fake connection drives it in tests and fuzz targets; smtpserver.h binds
// it to a real socket and the real stores.
//
// Beyond the plain command table:
// - STARTTLS (RFC 3207) is offered while a server certificate exists; while
//   it is, AUTH before TLS is refused ("530 Must issue a STARTTLS command
//   first") unless AllowClearTextLogin is set. After the handshake the
//   session starts over (nothing the client said before counts) and bytes
//   the client sent behind the command in clear are dropped.
// - Commands the client sends before their turn are kept and answered in
//   order; a command line longer than 1 MB is answered "500 Line too long"
//   and ends the connection.
// - The message is read with SmtpDataReader (smtpdata.h): the client's own
//   "X-MMSC" header lines are dropped, so no client adds recipients,
//   accounts or sender overrides past RCPT; a message over
//   kSmtpMessageMaxBytes is read to its end and refused ("552 ...").
// - "250 Message Accepted" comes only once the store says the file is
//   durable; a failed store answers "451 Insufficient Memory".
// - Remote mail needs a login; a sender entry gives relay to phone numbers
//   and distribution lists only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/acct/oxelacct.h"
#include "platform/core/oxelcore.h"

// At most this many recipients are added by RCPT TO (one more by AutoBCC).
inline constexpr uint32_t kSmtpMaxRecipients = 1000000;
// A command line is read up to this many bytes.
inline constexpr size_t kSmtpCommandLineMax = 1048576;

// The connection.
class SmtpChannel {
 public:
  virtual ~SmtpChannel() = default;
  // Waits up to seconds for bytes and copies at most capacity of them to
  // buffer. Returns the count, 0 when the time passed without data, -1 when
  // the connection ended or failed.
  virtual int Receive(char* buffer, size_t capacity, uint32_t seconds) = 0;
  // Sends the bytes; false when they did not all go.
  virtual bool Send(std::string_view data) = 0;
  // True while STARTTLS may be offered: a server certificate exists and the
  // connection is not yet secured.
  virtual bool TlsOffered() = 0;
  // Secures the connection (server handshake); false when it failed.
  virtual bool StartTls() = 0;
};

// The outside world of a session.
class SmtpServerStores {
 public:
  virtual ~SmtpServerStores() = default;
  virtual bool Stopping() = 0;
  // One debug line (tag "ThreadProcessConnectionSMTP").
  virtual void Log(const char* text) = 0;
  // The "REJECTED" line of the transaction log.
  virtual void LogRejected(const char* client, const char* sender, const char* recipient) = 0;
  // The pause after a failed login.
  virtual void Pause(uint32_t ms) = 0;
  // The date of the Received line ("Thu, 17 Dec 2026 18:00:00 +0000").
  virtual std::string MailDate() = 0;

  // SMTPIPAddressList is set and the client address matches it.
  virtual bool ClientOnRelayList(const char* address) = 0;
  // An account's address mask list (RestrictIPAddress, AllowedAddresses).
  virtual bool AddressInMasks(const char* address, const char* masks) = 0;
  virtual bool FindVaspAccount(const char* name, VASPAccountRecord* record) = 0;
  virtual bool FindGatewayAccount(const char* name, SMSAccountRecord* record) = 0;
  // MMSC users and aliases.
  virtual bool FindAlias(const char* alias, std::string* number) = 0;
  virtual bool UserExists(const char* number) = 0;
  // number (in place, size bytes) made international with the reference.
  virtual void NormalizeNumber(const char* reference, char* number, size_t size) = 0;
  // Gives the entry (in place, size bytes) its routing suffix.
  virtual void RouteRecipient(const char* account, char* entry, size_t size, const char* sender,
                              const char* sender_override) = 0;
  // The three SMS checks (quota, accounting, credit) for count messages.
  virtual bool CheckSmsRecipients(const char* account, uint32_t count, std::string* refusal) = 0;
  // Quota and accounting of a VASP's MMS to recipient.
  virtual bool CheckVaspMms(const char* account, const char* recipient, uint32_t count, const char* sender,
                            std::string* refusal) = 0;
  // Quota and accounting of an MMS from mail to recipient.
  virtual bool CheckMailMms(const char* sender, const char* recipient, std::string* refusal) = 0;
  // The distribution list's text (account may be empty); false when there
  // is no such list.
  virtual bool ReadDistributionList(const char* account, const char* name, std::string* text) = 0;
  // Makes the inbound mail file durable. Returns 1 when it is.
  virtual int StoreMessage(const std::string& text) = 0;
};

// The settings a session works with, taken once per connection.
struct SmtpServerConfig {
  std::string HostName;
  std::string DomainName;
  std::vector<std::string> DomainNameAliases;
  bool SMSEMail = false;
  std::string SMSDomainName;
  std::vector<std::string> SMSDomainNameAliases;
  std::vector<std::string> SystemUsers;  // "SystemUser%u" values
  std::string CountryCode;               // MSISDNHeaderDefaultCountryCode
  std::string AutoBCC;
  bool RequireAuth = false;              // SMTPRequireAuth
  bool AllowClearTextLogin = false;
  // [AuthEMail] and [AuthEMailSMS]: pattern and value of each entry.
  std::vector<std::pair<std::string, std::string>> AuthEMail;
  std::vector<std::pair<std::string, std::string>> AuthEMailSMS;
};

// The first entry whose pattern matches the sender; its value to value
// (may be null). True when one matched.
bool FindSenderEntry(const std::vector<std::pair<std::string, std::string>>& entries, const char* sender,
                     std::string* value);

class SmtpSession {
 public:
  SmtpSession(SmtpChannel* channel, SmtpServerStores* stores, const SmtpServerConfig* config,
              std::string client_address);
  // The whole connection: greeting, commands until QUIT, a failed read or
  // the stop. The caller closes the connection afterwards.
  void Run();

  // For tests: the state after Run.
  const std::vector<std::string>& Recipients() const { return recipients_; }
  const std::string& AuthenticatedUser() const { return auth_user_; }
  bool Relay() const { return relay_; }

 private:
  enum class ReadResult { Line, TimedOut, Closed, TooLong };
  ReadResult ReadLine(uint32_t seconds, std::string* line);
  bool Reply(const char* text);
  void StartRules();
  void ClearLogin();

  bool Hello(const std::string& rest, bool extended);
  bool Auth(const std::string& rest);
  bool Login(std::string user, std::string password);
  bool StartTls();
  void MailFrom(const std::string& rest);
  bool RcptTo(const std::string& rest);
  bool Data();
  void Reset();

  bool IsLocalDomain(const std::string& domain) const;
  bool IsSystemUser(const std::string& name) const;
  bool FindLocal(std::string* address);
  int ExpandList(const std::string& name, bool sms, bool wapp, bool smsp, std::string* reply);
  std::string FileText(const std::string& message) const;

  SmtpChannel* channel_;
  SmtpServerStores* stores_;
  const SmtpServerConfig* config_;
  std::string pending_;  // received bytes not read yet

  std::string client_;
  std::string helo_;
  std::string raw_from_;
  std::string envelope_sender_;
  std::string auth_user_;
  std::string sender_override_;
  std::vector<std::string> recipients_;
  bool relay_ = false;
  bool vasp_ = false;
  bool force_sender_ = false;
  bool sender_authorised_ = false;
  bool text_only_ = false;
  bool secured_ = false;
  uint32_t failed_logins_ = 0;
};
