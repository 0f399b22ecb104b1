/*
 * Decides by content type name whether a part is blocked, may come in by mail or suits a handset.
 * The block list is a snapshot held by ProgramConfig: ReadBlockList builds it, BlockListPath names
 * its file, and IsContentTypeBlocked polls before it looks a type up. The PDU check and the mail
 * check both go through that lookup, so they follow the same list. IsContentTypeAccepted works
 * from its caller's entries alone and does not consult the block list.
 */
#include "mmsc/delivery/blockedcontent.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include "common/debuglog.h"
#include "common/settingstable.h"
#include "common/text.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/contenttypeextension.h"
#include "mmsc/delivery/parttypes.h"
#include "platform/paths.h"

namespace {

constexpr char kCheckTag[] = "CheckMMSBlockedContent";
// A word is compared by at most this many characters.
constexpr size_t kWordMax = 1023;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The words of the list, lower case, cut at kWordMax.
struct BlockList {
  bool Read = false;  // false: no list was ever read
  std::set<std::string> Words;
};

std::mutex g_folder_mutex;
std::string g_folder;  // empty: the data folder

std::string BlockListPath() {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  return (g_folder.empty() ? std::string(DataDirectory()) : g_folder) + "MMSBLOCK.TXT";
}

// An empty file gives Read true with no words, while a file that cannot be opened on the first
// read gives Read false. IsContentTypeBlocked takes both to mean that nothing is blocked.
std::shared_ptr<const BlockList> ReadBlockList(const BlockList* before) {
  std::ifstream in(BlockListPath(), std::ios::binary);
  if (!in) {
    // The list read last stays in force.
    if (before) return std::make_shared<BlockList>(*before);
    return std::make_shared<BlockList>();
  }
  auto list = std::make_shared<BlockList>();
  list->Read = true;
  std::string word;
  char c;
  auto end_word = [&] {
    if (!word.empty()) list->Words.insert(Lower(word.substr(0, kWordMax)));
    word.clear();
  };
  while (in.get(c)) {
    // The cast keeps bytes from 128 up as word characters; where char is signed they would be
    // negative and split words.
    if (static_cast<unsigned char>(c) <= 32) {
      end_word();
    } else if (word.size() < kWordMax) {
      // Characters past the limit are dropped until the next separator, so 2000 characters in a
      // row make one entry of 1023, not two entries.
      word.push_back(c);
    }
  }
  // Keeps a last word that no separator follows.
  end_word();
  return list;
}

// Made once on first use and never freed, so it stays usable until the process ends. The path is
// given as a function, not a fixed string, because the folder can change later.
ProgramConfig<BlockList>& BlockListConfig() {
  // More than 15 seconds since the last look, not exactly 15.
  static auto* config = new ProgramConfig<BlockList>(ReadBlockList, [] { return std::vector<std::string>{BlockListPath()}; },
                                                     15001);
  return *config;
}

bool StartsWithNoCase(const char* text, const std::string& prefix) {
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (!text[i] || std::tolower(static_cast<unsigned char>(text[i])) !=
                        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

int IsContentTypeBlocked(const char* content_type) {
  if (!content_type) return 0;
  ProgramConfig<BlockList>& config = BlockListConfig();
  config.Poll();
  std::shared_ptr<const BlockList> list = config.Current();
  if (!list->Read || list->Words.empty()) return 0;
  // Words are kept by their first kWordMax characters; a longer type equals
  // none of them.
  const size_t length = strlen(content_type);
  if (length == 0 || length > kWordMax) return 0;
  return list->Words.count(Lower(content_type)) ? 1 : 0;
}

int CheckMMSBlockedContent(const uint8_t* pdu, size_t length) {
  return VisitMmsPartTypes(pdu, length,
                           [](unsigned part, const std::string& type) {
                             DebugLogFormat(kCheckTag, "body part #%u Content-Type = %s", part, type.c_str());
                             return IsContentTypeBlocked(type.c_str()) == 1;
                           })
             ? 1
             : 0;
}

int IsSMTPContentTypeAllowed(const char* content_type) {
  // The block list is asked before the fixed types, so an operator who lists image/gif keeps it
  // out of mail submissions too.
  if (!content_type || !content_type[0] || IsContentTypeBlocked(content_type)) return 0;
  static constexpr const char* kAlways[] = {"image/jpeg", "image/gif", "image/vnd.wap.wbmp", "text/plain",
                                            "application/smil"};
  for (const char* type : kAlways) {
    if (CompareTextNoCase(content_type, type) == 0) return 1;
  }
  if (HasMmsContentTypeExtension(content_type)) return 1;
  return CurrentMmscConfig()->Values.SMTPAllowAllContentTypes ? 1 : 0;
}

int IsContentTypeAccepted(const char* content_type, const char* const* accept, size_t count) {
  if (count == 0 || !accept) return 1;
  if (!content_type) content_type = "";
  for (size_t i = 0; i < count; ++i) {
    const char* entry = accept[i] ? accept[i] : "";
    if (CompareTextNoCase(content_type, entry) == 0 || entry[0] == '*') return 1;
    if (const char* star = strchr(entry, '*')) {
      if (StartsWithNoCase(content_type, std::string(entry, static_cast<size_t>(star - entry)))) return 1;
    }
  }
  return CompareTextNoCase(content_type, "text/plain") == 0 ? 1 : 0;
}

void SetMmsBlockListFolder(const std::string& folder) {
  {
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    g_folder = folder;
  }
  // Called after the lock has ended, because reading the list goes through BlockListPath, which
  // takes the same non-recursive mutex.
  BlockListConfig().Reload();
}
