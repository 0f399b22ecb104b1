/*
 * Delivers a new multimedia message to a phone addressed "/TYPE=SMS::route" as a pair of stored
 * web pages plus a text SMS carrying the code to open them. LegacyPhonePhase passes recipients one
 * at a time to DeliverToLegacyPhone, which reserves a code on disk, decodes the message into an
 * ".HDR" file, builds the pages from it, sends the SMS and writes an ".INI" status file. These
 * files share one base path, and later steps read what earlier ones wrote, so the order matters.
 * Once a page has been fetched, MarkMMSSMSMessageRetrieved turns the status from Pending to
 * Delivered under a lock and may queue a delivery report.
 */
#include "mmsc/delivery/mmssmspages.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/debuglog.h"
#include "common/templates.h"
#include "common/text.h"
#include "mmsc/connections/routesettings.h"
#include "mmsc/core/mmscfiles.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/gatewaysms.h"
#include "mmsc/delivery/messagepages.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsdecode.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/mmsvalues.h"
#include "mmsc/delivery/pagebranch.h"
#include "mmsc/delivery/pageheader.h"
#include "mmsc/delivery/pagelabels.h"
#include "mmsc/delivery/pagetext.h"
#include "mmsc/delivery/phonenotify.h"
#include "mmsc/delivery/statusfiles.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace {

constexpr char kTag[] = "DeliverMMSMessage";
constexpr char kTagRetrieved[] = "MarkMMSSMSMessageRetrieved";
constexpr size_t kAddressMax = 512;
constexpr size_t kPageNameLength = 6;
constexpr size_t kQueryRecipientMax = 500;
constexpr size_t kApplicIdMax = 100;
// Four decimal digits; the first two name the outer folder and the last two the inner one.
constexpr uint32_t kCodes = 10000;

