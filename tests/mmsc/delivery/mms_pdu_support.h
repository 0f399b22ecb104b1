// PDUs from tests/peers/mms_pdu.py (written from the MMS encapsulation
// rules, not from our code), each first shown to Wireshark's mmse dissector,
// which must read it without a fault.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

// Builds the PDU that the JSON text describes; with checked, tshark must
// accept it first.
inline std::vector<uint8_t> BuildMmsPdu(const std::string& description, bool checked = true) {
  testsupport::TempDir dir;
  std::string file = dir.File("pdu.mms");
  testsupport::ProcessResult r =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "build", file}, description);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  if (checked) {
    testsupport::ProcessResult c =
        testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", file});
    EXPECT_EQ(c.exit_code, 0) << "tshark does not accept the PDU:\n" << c.out << c.err;
  }
  std::string octets;
  EXPECT_TRUE(testsupport::ReadFileText(file, &octets));
  return std::vector<uint8_t>(octets.begin(), octets.end());
}

// The Python reader's view of a PDU (JSON).
inline std::string ReadMmsPdu(const std::vector<uint8_t>& pdu) {
  testsupport::TempDir dir;
  std::string file = dir.File("pdu.mms");
  EXPECT_TRUE(testsupport::WriteFileText(file, std::string(pdu.begin(), pdu.end())));
  testsupport::ProcessResult r =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "decode", file});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Wireshark's view of a PDU (fails the test when it marks it malformed).
inline std::string MmsPduTsharkView(const std::vector<uint8_t>& pdu) {
  testsupport::TempDir dir;
  std::string file = dir.File("pdu.mms");
  EXPECT_TRUE(testsupport::WriteFileText(file, std::string(pdu.begin(), pdu.end())));
  testsupport::ProcessResult c =
      testsupport::RunProcess({"python3", testsupport::PeersDir() + "/mms_pdu.py", "check", file});
  EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
  return c.out;
}

// The Python reader's header list as "name=value" lines (values as JSON),
// then "part=" lines (JSON) and the "body=" hex line.
inline std::string MmsPduFieldLines(const std::vector<uint8_t>& pdu) {
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"python3", "-c",
       "import json, sys\n"
       "d = json.load(sys.stdin)\n"
       "for n, v in d['headers']:\n"
       "  print(n + '=' + json.dumps(v, sort_keys=True))\n"
       "for p in d.get('parts', []):\n"
       "  print('part=' + json.dumps(p, sort_keys=True))\n"
       "print('body=' + d.get('body', ''))\n"},
      ReadMmsPdu(pdu));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}
