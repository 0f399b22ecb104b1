// Alerts for the operator, raised by both programs: an alert mail left in
// the MMSC's outgoing mail folder MMSCOUT (the MMSC sends it), an entry in
// the event log (syslog "QorSMS" and EVENT.LOG), the once-a-day markers that
// keep a recurring condition from alerting more than once a day, and the
// per-link error files that the status pages and the route choice read.
//
// The switches live in [SMSGW] of SMSGW.INI and are taken from the store's
// current configuration (store/storesettings.h) at every alert, so a change
// takes effect with the next configuration, without a restart:
//   AlertEMailRecip       recipient; empty: no alert mail at all
//   AlertEMailSendInfo    mail type 0 alerts (default Yes)
//   AlertEMailSendError   mail type 1 alerts (default Yes)
//   AlertEMailSendWarning mail type 2 alerts (default Yes)
//   AlertEMailSender      the From address; empty: "alerts@" and the [MMSC]
//                         DomainName of MMSC.INI, else its HostName, else
//                         "unknown"
//   DisableEventLog       no event-log entries (default No)
//
// No routine reports failure to its caller: an alert that cannot be written
// is lost, and event-log failures are printed on standard error. The
// routines take no lock; every mail gets a name of its own.
#pragma once

#include <cstddef>

// 0 information, 1 error, 2 warning (also the event type).
enum AlertType { AlertInformation = 0, AlertError = 1, AlertWarning = 2 };

// The subject word of a type outside 0..2: the gateway writes "Warning"
// (the default), the MMSC "Unknown". Set once at start.
void SetAlertOtherTypeWord(const char* word);

// Writes one alert mail when the settings allow it: a new file
// <data>MMSCOUT/<MessageIDPrefix><8 hex digits>.RFC, published whole (written
// under a hidden temporary name and renamed), with the lines
//   To: <AlertEMailRecip>
//   X-MMSC-RCPT-TO: <AlertEMailRecip>
//   Date: <mail date>
//   From: <sender>
//   Subject:  QorSMS Alert - <Information|ERROR|Warning>
//   <empty line>
//   <text>
//   <long date> @ <short time>
// each ended by CR LF.
void SendAlertEMail(int type, const char* text);

// SendAlertEMail, then the event-log entry (unless DisableEventLog).
void RaiseAlert(int type, const char* text);

// As RaiseAlert, at most once per local calendar day per marker file
// (marker_name in the private data folder, e.g. "SOCKET.ERR"): the marker's
// modification date says on which day the alert was last raised.
void RaiseDailyAlert(const char* marker_name, int type, const char* text);

// A warning as RaiseAlert, at most once per day per account (the marker
// QUOTA.ERR in the account's folder under the users folder).
void RaiseQuotaAlert(const char* account, const char* text);

// The daily rule on a marker at any path (the folders of the path are
// created first): returns 1 when the alert was raised now, 0 when it had
// been raised today already or the marker cannot be created.
int RaiseDailyAlertAt(const char* marker_path, int type, const char* text);

// The error file of a link: <private data><link name>.ERR, with ":", "/" and
// "\" of the name written as "-". A non-empty text replaces the file's
// content (no line end); an empty or null text deletes the file.
void SetSMSCLinkError(const char* link_name, const char* text);
// The path of that file. Returns 1 when it fit into out_size.
int GetSMSCLinkErrorFileName(const char* link_name, char* out, size_t out_size);
