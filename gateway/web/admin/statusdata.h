// What the status pages of the administration site read: files that other
// parts of both programs write (link and route error files, day counters,
// queue folders, the markers of bound SMPP clients) and the two programs'
// shared memory blocks. Nothing is kept between calls; each reads afresh, and
// a missing or short file reads as zeros or as no error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/web/admin/statusrecords.h"
#include "platform/clock.h"

struct GatewayConfig;

// ---- Day counter sums ---------------------------------------------------------

// The sums of the counter whose files are base + "-<year>.CTR" on date: this
// year's file, and last year's when the 30 days reach into it.
CounterSums ReadDayCounterSums(const std::string& base, const LocalTime& date);

// A statistics counter of the STATS folder by its name ("SMSSENT",
// "MMSIN-USER" ...). A name holding both "SMS" and "QSIZE" is a current value
// (its file has no year; slot 0 is today's value and both sums).
CounterSums ReadStatsCounterSums(const char* counter_name);
// A link's counters (link name + "-<year>.CTR") and an MMSC route's
// ("MMSCROUTE--" + route + "-<year>.CTR"), with ":", "/" and "\" of the name
// written as "-".
CounterSums ReadLinkCounterSums(const char* link_name);
CounterSums ReadMMSCRouteCounterSums(const char* route_name);
// Slot 0 of a current-value statistics counter ("SMSQSIZE" ...).
uint32_t ReadCurrentValueCounter(const char* counter_name);

// ---- Errors, links and routes ---------------------------------------------------

// At most this many bytes of an error file are shown.
inline constexpr size_t kStatusErrorTextMax = 250;
// The first 250 bytes of the link's error file, empty when there is none.
std::string ReadSMSCLinkError(const char* link_name);
std::string ReadMMSCRouteError(const char* route_name);

// The values of [SMSGW] Modem1 to Modem201 that are set, in key order; past
// Modem201 while each next key has a value.
std::vector<std::string> ConfiguredLinkNames(const GatewayConfig& config);
// The MMSC's outbound routes from the MMSC core library's route list.
std::vector<std::string> MMSCRouteNames();

// ---- Queues -----------------------------------------------------------------------

// SMSQSIZE plus the "*.REQ" files of every "MMSQ__" sub-folder (any case) of
// the outbound queue: the MMSC's notifications, which SMSQSIZE leaves out.
uint32_t GetOutboundQueueCount();
// The "*.MMS" files directly in the VASP queue folder.
uint32_t CountVASPQueueFiles();

// ---- Bound SMPP clients -------------------------------------------------------------

// The live sessions: every "*.FLG" of SMPPData/ActiveUsers is claimed without
// waiting; a marker that a session holds is live, one that nobody holds was
// left by a session that has gone and is deleted while claimed. live_files
// (may be null) counts the live markers, named in form or not; the result
// lists those in form.
std::vector<SmppClientMarker> ScanSmppClientMarkers(uint32_t* live_files);

// ---- Shared memory ---------------------------------------------------------------

// Byte 3 of the gateway's block: an SMPP server port listens.
bool IsSmppServerListening();
// Bytes 2 and 4 of the MMSC's block: its HTTP or its SMTP port is held by
// another program. Both false when the block is not there.
struct MMSCPortErrors {
  bool Http = false;
  bool Smtp = false;
};
MMSCPortErrors ReadMMSCPortErrors();

