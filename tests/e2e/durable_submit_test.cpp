// Durable acceptance by the send API on the real gateway: a message answered
// "Message Submitted" is on disk under its name, even when the gateway is
// killed under load from many clients; a disk that fails the flush, or is
// full, gets an error answer and leaves no queue file behind. The failing
// disk is a preloaded stand-in (tests/e2e/faultshim) switched on by a
// trigger file once the gateway runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::RunProcess;

// Every file below a folder, as paths relative to it.
void FilesBelow(const std::string& dir, const std::string& rel, std::vector<std::string>* out) {
  for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Folders)) {
    FilesBelow(dir + "/" + name, rel + name + "/", out);
  }
  for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Files)) out->push_back(rel + name);
}

// The paths of the files below a folder, hidden ones included (ListFolder
// leaves those out, so the listing comes from find).
std::vector<std::string> AllNamesBelow(const std::string& dir) {
  testsupport::ProcessResult r = RunProcess({"find", dir, "-type", "f"}, "", 30000);
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

// LD_PRELOAD for the stand-in. A build with AddressSanitizer needs its
// runtime first in the list: the one this test program runs with.
std::string PreloadWithShim() {
  std::string list;
  std::string maps;
  testsupport::ReadFileText("/proc/self/maps", &maps);
  size_t at = maps.find("/libasan.so");
  if (at != std::string::npos) {
    size_t start = maps.rfind(' ', at) + 1;
    list = maps.substr(start, maps.find('\n', at) - start) + ":";
  }
  return list + testsupport::BinDir() + "/liboxeltestflushfault.so";
}

class DurableSubmit : public ::testing::Test {
 protected:
  std::string Url(const std::string& query = "") const {
    return "http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/" + query;
  }
  // The status line and the body of a curl request.
  std::pair<std::string, std::string> Curl(const std::string& query) {
    testsupport::ProcessResult r = RunProcess({"curl", "-s", "-i", "--max-time", "120", Url(query)}, "", 150000);
    size_t end = r.out.find("\r\n\r\n");
    std::string head = r.out.substr(0, end);
    return {head.substr(0, head.find("\r\n")), end == std::string::npos ? "" : r.out.substr(end + 4)};
  }
  HubRun hub_;
};

TEST_F(DurableSubmit, EveryMessageAnsweredSubmittedIsQueuedAfterAKillUnderLoad) {
  hub_.WriteIni();
  ASSERT_TRUE(hub_.Start());
  // The gateway's debug lines are read all along, so that it never waits
  // on a full pipe; the reader ends when the killed gateway's output closes.
  std::thread drain([this] { hub_.process_.WaitForOutput("\x01 never written", 600000); });
  testsupport::BackgroundProcess load;
  bool ready = load.Start({"python3", testsupport::PeersDir() + "/send_load.py", Url(), "24", "400", "2000"}) &&
               load.WaitForOutput("READY", 240000);
  hub_.process_.Signal(SIGKILL);
  drain.join();
  ASSERT_TRUE(ready) << load.Output();
  EXPECT_EQ(hub_.process_.Wait(60000), 128 + SIGKILL);
  ASSERT_EQ(load.Wait(120000), 0) << load.Output();

  std::set<std::string> submitted;
  std::istringstream lines(load.Output());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SUBMITTED ", 0) == 0) submitted.insert(line.substr(10));
  }
  ASSERT_GE(submitted.size(), 400u);

  // The gateway starts again on the same folder and finds them all.
  ASSERT_TRUE(hub_.Start());
  EXPECT_EQ(hub_.Stop(), 0);
  std::vector<std::string> files;
  FilesBelow(hub_.DataFile("Q"), "", &files);
  std::set<std::string> queued;
  for (const std::string& f : files) {
    // The reply names a message by its file's name.
    queued.insert(f.substr(f.rfind('/') + 1));
    // No file under a queue name is half written.
    std::string text;
    ASSERT_TRUE(testsupport::ReadFileText(hub_.DataFile("Q/" + f), &text));
    EXPECT_EQ(text.rfind("[SMS]\r\n", 0), 0u) << f;
    EXPECT_NE(text.find("\r\nPhoneNumber=+4477"), std::string::npos) << f;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << f;
  }
  for (const std::string& id : submitted) EXPECT_EQ(queued.count(id), 1u) << id;
}

