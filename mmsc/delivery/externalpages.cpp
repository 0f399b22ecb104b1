/*
 * Turns a new message into web pages and tells its external recipients where to open them.
 * ExternalPushPhase decodes the PDU into a header file, MakePages fills two templates from it once
 * per message, and the recipient loop then sends a link through Push or TextSms. The order counts:
 * the pages and the subject are read from the header file, and the subject also goes into the
 * notification text. Outgoing files are attached to the call and recorded once written, and the
 * first failure ends the phase with 0.
 */
#include "mmsc/delivery/externalpages.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/debuglog.h"
#include "common/gsm7.h"
#include "common/text.h"
#include "common/unicode.h"
#include "gateway/encoders/wappush.h"
#include "gateway/media/mmsclookups.h"
#include "mmsc/core/mmscfiles.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/gatewaysms.h"
#include "mmsc/delivery/messagepages.h"
#include "mmsc/delivery/mmsdecode.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/pagebranch.h"
#include "mmsc/delivery/pagelabels.h"
#include "mmsc/delivery/pagetext.h"
#include "mmsc/delivery/phonenotify.h"
#include "mmsc/delivery/shortlinks.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/names.h"
#include "store/pushjobfile.h"
#include "store/queuedirs.h"
#include "store/queuefile.h"

