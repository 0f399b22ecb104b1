/*
 * Converts validity periods between the gateway's number-and-unit text and SMPP relative time, by
 * way of day, hour and minute counts. Both directions empty the output before they parse, so input
 * that cannot be converted leaves an empty string.
 */
#include "smpp/validity.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"

namespace {

constexpr int kFieldMax = 99;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void ValidityToSmppRelative(const char* validity, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  int days = 0;
  int hours = 0;
  int minutes = 0;
  if (!ParseValidityPeriod(validity, &days, &hours, &minutes)) return;
  // Each field holds two digits: what does not fit moves up a unit.
  if (minutes > kFieldMax) {
    // Units are carried from small to large: 10000M becomes 166 hours 40 minutes here, and the
    // next step makes that 6 days 22 hours 40 minutes.
    hours = minutes / 60;
    minutes %= 60;
  }
  if (hours > kFieldMax) {
    days = hours / 24;
    hours %= 24;
  }
  if (days > kFieldMax) {
    days = kFieldMax;
    hours = 0;
    minutes = 0;
  }
  snprintf(out, size, "0000%02d%02d%02d00000R", days, hours, minutes);
}

void SmppRelativeToValidity(const char* relative, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  const char* p = SkipBlanks(relative ? relative : "");
  if (std::strlen(p) != 16 || p[15] != 'R') return;
  // Year, month, day, hour, minute: read until a field is not two digits.
  int field[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < 5; ++i) {
    const char* f = p + 2 * i;
    if (!IsDigit(f[0]) || !IsDigit(f[1])) break;
    field[i] = (f[0] - '0') * 10 + (f[1] - '0');
  }
  int days = field[0] * 365 + field[1] * 30 + field[2];
  if (days) {
    // Only the largest unit survives: 2 hours 30 minutes comes back as "2H".
    snprintf(out, size, "%dD", days);
  } else if (field[3]) {
    snprintf(out, size, "%dH", field[3]);
  } else if (field[4]) {
    snprintf(out, size, "%dM", field[4]);
  }
}
