// The address-mask and preferred-routing tables built from SMSGW.INI.

#include "gateway/core/configtables.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/text.h"
#include "gateway/core/settings.h"
#include "gateway/core/store/linknames.h"

// Turns numbered and comma-separated settings into flat arrays of heap-allocated texts that other
// code can read without parsing the configuration. Both loaders first empty their tables, then
// collect the texts in vectors and copy them into new blocks, so a second load replaces the first.
// Entries keep the order of the sections and, within a section, of the key numbers or list
// positions. The tables own their texts, so pointers into them are invalid after a reload or after
// FreeConfigurationTables.
IPRestrictionLists IPRestrictions;
TextTable PreferredRouteTable;
TextTable PreferredSenderTable;

namespace {

// Values of the table keys are read into buffers of this size.
constexpr uint32_t kEntryValueSize = 151;
// A link section holds at most this many Route%u values.
constexpr uint32_t kMaxRoutesPerLink = 10000;

// From the current configuration: the tables and the threads read one
// version of SMSGW.INI.
std::string ReadValue(const char* section, const char* key) {
  // A longer value is cut to its first 150 characters, not rejected; one place of the size is left
  // for a terminator.
  return ConfigText(*CurrentGatewayConfig(), section, key).substr(0, kEntryValueSize - 1);
}

// Builds a table from the texts; when an allocation fails the table keeps the
// entries stored so far.
TextTable BuildTable(const std::vector<std::string>& texts) {
  TextTable table{nullptr, 0};
  if (texts.empty()) return table;
  table.Entries = static_cast<char**>(GWmalloc((texts.size() + 1) * sizeof(char*)));
  if (!table.Entries) return table;
  for (const std::string& text : texts) {
    char* entry = static_cast<char*>(GWmalloc(text.size() + 1));
    if (!entry) break;
    std::memcpy(entry, text.c_str(), text.size() + 1);
    // Count grows only once the text is copied, so FreeTable never meets a slot that was not
    // filled.
    table.Entries[table.Count++] = entry;
  }
  // When not even the first text could be stored, the array is given back, which keeps the rule
  // that a Count of 0 goes with null Entries.
  if (table.Count == 0) {
    GWfree(table.Entries);
    table.Entries = nullptr;
  }
  return table;
}

// Leaves the table null and zero, so freeing it again, or freeing one that was never loaded, does
// nothing.
void FreeTable(TextTable* table) {
  if (table->Entries) {
    for (uint32_t i = 0; i < table->Count; ++i) GWfree(table->Entries[i]);
    GWfree(table->Entries);
  }
  table->Entries = nullptr;
  table->Count = 0;
}

// Numbering starts at 1 and must have no gap: with Route1 and Route3 set but Route2 empty, only
// Route1 is returned. With a limit of UINT32_MAX it is the empty value, not the limit, that ends
// the loop.
std::vector<std::string> ReadNumberedKeys(const char* section, const char* key_form,
                                          uint32_t limit) {
  std::vector<std::string> values;
  for (uint32_t n = 1; n <= limit; ++n) {
    char key[32];
    std::snprintf(key, sizeof key, key_form, n);
    std::string value = ReadValue(section, key);
    if (value.empty()) break;
    values.push_back(value);
  }
  return values;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    // The casts keep bytes above 127 from turning negative where char is signed.
    if (CharToLower(static_cast<unsigned char>(text[i])) !=
        CharToLower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool IsLinkSection(const std::string& link_name) {
  static const char* const kPrefixes[] = {"HTTP - ",  "SMPP - ",    "UCP - ",    "CIMD - ",
                                          "Modem - ", "IPModem - ", "SDKLink - "};
  for (const char* prefix : kPrefixes) {
    if (StartsWithNoCase(link_name, prefix)) return true;
  }
  return false;
}

// The section names of SMSGW.INI as they stand in the file.
std::vector<std::string> SectionNames() { return CurrentGatewayConfig()->Smsgw.ini.SectionNames(); }

}  // namespace

void LoadIPRestrictionLists() {
  FreeTable(&IPRestrictions.Allowed);
  FreeTable(&IPRestrictions.Blocked);
  IPRestrictions.Allowed = BuildTable(ReadNumberedKeys("IPRestrictions", "Allowed%u", UINT32_MAX));
  IPRestrictions.Blocked = BuildTable(ReadNumberedKeys("IPRestrictions", "Blocked%u", UINT32_MAX));
}

void LoadPreferredTables() {
  FreeTable(&PreferredRouteTable);
  FreeTable(&PreferredSenderTable);
  std::vector<std::string> routes;
  std::vector<std::string> senders;
  for (const std::string& section : SectionNames()) {
    char name_buffer[512];
    SectionToLinkName(section.c_str(), name_buffer, sizeof name_buffer);
    std::string link = name_buffer;
    if (!IsLinkSection(link)) continue;
    // Only a prefix at the very start is dropped: "Modem - A" becomes "A", while "IPModem - A"
    // stays whole.
    if (StartsWithNoCase(link, "Modem - ")) link.erase(0, std::strlen("Modem - "));

    // Each value is a copy because a leading "!" is erased from it below. On link "SMPP - A",
    // "!12=34" becomes "!=12=34,SMPP - A", and "12" becomes "12,SMPP - A".
    for (std::string value : ReadNumberedKeys(section.c_str(), "Route%u", kMaxRoutesPerLink)) {
      std::string entry;
      if (value[0] == '!') {
        entry += '!';
        value.erase(0, 1);
      }
      if (value.find('=') != std::string::npos) entry += '=';
      entry += value + "," + link;
      DebugLogFormat("main", "preferred routing = %s", entry.c_str());
      routes.push_back(entry);
    }

    std::string numbers = ReadValue(section.c_str(), "PhoneNumber");
    // SenderAddress is a fallback, never merged with PhoneNumber.
    if (numbers.empty()) numbers = ReadValue(section.c_str(), "SenderAddress");
    size_t pos = 0;
    // "12, 34,,56" gives 12, 34 and 56: the blank after the comma is skipped and the empty piece
    // is dropped. A blank before a comma stays part of its number.
    while (pos < numbers.size()) {
      size_t comma = numbers.find(',', pos);
      std::string piece = numbers.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      if (!piece.empty()) {
        std::string entry = piece + "," + link;
        DebugLogFormat("main", "preferred sender = %s", entry.c_str());
        senders.push_back(entry);
      }
      if (comma == std::string::npos) break;
      pos = comma + 1;
      // Blanks and control characters after a comma belong to no number.
      while (pos < numbers.size() && static_cast<unsigned char>(numbers[pos]) <= ' ') ++pos;
    }
  }
  PreferredRouteTable = BuildTable(routes);
  PreferredSenderTable = BuildTable(senders);
}

void FreeConfigurationTables() {
  FreeTable(&IPRestrictions.Allowed);
  FreeTable(&IPRestrictions.Blocked);
  FreeTable(&PreferredRouteTable);
  FreeTable(&PreferredSenderTable);
}
