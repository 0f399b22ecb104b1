/*
 * Turns recipient text into a list of numbers and addresses, answers whether a web client may
 * connect, and ties modem references to gateway messages. Expansion cuts the text into elements;
 * one that names a readable list file is replaced by that file's members, and both kinds pass
 * through the same cleaning step into one list. Modem submissions are stored under a key built
 * from the reference and the end of the recipient, and the lookup for status reports has to
 * rebuild that key exactly. Nothing is cached here: folders and list files are looked up again for
 * each element.
 */
#include "gateway/core/addresses.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.h"
#include "gateway/core/configtables.h"
#include "store/addresses.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/names.h"

namespace {

// Longest list line that counts; the rest of a longer line is dropped.
constexpr size_t kListLineMax = 249;
// Storing and looking up both cut the recipient to this length; were they to differ, keys would no
// longer match.
constexpr size_t kModemTailLength = 8;
// Account names are at most 50 characters.
constexpr size_t kAccountNameSize = 51;

// The cast keeps bytes from 0x80 up, such as those of UTF-8 letters, from counting as negative and
// so as separators.
bool IsElementEnd(char c) {
  return c == '\0' || c == ',' || c == ';' || static_cast<unsigned char>(c) <= ' ';
}

// Adds a member or element: kept as it is when it is a dotted IPv4 address,
// else cleaned as a phone number; dropped when nothing is left.
bool AddRecipient(char* item, StringList** list, char* suffix, size_t suffix_size) {
  // Works inside the caller's buffer. An item that cleans to nothing still returns true, since
  // false stands for a failed list and ends the whole expansion.
  TrimRight(item);
  char* start = SkipBlanks(item);
  if (!IsDottedIPv4(start)) CleanPhoneNumber(start, suffix, suffix_size);
  if (*start == '\0') return true;
  return StringListAdd(list, start) != 0;
}

// Finds the folder name in dir without regard to case, or makes it (0770)
// with create. Appends the real name and "/" to *path. Returns false when
// there is no such folder.
bool EnterFolder(const char* name, bool create, std::string* path) {
  char real[256];
  if (!FindNameNoCase(path->c_str(), name, real, sizeof real)) {
    if (!create) return false;
    // EEXIST is accepted because another thread may have made the folder since the search; the
    // check at the end still refuses a plain file of that name.
    if (mkdir((*path + name).c_str(), 0770) != 0 && errno != EEXIST) return false;
    CopyBounded(real, name, sizeof real);
  }
  *path += real;
  *path += "/";
  return PathIsFolder(path->c_str());
}

// Opens the list file of the element. Returns false when there is none.
bool ReadListFile(const char* account, const char* name, std::string* content) {
  std::string folder;
  if (!GetDistributionListFolder(account, false, &folder)) return false;
  std::string file_name = std::string(name) + ".TXT";
  char real[256];
  if (file_name.size() >= sizeof real) return false;
  if (!FindNameNoCase(folder.c_str(), file_name.c_str(), real, sizeof real)) return false;
  std::string path = folder + real;
  if (!PathIsFile(path.c_str())) return false;
  return ReadWholeFile(path.c_str(), content) != 0;
}

// Adds the members of a list file's text. Returns false when memory failed.
bool AddListMembers(const std::string& content, StringList** list, char* suffix,
                    size_t suffix_size) {
  size_t pos = 0;
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    size_t len = end - pos;
    if (len > 0 && content[pos + len - 1] == '\r') --len;
    char line[kListLineMax + 1];
    // A longer line is cut here, but pos moves on by the full line, so the remainder is not taken
    // for another member.
    CopyBoundedN(line, content.data() + pos, len, sizeof line);
    pos = end + 1;
    // "4917012345678 Bob" becomes "4917012345678". Members go straight to AddRecipient and are not
    // looked up as lists, so lists cannot nest or loop.
    CutAtBlank(line);
    if (!AddRecipient(line, list, suffix, suffix_size)) return false;
  }
  return true;
}

// The last eight characters of the recipient (all of a shorter one).
const char* RecipientTail(const char* recipient) {
  const char* r = recipient ? recipient : "";
  size_t len = std::strlen(r);
  return len > kModemTailLength ? r + len - kModemTailLength : r;
}

}  // namespace

int IsClientAllowed(const char* address) {
  return IsClientAllowedByMasks(address, IPRestrictions.Allowed.Entries, IPRestrictions.Allowed.Count,
                                IPRestrictions.Blocked.Entries, IPRestrictions.Blocked.Count);
}

