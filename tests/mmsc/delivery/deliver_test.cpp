// The delivery call on a fresh data folder: PDUs from the independent PDU
// builder, recipient classification with the phases stubbed, refusal of
// kinds nobody delivers yet, and the status tail read back by Python's
// configparser.
#include "mmsc/delivery/deliver.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/heap.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/statusfiles.h"
#include "platform/acct/oxelacct.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/storesettings.h"
#include "tests/mmsc/delivery/delivery_support.h"
#include "tests/mmsc/delivery/mms_pdu_support.h"
#include "tests/support/testsupport.h"

namespace {

// Drives DeliverMMSMessage over a temporary data folder, with stub phases plugged in for the
// recipient kinds. The fixture writes the settings files and reloads them, and Deliver hands over
// heap copies of the entries. The tests then compare the return value, the error text, what the
// stubs noted in g_ran or g_seen, and the files on disk. The stubs reach the tests through these
// globals alone, so g_ran has to be empty before a call whose phases are compared. This store name
// also decides where the status file is looked for.
const char kStoreName[] = "20261217/15/0A1B2C3D";

// Builds a PDU on the first request for its type and keeps it for later calls. The reference stays
// valid while other types are added, because std::map does not move its elements.
const std::vector<uint8_t>& Pdu(const std::string& type) {
  static std::map<std::string, std::vector<uint8_t>> built;
  auto it = built.find(type);
  if (it == built.end()) {
    std::string description = R"({"headers":[["X-Mms-Message-Type",")" + type +
                       R"("],["X-Mms-Transaction-Id","T1"],["X-Mms-MMS-Version","1.2"],["From","+15550001/TYPE=PLMN"],)"
                       R"(["To","+15550002/TYPE=PLMN"],["Content-Type","text/plain"]],"body":"6869"})";
    it = built.emplace(type, BuildMmsPdu(description, type == "m-send-req")).first;
  }
  return it->second;
}

// What the stubbed phases saw.
std::vector<std::string> g_ran;
// Makes PhonePhase return 0 after it has noted its run. SetUp puts it back to false.
bool g_fail_phase = false;

// Stands in for phone delivery and leaves the three traces the status test reads back: the message
// section, the per-recipient status entries and one stored message file. A 0 from any step is
// returned as the failure of the phase.
int PhonePhase(MmsDeliveryCall* call) {
  g_ran.push_back("phone");
  if (g_fail_phase) return 0;
  if (!WriteStatusMessageSection(call->StoreName, call->From, "Hi", "orig-1", "", "", true)) return 0;
  for (int i = 0; i < call->Count; ++i) {
    // The entries arrive with their prefix, so the status key is cut out of the text: "TO:
    // +15550002/TYPE=PLMN" gives "+15550002". Entries of another type are passed over, as the call
    // hands in its whole list, skipped D- entries included.
    const char* entry = call->Recipients[i];
    if (strstr(entry, "/TYPE=PLMN")) {
      std::string key = strchr(entry, '+') ? strchr(entry, '+') : entry;
      key.resize(key.find("/TYPE="));
      call->Status.Add(MmsStatusList::RecipientStatus, key, "Pending");
      call->Status.Add(MmsStatusList::MMSVersion, key, "1.2");
    }
  }
  // The folder is the parent of kStoreName, so the message file lands beside the status file and
  // one folder listing finds both.
  char folder[kQueueFolderSize];
  GetMMSCDataDir(folder);
  NewQueueFile* f = AddCallUniqueFile(call, (std::string(folder) + "20261217/15/").c_str(), "mms");
  if (!f) return 0;
  return WriteAll(f->File.fd, call->Pdu, call->PduSize);
}
// A stored message of its own folder per store name, for the crash test.
int StoringPhase(MmsDeliveryCall* call) {
  // Both this section and the status entry below are needed by the crash test: it reads Sender
  // from any status file it finds, and the recipient's Pending for accepted messages.
  if (!WriteStatusMessageSection(call->StoreName, call->From, "Hi", "", "", "", false)) return 0;
  call->Status.Add(MmsStatusList::RecipientStatus, "+15550002", "Pending");
  char folder[kQueueFolderSize];
  GetMMSCDataDir(folder);
  // The store name itself becomes the folder, so the crash test can demand exactly one .mms file
  // per accepted name.
  NewQueueFile* f = AddCallUniqueFile(call, (std::string(folder) + call->StoreName + "/").c_str(), "mms");
  return f && WriteAll(f->File.fd, call->Pdu, call->PduSize);
}

