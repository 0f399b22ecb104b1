// One modem shared by name between threads and processes: the gateway's
// modem link and its MMS retrieval, and the MMSC's MM1 route.
//
// The modem is allocated while its lock file (MODEMS/<NAME>.LCK in the data
// folder) carries an exclusive flock on the holder's own open file, so the
// kernel frees it when the holder closes it or dies. A waiter marks its
// request with a shared flock on the request file (MODEMS/<NAME>.WANT) while
// it waits; the holder sees it by failing to take that file exclusively.
// Names are compared without regard to case.
#pragma once

#include <cstdint>

struct ModemAllocation;

// Waits up to seconds for the modem (0: one try), waking when a holder lets
// go of it; gives up when *stop_flag becomes non-zero. Null when the modem
// stays busy or its files cannot be made.
ModemAllocation* AllocateModem(const char* name, uint32_t seconds, volatile int32_t* stop_flag);
// True when another activity waits for the modem.
bool ModemIsRequested(ModemAllocation* allocation);
// Gives the modem back and frees the allocation (null: nothing).
void ReleaseModem(ModemAllocation* allocation);
