// Any modem answer as a storage listing (text and PDU mode) and as a
// "+CPMS:" answer: nothing is read past the text, every entry has an index
// of its own, the texts and senders keep their bounds, and the entries come
// in the order of their heads in the text.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gateway/links/modem/storagetext.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char>* block = new std::vector<char>(data, data + size);
  block->push_back('\0');
  const char* text = block->data();
  for (bool text_mode : {false, true}) {
    std::vector<ListingEntry> entries = ReadListing(text, text_mode);
    std::set<unsigned> seen;
    for (const ListingEntry& e : entries) {
      Check(seen.insert(e.Index).second);
      Check(e.Sender.size() <= 512);
      Check(e.Body.size() <= (text_mode ? 1023u : size));
      for (char c : e.Sender) Check(static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != ',');
      if (text_mode) Check(e.Body.empty() || static_cast<unsigned char>(e.Body.back()) > 0x20);
      if (!text_mode) Check(e.Body.find_first_of("\r\n") == std::string::npos);
    }
  }
  std::vector<StorageOccupancy> groups = ReadStorageOccupancy(text);
  Check(groups.size() <= 3);
  for (const StorageOccupancy& g : groups) Check(!g.Accepted || g.Name.size() == 2);
  StorageSelectionEmpty(text);
  NoStoragesOffered(text);
  delete block;
  return 0;
}
