#include "platform/modules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using EntryFn = int (*)();

struct Bound {
  void* one = nullptr;
  void* two = nullptr;
  void* three = nullptr;
};

TEST(Modules, AllRequiredEntriesOrNothing) {
  struct Case {
    const char* library;
    bool two_required;
    bool loads;
    const char* error;
    int one_result;
  };
  const Case cases[] = {
      // Complete library: kept; an absent optional entry stays null.
      {"oxeltestfull", true, true, "", 1},
      // A required entry missing: unloaded, every entry null, the entry named.
      {"oxeltestpartial", true, false, "missing entry TestModuleTwo", 0},
      // The same entry optional: kept without it.
      {"oxeltestpartial", false, true, "", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + (c.two_required ? " two required" : " two optional"));
    Bound b;
    b.one = b.two = b.three = reinterpret_cast<void*>(1);  // stale values are cleared
    const ModuleEntry entries[] = {
        {"TestModuleOne", &b.one, true},
        {"TestModuleTwo", &b.two, c.two_required},
        {"TestModuleThree", &b.three, false},
    };
    char error[256];
    void* m = LoadModuleByName(c.library, entries, 3, error, sizeof error);
    EXPECT_EQ(m != nullptr, c.loads);
    EXPECT_STREQ(error, c.error);
    EXPECT_EQ(b.three, nullptr);
    if (c.loads) {
      ASSERT_NE(b.one, nullptr);
      EXPECT_EQ(reinterpret_cast<EntryFn>(b.one)(), c.one_result);
      if (c.two_required) {
        ASSERT_NE(b.two, nullptr);
        EXPECT_EQ(reinterpret_cast<EntryFn>(b.two)(), 2);
      } else {
        EXPECT_EQ(b.two, nullptr);
      }
    } else {
      EXPECT_EQ(b.one, nullptr);
      EXPECT_EQ(b.two, nullptr);
    }
    UnloadModule(m);
  }
}

TEST(Modules, MissingLibraryAndLibraryPath) {
  void* fn = reinterpret_cast<void*>(1);
  const ModuleEntry entries[] = {{"TestModuleOne", &fn, true}};
  char error[256];
  EXPECT_EQ(LoadModuleByName("oxelnosuchlibrary", entries, 1, error, sizeof error), nullptr);
  EXPECT_NE(std::string(error).find("liboxelnosuchlibrary.so"), std::string::npos) << error;
  EXPECT_EQ(fn, nullptr);
  // A name cannot reach outside the search folders.
  EXPECT_EQ(LoadModuleByName("../oxeltestfull", entries, 1, error, sizeof error), nullptr);

  // Not in the program folder: found along the system's library path.
  void* version = nullptr;
  const ModuleEntry sqlite[] = {{"sqlite3_libversion_number", &version, true}};
  void* m = LoadModuleByName("sqlite3", sqlite, 1, error, sizeof error);
  ASSERT_NE(m, nullptr) << error;
  EXPECT_GT(reinterpret_cast<int (*)()>(version)(), 3000000);
  UnloadModule(m);
}

}  // namespace
