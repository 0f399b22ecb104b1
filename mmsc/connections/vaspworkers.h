// The workers of the MMSC's outbound routes. Every message for a service
// provider or another MMS centre waits in the VASP queue (GetVASPQBaseDir)
// as a pair <id>.MMS (the PDU) and <id>.INI ([Routing], [Recipients]). One
// outbound route is a folder VASPOUT/<route> with its VASP.INI; the starter
// keeps ThreadCount workers alive per route, each holding the lock file
// VASPQ.LCK, VASPQ1.LCK ... for its index. A worker passes over the queue,
// takes the recipients that name its route, sends them in batches of
// MaxRecips through the route's protocol branch and keeps the retry
// bookkeeping of each entry and the health of its route.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mmsc/connections/eaifroute.h"
#include "mmsc/connections/vaspretry.h"
#include "store/wspdialup.h"

struct VASPRouteSettings;

// The lock file of a route's worker: GetVASPConfigDir + "VASPOUT/" + route
// + "/VASPQ" + (index when 1 or more) + ".LCK".
std::string GetVASPQLockFileName(const char* route, uint32_t index);

// The folder a creator writes a new entry into (kQueueFolderSize bytes):
// the queue base folder, and with [MMSC] EnableBulkVASPQ (default on) a
// batch folder "%08X/" below it that takes MaxQDirEntries entries before the
// next one is begun (numbered from the time of the first call).
void GetVASPQueueDir(char* out);
// Forgets the batch number (tests).
void ResetVASPQueueDirBatch();

// The names a worker has found without a recipient for its route, so that
// later passes do not open them again; names of files that went away are
// dropped at the end of each pass.
class VaspSkipList {
 public:
  void Unmark();                      // before a pass
  bool Find(const std::string& name); // marks a hit as seen
  void Add(const std::string& name);  // names over 80 characters are not kept
  void Clean();                       // keeps the entries seen in the pass
  void Sort();                        // makes every entry searchable
  size_t Count() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, bool>> entries_;
  size_t sorted_ = 0;
};

// The pacing of one route, shared by its workers (found by the route name,
// any case).
struct VaspPacer;
VaspPacer* AcquireVASPPacer(const char* route);
void ReleaseVASPPacer(const char* route);
// Takes the route's SendLimit into the pacer ("%s Tick Delay = %u" when it
// changed).
void LoadVASPOutTickDelay(VaspPacer* pacer, const char* route, const char* send_limit);
uint32_t VaspPacerTickDelay(const VaspPacer* pacer);
// Waits for the route's next send slot (the workers of a route take turns).
void WaitVASPTick(VaspPacer* pacer);

// One worker of a route and thread index.
class VaspRouteWorker {
 public:
  VaspRouteWorker(std::string route, uint32_t index);
  ~VaspRouteWorker();
  VaspRouteWorker(const VaspRouteWorker&) = delete;
  VaspRouteWorker& operator=(const VaspRouteWorker&) = delete;

  // Takes the lock file of the route and index (exclusive, non-blocking).
  // False when another worker holds it.
  bool TakeLock();
  // One pass over the queue. False when the worker is to end (its index is
  // no longer below ThreadCount). Does nothing (and returns true) while the
  // route backs off after connection failures.
  bool RunPass();
  // Passes until the stop or the end of the worker; pauses 1 s after a pass
  // that finished something, 5 s after an idle one, and until the back-off
  // time after connection failures.
  void Run();

  // The route's health, for the tests and the status lines.
  uint32_t ConnectFailures() const { return connect_failures_; }
  uint32_t DeliveryFailures() const { return delivery_failures_; }
  bool AlertRaised() const { return alert_raised_; }
  bool SentThisPass() const { return sent_this_pass_ != 0; }
  time_t BackOffUntil() const { return back_off_until_; }
  const EaifConnection& Connection() const { return connection_; }
  // The MM1 route's modem and dial-up entry, kept between batches.
  const WspDataConnection& DataConnection() const { return data_connection_; }

 private:
  struct Entry;
  void HandleEntry(const char* base, const char* relative);
  void SendBatch(Entry& entry, size_t first, size_t last);
  void SendEaifBatch(Entry& entry, size_t first, size_t last);
  void SendMm7Batch(Entry& entry, size_t first, size_t last);  // mm7route.cpp
  void SendMm7DialectBatch(Entry& entry, size_t first, size_t last);  // mm7dialectroute.cpp
  // The outcomes shared by the MM7 route and its dialects (mm7route.cpp):
  // each recipient delivered ("OK" line, accounting, counters), or rejected
  // for good with a "Rejected" report to the sender and the failure line.
  void DeliverMm7Recipients(Entry& entry, size_t first, size_t last, uint32_t size);
  void RejectMm7Recipients(Entry& entry, size_t first, size_t last, uint32_t size, const std::string& status_text,
                           const std::string& applic, const std::string& reply_applic);
  // The sender a message goes out with, and the entry's subject text (made
  // once per entry), shared by the protocol branches.
  std::string RouteSender(const Entry& entry) const;
  void FillSubject(Entry& entry);
  void SendMm1Batch(Entry& entry, size_t first, size_t last);
  // The MM1 gateway path's data connection (DialUpProfile, UseModem); false
  // with the failure counted when it cannot be had.
  bool OpenMm1DataConnection();
  void SendMm4Batch(Entry& entry, size_t first, size_t last);  // mm4routeworker.cpp
  void SettleBatch(Entry& entry, size_t first, size_t last, const EaifAnswer& answer, bool mail_rejects,
                   uint32_t size, const std::string& applic, const std::string& reply_applic);
  void GiveUpStep(Entry& entry);
  void Tail(Entry& entry);
  void FinishRecipient(Entry& entry, size_t at);
  void LogOut(const Entry& entry, const std::string& recipient, const std::string& status, uint32_t size);

  std::string route_;
  uint32_t index_;
  int lock_fd_ = -1;
  VaspPacer* pacer_ = nullptr;
  std::shared_ptr<const VASPRouteSettings> settings_;
  VaspRetryRules rules_;
  VaspSkipList skip_;
  EaifConnection connection_;
  WspDataConnection data_connection_;
  int64_t idle_since_ = 0;
  uint32_t connect_failures_ = 0;
  uint32_t delivery_failures_ = 0;
  std::string last_error_;
  uint32_t sent_this_pass_ = 0;
  bool alert_raised_ = false;
  time_t back_off_until_ = 0;
};

// One sweep of the starter: a worker thread for every route folder (not "."
// names) and every index below its ThreadCount whose lock file nobody holds.
// Returns the number of workers started.
int SweepVaspRoutes();
// The starter thread (ThreadStartVASPQ): a sweep at once, then every 7 s
// until the stop.
void StartVaspRouteWorkers();
// Wakes every wait of the starter and the workers (after the stop flag is
// set).
void StopVaspRouteWorkers();