namespace {

constexpr char kTag[] = "DeliverMMSMessage";
constexpr size_t kAddressMax = 512;
constexpr size_t kExtensionMax = 50;
constexpr size_t kTemplateFileMax = 16u << 20;
constexpr size_t kOptionMax = 1024;
constexpr size_t kTextMax = 4096;

size_t FindNoCaseIn(const std::string& text, const char* needle, size_t from = 0) {
  size_t n = strlen(needle);
  for (size_t i = from; i + n <= text.size(); ++i)
    if (strncasecmp(text.data() + i, needle, n) == 0) return i;
  return std::string::npos;
}

std::string CutAtType(const char* text) {
  std::string s = text ? text : "";
  const char* type = FindNoCase(s.c_str(), "/TYPE=");
  if (type) s.resize(static_cast<size_t>(type - s.c_str()));
  return s;
}

bool HasMarkers(const std::string& text) {
  return FindNoCaseIn(text, "@@BEGINTEXT@@") != std::string::npos &&
         FindNoCaseIn(text, "@@BEGINCONTENT@@") != std::string::npos;
}

// The named template: a plain file name in the message store whose
// extension names no file of the message's own.
bool NamedTemplate(const std::string& store, const std::string& name, std::string* extension) {
  char safe[256];
  MakePathSafeName(name.c_str(), safe, sizeof safe);
  // A name that MakePathSafeName would alter is refused, not used in its altered form. One too
  // long for the 256-byte buffer fails the same comparison.
  if (name.empty() || name != safe || name[0] == '.') return false;
  char real[256];
  if (!FindNameNoCase(store.c_str(), name.c_str(), real, sizeof real) || !PathIsFile((store + real).c_str()))
    return false;
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  if (ext.size() > kExtensionMax) ext.resize(kExtensionMax);
  // The extension is appended to the message's store name to form the page path, so one of these
  // would overwrite a file of the message; .HTM is the path of the second page, and an empty
  // extension would give the bare store name.
  for (const char* own : {".MMS", ".HDR", ".INI", ".HTM", ".RFC", ""}) {
    if (CompareTextNoCase(ext.c_str(), own) == 0) return false;
  }
  *extension = ext;
  return true;
}

// A template and the room allowed for its finished page. A template file adds its own size to the
// fixed allowance.
struct PageTemplate {
  std::string text;
  size_t capacity = kExternalPageCapacity;
};

PageTemplate ChooseTemplate(const std::string& store, const std::string& named, const char* fallback, bool xhtml,
                            const char* options) {
  PageTemplate t;
  size_t size = 0;
  // The fallback file is read only when no named template was given or it could not be read.
  bool from_file = (!named.empty() && ReadPageTemplateFile(store, named.c_str(), kTemplateFileMax, &t.text, &size)) ||
                   ReadPageTemplateFile(store, fallback, kTemplateFileMax, &t.text, &size);
  if (from_file) {
    t.capacity = size + kExternalPageCapacity;
    // Options apply to templates from files; the built-in text stays as it is.
    t.text = ApplyTemplateOptions(t.text, options);
  } else {
    t.text = BuiltInExternalTemplate(xhtml);
  }
  return t;
}

void MakePages(const MmsDeliveryCall* call, const std::string& store, const std::string& base,
               const std::string& extension, const std::string& named, const ExternalSender& sender,
               const std::string& subject) {
  std::string header_path = base + ".HDR";
  // Without decoded headers there is nothing to fill in, so the method leaves before writing even
  // the empty pages at its end.
  if (GetFileSizeByName(header_path.c_str()) == 0) return;
  MessagePagesRequest r;
  r.header_path = header_path;
  r.rooted_links = true;
  r.store_name = call->StoreName;
  r.sender_text = ExternalPageSenderText(sender);
  bool no_sender = r.sender_text.empty();
  // A named template serves both pages; the choices differ only in their fallback file and
  // built-in text.
  PageTemplate main = ChooseTemplate(store, named, "mmwap-template.wml", false, call->Options);
  PageTemplate xhtml = ChooseTemplate(store, named, "mmwap-template.htm", true, call->Options);
  if (!HasMarkers(main.text)) {
    // The generator reports the template and the fixed page takes its place.
    DebugLogFormat(kTag, "Invalid %s file -- no %s marker", MessagePageTemplateName(MessagePageTemplate::ExternalWml),
                   FindNoCaseIn(main.text, "@@BEGINTEXT@@") == std::string::npos ? "@@BEGINTEXT@@"
                                                                                   : "@@BEGINCONTENT@@");
    // The two flags tell whether there is a sender text and whether the subject differs from the
    // translated default wording.
    main.text = FixedWmlTemplate(TranslateFrom(), TranslateSubject(), !FixedWmlSenderText(sender).empty(),
                                 CompareTextNoCase(subject.c_str(), TranslateMultimediaMessage().c_str()) != 0);
    main.capacity = kExternalPageCapacity;
    // The fixed page's sender line shows any submitting account.
    std::string fixed_sender = EscapePageValue(FixedWmlSenderText(sender), PageEscape::Xml);
    // The sender goes into the template text, where @@ marks tags, so its own @ signs become
    // character references. This comes after the XML escaping, which would otherwise escape the
    // new ampersands as well.
    std::string safe;
    for (char c : fixed_sender) safe += c == '@' ? std::string("&#64;") : std::string(1, c);
    // 13 is the length of @@FIXEDFROM@@.
    size_t at = main.text.find("@@FIXEDFROM@@");
    if (at != std::string::npos) main.text.replace(at, 13, safe);
  }
  PageTemplate* templates[2] = {&main, &xhtml};
  const std::string paths[2] = {base + extension, base + ".HTM"};
  // One request carries a single capacity for both pages, so the larger one is taken.
  r.capacity = std::max(main.capacity, xhtml.capacity);
  for (int i = 0; i < 2; ++i) {
    std::string text = templates[i]->text;
    text = ApplyTemplateBlock(text, "@@BEGINFROM@@", "@@ENDFROM@@", no_sender);
    text = ApplyTemplateBlock(text, "@@BEGINSUBJECT@@", "@@ENDSUBJECT@@", subject.empty());
    MessagePage& page = r.pages[i];
    page.which = i == 0 ? MessagePageTemplate::ExternalWml : MessagePageTemplate::ExternalXhtml;
    // A named template of another format is still filled with XML escaping.
    page.escape = i == 0 ? PageEscape::Xml : PageEscape::Html;
    page.page_path = paths[i];
    page.template_text = text;
  }
  int written = GenerateMessagePages(r);
  // Bit 0 of the result stands for the first page and bit 1 for the second. A page that was not
  // generated is written empty, which also replaces whatever an earlier run left at that path.
  if (!(written & 2)) WriteFileAtomic(paths[1].c_str(), "", 0);
  if (!(written & 1)) WriteFileAtomic(paths[0].c_str(), "", 0);
}

// Accepts null, so callers can hand in the result of the creating call untested; they use the
// file's path only after this returned true.
bool WriteCallFile(NewQueueFile* file, const std::string& text) {
  return file && WriteAll(file->File.fd, text.data(), text.size()) == 1;
}

std::string FileNameOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The key names the recipient in the status list, the page address and the IP push job; the
// normalized number is where the message is sent.
struct Recipient {
  std::string key;         // the address cut at "/TYPE="
  std::string normalized;  // NormalizePhoneNumber for the submitter
  int index = 0;
};

// When this is false, callers pass null to GetGatewayQueueDir in place of the submitter.
bool OwnQueue(const MmsDeliveryCall* call) {
  return CurrentMmscConfig()->Values.SeparateUserQueues && TextStartsWithNoCase(call->Submitter, "VASP:");
}

// Takes the first route that applies: a configured push proxy gateway, then an IP push for a
// number LookupIPNotify knows, then binary SMS. A failure on the chosen route returns false and
// does not fall through to the next one.
bool Push(MmsDeliveryCall* call, const Recipient& r, const PhoneNotifySettings& s, const std::string& address,
          const std::string& text) {
  uint8_t tid = NextPushTransactionId();
  std::string document = ServiceIndicationHex(address, text);
  // The proxy job carries just the document with its content type; the IP job and the SMS need the
  // whole push with its transaction id.
  std::string push = ServiceIndicationPushHex(tid, document);
  char program_data[OXELACCT_PATH_SIZE] = "";
  GetPrivateDataDirectory(program_data);
  const char* ppg_url = GetWAPPPGURL();
  const char* recipient = r.normalized.c_str();
  if (ppg_url && ppg_url[0]) {
    std::string folder = std::string(program_data) + kPushProxyQueueFolder + "/";
    NewQueueFile* file = AddCallUniqueFile(call, folder.c_str(), "req");
    if (!WriteCallFile(file, FormatWapPushJob(recipient, "application/vnd.wap.sic", nullptr, document.c_str())))
      return false;
    RecordPageNotification(call, recipient, call->StoreName, FileNameOf(file->Path).c_str(), true);
    return true;
  }
  if (LookupIPNotify(recipient, nullptr, 0)) {
    std::string folder = std::string(program_data) + kIpNotifyFolder + "/";
    NewQueueFile* file = AddCallUniqueFile(call, folder.c_str(), "ipn");
    std::string job = "[IPNotify]\r\n";
    AppendQueueFileLine(&job, "PhoneNumber", recipient);
    AppendQueueFileLine(&job, "OriginalRecipient", r.key.c_str());
    AppendQueueFileLine(&job, "PushData", push.c_str());
    AppendQueueFileLine(&job, "MessageID", call->StoreName);
    if (!WriteCallFile(file, job)) return false;
    RecordPageNotification(call, recipient, call->StoreName, FileNameOf(file->Path).c_str(), true);
    return true;
  }
  char folder[kQueueFolderSize] = "";
  if (!GetGatewayQueueDir(folder, OwnQueue(call) ? call->Submitter : nullptr, static_cast<uint32_t>(r.index)))
    return false;
  std::vector<std::string> paths;
  if (QueueBinaryPushSMS(call, folder, recipient, s, &push, &paths) < 0) return false;
  // The last argument is true for the first file only: a push split into three files is recorded
  // three times but flagged once.
  for (size_t n = 0; n < paths.size(); ++n)
    RecordPageNotification(call, recipient, call->StoreName, FileNameOf(paths[n].c_str()).c_str(), n == 0);
  return true;
}

bool TextSms(MmsDeliveryCall* call, const Recipient& r, const PhoneNotifySettings& s, std::string address,
             const std::string& text) {
  // The short link stands for everything after host and port.
  size_t path = address.find('/', address.find("//") + 2);
  char link[kShortLinkSize] = "";
  // The slash at path is cut off with the rest, so the link has to bring its own. When no link can
  // be made, the full address stays.
  if (path != std::string::npos && CreateShortLink(address.c_str() + path, link, sizeof link))
    address = address.substr(0, path) + link;
  std::string message = text.empty() ? address : text + " " + address;
  if (message.size() > kTextMax) message.resize(kTextMax);
  char folder[kQueueFolderSize] = "";
  if (!GetGatewayQueueDir(folder, OwnQueue(call) ? call->Submitter : nullptr, static_cast<uint32_t>(r.index)))
    return false;
  const char* recipient = r.normalized.c_str();
  uint8_t reference = NextPushTransactionId();
  std::vector<PageTextSms> parts = SplitPageTextSms(message, reference, s.ConcatRef16Bit, s.SendLongMessagesAsIs);
  // Segment names carry the reference: one an earlier text still holds
  // takes a new one.
  for (int tries = 0; parts.size() > 1 && tries < 256; ++tries) {
    // The probe makes the name of segment 1 just to see whether it is taken, and is abandoned at
    // once. The limit of 256 is the number of values a one-byte reference can have. A single text
    // skips this loop, as it gets a unique file name instead.
    NewQueueFile probe;
    if (!CreateSARSegmentFile(&probe, folder, recipient, reference, static_cast<uint32_t>(parts.size()), 1))
      return false;
    bool taken = PathIsFile(probe.Path);
    AbandonQueueFile(&probe);
    if (!taken) break;
    reference = NextPushTransactionId();
    // The parts were built with the old reference, so they are split again with the new one.
    parts = SplitPageTextSms(message, reference, s.ConcatRef16Bit, s.SendLongMessagesAsIs);
  }
  if (parts.empty()) {
    DebugLogFormat(kTag, "The text for %s is too long for SMS", recipient);
    return false;
  }
  std::vector<std::string> options = QueuedSMSOptionLines(call->Options);
  for (size_t n = 0; n < parts.size(); ++n) {
    NewQueueFile* file = nullptr;
    if (parts.size() == 1) {
      file = AddCallUniqueFile(call, folder, "req");
    } else {
      auto segment = std::make_unique<NewQueueFile>();
      // Segments share recipient, reference and total in their names and are numbered from 1.
      if (!CreateSARSegmentFile(segment.get(), folder, recipient, reference, static_cast<uint32_t>(parts.size()),
                                static_cast<uint32_t>(n + 1)))
        return false;
      // The call takes ownership here, after the creation has worked; on an earlier return the
      // unique_ptr releases the object.
      file = AddCallFile(call, std::move(segment));
    }
    MmscQueuedSMS sms;
    sms.SubmittedBy = call->SubmittedBy;
    sms.PhoneNumber = recipient;
    if (call->SMSSender) sms.Sender = call->SMSSender;
    sms.Data = parts[n].Data;
    sms.UDH = parts[n].UDH;
    sms.Pid = "00";
    sms.Dcs = parts[n].Dcs;
    sms.Binary = parts[n].Binary;
    sms.Options = options;
    // When a later segment fails, the earlier ones are already attached to the call and recorded.
    if (!WriteCallFile(file, FormatMmscQueuedSMS(sms))) return false;
    RecordPageNotification(call, recipient, call->StoreName, FileNameOf(file->Path).c_str(), n == 0);
  }
  return true;
}

}  // namespace

