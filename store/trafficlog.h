// The daily traffic logs: comma-separated text lines ended by CR LF.
//
//   SMSOUT-yyyymmdd.LOG  every outbound delivery result and link event
//   SMSIN-yyyymmdd.LOG   every received message and receipt
//   SMSWEB-yyyymmdd.LOG  every submission through the web interface and the
//                        SMPP server
// lie in the log folder of the account library; the per-account logs
//   SMS-yyyymmdd.LOG     every submission by and delivery to the account
// lie in the account's folder under the users folder, where the MMSC appends
// its own lines to the same files.
//
// Every line starts with the local time "yyyy-mm-dd hh:mm:ss", then the
// log's columns, then, when there is any, a comma and the detail items joined
// by ";". No value can break a line or add a column: line breaks in values
// become blanks (in message texts they are written as backslash-r and
// backslash-n), a comma inside a column is written as ";", a ";" inside a
// detail item (other than the message text) as ",", and a double quote inside
// the quoted text of SMSOUT and SMSIN is doubled.
//
// Any thread writes; each log has its own lock and every line is written
// whole with one write. The per-account files are opened for appending and
// each line is written under a short lock on the file, so the gateway and the
// MMSC append to one account's log at the same time without losing lines or
// waiting for each other.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/settingstable.h"

// Settings of the logs ([SMSGW] of SMSGW.INI, read once at start; all No by
// default). The console echo of SMSOUT, SMSIN and SMSWEB lines follows the
// Debug switch of the process (Runtime.Debug).
struct TrafficLogSettings {
  bool DisableOutLog = false;   // DisableOutLog: no SMSOUT log
  bool DisableInLog = false;    // DisableInLog: no SMSIN log
  bool DisableWebLog = false;   // DisableWebLog: no SMSWEB log
  bool DisableUserLog = false;  // DisableUserLog: no per-account logs
  // ExcludeSmsDetailsFromLog: the items Binary, PID, DCS, UDH, Data and Text
  // are left out of all four logs.
  bool ExcludeSmsDetailsFromLog = false;
  bool FlushOutLog = false;     // FlushOutLog: SMSOUT reaches the disk after every line
};

// The process's log settings, written at start before any thread runs.
extern TrafficLogSettings LogSettings;
// The keys above with their defaults.
std::span<const SettingRow<TrafficLogSettings>> TrafficLogSettingRows();
// The settings above from SMSGW.INI already read; bad values are added to
// reports (may be null).
void LoadTrafficLogSettingsFrom(const SettingsFile& smsgw, TrafficLogSettings* out, SettingReports* reports);
// Reads SMSGW.INI and loads LogSettings from it.
void LoadTrafficLogSettings();

// Open today's file when none is open (SMSOUT: main calls it at start; the
// other two open at their first line). Return 1 when a file is open; 0 when
// the log is switched off or cannot be opened.
int OpenSMSOutLog();
int OpenSMSInLog();
int OpenSMSWebLog();

// One SMSOUT line: time, message id (the queue file's name; "System" for a
// link event), submitted-by, recipient (the link's name for a link event),
// status. Detail items: SubmitUser=, Sender=, SMSCMsgId= when not empty, then
// (unless details are excluded) Binary=1, PID=, DCS=, UDH=, and Data= or
// Text="...". Binary data in a GSM 7-bit or UCS-2 coding is logged as text.
// Any text may be null.
void WriteSMSOutLog(const char* message_id, const char* submitted_by, const char* recipient,
                    const char* status, int binary, unsigned pid, unsigned dcs, const char* udh,
                    const char* data, const char* submit_user, const char* smsc_message_id,
                    const char* sender);

// One SMSIN line: time, sender, the receiving link's name. Detail items
// (unless excluded) Binary=1, PID=, DCS=, UDH=, Data= or Text="...", then
// Recip=, SMSCReceiptMsgId= and SMSCReceiptMsgIdOrig= when not empty.
void WriteSMSInLog(const char* sender, const char* link_name, const char* recipient, int binary,
                   unsigned pid, unsigned dcs, const char* udh, const char* data,
                   const char* receipt_message_id, const char* receipt_message_id_orig);

// One SMSWEB line: time, client address, account, recipient (or message
// file name, as the caller passes), kind of submission ("Text", "Binary",
// "LongText", "WAPPush", "SendMMS" ...). No detail items.
void WriteSMSWebLog(const char* client_address, const char* account, const char* recipient,
                    const char* kind);

// Append one finished line (ending in CR LF) to SMSIN or SMSWEB.
void WriteSMSInLogLine(const char* line);
void WriteSMSWebLogLine(const char* line);

// One line of the account's log: time, account, action ("SMSSubmit",
// "SMSReceive", "WAPPush" ...), recipient, the client address (or the sender
// of a received message), the message file's name, the kind. Detail items:
// Sender= when not empty, then (unless excluded) Binary=1, PID=, DCS=, UDH=,
// and Data= (hexadecimal) or Text= (line breaks written as backslash-r and
// backslash-n, no quotes) when not empty. Only the low byte of pid and dcs
// counts. The whole line with its CR LF stays within 2048 bytes. Nothing is
// written for an empty account or the internal account "localsystem" (any
// case). The MMSC calls it without a sender.
void WriteUserSMSLog(const char* account, const char* action, const char* recipient,
                     const char* client_or_sender, const char* file_name, const char* kind,
                     int binary, unsigned pid, unsigned dcs, const char* udh, const char* data,
                     const char* sender = nullptr);

// The lines WriteSMSWebLog and WriteUserSMSLog write, CR LF included, for
// a writer of many at once: WriteSMSWebLogLine takes several joined, and
// WriteUserSMSLogLines appends several joined to the account's log in one
// write under one lock (nothing for an empty account or localsystem).
std::string FormatSMSWebLogLine(const char* client_address, const char* account, const char* recipient,
                                const char* kind);
std::string FormatUserSMSLogLine(const char* account, const char* action, const char* recipient,
                                 const char* client_or_sender, const char* file_name, const char* kind,
                                 int binary, unsigned pid, unsigned dcs, const char* udh, const char* data,
                                 const char* sender = nullptr);
void WriteUserSMSLogLines(const char* account, const std::string& lines);

// Close the files (main at shutdown). CloseUserSMSLog also forgets which
// account's file was open.
void CloseSMSOutLog();
void CloseSMSInLog();
void CloseSMSWebLog();
void CloseUserSMSLog();
