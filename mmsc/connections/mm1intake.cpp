/*
 * Takes the MMS PDUs that phones, service providers and the local system post, and writes the HTTP
 * reply for each. The handler at the end switches on the message type. Send and forward requests
 * are checked, a forward is first turned into a send request from the stored message, and both
 * then share one path through recipients, sender, routing, limits and delivery. Read and delivery
 * reports are matched to the original message id and delivered to its sender. Refusals travel
 * inside an MMS confirmation, or as an HTTP status for providers on the EAIF path.
 */
#include "mmsc/connections/mm1intake.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "gateway/encoders/wspvalues.h"
#include "mmsc/connections/mm1forward.h"
#include "mmsc/connections/mm1pdu.h"
#include "mmsc/connections/mm1reports.h"
#include "mmsc/connections/mmscauth.h"
#include "mmsc/connections/mmsccredentials.h"
#include "mmsc/connections/newstorename.h"
#include "mmsc/connections/recipientarray.h"
#include "mmsc/connections/storetarget.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/blockedcontent.h"
#include "mmsc/delivery/charsetconvert.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mailaddress.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "mmsc/delivery/mmsrouting.h"
#include "mmsc/delivery/mmsvalues.h"
#include "mmsc/delivery/statusfiles.h"
#include "platform/clock.h"
#include "platform/db/oxeldb.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "store/binders.h"
#include "store/mmsstatusfile.h"
#include "store/queuedirs.h"

