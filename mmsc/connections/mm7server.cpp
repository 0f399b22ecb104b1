/*
 * Serves one HTTP request on the MM7 page: transport and account are checked first, then
 * HandleMm7Request works on the request and BuildMm7ServerAnswer turns its outcome into the reply.
 * CheckAccount decides between the 401 page, the 403 page and going on; only for an accepted
 * account are its settings read from its VASP.INI. Routing, quota, accounting and delivery reach
 * the request code as callbacks in a Mm7ServerContext. These callbacks capture locals of
 * ProcessMM7Request by reference, so they may run only while that call is active.
 */
#include "mmsc/connections/mm7server.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/text.h"
#include "common/xmlescape.h"
#include "mmsc/connections/mm7idtracking.h"
#include "mmsc/connections/mm7serveranswer.h"
#include "mmsc/connections/mm7serverrequest.h"
#include "mmsc/connections/mmsccredentials.h"
#include "mmsc/connections/newstorename.h"
#include "mmsc/connections/recipientarray.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmsaccounting.h"
#include "mmsc/delivery/mmsquota.h"
#include "mmsc/delivery/mmsrouting.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/db/oxeldb.h"
#include "platform/ini.h"
#include "store/addresses.h"
#include "store/binders.h"
#include "store/queuedirs.h"