std::string ApplyTemplateOptions(std::string text, const char* options) {
  if (!options) return text;
  for (const char* p = options; *p; p += strlen(p) + 1) {
    DebugLogFormat(kTag, "%s", p);
    if (!TextStartsWithNoCase(p, "MMWAPTemplate-")) continue;
    std::string option(p, strnlen(p, kOptionMax));
    size_t eq = option.find('=');
    if (eq == std::string::npos) continue;
    // 14 is the length of the prefix, which holds no equals sign, so eq is at least 14.
    // MMWAPTemplate-Color=red gives the tag @@Color@@ and the value red.
    std::string tag = "@@" + option.substr(14, eq - 14) + "@@";
    std::string value = option.substr(eq + 1);
    DebugLogFormat(kTag, "%s", tag.c_str());
    // An empty name gives the bare tag @@@@, which is skipped.
    if (tag.size() <= 4) continue;
    // Going on behind the inserted value keeps a value that contains its own tag from looping
    // forever. A later option does search the values that earlier ones inserted.
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + value.size()))
      text.replace(at, tag.size(), value);
  }
  return text;
}

std::string ServiceIndicationPushHex(uint8_t transaction_id, const std::string& document_hex) {
  char head[8];
  // Transaction id 10 gives 0A06: four characters and the NUL.
  snprintf(head, sizeof head, "%02X06", transaction_id);
  char headers[600] = "";
  BuildWAPPushHeaderHexMMSC(headers, sizeof headers, "AE", "", "");
  return head + std::string(headers) + document_hex;
}

