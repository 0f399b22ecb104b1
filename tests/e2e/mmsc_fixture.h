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
  // of [SMSGW]) and MMSC.INI ([MMSC] with the given lines, then free
  // loopback ports as WebPort and SMTPPort, so that runs side by side never
  // meet on a port; the given lines come first and win).
  void WriteIni(const std::string& extra_smsgw = "", const std::string& mmsc = "") {
    ASSERT_TRUE(testsupport::WriteFileText(
        data_ + "/SMSGW.INI", "[SMSGW]\r\nAlertEMailRecip=ops@example.com\r\n" + extra_smsgw));
    web_port_ = testsupport::FreeLoopbackPort();
    smtp_port_ = testsupport::FreeLoopbackPort();
    ASSERT_TRUE(testsupport::WriteFileText(data_ + "/MMSC.INI", "[MMSC]\r\n" + mmsc + "WebPort=" +
                                                                    std::to_string(web_port_) + "\r\nSMTPPort=" +
                                                                    std::to_string(smtp_port_) + "\r\n"));
  }

  // The ports WriteIni chose.
  int web_port_ = 0;
  int smtp_port_ = 0;
};