// What the phone phase saw of the call's working state.
struct SeenState {
  std::string URLHost;
  bool URLOnly = false;
  std::string TemplateName;
  uint32_t Counted = 0;
} g_seen;

// Copies the values out while the call is still running, since the tests have no access to the
// call object afterwards. Every run overwrites g_seen, so it holds the state of the last one.
int RecordingPhase(MmsDeliveryCall* call) {
  g_seen = {call->URLHost, call->URLOnly, call->TemplateName, call->Counted};
  return 1;
}

// Notes its run and succeeds without writing files, which is enough to check sorting and phase
// order.
int MailPhase(MmsDeliveryCall*) {
  g_ran.push_back("mail");
  return 1;
}
int VaspPhase(MmsDeliveryCall*) {
  g_ran.push_back("vasp");
  return 1;
}

// Gives each test its own data folder, settings and plugged phases. The phases, settings and
// caches are process-wide, so what a test changes has to be undone in TearDown or set anew in
// SetUp.
class DeliverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data directory and both INI paths are set before Configure, which writes those files and
    // reloads the settings. In the other order the reload could not pick up the files of this
    // test.
    ASSERT_EQ(SetDataDirectory(dir_.Path().c_str()), 1);
    MMSCIniSetFilename(dir_.File("MMSC.INI").c_str());
    SMSIniSetFilename(dir_.File("SMSGW.INI").c_str());
    sqlSMSCMessageIdCloseAll();
    Configure("", "");
    g_ran.clear();
    g_fail_phase = false;
    SetMmsDeliveryPhase(MmsRecipientKind::Phone, PhonePhase);
    SetMmsDeliveryPhase(MmsRecipientKind::Mail, MailPhase);
    SetMmsDeliveryPhase(MmsRecipientKind::ServiceProvider, VaspPhase);
  }
  void TearDown() override {
    // Goes through all kinds by number instead of naming the three set above, so a phase that a
    // single test plugs in, such as ExternalPush, does not stay for the next test.
    for (int k = 0; k < static_cast<int>(kMmsRecipientKinds); ++k) {
      SetMmsDeliveryPhase(static_cast<MmsRecipientKind>(k), nullptr);
    }
    ResetMmsRoutingCaches();
    sqlSMSCMessageIdCloseAll();
  }
  // Replaces both INI files and reloads, so a second call in a test drops what the first one set.
  // The extra text follows the HostName line directly and needs its own section header, or its
  // keys would belong to [MMSC]. An empty table leaves the routing section out altogether.
  void Configure(const std::string& extra_sections, const std::string& table) {
    std::string text = "[MMSC]\r\nHostName=mmsc.example.com\r\n" + extra_sections;
    if (!table.empty()) text += "[Outbound MMS Routing]\r\n" + table;
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("MMSC.INI"), text));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("SMSGW.INI"), "[SMSGW]\r\n"));
    ReloadMmscSettings();
    ReloadStoreSettings();
    ResetMmsRoutingCaches();
  }
  // Sets up the folder that a routing table line points to. The name must equal the key in that
  // table: "Peer=*@peer.example" goes with VASPOUT/Peer/VASP.INI, whose Protocol then decides the
  // recipient kind.
  void RouteFolder(const char* name, const std::string& ini) {
    std::string path = dir_.File(std::string("VASPOUT/") + name + "/VASP.INI");
    ASSERT_EQ(CreateFolders(path.c_str(), true), 1);
    ASSERT_TRUE(testsupport::WriteFileText(path, "[VASP]\r\n" + ini));
  }

  // One call with these entries; the entries as they stand afterwards.
  int Deliver(const std::vector<std::string>& entries, const std::string& type = "m-send-req",
              std::vector<std::string>* after = nullptr) {
    std::vector<char*> list;
    for (const std::string& e : entries) {
      // The entries are GWmalloc blocks because the call may rewrite them, even to a longer text:
      // "TO: 1234" takes 9 bytes and comes back as "TO: +447700900123/TYPE=PLMN".
      char* block = static_cast<char*>(GWmalloc(e.size() + 1));
      memcpy(block, e.c_str(), e.size() + 1);
      list.push_back(block);
    }
    const std::vector<uint8_t>& pdu = Pdu(type);
    // Emptied beforehand, so a refusal that gives no text is seen as "" and not as the text of the
    // previous call.
    error_[0] = '\0';
    int r = DeliverMMSMessage(list.data(), static_cast<int>(list.size()), "+15550001", "+15550001/TYPE=PLMN",
                              "Sender", "127.0.0.1", "test", 7, kStoreName, "id-1", 0, 0, pdu.data(),
                              static_cast<int>(pdu.size()), nullptr, error_, nullptr, nullptr);
    if (after) after->clear();
    // Reads the pointers from the list again, as the call was given the array itself. The text is
    // copied before its block is freed.
    for (char* block : list) {
      if (after) after->push_back(block);
      GWfree(block);
    }
    return r;
  }

  // For the store name above this is MMSCDATA/20261217/15/0A1B2C3D.INI below the test's folder.
  std::string StatusPath() { return dir_.File(std::string("MMSCDATA/") + kStoreName + ".INI"); }

  testsupport::TempDir dir_;
  char error_[kDeliverErrorTextSize];
};

