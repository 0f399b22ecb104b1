// Pure readers of a modem's answers about its message storages: the
// occupancy of "AT+CPMS?", the count in the answer to a storage selection,
// whether "AT+CPMS=?" offers any storage, and the entries of a "+CMGL:"
// listing in text or PDU mode.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One group of a "+CPMS:" answer: the storage's name and its used count as
// written. Accepted when the name is two letters (an opening quote may stand
// before them) followed by a quote or the group's end.
struct StorageOccupancy {
  std::string Name;
  std::string Used;
  bool Accepted = false;
};
// The (up to three) groups of the first "+CPMS:" in reply; empty when there
// is none.
std::vector<StorageOccupancy> ReadStorageOccupancy(const char* reply);

// 1 when the answer to a storage selection says the storage holds no
// message: its "+CPMS:" value starts with "0,".
int StorageSelectionEmpty(const char* reply);

// 1 when the answer to "AT+CPMS=?" holds "+CPMS:" with no letter or digit
// behind it on its line: the modem offers no storages.
int NoStoragesOffered(const char* reply);

// One entry of a listing. A text-mode entry has its sender (at most 512
// characters, up to a quote, comma or control character) and its text (at
// most 1023 characters, trailing characters up to 0x20 removed); a PDU-mode
// entry has the next non-empty line after its head as Body.
struct ListingEntry {
  unsigned Index = 0;
  std::string Sender;
  std::string Body;
};

// The entries of a "+CMGL:" listing in order. An entry starts at "+CMGL:" at
// the reply's start or a line's start; one without an index or with an
// index already listed is left out. A text-mode text ends before a line that
// starts with "OK", "ERROR" or "+CMGL:".
std::vector<ListingEntry> ReadListing(const char* reply, bool text_mode);
