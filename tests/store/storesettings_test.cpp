// The store settings read at start.

#include "store/storesettings.h"

#include "tests/store/store_fixture.h"

namespace {

class StoreSettingsTest : public StoreTest {};

TEST_F(StoreSettingsTest, DefaultsAndReadings) {
  LoadStoreSettings();
  EXPECT_EQ(QueueStoreSettings.MaxQDirEntries, 10000u);
  EXPECT_STREQ(QueueStoreSettings.MessageIDPrefix, "");
  EXPECT_FALSE(QueueStoreSettings.UseTempFileAttribute);
  EXPECT_TRUE(QueueStoreSettings.SeparateUserQueues);

  SetIni("SMSGW", "MaxQDirEntries", "250");
  SetIni("SMSGW", "MessageIDPrefix", "GW/1");
  SetIni("SMSGW", "UseTempFileAttribute", "Yes");
  SetIni("SMSGW", "SeparateUserQueues", "No");
  LoadStoreSettings();
  EXPECT_EQ(QueueStoreSettings.MaxQDirEntries, 250u);
  EXPECT_STREQ(QueueStoreSettings.MessageIDPrefix, "GW-1");  // it starts file names
  EXPECT_TRUE(QueueStoreSettings.UseTempFileAttribute);
  EXPECT_FALSE(QueueStoreSettings.SeparateUserQueues);

  for (const char* none : {"0", "many"}) {
    SetIni("SMSGW", "MaxQDirEntries", none);
    LoadStoreSettings();
    EXPECT_EQ(QueueStoreSettings.MaxQDirEntries, 1000000u) << none;
  }
}

}  // namespace
