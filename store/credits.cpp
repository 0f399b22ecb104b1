/*
 * Keeps prepaid SMS balances in small per-account files and prices messages against them. An
 * account-level charge turns the account name into a path and hands it to ChargeCreditFile, which
 * opens, reads, compares and writes on one descriptor, then maps the outcome to a balance, a
 * refusal text with an alert, or a fixed "not tracked" value. Parsing, formatting and pricing
 * touch no file; their results in thousandths are what the charge takes as its amount. Sums and
 * products are formed in 128 bits and clamped to 64, so extreme input cannot wrap round.
 */
#include "store/credits.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/debuglog.h"
#include "common/text.h"
#include "store/accountdir.h"
#include "store/alerts.h"
#include "store/queuedirs.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"

namespace {

constexpr char kCreditFileName[] = "SMS.CTR";
constexpr uint32_t kCreditFileTimeoutMs = 60000;
constexpr uint32_t kCreateTimeoutMs = 2000;
constexpr char kTag[] = "ChargeSMSCredits";
constexpr size_t kCreditTextMax = 249;

// Callers must widen to __int128 before multiplying or subtracting; clamping a result already
// computed in 64 bits would come too late.
int64_t Saturate(__int128 value) {
  if (value > INT64_MAX) return INT64_MAX;
  if (value < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// Four bytes pass through int32_t so that the sign bit is extended: FF FF FF FF gives -1, not
// 4294967295. ReadBalance then turns such a negative into 0.
int64_t DecodeLE(const uint8_t* b, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[i];
  if (bytes == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int64_t>(v);
}

// Reads the balance by the file's rules. Returns false on a read error.
bool ReadBalance(int fd, CreditFileForm form, int64_t* balance) {
  uint8_t bytes[9];
  size_t got = 0;
  // One byte more than the balance tells an 8-byte file from a longer one;
  // both read the same, but a 4-byte file must be seen as exactly 4.
  while (got < sizeof bytes) {
    ssize_t n = pread(fd, bytes + got, sizeof bytes - got, static_cast<off_t>(got));
    // EINTR repeats the read at the same offset, since got has not moved. Any other error fails
    // the whole read, so a partly read balance is never used.
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  int64_t value = 0;
  if (form == CreditFileForm::WholeMessages) {
    if (got >= 4) value = DecodeLE(bytes, 4);
  } else if (got >= 8) {
    value = DecodeLE(bytes, 8);
  } else if (got == 4) {
    // The older form is scaled here: a stored 12 becomes 12000 thousandths. Lengths of 0 to 3 and
    // 5 to 7 bytes match no branch and leave value at 0.
    value = Saturate(static_cast<__int128>(DecodeLE(bytes, 4)) * 1000);
  }
  *balance = value < 0 ? 0 : value;
  return true;
}

// Expects a balance of 0 or more, which ChargeCreditFile ensures by returning Short first. In the
// thousandths form it writes 8 bytes, which also turns a 4-byte file into the current form.
bool WriteBalance(int fd, CreditFileForm form, int64_t balance) {
  uint8_t bytes[8];
  size_t width = 8;
  if (form == CreditFileForm::WholeMessages) {
    width = 4;
    // Without this cap, a large refund would lose its high bits in the 4-byte field and could read
    // back as negative, hence as 0.
    if (balance > INT32_MAX) balance = INT32_MAX;
  }
  uint64_t v = static_cast<uint64_t>(balance);
  for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  size_t done = 0;
  while (done < width) {
    ssize_t n = pwrite(fd, bytes + done, width - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The format must hold exactly one %s, for the account. The alert gets the reason from the local
// buffer, so a small text buffer does not shorten it.
void RefuseWithText(const char* account, const char* format, char* text, size_t text_size) {
  char reason[300];
  std::snprintf(reason, sizeof reason, format, account);
  CopyBounded(text, reason, text_size);
  char folder_name[sizeof(SMSAccountRecord::UserName)];
  GetAccountFolderName(account, folder_name, sizeof folder_name);
  RaiseQuotaAlert(folder_name, reason);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int GetSMSCreditFileName(const char* account, char* out, size_t out_size) {
  return GetAccountFilePath(account, kCreditFileName, out, out_size);
}

int SMSCreditFileExists(const char* account) {
  char path[kQueueFolderSize];
  return GetSMSCreditFileName(account, path, sizeof path) && PathIsFile(path) ? 1 : 0;
}

int64_t ChargeSMSCredits(const char* account, char* text, size_t text_size, int64_t amount,
                         int check_only) {
  if (text && text_size > 0) text[0] = '\0';
  if (!account || account[0] == '\0' || IsLocalSystemAccount(account)) return kCreditsNotTracked;
  char path[kQueueFolderSize];
  if (!GetSMSCreditFileName(account, path, sizeof path) || !PathIsFile(path)) {
    return kCreditsNotTracked;
  }

  int64_t after = 0;
  // A refund takes the same path with a negative amount: balance 500 and amount -1500 leave 2000.
  switch (ChargeCreditFile(path, CreditFileForm::Thousandths, amount, check_only, kCreditFileTimeoutMs, &after)) {
    case CreditFileOutcome::Charged:
      return after;
    case CreditFileOutcome::Short:
      if (text) RefuseWithText(account, "Account %s:  credit limit exceeded.", text, text_size);
      return after;
    case CreditFileOutcome::Missing:
      // Deleted meanwhile: tracking was switched off.
      return kCreditsNotTracked;
    case CreditFileOutcome::Unusable:
      break;
  }
  DebugLogFormat(kTag, "Credit file %s cannot be used; %s", path, check_only ? "check passed" : "debit refused");
  if (check_only) return kCreditsNotTracked;
  if (text) RefuseWithText(account, "Account %s:  credit balance cannot be read.", text, text_size);
  return kCreditsUnavailable;
}

CreditFileOutcome ChargeCreditFile(const char* path, CreditFileForm form, int64_t amount, int check_only,
                                   uint32_t timeout_ms, int64_t* after) {
  if (after) *after = 0;
  if (!path || !path[0] || !PathIsFile(path)) return CreditFileOutcome::Missing;
  // The lock is held from the read to the write: no other check-and-debit
  // of this file, in this process or the other program, comes between.
  int fd = CreateFileWithRetry(path, O_RDWR, timeout_ms);
  int64_t balance = 0;
  if (fd < 0 || !ReadBalance(fd, form, &balance)) {
    if (fd >= 0) close(fd);
    // The file may have vanished while the open was being retried, so it is looked up again: a
    // deleted file means Missing, and only one still present counts as Unusable.
    if (!PathIsFile(path)) return CreditFileOutcome::Missing;
    DebugLogFormat(kTag, "Credit file %s cannot be %s", path, fd >= 0 ? "read" : "opened");
    return CreditFileOutcome::Unusable;
  }
  int64_t left = Saturate(static_cast<__int128>(balance) - amount);
  if (after) *after = left;
  // A balance equal to the amount leaves 0 and is still charged; only a result below 0 is Short.
  // The shortfall has already been stored in after.
  if (left < 0) {
    close(fd);
    return CreditFileOutcome::Short;
  }
  if (!check_only && !WriteBalance(fd, form, left)) {
    close(fd);
    DebugLogFormat(kTag, "Credit file %s cannot be written", path);
    return CreditFileOutcome::Unusable;
  }
  close(fd);
  return CreditFileOutcome::Charged;
}

int64_t ChargeSMSCreditsWhole(const char* account, char* text, size_t text_size, int64_t amount,
                              int check_only) {
  int64_t result =
      ChargeSMSCredits(account, text, text_size, Saturate(static_cast<__int128>(amount) * 1000),
                       check_only);
  // The sign is tested before dividing because integer division cuts towards zero: -500 / 1000
  // would give 0 and make a refusal look like success.
  return result < 0 ? -1 : result / 1000;
}

int CreateSMSCreditFile(const char* account) {
  char path[kQueueFolderSize];
  if (!GetSMSCreditFileName(account, path, sizeof path)) return 0;
  // O_CREAT is passed without O_TRUNC, so calling this for an account that already has a file
  // keeps its balance.
  int fd = CreateFileWithRetry(path, O_RDWR | O_CREAT, kCreateTimeoutMs);
  if (fd >= 0) close(fd);
  // Success is judged by the file's presence rather than by the descriptor, so an existing file
  // that could not be opened in time still gives 1.
  return PathIsFile(path) ? 1 : 0;
}

int DeleteSMSCreditFile(const char* account) {
  char path[kQueueFolderSize];
  if (!GetSMSCreditFileName(account, path, sizeof path)) return 0;
  if (unlink(path) == 0 || errno == ENOENT) return 1;
  return 0;
}

void FormatCredits(int64_t thousandths, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  // Negating in unsigned arithmetic keeps INT64_MIN defined; its magnitude does not fit in
  // int64_t.
  uint64_t magnitude = thousandths < 0 ? 0 - static_cast<uint64_t>(thousandths)
                                       : static_cast<uint64_t>(thousandths);
  char digits[8] = "";
  unsigned remainder = static_cast<unsigned>(magnitude % 1000);
  if (remainder != 0) {
    size_t n = 0;
    digits[n++] = '.';
    digits[n++] = static_cast<char>('0' + remainder / 100);
    // A later digit is written only if something nonzero remains from its place on. Remainder 500
    // gives ".5", 50 gives ".05", and 5 gives ".005", where the inner zeros must stay.
    if (remainder % 100 != 0) digits[n++] = static_cast<char>('0' + remainder / 10 % 10);
    if (remainder % 10 != 0) digits[n++] = static_cast<char>('0' + remainder % 10);
    digits[n] = '\0';
  }
  std::snprintf(out, out_size, "%s%llu%s", thousandths < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / 1000), digits);
}

int64_t ParseCredits(const char* text) {
  const char* p = SkipBlanks(text ? text : "");
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  if (*p == '\0') return 1000;

  char copy[kCreditTextMax + 1];
  CopyBounded(copy, p, sizeof copy);
  char* decimals = std::strchr(copy, '.');
  if (decimals) *decimals++ = '\0';

  const char* q = SkipBlanks(copy);
  bool whole_negative = false;
  // This second sign is separate from the one taken above, and the two combine: "--3" gives 3000
  // and "-+3" gives -3000.
  if (*q == '+' || *q == '-') whole_negative = *q++ == '-';
  __int128 whole = 0;
  for (; IsDigit(*q); ++q) {
    whole = whole * 10 + (*q - '0');
    // Holding whole just above INT64_MAX keeps a long run of digits from overflowing even 128
    // bits, while the final Saturate still sees a value out of range.
    if (whole > INT64_MAX) whole = static_cast<__int128>(INT64_MAX) + 1;
  }
  __int128 value = whole * 1000;
  if (decimals) {
    static const int kPlace[3] = {100, 10, 1};
    // Reading stops at the first non-digit, so ".2x5" counts as 200. The decimals are added before
    // either sign is applied, so "-1.5" gives -1500 rather than -500.
    for (int i = 0; i < 3 && IsDigit(decimals[i]); ++i) value += (decimals[i] - '0') * kPlace[i];
  }
  if (whole_negative) value = -value;
  if (negative) value = -value;
  return Saturate(value);
}

// A list shorter than the recipients is allowed: those past its end cost one credit each. An entry
// of "0" is not empty and makes that recipient free.
int64_t GetRecipientCharge(StringList* charges, uint32_t index) {
  if (charges && index < StringListCount(charges)) {
    const char* entry = StringListAt(charges, index);
    if (entry && entry[0] != '\0') return ParseCredits(entry);
  }
  return 1000;
}

// Charges of 1500 and 1000 with 3 parts cost 2500 x 3 = 7500. No recipients, or 0 parts, cost 0.
// The sum is clamped at each step, and the product once more on return.
int64_t ComputeMessageCost(StringList* recipients, StringList* charges, uint32_t parts) {
  __int128 sum = 0;
  uint32_t count = StringListCount(recipients);
  for (uint32_t i = 0; i < count; ++i) {
    sum += GetRecipientCharge(charges, i);
    if (sum > INT64_MAX) sum = INT64_MAX;
    if (sum < INT64_MIN) sum = INT64_MIN;
  }
  return Saturate(sum * parts);
}
