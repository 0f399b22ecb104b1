// The sequence under its lock, and the system's generator.

#include "mmsc/core/mmscrandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/clock.h"

namespace {

struct Sequence {
  std::mutex lock;
  bool seeded = false;
  uint32_t x = 0;
};

Sequence& TheSequence() {
  static auto* sequence = new Sequence;
  return *sequence;
}

}  // namespace

uint32_t NextRandom() {
  Sequence& s = TheSequence();
  std::lock_guard<std::mutex> lock(s.lock);
  if (!s.seeded) {
    s.x = static_cast<uint32_t>(ClockNowSeconds());
    s.seeded = true;
  }
  s.x = s.x * 1345u + 9876543u;
  return s.x;
}

void SeedNextRandom(uint32_t seed) {
  Sequence& s = TheSequence();
  std::lock_guard<std::mutex> lock(s.lock);
  s.x = seed;
  s.seeded = true;
}

uint32_t SecureRandom32() {
  uint32_t value = 0;
  unsigned char* p = reinterpret_cast<unsigned char*>(&value);
  size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = getrandom(p + got, sizeof value - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // The kernel's generator cannot fail once it is up; a system without
      // it cannot give a safe value, so the program stops rather than
      // hand out a guessable one.
      std::abort();
    }
  }
  return value;
}