int ExternalPushPhase(MmsDeliveryCall* call) {
  // Other kinds get no pages here, and having nothing to do counts as success.
  if (call->Kind != MmsMessageKind::NewMessage) return 1;
  PhoneNotifySettings s = CurrentPhoneNotifySettings();
  char data_dir[kQueueFolderSize] = "";
  GetMMSCDataDir(data_dir);
  std::string store = data_dir;
  std::string base = store + call->StoreName;
  std::string extension = ".WML";
  std::string named;
  // A refused template name leaves named empty and the extension at .WML, so delivery goes on with
  // the standard template.
  if (!call->TemplateName.empty() && NamedTemplate(store, call->TemplateName, &extension)) named = call->TemplateName;
  ExternalSender sender;
  sender.FullName = call->FullName;
  // Shown without its routing suffix.
  sender.From = CutAtType(call->From);
  // From does not count as given when it is empty or merely the submitter again.
  sender.FromGiven = call->From[0] && call->From != call->Submitter;

  std::string header = base + ".HDR";
  // The folder has to exist before the decoder writes the header file, which the subject and the
  // pages are read from next.
  if (CreateDirectoryPath(header.c_str()))
    ParseMMSMessageToFile(call->Pdu, call->PduSize, nullptr, call->From, nullptr, 0, header.c_str());
  std::string subject = DecodedMessageSubject(header);
  MakePages(call, store, base, extension, named, sender, subject);
  // The pages are written by now; with URLOnly no recipient is notified and no status entry is
  // added.
  if (call->URLOnly) return 1;

  std::string text = ExternalNotifyText(sender, subject);
  for (int i = 0; i < call->Count; ++i) {
    const char* entry = DeliveryEntryAddress(call->Recipients[i]);
    if (!entry || !*entry) continue;
    std::string address(entry, strnlen(entry, kAddressMax));
    bool wap = FindNoCase(address.c_str(), "/TYPE=WAPP") != nullptr;
    // Recipients with neither suffix are left alone. An entry that holds both is treated as WAPP.
    if (!wap && !FindNoCase(address.c_str(), "/TYPE=SMSP")) continue;
    Recipient r;
    r.index = i;
    r.key = CutAtType(address.c_str());
    // NormalizePhoneNumber works on a character buffer, so the key is copied and itself stays as
    // submitted. The extra byte holds the NUL of a 512-character address.
    char normalized[kAddressMax + 1];
    CopyBounded(normalized, r.key.c_str(), sizeof normalized);
    NormalizePhoneNumber(call->Submitter, normalized, sizeof normalized);
    r.normalized = normalized;
    // The entries are added before sending, so a recipient whose notification fails is already
    // listed as Pending when the phase returns 0.
    call->Status.Add(MmsStatusList::RecipientStatus, r.key, "Pending");
    call->Status.Add(MmsStatusList::MMSVersion, r.key, "1.0");
    // The address carries the recipient's key and is therefore built inside the loop, while the
    // text is the same for all recipients.
    std::string page = ExternalPageAddress(call->URLHost, s.WebPort, s.SecureLinks, call->StoreName, extension, r.key);
    // Recipients after the failing one are not reached in this call, while files made for earlier
    // ones are already attached to it.
    if (!(wap ? Push(call, r, s, page, text) : TextSms(call, r, s, page, text))) return 0;
  }
  return 1;
}

void UseExternalPushPhase() { SetMmsDeliveryPhase(MmsRecipientKind::ExternalPush, ExternalPushPhase); }
