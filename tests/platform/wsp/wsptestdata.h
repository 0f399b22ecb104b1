// A data folder of its own for every test binary of the WAP library: the
// library's debug log and its modem files go there, never into the build
// tree.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/testsupport.h"

namespace wsptest {

class DataFolder : public testing::Environment {
 public:
  void SetUp() override {
    dir_ = new testsupport::TempDir;
    setenv("OXEL_DATA", dir_->Path().c_str(), 1);
  }
  void TearDown() override {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Path() {
    const char* d = std::getenv("OXEL_DATA");
    return d ? d : "";
  }

 private:
  testsupport::TempDir* dir_ = nullptr;
};

}  // namespace wsptest