namespace {

constexpr char kTag[] = "ProcessMMSRequest";
constexpr char kMmsContentType[] = "Content-Type: application/vnd.wap.mms-message";
constexpr uint8_t kContentType = 0x84;
constexpr uint8_t kContentLocation = 0x83;
constexpr uint8_t kSenderVisibility = 0x94;
constexpr uint8_t kReplyCharging = 0x9C;
constexpr uint8_t kReplyChargingId = 0x9E;
constexpr uint8_t kHide = 0x80;
// A buffer size with its NUL, so a sender has at most 100 bytes.
constexpr size_t kSenderSize = 101;
constexpr size_t kNokiaFromSize = 1024;
constexpr size_t kErrorTextSize = 1024;
constexpr size_t kClientInfoSize = 50;

const char* VersionText(bool http11) { return http11 ? "HTTP/1.1" : "HTTP/1.0"; }
const char* ConnectionLine(bool keep_alive) { return keep_alive ? "Connection: Keep-Alive" : "Connection: close"; }

// Status by version: the first for version 1.0, the second for later ones.
uint8_t ByVersion(uint8_t version, uint8_t v10, uint8_t later) { return version <= 0x90 ? v10 : later; }

// The second buffer can hold a field as long as the PDU itself, so a long value still counts as
// present. The extra byte keeps it non-empty for an empty PDU.
bool HasField(const std::string& pdu, uint8_t code) {
  uint8_t field[4];
  uint32_t length = 0;
  // A field too long for the buffer still shows it is there: FindMMSHeader
  // then gives false, so look for the value byte in a bigger one only when
  // needed.
  std::vector<uint8_t> big(pdu.size() + 1);
  return FindMMSHeader(reinterpret_cast<const uint8_t*>(pdu.data()), static_cast<uint32_t>(pdu.size()), code, field,
                       &length, sizeof field) ||
         FindMMSHeader(reinterpret_cast<const uint8_t*>(pdu.data()), static_cast<uint32_t>(pdu.size()), code,
                       big.data(), &length, static_cast<uint32_t>(big.size()));
}

// Meant for fields whose value is a single byte. A missing field gives 0, and so does one that
// does not fit in the 8 bytes.
uint8_t FieldByte(const std::string& pdu, uint8_t code) {
  uint8_t field[8];
  uint32_t length = 0;
  if (!FindMMSHeader(reinterpret_cast<const uint8_t*>(pdu.data()), static_cast<uint32_t>(pdu.size()), code, field,
                     &length, sizeof field) ||
      length < 2) {
    return 0;
  }
  return field[1];
}

// The HTTP status is 200 even when the PDU carries a refusal: the client reads the outcome from
// the MMS status inside the PDU.
void SendPdu(const MmscPageRequest& page, HttpResponse& reply, const std::string& pdu) {
  DumpPacket(kTag, pdu.data(), static_cast<uint32_t>(pdu.size()));
  reply.SetStatusLine(std::string(VersionText(page.Http11)) + " 200 OK");
  reply.AddHeaderLine(ConnectionLine(page.KeepAlive));
  reply.AddHeaderLine(kMmsContentType);
  reply.Body() = pdu;
}

void SendEmpty(const MmscPageRequest& page, HttpResponse& reply) {
  reply.SetStatusLine(std::string(VersionText(page.Http11)) + " 200 OK");
  reply.AddHeaderLine(ConnectionLine(page.KeepAlive));
  reply.AddHeaderLine(kMmsContentType);
  reply.AddHeaderLine("Content-Length: 0");
}

// Here the HTTP status line itself is the outcome and there is no body. The id line is written for
// an accepted message; refusals pass an empty id.
void SendEaif(const MmscPageRequest& page, HttpResponse& reply, const char* status, const std::string& message_id) {
  reply.SetStatusLine(std::string(VersionText(page.Http11)) + " " + status);
  reply.AddHeaderLine(ConnectionLine(page.KeepAlive));
  reply.AddHeaderLine("Content-Length: 0");
  if (!message_id.empty()) reply.AddHeaderLine("X-Nokia-MMSC-Message-Id: " + message_id);
  reply.AddHeaderLine("X-Nokia-MMSC-Version: 2.0");
}

// The recipients an "X-Nokia-MMSC-To:" header names (every such line,
// comma-separated values, parameters after ";" left out).
std::vector<std::string> NokiaRecipients(const HttpRequest& request) {
  std::vector<std::string> out;
  for (const HttpHeader& h : request.Headers) {
    if (strcasecmp(h.Name.c_str(), "X-Nokia-MMSC-To") != 0) continue;
    size_t from = 0;
    // The test is <= so that the empty piece after a trailing comma is still visited; it is
    // skipped below. The value "1234/TYPE=PLMN;x=1, 5678" gives "BCC: 1234/TYPE=PLMN" and "BCC:
    // 5678".
    while (from <= h.Value.size()) {
      size_t stop = h.Value.find(',', from);
      if (stop == std::string::npos) stop = h.Value.size();
      std::string one = h.Value.substr(from, stop - from);
      from = stop + 1;
      // Parameters are cut before blanks are trimmed, so a blank in front of the semicolon goes
      // too.
      size_t semi = one.find(';');
      if (semi != std::string::npos) one.resize(semi);
      while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.pop_back();
      size_t lead = 0;
      while (lead < one.size() && (one[lead] == ' ' || one[lead] == '\t')) ++lead;
      one.erase(0, lead);
      if (one.size() > kMmsMaxCheckedAddress) one.resize(kMmsMaxCheckedAddress);
      bool control = false;
      for (unsigned char c : one) control = control || c < 0x20 || c == 0x7F;
      // A value with a control character is dropped whole rather than repaired. Values past the
      // recipient limit are ignored without an error.
      if (one.empty() || control || out.size() >= kMmsMaxRecipients) continue;
      DebugLogFormat(kTag, "X-Nokia-MMSC-To: %s", one.c_str());
      out.push_back("BCC: " + one);
    }
  }
  return out;
}

// size counts a closing NUL as a buffer would, so at most size - 1 bytes come back. A missing
// header and an empty one look the same to the caller.
std::string HeaderValue(const HttpRequest& request, const char* name, size_t size) {
  const std::string* v = request.Header(name);
  if (!v) return "";
  std::string s = *v;
  if (s.size() >= size) s.resize(size - 1);
  return s;
}

// Query parameters as delivery reads them: each with its NUL, then a NUL.
std::string OptionsBlock(const std::vector<std::string>& params) {
  std::string block;
  for (const std::string& p : params) {
    // An empty parameter would look like the end of the block and hide those after it. The
    // parameters "a=1", "" and "b=2" become a=1, NUL, b=2, NUL, NUL; an empty list is a single
    // NUL.
    if (p.empty()) continue;
    block += p;
    block.push_back('\0');
  }
  block.push_back('\0');
  return block;
}

// What the steps of one send or forward request share. It owns just the transaction id; the
// pointers must stay valid until the reply is written. Pdu starts as the request body and is moved
// to the rebuilt message for a forward.
struct Submission {
  MmscPageRequest* Page;
  HttpResponse* Reply;
  const std::string* Pdu;
  uint8_t ConfType;
  std::string Transaction;
  // True for an authenticated service provider on the EAIF path. Such a client gets its outcome as
  // an HTTP status, so each refusal has to ask this before it builds a confirmation.
  bool Eaif() const { return Page->Auth.Authenticated && Page->Auth.Vasp && Page->Auth.EaifPath; }
  uint8_t Version() const { return Page->PduVersion; }
  void Answer(uint8_t status, const std::string& text = "", const std::string& id = "") {
    SendPdu(*Page, *Reply, BuildMmsConf(ConfType, Transaction, Version(), status, text, id));
  }
};

// Recipients, checks, store name and delivery (an authenticated request
// with no status set).
void SubmitMessage(Submission& s) {
  const MmscAuthResult& auth = s.Page->Auth;
  const HttpRequest& request = *s.Page->Request;
  const std::string& pdu = *s.Pdu;
  // The shared pointer keeps this configuration alive for the whole call, since settings is a
  // reference into it.
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  const MmscSettingsRecord& settings = config->Values;

  std::vector<std::string> entries;
  std::string sender;
  bool header_sender = false;
  // The vendor headers are honoured for service providers alone. A sender named there takes
  // precedence over the From field of the PDU.
  if (auth.Vasp) {
    entries = NokiaRecipients(request);
    std::string nokia_from = HeaderValue(request, "X-Nokia-MMSC-From", kNokiaFromSize);
    if (!nokia_from.empty()) {
      sender = nokia_from.substr(0, kSenderSize - 1);
      header_sender = true;
    }
  }
  MmsPduRecipients walked;
  MmsPduWalk walk = WalkMmsRecipients(reinterpret_cast<const uint8_t*>(pdu.data()), pdu.size(), !entries.empty(),
                                      &walked);
  if (walk == MmsPduWalk::PastEnd) {
    DebugLog(kTag, "Corrupt Message, pointer past end of message");
    if (s.Eaif()) {
      SendEaif(*s.Page, *s.Reply, "400 Message Format Corrupt", "");
    } else {
      s.Answer(0xE2, "Corrupt Message, pointer past end of message");
    }
    return;
  }
  // Header recipients are already in the list, so when the limit is reached it is those of the PDU
  // that are left out.
  for (std::string& e : walked.Entries) {
    DebugLogFormat(kTag, "Recipient %s", e.c_str());
    if (entries.size() < kMmsMaxRecipients) entries.push_back(std::move(e));
  }
  // The From of a PDU counts for the local system and for providers. For a phone the sender stays
  // empty, and routing falls back to the account it authenticated as.
  if ((auth.LocalSystem || auth.Vasp) && !header_sender && walked.HasFromAddress) {
    char text[kSenderSize];
    std::snprintf(text, sizeof text, "%s", walked.FromText.c_str());
    // For these charsets the text is used as it is and the mail address is taken out of it. Any
    // other charset is converted to UTF-8 in the same buffer, and the whole text becomes the
    // sender.
    if (walked.FromCharset == 0 || walked.FromCharset == 3 || walked.FromCharset == 106) {
      char mail[kSenderSize];
      ExtractEmailAddress(text, mail, sizeof mail);
      sender = mail;
    } else {
      char charset[64];
      DecodeWellKnownCharset(walked.FromCharset, charset, sizeof charset);
      ConvertCharsetToUTF8(charset, sizeof charset, text, sizeof text);
      sender = text;
    }
  }

  // Validation.
  std::vector<std::string> valid;
  for (const std::string& e : entries) {
    std::string address;
    // An entry that yields no address cannot be checked, so it is kept; the count below decides
    // whether anything deliverable remains.
    if (!MmsEntryAddress(e, &address)) {
      valid.push_back(e);
      continue;
    }
    if (IsValidMmsRecipient(address, settings.PhoneNumberMaxLength)) {
      valid.push_back(e);
    } else {
      DebugLogFormat(kTag, "Invalid recipient %s", e.c_str());
    }
  }
  // Entries starting with "D-" do not count as recipients. A list made up of nothing else is
  // refused just like an empty one.
  bool any = false;
  for (const std::string& e : valid) any = any || e.compare(0, 2, "D-") != 0;
  if (!any) {
    DebugLog(kTag, "No valid recipients!");
    if (s.Eaif()) {
      SendEaif(*s.Page, *s.Reply, "400 No Valid Message Recipients", "");
    } else if (s.Version() <= 0x90) {
      s.Answer(0x83);
    } else {
      s.Answer(0xE2, "No valid recipients for message");
    }
    return;
  }
  std::string auto_bcc = settings.AutoBCC;
  while (!auto_bcc.empty() && (auto_bcc.back() == ' ' || auto_bcc.back() == '\t')) auto_bcc.pop_back();
  // The automatic copy is added after the recipient check, so it cannot turn a message without
  // valid recipients into a deliverable one.
  if (!auto_bcc.empty()) valid.push_back("BCC: " + auto_bcc);

  // The sender of a service provider.
  if (auth.Vasp) {
    // A sender that is neither a mail address nor a phone number is cleared before the configured
    // address is considered, so that "INFO", for example, falls back to that address. With none
    // configured the sender stays empty.
    if (!sender.empty() && sender.find('@') == std::string::npos && !IsPhoneNumberAddress(sender.c_str())) {
      sender.clear();
    }
    if (!auth.VaspSenderAddress.empty() && (auth.VaspForceSenderAddress || sender.empty())) {
      sender = auth.VaspSenderAddress;
    }
  }

  RecipientArray list(valid);
  const std::string account = auth.LocalSystem ? std::string("localsystem") : auth.UserName;
  const uint32_t pdu_size = static_cast<uint32_t>(pdu.size());
  // Routing gets the sender as a separate argument for providers alone; the argument after it is
  // the sender or, when that is empty, the account.
  RouteMMSRecipients(account.c_str(), list.Data(), list.Count(), auth.Vasp ? sender.c_str() : nullptr,
                     sender.empty() ? account.c_str() : sender.c_str(), pdu_size);

  char error_text[kErrorTextSize] = "";
  // The local system is subject to neither the quota nor the accounting check.
  if (!auth.LocalSystem) {
    if (!CheckMmsQuota(auth.UserName.c_str(), list.Count(), false, error_text, sizeof error_text)) {
      DebugLogFormat(kTag, "Quota exceeded: %s", error_text);
      if (s.Eaif()) return SendEaif(*s.Page, *s.Reply, "599 Message Quota Exceeded", "");
      return s.Answer(0x82, error_text[0] ? error_text : "Message rejected");
    }
    // Emptied again so that text left by the quota check cannot appear as the reason of an
    // accounting refusal.
    error_text[0] = '\0';
    if (!MmsAccountingPreAuthRecipients("MMSSend", auth.UserName.c_str(), list.Data(), list.Count(), list.Count(),
                                        pdu_size, nullptr, request.Head.c_str(), error_text, sizeof error_text)) {
      DebugLogFormat(kTag, "Pre-authorisation refused: %s", error_text);
      if (s.Eaif()) return SendEaif(*s.Page, *s.Reply, "499 Message Rejected", "");
      return s.Answer(0x82, error_text[0] ? error_text : "Message rejected");
    }
  }
  // A limit of 0 means no limit, and a message of exactly the limit passes. With a limit of
  // 300000, a PDU of 300001 bytes is refused with "300001 > 300000" in the text. For a forward the
  // rebuilt PDU is measured, not the short request.
  if (settings.MMSMessageSizeLimit && pdu.size() > settings.MMSMessageSizeLimit) {
    char text[128];
    std::snprintf(text, sizeof text, "Message Size Limit Exceeded:  %u > %u", pdu_size,
                  static_cast<unsigned>(settings.MMSMessageSizeLimit));
    DebugLog(kTag, text);
    if (s.Eaif()) return SendEaif(*s.Page, *s.Reply, "599 Message Size Limit Exceeded", "");
    return s.Answer(0x82, text);
  }
  // The content check applies to neither providers nor the EAIF path, so the refusal can be a
  // plain confirmation without asking Eaif().
  if (!auth.Vasp && !auth.EaifPath && CheckMMSBlockedContent(reinterpret_cast<const uint8_t*>(pdu.data()), pdu.size())) {
    DebugLog(kTag, "Message Content is not allowed");
    return s.Answer(0x82, "Message Content is not allowed");
  }

  uint32_t number = 0;
  // The name and the number are made together and both go to delivery. An empty name means
  // failure, answered as a temporary problem so that the sender can try again.
  std::string store_name = NewMmsStoreName(&number);
  const std::string host = GetMMSCHostName();
  if (store_name.empty()) {
    DebugLog(kTag, "No store name could be made");
    if (s.Eaif()) return SendEaif(*s.Page, *s.Reply, "503 Service Unavailable", "");
    return s.Answer(0xC0, "Message could not be stored");
  }
  std::string message_id = store_name + "@" + host;
  // The log identity of the client is its IMSI when known, else its network address, held to 50
  // bytes.
  std::string client_info = auth.Imsi.empty() ? std::string(request.ClientAddress) : "IMSI=" + auth.Imsi;
  if (client_info.size() > kClientInfoSize) client_info.resize(kClientInfoSize);
  std::string options = OptionsBlock(auth.QueryParameters);
  // Has to start empty: after a failed delivery an empty text means a storage problem and a filled
  // one means a refusal, and the two get different answers.
  char deliver_error[kDeliverErrorTextSize] = "";
  // The query parameters are handed on for the local system alone; other clients get a null there,
  // so what they put in the URL does not reach delivery as options.
  int accepted = DeliverMMSMessage(list.Data(), static_cast<int>(list.Count()), auth.UserName.c_str(), sender.c_str(),
                                   auth.FullName.c_str(), client_info.c_str(), auth.DisplayName.c_str(), number,
                                   store_name.c_str(), message_id.c_str(), auth.LocalSystem ? 1 : 0, 0,
                                   reinterpret_cast<const uint8_t*>(pdu.data()), static_cast<int>(pdu.size()),
                                   auth.LocalSystem ? options.c_str() : nullptr, deliver_error, nullptr,
                                   request.Head.c_str());
  if (accepted) {
    message_id = store_name + "@" + host;
    DebugLogFormat(kTag, "Message %s accepted", message_id.c_str());
    if (s.Eaif()) return SendEaif(*s.Page, *s.Reply, "204 No Content", message_id);
    return s.Answer(0x80, "", message_id);
  }
  if (deliver_error[0] == '\0') {
    // Nothing refused the message: it could not be made durable, so the
    // sender is told to try again later.
    DebugLog(kTag, "Message could not be stored");
    if (s.Eaif()) return SendEaif(*s.Page, *s.Reply, "503 Service Unavailable", "");
    return s.Answer(0xC0, "Message could not be stored");
  }
  DebugLogFormat(kTag, "Delivery refused: %s", deliver_error);
  if (s.Eaif()) return SendEaif(*s.Page, *s.Reply, "400 Message Format Corrupt", "");
  s.Answer(ByVersion(s.Version(), 0x83, 0xE5), deliver_error);
}

// The result ends in a slash so that relative names can be appended directly. An empty folder
// stays empty, as a lone slash would point at the root of the file system.
std::string ForwardStoreFolder() {
  char folder[kQueueFolderSize] = "";
  GetMMSCDataDir(folder);
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Both paths are resolved by realpath first, so ".." parts and symbolic links are judged by where
// they really lead. A file that does not exist cannot be resolved and gives false.
bool IsFileInStore(const std::string& store, const std::string& relative) {
  char real_store[PATH_MAX];
  char real_file[PATH_MAX];
  if (!realpath(store.c_str(), real_store)) return false;
  if (!realpath((store + relative).c_str(), real_file)) return false;
  std::string root = real_store;
  // The slash makes the prefix end at a folder boundary. Without it a store "/data/mms" would also
  // match a file in "/data/mms2".
  if (root.empty() || root.back() != '/') root += '/';
  return std::strncmp(real_file, root.c_str(), root.size()) == 0 && IsRegularFile(real_file);
}

// The store path (relative to the message store) of a message named by a
// Content-Location: its URL's path, a compact name or a short link. Empty
// when it names no stored message file.
std::string ForwardedStorePath(const std::string& location) {
  std::string target(DropAbsoluteUrl(location));
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  std::string id;
  if (ShortLinkId(target, &id)) {
    // The database functions are loaded on first use. The pointer can still be null afterwards, so
    // it is tested again before the call.
    if (!Oxeldb.sqlShortURLGet) LoadSQLLibrary();
    auto get = Oxeldb.sqlShortURLGet;
    char buffer[OXELDB_TARGET_SIZE];
    std::snprintf(buffer, sizeof buffer, "%s", id.c_str());
    // The same buffer carries the id in and the target out. It is closed with a NUL by hand before
    // it is read as a string.
    if (!get || !get(buffer, buffer)) return "";
    buffer[sizeof buffer - 1] = '\0';
    // The stored target is treated like the original location, but the short link lookup is not
    // repeated on it.
    target = std::string(DropAbsoluteUrl(buffer));
    if (target.empty() || target.front() != '/') target.insert(0, "/");
  }
  const std::string store = ForwardStoreFolder();
  MmscStoreTarget resolved;
  // The callback lets the resolver ask which candidate names exist as regular files under the
  // store.
  if (!ResolveStoreTarget(
          target, [&store](const std::string& relative) { return IsRegularFile(store + relative); }, &resolved)) {
    return "";
  }
  const std::string& path = resolved.Path;
  // The caller's recipient check cuts exactly four characters to find the status file, so the
  // ".mms" ending, in either case, is a condition for returning a path.
  if (path.size() < 4 || strcasecmp(path.c_str() + path.size() - 4, ".mms") != 0) return "";
  // The containment test comes last, on the final path; the existence test above does not resolve
  // links.
  if (!IsFileInStore(store, path)) return "";
  return path;
}

// Whether the user (a number, as its status file names recipients) is a
// recipient of the stored message.
bool IsStoredMessageRecipient(const std::string& store_path, const std::string& user) {
  // An empty user name has no entry of its own to look up, so it is refused before any file is
  // read.
  if (user.empty()) return false;
  std::string stem = store_path.substr(0, store_path.size() - 4);
  const std::string store = ForwardStoreFolder();
  for (const char* extension : {".INI", ".ini"}) {
    if (!IsFileInStore(store, stem + extension)) continue;
    IniFile ini = IniReadFile((store + stem + extension).c_str());
    std::string value;
    // The first status file found decides; the other spelling is not tried after it. The user has
    // to be a key of the section with a value that is not empty.
    return ini.Find("Recipient Status", user.c_str(), &value) && !value.empty();
  }
  return false;
}

// The m-send-req for a forward request: 0 and the PDU, or the status.
uint8_t ForwardStoredMessage(const MmscPageRequest& page, std::string* out) {
  const std::string& pdu = page.Request->Body;
  std::vector<uint8_t> field(pdu.size() + 1);
  uint32_t length = 0;
  // The buffer is as long as the body, so even a long location fits. A missing field, or one
  // without a value, ends the forward here.
  if (!FindMMSHeader(reinterpret_cast<const uint8_t*>(pdu.data()), static_cast<uint32_t>(pdu.size()),
                     kContentLocation, field.data(), &length, static_cast<uint32_t>(field.size())) ||
      length < 2) {
    DebugLog(kTag, "Forward request missing content-location header");
    return 0xE4;
  }
  const char* text = reinterpret_cast<const char*>(field.data() + 1);
  // A leading 0x7F is the quote byte of a WSP text string and not part of the location.
  if (*text == 0x7F) ++text;
  std::string location(text, strnlen(text, length - 1));
  std::string path = ForwardedStorePath(location);
  // Only a recipient of the stored message (or the local system) may send
  // it on; nothing outside the store is ever fetched.
  if (path.empty() || !(page.Auth.LocalSystem || IsStoredMessageRecipient(path, page.Auth.UserName))) {
    DebugLogFormat(kTag, "Unable to retrieve message %s", location.c_str());
    return 0xE4;
  }
  char folder[kQueueFolderSize] = "";
  GetMMSCDataDir(folder);
  std::string store = folder;
  if (!store.empty() && store.back() != '/') store += '/';
  std::string stored;
  if (!ReadWholeFile((store + path).c_str(), &stored)) {
    DebugLogFormat(kTag, "Unable to retrieve message %s", location.c_str());
    return 0xE4;
  }
  MmsForwardBuild built = BuildForwardedSendReq(
      reinterpret_cast<const uint8_t*>(pdu.data()), pdu.size(), reinterpret_cast<const uint8_t*>(stored.data()),
      stored.size(), page.PduVersion, static_cast<uint32_t>(ClockNowMs() / 1000));
  // The builder reports its own reason, which goes to the log; its status is passed on unchanged
  // to the requester.
  if (built.Status) {
    DebugLog(kTag, built.Text.c_str());
    return built.Status;
  }
  *out = std::move(built.Pdu);
  return 0;
}

void ProcessSubmission(MmscPageRequest& page, HttpResponse& reply) {
  const bool forward = page.MessageType == mmstype::kForwardReq;
  DebugLog(kTag, forward ? "Got m-forward-req" : "Got m-send-req");
  const std::string& pdu = page.Request->Body;
  // The values are given by position, so they have to follow the order of the fields in
  // Submission.
  Submission s{&page, &reply, &pdu, forward ? mmstype::kForwardConf : mmstype::kSendConf,
               MmsTransactionIdField(reinterpret_cast<const uint8_t*>(pdu.data()), pdu.size())};
  uint8_t status = 0;
  std::string forwarded;
  // A forward request has no content of its own, so Content-Type is required of a send request
  // only. This runs before authentication is looked at, so the format error takes precedence over
  // the authentication error.
  if (!forward && !HasField(pdu, kContentType)) {
    DebugLog(kTag, "Message missing content-type header");
    status = ByVersion(page.PduVersion, 0x83, 0xE2);
  }
  if (page.Auth.Authenticated && status == 0) {
    if (FieldByte(pdu, kSenderVisibility) == kHide) {
      DebugLog(kTag, "Address hiding not supported");
      // Versions up to 0x91 are let through after the log line, and the message goes on without
      // its address hidden. Later versions get a refusal.
      if (page.PduVersion > 0x91) status = 0xEA;
    }
    // Either reply charging field overwrites a status set for address hiding, so reply charging is
    // what the client is told about when both are present.
    if (HasField(pdu, kReplyCharging)) {
      DebugLog(kTag, "Reply charging not supported");
      status = ByVersion(page.PduVersion, 0x87, 0xE9);
    }
    if (HasField(pdu, kReplyChargingId)) {
      DebugLog(kTag, "Reply charging not supported");
      status = ByVersion(page.PduVersion, 0x87, 0xE9);
    }
    // The store is read after the other checks, and just for an authenticated request that none of
    // them refused.
    if (forward && status == 0) status = ForwardStoredMessage(page, &forwarded);
  }
  if (!page.Auth.Authenticated || status != 0) {
    if (s.Eaif()) return SendEaif(page, reply, "499 Rejected", "");
    // Status still 0 at this point means the one thing wrong is the missing authentication.
    if (status == 0) status = ByVersion(page.PduVersion, 0x84, 0xC1);
    return s.Answer(status);
  }
  // From here on recipients, size and content are taken from the rebuilt message. The string lives
  // in this function, so it outlasts the call below.
  if (forward) s.Pdu = &forwarded;
  SubmitMessage(s);
}

// The confirmation type of a mailbox request is the request type plus one: 0x8B is answered with
// 0x8C, 0x91 with 0x92.
void RefuseMailbox(MmscPageRequest& page, HttpResponse& reply, const char* line) {
  DebugLog(kTag, line);
  const std::string& pdu = page.Request->Body;
  std::string conf = BuildMmsConf(static_cast<uint8_t>(page.MessageType + 1),
                                  MmsTransactionIdField(reinterpret_cast<const uint8_t*>(pdu.data()), pdu.size()),
                                  page.PduVersion, ByVersion(page.PduVersion, 0x81, 0xE0),
                                  "Mbox transactions not supported", "");
  SendPdu(page, reply, conf);
}

void AnswerIllegal(MmscPageRequest& page, HttpResponse& reply) {
  // The table supplies log lines and nothing else. A type without a row gets the same answer, an
  // m-send-conf with status 0x88, but leaves no line.
  static const struct {
    uint8_t type;
    const char* line;
  } kIllegal[] = {
      {0x81, "Got m-send-conf (illegal PDU)"},        {0x82, "Got m-notification-ind (illegal PDU)"},
      {0x84, "Got m-retrieve-conf (illegal PDU)"},    {0x86, "Got m-delivery-ind (illegal PDU)"},
      {0x88, "Got m-read-orig-ind (illegal PDU)"},    {0x8A, "Got m-forward-conf (illegal PDU)"},
      {0x8C, "Got m-mbox-store-conf (illegal PDU)"},  {0x8E, "Got m-mbox-view-conf (illegal PDU)"},
      {0x90, "Got m-mbox-upload-conf (illegal PDU)"}, {0x92, "Got m-mbox-delete-conf (illegal PDU)"},
      {0x93, "Got m-mbox-descr (illegal PDU)"},
  };
  for (const auto& row : kIllegal) {
    if (row.type == page.MessageType) DebugLog(kTag, row.line);
  }
  const std::string& pdu = page.Request->Body;
  SendPdu(page, reply,
          BuildMmsConf(mmstype::kSendConf,
                       MmsTransactionIdField(reinterpret_cast<const uint8_t*>(pdu.data()), pdu.size()),
                       page.PduVersion, 0x88, "", ""));
}

// A read report goes to the original message's sender with the id the
// message had when it came in; the sender always gets the empty reply.
void ProcessReadReport(MmscPageRequest& page, HttpResponse& reply) {
  DebugLog(kTag, "Got m-read-rec-ind");
  const MmscAuthResult& auth = page.Auth;
  const HttpRequest& request = *page.Request;
  const std::string& pdu = request.Body;
  const uint8_t* octets = reinterpret_cast<const uint8_t*>(pdu.data());
  // The empty reply gives no hint that the report was ignored.
  if (!auth.Authenticated) return SendEmpty(page, reply);
  // A phone reports as the number it authenticated as, whatever its From says.
  const bool phone = !auth.LocalSystem && !auth.Vasp;
  const std::string from = phone ? auth.UserName + "/TYPE=PLMN" : "";
  // The first pass is made to learn the message id the phone used. When an original id is known
  // for it, the report is rebuilt from the request with that id; otherwise the first result is
  // used as it is.
  MmsReadReport report = RebuildReadReport(octets, pdu.size(), from, "");
  std::string id = report.MessageId;
  if (!report.Corrupt) {
    char original[kStatusTextSize] = "";
    GetOriginalMessageID(report.MessageId.c_str(), original);
    if (original[0]) {
      report = RebuildReadReport(octets, pdu.size(), from, original);
      id = original;
    }
  }
  // Tested after both passes, so a failure of the second rebuild is caught as well.
  if (report.Corrupt) {
    DebugLogFormat(kTag, "Read report dropped: %s", report.Why.c_str());
    return SendEmpty(page, reply);
  }
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  char recipient[kMmsMaxCheckedAddress + 1];
  std::snprintf(recipient, sizeof recipient, "%s", report.Recipient.c_str());
  // With the setting on and a default country code present, numbers are kept in local form; the
  // recipient is turned back into an international number in place before it is routed.
  if (config->Values.MSISDNHeaderConvertToLocalNumber && config->Values.MSISDNHeaderDefaultCountryCode[0]) {
    MakeInternationalNumber(recipient, sizeof recipient);
  }
  // A phone reports under its authenticated number and a provider under its configured address.
  // For the local system the sender stays empty, and routing uses the account name.
  std::string sender = phone ? auth.UserName : "";
  if (auth.Vasp && !auth.VaspSenderAddress.empty()) sender = auth.VaspSenderAddress;
  RecipientArray list({std::string("TO: ") + recipient});
  const std::string account = auth.LocalSystem ? std::string("localsystem") : auth.UserName;
  RouteMMSRecipients(account.c_str(), list.Data(), list.Count(), auth.Vasp ? sender.c_str() : nullptr,
                     sender.empty() ? account.c_str() : sender.c_str(), 0);
  std::string client_info = auth.Imsi.empty() ? std::string(request.ClientAddress) : "IMSI=" + auth.Imsi;
  if (client_info.size() > kClientInfoSize) client_info.resize(kClientInfoSize);
  std::string options = OptionsBlock(auth.QueryParameters);
  char error_text[kDeliverErrorTextSize] = "";
  // No new store name is made: the message id stands in for both the name and the id, with a
  // random number beside them. The outcome goes to the log and does not change the reply.
  int accepted = DeliverMMSMessage(list.Data(), static_cast<int>(list.Count()), auth.UserName.c_str(), sender.c_str(),
                                   auth.FullName.c_str(), client_info.c_str(), auth.DisplayName.c_str(),
                                   SecureRandom32(), id.c_str(), id.c_str(), auth.LocalSystem ? 1 : 0, 0,
                                   reinterpret_cast<const uint8_t*>(report.Pdu.data()),
                                   static_cast<int>(report.Pdu.size()), auth.LocalSystem ? options.c_str() : nullptr,
                                   error_text, nullptr, request.Head.c_str());
  if (accepted) {
    DebugLogFormat(kTag, "Read report for %s sent to %s", id.c_str(), recipient);
  } else {
    DebugLogFormat(kTag, "Read report for %s not sent: %s", id.c_str(), error_text);
  }
  SendEmpty(page, reply);
}

// The text of a text field (code and value as FindMMSHeader gives them).
std::string FieldText(const std::string& pdu, uint8_t code) {
  std::vector<uint8_t> field(pdu.size() + 1);
  uint32_t length = 0;
  if (!FindMMSHeader(reinterpret_cast<const uint8_t*>(pdu.data()), static_cast<uint32_t>(pdu.size()), code,
                     field.data(), &length, static_cast<uint32_t>(field.size())) ||
      length < 2) {
    return "";
  }
  const char* text = reinterpret_cast<const char*>(field.data() + 1);
  size_t room = length - 1;
  if (*text == 0x7F) {
    ++text;
    --room;
  }
  // A first byte of 0x80 or above is a token or a number in this encoding, not the start of plain
  // text.
  if (static_cast<uint8_t>(*text) >= 0x80) return "";
  return std::string(text, strnlen(text, room));
}

// A service provider's delivery report for a message it was sent: the
// provider's id is mapped to this MMSC's id, and the report goes to the
// message's original sender.
void ProcessEaifDeliveryReport(MmscPageRequest& page, HttpResponse& reply) {
  const MmscAuthResult& auth = page.Auth;
  const HttpRequest& request = *page.Request;
  const std::string& pdu = request.Body;
  // Every way out of this function sends the same empty reply, so the provider cannot tell from it
  // whether the report was matched or delivered.
  if (!auth.Authenticated) return SendEmpty(page, reply);
  std::string remote = FieldText(pdu, 0x8B);
  if (!HasField(pdu, 0x8C) || !HasField(pdu, 0x8D) || remote.empty()) {
    DebugLog(kTag, "Delivery report missing a required field");
    return SendEmpty(page, reply);
  }
  if (!Oxeldb.sqlMMSRemoteIDGet || !Oxeldb.sqlMMSLocalIDGet) LoadSQLLibrary();
  auto remote_get = Oxeldb.sqlMMSRemoteIDGet;
  auto local_get = Oxeldb.sqlMMSLocalIDGet;
  char local[OXELDB_TEXT_SIZE];
  // The buffer holds the provider's id on the way in and this MMSC's id on the way out. It is
  // closed by hand before the second lookup reads it.
  std::snprintf(local, sizeof local, "%s", remote.c_str());
  char original_sender[OXELDB_TEXT_SIZE] = "";
  char source[OXELDB_TEXT_SIZE] = "";
  bool known = remote_get && remote_get(local, local);
  local[sizeof local - 1] = '\0';
  // Two lookups have to succeed: provider id to local id, then local id to the original sender.
  // Without the second there is nobody to send the report to.
  if (known && local_get && local_get(local, original_sender, source)) {
    original_sender[sizeof original_sender - 1] = '\0';
    DebugLogFormat(kTag, "Remote Message ID %s matches local Message ID %s", remote.c_str(), local);
  } else {
    DebugLogFormat(kTag, "Message ID %s not found in MMS Message ID tracking database", remote.c_str());
    return SendEmpty(page, reply);
  }
  MmsPduRecipients to;
  // The recipient walk has to succeed and give at least one entry, as the first one names the
  // reporting phone below. An original sender that is empty also ends it here.
  if (WalkMmsRecipients(reinterpret_cast<const uint8_t*>(pdu.data()), pdu.size(), false, &to) != MmsPduWalk::Ok ||
      to.Entries.empty() || !HasField(pdu, 0x85) || !HasField(pdu, 0x95) || original_sender[0] == '\0') {
    DebugLog(kTag, "Delivery report missing a required field");
    return SendEmpty(page, reply);
  }
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  char recipient[kMmsMaxCheckedAddress + 1];
  // The report travels backwards: the sender of the original message becomes the recipient, in
  // international form if numbers are kept local.
  std::snprintf(recipient, sizeof recipient, "%s", original_sender);
  if (config->Values.MSISDNHeaderConvertToLocalNumber && config->Values.MSISDNHeaderDefaultCountryCode[0]) {
    MakeInternationalNumber(recipient, sizeof recipient);
  }
  // The phone that received the message reports, as the provider's To says.
  std::string sender;
  MmsEntryAddress(to.Entries.front(), &sender);
  // The provider's configured address replaces the phone when it is forced, or when the To entry
  // gave no address.
  if (!auth.VaspSenderAddress.empty() && (auth.VaspForceSenderAddress || sender.empty())) {
    sender = auth.VaspSenderAddress;
  }
  RecipientArray list({std::string("TO: ") + recipient});
  RouteMMSRecipients(auth.UserName.c_str(), list.Data(), list.Count(), sender.c_str(),
                     sender.empty() ? auth.UserName.c_str() : sender.c_str(), 0);
  std::string client_info = std::string(request.ClientAddress).substr(0, kClientInfoSize);
  char error_text[kDeliverErrorTextSize] = "";
  // The PDU goes on as it was received, while the local id is passed beside it as both store name
  // and message id. Options are null, as this path is not for the local system.
  int accepted = DeliverMMSMessage(list.Data(), static_cast<int>(list.Count()), auth.UserName.c_str(), sender.c_str(),
                                   auth.FullName.c_str(), client_info.c_str(), auth.DisplayName.c_str(),
                                   SecureRandom32(), local, local, 0, 0, reinterpret_cast<const uint8_t*>(pdu.data()),
                                   static_cast<int>(pdu.size()), nullptr, error_text, nullptr, request.Head.c_str());
  if (accepted) {
    DebugLogFormat(kTag, "Delivery report for %s sent to %s", local, recipient);
  } else {
    DebugLogFormat(kTag, "Delivery report for %s not sent: %s", local, error_text);
  }
  SendEmpty(page, reply);
}

}  // namespace

// Whatever the type, one reply is filled in before this returns. Authentication has been done by
// then and is read from page.Auth by the functions called here; the switch itself does not test
// it.
void ProcessMMSRequest(MmscPageRequest& page, HttpResponse& reply) {
  switch (page.MessageType) {
    case mmstype::kSendReq:
    case mmstype::kForwardReq:
      ProcessSubmission(page, reply);
      return;
    // Both acknowledgements are logged and answered with an empty reply; no message state is
    // changed for them here.
    case mmstype::kNotifyRespInd:
      DebugLog(kTag, "Got m-notifyresp-ind");
      return SendEmpty(page, reply);
    case mmstype::kAcknowledgeInd:
      DebugLog(kTag, "Got m-acknowledge-ind");
      return SendEmpty(page, reply);
    case mmstype::kReadRecInd:
      return ProcessReadReport(page, reply);
    case mmstype::kDeliveryInd:
      DebugLog(kTag, "Got m-delivery-ind");
      // A delivery report is accepted on the EAIF path with its routing switched on. In any other
      // case it is an illegal PDU, as this type normally goes from the MMSC to the phone.
      if (page.Auth.EaifPath && CurrentMmscConfig()->Values.RouteEAIFDeliveryReport) {
        return ProcessEaifDeliveryReport(page, reply);
      }
      return AnswerIllegal(page, reply);
    // The four mailbox requests share one refusal and differ just in the log line.
    case 0x8B: return RefuseMailbox(page, reply, "Got m_mbox_store_req");
    case 0x8D: return RefuseMailbox(page, reply, "Got m_mbox_view_req");
    case 0x8F: return RefuseMailbox(page, reply, "Got m_mbox_upload_req");
    case 0x91: return RefuseMailbox(page, reply, "Got m_mbox_delete_req");
    default:
      return AnswerIllegal(page, reply);
  }
}

// Registers the handler for the MMS PDU page. It has to run before such requests arrive, since
// this registration is what leads them to ProcessMMSRequest.
void InstallMm1Intake() { SetMmscPageHandler(MmscPage::MmsPdu, ProcessMMSRequest); }
