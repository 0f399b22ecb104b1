// The MMSC's own small DNS client for mail delivery without a relay: the
// name servers the machine is configured with, and the MX records of a
// domain asked of one of them over UDP, following CNAME answers and
// referrals itself.
//
// An answer counts only when it comes from the asked server's address and
// port (a connected UDP socket), carries the query's identifier (from the
// system's random source) and echoes the question. Parsing never reads past
// the datagram: a name, pointer or record that reaches past it, or a chain
// of compression pointers that does not end, ends the section; what was
// found before stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mmsc/connections/dnswire.h"

// The name servers, in order: the [MMSC] NameServer entries of the current
// configuration, else the "nameserver" lines of /etc/resolv.conf. Each
// entry is "address[:port]" or a host name. Returns the number found.
int GetNameServers(std::vector<std::string>* servers);

// ---- Lookups ------------------------------------------------------------------

// Asks server ("address[:port]" or a host name; port 53 when none) for the
// MX records of domain, following a CNAME answer at the same server and
// referrals, each with depth - 1 and the same time-out, never asking one
// server for one name twice (visited holds what was asked, at most
// kMxVisitedMax entries).
// The query is sent again every 5 seconds until timeout_seconds passed
// without an answer. records gets at most min(*count, kMxRecordsMax);
// *count is set whenever an answer section was parsed. Returns 0 when MX
// records were found, 1 when none were found or no answer came, -1 when the
// domain does not exist (authoritative name error).
int QueryMXRecord(std::vector<std::string>* visited, const std::string& domain, const std::string& server,
                  MXRecord* records, int* count, int depth, uint32_t timeout_seconds);
// QueryMXRecord with a fresh visited list.
int LookupMX(const std::string& domain, const std::string& server, MXRecord* records, int* count, int depth,
             uint32_t timeout_seconds);
