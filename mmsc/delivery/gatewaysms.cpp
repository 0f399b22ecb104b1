/*
 * Hands SMS to the gateway, over HTTP or as files in its queue folder. SendTextSMS fetches the URL
 * from GatewaySendTextURL and, on anything but a 2xx answer, writes the text of
 * FormatMmscQueuedSMS into the folder that GetGatewayQueueDir finds or makes. Segmented messages
 * take another path: CreateSARSegmentFile only opens a file, which the caller writes and queues.
 * No state is kept here; gateway settings are read from the current configuration on each call.
 */
#include "mmsc/delivery/gatewaysms.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/debuglog.h"
#include "common/heap.h"
#include "common/templates.h"
#include "common/text.h"
#include "http/httpclient.h"
#include "mmsc/core/mmscsettings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/queuefile.h"

namespace {

constexpr char kTagSendTextSMS[] = "SendTextSMS";
constexpr size_t kGatewayUrlSize = 4096;
constexpr uint32_t kGatewayFetchSeconds = 120;
constexpr int kDefaultGatewayPort = 8800;

// Success is judged by looking again, not by what CreateFolders returns, so a folder that another
// process makes at the same moment counts too.
bool MakeFolder(const std::string& folder) {
  if (PathIsFolder(folder.c_str())) return true;
  CreateFolders(folder.c_str(), false);
  return PathIsFolder(folder.c_str());
}

std::string GatewaySetting(const char* key) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  std::string value;
  config->Smsgw.ini.Find("SMSGW", key, &value);
  return value;
}

}  // namespace

int GetGatewayQueueDir(char* out, const char* queue_user, uint32_t index) {
  if (!out) return 0;
  out[0] = '\0';
  char base[kQueueFolderSize] = "";
  // QDir, else Q of the program-data folder: the store's outbound queue.
  if (!GetQueueDir(base, nullptr, 0, nullptr) || !base[0]) return 0;
  if (!MakeFolder(base)) return 0;
  std::string user;
  if (queue_user && queue_user[0]) {
    std::string mapped = queue_user;
    // Separators become "-" so that the user stays one folder name: "a/b" turns into "a-b" and not
    // a subfolder.
    for (char& c : mapped) {
      if (c == ':' || c == '/' || c == '\\') c = '-';
    }
    char safe[kQueueFolderSize];
    MakePathSafeName(mapped.c_str(), safe, sizeof safe);
    user = safe;
  }
  std::string named = std::string(base) + "MMSQ__" + user;
  std::string batched = named;
  uint32_t max_entries = MaxQDirEntriesInEffect();
  // With 1000 entries a folder, indexes 0 to 999 use the plain name and 2500 goes to "###2". A
  // limit of 0 turns batches off.
  if (max_entries > 0 && index >= max_entries) batched += "###" + std::to_string(index / max_entries);
  std::string chosen;
  // The one spare place is for the "/" added below; with the NUL the path then still fits
  // kQueueFolderSize uncut.
  if (batched.size() + 1 < kQueueFolderSize && MakeFolder(batched)) {
    chosen = batched;
  } else if (named.size() + 1 < kQueueFolderSize && MakeFolder(named)) {
    chosen = named;
  } else {
    chosen = std::string(base);
    // The base already ends with "/", which is dropped because one is added below.
    chosen.pop_back();
  }
  CopyBounded(out, (chosen + "/").c_str(), kQueueFolderSize);
  return 1;
}

int CreateSARSegmentFile(NewQueueFile* file, const char* folder, const char* recipient, uint32_t reference,
                         uint32_t count, uint32_t number) {
  if (!file || !folder || !recipient) return 0;
  // The name carries the reference's low 8 bits only.
  reference &= 0xFF;
  if (BeginSARSegmentFile(file, folder, recipient, reference, count, number, "req")) return 1;
  // Folders removed meanwhile are made again, once.
  std::string probe = std::string(folder) + "x";
  if (!CreateDirectoryPath(probe.c_str())) return 0;
  return BeginSARSegmentFile(file, folder, recipient, reference, count, number, "req");
}

