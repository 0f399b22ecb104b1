/*
 * Answers two questions of MMS notification routing from the media settings. The push proxy URL is
 * copied once into a static buffer, while a recipient's push address is looked up in the version
 * current at each call.
 */
#include "gateway/media/mmsclookups.h"

#include <mutex>
#include <string>

#include "common/text.h"
#include "gateway/media/mediasettings.h"

const char* GetWAPPPGURL() {
  static char url[150];
  static std::once_flag once;
  std::call_once(once, [] { CopyBounded(url, CurrentMediaConfig()->Values.WAPPPGURL, sizeof url); });
  return url;
}

bool LookupIPNotify(const char* recipient, char* value, size_t value_size) {
  // Emptied first, so a caller that ignores a false result reads an empty string.
  if (value && value_size) value[0] = '\0';
  if (!recipient) return false;
  std::string key = recipient;
  size_t type = key.find("/TYPE=");
  if (type != std::string::npos) key.resize(type);
  // SectionMap stores the keys in lower case, so the recipient must be lowered the same way to be
  // found.
  for (char& c : key) c = static_cast<char>(CharToLower(static_cast<unsigned char>(c)));
  std::shared_ptr<const MediaConfig> config = CurrentMediaConfig();
  auto found = config->IPNotify.find(key);
  if (found == config->IPNotify.end() || found->second.empty()) return false;
  if (value && value_size) CopyBounded(value, found->second.c_str(), value_size);
  return true;
}
