/*
 * Sends a new multimedia message to its mail recipients as a single mail file in the MMSCOUT
 * queue. MmsMailPhase collects sender, settings and PDU into an MmsMailInput, lets BuildMmsMail
 * make the text, and writes it to a file registered with the call. Only after that write does it
 * go through the recipients for log lines, counters and accounting. A return of 0 therefore means
 * that none of these were recorded.
 */
#include "mmsc/delivery/mmsmail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/dates.h"
#include "common/debuglog.h"
#include "common/text.h"
#include "mmsc/core/mmsclog.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/audiotools.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "mmsc/delivery/pagelabels.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "store/counters.h"
#include "store/mailqueuefile.h"
#include "store/queuedirs.h"

namespace {

constexpr char kTag[] = "DeliverMMSMessage";

// The AMR data through a folder of this call's own under TEMP of the data
// folder; everything in it is deleted again.
bool AmrToWav(const uint8_t* amr, size_t length, std::string* wav) {
  char data[kQueueFolderSize] = "";
  GetMMSCDataDir(data);
  // TEMP is appended directly, so the data folder's name must bring its own trailing slash.
  std::string work = std::string(data) + "TEMP";
  mkdir(work.c_str(), 0770);
  std::string pattern = work + "/mailXXXXXX";
  // mkdtemp replaces the XXXXXX in place and so needs a writable, null-terminated buffer.
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (!mkdtemp(folder.data())) return false;
  std::string amr_path = std::string(folder.data()) + "/in.amr";
  std::string wav_path = std::string(folder.data()) + "/out.wav";
  bool ok = WriteFileAtomic(amr_path.c_str(), amr, length) == 1;
  if (ok) ConvertAMRtoWAV(amr_path.c_str(), wav_path.c_str());
  // The conversion is judged by its output alone: a WAV file that is unreadable or empty counts as
  // failure.
  ok = ok && ReadWholeFile(wav_path.c_str(), wav) && !wav->empty();
  // Runs after failures too, and the files go first because rmdir removes only an empty folder.
  unlink(amr_path.c_str());
  unlink(wav_path.c_str());
  rmdir(folder.data());
  return ok;
}

}  // namespace

int MmsMailPhase(MmsDeliveryCall* call) {
  // Other kinds have nothing to do here and count as success.
  if (call->Kind != MmsMessageKind::NewMessage) return 1;
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  // v points into the configuration, so config must stay alive as long as v is used.
  const MmscSettingsRecord& v = config->Values;
  std::string domain = v.DomainName[0] ? v.DomainName : v.HostName;
  MmsMailInput in;
  in.Recipients = call->Recipients;
  in.Count = call->Count;
  MmscUserRecord user{};
  bool known = call->Submitter[0] && MMSCFindUserRecord(call->Submitter, &user) == 1;
  in.From = MmsMailFromAddress(call->From, call->Submitter, known, known ? user.Alias : "", v.RemovePlusFromEMail,
                               domain);
  in.MessageID = call->MessageID;
  in.HostName = v.HostName;
  in.Domain = domain;
  char date[64];
  FormatMailDate(date, sizeof date);
  in.Date = date;
  std::string extra;
  if (config->Mmsc.ini.Find("MMSC", "SMTPExtraHeader", &extra) && !extra.empty()) {
    // The limit applies to the text before unescaping, so an escape sequence counts with all its
    // characters.
    if (extra.size() > 1023) extra.resize(1023);
    std::vector<char> buf(extra.begin(), extra.end());
    buf.push_back('\0');
    UnescapeCRLF(buf.data());
    in.ExtraHeader = buf.data();
  }
  in.DefaultSubject = TranslateMultimediaMessage();
  in.MessageNumber = call->MessageNumber;
  in.RemovePlus = v.RemovePlusFromEMail;
  in.KeepSmil = v.EMailKeepSmil;
  in.ReadReceipt = v.EnableReadReceipt;
  in.Pdu = call->Pdu;
  in.PduSize = call->PduSize;
  if (v.ConvertEMailWAVAMR) in.AmrToWav = AmrToWav;
  std::string text = BuildMmsMail(in);

  std::string folder = MailQueueFolder("MMSCOUT");
  if (folder.empty()) return 0;
  if (folder.back() != '/') folder += '/';
  NewQueueFile* file = AddCallUniqueFile(call, folder.c_str(), "RFC");
  if (!file || !WriteAll(file->File.fd, text.data(), text.size())) return 0;
  DebugLogFormat(kTag, "%s", file->Path);
  const char* name = strrchr(file->Path, '/');
  name = name ? name + 1 : file->Path;

  // The fallback to From serves the log line only; quota and accounting below use the call's
  // Submitter.
  const char* submitter = call->Submitter[0] ? call->Submitter : call->From;
  bool vasp = IsVaspAddress(call->Submitter);
  for (int i = 0; i < call->Count; ++i) {
    char kind;
    std::string address = MmsMailRecipient(call->Recipients[i], &kind);
    // Recipients for which no mail address results are passed over without log line, counter or
    // accounting.
    if (address.empty()) continue;
    WriteMMSCLog("MMSIN", call->ClientInfo, submitter, address.c_str(), call->MessageID, name, call->PduSize);
    AddStatsCounter(vasp ? MMSIN_VASP : MMSIN_USER, 1);
    // The log line and counter above cover these messages too; only quota and accounting are
    // skipped for mail origin, "localsystem-" and, below, "SMS:" submitters.
    if (call->MailOrigin || TextStartsWithNoCase(call->Submitter, "localsystem-")) continue;
    DebugLogFormat(kTag, "%s sending to %s", call->Submitter, address.c_str());
    if (TextStartsWithNoCase(call->Submitter, "SMS:")) continue;
    // This setting turns off the quota call alone; the accounting event is still raised.
    if (!v.NoChargeMMSToEMail) {
      char quota[256];
      CheckMmsQuota(call->Submitter, 1, false, quota, sizeof quota);
    }
    // For a VASP submitter the message's From is passed along as well.
    MmsAccountingEvent("MMSSend", call->Submitter, address.c_str(), call->MessageID, call->PduSize, nullptr,
                       vasp ? call->From : nullptr, call->Request);
  }
  return 1;
}

void UseMmsMailPhase() { SetMmsDeliveryPhase(MmsRecipientKind::Mail, MmsMailPhase); }
