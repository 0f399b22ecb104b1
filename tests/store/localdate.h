// A local calendar time for the fake clock of the store tests.
#pragma once

#include <cstdint>

#include "platform/clock.h"

inline LocalTime LocalDate(unsigned year, unsigned month, unsigned day, unsigned hour = 12,
                           unsigned minute = 0, unsigned second = 0) {
  LocalTime t{};
  t.Year = static_cast<uint16_t>(year);
  t.Month = static_cast<uint16_t>(month);
  t.Day = static_cast<uint16_t>(day);
  t.Hour = static_cast<uint16_t>(hour);
  t.Minute = static_cast<uint16_t>(minute);
  t.Second = static_cast<uint16_t>(second);
  return t;
}
