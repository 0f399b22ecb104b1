// The delivery call on a fresh data folder, for the tests of its phases: the
// settings files written there and loaded, the phone and outbound route
// phases plugged in, recipient entries handed in as GWmalloc blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/heap.h"
#include "mmsc/connections/vaspworkers.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/phonenotify.h"
#include "mmsc/delivery/vaspentries.h"
#include "platform/acct/oxelacct.h"
#include "platform/db/oxeldb.h"
#include "platform/paths.h"
#include "store/queuedirs.h"
#include "store/storesettings.h"
#include "tests/support/testsupport.h"

// GWmalloc copies of the entries.
inline std::vector<char*> GwEntryBlocks(const std::vector<std::string>& entries) {
  std::vector<char*> list;
  for (const std::string& e : entries) {
    char* block = static_cast<char*>(GWmalloc(e.size() + 1));
    memcpy(block, e.c_str(), e.size() + 1);
    list.push_back(block);
  }
  return list;
}

// The entries' texts; the blocks are freed.
inline std::vector<std::string> TakeEntryTexts(std::vector<char*>& list) {
  std::vector<std::string> out;
  for (char* block : list) {
    out.push_back(block ? block : "(null)");
    GWfree(block);
  }
  list.clear();
  return out;
}

class DeliveryCallTest : public ::testing::Test {
 protected:
  static constexpr const char* kStoreName = "20261217/15/0A1B2C3D";

  void SetUp() override {
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    sqlSMSCMessageIdCloseAll();
    UsePhoneNotificationPhase();
    UseVaspEntriesPhase();
    ResetVASPQueueDirBatch();
  }
  void TearDown() override {
    SetQueueFilePublishedHook(nullptr);
    SetMmsDeliveryPhase(MmsRecipientKind::Phone, nullptr);
    SetMmsDeliveryPhase(MmsRecipientKind::ServiceProvider, nullptr);
    ResetMmsRoutingCaches();
    sqlSMSCMessageIdCloseAll();
  }
  // MMSC.INI: [MMSC] with HostName=mmsc.example.com, WebPort=8002 and
  // EnableBulkVASPQ=No, then mmsc; SMSGW.INI: [SMSGW], then smsgw.
  void WriteSettings(const std::string& mmsc, const std::string& smsgw = "") {
    ASSERT_TRUE(testsupport::WriteFileText(
        dir_.File("MMSC.INI"), "[MMSC]\r\nHostName=mmsc.example.com\r\nWebPort=8002\r\nEnableBulkVASPQ=No\r\n" + mmsc));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n" + smsgw));
    ReloadMmscSettings();
    ReloadStoreSettings();
    ResetMmsRoutingCaches();
  }
  // One delivery call of the store name above.
  int DeliverEntries(const std::vector<std::string>& entries, const std::vector<uint8_t>& pdu, const char* submitter,
                     const char* from, const char* message_id, uint32_t message_number = 7) {
    std::vector<char*> list = GwEntryBlocks(entries);
    char error[kDeliverErrorTextSize];
    int r = DeliverMMSMessage(list.data(), static_cast<int>(list.size()), submitter, from, "", "127.0.0.1", "test",
                              message_number, kStoreName, message_id, 0, 0, pdu.data(), static_cast<int>(pdu.size()),
                              nullptr, error, nullptr, nullptr);
    TakeEntryTexts(list);
    return r;
  }

  testsupport::TempDir dir_;
};
