// The MM4 delivery report mail that the MMSC writes about a message it could
// or could not deliver: into MMSCOUT when the reported message came from a
// service provider (the report goes back out as mail), else into MMSCIN,
// where the inbound mail router delivers it to the local sender.
#pragma once

#include <string>

struct MM4DeliveryReport {
  std::string Recipient;     // the sender of the reported message
  std::string From;          // the recipient of the reported message
  std::string MessageID;
  std::string Subject;
  std::string ApplicID;
  std::string ReplyApplicID;
  std::string Status;        // "Retrieved", "Rejected", "Expired", ...
  std::string StatusText;    // may be a multi-line peer reply
};

// The mail text for the folder (to_out: MMSCOUT, else MMSCIN) with the
// domain of the local To line, the reports' sender (SystemUser1, else
// "system-user"), the mail domain and the date texts of a delivery. Every
// value is one header line (CR, LF and NUL become blanks; a multi-line
// status text is joined into one line).
std::string FormatMM4DeliveryReport(const MM4DeliveryReport& report, bool to_out, const std::string& to_domain,
                                    const std::string& system_user, const std::string& domain,
                                    const std::string& long_date, const std::string& short_time);

// Writes the report as a new mail queue file (nothing for an empty
// recipient): MMSCOUT when the recipient holds "@", the message id is known
// to the SQL store's message-id store with a service provider's account,
// else MMSCIN. Returns 1 when a file was written.
int WriteMM4DeliveryReport(const MM4DeliveryReport& report);
