// Push proxy jobs: their lines and the file.

#include "store/pushjobfile.h"

#include <cerrno>
#include <string>

#include "common/debuglog.h"
#include "common/text.h"
#include "platform/acct/oxelacct.h"
#include "platform/paths.h"
#include "platform/names.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"

std::string FormatWapPushJob(const char* recipient, const char* content_type, const char* application_id,
                             const char* data_hex) {
  std::string text = "[WAPPUSH]\r\n";
  AppendQueueFileLine(&text, "PhoneNumber", recipient);
  AppendQueueFileLine(&text, "ContentType", content_type);
  if (application_id && application_id[0]) AppendQueueFileLine(&text, "XWapApplicationId", application_id);
  AppendQueueFileLine(&text, "Data", data_hex);
  return text;
}

bool PushPduBodyHex(const std::string& pdu_hex, std::string* body_hex) {
  // Transaction id and PDU type, then the uintvar.
  size_t at = 4;
  uint64_t length = 0;
  for (int octets = 0;; ++octets) {
    // A uintvar has at most five octets, so a sixth is refused, and the size check comes before
    // the two digits are read.
    if (octets == 5 || at + 2 > pdu_hex.size()) return false;
    const int high = HexDigitValue(pdu_hex[at]);
    const int low = HexDigitValue(pdu_hex[at + 1]);
    at += 2;
    const unsigned octet = static_cast<unsigned>(high << 4 | low);
    // Each octet adds its low seven bits: the digits 8120 give 1 from the first octet, then 1 *
    // 128 + 32 = 160 header octets.
    length = length << 7 | (octet & 0x7F);
    if (!(octet & 0x80)) break;
  }
  // The length counts octets while the text holds two digits for each, hence the halving. Equality
  // passes and gives an empty body.
  if (length > (pdu_hex.size() - at) / 2) return false;
  *body_hex = pdu_hex.substr(at + 2 * static_cast<size_t>(length));
  return true;
}

bool WriteWapPushJob(const std::string& text, char* path_out) {
  char data[OXELACCT_PATH_SIZE] = "";
  if (!GetPrivateDataDirectory(data)) {
    DebugLog("ThreadProcessConnection", "No program-data folder for the push proxy job");
    return false;
  }
  std::string folder = std::string(data) + kPushProxyQueueFolder + "/";
  // The result is not checked here: when the folder cannot be made, creating the file fails next
  // and is logged.
  CreateFolders(folder.c_str(), false);
  // The file gets its final name after its content is flushed, so the sender cannot pick up half a
  // job.
  if (!CreateUniqueFile(path_out, folder.c_str(), "req", text.data(), text.size())) {
    DebugLogFormat("ThreadProcessConnection", "Error %d creating a push proxy job in %s", errno, folder.c_str());
    return false;
  }
  return true;
}
