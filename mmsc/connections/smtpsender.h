// The MMSC's SMTP sender: two threads deliver the mail queue files of
// MMSCOUT (instance 0) and MMSCACK (instance 1) one recipient per
// connection, with retries and bounces (store/mailqueuefile.h holds the
// file format and the control file).
//
// A pass over a folder, repeated once a second until the stop:
// - first sight of a file: its recipients ("X-MMSCSMTP-RCPT-TO:" lines, else
//   the bare addresses of To, Cc and Bcc) go into the control file; a file
//   without any is deleted;
// - a file that failed before waits min(RetryCount, 15) minutes after its
//   last failure; after more than 10 failures and 24 hours from the first,
//   a failing recipient is given up;
// - each recipient: a local mailbox (DomainName, and a gateway account with
//   SMTP login) goes to the MMSC's own SMTP port; a file with a route-info
//   line to that route's server with its login; else RelayHost with
//   RelayHostUsername/RelayHostPassword (EHLO, STARTTLS when offered, AUTH
//   LOGIN); else the recipient domain's mail exchangers (HELO, port 25, the
//   domain itself when it has no MX record);
// - the file goes on the wire without its private lines, with its lines
//   that begin with "." doubled (RFC 5321 transparency);
// - success finishes the recipient (MMSOUT-SMTP + 1); a 5xx reply, or any
//   failure of a file past its life, finishes it with a bounce into MMSCIN
//   when the envelope sender is a local MMSC user; anything else keeps it
//   for a later attempt;
// - control files whose queue file is gone are deleted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/mailqueuefile.h"

// The folder a sender instance serves: 0 MMSCOUT, any other MMSCACK.
const char* MailSenderFolder(int instance);

// The thread body: passes over the instance's folder until the stop.
void ThreadRouteSMTPOut(int instance);
// Starts both sender threads.
void StartMailSenders();
// Wakes the pauses between passes (call once the stop flag is set).
void StopMailSenders();

// One pass over the folder (folder_name "MMSCOUT" or "MMSCACK").
void RunMailSenderPass(const char* folder_name);

// The recipients of a header block as the sender takes them: the envelope
// lines as written, else the bare address of each To, Cc and Bcc value.
std::vector<std::string> MailRecipientsOf(const std::vector<std::string>& header_lines);

// The due test of a file at now_ms: false while its retry pause runs.
// *past_life tells whether a failure now gives its recipients up.
bool MailRetryDue(const MailControl& control, int64_t now_ms, bool* past_life);

// The text of a bounce to the MMSC user, sent to the envelope sender, about
// recipient, with the domain of the From line.
std::string FormatMailBounce(const std::string& user, const std::string& envelope_sender,
                             const std::string& recipient, const std::string& subject, const std::string& domain);
