// The mails of the MMSC's MM4 routes: a queued message as an
// MM4_forward.REQ, a queued delivery report as an MM4_delivery_report.REQ
// and a queued read report as an MM4_read_reply_report.REQ, built in memory
// from the queued PDU and the route's settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A value for a header or command line: CR, LF and NUL removed, so that it
// cannot add a line of its own.
std::string Mm4LineValue(std::string_view value);

// The domain of a host text (cut at its first "/"): the domain of the first
// [DomainMapping] entry ("pattern=domain", section-block form) whose pattern
// matches it, else fallback.
std::string GetDomainForHost(std::string_view host, const std::string& mapping, const std::string& fallback);

// What the mail of one batch is made of, besides the queued PDU.
struct Mm4MailInput {
  bool Generic = false;          // MessageFormat "Generic": no X-Mms-* lines, mail addresses
  std::string Version = "5.3.0"; // X-Mms-3GPP-MMS-Version
  bool RequestAck = false;
  std::string Originator;        // originator system, "@" and domain included
  std::string ExtraHeader;       // escapes already turned into CR LF
  std::string Domain;            // the route's Domain
  std::string SenderDomain;      // GetDomainForHost of the sender
  std::string MessageId;         // the entry's
  std::string Sender;            // the sender the mail goes out with (routing form)
  std::vector<std::string> Recipients;  // the batch
  size_t Start = 0;              // the batch's position in the entry's list
  size_t RouteRecipients = 0;    // the entry's recipients for this route
  int32_t MaxRecips = 1;
  bool SupportCc = true;
  bool ForceBcc = false;
  bool ReadReceipt = true;       // [MMSC] EnableReadReceipt
  std::string Subject;           // UTF-8 text, label and sender mark already applied
  std::string Date;              // mail date
  std::string TransactionId;     // reports: "%08X.%08X@host"
  bool QuotedPrintableOk = false;
};

// An address as a mail address: unchanged with "@", else the part before
// "/TYPE=", "@" and (Domain, else the sender's domain).
std::string Mm4MailForm(std::string_view address, const Mm4MailInput& in);
// The RCPT TO address of a recipient.
std::string Mm4RcptAddress(std::string_view address, const Mm4MailInput& in);

// The MM4_forward.REQ mail text (headers, blank line, MIME body, CR LF).
// Empty when the PDU's body cannot be converted (*error gets the reason).
// CR, LF and NUL never reach a header value from the PDU or the entry; a
// subject with 8-bit or control characters is Q-encoded.
std::string BuildMm4Forward(const uint8_t* pdu, size_t size, const Mm4MailInput& in, std::string* error);

// The MM4_delivery_report.REQ (read: MM4_read_reply_report.REQ) mail text
// for the batch's first recipient.
std::string BuildMm4Report(const uint8_t* pdu, size_t size, const Mm4MailInput& in, bool read);

// The status word of a queued m-delivery-ind ("Retrieved", "Expired",
// "Rejected", "Indeterminate") and of a read report ("Read", "Deleted
// without being read").
std::string Mm4StatusWord(const uint8_t* pdu, size_t size);
std::string Mm4ReadStatusWord(const uint8_t* pdu, size_t size);
