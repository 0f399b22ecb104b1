// Prepaid credits of SMS accounts, in thousandths of a credit, kept in the
// account's SMS.CTR (store/accountdir.h). The file's presence
// switches credit tracking on for the account; without it (and for the
// internal account localsystem) nothing is charged. Both programs charge
// the same files.
//
// SMS.CTR: the balance as a signed 64-bit little-endian count of
// thousandths. A file of exactly 4 bytes is the older form: a signed 32-bit
// little-endian balance in whole credits, read as that value x 1000 and
// rewritten in the 8-byte form at the next debit. Any other length (an
// empty file included) reads as 0, and so does a negative balance.
//
// A debit checks and debits under one exclusive lock on the file, and is
// made only when the balance covers it: two requests at once can never both
// spend the last credit. So the send paths debit before they queue (and
// give the amount back with a negative debit when queueing then fails):
//
//   int64_t cost = ComputeMessageCost(recipients, charges, parts);
//   if (ChargeSMSCredits(account, text, sizeof text, cost, 0) < 0) refuse;  // check and debit
//   if (!queued) ChargeSMSCredits(account, nullptr, 0, -cost, 0);           // the refund
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/lists.h"

// The balance reported when credits are not tracked: 1000 credits.
inline constexpr int64_t kCreditsNotTracked = 1000000;
// The result of a debit that could not be made because the credit file
// could not be read or written: negative, so the message is refused.
inline constexpr int64_t kCreditsUnavailable = -1;

// 1 when the account has an SMS.CTR file.
int SMSCreditFileExists(const char* account);

// The balance after taking amount (thousandths; negative adds credits).
//  - not tracked (no file, localsystem, empty account): kCreditsNotTracked;
//  - balance - amount when that is 0 or more; unless check_only the file
//    then holds it;
//  - balance - amount when that is negative: nothing is debited, and when
//    text is given it receives "Account %s:  credit limit exceeded." and
//    the account's once-a-day quota alert is raised.
// A file that cannot be opened and locked within 60 seconds gives
// kCreditsNotTracked to a check (which only looks), and refuses a debit
// with kCreditsUnavailable and "Account %s:  credit balance cannot be
// read." (a debit that cannot be made never lets a message pass unpaid).
int64_t ChargeSMSCredits(const char* account, char* text, size_t text_size, int64_t amount,
                         int check_only);
// The same in whole credits: the result in whole credits (the fraction cut
// off), or -1 when it is negative.
int64_t ChargeSMSCreditsWhole(const char* account, char* text, size_t text_size, int64_t amount,
                              int check_only);

// ---- Any credit file ------------------------------------------------------------

// The layouts of credit files: SMS.CTR as above, and the whole-message count
// of a service provider's MMS.CTR (one signed 32-bit little-endian count;
// fewer than 4 bytes, or a negative value, read as 0).
enum class CreditFileForm { Thousandths, WholeMessages };
enum class CreditFileOutcome {
  Charged,   // the balance covered amount; unless check_only it was taken
  Short,     // it did not: nothing was written
  Missing,   // no such file
  Unusable,  // the file could not be opened, locked, read or written
};
// The check-and-debit of every credit file, under one exclusive lock on it
// (waiting up to timeout_ms), so two debits at once never both spend the
// last credit. *after (may be null) receives the balance minus amount (in
// the file's unit) for Charged and Short.
CreditFileOutcome ChargeCreditFile(const char* path, CreditFileForm form, int64_t amount, int check_only,
                                   uint32_t timeout_ms, int64_t* after);

// Creates an empty SMS.CTR (balance 0, tracking on) when there is none.
// Returns 1 when the file exists afterwards.
int CreateSMSCreditFile(const char* account);
// Deletes SMS.CTR (tracking off). Returns 1 when no file is left.
int DeleteSMSCreditFile(const char* account);
// The account's credit file (kQueueFolderSize bytes). Returns 0 for an
// empty account.
int GetSMSCreditFileName(const char* account, char* out, size_t out_size);

// Thousandths as a decimal number with up to three decimals and no trailing
// zeros, "-" first when negative: 1500 is "1.5", 1005 "1.005", 2000 "2".
void FormatCredits(int64_t thousandths, char* out, size_t out_size);
// A credit text as thousandths: leading blanks and a "-" (the sign); nothing
// after them gives 1000 whatever the sign. Otherwise the whole part before
// the first "." (blanks, an optional sign, digits; none give 0) x 1000, plus
// up to three decimals after the "." (further digits ignored), with the
// sign. "0.5" is 500, ".25" 250, "2.0005" 2000, "-3" -3000. Values beyond
// the range are held at its ends.
int64_t ParseCredits(const char* text);

// The charge of recipient index in thousandths: the charge list's entry
// when the list exists and the entry is not empty (ParseCredits), else 1000.
int64_t GetRecipientCharge(StringList* charges, uint32_t index);
// The sum of the charges of every recipient of the list, times the parts
// (64-bit, held at the range's ends).
int64_t ComputeMessageCost(StringList* recipients, StringList* charges, uint32_t parts);
