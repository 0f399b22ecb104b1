// One queued message sent through an initialised GSM modem: "AT+CMGS" with
// the SMS-SUBMIT PDU's length (or the recipient in text mode), the ">"
// prompt, the PDU (or the text) and Ctrl-Z, then "+CMGS: <reference>" within
// 120 s. An unsolicited result during the prompt wait cancels the
// submission with ESC, acknowledges it ("AT+CNMA") and submits again with a
// new reference; a Wavecom modem answering CMS error 512 or 513 is tried up
// to 10 times, 3 s apart.
#pragma once

#include <cstddef>
#include <cstdint>

struct ModemLinkState;
struct SMSMessageRecord;

// The result code of a message the modem did not take (the rejection
// receipt's failure code).
inline constexpr int32_t kModemSubmitFailed = 0x45;

// Sends message (recipient cleaned, Binary set for a header) as file_name.
// first_in_folder: no message of this folder was sent yet ("AT+CMMS=2" goes
// first). Returns 0 when the modem took it (the reference stored for a
// receipt when one was asked for); otherwise kModemSubmitFailed with the
// error text in error and s.ModemError set, or with *refused set (and
// s.ModemError clear) when the message can never go as one SMS-SUBMIT.
int32_t SubmitModemMessage(ModemLinkState& s, const SMSMessageRecord& message, const char* file_name,
                           bool first_in_folder, char* error, size_t error_size, bool* refused);
