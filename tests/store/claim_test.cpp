// Two real processes consuming one queue folder, as two link threads of two
// programs do, while a third keeps writing into it: every message is taken
// exactly once.

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "store/queuedirs.h"
#include "store/queuefile.h"
#include "tests/store/store_fixture.h"

namespace {

class ClaimTest : public StoreTest {};

std::vector<std::string> Lines(const std::string& path) {
  std::string text;
  testsupport::ReadFileText(path, &text);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Queues the message numbered n (its number as the recipient) into the queue
// folder or one of its account sub-folders.
void QueueMessage(const std::string& queue, int n) {
  SMSMessageRecord m{};
  std::snprintf(m.PhoneNumber, sizeof m.PhoneNumber, "%d", n);
  std::snprintf(m.Data, sizeof m.Data, "message %d", n);
  std::string text;
  FormatSMSMessageFile(m, false, &text);
  static const char* const kFolders[] = {"", "alice/", "bob/"};
  std::string folder = queue + kFolders[n % 3];
  char path[kQueueFolderSize];
  ASSERT_EQ(CreateUniqueFile(path, folder.c_str(), "req", text.data(), text.size()), 1);
}

TEST_F(ClaimTest, TwoConsumerProcessesNeverTakeOneFileTwice) {
  const int kBefore = 400, kDuring = 400;
  std::string queue = Data("Q/");
  for (int n = 0; n < kBefore; ++n) QueueMessage(queue, n);

  std::string stop = Data("stop");
  std::string out1 = Data("taken1.txt"), out2 = Data("taken2.txt");
  testsupport::BackgroundProcess a, b;
  ASSERT_TRUE(StartStoreChild(&a, "consume", {"OXEL_STORE_QUEUE=" + Data("Q"),
                                              "OXEL_STORE_STOP=" + stop, "OXEL_STORE_OUT=" + out1}));
  ASSERT_TRUE(StartStoreChild(&b, "consume", {"OXEL_STORE_QUEUE=" + Data("Q"),
                                              "OXEL_STORE_STOP=" + stop, "OXEL_STORE_OUT=" + out2}));
  // More messages while both consume.
  for (int n = kBefore; n < kBefore + kDuring; ++n) QueueMessage(queue, n);
  Put(stop, "");
  EXPECT_EQ(a.Wait(120000), 0) << a.Output();
  EXPECT_EQ(b.Wait(120000), 0) << b.Output();

  std::vector<std::string> taken1 = Lines(out1), taken2 = Lines(out2);
  std::map<std::string, int> times;
  for (const auto& t : taken1) ++times[t];
  for (const auto& t : taken2) ++times[t];
  EXPECT_EQ(times.size(), static_cast<size_t>(kBefore + kDuring));
  for (const auto& [number, count] : times) EXPECT_EQ(count, 1) << "message " << number;
  for (int n = 0; n < kBefore + kDuring; ++n) EXPECT_EQ(times.count(std::to_string(n)), 1u) << n;
}

}  // namespace