int IsDistributionListName(const char* element) {
  if (!element || element[0] == '\0' || element[0] == '.') return 0;
  if (std::strpbrk(element, "\\/:,;")) return 0;
  if (std::strstr(element, "..")) return 0;
  for (const char* p = element; *p; ++p) {
    if (static_cast<unsigned char>(*p) <= ' ') return 0;
  }
  return 1;
}

int GetDistributionListFolder(const char* account, bool create, std::string* folder) {
  char data[OXELACCT_PATH_SIZE];
  if (!GetProgramDataDirectory(data) || data[0] == '\0') return 0;
  // The path grows in a local string, so *folder keeps its old value on failure.
  std::string path = data;
  if (!EnterFolder(kDistributionListFolder, create, &path)) return 0;
  if (account && account[0] != '\0') {
    char safe[kAccountNameSize];
    MakePathSafeName(account, safe, sizeof safe);
    if (!EnterFolder(safe, create, &path)) return 0;
  }
  *folder = std::move(path);
  return 1;
}

int ExpandRecipientList(const char* account, const char* text, StringList** list, char* suffix,
                        size_t suffix_size) {
  const char* p = SkipWhiteSpace(text ? text : "");
  while (*p) {
    char element[kRecipientElementMax + 1];
    size_t n = 0;
    // Characters past the limit are still consumed; otherwise the end of an overlong element would
    // turn into a second recipient.
    while (!IsElementEnd(*p)) {
      if (n < kRecipientElementMax) element[n++] = *p;
      ++p;
    }
    element[n] = '\0';
    if (*p) ++p;  // the separator
    p = SkipWhiteSpace(p);

    TrimRight(element);
    if (element[0] == '\0') continue;

    // When no list file can be read, the element itself is treated as a recipient.
    std::string content;
    if (IsDistributionListName(element) && ReadListFile(account, element, &content)) {
      if (!AddListMembers(content, list, suffix, suffix_size)) return 0;
    } else if (!AddRecipient(element, list, suffix, suffix_size)) {
      return 0;
    }
  }
  return 1;
}

// Each field's decimal value is printed in hex: year 24 and month 12 start the key with "180C".
void FormatModemTimestampKey(const uint8_t fields[7], char* out, size_t out_size) {
  std::snprintf(out, out_size, "%02X%02X%02X%02X%02X%02X%02X", fields[0], fields[1], fields[2],
                fields[3], fields[4], fields[5], fields[6]);
}

int StoreModemMessageReference(const char* link, const char* modem_response, const char* gateway_id,
                               const char* account, const char* sender, const char* recipient) {
  const char* p = FindAfterNoCase(modem_response, "+CMGS:");
  if (!p) return 0;
  p = SkipBlanks(p);
  unsigned reference = 0;
  bool digits = false;
  while (*p >= '0' && *p <= '9') {
    digits = true;
    reference = reference * 10 + static_cast<unsigned>(*p - '0');
    // Checking after each digit also keeps a long digit string from overflowing.
    if (reference > 255) return 0;
    ++p;
  }
  // Zero is not stored because the lookup takes reference 0 to mean none.
  if (!digits || reference == 0) return 0;

  char id[250];
  CopyBounded(id, gateway_id, sizeof id);
  if (char* dot = std::strchr(id, '.')) *dot = '\0';
  char key[16];
  // Reference 171 and recipient 4917012345678 give "AB-12345678", at most 11 characters plus the
  // terminator.
  std::snprintf(key, sizeof key, "%02X-%s", reference, RecipientTail(recipient));
  return SMSCMessageIdAdd(link, key, id, account, sender, recipient);
}

int FindModemMessageReference(const char* link, const char* timestamp_key, int reference,
                              char* gateway_id, char* account, char* sender, char* recipient) {
  char tail[kModemTailLength + 1];
  // The recipient buffer is also an output of the lookups, so its tail is copied first and the
  // second key does not depend on what the first call leaves there.
  CopyBounded(tail, RecipientTail(recipient), sizeof tail);
  char key[SMSC_MESSAGE_ID_MAX + 1];
  if (timestamp_key && timestamp_key[0] != '\0') {
    std::snprintf(key, sizeof key, "%s-%s", timestamp_key, tail);
    if (SMSCMessageIdGet(link, key, gateway_id, account, sender, recipient)) return 1;
  }
  if (reference != 0) {
    // The mask keeps the two-digit form used when storing: 427 (0x1AB) is looked up as "AB".
    std::snprintf(key, sizeof key, "%02X-%s", static_cast<unsigned>(reference) & 0xFF, tail);
    if (SMSCMessageIdGet(link, key, gateway_id, account, sender, recipient)) return 1;
  }
  return 0;
}
