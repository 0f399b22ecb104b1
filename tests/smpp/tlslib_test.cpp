// Binding the TLS library by name: all eleven entries or none.

#include "smpp/tlslib.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/smpp/smpptest.h"

namespace {

// Checks that binding fills the whole table of entries or leaves it empty, first with the real TLS
// library, then with a stub library lacking one entry and with a name that does not exist. The
// first test also goes through the process-wide binding, which LoadTlsLibrary sets up and SmppTls
// hands out.
TEST(SmppTlsBinding, TheTlsLibraryBindsWhole) {
  smpptest::DataFolder data;
  SmppTlsEntries entries;
  void* module = BindTlsLibrary(kTlsLibraryName, &entries);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(entries.sslInitSession && entries.sslAcceptSession && entries.sslFreeSession &&
              entries.sslSend && entries.sslRecv && entries.sslDataPending && entries.sslInitLib &&
              entries.sslTermLib && entries.sslServerCertExists && entries.sslSignedCertExists &&
              entries.sslGenerateCertificate);
  // The process's binding is made on first need and initialises the library.
  EXPECT_EQ(LoadTlsLibrary(), 1);
  EXPECT_TRUE(SmppTlsUsable());
  EXPECT_NE(SmppTls().sslSend, nullptr);
  // 0 would mean a known session with nothing waiting.
  EXPECT_EQ(SmppTls().sslDataPending(12345), -1) << "an unknown session";
}

TEST(SmppTlsBinding, ALibraryWithAnEntryMissingIsNotUsed) {
  SmppTlsEntries entries;
  testing::internal::CaptureStderr();
  void* module = BindTlsLibrary("oxeltestpartialtls", &entries);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(module, nullptr);
  // Both entries exist in the stub library, so they must have been cleared again or never stored.
  EXPECT_EQ(entries.sslSend, nullptr);
  EXPECT_EQ(entries.sslInitLib, nullptr);
  EXPECT_NE(err.find("sslGenerateCertificate"), std::string::npos) << err;
}

TEST(SmppTlsBinding, AMissingLibraryIsNotUsed) {
  SmppTlsEntries entries;
  testing::internal::CaptureStderr();
  EXPECT_EQ(BindTlsLibrary("oxelnosuchlibrary", &entries), nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(entries.sslRecv, nullptr);
}

}  // namespace