const char kWmlTemplate[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
    "<wml>\r\n"
    "<card title=\"@@SUBJECT@@\">\r\n"
    "<p>\r\n"
    "<b>From:</b> @@FROM@@<br/>\r\n"
    "<b>Subject:</b> @@SUBJECT@@\r\n"
    "<br/>\r\n"
    "<br/>\r\n"
    "@@BEGINTEXT@@\r\n"
    "@@TEXT@@\r\n"
    "<br/>\r\n"
    "@@ENDTEXT@@\r\n"
    "@@BEGINCONTENT@@\r\n"
    "@@CONTENTPREVIEW@@\r\n"
    "<br/>\r\n"
    "@@CONTENTLINK@@\r\n"
    "<br/>\r\n"
    "@@ENDCONTENT@@\r\n"
    "</p>\r\n"
    "</card>\r\n"
    "</wml>\r\n";

// "&#160;" rather than "&nbsp;": the page must read as XML without its DTD.
const char kXhtmlTemplate[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.0//EN\" "
    "\"http://www.wapforum.org/DTD/xhtml-mobile10.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
    "<head>\r\n"
    "<title>Multimedia Message</title>\r\n"
    "</head>\r\n"
    "<body bgcolor=\"#FFFFEE\" link=\"#0000FF\">\r\n"
    "<table align=\"center\" border=\"1\" cellpadding=\"3\" bgcolor=\"#9DB9C8\">\r\n"
    "<tr><td colspan=\"3\" bgcolor=\"navy\"><table width=\"100%\" border=\"0\" cellpadding=\"0\" cellspacing=\"0\">"
    "<tr><td align=\"left\"><font color=\"white\"><b>&#160;Multimedia Message</b></font></td>"
    "<td align=\"right\"><a href=\"/\"><img src=\"close.gif\" width=\"20\" height=\"21\" alt=\"Close\" "
    "border=\"0\"/></a></td></tr></table></td></tr>\r\n"
    "<tr><td align=\"right\"><b>From:</b></td><td width=\"10\"></td><td align=\"left\">@@FROM@@</td></tr>\r\n"
    "<tr><td align=\"right\"><b>Subject:</b></td><td width=\"10\"></td><td align=\"left\">@@SUBJECT@@</td></tr>\r\n"
    "<tr><td colspan=\"3\"><hr/></td></tr>\r\n"
    "@@BEGINTEXT@@\r\n"
    "<tr><td colspan=\"3\" bgcolor=\"#FFFFFF\"><p>@@TEXT@@</p></td></tr>\r\n"
    "@@ENDTEXT@@\r\n"
    "@@BEGINCONTENT@@\r\n"
    "<tr><td colspan=\"3\" bgcolor=\"#FFFFFF\"><p>@@CONTENTPREVIEW@@<br/>@@CONTENTLINK@@</p></td></tr>\r\n"
    "@@ENDCONTENT@@\r\n"
    "</table>\r\n"
    "</body>\r\n"
    "</html>\r\n";

// Gives the bare address: "+15559900123/TYPE=SMS::web" becomes "+15559900123". The suffix is
// matched in any case, text without it comes back whole, and null becomes an empty string.
std::string CutAtType(const char* text) {
  std::string s = text ? text : "";
  const char* type = FindNoCase(s.c_str(), "/TYPE=");
  if (type) s.resize(static_cast<size_t>(type - s.c_str()));
  return s;
}

// Searches by length, so text need not end at a NUL. The test is written i + n <= size because
// size - n would wrap round for a needle longer than the text.
size_t FindNoCaseIn(const std::string& text, const char* needle, size_t from = 0) {
  size_t n = strlen(needle);
  for (size_t i = from; i + n <= text.size(); ++i)
    if (strncasecmp(text.data() + i, needle, n) == 0) return i;
  return std::string::npos;
}

// The template file of the store (found without regard to case), else the
// built-in one; a missing or empty file gives the built-in template.
std::string ReadTemplate(const std::string& store, const char* name, bool xhtml) {
  std::string text;
  if (ReadPageTemplateFile(store, name, kMmsSmsPageCapacity - 1, &text)) return text;
  return BuiltInMmsSmsTemplate(xhtml);
}

// Takes a code for the page: its ".HDR" name is created new, so no two
// recipients (nor an earlier message still in the store) share one.
bool TakeCode(const std::string& store, const std::string& page, uint32_t* code, std::string* folder) {
  // Each try draws a fresh code, so a taken one costs one round; after kMmsSmsCodeTries rounds the
  // recipient fails.
  for (int tries = 0; tries < kMmsSmsCodeTries; ++tries) {
    uint32_t c = NextRetrievalCode();
    char sub[16];
    // Code 4132 gives "41/32/" and code 7 gives "00/07/". This must stay the same layout as
    // MmsSmsMessageName, which builds the status file's path from the same code.
    snprintf(sub, sizeof sub, "%02u/%02u/", c / 100, c % 100);
    std::string f = store + sub;
    // The result is not looked at here: if the folder could not be made, creating the file below
    // fails and reports the error.
    if (!PathIsFolder(f.c_str())) CreateFolders(f.c_str(), false);
    int fd = CreateNewFile((f + page + ".HDR").c_str());
    if (fd >= 0) {
      // The empty file stays behind as the reservation; DeliverToLegacyPhone later has the decoded
      // message written to the same name.
      close(fd);
      *code = c;
      *folder = f;
      return true;
    }
    // EEXIST means the code is in use for this page name, and another draw may succeed. Other
    // errors concern the store itself, so trying further codes is pointless.
    if (errno != EEXIST) {
      DebugLogFormat(kTag, "Error %d creating %s%s.HDR", errno, f.c_str(), page.c_str());
      return false;
    }
  }
  DebugLogFormat(kTag, "No free retrieval code for %s", page.c_str());
  return false;
}

// The pages of one recipient; an unusable template leaves its page empty.
void MakePages(const MmsDeliveryCall* call, const std::string& store, const std::string& base,
               const std::string& query) {
  // The ".HDR" file must have been filled before this runs. Size 0 means it is still the
  // placeholder TakeCode created.
  std::string header_path = base + ".HDR";
  if (GetFileSizeByName(header_path.c_str()) == 0) return;  // not decoded: no pages
  // The sender is shown without its routing suffix.
  std::string sender = MmsSmsSenderText(call->FullName, CutAtType(call->From).c_str());
  MessagePagesRequest r;
  r.header_path = header_path;
  r.sender_text = sender;
  r.access_query = query;
  r.capacity = kMmsSmsPageCapacity;
  const char* names[2] = {"msgtemplate.wml", "msgtemplate.htm"};
  const char* extensions[2] = {".WML", ".HTM"};
  // Index 0 is WML and index 1 XHTML in names, extensions and r.pages alike, and the bits of
  // GenerateMessagePages' result are read in the same order. A new page kind has to be added in
  // each of these places.
  for (int i = 0; i < 2; ++i) {
    bool xhtml = i == 1;
    MessagePage& page = r.pages[i];
    page.which = xhtml ? MessagePageTemplate::LegacyXhtml : MessagePageTemplate::LegacyWml;
    page.escape = xhtml ? PageEscape::Html : PageEscape::Xml;
    page.page_path = base + extensions[i];
    page.template_text = PrepareMmsSmsTemplate(ReadTemplate(store, names[i], xhtml), xhtml, sender.empty());
  }
  int written = GenerateMessagePages(r);
  for (int i = 0; i < 2; ++i) {
    // Bit i tells whether page i was written: a result of 1 means the WML page exists and the
    // ".HTM" file is created empty. The file is therefore attempted for both kinds, even when one
    // page failed.
    if (!(written & (1 << i))) WriteFileAtomic(r.pages[i].page_path.c_str(), "", 0);
  }
}

// One legacy recipient; false when the call must fail.
bool DeliverToLegacyPhone(MmsDeliveryCall* call, const char* address_in, bool report) {
  std::string address = address_in;
  // Keeps the address within the normalized buffer below, which has kAddressMax characters and one
  // more for the NUL.
  if (address.size() > kAddressMax) address.resize(kAddressMax);
  const char* sms = FindNoCase(address.c_str(), "/TYPE=SMS::");
  // An address without an SMS route is not this function's business; true lets the phase go on to
  // the next recipient.
  if (!sms) return true;
  // 11 is the length of "/TYPE=SMS::", so "+15559900123/TYPE=SMS::web" gives the route "web".
  std::string route = sms + 11;
  // The shared pointer is held to the end of the function because SMSText and ServerURL are read
  // from it after the pages are made.
  std::shared_ptr<const VASPRouteSettings> settings = CurrentVaspRouteSettings(route.c_str());
  if (!settings) {
    DebugLogFormat(kTag, "Invalid SMS route: %s", route.c_str());
    std::string text = "Invalid SMS route: " + route;
    call->SetErrorText(text.c_str());
    return false;
  }
  std::string key = CutAtType(address.c_str());
  // The page name and the access query come from the address as it was given; the normalized
  // number is used for the SMS, the status file and the notification record.
  std::string page = MmsSmsPageName(key.c_str());
  char normalized[kAddressMax + 1];
  CopyBounded(normalized, key.c_str(), sizeof normalized);
  NormalizePhoneNumber(call->Submitter, normalized, sizeof normalized);

  std::string store = GetMmsSmsDataDir();
  uint32_t code = 0;
  std::string folder;
  // The code comes first because the folder, the page links and the SMS text are all built from
  // it. Failure here stops the call before anything has been sent.
  if (store.empty() || !TakeCode(store, page, &code, &folder)) {
    std::string text = "No retrieval code could be given to " + key;
    call->SetErrorText(text.c_str());
    return false;
  }
  std::string name = MmsSmsMessageName(code, page);
  // With code 4132 and page "900123" this is the store folder plus "41/32/900123"; ".HDR", ".WML",
  // ".HTM" and ".INI" are appended to it.
  std::string base = folder + page;
  // Must precede MakePages and DecodedMessageSubject, which both read this file.
  ParseMMSMessageToFile(call->Pdu, call->PduSize, nullptr, call->From, nullptr, 0, (base + ".HDR").c_str());
  MakePages(call, store, base, MmsSmsAccessQuery(key.c_str(), code));

  std::string from = CutAtType(call->From);
  std::string text = MmsSmsText(settings->SMSText, from.c_str(), settings->ServerURL, code);
  std::string sender;
  // The message's sender goes to the gateway when the route asks for it and the address is a plain
  // number; a mail address, for instance, leaves sender empty.
  if (settings->UseMMSSender && IsPhoneNumberAddress(from.c_str())) sender = from;
  // The delivery engine keeps a text the gateway does not take in its queue.
  SendTextSMS(sender.c_str(), normalized, text.c_str());
  std::string subject = DecodedMessageSubject(base + ".HDR");
  // By now the SMS has been handed over, so a failure is logged and the recipient still counts as
  // done.
  if (!WriteMMSSMSStatusFile(name.c_str(), call->From, normalized, subject.c_str(), call->MessageID, report))
    DebugLogFormat(kTag, "Status file of %s could not be written", name.c_str());
  RecordPageNotification(call, normalized, name.c_str(), "unknown", true);
  return true;
}

// Held by MarkMMSSMSMessageRetrieved from the first look at the status file until Delivered is
// written, so threads of this process take turns.
std::mutex g_mark_lock;

// A page path inside the store: "/" separators, no leading separator, no
// extension; empty when a component is not a plain name.
std::string StorePagePath(const char* page_path) {
  std::string s = page_path ? page_path : "";
  for (char& c : s)
    if (c == '\\') c = '/';
  if (!s.empty() && s[0] == '/') s.erase(0, 1);
  size_t slash = s.rfind('/');
  size_t dot = s.rfind('.');
  // Only a dot after the last separator starts an extension; a dot in a folder name is left alone.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) s.resize(dot);
  if (s.size() > kMmsSmsValueSize) s.resize(kMmsSmsValueSize);
  size_t start = 0;
  // Running up to and including size() makes an empty path or a trailing "/" yield one empty
  // component, which is refused below: "41/32/" fails on its third part.
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(start, end - start);
    char safe[kMmsSmsValueSize + 1];
    MakePathSafeName(part.c_str(), safe, sizeof safe);
    // A component that MakePathSafeName would alter is refused, not repaired, so a request cannot
    // be turned into the name of some other page.
    if (part.empty() || part != safe) return "";
    start = end + 1;
  }
  return s;
}

// Size is the number of characters wanted; the buffer has one more for the NUL. A missing key
// reads as an empty string.
std::string IniValue(const std::string& path, const char* key, size_t size) {
  std::vector<char> buf(size + 1, '\0');
  IniGetString("Message", key, "", buf.data(), static_cast<uint32_t>(buf.size()), path.c_str());
  return buf.data();
}

}  // namespace

