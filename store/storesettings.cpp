#include "store/storesettings.h"

#include "common/text.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"

StoreSettings QueueStoreSettings;

void LoadStoreSettings() {
  StoreSettings s;
  char value[16384];
  SMSIniGetProfileString("SMSGW", "MaxQDirEntries", "", value, sizeof value);
  if (value[0]) {
    uint32_t n = 0;
    for (const char* p = value; *p >= '0' && *p <= '9'; ++p) n = n * 10 + static_cast<uint32_t>(*p - '0');
    s.MaxQDirEntries = n ? n : 1000000;
  }

  char prefix[100];
  SharedVolumeIniGetProfileString("SharedVolume", "MessageIDPrefix", "", prefix, sizeof prefix);
  if (!prefix[0]) SMSIniGetProfileString("SMSGW", "MessageIDPrefix", "", prefix, sizeof prefix);
  // The prefix starts every queue file name.
  if (prefix[0]) MakePathSafeName(prefix, s.MessageIDPrefix, sizeof s.MessageIDPrefix);

  SMSIniGetProfileString("SMSGW", "UseTempFileAttribute", "No", value, sizeof value);
  s.UseTempFileAttribute = ParseYesNo(value) != 0;
  SMSIniGetProfileString("SMSGW", "SeparateUserQueues", "Yes", value, sizeof value);
  s.SeparateUserQueues = ParseYesNo(value) != 0;
  QueueStoreSettings = s;
}
