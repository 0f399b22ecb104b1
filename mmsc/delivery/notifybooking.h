// The bookkeeping of the push jobs a delivery call writes for phones (the
// notification of a new message, and the reports to phones, each with its
// own log event, accounting type and message reference): the transaction
// log line of every job file, the statistics of every notified recipient,
// and what the submitting account is charged:
// - an "SMS:" account (not for a message that came by mail): per job file a
//   line in the account's SMS log, the "SMSSend" accounting event, one SMS
//   credit and one message of its SMS quota;
// - any other account but "localsystem-..." (not for mail): per recipient
//   one message of its MMS quota and the accounting event;
// - a message that came by mail: per recipient one message of the
//   recipient's MMS quota and the "MMSEMail" accounting event.
//
// The bookkeeping is noted while the phase writes its job files and done
// only once the call's files are durable: a call that fails leaves no log
// line and charges nobody for jobs that were never queued.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MmsDeliveryCall;

// What a phase's bookkeeping names.
struct NotifyBookingKind {
  std::string LogEvent = "MMSIN";          // transaction log event
  std::string AccountingType = "MMSSend";  // MMS accounting event type
  std::string Reference;                   // message reference
};

// The road of a job.
enum class NotifyRoad { PushProxy, IpPush, Sms };

// One job file of one recipient.
struct NotifyJob {
  NotifyRoad Road = NotifyRoad::Sms;
  std::string Key;            // the recipient key (the push proxy road's log names it)
  std::string Recipient;      // the normalised recipient
  size_t File = 0;            // its index in the call's files
  bool FirstOfRecipient = true;  // statistics and MMS charges go with the first job of a recipient
  std::string UDH;            // SMS road: the segment's user data header
  std::string Data;           // SMS road: the segment's data
  uint8_t Dcs = 0;            // BinaryDCS
};

// Notes the job's bookkeeping; it is done after the call's files are
// durable, in the order noted.
void NoteNotificationJob(MmsDeliveryCall* call, const NotifyBookingKind& kind, NotifyJob job);

// Does one job's bookkeeping now; job_name is its file's name without the
// folder.
void BookNotificationJob(const MmsDeliveryCall& call, const NotifyBookingKind& kind, const NotifyJob& job,
                         const char* job_name);