std::string FormatMmscQueuedSMS(const MmscQueuedSMS& sms) {
  std::string t = "[SMS]\r\n";
  if (!sms.SubmittedBy.empty()) AppendQueueFileLine(&t, "SubmittedBy", sms.SubmittedBy.c_str());
  AppendQueueFileLine(&t, "SubmitUser", "localsystem-mmsc");
  AppendQueueFileLine(&t, "PhoneNumber", sms.PhoneNumber.c_str());
  if (!sms.Sender.empty()) AppendQueueFileLine(&t, "Sender", sms.Sender.c_str());
  if (!sms.Data.empty()) {
    // Hex goes out as it is, while a text passes through AppendQueueFileData, which escapes its
    // line breaks so that they cannot start new lines of the file.
    if (sms.Binary) {
      AppendQueueFileLine(&t, "Data", sms.Data.c_str());
    } else {
      AppendQueueFileData(&t, sms.Data.c_str());
    }
  }
  if (!sms.UDH.empty()) AppendQueueFileLine(&t, "UDH", sms.UDH.c_str());
  if (!sms.Pid.empty()) AppendQueueFileLine(&t, "pid", sms.Pid.c_str());
  if (sms.Dcs >= 0) {
    char dcs[8];
    snprintf(dcs, sizeof dcs, "%02X", static_cast<unsigned>(sms.Dcs) & 0xFF);
    AppendQueueFileLine(&t, "dcs", dcs);
  }
  if (sms.Binary) AppendQueueFileLine(&t, "Binary", "1");
  for (const std::string& option : sms.Options) {
    // The split is at the first "=", so "a=b=c" is key "a" with value "b=c"; an option without a
    // key is dropped.
    size_t eq = option.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string key = option.substr(0, eq);
    // A key can neither open a section nor carry a line break.
    if (key.find_first_of("[]\r\n") != std::string::npos) continue;
    AppendQueueFileLine(&t, key.c_str(), option.c_str() + eq + 1);
  }
  return t;
}

std::vector<std::string> QueuedSMSOptionLines(const char* options) {
  std::vector<std::string> lines;
  if (!options) return lines;
  // Each step passes one text and its NUL, and an empty text ends the walk, so the list needs a
  // further NUL after its last text. The 13 and 14 are the lengths of the prefixes.
  for (const char* p = options; *p; p += strlen(p) + 1) {
    if (strncasecmp(p, "MMWAPURLOnly=", 13) == 0 || strncasecmp(p, "MMWAPTemplate-", 14) == 0) continue;
    lines.emplace_back(p);
  }
  return lines;
}

std::string GatewaySendTextURL(const char* sender, const char* phone_number, const char* text) {
  int port = atoi(GatewaySetting("WebPort").c_str());
  // An empty or non-numeric port reads as 0 and takes the default as well.
  if (port <= 0 || port > 65535) port = kDefaultGatewayPort;
  std::string address = GatewaySetting("IPAddress");
  if (address.size() > 1023) address.resize(1023);
  if (address.empty()) address = "127.0.0.1";
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  std::vector<char> url(kGatewayUrlSize, '\0');
  std::string form = std::string("http://localsystem:") + config->Values.LocalSystemPassword + "@" + address + ":" +
                     std::to_string(port) + "/?PhoneNumber=@@PhoneNumberURL@@&Text=@@SMSTextURL@@";
  if (sender && sender[0]) form += "&Sender=@@Sender@@";
  CopyBounded(url.data(), form.c_str(), url.size());
  // Values are URL-encoded as they replace the tags, so a "&" in the text cannot begin another
  // parameter.
  ReplaceTagURLEncoded(url.data(), "@@PhoneNumberURL@@", phone_number ? phone_number : "", url.size());
  ReplaceTagURLEncoded(url.data(), "@@SMSTextURL@@", text ? text : "", url.size());
  if (sender && sender[0]) ReplaceTagURLEncoded(url.data(), "@@Sender@@", sender, url.size());
  return url.data();
}

int SendTextSMS(const char* sender, const char* phone_number, const char* text) {
  if (!phone_number || !phone_number[0]) return 0;
  std::string url = GatewaySendTextURL(sender, phone_number, text);
  char* response = nullptr;
  uint32_t header_length = 0;
  int fetched = RetrieveURL(url.c_str(), nullptr, &response, nullptr, &header_length, nullptr, 0, 1, nullptr,
                            nullptr, kGatewayFetchSeconds);
  // Stays 0 when nothing was fetched or no answer came, which leads to the queue like any status
  // outside 2xx.
  int status = 0;
  if (fetched && response) status = GetHttpStatusCode(response, nullptr);
  if (response) GWfree(response);
  if (status >= 200 && status < 300) return 1;
  DebugLog(kTagSendTextSMS, "Internal Error - Unable to connect to SMS Gateway to send message");
  // Not taken: the text waits in the gateway's queue folder instead.
  MmscQueuedSMS sms;
  sms.PhoneNumber = phone_number;
  if (sender) sms.Sender = sender;
  sms.Data = text ? text : "";
  std::string file = FormatMmscQueuedSMS(sms);
  char folder[kQueueFolderSize], path[kQueueFolderSize];
  // No queue user and index 0 select the plain "MMSQ__" folder without a batch suffix.
  if (!GetGatewayQueueDir(folder, nullptr, 0)) return 0;
  if (!CreateUniqueFile(path, folder, "req", file.data(), file.size())) {
    DebugLogFormat(kTagSendTextSMS, "Text for %s could not be queued", phone_number);
    return 0;
  }
  DebugLogFormat(kTagSendTextSMS, "Text for %s queued as %s", phone_number, path);
  return 1;
}