// The recipient is the same valid phone entry throughout, so the message type alone makes the
// difference between 1 and 0.
TEST_F(DeliverTest, MessageTypeDecidesWhetherTheCallGoesOn) {
  struct Case {
    const char* type;
    int result;
  } cases[] = {{"m-send-req", 1},         {"m-retrieve-conf", 1}, {"m-delivery-ind", 1}, {"m-read-rec-ind", 1},
               {"m-notification-ind", 0}, {"m-send-conf", 0},     {"m-read-orig-ind", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Deliver({"TO: +15550002/TYPE=PLMN"}, c.type), c.result) << c.type;
  }
  // A truncated type field and no PDU at all.
  std::vector<uint8_t> cut = {0x8C};
  char* entry = static_cast<char*>(GWmalloc(32));
  strcpy(entry, "+15550002/TYPE=PLMN");
  EXPECT_EQ(DeliverMMSMessage(&entry, 1, "", "", "", "", "", 0, kStoreName, "", 0, 0, cut.data(), 1, nullptr,
                              nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(DeliverMMSMessage(&entry, 1, "", "", "", "", "", 0, kStoreName, "", 0, 0, nullptr, 0, nullptr, nullptr,
                              nullptr, nullptr),
            0);
  GWfree(entry);
}

// Covers prefixes, short codes, address types and routed mail domains in one table. A single bad
// entry refuses the whole call before a phase runs, as the cases with a good first entry show.
TEST_F(DeliverTest, RecipientsAreSortedIntoKinds) {
  // Two short codes of different length: 1234 grows when it is replaced, while 99 with its long
  // type suffix shrinks to "+4/TYPE=PLMN". In both cases the prefix and its blanks are kept.
  Configure("[ShortCode]\r\n1234=+447700900123/TYPE=PLMN\r\n99=+4/TYPE=PLMN\r\n", "Peer=*@peer.example\r\n"
            "Direct=*@direct.example\r\nSms=*@sms.example\r\n");
  RouteFolder("Peer", "Protocol=MM4\r\n");
  RouteFolder("Direct", "Protocol=Direct\r\n");
  RouteFolder("Sms", "Protocol=SMS\r\n");
  struct Case {
    std::vector<std::string> entries;
    int result;
    const char* error;
    std::vector<std::string> ran;
    // The last case expects phone, vasp, mail although its entries come as vasp, mail, phone: the
    // phases run in a fixed order, not in that of the list. The peer case shows that a routed
    // address gets "/TYPE=VASP:" and the route's name appended.
    std::vector<std::string> after;  // empty: not checked
  } cases[] = {
      {{"D-TO: +15550002/TYPE=PLMN"}, 0, "", {}, {}},
      {{}, 0, "", {}, {}},
      {{"TO: +15550002/TYPE=PLMN", "D-CC: x"}, 1, "", {"phone"}, {"TO: +15550002/TYPE=PLMN", "D-CC: x"}},
      {{"TO: 1234"}, 1, "", {"phone"}, {"TO: +447700900123/TYPE=PLMN"}},
      {{"cc:  99/TYPE=PLMN-and-more"}, 1, "", {"phone"}, {"cc:  +4/TYPE=PLMN"}},
      {{"TO: +15550002/TYPE=PLMN", "TO: +15550003/TYPE=FOO"}, 0, "Invalid Recipient: TO: +15550003/TYPE=FOO", {}, {}},
      {{"TO: +15550002/TYPE=PLMN", "BCC: +15550003/type=deny"}, 0, "Unsupported Recipient: BCC: +15550003", {}, {}},
      {{"TO: nobody"}, 0, "Invalid Recipient: TO: nobody", {}, {}},
      {{"TO: a@mail.example"}, 1, "", {"mail"}, {"TO: a@mail.example"}},
      {{"TO: a@direct.example"}, 1, "", {"mail"}, {"TO: a@direct.example"}},
      {{"TO: a@sms.example"}, 0, "Unsupported Recipient: TO: a@sms.example", {}, {}},
      {{"CC: b@peer.example"}, 1, "", {"vasp"}, {"CC: b@peer.example/TYPE=VASP:Peer"}},
      {{"+15550004/TYPE=VASP:Acme", "x@mail.example", "+15550002/TYPE=PLMN"}, 1, "", {"phone", "vasp", "mail"}, {}},
  };
  for (const Case& c : cases) {
    // The stubs only append, so without this a case would also see the phases of the one before.
    g_ran.clear();
    std::vector<std::string> after;
    // front() on an empty vector is undefined, and one case has no entries.
    std::string label = c.entries.empty() ? "(none)" : c.entries.front();
    EXPECT_EQ(Deliver(c.entries, "m-send-req", &after), c.result) << label;
    EXPECT_STREQ(error_, c.error) << label;
    EXPECT_EQ(g_ran, c.ran) << label;
    if (!c.after.empty()) {
      EXPECT_EQ(after, c.after) << label;
    }
  }
}

// The phone entry comes first and has its phase, yet neither that phase nor a status file may
// appear: the check for missing phases covers the whole list before the first one starts.
TEST_F(DeliverTest, KindsWithoutAPhaseAreRefusedBeforeAnythingIsWritten) {
  SetMmsDeliveryPhase(MmsRecipientKind::Mail, nullptr);
  EXPECT_EQ(Deliver({"TO: +15550002/TYPE=PLMN", "TO: a@mail.example"}), 0);
  EXPECT_STREQ(error_, "Mail recipients are not supported yet.");
  EXPECT_TRUE(g_ran.empty());
  EXPECT_FALSE(testsupport::FileExists(StatusPath()));

  struct Case {
    const char* entry;
    const char* error;
  } cases[] = {{"+1/TYPE=SMS::legacy", "Legacy phone recipients are not supported yet."},
               {"+1/TYPE=WAPP:card", "External push recipients are not supported yet."},
               {"+1/TYPE=SMSP", "External push recipients are not supported yet."}};
  for (const Case& c : cases) {
    EXPECT_EQ(Deliver({c.entry}), 0) << c.entry;
    EXPECT_STREQ(error_, c.error) << c.entry;
  }
  // Removing the phone phase shows that its refusal depends on the plugged phase as well, not on
  // the address type.
  SetMmsDeliveryPhase(MmsRecipientKind::Phone, nullptr);
  EXPECT_EQ(Deliver({"+1/TYPE=PLMN"}), 0);
  EXPECT_STREQ(error_, "Phone recipients are not supported yet.");
}

TEST_F(DeliverTest, StatusTailIsAppendedAndReadByConfigparser) {
  ASSERT_EQ(Deliver({"TO: +15550002/TYPE=PLMN", "CC: +15550003/TYPE=PLMN"}), 1);
  // Setting optionxform to str keeps the case of the keys, which configparser would otherwise
  // lower, and strict=False accepts repeated sections and keys. Created differs from run to run,
  // so only its form of fourteen digits is compared.
  std::string out = Python(
      "import configparser, sys\n"
      "c = configparser.ConfigParser(strict=False)\n"
      "c.optionxform = str\n"
      "c.read(sys.argv[1])\n"
      "for s in c.sections():\n"
      "  for k, v in c.items(s):\n"
      "    if k == 'Created': v = 'fourteen digits' if len(v) == 14 and v.isdigit() else v\n"
      "    print(s + '|' + k + '|' + v)\n",
      {StatusPath()});
  // Sender is the bare number although the call was given "+15550001/TYPE=PLMN", so the type
  // suffix must be gone by the time it is written.
  EXPECT_EQ(out,
            "Message|Sender|+15550001\n"
            "Message|Subject|Hi\n"
            "Message|DeliveryNotification|Yes\n"
            "Message|OriginalMessageID|orig-1\n"
            "Message|Created|fourteen digits\n"
            "Recipient Status|+15550002|Pending\n"
            "Recipient Status|+15550003|Pending\n"
            "Recipient MMS Version|+15550002|1.2\n"
            "Recipient MMS Version|+15550003|1.2\n");
  // The version comes back in its one-octet PDU form: the high bit, major 1 in the next three bits
  // and minor 2 in the low four give 0x80 + 0x10 + 0x02 = 0x92.
  EXPECT_EQ(GetRecipientMMSVersion(kStoreName, "+15550003"), 0x92);
  // The stored message file of the call is in place under its name.
  EXPECT_EQ(ListFolder(dir_.File("MMSCDATA/20261217/15").c_str(), "*.mms", EntryKind::Files).size(), 1u);
}

TEST_F(DeliverTest, AFailedPhaseLeavesNoneOfTheCallsFiles) {
  g_fail_phase = true;
  EXPECT_EQ(Deliver({"TO: +15550002/TYPE=PLMN"}), 0);
  EXPECT_FALSE(testsupport::FileExists(StatusPath()));
  // The pattern takes files of any name, so a leftover temporary file would fail the test too.
  EXPECT_TRUE(ListFolder(dir_.File("MMSCDATA/20261217/15").c_str(), "*", EntryKind::Files).empty());
}

// The repeated recipient is accepted 100000 times over, so duplicates are no reason for refusal.
// In the second list the error names one entry only.
TEST_F(DeliverTest, ManyAndLongEntriesGiveAClearResult) {
  std::vector<std::string> many(100000, "TO: +15550002/TYPE=PLMN");
  EXPECT_EQ(Deliver(many), 1);
  std::vector<std::string> lots(100000, "TO: nothing");
  EXPECT_EQ(Deliver(lots), 0);
  EXPECT_STREQ(error_, "Invalid Recipient: TO: nothing");
  // An entry of 10 KB: refused whole, its text cut to the error room.
  EXPECT_EQ(Deliver({"TO: " + std::string(10240, 'x')}), 0);
  // The text fills the buffer up to the last octet, which is left for the closing NUL.
  EXPECT_EQ(strlen(error_), kDeliverErrorTextSize - 1);
}

TEST_F(DeliverTest, URLHostOptionsAndTemplateOfTheCall) {
  // The override is keyed by the bare number, yet it must apply to a sender given with or without
  // "/TYPE=PLMN".
  Configure("[HostNameSenderOverride]\r\n+15550009=brand.example.com\r\n", "");
  SetMmsDeliveryPhase(MmsRecipientKind::Phone, RecordingPhase);
  // WAPP and SMSP entries are external push, which SetUp leaves without a phase; without this line
  // the call would be refused.
  SetMmsDeliveryPhase(MmsRecipientKind::ExternalPush, RecordingPhase);
  const std::vector<uint8_t>& pdu = Pdu("m-send-req");
  struct Case {
    const char* from;
    // The literal's own closing NUL forms the empty text that ends the list. In the second case
    // MMWAPURLOnly is first Yes and then No, and the expected false shows that the last one
    // counts.
    const char* options;  // NUL-separated, ended by an empty text
    std::string host;
    bool url_only;
  } cases[] = {{"+15550001/TYPE=PLMN", nullptr, "mmsc.example.com", false},
               {"+15550009/TYPE=PLMN", "MMWAPURLOnly=Yes\0X=1\0MMWAPURLOnly=No\0", "brand.example.com", false},
               {"+15550009", "MMWAPURLOnly=Yes\0", "brand.example.com", true}};
  for (const Case& c : cases) {
    char* entries[3];
    const char* texts[] = {"TO: +1/TYPE=WAPP:card1", "CC: +2/TYPE=SMSP:card2", "D-TO: +3/TYPE=PLMN"};
    for (int i = 0; i < 3; ++i) {
      entries[i] = static_cast<char*>(GWmalloc(strlen(texts[i]) + 1));
      strcpy(entries[i], texts[i]);
    }
    ASSERT_EQ(DeliverMMSMessage(entries, 3, "", c.from, "", "", "", 1, kStoreName, "", 0, 0, pdu.data(),
                                static_cast<int>(pdu.size()), c.options, error_, nullptr, nullptr),
              1)
        << error_;
    for (char* e : entries) GWfree(e);
    EXPECT_EQ(g_seen.URLHost, c.host) << c.from;
    EXPECT_EQ(g_seen.URLOnly, c.url_only) << c.from;
    // The template comes from the first entry, not from card2 of the second. Only two of the three
    // entries are counted, since D-TO is skipped.
    EXPECT_EQ(g_seen.TemplateName, "card1");
    EXPECT_EQ(g_seen.Counted, 2u);
  }
}

// A child process delivers without pause and reports each answer through a pipe until the parent
// kills it. Any name reported as OK must then have its status and its message on disk.
TEST_F(DeliverTest, KilledAtAnyMomentNoAcceptedMessageIsLost) {
  SetMmsDeliveryPhase(MmsRecipientKind::Phone, StoringPhase);
  const std::vector<uint8_t>& pdu = Pdu("m-send-req");
  std::vector<std::string> accepted;
  uint32_t next = 0x100;
  for (int round = 0; round < 4; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Taken before the fork, so parent and child agree on the first number of the round.
    uint32_t first = next;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      // The loop has no end of its own: the child leaves by the kill or by _exit, which skips the
      // destructors and test teardown that would remove the parent's folder.
      for (uint32_t n = first;; ++n) {
        char name[32];
        snprintf(name, sizeof name, "20261217/16/%08X", n);
        char* entry = static_cast<char*>(GWmalloc(32));
        strcpy(entry, "TO: +15550002/TYPE=PLMN");
        int r = DeliverMMSMessage(&entry, 1, "", "+15550001/TYPE=PLMN", "", "", "", n, name, "", 0, 0, pdu.data(),
                                  static_cast<int>(pdu.size()), nullptr, nullptr, nullptr, nullptr);
        GWfree(entry);
        std::string line = std::string(r ? "OK " : "NO ") + name + "\n";
        // The line is written only after the call has returned, so an OK read by the parent stands
        // for a finished delivery.
        if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
      }
    }
    // With its own write end closed, the parent reads end of file if the child dies early, and the
    // assertion below fails instead of waiting forever.
    close(fds[1]);
    // The kill comes after a different number of answers each round, while
    // the child is somewhere inside its next call.
    int wanted = 3 + round * 7;
    std::string got;
    int answers = 0;
    char buf[256];
    while (answers < wanted) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      // A read may end in the middle of a line, so the unfinished part stays in got for the next
      // read. Answers beyond the wanted number that arrive in the same read are accepted as well.
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
          ++answers;
          if (got.compare(0, 3, "OK ") == 0) accepted.push_back(got.substr(3));
          got.clear();
        } else {
          got += buf[i];
        }
      }
    }
    // SIGKILL cannot be caught, so the child gets no chance to tidy up. Waiting for it makes sure
    // that nothing is still being written when the files are examined.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    // Leaves a gap for the calls the child made after the last answer that was read, whose names
    // the parent does not know.
    next = first + 1000;
  }
  // Guards against an empty pass: if the child had answered NO throughout, the loop below would
  // have nothing to check.
  ASSERT_GE(accepted.size(), 4u);
  std::string data = dir_.File("MMSCDATA/");
  for (const std::string& name : accepted) {
    std::string status = data + name + ".INI";
    EXPECT_EQ(ReadStatusFileValue(status, "Recipient Status", "+15550002", "", 250), "Pending") << name;
    std::vector<std::string> stored = ListFolder((data + name).c_str(), "*.mms", EntryKind::Files);
    ASSERT_EQ(stored.size(), 1u) << name;
  }
  // No file under its final name is half written.
  for (const std::string& hour : {std::string("20261217/16")}) {
    // Looks at everything in the hour folder, including the message that was under way at the
    // kill. Folders hold the stored PDUs, which must match octet for octet; plain files are status
    // files and must already have their Sender.
    for (const std::string& entry : ListFolder((data + hour).c_str(), "*", EntryKind::Any)) {
      std::string path = data + hour + "/" + entry;
      if (PathIsFolder(path.c_str())) {
        for (const std::string& f : ListFolder(path.c_str(), "*", EntryKind::Files)) {
          std::string octets;
          ASSERT_TRUE(testsupport::ReadFileText(path + "/" + f, &octets));
          EXPECT_EQ(octets, std::string(pdu.begin(), pdu.end())) << f;
        }
      } else {
        EXPECT_EQ(ReadStatusFileValue(path, "Message", "Sender", "", 250), "+15550001") << entry;
      }
    }
  }
}

}  // namespace
