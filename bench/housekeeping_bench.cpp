// The MMSC's per-minute housekeeping pass over a message store of 2000
// pending messages (expiry on, retries and non-delivery reports on but not
// yet due, so every status file is walked, read and parsed), beside the bare
// walk that opens and reads every status file once with readdir and read.
// Status files per second; the ratio of the two is the figure to read.
// Same run, same file system.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/notifyretry.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/queuedirs.h"
#include "store/storesettings.h"

namespace {

// Sizes the one store that both benchmarks share, built on the first DataFolder call. The same
// number turns iterations into status files per second on both sides and is the count the bare
// walk must find, so the three uses have to stay in step.
constexpr int kMessages = 2000;

// The static's initialiser runs once per process, so later calls only return the path. It ends
// with "/", and callers append names to it directly.
const std::string& DataFolder() {
  static std::string folder = [] {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/housekeepingbench-XXXXXX";
    char* made = mkdtemp(templ.data());
    if (!made) std::abort();
    std::string f = std::string(made) + "/";
    SetDataDirectory(made);
    std::string mmsc = f + "MMSC.INI", smsgw = f + "SMSGW.INI";
    const char mmsc_text[] =
        "[MMSC]\r\nExpireDynamicLinks=60\r\nNotifyRetryAttempts=3\r\nNotifyRetryDelay=100000\r\n"
        "NonDeliveryNotificationTimeout=100000\r\n";
    const char smsgw_text[] = "[SMSGW]\r\n";
    // The length leaves out the array's closing zero byte, which would otherwise land in the file.
    WriteFileAtomic(mmsc.c_str(), mmsc_text, sizeof mmsc_text - 1);
    WriteFileAtomic(smsgw.c_str(), smsgw_text, sizeof smsgw_text - 1);
    MMSCIniSetFilename(mmsc.c_str());
    SMSIniSetFilename(smsgw.c_str());
    ReloadMmscSettings();
    ReloadStoreSettings();
    // Taken once before the loop, so all messages share one day folder even if midnight passes
    // while they are written.
    LocalTime now = GetLocalTimeNow();
    for (int i = 0; i < kMessages; ++i) {
      char path[256];
      // The hour folder comes from i % 24: message 25 goes to folder 01 as 10000019.INI. With 2000
      // messages, folders 00 to 07 get 84 files each and the rest 83.
      std::snprintf(path, sizeof path, "%sMMSCDATA/%04u%02u%02u/%02d/%08X.INI", f.c_str(),
                    static_cast<unsigned>(now.Year), static_cast<unsigned>(now.Month),
                    static_cast<unsigned>(now.Day), i % 24, 0x10000000u + static_cast<unsigned>(i));
      char text[512];
      // The returned n becomes the write length, and snprintf returns the full length even when it
      // truncates, so the text has to stay below 512 bytes. With a four-digit year it is 386.
      int n = std::snprintf(text, sizeof text,
                            "[Message]\r\nSender=+15550001\r\nSubject=Hi\r\nDeliveryNotification=No\r\n"
                            "Created=%04u%02u%02u000000\r\n\r\n[Recipient Status]\r\n+15550002=Pending\r\n\r\n"
                            "[NotifyID]\r\n+15550002=44\r\n\r\n[NotifyPDU]\r\n+15550002=%s\r\n",
                            static_cast<unsigned>(now.Year), static_cast<unsigned>(now.Month),
                            static_cast<unsigned>(now.Day), std::string(200, 'A').c_str());
      CreateDirectoryPath(path);
      WriteFileAtomic(path, text, static_cast<size_t>(n));
    }
    return f;
  }();
  return folder;
}

void BM_MinuteHousekeepingPass(benchmark::State& state) {
  // Called for its effect alone: the store is built and the settings are loaded before timing
  // starts.
  DataFolder();
  for (auto _ : state) RunMmscMinuteHousekeeping();
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Walks day, hour and file with one nested readdir loop each. A folder that does not open counts
// as empty, and a file that does not open is passed over; both show up as a low count at the end
// of the iteration.
void BM_BareReadOfEveryStatusFile(benchmark::State& state) {
  std::string store = DataFolder() + "MMSCDATA";
  char buf[4096];
  for (auto _ : state) {
    int files = 0;
    DIR* days = opendir(store.c_str());
    while (dirent* day = days ? readdir(days) : nullptr) {
      // Leaves out "." and "..", which would lead the walk back into the store itself or its
      // parent.
      if (day->d_name[0] == '.') continue;
      std::string day_path = store + "/" + day->d_name;
      DIR* hours = opendir(day_path.c_str());
      while (dirent* hour = hours ? readdir(hours) : nullptr) {
        if (hour->d_name[0] == '.') continue;
        std::string hour_path = day_path + "/" + hour->d_name;
        DIR* d = opendir(hour_path.c_str());
        while (dirent* e = d ? readdir(d) : nullptr) {
          if (e->d_name[0] == '.') continue;
          int fd = open((hour_path + "/" + e->d_name).c_str(), O_RDONLY);
          if (fd < 0) continue;
          // Reads on until end of file or an error. A 386-byte status file takes two calls, one
          // for the data and one that returns 0.
          while (read(fd, buf, sizeof buf) > 0) {
          }
          close(fd);
          ++files;
        }
        if (d) closedir(d);
      }
      if (hours) closedir(hours);
    }
    if (days) closedir(days);
    // Each iteration must see the full store, otherwise the items figure below would count files
    // that were not read.
    if (files != kMessages) state.SkipWithError("store not as made");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

}  // namespace

// Wall-clock time is used because waiting on the file system does not show up as CPU time.
BENCHMARK(BM_MinuteHousekeepingPass)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareReadOfEveryStatusFile)->UseRealTime()->MinTime(1.0);
BENCHMARK_MAIN();
