// The process-wide state of the SMPP library: created when the library is
// loaded, kept until it is unloaded. The library has no threads and no
// per-session object; a session's state lives in the caller's socket, the
// socket's sequence node and the socket's list of windowed submits.
//
// The locks, and what each guards:
//   the debug log's own lock (common/debuglog): rotation and writing of
//     SMPPDEBUG.LOG;
//   OptionCacheLock (smpp/options.cpp): the [SMPPOptions] cache;
//   the slot locks of SubmitSlots: each slot's list of windowed submits
//     (std::mutex objects in static storage, valid from load, so a slot lock
//     needs no creating on first use and no lock to guard that);
//   SequenceListLock: the SmppSeqNode list and the UMSGREF.DAT counters;
//   SequenceGeneratorLock: the SMPPSeqRandom generator.
// No lock is held while a callback runs or while the library waits on a
// socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "smpp/oxellink.h"

// Windowed submits are kept per socket in 256 slots, indexed by the socket
// value & 0xFF. Sockets that share a slot keep their records apart by the
// record's Socket field. A list is in submit order, chained through the
// record's LibraryNext.
inline constexpr int kSmppSubmitSlotCount = 256;

struct SmppSubmitSlot {
  AsyncSubmitRecord* Head = nullptr;
  AsyncSubmitRecord* Tail = nullptr;
  // Guards Head, Tail and the LibraryNext links of the slot's records; held
  // only for a walk or an append.
  std::mutex Lock;
};

// The next sequence number of one socket value. Nodes are created on first
// use and never freed (a new connection on the same socket value reuses its
// node), chained in one process-wide list under SequenceListLock.
struct SmppSeqNode {
  SmppSocket Socket = 0;
  uint32_t NextSequence = 0;
  SmppSeqNode* Next = nullptr;
};

struct SmppLibraryState {
  // Set by SMPPSetDebugMode; 0 at load.
  std::atomic<int> DebugMode{0};

  // The gateway's callbacks; null at load. Written at set-up, read by the
  // thread that reads a connection.
  std::atomic<SmppReceiveCallbackArgs> ReceiveCallback{nullptr};
  std::atomic<SmppServerReceiveCallbackArgs> ServerReceiveCallback{nullptr};
  std::atomic<SmppActivityCallback> ActivityCallback{nullptr};
  std::atomic<SmppServerCommitCallback> CommitCallback{nullptr};

  std::mutex SequenceListLock;
  std::mutex SequenceGeneratorLock;

  SmppSubmitSlot SubmitSlots[kSmppSubmitSlotCount];

  // Under SequenceListLock.
  SmppSeqNode* SequenceList = nullptr;
  // Under SequenceGeneratorLock: the state of the SMPPSeqRandom generator.
  uint32_t SequenceGenerator = 0;

  // [SMPP] SMPP34Server, read once per process.
  std::atomic<int> Smpp34ServerRead{0};
  std::atomic<int> Smpp34Server{0};
};

extern SmppLibraryState SmppLibrary;

// The submit slot of a socket, and its lock.
SmppSubmitSlot& GetSocketQueueSlot(SmppSocket socket);
std::mutex& GetSocketQueueLock(SmppSocket socket);

// 1 while debug mode is on.
inline bool SmppDebugMode() { return SmppLibrary.DebugMode.load(std::memory_order_relaxed) != 0; }
