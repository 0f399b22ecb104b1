#include "smpp/sequence.h"

#include <mutex>
#include <new>

#include "platform/clock.h"
#include "smpp/library.h"
#include "smpp/settings.h"

namespace {

// The socket's node, made when missing (its first value from
// InitialSequenceNumber, unless the caller sets one at once, so the
// generator is not stepped for nothing). Under SequenceListLock. Null when
// no node can be made.
SmppSeqNode* FindSequenceNode(SmppSocket socket, bool take_initial) {
  for (SmppSeqNode* node = SmppLibrary.SequenceList; node; node = node->Next) {
    if (node->Socket == socket) return node;
  }
  SmppSeqNode* node = new (std::nothrow) SmppSeqNode;
  if (!node) return nullptr;
  node->Socket = socket;
  node->NextSequence = take_initial ? InitialSequenceNumber() : 0;
  node->Next = SmppLibrary.SequenceList;
  SmppLibrary.SequenceList = node;
  return node;
}

}  // namespace

uint32_t InitialSequenceNumber() {
  if (!GetSMPPSeqRandom()) return 1;
  std::lock_guard<std::mutex> lock(SmppLibrary.SequenceGeneratorLock);
  uint32_t x = SmppLibrary.SequenceGenerator;
  x = x ? x * 1345u + 9876543u : GetTickCount32();
  SmppLibrary.SequenceGenerator = x;
  return x;
}

uint32_t NextSequenceNumber(SmppSocket socket) {
  std::lock_guard<std::mutex> lock(SmppLibrary.SequenceListLock);
  SmppSeqNode* node = FindSequenceNode(socket, true);
  if (!node) return 1;
  // The number sent is the counter's low 31 bits. A counter at 0 or at
  // 0x80000000 would give 0, which is no valid sequence number and which a
  // reader could take for a peer's unnumbered answer: such a value is passed
  // over. The stored counter never becomes 0 either.
  for (;;) {
    uint32_t value = node->NextSequence;
    node->NextSequence = value + 1 ? value + 1 : value + 2;
    uint32_t sequence = value & 0x7FFFFFFFu;
    if (sequence != 0) return sequence;
  }
}

void SetSequenceNumber(SmppSocket socket, uint32_t value) {
  std::lock_guard<std::mutex> lock(SmppLibrary.SequenceListLock);
  SmppSeqNode* node = FindSequenceNode(socket, false);
  if (node) node->NextSequence = value;
}
