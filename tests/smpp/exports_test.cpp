// The built liboxellink.so exports exactly the entries of smpp/oxellink.h,
// and the gateway's view of it (load by path, bind by name) works.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <set>
#include <sstream>
#include <string>

#include "smpp/oxellink.h"
#include "tests/smpp/smpptest.h"

namespace {

std::string LibraryPath() { return testsupport::BinDir() + "/liboxellink.so"; }

// The names the header declares with OXEL_EXPORT.
std::set<std::string> HeaderEntries() {
  std::string text;
  // An ASSERT cannot be used in a function that returns a value. If the header cannot be read, the
  // set comes back empty and the callers' checks run on nothing.
  EXPECT_TRUE(testsupport::ReadFileText(std::string(OXEL_SOURCE_DIR) + "/smpp/oxellink.h", &text));
  std::string code;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Preprocessor lines are left out, so that a #define of OXEL_EXPORT is not taken for a
    // declaration.
    if (line.rfind("#", 0) != 0) code += line + "\n";
  }
  // Each OXEL_EXPORT declaration: the identifier just before its "(".
  std::set<std::string> names;
  const std::string marker = "OXEL_EXPORT";
  for (size_t at = code.find(marker); at != std::string::npos; at = code.find(marker, at + 1)) {
    size_t paren = code.find('(', at);
    if (paren == std::string::npos) break;
    size_t end = paren;
    while (end > at && isspace(static_cast<unsigned char>(code[end - 1]))) --end;
    // Walks back from the parenthesis over identifier characters: in "OXEL_EXPORT int Name(" it
    // stops at the space before "Name". The bound at the marker keeps the walk inside this
    // declaration.
    size_t begin = end;
    while (begin > at && (isalnum(static_cast<unsigned char>(code[begin - 1])) || code[begin - 1] == '_')) {
      --begin;
    }
    names.insert(code.substr(begin, end - begin));
  }
  return names;
}

// The setter test compares these callbacks by address only and never calls them, so their return
// values play no part in it.
int ReceiveA(const char*, const char*, const char*, int, int, const char*, const char*, int, int,
             const char*, char*) {
  return 1;
}
int ReceiveB(const char*, const char*, const char*, int, int, const char*, const char*, int, int,
             const char*, char*) {
  return 2;
}
int ServerA(const char*, const char*, const char*, const char*, int, int, const char*, const char*,
            int, int, const char*, char*, const char*) {
  return 0;
}
int ServerB(const char*, const char*, const char*, const char*, int, int, const char*, const char*,
            int, int, const char*, char*, const char*) {
  return 8;
}
void ActivityA(SmppSocket, int) {}
void ActivityB(SmppSocket, int) {}

// Loads the library by path for each test and closes it afterwards. Function pointers taken from
// Entry are valid only while module_ is open, so they must not outlive the test body.
class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves all function references at load, so a missing one fails here with the
    // dlerror text and not at a later call. RTLD_LOCAL keeps the library's symbols out of the
    // global scope, so tests look them up through module_.
    module_ = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
  }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, so module_ may still be null.
    if (module_) dlclose(module_);
  }
  template <typename T>
  T Entry(const char* name) {
    // dlsym gives null for a name it cannot find, so callers check the pointer before they use it.
    return reinterpret_cast<T>(dlsym(module_, name));
  }
  smpptest::DataFolder data_;
  void* module_ = nullptr;
};

TEST(OxellinkExports, TheLibraryExportsExactlyTheHeadersEntries) {
  std::set<std::string> declared = HeaderEntries();
  // Every entry the gateway binds by name, plus the load entry.
  for (const char* name :
       {"DllEntryPoint", "SMPPSetDebugMode", "SMPPBind", "SMPPSubmitMessage",
        "SMPPSubmitMessageAsync", "SMPPUnbind", "SMPPConnect", "SMPPErrorText", "SMPPEnquireLink",
        "SMPPSetReceiveMessageCallback", "SMPPYield", "SMPPServerYield", "SMPPServerWaitForLogin",
        "SMPPServerAcceptLogin", "SMPPServerRejectLogin", "SMPPServerSetReceiveMessageCallback",
        "SMPPServerEnquireLink", "SMPPServerSubmitMessage", "SMPPCheckLinkStatus",
        "SMPPServerSetActivityCallback", "SMPPReceiveFromAsyncQ", "SMPPServerSetCommitCallback"}) {
    EXPECT_TRUE(declared.count(name)) << name << " is not declared in smpp/oxellink.h";
  }
  // The loop has shown that its 22 names are declared; an equal size proves that the header
  // declares no others. A new entry must be added to the list and to this count.
  EXPECT_EQ(declared.size(), 22u);

  // With these options nm lists the dynamic symbols the library itself defines and leaves out
  // those it imports.
  testsupport::ProcessResult nm =
      testsupport::RunProcess({"nm", "-D", "--defined-only", LibraryPath()});
  ASSERT_EQ(nm.exit_code, 0) << nm.err;
  std::set<std::string> exported;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A defined symbol prints as address, type and name; a line with fewer fields is skipped.
    if (fields >> address >> type >> name) exported.insert(name);
  }
  // Comparing whole sets catches both an internal symbol that leaks out and a declared entry that
  // is not exported.
  EXPECT_EQ(exported, declared);
}