// Raw values from the limit upward are drawn again. 4294967295 % 10000 is 7295, so the limit is
// 4294960000; without the redraw the 7296 values above it would give codes 0 to 7295 one extra
// chance each.
uint32_t NextRetrievalCode() {
  // The largest multiple of 10000 keeps every code equally likely.
  constexpr uint32_t kBelow = UINT32_MAX - UINT32_MAX % kCodes;
  uint32_t v;
  do {
    v = SecureRandom32();
  } while (v >= kBelow);
  return v % kCodes;
}

// "+15559900123/TYPE=SMS::web" gives "900123", while "123" stays "123". Different addresses can
// share a name; the code's folder keeps their pages apart.
std::string MmsSmsPageName(const char* address) {
  std::string key = CutAtType(address);
  if (key.size() > kPageNameLength) key = key.substr(key.size() - kPageNameLength);
  char safe[kPageNameLength * 4 + 8];
  MakePathSafeName(key.c_str(), safe, sizeof safe);
  // Keeps the name from being a hidden file or a relative folder such as "." or "..".
  if (safe[0] == '.') safe[0] = '-';
  return safe;
}

std::string MmsSmsMessageName(uint32_t code, const std::string& page_name) {
  char head[16];
  // The first % 100 holds the folder at two digits even for a code above 9999; for codes from
  // NextRetrievalCode it changes nothing.
  snprintf(head, sizeof head, "%02u/%02u/", code / 100 % 100, code % 100);
  return head + page_name;
}

