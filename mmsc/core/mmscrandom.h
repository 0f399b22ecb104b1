// The MMSC's two sources of random numbers.
#pragma once

#include <cstdint>

// The next value of the process-wide sequence x = x * 1345 + 9876543
// (modulo 2^32), seeded with the current time in seconds at the first call.
// Every value comes once before the sequence repeats, so names made from it
// do not collide; it is predictable, so it is used only where distinct
// values are all that matters (file names, DNS query ids).
uint32_t NextRandom();
// Sets the sequence's current value (tests, and a program that wants a
// known start).
void SeedNextRandom(uint32_t seed);

// A value from the system's random generator, for values that guard access
// (store message names, sign-up codes). Never predictable from earlier ones.
uint32_t SecureRandom32();
