// The delivery engine's entry: every accepted MMS, delivery report and read
// report passes through DeliverMMSMessage, which checks the message type,
// sorts every recipient into a kind and runs one delivery phase per kind,
// then appends the lines the phases collected to the stored message's
// status file.
//
// Phases plug into a table (SetMmsDeliveryPhase). A kind whose phase is not
// in the table refuses the call ("... recipients are not supported yet."),
// before anything is written, so no message is accepted and then dropped.
//
// Accepted means durable: a phase writes its files as new queue files of the
// call (AddCallFile), which are committed together by the store's group
// commit, after the status file's lines are appended; a phase that fails, a
// file that cannot be written or a commit that fails gives 0 and leaves none
// of the call's files (the status file gets its old text back). Files a
// phase must write in place before that (the stored message and its status
// file's [Message] section) are noted in the call (NoteCallWrittenFile) and
// put back as they were when the call fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mmsc/delivery/mmsclassify.h"
#include "store/mmsstatusfile.h"
#include "store/queuedirs.h"

// Room of the error text buffer (argument 16).
inline constexpr size_t kDeliverErrorTextSize = 1024;
// One call: its arguments and its working state.
struct MmsDeliveryCall {
  char** Recipients = nullptr;
  int Count = 0;
  const char* Submitter = "";
  const char* From = "";
  const char* FullName = "";
  const char* ClientInfo = "";
  const char* SubmittedBy = "";
  uint32_t MessageNumber = 0;
  const char* StoreName = "";
  const char* MessageID = "";
  bool MailOrigin = false;
  const uint8_t* Pdu = nullptr;
  uint32_t PduSize = 0;
  const char* Options = nullptr;
  char* ErrorText = nullptr;  // kDeliverErrorTextSize bytes, or null
  const char* SMSSender = nullptr;
  const char* Request = nullptr;

  MmsMessageKind Kind = MmsMessageKind::NewMessage;
  bool Has[kMmsRecipientKinds] = {};
  bool Error = false;
  uint32_t Counted = 0;
  std::string TemplateName;
  std::string URLHost;
  bool URLOnly = false;
  std::string RouteOverride;
  MmsStatusTail Status;
  bool Failed = false;
  std::vector<std::unique_ptr<NewQueueFile>> Files;
  // Files written in place, with the text each had (none: it was not there).
  struct WrittenFile {
    std::string Path;
    bool Existed = false;
    std::string OldText;
  };
  std::vector<WrittenFile> Written;
  // Work done once the call's files are durable (the jobs' bookkeeping).
  std::vector<std::function<void(const MmsDeliveryCall&)>> AfterCommit;

  void SetErrorText(const char* text);
};

// Notes the file at path before a phase writes it in place: a failing call
// removes it, or gives it back the text it has now. 0 when its text cannot
// be read (the phase must not write it then).
int NoteCallWrittenFile(MmsDeliveryCall* call, const std::string& path);

// A phase: 1 when its recipients are handled (its files added to the
// call), 0 when the call must fail.
using MmsDeliveryPhase = int (*)(MmsDeliveryCall* call);
// Puts a phase into the table (null takes it out). The phone phase also
// handles external push users' notifications and delivery and read reports
// to phones. Set before the delivery threads start.
void SetMmsDeliveryPhase(MmsRecipientKind kind, MmsDeliveryPhase phase);

// Adds a new file (written, not yet named) to the call's files; the call
// names them all or none. Returns the file to write to (its Path set), or
// null when the file could not be begun (the call then fails).
NewQueueFile* AddCallUniqueFile(MmsDeliveryCall* call, const char* folder, const char* extension);
NewQueueFile* AddCallFile(MmsDeliveryCall* call, std::unique_ptr<NewQueueFile> file);

// The lookups of the running program: [ShortCode] of the settings
// snapshot, the outbound routing table and the routes' VASP.INI, the debug
// log.
const MmsClassifyLookups& MmscClassifyLookups();

// The delivery call. Result 1 (accepted and durable) or 0. See the call
// record above for the arguments, in this order; argument 11 is not read.
int DeliverMMSMessage(char** recipients, int count, const char* submitter, const char* from, const char* full_name,
                      const char* client_info, const char* submitted_by, uint32_t message_number,
                      const char* store_name, const char* message_id, int ignored, int mail_origin,
                      const uint8_t* pdu, int pdu_size, const char* options, char* error_text,
                      const char* sms_sender, const char* request);
