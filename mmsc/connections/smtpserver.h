// The MMSC's SMTP server on a real connection: ThreadProcessConnectionSMTP
// runs one SmtpSession (smtpsession.h) on an accepted socket with the
// current settings, the account stores and the TLS library, and writes each
// accepted message into MMSCIN through the store's group commit, so
// "250 Message Accepted" is said only for a file that is on disk.
#pragma once

#include <string>

#include "mmsc/connections/smtpsession.h"

// The body of one connection thread (the listener starts it with the
// accepted socket, which it closes gracefully at the end).
void ThreadProcessConnectionSMTP(int sock);

// The session's settings from the current configuration.
SmtpServerConfig LoadSmtpServerConfig();

// The sender entries of [AuthEMail] and [AuthEMailSMS]: true at the first
// entry whose pattern matches the sender, its value to value (may be null).
bool FindAuthEMailAccount(const char* sender, std::string* value);
bool FindAuthEMailSMSAccount(const char* sender, std::string* value);

// Writes text as a new "XXXXXXXX.RFC" in MMSCIN (created when missing) and
// returns 1 once it is durable under its name (path in path_out,
// kQueueFolderSize bytes, may be null); 0 when it could not be, with nothing
// left behind.
int StoreInboundMailFile(const std::string& text, char* path_out);
