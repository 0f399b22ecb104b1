// The binders of the six outside libraries, against stand-in libraries that
// the tests build (complete, without the optional entries, without a required
// one, and a file that is not a library) and against our TLS and SQL store
// libraries.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/sockets.h"
#include "store/binders.h"
#include "platform/modules.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFileText;

// The Fake... entries of a stand-in library: the same module, so the same
// state as the binder's copy.
struct FakeLink {
  void* module = nullptr;
  void* debug_mode = nullptr;
  void* receive = nullptr;
  void* activity = nullptr;
  // The three entries are looked up by name and their addresses written into the fields. The error
  // text stays local, so a caller learns of a failed load only from a null module and must check
  // that first.
  explicit FakeLink(const char* name) {
    const ModuleEntry entries[] = {{"FakeLinkDebugMode", &debug_mode, true},
                                   {"FakeLinkReceiveCallback", &receive, true},
                                   {"FakeLinkActivityCallback", &activity, true}};
    char error[256];
    module = LoadModuleByName(name, entries, 3, error, sizeof error);
  }
  ~FakeLink() { UnloadModule(module); }
  // The address is cast back to the entry's real signature and called unchecked, so this and the
  // two getters below may be used only once module is known to be non-null.
  int32_t DebugMode() const { return reinterpret_cast<int32_t (*)()>(debug_mode)(); }
  void* Receive() const { return reinterpret_cast<void* (*)()>(receive)(); }
  void* Activity() const { return reinterpret_cast<void* (*)()>(activity)(); }
};

using ReceiveCallback = int (*)(int, const char*);
using ActivityCallback = void (*)(int, int);
// Neither callback is expected to run. The tests only compare their addresses with the ones the
// library recorded.
int TestReceive(int, const char*) { return 0; }
void TestActivity(int, int) {}

// What a binder has loaded, or failed to load, is kept for the whole process, so the fixture
// clears it on both sides of a test and gives each test its own data folder.
class Binders : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetOutsideLibrariesForTest();
    // The last argument makes setenv overwrite, so a folder set by an earlier test does not stay
    // in force.
    setenv("OXEL_DATA", data_.Path().c_str(), 1);
  }
  void TearDown() override {
    // A null name ends the replacement and brings the usual library back. The cast relies on the
    // OutsideLibrary values running from 0 to kOutsideLibraryCount - 1 without gaps.
    for (size_t i = 0; i < kOutsideLibraryCount; ++i) {
      SetOutsideLibraryModuleForTest(static_cast<OutsideLibrary>(i), nullptr);
    }
    ResetOutsideLibrariesForTest();
  }
  // Each call writes the same SMSGW.INI in the test's folder, so a loop over cases must write its
  // text just before reading the ports.
  std::string Ini(const std::string& text) {
    std::string path = data_.File("SMSGW.INI");
    WriteFileText(path, text);
    return path;
  }
  TempDir data_;
};