std::string MmsSmsAccessQuery(const char* recipient, uint32_t code) {
  // URL encoding turns one byte into at most three characters ("%XX"), hence the factor 3; the
  // extra 100 holds the fixed text and the NUL.
  std::vector<char> buf(kQueryRecipientMax * 3 + 100, '\0');
  // The ampersands are written as "&amp;" because the query is placed in page markup. The code is
  // padded to four digits, as in the SMS.
  snprintf(buf.data(), buf.size(), "?PhoneNumber=@@PHONENUM@@&amp;Code=%04u&amp;Ref=", code % kCodes);
  std::string r = recipient ? recipient : "";
  if (r.size() > kQueryRecipientMax) r.resize(kQueryRecipientMax);
  ReplaceTagURLEncoded(buf.data(), "@@PHONENUM@@", r.c_str(), buf.size());
  return buf.data();
}

// Code 7 is sent as "0007", matching the query in the pages. Null arguments count as empty texts,
// and the buffer size passed to each replacement bounds the result.
std::string MmsSmsText(const char* form, const char* phone_number, const char* server, uint32_t code) {
  std::vector<char> buf(kMmsSmsTextMax + 1, '\0');
  CopyBounded(buf.data(), form ? form : "", buf.size());
  char digits[8];
  snprintf(digits, sizeof digits, "%04u", code % kCodes);
  ReplaceTagNoCase(buf.data(), "@@PhoneNumber@@", phone_number ? phone_number : "", buf.size());
  ReplaceTagNoCase(buf.data(), "@@Server@@", server ? server : "", buf.size());
  ReplaceTagNoCase(buf.data(), "@@Code@@", digits, buf.size());
  return buf.data();
}