TEST_F(LoadedLibrary, EveryDeclaredEntryBindsByName) {
  for (const std::string& name : HeaderEntries()) {
    EXPECT_NE(dlsym(module_, name.c_str()), nullptr) << name;
  }
  // The library's own copy of common stays inside it.
  EXPECT_EQ(dlsym(module_, "GWmalloc"), nullptr);
  EXPECT_EQ(dlsym(module_, "_Z8DebugLogPKcS0_"), nullptr);
  // A lookup through a handle also searches the libraries it depends on, so the name can be found
  // here without being an export of liboxellink.so. Equal addresses mean that the test program and
  // the library use the same function.
  EXPECT_EQ(dlsym(module_, "SMSIniGetProfileString"), dlsym(RTLD_DEFAULT, "SMSIniGetProfileString"))
      << "the account library is shared, not copied";
}

TEST_F(LoadedLibrary, EachCallbackSetterReturnsThePreviousCallback) {
  auto set_receive = Entry<SmppReceiveCallbackArgs (*)(SmppReceiveCallbackArgs)>(
      "SMPPSetReceiveMessageCallback");
  auto set_server = Entry<SmppServerReceiveCallbackArgs (*)(SmppServerReceiveCallbackArgs)>(
      "SMPPServerSetReceiveMessageCallback");
  auto set_activity =
      Entry<SmppActivityCallback (*)(SmppActivityCallback)>("SMPPServerSetActivityCallback");
  ASSERT_TRUE(set_receive && set_server && set_activity);

  EXPECT_EQ(set_receive(ReceiveA), nullptr);
  EXPECT_EQ(set_receive(ReceiveB), ReceiveA);
  EXPECT_EQ(set_receive(nullptr), ReceiveB);

  // The receive setter has already been called three times, yet this one still starts from null:
  // each kind of callback has its own slot.
  EXPECT_EQ(set_server(ServerA), nullptr);
  EXPECT_EQ(set_server(ServerB), ServerA);

  EXPECT_EQ(set_activity(ActivityA), nullptr);
  EXPECT_EQ(set_activity(ActivityB), ActivityA);
}

TEST_F(LoadedLibrary, DebugModeReturnsTheFlagAndTheReceiveQueueIsAlwaysEmpty) {
  auto set_debug = Entry<int (*)(int)>("SMPPSetDebugMode");
  auto receive_queue = Entry<int (*)(const char*)>("SMPPReceiveFromAsyncQ");
  ASSERT_TRUE(set_debug && receive_queue);
  EXPECT_EQ(set_debug(0), 0);
  // The setter returns the value just set, not the previous one as the callback setters do. The
  // last call leaves debug mode off.
  EXPECT_EQ(set_debug(7), 7);
  EXPECT_EQ(set_debug(0), 0);
  EXPECT_EQ(receive_queue("SMPP - smsc:2775"), 0);
  EXPECT_EQ(receive_queue(""), 0);
}

// On a socket that is not connected every entry gives its failure result:
// nothing is ever reported as sent or connected.
TEST(OxellinkExports, EntriesOnNoConnectionReportFailure) {
  smpptest::DataFolder data;
  int link_error = 0;
  EXPECT_EQ(SMPPConnect(-1, "SMPP - smsc:2775", "smsc", 2775), SMPP_RESULT_NO_CONNECTION);
  EXPECT_EQ(SMPPCheckLinkStatus(-1, 0, "SMPP - smsc:2775"), 0);
  SMPPYield(-1, 0, "SMPP - smsc:2775", 0x34, 0, &link_error);
  // SMPPYield reports the lost connection through this flag, which started at 0.
  EXPECT_EQ(link_error, 1);
  char data_text[] = "hello";
  char message_id[SMPP_MESSAGE_ID_SIZE] = "";
  EXPECT_EQ(SMPPSubmitMessage(-1, 0, "SMPP - smsc:2775", 0x34, "+4912345", "+4954321", 0, 0, "",
                              data_text, 0, 0, message_id, "ABCD0001", ""),
            SMPP_RESULT_SEND_ERROR);
  AsyncSubmitRecord record{};
  EXPECT_EQ(SMPPSubmitMessageAsync(-1, 0, "SMPP - smsc:2775", 0x34, "+4912345", "+4954321", 0, 0,
                                   "", data_text, 0, 0, record.MessageId, "", "", &record),
            SMPP_RESULT_SEND_ERROR);
  // The connection was found closed before anything was built: the record
  // stays the caller's, untouched.
  EXPECT_EQ(record.Status, 0);
  EXPECT_EQ(std::atomic_ref<int32_t>(record.Done).load(), 0);
  // Here 0 is the failure result, as it is for SMPPCheckLinkStatus; for SMPPConnect 0 means
  // success.
  EXPECT_EQ(SMPPServerWaitForLogin(-1, 0, 1, message_id, message_id, nullptr, nullptr, nullptr), 0);
}

}  // namespace
