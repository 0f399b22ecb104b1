// The tables that main builds from SMSGW.INI once the listening sockets are
// open: the client address masks of [IPRestrictions], and the preferred
// routes and preferred senders of the link sections. Built before any thread
// starts and read without a lock until main frees them at shutdown. Every
// block comes from GWmalloc.
#pragma once

#include <cstdint>

// An array of texts with its count; Entries is null when Count is 0. The
// array has one slot more than Count, holding null.
struct TextTable {
  char** Entries;
  uint32_t Count;
};

// [IPRestrictions] Allowed1, Allowed2, ... and Blocked1, Blocked2, ..., each
// list up to its first empty value (at most 150 characters per mask).
struct IPRestrictionLists {
  TextTable Allowed;
  TextTable Blocked;
};

extern IPRestrictionLists IPRestrictions;
// One entry per Route%u value of a link section: "!" when the value started
// with "!" (which is dropped), "=" when the value holds "=", then the value,
// "," and the link name (without a leading "Modem - ").
extern TextTable PreferredRouteTable;
// One entry per number of a link's PhoneNumber (else SenderAddress): the
// number, "," and the link name (without a leading "Modem - ").
extern TextTable PreferredSenderTable;

// Reads [IPRestrictions] into IPRestrictions. When an allocation fails the
// list keeps the entries already stored.
void LoadIPRestrictionLists();
// Walks the link sections of SMSGW.INI (those whose link name starts, in any
// case, with "HTTP - ", "SMPP - ", "UCP - ", "CIMD - ", "Modem - ",
// "IPModem - " or "SDKLink - ") and builds both preferred tables, logging each entry under
// the tag "main".
void LoadPreferredTables();
// Frees the four tables and their entries.
void FreeConfigurationTables();
