// The IP push worker: sends the WAP push of every IP push job (IPNOTIFY,
// ".ipn", store/pushjobs.h) as one UDP datagram from local port 9200 to port
// 2948 of the address [IPNotify] of MMSC.INI gives the phone. UDP has no
// answer, so a notification of a stored message is sent again 1, 2, 3 ...
// minutes after each send (at most every 10 minutes) while its recipient is
// "Pending" in the message's status file, and given up 1440 minutes after
// its first send; a report push (no MessageID) is sent once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "store/pushjobs.h"

// What one pass does with a job.
enum class IPNotifyAction { NotDue, Sent, GivenUp };

// The pure rules: whether the job is due at now, and when it is, whether
// it is given up (recipient_state: the status file's value for a job with a
// MessageID).
bool IPNotifyJobDue(const IPNotifyJob& job, const LocalTime& now);
bool IPNotifyJobGivenUp(const IPNotifyJob& job, const std::string& recipient_state, const LocalTime& now);

// The datagram of a push text: hexadecimal digits two a byte (a last single
// digit a byte of its own), stopping at the first other character or after
// 2000 bytes.
std::vector<uint8_t> IPNotifyDatagram(const std::string& push_hex);

// Works one job file at the current time of the system's clock. Returns
// what was done; a file that cannot be read is NotDue.
IPNotifyAction ProcessIPNotifyJob(const char* path);
// One pass over the folder (IPNOTIFY of the program-data folder). Returns
// the number of datagrams sent.
int ProcessIPNotifyQueue();

// The worker thread: a pass every 2 seconds until StopIPNotifyWorker.
void StartIPNotifyWorker();
void StopIPNotifyWorker();
