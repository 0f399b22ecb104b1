// A stored message's status file (store/mmsstatusfile.h) read whole from
// its text, as the housekeeping jobs take it: every section with its
// key=value lines, looked up like the INI layer (names in any case, the
// first of a name wins, blanks and one pair of quotes around a value
// removed; lines without "=" are no entries), and the fourteen-digit local
// times the file holds. Pure: no file, clock or setting is read, so any
// bytes may be handed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"

// A status file larger than this is not read (no stored message has one).
inline constexpr size_t kMmsStatusTextMax = 4u << 20;

struct MmsStatusText {
  struct Section {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Entries;  // in file order
  };
  std::vector<Section> Sections;

  // The first section of the name (any case), or null.
  const Section* Find(std::string_view section) const;
  // The value of the key in the first section of that name; def when
  // missing.
  std::string Value(std::string_view section, std::string_view key, std::string_view def = "") const;
  // The entries of the first section of that name (none when missing).
  const std::vector<std::pair<std::string, std::string>>& Entries(std::string_view section) const;
};

// Parses the text (CR LF or LF lines; a NUL ends nothing and is kept as a
// character of its line).
MmsStatusText ParseMmsStatusText(std::string_view text);

// The recipients of [Recipient Status] whose value is not "Delivered" (any
// case), in file order, each once.
std::vector<std::string> UndeliveredRecipients(const MmsStatusText& status);
// True when [Recipient Status] lists no recipient that is not "Delivered".
bool AllRecipientsDelivered(const MmsStatusText& status);

// A local time written YYYYMMDDhhmmss: its first fourteen characters must be
// digits giving a real date and time (anything after them is ignored).
// False for letters, a short text, month 13, hour 24 and the like.
bool ParseStatusTime(std::string_view text, LocalTime* out);

// A decimal count: its leading digits, capped at UINT32_MAX; 0 when it
// starts with anything else.
uint32_t ParseStatusCount(std::string_view text);
