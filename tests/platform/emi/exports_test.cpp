// The shared libraries export their entries by name and nothing else: the
// gateway binds them with dlopen and dlsym, and their own copy of the common
// routines must not bind to the program's.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Library {
  const char* file;
  std::vector<const char*> entries;
};

TEST(SmscClientLibraries, ExportTheirEntriesAndNothingElse) {
  const Library libraries[] = {
      {"liboxelemi.so",
       {"UCPSetDebugMode", "UCPBind", "UCPSubmitMessage", "UCPConnect", "UCPErrorText",
        "UCPSetReceiveMessageCallback", "UCPYield", "UCPCheckLinkStatus", "UCPEnquireLink", "UCPSubmitMessageAsync",
        "UCPSetSubmitResultCallback"}},
      {"liboxelnk.so",
       {"CIMDSetDebugMode", "CIMDBind", "CIMDSubmitMessage", "CIMDConnect", "CIMDErrorText",
        "CIMDSetReceiveMessageCallback", "CIMDSetReceiveMessageCallbackEx", "CIMDYield", "CIMDCheckLinkStatus",
        "CIMDEnquireLink", "CIMDLogout", "CIMDSubmitMessageAsync", "CIMDSetSubmitResultCallback"}},
  };
  for (const Library& library : libraries) {
    SCOPED_TRACE(library.file);
    void* module = dlopen((std::string(OXEL_BIN_DIR) + "/" + library.file).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    for (const char* entry : library.entries) EXPECT_NE(dlsym(module, entry), nullptr) << entry;
    // The library's own copy of the common routines stays inside it.
    for (const char* hidden : {"_Z8DebugLogPKcS0_", "_Z9UTF8ToGSMPKcPhmPi"}) {
      EXPECT_EQ(dlsym(module, hidden), nullptr) << hidden;
    }
    using ErrorText = const char* (*)(int);
    auto text = reinterpret_cast<ErrorText>(dlsym(module, std::string(library.file) == "liboxelemi.so" ? "UCPErrorText" : "CIMDErrorText"));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text(12345), "Unknown error 12345");
    dlclose(module);
  }
}

}  // namespace
