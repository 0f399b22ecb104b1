// Day counters: the traffic of each day of the year in small binary files.
//
// Every counter file of the system has one layout, the DayCounterFile: 366
// unsigned 32-bit little-endian counters, one per day of the year, 1464 bytes,
// no header; the year is in the file's name. The statistics counters (what
// was submitted, sent, received, failed, retried, and the queue sizes) live
// in <private data>STATS/, one counter file per link and year in the private
// data folder, and the quota files of the accounts use the same layout.
//
// Counting is a memory update under a short lock; main writes the changed
// files back once a second (FlushStatsCounters) and at shutdown
// (CloseStatsCounters).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

// ---- The counter file -------------------------------------------------------

inline constexpr int kDayCounterSlots = 366;
inline constexpr size_t kDayCounterFileSize = 1464;  // 366 x 4 bytes

// The slot of a date: the days before its month plus the day of the month
// minus 1, plus 1 from March on in a year divisible by 4 (no century rule).
// 1 January is 0, 29 February 59, 1 March 59 (60 in a leap year), 31
// December 364 (365 in a leap year). A month outside 1..12 or a day outside
// 1..31 is held to the nearest valid value.
int GetDayCounterSlot(unsigned year, unsigned month, unsigned day);
int GetDayCounterSlot(const LocalTime& date);

// Reads up to 1464 bytes from the start of the open file over the counters:
// the bytes the file supplies replace the counters' bytes, the rest keep
// their value (clear the counters first to read a short file as zero-filled).
// Returns the number of bytes read (0 on a read error).
size_t ReadDayCounters(int fd, uint32_t counters[kDayCounterSlots]);
// Writes all 1464 bytes at the start of the open file. Returns 1 on success.
int WriteDayCounters(int fd, const uint32_t counters[kDayCounterSlots]);
// Opens a counter file for reading and writing, creating it (0660) when
// missing; the folder must exist. Returns the descriptor or -1.
int OpenDayCounterFile(const char* path);
// Reads a whole counter file by name into counters, zero-filled where the
// file is short. Returns 1 when the file exists and was read, 0 otherwise
// (the counters are then all 0).
int ReadDayCounterFile(const char* path, uint32_t counters[kDayCounterSlots]);

// ---- Statistics counters ----------------------------------------------------

// The gateway's statistics counters. The file of a type is
// <private data>STATS/<name>-<year>.CTR; the three queue sizes (current
// values, counted in slot 0) have no year: <private data>STATS/<name>.CTR.
enum StatsCounterType {
  SMSSUBMIT = 0,     // "SMSSUBMIT": accepted from the send API and SMPP clients
  SMSSENT = 1,       // "SMSSENT": sent by a link
  SMSRECEIVED = 2,   // "SMSRECEIVED": received by a link
  SMSFAILED = 3,     // "SMSFAILED": given up after a permanent failure
  SMSRETRY = 4,      // "SMSRETRY": failed attempts that will be retried
  MMSIN_MODEM = 5,   // "MMSIN-MODEM": MMS retrieved through modems
  SMSQSIZE = 6,      // "SMSQSIZE": outbound queue size
  SMSINQSIZE = 7,    // "SMSINQSIZE": inbound messages waiting
  SMSRCPTQSIZE = 8,  // "SMSRCPTQSIZE": receipts waiting for id resolution
};
inline constexpr int kStatsCounterTypes = 9;

// The file name of a type ("SMSSUBMIT", "MMSIN-MODEM" ...); null for a number
// outside the table.
const char* GetStatsCounterName(int type);

// At start, before any thread runs: deletes the three queue-size files and
// resets the in-memory state. The gateway then counts the files waiting in
// the queue folders into the queue sizes (CountQueuedFiles,
// queuecounts.h), so they start from what lies in the folders.
void InitStatsCounters();

// Adds n to (or takes n from) today's slot of the type (slot 0 for the queue
// sizes). Taking more than the counter holds leaves 0. The type's file is
// opened on first use (and at the first count of a new year); while it
// cannot be opened the count is lost.
void AddStatsCounter(StatsCounterType type, uint32_t n);
void SubtractStatsCounter(StatsCounterType type, uint32_t n);

// Today's value of the type as counted in memory (for the queue sizes: the
// current size). 0 while the type's file has not been opened.
uint32_t GetStatsCounter(StatsCounterType type);

// Writes every changed statistics file back, then FlushRouteCounters. Main
// calls it every second and at shutdown.
void FlushStatsCounters();
// At shutdown, after the threads have ended: flushes and closes every
// statistics file and the link counters.
void CloseStatsCounters();

// ---- Link (route) counters --------------------------------------------------

// One link's counter file of one year, kept in a list for the whole run.
struct RouteCounterFile {
  char Path[260];
  int Handle;           // -1 while closed
  int64_t LastUse;      // seconds since 1970
  int32_t UseCount;
  int32_t Dirty;
  uint32_t Counters[kDayCounterSlots];
  RouteCounterFile* Next;
};

// <private data> + the link name with every ":", "/" and "\" turned into
// "-" (and made safe as a file name) + "-<year>.CTR" with this year. Returns
// 1 when the path fit into out_size (260 holds every path handed out).
int GetRouteCounterFileName(const char* link_name, char* out, size_t out_size);

// Adds n to today's slot of the link's file of this year (the messages the
// link sent).
void AddRouteCounter(const char* link_name, uint32_t n);

// The node of the path (created, zeroed, at the head of the list when new),
// with its file opened and read when it was closed; the node's use count is
// raised. Null only when no memory could be had. Every acquire is paired
// with a ReleaseRouteCounter.
RouteCounterFile* AcquireRouteCounter(const char* path);
// Stamps the node's last use and lowers its use count (not below 0).
void ReleaseRouteCounter(RouteCounterFile* node);
// Writes every changed node back; closes the files of nodes that are not in
// use and were last used more than 300 seconds ago.
void FlushRouteCounters();
// Writes every changed node back and closes every file (shutdown).
void CloseRouteCounters();

// ---- The MMSC's counters ----------------------------------------------------

// The MMSC counts with the same files and routines: six statistics counters
// of its own in the same STATS folder (<name>-<year>.CTR, each count written
// to the file at once) and its route counters named "MMSCROUTE--" + route
// name + "-<year>.CTR". Its main calls UseMMSCCounters once, before
// InitStatsCounters; from then on GetRouteCounterFileName and AddRouteCounter
// use the MMSC's names, and InitStatsCounters neither deletes nor counts the
// gateway's queue sizes.
enum MmscCounterType {
  MMSIN_USER = 0,    // "MMSIN-USER"
  MMSIN_VASP = 1,    // "MMSIN-VASP"
  MMSOUT_MMSC = 2,   // "MMSOUT-MMSC"
  MMSOUT_VASP = 3,   // "MMSOUT-VASP"
  MMSOUT_SMTP = 4,   // "MMSOUT-SMTP"
  MMSRETRIEVED = 5,  // "MMSRETRIEVED"
};
void UseMMSCCounters();
void AddStatsCounter(MmscCounterType type, uint32_t n);