// With both parts empty the result is empty, which makes MakePages have the "From" line taken out
// of the templates.
std::string MmsSmsSenderText(const char* full_name, const char* address) {
  std::string name = full_name ? full_name : "";
  std::string from = address ? address : "";
  if (from.empty()) return name;
  if (name.empty()) return from;
  return name + " (" + from + ")";
}

const char* BuiltInMmsSmsTemplate(bool xhtml) { return xhtml ? kXhtmlTemplate : kWmlTemplate; }

std::string PrepareMmsSmsTemplate(std::string text, bool xhtml, bool sender_empty) {
  if (sender_empty) {
    size_t at = FindNoCaseIn(text, "@@FROM@@");
    if (at != std::string::npos) {
      // The line runs from after the previous line end through its own; at either edge of the text
      // the edge is used. In the built-in XHTML template this line is a whole table row, so the
      // table stays well formed.
      size_t start = text.rfind('\n', at);
      start = start == std::string::npos ? 0 : start + 1;
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      text.erase(start, end - start);
    }
  }
  std::string label = TranslateMultimediaMessage();
  if (xhtml && CompareTextNoCase(label.c_str(), "Multimedia Message") != 0) {
    std::string escaped = EscapePageValue(label, PageEscape::Html);
    const std::string title = "Multimedia Message";
    // The search resumes after the inserted label, so a translation that itself contains the title
    // cannot be replaced again without end. The built-in page holds the title twice, in its head
    // and in its top bar.
    for (size_t at = text.find(title); at != std::string::npos; at = text.find(title, at + escaped.size()))
      text.replace(at, title.size(), escaped);
  }
  return text;
}

int WriteMMSSMSStatusFile(const char* message_name, const char* sender, const char* recipient, const char* subject,
                          const char* message_id, bool delivery_report) {
  std::string name = message_name ? message_name : "";
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) name.erase(0, 1);
  if (name.empty()) return 0;
  std::string path = GetMmsSmsDataDir() + name + ".INI";
  const char* ini = path.c_str();
  // The results are joined with &=, so a failed key does not keep the later ones from being
  // written but does make the return value 0.
  int ok = IniWriteString("Message", "Sender", CutAtType(sender).c_str(), ini);
  ok &= IniWriteString("Message", "Recipient", CutAtType(recipient).c_str(), ini);
  // MarkMMSSMSMessageRetrieved needs a non-empty Status here and later changes it to "Delivered".
  ok &= IniWriteString("Message", "Status", "Pending", ini);
  ok &= IniWriteString("Message", "Subject", subject ? subject : "", ini);
  ok &= IniWriteString("Message", "DeliveryNotification", delivery_report ? "Yes" : "No", ini);
  if (message_id && message_id[0]) ok &= IniWriteString("Message", "OriginalMessageID", message_id, ini);
  return ok;
}