TEST_F(DurableSubmit, AFailingFlushOrAFullDiskIsAnErrorAndLeavesNoFile) {
  struct {
    const char* fault;
    const char* log;
  } kCases[] = {{"fdatasync", "flushing"}, {"write", "writing the queue file"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fault);
    HubRun hub;
    hub.WriteIni("MaxQDirEntries=2\r\n");
    std::string trigger = hub.dir_.Path() + "/fault-on";
    std::vector<std::string> env = {"LD_PRELOAD=" + PreloadWithShim(), "OXEL_FAULT=" + std::string(c.fault),
                                    "OXEL_FAULT_TRIGGER=" + trigger};
    ASSERT_TRUE(hub.Start(env));
    auto curl = [&](const std::string& query) {
      testsupport::ProcessResult r =
          RunProcess({"curl", "-s", "-i", "--max-time", "120",
                      "http://127.0.0.1:" + std::to_string(hub.web_port_) + "/" + query},
                     "", 150000);
      return r.out;
    };
    ASSERT_TRUE(testsupport::WriteFileText(trigger, ""));
    std::string failed = curl("?PhoneNumber=111,222&Text=lost");
    EXPECT_EQ(failed.rfind("HTTP/1.0 500 Internal Server Error", 0), 0u) << failed;
    EXPECT_EQ(failed.find("Message Submitted"), std::string::npos) << failed;
    EXPECT_NE(failed.find("2 of 2 messages could not be queued."), std::string::npos) << failed;
    EXPECT_TRUE(hub.process_.WaitForOutput(c.log, 30000)) << hub.process_.Output();
    // Neither a queue file nor a hidden half of one is left.
    EXPECT_TRUE(AllNamesBelow(hub.DataFile("Q")).empty());
    // A list of recipients above MaxQDirEntries is one bulk job: not accepted
    // either, and dropped whole.
    std::string bulk = curl("?PhoneNumber=111,222,333&Text=lost");
    EXPECT_EQ(bulk.find("Message Submitted"), std::string::npos) << bulk;
    EXPECT_NE(bulk.find("3 of 3 messages could not be queued."), std::string::npos) << bulk;
    EXPECT_TRUE(ListFolder(hub.DataFile("BULKQ").c_str(), nullptr, EntryKind::Any).empty());
    EXPECT_TRUE(hub.process_.WaitForOutput("Error writing the bulk job for 3 recipients", 30000));

    unlink(trigger.c_str());
    std::string sent = curl("?PhoneNumber=333&Text=kept");
    EXPECT_NE(sent.find("Message Submitted"), std::string::npos) << sent;
    std::vector<std::string> files;
    FilesBelow(hub.DataFile("Q"), "", &files);
    ASSERT_EQ(files.size(), 1u);
    std::string text;
    testsupport::ReadFileText(hub.DataFile("Q/" + files[0]), &text);
    EXPECT_NE(text.find("Data=kept\r\n"), std::string::npos) << text;
    EXPECT_EQ(hub.Stop(), 0);
  }
}


// A long message is queued whole or not at all: a disk that fills up after
// the first part, or a kill between two parts, leaves no part that a link
// would send while its client was told the message failed, or was never
// answered. What a killed writer left hidden goes at the next start.
TEST_F(DurableSubmit, ALongMessageIsQueuedWholeOrNotAtAll) {
  const std::string long_text = "?PhoneNumber=444&Text=" + std::string(400, 'b');  // three parts
  {
    SCOPED_TRACE("the disk fills up after the first part");
    HubRun hub;
    hub.WriteIni();
    std::string trigger = hub.dir_.Path() + "/fault-on";
    ASSERT_TRUE(hub.Start({"LD_PRELOAD=" + PreloadWithShim(), "OXEL_FAULT=write-after-first",
                           "OXEL_FAULT_TRIGGER=" + trigger}));
    ASSERT_TRUE(testsupport::WriteFileText(trigger, ""));
    testsupport::ProcessResult r = RunProcess(
        {"curl", "-s", "-i", "--max-time", "120", "http://127.0.0.1:" + std::to_string(hub.web_port_) + "/" + long_text},
        "", 150000);
    EXPECT_EQ(r.out.rfind("HTTP/1.0 500 Internal Server Error", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("3 of 3 messages could not be queued."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("MessageID="), std::string::npos) << r.out;
    EXPECT_TRUE(AllNamesBelow(hub.DataFile("Q")).empty());
    EXPECT_EQ(hub.Stop(), 0);
  }
  {
    SCOPED_TRACE("the gateway is killed between two parts");
    HubRun hub;
    hub.WriteIni();
    std::string trigger = hub.dir_.Path() + "/fault-on";
    ASSERT_TRUE(hub.Start({"LD_PRELOAD=" + PreloadWithShim(), "OXEL_FAULT=kill-after-first",
                           "OXEL_FAULT_TRIGGER=" + trigger}));
    ASSERT_TRUE(testsupport::WriteFileText(trigger, ""));
    testsupport::ProcessResult r = RunProcess(
        {"curl", "-s", "-i", "--max-time", "120", "http://127.0.0.1:" + std::to_string(hub.web_port_) + "/" + long_text},
        "", 150000);
    EXPECT_EQ(r.out.find("Message Submitted"), std::string::npos) << r.out;
    EXPECT_EQ(hub.process_.Wait(60000), 128 + SIGKILL);
    // Only hidden halves are left, which no link sees ...
    std::vector<std::string> files;
    FilesBelow(hub.DataFile("Q"), "", &files);
    EXPECT_TRUE(files.empty()) << files.front();
    EXPECT_FALSE(AllNamesBelow(hub.DataFile("Q")).empty());
    // ... and the next start removes them.
    unlink(trigger.c_str());
    ASSERT_TRUE(hub.Start());
    EXPECT_EQ(hub.Stop(), 0);
    EXPECT_TRUE(AllNamesBelow(hub.DataFile("Q")).empty());
  }
}

}  // namespace
