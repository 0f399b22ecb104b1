// The queue writer of the send API: every message kind ends here once its
// parts are built. For the request's account it books the quota, asks the
// accounting server and takes the credits; then it writes one queue file per
// recipient and part (or, for more recipients than a queue folder is meant to
// hold, one bulk job), logs and counts each, and collects the lines of the
// reply page.
//
//   QueueMessageKinds kinds;                 // what the files carry and the logs say
//   int written = QueueSMSMessage(ctx, parts, kinds);
//   if (!ctx->Answered) SendSubmissionReplyPage(...);
//
// A refused message gets the quota page, a file that cannot be written the
// error page; either marks the request answered, and only the submission
// page (sent by the caller) says "Message Submitted".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/web/messageparts.h"
#include "gateway/web/sendparams.h"

// The message-kind values QueueSMSMessage needs beyond the send context.
struct QueueMessageKinds {
  // Written into every file.
  int Binary = 0;
  uint8_t PID = 0;
  uint8_t DCS = 0;
  // "UDH=", "pid=" and "dcs=" written even when empty or 0 (long binary).
  bool AlwaysWriteCoding = false;
  // The message is never written as a bulk job (long binary).
  bool NoBulkJob = false;
  // Each part is a message of its own (joined by its text, not by a header):
  // unique file names rather than the segment names of a long message, and
  // never a bulk job.
  bool SeparateMessages = false;
  // The segment id of the file names of a message in parts, shared by every
  // recipient of the request (EMS text); 0 draws one per recipient.
  uint32_t SegmentId = 0;
  // What the pre-authorisation is told about the message.
  int PreAuthBinary = 0;
  uint8_t PreAuthPID = 0;
  uint8_t PreAuthDCS = 0;
  const char* PreAuthUDH = "";
  const char* PreAuthData = "";
  // The account log and the accounting event of each file get its UDH
  // with an empty data text (the data is a picture, not a text to keep).
  bool LogsWithoutData = false;
  // The words of the web log and the account log, and of the web log when
  // the message goes as a bulk job (null: the same word).
  const char* WebLogKind = "Text";
  const char* AccountLogKind = "Text";
  const char* BulkWebLogKind = nullptr;
};

// Queues every part for every recipient of the context. Returns the number
// of queue files written (or, for a bulk job, the files the job will make).
// Nothing is written (nor kept of the quota or credits) when the quota, the
// accounting server or the credits refuse the message: the quota page has
// then been sent; a request without recipients gets the invalid-parameter
// page. When a file cannot be written the rest are still tried; the error
// page names what was queued, and the quota and credits of the messages not
// queued are given back.
uint32_t QueueSMSMessage(SendContext* ctx, const std::vector<MessagePart>& parts, const QueueMessageKinds& kinds);

// The page of a message that the quota, the accounting server or the
// credits refuse: "Message Quota Exceeded" with the reason ("HTTP/1.0 200
// OK" to a browser, else "HTTP/1.0 403 Forbidden"). Marks the request
// answered.
void SendQuotaExceededPage(SendContext* ctx, const char* reason);

// The lines of a queue file up to and including "Binary=" (everything but the
// recipient, its route and the extra arguments), CR LF after each; every
// value has its CR, LF and NUL removed, the data its line breaks escaped.
std::string FormatQueueFileHead(const SendContext& ctx, const MessagePart& part, const QueueMessageKinds& kinds);
