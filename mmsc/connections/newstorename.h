// The store name of a new message taken in by the MMSC (MM1 and MM7).
#pragma once

#include <cstdint>
#include <string>

// A fresh store name "YYYYMMDD/HH/XXXXXXXX" (local time): an unpredictable
// number whose message and status file do not exist yet, with the date and
// hour folders made in the message store. The number goes to *number.
// Empty when none could be had.
std::string NewMmsStoreName(uint32_t* number);
