// The MMSC program mmsc run for real on a temporary data folder.
#pragma once

#include <sys/stat.h>

#include <string>

#include "tests/e2e/program_fixture.h"
#include "tests/support/testsupport.h"

class MmscRun : public ProgramRun {
 public:
  MmscRun() : ProgramRun("mmsc", "QOR_MMSC_ShMem", "m") { mkdir(data_.c_str(), 0770); }

  // Writes SMSGW.INI (alert mails to ops@example.com, then the extra lines
  // of [SMSGW]) and MMSC.INI ([MMSC] with the given lines).
  void WriteIni(const std::string& extra_smsgw = "", const std::string& mmsc = "") {
    ASSERT_TRUE(testsupport::WriteFileText(
        data_ + "/SMSGW.INI", "[SMSGW]\r\nAlertEMailRecip=ops@example.com\r\n" + extra_smsgw));
    ASSERT_TRUE(testsupport::WriteFileText(data_ + "/MMSC.INI", "[MMSC]\r\n" + mmsc));
  }
};
