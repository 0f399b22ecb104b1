/*
 * Runs one receive poll over a modem: ModemReceiveMessages builds a list of storage names in a
 * Poll, Occupancy may trim or extend it, Storages selects and lists each name, and TakeText or
 * TakePdu hand over an entry before Delete removes it. Failures travel two ways. A 0 return from
 * List, Delete or Occupancy ends the poll at once, while error_ records a bad modem answer, stops
 * further listings and is judged in Finish. Occupancy has to run before Storages, because it also
 * learns which storage is already selected.
 */
#include "gateway/links/modem/modemreceive.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/runtime.h"
#include "common/settingstable.h"
#include "common/text.h"
#include "gateway/core/accounting.h"
#include "gateway/core/settings.h"
#include "gateway/links/inboundstore.h"
#include "gateway/links/modem/modemchannel.h"
#include "gateway/links/modem/modemsettings.h"
#include "gateway/links/modem/receivedpdu.h"
#include "gateway/links/modem/receivedreading.h"
#include "gateway/links/modem/storagetext.h"
#include "platform/clock.h"
#include "store/linknames.h"
#include "store/trafficlog.h"

namespace {

constexpr const char* kTag = "ModemReceiveMessages";
// Add drops further names silently once the list holds this many.
constexpr size_t kPollListSlots = 10;
constexpr int kLogLimit = 20;

std::atomic<int> log_counter{0};

// True while the counter was below the limit; counts the line.
bool TakeLogLine() {
  // A failed exchange reloads n, so the limit is tested again before the next try. Threads of
  // several links can call this at once and the counter still stops at 20, where a plain increment
  // would run past it.
  int n = log_counter.load();
  while (n < kLogLimit) {
    if (log_counter.compare_exchange_weak(n, n + 1)) return true;
  }
  return false;
}

using MRS = ModemReceiveSettings;
// The defaults match the initialisers of ModemReceiveSettings; change both together.
const SettingRow<MRS> kReceiveRows[] = {
    {{.section = "SMSGW", .key = "DebugModemPoll", .type = SettingType::Flag, .def = "No"},
     SettingFieldOf<&MRS::DebugModemPoll>()},
    {{.key = "ReceiveTo", .type = SettingType::Text}, SettingFieldOf<&MRS::ReceiveTo>()},
    {{.key = "ProcessReadMessages", .type = SettingType::Flag, .def = "Yes"},
     SettingFieldOf<&MRS::ProcessReadMessages>()},
    {{.key = "OldPollingLogic", .type = SettingType::Flag, .def = "No"}, SettingFieldOf<&MRS::OldPollingLogic>()},
    {{.key = "AlphaSenderAddressBug", .type = SettingType::Flag, .def = "No"},
     SettingFieldOf<&MRS::AlphaSenderAddressBug>()},
};

bool Debugging() { return Settings.Debug || Runtime.Debug; }

bool SameName(const std::string& a, const std::string& b) { return CompareTextNoCase(a.c_str(), b.c_str()) == 0; }

// State of one poll. It keeps the caller's pointers and a reference to the settings, so it must
// not outlive the call that made it.
class Poll {
 public:
  Poll(ModemHandle* handle, const char* link, const char* own, char* response, uint32_t size, int32_t acknowledge,
       int32_t* last_receive, const ModemReceiveSettings& s)
      : handle_(handle), link_(link), own_(own), response_(response), size_(size), acknowledge_(acknowledge),
        last_receive_(last_receive), s_(s) {}

