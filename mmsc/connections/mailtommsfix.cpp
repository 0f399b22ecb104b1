/*
 * Corrects an attached MMS PDU so that it can be delivered as a retrieved message. FixMMSHeader
 * reads the file, has FixMailMmsPdu change the bytes in memory, and writes them back only if
 * something changed.
 */
#include "mmsc/connections/mailtommsfix.h"

#include <cerrno>
#include <string>

#include "common/debuglog.h"
#include "gateway/encoders/mmsheaderfix.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace mailmms {

namespace {

constexpr char kTag[] = "FixMMSHeader";
constexpr uint8_t kRetrieveConf = 0x84;

}  // namespace

bool FixMailMmsPdu(std::vector<uint8_t>* pdu, int64_t now_seconds, MailMmsFix* what) {
  MailMmsFix local;
  // Lets a caller pass null for the report; the rest of the function then fills a local one.
  MailMmsFix& w = what ? *what : local;
  w = MailMmsFix{};
  MMSHeaderFixRequest request;
  request.MessageType = kRetrieveConf;
  request.NowSeconds = now_seconds;
  MMSHeaderFixReport report;
  // Every result but Changed gives false, so false does not tell an unchanged PDU from one that
  // could not be handled.
  if (FixMMSHeaderBlock(pdu, request, &report) != MMSHeaderFixResult::Changed) return false;
  w.TypeChanged = report.TypeChanged;
  w.DateInserted = report.DateInserted;
  return true;
}

void FixMMSHeader(const char* path) {
  std::string data;
  // A null path or unreadable file ends the call silently.
  if (!path || !ReadWholeFile(path, &data)) return;
  std::vector<uint8_t> pdu(data.begin(), data.end());
  MailMmsFix what;
  if (!FixMailMmsPdu(&pdu, static_cast<int64_t>(ClockNowSeconds()), &what)) return;
  if (what.TypeChanged) DebugLog(kTag, "Changed MMS Message type to m-retrieve-conf");
  if (what.DateInserted) DebugLog(kTag, "Inserted Date header into MMS file");
  if (!WriteFileAtomic(path, pdu.data(), pdu.size())) {
    DebugLogFormat(kTag, "Error %d writing %s", errno, path);
  }
}

}  // namespace mailmms