// The k... constants index these arrays, so an entry moved or inserted without its constant would
// make a binder use the wrong address. The counts and the first and last names catch such a shift.
TEST_F(Binders, EntryListsKeepTheirOrderAndRequiredEntries) {
  struct Case {
    const char* library;
    const LibraryEntryName* names;
    size_t count, required;
    const char *first, *last;
  } cases[] = {
      {"oxellink", kOxellinkEntryNames, kOxellinkEntryCount, 18, "SMPPSetDebugMode", "SMPPServerSetCommitCallback"},
      {"oxelemi", kOxelemiEntryNames, kOxelemiEntryCount, 9, "UCPSetDebugMode", "UCPSetSubmitResultCallback"},
      {"oxelnk", kOxelnkEntryNames, kOxelnkEntryCount, 9, "CIMDSetDebugMode", "CIMDLogout"},
      {"oxeltls", kOxeltlsEntryNames, kOxeltlsEntryCount, 12, "sslInitSession", "sslInitSessionHost"},
      {"oxelwsp", kOxelwspEntryNames, kOxelwspEntryCount, 11, "WSPRasDial", "ModemReset"},
      {"oxeldb", kOxeldbEntryNames, kOxeldbEntryCount, 17, "sqlSMSCMessageIdGet2", "sqlShortURLCleanUp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    size_t required = 0;
    // A bool adds as 0 or 1, so the sum is the number of required entries.
    for (size_t i = 0; i < c.count; ++i) required += c.names[i].required;
    EXPECT_EQ(required, c.required);
    EXPECT_STREQ(c.names[0].name, c.first);
    EXPECT_STREQ(c.names[c.count - 1].name, c.last);
  }
  EXPECT_FALSE(kOxellinkEntryNames[kSMPPSubmitMessageAsync].required);
  EXPECT_FALSE(kOxellinkEntryNames[kSMPPServerSetActivityCallback].required);
  EXPECT_FALSE(kOxellinkEntryNames[kSMPPServerSetCommitCallback].required);
  EXPECT_FALSE(kOxelnkEntryNames[kCIMDSetReceiveMessageCallbackEx].required);
  // In this list and the next three the optional entries form one run up to the end, so checking
  // from the first optional constant onwards covers them.
  for (size_t i = kUCPSubmitMessageAsync; i < kOxelemiEntryCount; ++i) EXPECT_FALSE(kOxelemiEntryNames[i].required);
  for (size_t i = kCIMDSubmitMessageAsync; i < kOxelnkEntryCount; ++i) EXPECT_FALSE(kOxelnkEntryNames[i].required);
  for (size_t i = kModemGetCIDForAPN; i < kOxelwspEntryCount; ++i) EXPECT_FALSE(kOxelwspEntryNames[i].required);
  for (size_t i = kSqlSMSCMessageIdCloseAll; i < kOxeldbEntryCount; ++i) EXPECT_FALSE(kOxeldbEntryNames[i].required);
}

TEST_F(Binders, SmppLibraryIsKeptOnlyWithEveryRequiredEntry) {
  struct Case {
    const char* module;
    bool bound;
    bool optional_entries;
  } cases[] = {
      {"oxeltestlink", true, true},
      {"oxeltestlinkbasic", true, false},
      {"oxeltestlinkbroken", false, false},
      {"oxeltestnotlib", false, false},
      {"oxeltestmissing", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    // The reset has to come before the load, because the answer for the previous module would
    // otherwise be returned again.
    ResetOutsideLibrariesForTest();
    SetOutsideLibraryModuleForTest(OutsideLibrary::Oxellink, c.module);
    testing::internal::CaptureStderr();
    void* module = LoadSMPPLibrary();
    // This second call is made while stderr is still captured, so the check for a single report
    // covers both calls.
    EXPECT_EQ(LoadSMPPLibrary(), module);  // bound once: the same answer
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(module != nullptr, c.bound);
    EXPECT_EQ(OutsideLibraryModule(OutsideLibrary::Oxellink), module);
    // One missing required entry refuses the whole library: oxeltestlinkbroken lacks only the
    // entry named further down, yet SMPPBind must have no address either.
    EXPECT_EQ(OxellinkEntryAddress(kSMPPBind) != nullptr, c.bound);
    EXPECT_EQ(OxellinkEntryAddress(kSMPPReceiveFromAsyncQ) != nullptr, c.bound);
    EXPECT_EQ(OxellinkEntryAddress(kSMPPSubmitMessageAsync) != nullptr, c.optional_entries);
    EXPECT_EQ(OxellinkEntryAddress(kSMPPServerSetActivityCallback) != nullptr, c.optional_entries);
    // An absent library is reported once, with the links' text and why.
    size_t first = log.find(kSMPPLibraryFailureText);
    if (c.bound) {
      EXPECT_EQ(first, std::string::npos) << log;
    } else {
      // This must stop the test on failure, since npos + 1 wraps to 0 and the search for a second
      // report would start at the beginning of the log.
      ASSERT_NE(first, std::string::npos) << log;
      EXPECT_EQ(log.find(kSMPPLibraryFailureText, first + 1), std::string::npos) << log;
    }
  }
  // Why a library was refused is named in the debug log.
  ResetOutsideLibrariesForTest();
  SetOutsideLibraryModuleForTest(OutsideLibrary::Oxellink, "oxeltestlinkbroken");
  testing::internal::CaptureStderr();
  LoadSMPPLibrary();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("missing entry SMPPReceiveFromAsyncQ"), std::string::npos) << log;
}

// Debug mode reaches the library only when debug is set and no_debug_protocol is not: true with
// false gives mode 1, true with true gives 0.
TEST_F(Binders, StartUpConfiguresTheSmppLibrary) {
  struct Case {
    const char* module;
    bool debug, no_debug_protocol;
    int32_t mode;
    bool activity_installed;
  } cases[] = {
      {"oxeltestlink", true, false, 1, true},
      {"oxeltestlink", true, true, 0, true},
      {"oxeltestlinkbasic", false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    ResetOutsideLibrariesForTest();
    SetOutsideLibraryModuleForTest(OutsideLibrary::Oxellink, c.module);
    // The other two protocol libraries are pointed at a module that does not exist, so the result
    // does not depend on what is installed on the machine.
    SetOutsideLibraryModuleForTest(OutsideLibrary::Oxelemi, "oxeltestmissing");
    SetOutsideLibraryModuleForTest(OutsideLibrary::Oxelnk, "oxeltestmissing");
    BindSMSCLibraries(c.debug, c.no_debug_protocol);
    InstallSMPPServerCallbacks<ReceiveCallback, ActivityCallback>(TestReceive, TestActivity);
    FakeLink fake(c.module);
    ASSERT_NE(fake.module, nullptr);
    EXPECT_EQ(fake.DebugMode(), c.mode);
    EXPECT_EQ(fake.Receive(), reinterpret_cast<void*>(&TestReceive));
    // The basic library has no entry for setting the activity callback. Installing it must then be
    // skipped without harm to the receive callback, which is set in all three cases.
    EXPECT_EQ(fake.Activity(), c.activity_installed ? reinterpret_cast<void*>(&TestActivity) : nullptr);
    EXPECT_EQ(OutsideLibraryModule(OutsideLibrary::Oxelemi), nullptr);
    EXPECT_EQ(OutsideLibraryModule(OutsideLibrary::Oxelnk), nullptr);
  }
}

// A port of 0 means not listening. Without a certificate only the SSL port drops to 0; with a
// refused library both do, even though the file names 2775 and 3550.
TEST_F(Binders, SmppServerListensOnlyWithTheSmppLibrary) {
  std::string ini = Ini("[SMSGW]\nSMPPPort=2775\nSMPPPortSSL=3550\n");
  struct Case {
    const char* module;
    bool certificate;
    uint16_t port, port_ssl;
  } cases[] = {
      {"oxeltestlink", true, 2775, 3550},
      {"oxeltestlinkbasic", false, 2775, 0},
      {"oxeltestlinkbroken", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    ResetOutsideLibrariesForTest();
    SetOutsideLibraryModuleForTest(OutsideLibrary::Oxellink, c.module);
    // The load comes before the ports are read, because the ports depend on whether the library
    // was bound.
    LoadSMPPLibrary();
    ListeningPorts ports;
    ReadSMPPServerPorts(ini.c_str(), c.certificate, &ports);
    EXPECT_EQ(ports.SMPPPort, c.port);
    EXPECT_EQ(ports.SMPPPortSSL, c.port_ssl);
  }
}

// The plain port defaults to 8800, but gives way when only an SSL port is set and can be used:
// WebPortSSL=8443 yields 0 and 8443 with a certificate, 8800 and 0 without. The redirect stays on
// only where both ports are open.
TEST_F(Binders, SslWebPortOpensOnlyWithAServerCertificate) {
  struct Case {
    const char* ini;
    bool certificate;
    uint16_t web, web_ssl;
    bool redirect;
  } cases[] = {
      {"", false, 8800, 0, false},
      {"[SMSGW]\nWebPortSSL=8443\n", true, 0, 8443, false},
      {"[SMSGW]\nWebPortSSL=8443\n", false, 8800, 0, false},
      {"[SMSGW]\nWebPort=81\nWebPortSSL=8443\nSSLRedirect=Yes\n", true, 81, 8443, true},
      {"[SMSGW]\nWebPort=81\nWebPortSSL=8443\nSSLRedirect=Yes\n", false, 81, 0, false},
      // Not a number: reported, and the port of a file without one.
      {"[SMSGW]\nWebPort=81x\nSSLRedirect=Yes\n", true, 8800, 0, false},
      {"[SMSGW]\nWebPort=70000\n", false, 8800, 0, false},
      {"[smsgw]\nwebport=-5\n", false, 8800, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    std::string ini = Ini(c.ini);
    ListeningPorts ports;
    ReadWebPorts(ini.c_str(), c.certificate, &ports);
    EXPECT_EQ(ports.WebPort, c.web);
    EXPECT_EQ(ports.WebPortSSL, c.web_ssl);
    EXPECT_EQ(ports.SSLRedirect, c.redirect);
  }
}

// The first value has a capital letter O as its third character, so it is not a number, while
// 99999 is one but exceeds 65535. Both fall back to 8800, and the report quotes the text as
// written.
TEST_F(Binders, ABadPortIsReportedWithThePortUsed) {
  struct Case {
    const char* ini;
    const char* report;
  } cases[] = {
      {"[SMSGW]\nWebPort=88O0\n", "SMSGW.INI [SMSGW] WebPort=88O0: not a number, 8800 used"},
      {"[SMSGW]\nWebPort=99999\n", "SMSGW.INI [SMSGW] WebPort=99999: out of range (0-65535), 8800 used"},
      {"[SMSGW]\nWebPort=8080\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    std::string ini = Ini(c.ini);
    ListeningPorts ports;
    SettingReports reports;
    ReadWebPorts(ini.c_str(), false, &ports, &reports);
    if (*c.report) {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].Text(), c.report);
    } else {
      EXPECT_TRUE(reports.empty());
    }
  }
}

TEST_F(Binders, TlsLibraryDecidesTlsReadyAndServerCertificateReady) {
  // Both flags start as true so that finding them false proves StartTlsLibrary wrote them.
  bool tls = true, cert = true;
  SetTlsEntries(nullptr);
  SetOutsideLibraryModuleForTest(OutsideLibrary::Oxeltls, "oxeltestmissing");
  StartTlsLibrary(&tls, &cert);
  EXPECT_FALSE(tls);
  EXPECT_FALSE(cert);
  EXPECT_EQ(Oxeltls.sslInitLib, nullptr);
  // A second try after a failed first one does not load anything.
  SetOutsideLibraryModuleForTest(OutsideLibrary::Oxeltls, nullptr);
  // The usual library could be found again here, but the failed attempt is remembered until the
  // reset below.
  EXPECT_EQ(LoadSSLLibrary(), nullptr);

  EXPECT_EQ(TlsEntriesReady(), 0);

  ResetOutsideLibrariesForTest();
  StartTlsLibrary(&tls, &cert);
  ASSERT_TRUE(tls);
  EXPECT_EQ(TlsEntriesReady(), 1);  // the HTTP client can reach TLS
  EXPECT_FALSE(cert);  // no certificate in the data folder yet
  ASSERT_NE(Oxeltls.sslGenerateCertificate, nullptr);
  ASSERT_EQ(Oxeltls.sslGenerateCertificate("gateway.test"), 1);
  // The library is already bound, so this second start shows that the certificate is looked for
  // again on each call.
  StartTlsLibrary(&tls, &cert);
  EXPECT_TRUE(tls);
  EXPECT_TRUE(cert);
  EXPECT_NE(Oxeltls.sslInitSessionHost, nullptr);
  Oxeltls.sslTermLib();
}

TEST_F(Binders, SqlStoreBindsOnceForManyThreads) {
  // The slots start with a value that is neither null nor a real module, so a slot its thread left
  // unwritten would differ from the others.
  std::vector<void*> seen(8, reinterpret_cast<void*>(1));
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed. The index is captured by value
  // because the loop changes it while threads are running.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = LoadSQLLibrary(); });
  for (std::thread& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (void* s : seen) EXPECT_EQ(s, seen[0]);
  // Our library has every entry but the three batch entries.
  ASSERT_NE(Oxeldb.sqlShortURLAdd, nullptr);
  // A missing optional entry leaves a null address while the library stays bound, so callers have
  // to test for it before use.
  EXPECT_EQ(OxeldbEntryAddress(kSqlSMSCMessageIdAddBegin), nullptr);
  EXPECT_EQ(Oxeldb.sqlShortURLAdd("Bound001", "/target"), 1);
  char target[OXELDB_TARGET_SIZE] = "";
  EXPECT_EQ(Oxeldb.sqlShortURLGet("Bound001", target), 1);
  EXPECT_STREQ(target, "/target");
  CloseSQLMessageIds();
}

TEST_F(Binders, CloseSqlMessageIdsNeedsTheBoundEntry) {
  struct Case {
    const char* module;
    bool bound;
    int closes;
  } cases[] = {{"oxeltestdb", true, 1}, {"oxeltestdbbroken", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    ResetOutsideLibrariesForTest();
    SetOutsideLibraryModuleForTest(OutsideLibrary::Oxeldb, c.module);
    EXPECT_EQ(LoadSQLLibrary() != nullptr, c.bound);
    EXPECT_EQ(Oxeldb.sqlSMSCMessageIdAdd != nullptr, c.bound);
    EXPECT_EQ(Oxeldb.sqlShortURLGet != nullptr, c.bound);
    // With the broken library nothing is bound, so this call must return without reaching the
    // module; its counter then stays at 0.
    CloseSQLMessageIds();
    void* count = nullptr;
    const ModuleEntry entries[] = {{"FakeDbCloseCount", &count, true}};
    char error[256];
    // Loading the module again by name gives access to the same counter the binder's copy raised,
    // so it is read after the close and before any reset.
    void* module = LoadModuleByName(c.module, entries, 1, error, sizeof error);
    ASSERT_NE(module, nullptr) << error;
    EXPECT_EQ(reinterpret_cast<int (*)()>(count)(), c.closes);
    UnloadModule(module);
  }
}

}  // namespace
