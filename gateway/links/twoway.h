// Two-way commands: a received SMS that no account takes runs the command
// its first word chooses from the "ReceiveSMSCommand<n>" table of [SMSGW]
// (gateway/links/twowaycommands.h): a URL is fetched, a mailto: command
// becomes a mail in MMSCOUT for the MMSC's mail sender, a program is started
// with an argument vector. The URL's text/plain answer or the program's
// output goes back to the sender as a reply SMS when the entry's reply flag
// is set.
//
// The inbound threads (gateway/links/inboundsms.h) and the receipt threads
// (gateway/links/receipts.h) run the step on their claimed file; each
// thread keeps its own HTTP connection to the last URL host it used.
#pragma once

#include <cstddef>
#include <string>

#include "platform/tls/oxeltls.h"
#include "store/queuefile.h"

// A thread's kept-alive connection for URL commands.
struct TwoWayConnection {
  int Socket = -1;
  TlsSession Session = 0;
  std::string Host;  // the URL up to the first "/" after "://"

  TwoWayConnection() = default;
  TwoWayConnection(const TwoWayConnection&) = delete;
  TwoWayConnection& operator=(const TwoWayConnection&) = delete;
  ~TwoWayConnection() { Close(); }
  void Close();
  // Closes the connection when the server has closed its end.
  void CloseIfDead();
};

// The calling thread's connection (closed when the thread ends).
TwoWayConnection& ThreadTwoWayConnection();

enum class TwoWayOutcome {
  Processed,   // done (a reply or a mail may have been queued)
  NotHandled,  // no command takes the message
  Error,       // the URL answered with an error status
  Keep,        // a file could not be written: try again at the next scan
  Retry,       // the URL could not be fetched: try again later
};

// The SMPP options a reply copies from the received message: the items
// "SMPPOption_<name>=..." of smpp_options for each name of
// 2WayReplyCopySMPPOptions, joined by ";". Empty when either is empty.
std::string TwoWayReplyOptions(const char* smpp_options);

// Queues a reply SMS from sender to recipient in the outbound queue: one
// "[SMS]" file per part, submitted as "localsystem-2way", with the route and
// the SMPP options when given (each may be null).
void BuildSMSReply(const char* recipient, const char* sender, const std::string& text, const char* route,
                   const char* options);

// The two-way step on a loaded inbound record (changed: binary text becomes
// UTF-8 text). file_name: the inbound file's name (its extension included);
// date "YYYYMMDD" and time "hhmmss": its last write; reply_options from
// TwoWayReplyOptions. Debug lines go under tag.
TwoWayOutcome ExecuteTwoWayCommand(SMSMessageRecord& message, const char* file_name, const char* date,
                                   const char* time, const std::string& reply_options,
                                   TwoWayConnection& connection, const char* tag);

// The date ("YYYYMMDD", 9 bytes) and time ("hhmmss", 7 bytes) of the last
// write of the file open on fd, in local time.
void TwoWayFileTime(int fd, char* date, char* time);