  // Names are compared without regard to case, so "sm" after "SM" adds nothing.
  void Add(const std::string& name) {
    if (name.empty() || list_.size() >= kPollListSlots) return;
    for (const std::string& n : list_) {
      if (SameName(n, name)) return;
    }
    // The cut bounds the selection command built in Storages: 9 characters before the name, 9 of
    // name and 2 after it make 20, which fits its 32 bytes.
    list_.push_back(name.substr(0, 9));
  }
  void Remove(const std::string& name) {
    for (size_t i = 0; i < list_.size(); ++i) {
      if (SameName(list_[i], name)) {
        list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }

  bool Send(const char* command) {
    if (s_.DebugModemPoll) DebugLogFormat(kTag, "%s", command);
    return SendModemCommand(handle_, command) == 1;
  }
  uint32_t Receive(char* buffer, uint32_t size, uint32_t seconds) {
    uint32_t n = ReceiveModemResponse(handle_, buffer, size, nullptr, nullptr, seconds, link_, own_, acknowledge_,
                                      0, last_receive_, nullptr);
    if (s_.DebugModemPoll) DebugLogFormat(kTag, "%s", buffer);
    return n;
  }

  // 0: a command could not be sent.
  int Occupancy() {
    // Silence or a reply without OK also gives 0, and the poll then ends without reaching Finish.
    if (!Send("AT+CPMS?\r")) return 0;
    std::vector<char> reply(8192);
    uint32_t n = Receive(reply.data(), static_cast<uint32_t>(reply.size()), 20);
    if (n == 0 || !ModemResponseOK(reply.data())) {
      DebugLog(kTag, "AT+CPMS?");
      DebugLog(kTag, reply.data());
      return 0;
    }
    std::vector<StorageOccupancy> groups = ReadStorageOccupancy(reply.data());
    // The first group of the reply is the storage the modem reads and deletes from at present, so
    // Storages can list it without selecting it again.
    if (!groups.empty() && groups[0].Accepted) selected_ = groups[0].Name;
    bool activity = false;
    for (const StorageOccupancy& g : groups) {
      if (!g.Accepted) continue;
      // Used is text and its first character decides: with SM at "0" and ME at "3", SM leaves the
      // list and ME joins it. A missing count is treated as occupied, so the storage is still
      // looked at.
      if (!g.Used.empty() && g.Used[0] == '0') {
        Remove(g.Name);
      } else {
        // This can bring in names the list did not start with, which is how a later poll with
        // ReceiveTo set still reaches messages in SM or ME.
        Add(g.Name);
        activity = true;
      }
    }
    if (activity) {
      DebugLog(kTag, "AT+CPMS?");
      DebugLog(kTag, reply.data());
    }
    return 1;
  }

  // 0: a command could not be sent (the poll ends with 0).
  int Delete(unsigned index) {
    char command[32];
    std::snprintf(command, sizeof command, "AT+CMGD=%u\r", index);
    if (Debugging()) DebugLogFormat(kTag, "AT+CMGD=%u\n", index);
    // An ERROR reply sets error_ but still returns 1, so the remaining entries of the current
    // listing are processed before the poll stops listing.
    if (SendModemCommand(handle_, command) != 1) return 0;
    std::vector<char> reply(8192);
    Receive(reply.data(), static_cast<uint32_t>(reply.size()), 30);
    if (Debugging() || std::strstr(reply.data(), "ERROR")) DebugLog(kTag, reply.data());
    if (std::strstr(reply.data(), "ERROR")) error_ = true;
    return 1;
  }

  // Text mode: the entry's text goes to the inbound store as it is.
  int TakeText(const ListingEntry& e, const std::string& storage) {
    if (Debugging()) {
      DebugLogFormat(kTag, "Decoding received message index %u from message storage %s", e.Index, storage.c_str());
      DebugLogFormat(kTag, "Message = %s", e.Body.c_str());
    }
    std::string sender = SafeReceivedAddress(e.Sender, 512);
    WriteSMSInLog(sender.c_str(), link_, own_, 0, 0, 0, "", e.Body.c_str(), nullptr, nullptr);
    if (Settings.AccountingExtended) {
      SMSAccountingCallback("SMSIN", "", own_, "", sender.c_str(), 0, 0, 0, "", e.Body.c_str(), 0, nullptr,
                            nullptr, nullptr, nullptr, link_, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // Storing comes before deleting, since the modem's copy is the one left when the store refuses
    // the message. That case returns 1, because a refused message is no modem failure and the next
    // entries should still be taken.
    int stored = ProcessInboundSMS(link_, sender.c_str(), own_, "", e.Body.c_str(), 0, 0, 0, 0, nullptr, nullptr);
    if (last_receive_) *last_receive_ = static_cast<int32_t>(ClockNowSeconds());
    if (!stored) {
      DebugLogFormat(kTag, "Message index %u not stored, left in message storage %s", e.Index, storage.c_str());
      return 1;
    }
    return Delete(e.Index);
  }

  int TakePdu(const ListingEntry& e, const std::string& storage) {
    if (Debugging()) {
      DebugLogFormat(kTag, "Decoding received message index %u from message storage %s", e.Index, storage.c_str());
    }
    // A body that does not start with a hex digit is no PDU; it is skipped and stays in the modem.
    // The cast is needed because isxdigit is undefined for negative char values.
    if (e.Body.empty() || !std::isxdigit(static_cast<unsigned char>(e.Body[0]))) return 1;
    if (!ProcessReceivedModemPdu(handle_, link_, own_, e.Body.c_str(), last_receive_)) {
      DebugLogFormat(kTag, "Message index %u not stored, left in message storage %s", e.Index, storage.c_str());
      return 1;
    }
    return Delete(e.Index);
  }

  // One listing of a storage; 0: a command could not be sent.
  int List(const std::string& storage, int status, bool text_mode, bool direct) {
    char command[48];
    if (text_mode) {
      std::snprintf(command, sizeof command, "AT+CMGL=\"%s\"\r", status == 0 ? "REC UNREAD" : "REC READ");
    } else {
      std::snprintf(command, sizeof command, "AT+CMGL=%d\r", status);
    }
    if (!Send(command)) return 0;
    uint32_t n = Receive(response_, size_, 30);
    // Silence is not fatal here: error_ is set and Finish decides what the poll returns.
    if (n == 0) {
      error_ = true;
      return 1;
    }
    bool listed = std::strstr(response_, "+CMGL:") != nullptr;
    // A listing counts as failed if it has no entries and no OK but does say ERROR. "+CMS ERROR:
    // 500" fails, while a reply containing 321 does not, and neither does any refusal on a link
    // set to Direct.
    bool failed = !listed && !ModemResponseOK(response_) && !direct && std::strstr(response_, "ERROR") &&
                  !std::strstr(response_, "321");
    if (listed) {
      if (Debugging()) DebugLog(kTag, response_);
    } else if (text_mode && failed && status == 0) {
      // The error is set ahead of a second attempt with another spelling of the status, and taken
      // back if that brings entries or an OK. A modem that refuses both spellings keeps it.
      error_ = true;
      if (!Send("AT+CMGL=\"UREAD\"\r")) return 0;
      // This overwrites the first reply, so ReadListing below parses the second one.
      Receive(response_, size_, 30);
      if (std::strstr(response_, "+CMGL:")) {
        if (Debugging()) DebugLog(kTag, response_);
        error_ = false;
      } else if (ModemResponseOK(response_)) {
        error_ = false;
      }
    } else if (failed && !text_mode) {
      error_ = true;
      if (TakeLogLine()) DebugLog(kTag, response_);
    }
    // The entries are copied out: deleting reuses the reader.
    std::vector<ListingEntry> entries = ReadListing(response_, text_mode);
    for (const ListingEntry& e : entries) {
      if (!(text_mode ? TakeText(e, storage) : TakePdu(e, storage))) return 0;
    }
    return 1;
  }

  // 0: a command could not be sent.
  int Storages(bool text_mode, bool direct) {
    for (const std::string& name : std::vector<std::string>(list_)) {
      // Selecting is skipped when the modem is already on this storage, which saves a command and
      // a reply wait.
      if (!SameName(name, selected_)) {
        char command[32];
        std::snprintf(command, sizeof command, "AT+CPMS=\"%s\"\r", name.c_str());
        if (!Send(command)) break;
        Receive(response_, size_, 20);
        if (!ModemResponseOK(response_)) {
          // After a refusal the current storage is taken as unknown. An empty name matches nothing
          // in the list, so the next storage is selected explicitly.
          selected_.clear();
          DebugLog(kTag, command);
          DebugLog(kTag, response_);
          continue;
        }
        selected_ = name;
        // The selection reply carries the message counts, so an empty storage is left without a
        // listing. On the first poll, where Occupancy does not run, this is the check that spares
        // the listings.
        if (!s_.OldPollingLogic && StorageSelectionEmpty(response_)) continue;
      }
      // Status 0 lists unread messages and 1 those already read. Listing a message marks it as
      // read, so the second pass is what finds messages an earlier attempt left behind. With SM
      // and ME occupied, that makes up to four listings.
      for (int status = 0; status <= (s_.ProcessReadMessages ? 1 : 0); ++status) {
        if (error_) break;
        if (!List(name, status, text_mode, direct)) return 0;
      }
    }
    return 1;
  }

  int Finish() {
    // After an error the modem is asked which storages it supports. If it offers none, the failed
    // listings were to be expected and the poll counts as good; otherwise, or without a reply, it
    // returns 0.
    if (!error_) return 1;
    if (!Send("AT+CPMS=?\r")) return 0;
    DebugLog(kTag, "AT+CPMS=?");
    std::vector<char> reply(8192);
    if (Receive(reply.data(), static_cast<uint32_t>(reply.size()), 20) == 0) return 0;
    DebugLog(kTag, reply.data());
    if (NoStoragesOffered(reply.data())) {
      if (TakeLogLine()) DebugLog(kTag, "Modem does not support polling for received messages");
      return 1;
    }
    return 0;
  }

  std::vector<std::string> list_;
  // Storage the modem is believed to be on; empty means unknown.
  std::string selected_;
  bool error_ = false;

 private:
  ModemHandle* handle_;
  const char* link_;
  const char* own_;
  char* response_;
  uint32_t size_;
  int32_t acknowledge_;
  int32_t* last_receive_;
  const ModemReceiveSettings& s_;
};

}  // namespace

void LoadModemReceiveSettings(const char* link, ModemReceiveSettings* settings) {
  // Holding the shared pointer keeps this snapshot alive until the rows are read, even if a newer
  // configuration replaces it meanwhile.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  char section[256];
  LinkNameToSection(link ? link : "", section, sizeof section);
  SettingReports reports;
  LoadSettingsRecord(kReceiveRows, {&config->Smsgw}, section, nullptr, settings,
                     &reports);
  for (const SettingReport& r : reports) DebugLog(kTag, r.Text().c_str());
}

bool ModemAlphaSenderAddressBug(const char* link) {
  ModemReceiveSettings s;
  LoadModemReceiveSettings(link, &s);
  return s.AlphaSenderAddressBug != 0;
}

int ModemReceiveMessages(ModemHandle* handle, const char* link, uint32_t poll_count, const char* own_number,
                         char* response, uint32_t response_size, int text_mode, int32_t acknowledge,
                         int32_t* last_receive, const ModemLinkSettings* settings) {
  link = link ? link : "";
  own_number = own_number ? own_number : "";
  ModemReceiveSettings s;
  LoadModemReceiveSettings(link, &s);
  // Direct is a mode and not a storage name, so it is cleared before it could be added to the list
  // and lives on in the flag alone.
  bool direct = CompareTextNoCase(s.ReceiveTo, "Direct") == 0;
  if (direct) s.ReceiveTo[0] = '\0';

  Poll poll(handle, link, own_number, response, response_size, acknowledge, last_receive, s);
  // The configured storages go in on the first poll, under OldPollingLogic, or if ReceiveTo is
  // blank. Otherwise the list starts with ReceiveTo alone, or empty for Direct, and Occupancy
  // fills it: with poll_count 5 and ReceiveTo "MT" it begins as MT.
  if (poll_count == 0 || (!s.ReceiveTo[0] && !direct) || s.OldPollingLogic) {
    bool sm = settings && settings->StorageSM;
    bool me = settings && settings->StorageME;
    if (settings && settings->StorageSR) poll.Add("SR");
    if (sm) poll.Add("SM");
    if (me) poll.Add("ME");
    // SR alone does not count as a choice of message storage, so SM and ME are still added beside
    // it.
    if (!sm && !me) {
      poll.Add("SM");
      poll.Add("ME");
    }
  }
  if (s.ReceiveTo[0]) poll.Add(s.ReceiveTo);

  if (!s.OldPollingLogic && poll_count != 0 && !poll.Occupancy()) return 0;
  if (!poll.Storages(text_mode != 0, direct)) return 0;
  return poll.Finish();
}

void ResetModemReceiveLogCounter() { log_counter.store(0); }
