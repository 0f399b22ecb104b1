/*
 * Supplies the steps both page branches need: it takes the deliverable address out of a recipient
 * entry, books a notification, loads template text and finds the subject to show. The functions
 * share no state and can be called in any order. DecodedMessageSubject leans on ReadPageHeader for
 * the parsing and on the translated title label when that yields nothing.
 */
#include "mmsc/delivery/pagebranch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "mmsc/delivery/pageheader.h"
#include "mmsc/delivery/pagelabels.h"
#include "platform/files.h"
#include "store/counters.h"

// The result points into entry, so it lives no longer than entry does. One prefix at most is
// removed, and an entry without a prefix is taken from its start.
const char* DeliveryEntryAddress(const char* entry) {
  if (!entry || TextStartsWithNoCase(entry, "D-TO:") || TextStartsWithNoCase(entry, "D-CC:")) return nullptr;
  const char* p = entry;
  for (const char* prefix : {"TO:", "CC:", "BCC:"}) {
    if (TextStartsWithNoCase(p, prefix)) {
      p += strlen(prefix);
      break;
    }
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

void RecordPageNotification(const MmsDeliveryCall* call, const char* recipient, const char* reference,
                            const char* job, bool first) {
  const char* account = call->Submitter[0] ? call->Submitter : call->From;
  WriteMMSCLog("MMSIN", call->ClientInfo, account, recipient, reference, job, call->PduSize);
  // The log line is written for each file; what follows runs once per recipient, so a message sent
  // as several files is counted once.
  if (!first) return;
  bool vasp = IsVaspAddress(call->Submitter);
  AddStatsCounter(vasp ? MMSIN_VASP : MMSIN_USER, 1);
  AddStatsCounter(MMSOUT_MMSC, 1);
  // Tested before the submitter, so a mail message is booked as mail even when Submitter is
  // filled.
  if (call->MailOrigin) {
    MmsAccountingEvent("MMSEMail", call->From, recipient, reference, call->PduSize, nullptr, nullptr, call->Request);
    return;
  }
  if (TextStartsWithNoCase(call->Submitter, "SMS:")) {
    MmscSmsAccountingEvent("SMSSend", call->Submitter + 4, recipient, "unknown");
    return;
  }
  if (!call->Submitter[0] || TextStartsWithNoCase(call->Submitter, "localsystem-")) return;
  MmsAccountingEvent("MMSSend", call->Submitter, recipient, reference, call->PduSize, nullptr,
                     vasp ? call->From : nullptr, call->Request);
}

bool ReadPageTemplateFile(const std::string& folder, const char* name, size_t max, std::string* out,
                          size_t* found_size) {
  out->clear();
  char real[256];
  if (!FindNameNoCase(folder.c_str(), name, real, sizeof real)) return false;
  std::FILE* f = std::fopen((folder + real).c_str(), "rb");
  if (!f) return false;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return false;
  }
  // Set before the read, so a caller can compare it with max to see that the template was cut; the
  // earlier failure returns leave it untouched.
  if (found_size) *found_size = static_cast<size_t>(st.st_size);
  size_t want = std::min(max, static_cast<size_t>(st.st_size));
  out->resize(want);
  size_t n = want ? std::fread(out->data(), 1, want, f) : 0;
  std::fclose(f);
  out->resize(n);
  return !out->empty();
}

std::string DecodedMessageSubject(const std::string& header_path) {
  std::string text;
  PageHeader header;
  // A failed read leaves header empty and so ends at the label. The folder name is empty because
  // the parts are not used here.
  if (ReadWholeFile(header_path.c_str(), &text)) ReadPageHeader(text, "", &header);
  return header.subject.empty() ? TranslateMultimediaMessage() : header.subject;
}
