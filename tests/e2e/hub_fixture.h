// The gateway program oxelhub run for real on a temporary data folder with a
// free loopback web port.
#pragma once

#include <sys/stat.h>

#include <string>

#include "tests/e2e/program_fixture.h"
#include "tests/support/testsupport.h"

class HubRun : public ProgramRun {
 public:
  HubRun() : ProgramRun("oxelhub", "QOR_SMSGW_ShMem", "t") { web_port_ = testsupport::FreeLoopbackPort(); }

  // Writes SMSGW.INI: the web port on ip_address_, alert mails to
  // ops@example.com, then the extra lines of [SMSGW].
  void WriteIni(const std::string& extra_smsgw = "", const std::string& more_sections = "") {
    mkdir(data_.c_str(), 0770);
    std::string ini = "[SMSGW]\r\nWebPort=" + std::to_string(web_port_) +
                      "\r\nIPAddress=" + ip_address_ + "\r\nAlertEMailRecip=ops@example.com\r\n" + extra_smsgw +
                      more_sections;
    ASSERT_TRUE(testsupport::WriteFileText(data_ + "/SMSGW.INI", ini));
  }

  int web_port_ = 0;
  std::string ip_address_ = "127.0.0.1";
};
