// A data folder with SMS-IN files for the inbound and receipt threads, and
// what the tests look at afterwards: SMS-IN, account queues and the SMSIN log.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "store/counters.h"
#include "store/trafficlog.h"
#include "gateway/links/inboundsms.h"
#include "gateway/links/inboundstore.h"
#include "platform/files.h"
#include "tests/gateway/links/links_fixture.h"

class InboundTest : public LinkRulesTest {
 protected:
  void SetUp() override {
    LinkRulesTest::SetUp();
    ResetInboundRoutingCache();
    ForgetWaitingInboundFiles();
    InitStatsCounters();
  }
  void TearDown() override {
    CloseSMSInLog();
    CloseSMSOutLog();
    CloseUserSMSLog();
    LinkRulesTest::TearDown();
  }

  // Writes SMS-IN/<name>.
  // Written whole under a hidden name, then named, as the gateway's writers
  // do: an inbound thread that is running never reads it half written.
  void Inbound(const std::string& name, const std::string& text) {
    const std::string path = Data("SMS-IN/" + name);
    const std::string hidden = path.substr(0, path.rfind('/') + 1) + ".~test-" + path.substr(path.rfind('/') + 1);
    Put(hidden, text);
    ASSERT_EQ(rename(hidden.c_str(), path.c_str()), 0) << path;
  }
  bool InSmsIn(const std::string& name) const { return PathIsFile(Data("SMS-IN/" + name).c_str()); }

  std::vector<std::string> Files(const std::string& folder, const char* pattern = "*") const {
    return ListFolder(Data(folder).c_str(), pattern, EntryKind::Files);
  }
  // The text of the only file of the folder matching the pattern.
  std::string Only(const std::string& folder, const char* pattern = "*") const {
    std::vector<std::string> files = Files(folder, pattern);
    EXPECT_EQ(files.size(), 1u) << folder << " " << pattern;
    return files.empty() ? "" : Read(Data(folder + "/" + files[0]));
  }
  void MakeReceiver(const std::string& account) { Put(Data("USERS/" + account + "/RECV.FLG"), ""); }
  // The queue files of an account, its numbered sub-folders included.
  std::vector<std::string> AccountQueue(const std::string& account) const {
    std::vector<std::string> texts;
    std::string queue = "USERS/" + account + "/Q";
    for (const std::string& f : Files(queue, "*.req")) texts.push_back(Read(Data(queue + "/" + f)));
    for (const std::string& sub : ListFolder(Data(queue).c_str(), "*", EntryKind::Folders)) {
      for (const std::string& f : Files(queue + "/" + sub, "*.req")) {
        texts.push_back(Read(Data(queue + "/" + sub + "/" + f)));
      }
    }
    return texts;
  }
  std::string SmsInLog() const {
    std::vector<std::string> logs = Files("LOGS", "SMSIN-*.LOG");
    return logs.empty() ? "" : Read(Data("LOGS/" + logs[0]));
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};
