// The per-minute pursuit of recipients who have not fetched a stored
// message, run by main's one-second loop once in the first pass and then
// whenever the local minute changes, after ExpireDynamicLinks
// (mmsc/core/mmscpurge.h), in this order:
//
//   RetryMMSNotifications            the SMS notification again, on a growing
//                                    schedule, NotifyRetryAttempts times at most
//   ConvertUndeliveredMessagesToSMS  after UndeliverableRouteToSMSTimeout
//                                    minutes, the message again to each
//                                    undelivered recipient over the SMS route
//                                    UndeliverableRouteToSMS (MMS as SMS)
//   SendNonDeliveryNotifications     after NonDeliveryNotificationTimeout
//                                    minutes, an MM4 delivery report "Expired"
//                                    to the sender for each undelivered
//                                    recipient, once
//
// All three walk the status files of the message store and keep their state
// in them ([Retry], [UndeliveredScan], [NonDeliveryNotification]); every
// write takes the file's lock as retrieval does, so no "Delivered" is lost.
// A message's age counts from the [Message] Created stamp, else from the
// last write of the stored message (a file's creation time cannot be relied
// on). The settings are taken at every run. Work that cannot be done is
// written to the debug log with the file, the recipient and the reason, and
// the Scanned marks are still set, so nothing is done twice.
#pragma once

#include <cstdint>

void RetryMMSNotifications();
void ConvertUndeliveredMessagesToSMS();
void SendNonDeliveryNotifications();

// ExpireDynamicLinks and the three jobs above, in their order.
void RunMmscMinuteHousekeeping();

// The delay in minutes before the retry that follows retry_count earlier
// ones: delay x (retry_count + 1) x multiplier, lowered to max when max is
// set (above 0) and smaller; worked out in 64 bits and capped there, never
// wrapped; negative settings count as 0.
int64_t NotifyRetryDelayMinutes(int64_t delay, uint32_t retry_count, int64_t multiplier, int64_t max);
