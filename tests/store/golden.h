// Files of every kind exactly as the writers make them, kept under
// tests/store/golden/. A test compares a writer's bytes with its file and
// reads the file back through the store's reader. With OXEL_UPDATE_GOLDEN=1
// in the environment the test writes the file instead of comparing (only
// when a format is meant to change).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/testsupport.h"

inline std::string GoldenPath(const std::string& name) {
  return std::string(OXEL_SOURCE_DIR) + "/tests/store/golden/" + name;
}

inline std::string GoldenText(const std::string& name) {
  std::string text;
  testsupport::ReadFileText(GoldenPath(name), &text);
  return text;
}

inline ::testing::AssertionResult MatchesGolden(const std::string& name, const std::string& text) {
  const char* update = std::getenv("OXEL_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    if (!testsupport::WriteFileText(GoldenPath(name), text)) {
      return ::testing::AssertionFailure() << "cannot write " << GoldenPath(name);
    }
    return ::testing::AssertionSuccess();
  }
  std::string golden;
  if (!testsupport::ReadFileText(GoldenPath(name), &golden)) {
    return ::testing::AssertionFailure() << "no golden file " << GoldenPath(name);
  }
  if (golden == text) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << " differs:\n--- golden\n"
                                       << golden << "\n--- written\n"
                                       << text;
}
