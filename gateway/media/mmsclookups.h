// Two lookups of the MMSC's settings that both programs use when they route
// MMS notifications: the push proxy gateway's address, and the recipients
// notified by IP (UDP) push.
#pragma once

#include <cstddef>

// The value of [WAPPPG] URL of MMSC.INI (at most 149 characters), as the
// process first saw it: a change is taken at the next start. Empty when no
// push proxy gateway is configured.
const char* GetWAPPPGURL();

// True when [IPNotify] of MMSC.INI has a non-empty value for the recipient
// (looked up without any suffix starting "/TYPE=", without regard to case);
// the value (the IP address to push to, at most 249 characters) is copied to
// value (value_size bytes) when it is not null. The recipient is not changed.
bool LookupIPNotify(const char* recipient, char* value, size_t value_size);