namespace {

constexpr char kTag[] = "ProcessMM7Request";
constexpr char kDefaultRecipientPlaceholder[] = "postmaster@localhost";
// Longest name or password kept from the target; further characters are read past but dropped.
constexpr size_t kNameMax = 250;
constexpr size_t kClientInfoSize = 50;

const char* HttpVersion(bool http11) { return http11 ? "1.1" : "1.0"; }

// Shared by the two refusal pages. The html goes out as it stands, so a caller must escape any
// text of its own in it; extra is one whole header line, or null for none.
void SendPage(MmscPageRequest& page, HttpResponse& reply, const std::string& status, const char* extra,
              const std::string& html) {
  reply.SetStatusLine(std::string("HTTP/") + HttpVersion(page.Http11) + " " + status);
  if (extra) reply.AddHeaderLine(extra);
  reply.AddHeaderLine("Content-Type: text/html");
  if (!page.KeepAlive) reply.AddHeaderLine("Connection: close");
  reply.Body() = html;
}

// The reason can hold the account name and client address, hence the escaping before it enters the
// page.
void SendForbidden(MmscPageRequest& page, HttpResponse& reply, const std::string& reason) {
  SendPage(page, reply, "403 Forbidden", nullptr,
           "<HTML><HEAD><TITLE>Connection not allowed</TITLE></HEAD><BODY>ERROR:  Connection not allowed." +
               XmlEscaped(reason) + "</BODY></HTML>");
}

void SendAuthRequired(MmscPageRequest& page, HttpResponse& reply) {
  SendPage(page, reply, "401 Auth Required", "WWW-Authenticate: Basic realm=MM7",
           "<HTML><HEAD><TITLE>Authorisation Required</TITLE></HEAD><BODY>Authorisation Required</BODY></HTML>");
}

// The account and password of the target "/mm7/<account>=<password>".
void TargetCredentials(const std::string& target, std::string* name, std::string* password) {
  // For "/mm7/shop=pw?x=1" the prefix moves i to 4, the slash to 5, the name is read as "shop" up
  // to '=' and the password as "pw" up to '?'. Without '=' the password stays empty. An overlong
  // name is still scanned to its end, so that the '=' behind it is found.
  size_t i = 0;
  if (target.size() >= 4 && strncasecmp(target.c_str(), "/mm7", 4) == 0) i = 4;
  if (i < target.size() && target[i] == '/') ++i;
  auto stop = [](char c, bool in_password) {
    return c == '=' || c == '?' || static_cast<unsigned char>(c) <= 32 || (in_password && c == '/');
  };
  while (i < target.size() && !stop(target[i], false)) {
    if (name->size() < kNameMax) name->push_back(target[i]);
    ++i;
  }
  if (i < target.size() && target[i] == '=') {
    ++i;
    while (i < target.size() && !stop(target[i], true)) {
      if (password->size() < kNameMax) password->push_back(target[i]);
      ++i;
    }
  }
}

// Unauthorised leads to the 401 page, which asks for credentials; Forbidden leads to the 403 page,
// which gives the reason and no challenge.
enum class Check { Accepted, Unauthorised, Forbidden };

// A name that has a record is decided on that record alone: a wrong password does not fall back to
// the address. Only an empty or unknown name goes on to the lookup by client address. On Accepted,
// account and record describe the same account; on other results record may be partly used and
// must not be relied on.
Check CheckAccount(const MmscPageRequest& page, std::string* account, VASPAccountRecord* record, std::string* reason) {
  const HttpRequest& request = *page.Request;
  const std::string client = request.ClientAddress;
  char user[kMmscAuthUserSize] = "";
  char password[kMmscAuthPasswordSize] = "";
  std::string name, pass;
  // Basic authorization wins; the target is looked at only when no Basic credentials could be
  // parsed.
  if (ParseBasicAuth(request.Head, user, sizeof user, password, sizeof password)) {
    name = user;
    pass = password;
  } else {
    TargetCredentials(page.Target, &name, &pass);
  }
  if (!name.empty() && VASPFindUserRecord(name.c_str(), record)) {
    // The comparison of the gateway's accounts: any case, constant time, an
    // empty stored password never matches (such an account logs in by its
    // address only).
    if (!SecretEqualsNoCase(record->Password, pass) || !record->AllowMM7) return Check::Unauthorised;
    // An empty AllowedAddresses puts no limit on the client address. The password was checked
    // before this, so the 403 reason reaches only a client that knows it.
    if (record->AllowedAddresses[0] && !AddressInMaskList(client.c_str(), record->AllowedAddresses)) {
      char text[512];
      std::snprintf(text, sizeof text, "Access not allowed for account %s from IP address %s", name.c_str(),
                    client.c_str());
      DebugLog(kTag, text);
      *reason = text;
      return Check::Forbidden;
    }
    *account = name;
    return Check::Accepted;
  }
  // The operator's IP authentication: an account named by the address.
  if (!client.empty() && VASPFindUserRecord(client.c_str(), record) && record->Password[0] == '\0' &&
      record->AllowMM7) {
    *account = client;
    return Check::Accepted;
  }
  DebugLog(kTag, "Requesting authorisation credentials");
  return Check::Unauthorised;
}

// Reads at most size characters of one key in the VASP section; the extra byte holds the
// terminating NUL. A missing key gives def.
std::string AccountValue(const std::string& ini, const char* key, const char* def, uint32_t size) {
  std::vector<char> out(size + 1);
  IniGetString("VASP", key, def, out.data(), static_cast<uint32_t>(out.size()), ini.c_str());
  return out.data();
}

// The account name becomes part of a path, so this is called only with a name for which
// CheckAccount found a record. Version and Schema keep the defaults of Mm7AccountSettings when the
// file does not set them.
Mm7AccountSettings ReadAccountSettings(const std::string& account) {
  const std::string ini = GetVASPConfigDir() + "VASPIN/" + account + "/VASP.INI";
  Mm7AccountSettings s;
  s.Version = AccountValue(ini, "MM7Version", s.Version.c_str(), 250);
  s.Schema = AccountValue(ini, "MM7Schema", s.Schema.c_str(), 500);
  s.ServiceCode = AccountValue(ini, "ServiceCode", "", 250);
  s.MMSRouting = AccountValue(ini, "MMSRouting", "", 250);
  if (!s.MMSRouting.empty()) {
    // DefaultRecipient matters only with MMSRouting set. A routing value such as "in@host" serves
    // as its own default recipient; one without '@' gets the placeholder, so that the recipient
    // list is not left empty.
    const char* def = s.MMSRouting.find('@') != std::string::npos ? s.MMSRouting.c_str() : kDefaultRecipientPlaceholder;
    s.DefaultRecipient = AccountValue(ini, "DefaultRecipient", def, 250);
  }
  s.StripWhiteSpace = ParseYesNo(AccountValue(ini, "StripWhiteSpace", "no", 20).c_str()) != 0;
  return s;
}

// Asks the SQL library first, loading it if its function is not set yet, and then the message id
// tracking. Returns false when neither knows the id, and local is then unchanged.
bool MapRemoteId(const std::string& remote, std::string* local) {
  if (remote.empty()) return false;
  char id[OXELDB_TEXT_SIZE];
  std::snprintf(id, sizeof id, "%s", remote.c_str());
  if (!Oxeldb.sqlMMSRemoteIDGet) LoadSQLLibrary();
  if (Oxeldb.sqlMMSRemoteIDGet && Oxeldb.sqlMMSRemoteIDGet(id, id)) {
    id[sizeof id - 1] = '\0';
    *local = id;
    return true;
  }
  // Looks up remote itself and not id, since id was also the output buffer of the SQL call.
  if (FindMM7MessageIDTracking(remote.c_str(), id, sizeof id)) {
    *local = id;
    return true;
  }
  return false;
}

}  // namespace

