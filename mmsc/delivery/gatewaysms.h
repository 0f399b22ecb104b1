// SMS through the gateway: the MMSC owns no SMS link. Binary and segmented
// messages go as queued message files ("[SMS]") into a folder of the
// gateway's queue, which the gateway scans like any queue folder; plain
// texts go through the gateway's send API over HTTP, and into the queue
// folder when the gateway does not take them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/queuedirs.h"

// The queue folder (out: kQueueFolderSize bytes, ends with "/", created when
// missing): QDir of [SMSGW], else Q in the program-data folder; then
// "MMSQ__" + the queue user (":", "/" and "\" made "-", and the rest made
// safe for a path); then "###%u" of index / MaxQDirEntries when index is at
// least MaxQDirEntries. A folder that cannot be made falls back to the one
// without the batch suffix, then to the base folder. Returns 1 when out
// names an existing folder.
int GetGatewayQueueDir(char* out, const char* queue_user, uint32_t index);

// Opens a new segment file "SAR-<recipient>-<reference low 8 bits in hex>-
// <count>-<number>.req" in the queue folder (missing folders made), written
// by the caller and queued with the store's group commit. Returns 1 when
// the file is open (its name in file->Path).
int CreateSARSegmentFile(NewQueueFile* file, const char* folder, const char* recipient, uint32_t reference,
                         uint32_t count, uint32_t number);

// The lines of a queued message file the MMSC writes. Empty fields are left
// out, and the option lines are the delivery call's options except
// "MMWAPURLOnly=" and "MMWAPTemplate-" ones.
struct MmscQueuedSMS {
  std::string SubmittedBy;
  std::string PhoneNumber;
  std::string Sender;
  std::string Data;
  std::string UDH;
  std::string Pid;       // hexadecimal
  int Dcs = -1;          // -1: no "dcs=" line
  bool Binary = false;
  std::vector<std::string> Options;  // "name=value"
};
// "[SMS]", SubmittedBy=, SubmitUser=localsystem-mmsc, PhoneNumber=,
// Sender=, Data=, UDH=, pid=, dcs=%02X, Binary=1, the options; CR LF lines,
// every value made one line (a text's line breaks escaped as the queued
// message file does).
std::string FormatMmscQueuedSMS(const MmscQueuedSMS& sms);

// The option list of a delivery call (NUL-terminated texts, ended by an
// empty one; null for none) as the lines queued message files carry.
std::vector<std::string> QueuedSMSOptionLines(const char* options);

// Sends one text through the gateway's send API (WebPort and IPAddress of
// [SMSGW], as localsystem with LocalSystemPassword). Result 1 when the
// gateway answered 2xx, or, when it did not, when the text was queued as an
// "[SMS]" file in the gateway's queue folder instead; 0 when neither.
int SendTextSMS(const char* sender, const char* phone_number, const char* text);

// The URL SendTextSMS fetches (tests).
std::string GatewaySendTextURL(const char* sender, const char* phone_number, const char* text);