void MarkMMSSMSMessageRetrieved(const char* page_path, char* recipient_out, char* sender_out) {
  // Cleared first, so a refused path or a missing status file leaves the caller with empty
  // strings.
  if (recipient_out) recipient_out[0] = '\0';
  if (sender_out) sender_out[0] = '\0';
  std::string reference = StorePagePath(page_path);
  if (reference.empty()) {
    DebugLogFormat(kTagRetrieved, "Page path refused: %s", page_path ? page_path : "");
    return;
  }
  std::string path = GetMmsSmsDataDir() + reference + ".INI";
  std::string sender, recipient, original;
  bool wanted = false;
  {
    // Two fetches at once mark and report once.
    std::lock_guard<std::mutex> hold(g_mark_lock);
    // Without a status file the fetch is still accounted for, with the page path but no sender or
    // recipient.
    if (!PathIsFile(path.c_str())) {
      MmsAccountingEvent("MMSRetrieve", "", "", reference.c_str(), 0, nullptr, nullptr, nullptr);
      return;
    }
    sender = IniValue(path, "Sender", kMmsSmsValueSize - 1);
    recipient = IniValue(path, "Recipient", kMmsSmsValueSize - 1);
    std::string status = IniValue(path, "Status", kMmsSmsValueSize - 1);
    // Filled before Status is examined, so a repeated fetch also gets the addresses.
    if (recipient_out) CopyBounded(recipient_out, recipient.c_str(), kMmsSmsValueSize);
    if (sender_out) CopyBounded(sender_out, sender.c_str(), kMmsSmsValueSize);
    if (status.empty()) {
      MmsAccountingEvent("MMSRetrieve", "", recipient.c_str(), reference.c_str(), 0, nullptr, nullptr, nullptr);
      return;
    }
    if (CompareTextNoCase(status.c_str(), "Delivered") == 0) return;
    // Written before the event and the report. If it fails, neither is produced and the unchanged
    // status lets a later fetch try again.
    if (!IniWriteString("Message", "Status", "Delivered", path.c_str())) {
      DebugLogFormat(kTagRetrieved, "Status file %s could not be updated", path.c_str());
      return;
    }
    wanted = ParseYesNo(IniValue(path, "DeliveryNotification", 50).c_str()) != 0;
    original = IniValue(path, "OriginalMessageID", kMmsSmsValueSize - 1);
  }
  // Reached only by the call that changed the status; accounting and queueing need no lock from
  // here on.
  MmsAccountingEvent("MMSRetrieve", sender.c_str(), recipient.c_str(), reference.c_str(), 0, nullptr, nullptr,
                     nullptr);
  if (sender.empty() || !CurrentMmscConfig()->Values.EnableDeliveryNotification || !wanted) return;
  std::string subject = IniValue(path, "Subject", kApplicIdMax);
  std::string sender_applic = IniValue(path, "SenderApplicID", kApplicIdMax);
  QueueRetrievalReport(sender.c_str(), recipient.c_str(), subject.c_str(), original.c_str(), sender_applic.c_str(),
                       "", nullptr, nullptr);
}

// Returns 1 to go on and 0 at the first recipient that fails. Recipients before that one already
// have their pages and SMS, and those after it are not tried.
int LegacyPhonePhase(MmsDeliveryCall* call) {
  if (call->Kind != MmsMessageKind::NewMessage) return 1;
  bool report = MmsPduAsksDeliveryReport(call->Pdu, call->PduSize);
  for (int i = 0; i < call->Count; ++i) {
    const char* address = DeliveryEntryAddress(call->Recipients[i]);
    if (!address || !*address) continue;
    if (!DeliverToLegacyPhone(call, address, report)) return 0;
  }
  return 1;
}

void UseLegacyPhonePhase() { SetMmsDeliveryPhase(MmsRecipientKind::Legacy, LegacyPhonePhase); }
