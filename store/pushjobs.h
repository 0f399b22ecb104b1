// The two push job files the MMSC's push workers read: the push proxy job
// ("[WAPPUSH]", written by store/pushjobfile.h) and the IP push job
// ("[IPNotify]" in IPNOTIFY of the program-data folder, ".ipn"):
//
//   [IPNotify]
//   PhoneNumber=<normalised recipient, the [IPNotify] key>
//   OriginalRecipient=<the recipient as the status file lists it>
//   PushData=<the whole WSP push as hex>
//   MessageID=<store name>                 (notifications of stored messages)
//   RetryCount=<sends made>                (kept by the worker)
//   LastRetryTime=<YYYYMMDDhhmmss>
//   FirstAttemptTime=<YYYYMMDDhhmmss>
//
// Readers take lines up to the end or the first empty (or blank) line;
// keys in any case at the line start, blanks after "=" skipped, other lines
// ignored; values are cut to their field's room.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

struct WapPushJob {
  std::string PhoneNumber;        // at most 99 characters
  std::string ContentType;        // at most 99
  std::string ApplicationId;      // at most 99
  std::string Data;               // at most 4095
};
WapPushJob ReadWapPushJob(const std::string& text);

struct IPNotifyJob {
  std::string PhoneNumber;        // at most 499 characters
  std::string OriginalRecipient;  // at most 499
  std::string PushData;           // at most 4095
  std::string MessageID;          // at most 499
  uint32_t RetryCount = 0;
  LocalTime LastRetryTime{};      // Year 0 when missing
  LocalTime FirstAttemptTime{};
};
IPNotifyJob ReadIPNotifyJob(const std::string& text);

// The job's text with its count lines replaced: the text is cut before its
// first "RetryCount=" line (any case), or kept whole, and the three lines
// RetryCount, LastRetryTime and FirstAttemptTime (CR LF) follow.
std::string CountIPNotifyJob(const std::string& text, uint32_t retry_count, const LocalTime& last,
                             const LocalTime& first);

// "YYYYMMDDhhmmss".
std::string FormatJobTime(const LocalTime& t);
