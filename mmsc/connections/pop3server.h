// The POP3 server of the MMSC: the mailbox of a gateway account with
// EnableSmtpLogin. The mailbox shows the SMS messages waiting in the
// account's queue folder and its immediate sub-folders ("*.REQ" not
// beginning "SAR-", named "sub/file" for a file in a sub-folder), rendered
// as plain-text mails (pop3render.h), and the mail copies in the account's
// MMS queue folder ("*.RFC", sent as they are stored). The segments waiting
// in the queue folder are joined at each login (sarrecombine.h), so a long
// SMS shows as one mail. STAT and LIST give each message's size as RETR
// sends it.
#pragma once

#include <string>
#include <vector>

#include "mmsc/connections/pop3session.h"

// The body of one connection thread (started by ThreadListenPOP3In for each
// accepted socket, tag "ThreadProcessConnectionPOP3"): the greeting "+OK
// POP3 Server Ready <%08X.%08X@host>", the dialogue (pop3session.h) with
// 120 s for each command, then the graceful close ("Closing POP3
// Connection").
void ThreadProcessConnectionPOP3(int sock);

// The mailbox of an account as the server lists it (after the segments were
// joined with force). Used by the server at login; tests call it too.
void ListPop3Mailbox(const std::string& account, std::vector<Pop3Message>* messages);
// The message as RETR sends it (see ListPop3Mailbox for the names). False
// when it is gone, cannot be read, or names nothing of the mailbox.
bool ReadPop3Message(const std::string& account, const std::string& name, std::string* text);
// Deletes the message while holding it (one that another connection holds
// or has deleted stays as it is).
void DeletePop3Message(const std::string& account, const std::string& name);
