// The inbound mail router: ThreadRouteSMTPIn is the one consumer of MMSCIN.
// For each "*.RFC" file it reads the header block once into an
// InboundMailContext, sorts the envelope recipients into four kinds,
// applies the MM4 report rules and the sender rules, hands MMS and SMS
// recipients to the MMS and SMS steps, answers a requested acknowledgement
// in MMSCACK, copies the mail into the mailboxes of local mailbox users and
// queues one copy for the remote recipients in MMSCOUT.
//
// Beyond the plain rules:
// - Only a file the server vouched for (an X-MMSC-Auth-User line, a client
//   on SMTPIPAddressList, or a file the MMSC wrote itself, which has no
//   X-MMSC-Received-From line) turns "<number>@<DomainName>" in From into
//   the phone number; any other mail keeps its whole From.
// - To, Cc and Bcc values read as recipients (after the system user) are
//   phone recipients only: the private prefixes and a route suffix count
//   only on the server's own X-MMSC-RCPT-TO lines.
// - A forward response's message id names a status file only in the store
//   form YYYYMMDD/HH/8 hexadecimal digits.
// - A kept file is tried again at most once a minute; the progress of a
//   file (copies made, SMS written) is kept beside it in "<name>.INI", so no
//   copy is written twice, and the MMS step's scratch files of the failed
//   pass (DECODE/<name>.HDR, .MMS and the part folder) go before the steps
//   run again.
// - Mail that cannot become an MMS (the steps set Bad) is moved into
//   MMSCIN/BAD, never over another file, with a debug line and an alert,
//   instead of being deleted.
//
// The MMS and SMS steps belong to the mail-to-MMS and mail-to-SMS branches;
// until they are set (SetInboundMailSteps) a file with such recipients
// stays in MMSCIN with one "not handled yet" debug line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The working values of one inbound mail file.
struct InboundMailContext {
  std::vector<std::string> MmsRecipients;
  std::vector<std::string> SmsRecipients;
  std::vector<std::string> LocalUsers;        // gateway account names
  std::vector<std::string> RemoteRecipients;  // mail addresses
  std::string From, Sender, EnvelopeSender, Subject;
  std::string AuthUser;        // X-MMSC-Auth-User unless "VASP:..."
  std::string VaspSubmitter;   // "VASP:<account>"
  std::string ReceivedFrom;
  std::string MessageId, TransactionId, References;
  std::string Status, ReadStatus, RequestStatus;
  std::string OriginatorSystem, SenderOverride, MessageType;
  std::string ApplicId, ReplyApplicId, AuxApplicInfo;
  bool DeliveryReport = false;
  bool ReadReport = false;
  bool ForwardResponse = false;
  bool OtherResponse = false;
  bool AckRequested = false;
  bool DeliveryReportRequested = false;
  bool ReadReplyRequested = false;
  bool ReportContent = false;
  bool SystemUserSeen = false;
  bool HasReceivedFrom = false;  // an X-MMSC-Received-From line was there
  bool Keep = false;
  bool Error = false;
  bool Circular = false;
  // The mail cannot become an MMS: it is moved into MMSCIN/BAD (never over
  // another file) instead of being deleted.
  bool Bad = false;
  // Display names of To, Cc and Bcc values (address, name), learnt for the
  // authenticated user.
  std::vector<std::pair<std::string, std::string>> DisplayNames;
  // Set by the router for the steps: the file, and whether an earlier pass
  // already wrote the SMS files (the SMS step then writes none).
  std::string MailPath;
  bool SmsAlreadyWritten = false;
};

// What the router needs to know besides the file.
struct InboundMailSettings {
  std::string DomainName;
  std::string HostName;
  std::vector<std::string> SystemUsers;  // "SystemUser%u" values
  // True when the client address is on SMTPIPAddressList (set, matching).
  std::function<bool(const char*)> ClientOnRelayList;
};
InboundMailSettings LoadInboundMailSettings();

// The header pass (the lines as MailHeaderLines gives them): fills the
// context, the recipient lists, the flags and the From rule.
void ReadInboundMailHeader(const std::vector<std::string>& lines, const InboundMailSettings& settings,
                           InboundMailContext* context);

// The report rules. sender_of_message gives the Sender of the message's
// status file for a store name ("YYYYMMDD/HH/XXXXXXXX"), false when there
// is none.
void ApplyInboundReportRules(InboundMailContext* context, const std::string& host_name,
                             const std::function<bool(const std::string& store_name, std::string* sender)>&
                                 sender_of_message);

// The identifier forms of MM7: escapes "-xHHx-" decoded; then a leading
// "YYYYMMDD.HH.XXXXXXXX" gets "/" for its two dots.
std::string MM7IdToLocalId(const std::string& id);

// The acknowledgement file's text. relay_host empty: no route-info line;
// failed / circular: the MMS step's outcome.
struct InboundAckRoute {
  std::string RelayHost;
  std::string RouteName;   // given only when the route has a UserName
  std::string Version;     // MM7Version of the route
  std::string SystemSender;
};
std::string FormatInboundAcknowledgement(const InboundMailContext& context, const InboundAckRoute& route,
                                         const std::string& own_host, const std::string& date, uint32_t random,
                                         bool failed);

// The remote copy: "X-MMSCSMTP-RCPT-TO:" lines, the header lines that do
// not begin "X-MMSC", the rest of the file.
std::string FormatRemoteMailCopy(const std::vector<std::string>& remote, const std::string& mail_text);
// The mailbox copy, in the wire form (every line that begins with "." gets
// another one, as the POP3 server sends the file unchanged): the header
// lines but the private ones, an empty line, the rest of the file. A From line without a useful display name (none, or
// the address or its part before "@") gets "From: <address> (<name>)" when
// name_of finds a name for the address (name_of may be empty).
std::string FormatMailboxCopy(const std::string& mail_text,
                              const std::function<bool(const std::string& address, std::string* name)>& name_of);

// True when the message of a VASP submitter ("VASP:<account>") would go
// back out over the route that carries that account's acknowledgements.
bool CheckCircularRouting(const char* submitter, const std::vector<std::string>& recipients);

// ---- The MMS and SMS steps ------------------------------------------------------

enum class InboundMmsOutcome { NoMessage, Delivered, Failed };
// Runs the header-file step, the SMS step and the compile-and-deliver step
// for the context; may set Keep, Error and Circular.
using InboundMailStepsFn = std::function<InboundMmsOutcome(InboundMailContext* context)>;
// Sets the steps (null: none, files with MMS or SMS recipients stay). Call
// before the router starts.
void SetInboundMailSteps(InboundMailStepsFn steps);

// ---- The thread -------------------------------------------------------------------

// One pass over MMSCIN (what the thread does every second).
void RunInboundMailPass();
// The thread body; StartInboundMailRouter starts it, StopInboundMailRouter
// wakes its pause.
void ThreadRouteSMTPIn();
void StartInboundMailRouter();
void StopInboundMailRouter();