void ProcessMM7Request(MmscPageRequest& page, HttpResponse& reply) {
  const HttpRequest& request = *page.Request;
  // Checked ahead of the account, so that a client on a plain connection is refused before it is
  // asked for a password.
  if (!request.Secure && CurrentMmscConfig()->Values.MM7SSLRequired) {
    DebugLog(kTag, "SSL/TLS is required for MM7 connections");
    return SendForbidden(page, reply, "SSL/TLS is required for MM7 connections");
  }
  std::string account;
  std::string reason;
  VASPAccountRecord record;
  std::memset(&record, 0, sizeof record);
  switch (CheckAccount(page, &account, &record, &reason)) {
    case Check::Unauthorised: return SendAuthRequired(page, reply);
    case Check::Forbidden: return SendForbidden(page, reply, reason);
    case Check::Accepted: break;
  }
  // For account "shop" this is "VASP:shop", the one name under which routing, quota, accounting
  // and delivery see the request.
  const std::string submitter = "VASP:" + account;
  const Mm7AccountSettings settings = ReadAccountSettings(account);
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();

  Mm7ServerContext context;
  context.HostName = GetMMSCHostName();
  context.AutoBcc = CurrentMmscConfig()->Values.AutoBCC;
  while (!context.AutoBcc.empty() && static_cast<unsigned char>(context.AutoBcc.back()) <= 32) context.AutoBcc.pop_back();
  context.EnableReadReceipt = config->Values.EnableReadReceipt;
  context.AccountSender = record.SenderAddress;
  context.ForceSender = record.ForceSenderAddress != 0;
  context.Now = static_cast<int64_t>(ClockNowSeconds());
  context.NewStoreName = [](uint32_t* number, std::string* name) {
    *name = NewMmsStoreName(number);
    return !name->empty();
  };
  context.NewNumber = [] { return SecureRandom32(); };
  context.MapId = MapRemoteId;
  context.Admit = [&](std::vector<std::string>* list, const std::string& sender, uint32_t size, bool report,
                      std::string* refusal) {
    // Routing runs first, so quota and accounting count the recipients it leaves in the array. The
    // array is copied back to the list at the end, which makes its final content the list that is
    // delivered; on a refusal the list stays as it was.
    RecipientArray array(*list);
    RouteMMSRecipients(submitter.c_str(), array.Data(), array.Count(), sender.c_str(), nullptr, size);
    char text[1024] = "";
    // A report skips the quota check but still passes accounting, under its own operation name.
    if (!report && !CheckMmsQuota(submitter.c_str(), array.Count(), true, text, sizeof text)) {
      *refusal = text;
      return false;
    }
    text[0] = '\0';
    if (!MmsAccountingPreAuthRecipients(report ? "MMSDeliveryReport" : "MMSSend", submitter.c_str(), array.Data(),
                                        array.Count(), array.Count(), size, sender.c_str(), nullptr, text,
                                        sizeof text)) {
      *refusal = text;
      return false;
    }
    list->clear();
    for (uint32_t i = 0; i < array.Count(); ++i) list->push_back(array.Data()[i]);
    return true;
  };
  // Cut to kClientInfoSize characters before it is handed to delivery.
  const std::string client_info = std::string(request.ClientAddress).substr(0, kClientInfoSize);
  // Runs when the PDU is complete. A zero result from DeliverMMSMessage becomes false with its
  // error text, and the provider is then told of the failure.
  context.Deliver = [&](Mm7Handoff& h, std::string* refusal) {
    RecipientArray array(h.Recipients);
    char error[kDeliverErrorTextSize] = "";
    int accepted = DeliverMMSMessage(array.Data(), static_cast<int>(array.Count()), submitter.c_str(), h.From.c_str(),
                                     "", client_info.c_str(), h.Report ? "" : h.SubmittedBy.c_str(), h.Number,
                                     h.StoreName.c_str(), h.MessageId.c_str(), 0, 0,
                                     reinterpret_cast<const uint8_t*>(h.Pdu.data()), static_cast<int>(h.Pdu.size()),
                                     nullptr, error, nullptr, nullptr);
    for (const std::string& r : h.Recipients) DebugLog("mm7 Recip", r.c_str());
    if (accepted) return true;
    *refusal = error;
    return false;
  };

  Mm7Outcome outcome;
  const bool post = strcasecmp(request.Method.c_str(), "POST") == 0;
  HandleMm7Request(request.Head, request.Body, post, settings, context, &outcome);
  if (!outcome.Error.empty()) DebugLogFormat(kTag, "MM7 request from %s failed: %s", submitter.c_str(),
                                             outcome.Error.c_str());
  std::string answer = BuildMm7ServerAnswer(outcome, settings);
  // Only the PAP dialect answers with 202 and application/xml. A refused request gets the same
  // HTTP status as a successful one of its dialect.
  const bool pap = outcome.Kind == Mm7RequestKind::Pap;
  reply.SetStatusLine(std::string("HTTP/") + HttpVersion(page.Http11) + (pap ? " 202 Accepted" : " 200 OK"));
  reply.AddHeaderLine(pap ? "Content-Type: application/xml" : "Content-Type: text/xml");
  if (!page.KeepAlive) reply.AddHeaderLine("Connection: close");
  // Logged before the next line moves the text away and leaves answer unspecified.
  DebugLog(kTag, answer.c_str());
  reply.Body() = std::move(answer);
}

// Has to run before the dispatch can pass Mm7 pages to the function above.
void InstallMm7Server() { SetMmscPageHandler(MmscPage::Mm7, ProcessMM7Request); }
