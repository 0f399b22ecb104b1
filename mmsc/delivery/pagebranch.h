// What the two page branches (legacy phones and external push users)
// share: the recipient entries, the template files, the subject the pages
// show, and the bookkeeping of one notification (the transaction log line,
// the statistics and the accounting event, as the phone notification
// counts them).
#pragma once

#include <cstddef>
#include <string>

struct MmsDeliveryCall;

// The address of a recipient entry after its "TO:", "CC:" or "BCC:" and
// blanks; null for "D-TO:" and "D-CC:" entries (shown, never delivered).
const char* DeliveryEntryAddress(const char* entry);

// One "MMSIN" line (client, submitting account else From, recipient,
// reference, job). With first (the recipient's first file) the statistics
// and the accounting: "MMSEMail" for a message that came by mail, "SMSSend"
// (message id "unknown") for an "SMS:" account, else "MMSSend" for a
// submitting account that does not start with "localsystem-". Quotas were
// counted when the message was accepted.
void RecordPageNotification(const MmsDeliveryCall* call, const char* recipient, const char* reference,
                            const char* job, bool first);

// The template file of a folder (ending in "/"), found without regard to
// case and read up to max bytes; false when there is none or it is empty.
// found_size (may be null) gets the file's whole size.
bool ReadPageTemplateFile(const std::string& folder, const char* name, size_t max, std::string* out,
                          size_t* found_size = nullptr);

// The subject the pages of a decoded header file show: its Subject, else
// the "Multimedia Message" label.
std::string DecodedMessageSubject(const std::string& header_path);
