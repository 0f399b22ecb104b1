// One queue entry as a route worker holds it while it sends its batches:
// shared by the worker and the protocol branches it calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mmsc/connections/vaspworkers.h"
#include "platform/files.h"

struct VaspRouteWorker::Entry {
  std::string Relative;   // for the skip list and the log lines
  std::string FileName;   // the name within its folder
  std::string MmsPath;
  std::string IniPath;
  FileClaim Claim;
  std::string Pdu;
  uint8_t Type = 0x80;
  std::string MessageId;
  std::string Sender;
  uint32_t RetryCount = 0;
  std::string StoredError;
  std::vector<std::string> Addresses;  // this route's recipients
  std::vector<std::string> Keys;       // their [Recipients] keys
  std::vector<std::string> PduRecipients;
  std::string Subject;
  int64_t BirthS = 0;
  bool Reused = false;
};
