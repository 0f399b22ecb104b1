// The front end of the web interface and the dispatch of send requests.

#include "gateway/web/frontend.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/text.h"
#include "gateway/core/configtables.h"
#include "gateway/core/sessions.h"
#include "gateway/core/settings.h"
#include "http/router.h"
#include "store/addresses.h"
#include "store/credits.h"
#include "store/storesettings.h"
#include "gateway/web/admin/admin.h"
#include "gateway/web/admin/provision.h"
#include "gateway/web/dlists.h"
#include "gateway/web/loginfailures.h"
#include "gateway/web/mmscompose.h"
#include "gateway/web/mmsurlnotify.h"
#include "gateway/web/omaprovparams.h"
#include "gateway/web/otadocument.h"
#include "gateway/web/otasettings.h"
#include "gateway/web/pap.h"
#include "gateway/web/params.h"
#include "gateway/web/replies.h"
#include "gateway/web/request.h"
#include "gateway/web/pictures.h"
#include "gateway/web/ringtones.h"
#include "gateway/web/sendems.h"
#include "gateway/web/sendparams.h"
#include "gateway/web/sendsms.h"
#include "gateway/web/wappushapi.h"
#include "gateway/web/webmenu.h"
#include "gateway/web/webserver.h"
#include "platform/acct/oxelacct.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
// The realm of the login prompt when MMSC.INI names no host.
constexpr char kDefaultRealm[] = "Qor SMS/MMS Gateway";
constexpr size_t kPathSize = 1024;

// Rows 7 to 20 of the dispatch chain, in their order: the first whose
// parameter is there handles the request. A row without a handler is not
// part of this gateway yet: a request for it gets a page that says so, never
// a plain text message instead.
struct SendRow {
  const char* names[6];
  bool present;  // present (even empty) rather than non-empty
  void (*handler)(SendContext*);
};

const SendRow kSendRows[] = {
    {{"RingToneDataText", "RingToneDataFile", "RingToneDataURL"}, false, &SendRingTone},
    {{"PictureMessageDataText", "PictureMessageDataFile", "PictureMessageDataURL"}, false, &SendPictureMessage},
    {{"EMSText"}, false, &SubmitEmsText},
    {{"VoiceMail"}, false, &SubmitVoiceMail},
    {{"WAPPUSHADV_CONTENT_TYPE"}, false, &SubmitWapPushAdvanced},
    {{"WAPURL"}, false, &SubmitServiceIndication},
    {{"MMSText", "MMSImageFile", "MMSFile[]", "MMSFile"}, true, &SubmitComposedMMS},
    {{"MMSURL", "MMSNotificationHeaders"}, false, &SendMMSNotification},
    {{"WAPBookmark"}, false, &SubmitWapBookmark},
    {{"OTA", "OTASyncML", "OTAOMA", "OMAOTA", "OTAXMLSettings", "OTABookmark"}, true, &SubmitOtaDocument},
    {{"OTA_BEARER", "OTA_NAME", "OTA_URL", "OTA_MMSURL"}, true, &SubmitBrowserSettings},
    {{"OTASYNCML_NAME", "OTASYNCML_HOSTADDR"}, true, &SubmitSyncSettings},
    {{"OTAIMPS_NAME", "OTAIMPS_HOSTADDR"}, true, &SubmitImpsSettings},
    {{"OTAOMA_BOOTSTRAP_NAME", "OTAOMA_NAPDEF_NAME", "OTAOMA_PXLOGICAL_NAME"}, true, &SubmitOmaProvisioning},
};

bool StartsWithNoCaseText(const char* text, const char* prefix) {
  size_t n = std::strlen(prefix);
  for (size_t i = 0; i < n; ++i) {
    if (!text[i] || CharToUpper(static_cast<unsigned char>(text[i])) != CharToUpper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The request target: after the method and the blanks behind it, up to the
// first character at or below blank (at most kPathSize - 1 characters).
std::string RequestPath(const char* request) {
  const char* p = request;
  while (static_cast<unsigned char>(*p) > ' ') ++p;
  while (*p == ' ') ++p;
  const char* start = p;
  while (static_cast<unsigned char>(*p) > ' ' && static_cast<size_t>(p - start) < kPathSize - 1) ++p;
  return std::string(start, p);
}

void SendNotSupportedPage(SendContext* ctx, const char* what) {
  std::string detail = std::string(what) + " is not supported yet.";
  DebugLogFormat(kTag, "Not supported yet: %s", what);
  SendErrorPage(ctx->Reply, ctx->Browser, "HTTP/1.0 501 Not Implemented", "Not Supported",
                "Error:  Not Supported", detail.c_str());
  ctx->Answered = true;
}

// The redirect of a plain request while the TLS port is in use. Returns
// true when it answered.
bool RedirectToTls(WebRequest* request, const std::string& path) {
  if (request->Secure) return false;
  if (!Settings.TlsReady && !Settings.ServerCertificateReady) return false;
  if (Settings.WebPortSSL == 0) return false;
  char host[kHeaderValueSize];
  GetHostHeader(request->Request, host);
  if (char* colon = std::strchr(host, ':')) *colon = '\0';
  char port[16] = "";
  if (Settings.WebPortSSL != 443) std::snprintf(port, sizeof port, ":%u", Settings.WebPortSSL);
  const bool admin = StartsWithNoCaseText(path.c_str(), "/ADMIN");
  if (admin && host[0]) {
    std::string reply = std::string("HTTP/1.0 302 Redirect\r\nContent-length: 0\r\nLocation: https://") + host + port +
                        "/ADMIN\r\nConnection: close\r\n\r\n";
    SendReplyBytes(request->Reply, reply.data(), static_cast<uint32_t>(reply.size()));
    return true;
  }
  if (!Settings.SSLRedirect) return false;
  std::string reply;
  if (host[0]) {
    reply = std::string("HTTP/1.0 302 Redirect\r\nContent-length: 0\r\nLocation: https://") + host + port +
            "/\r\nConnection: close\r\n\r\n";
  } else {
    reply =
        "HTTP/1.0 403 Forbidden\r\nContent-type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\nConnection not allowed\r\n"
        "</TITLE></HEAD><BODY>\r\nSSL must be used to access this server\r\n</BODY></HTML>\r\n";
  }
  SendReplyBytes(request->Reply, reply.data(), static_cast<uint32_t>(reply.size()));
  return true;
}

bool RefuseClient(WebRequest* request) {
  if (IsClientAllowedByMasks(request->ClientAddress, IPRestrictions.Allowed.Entries, IPRestrictions.Allowed.Count,
                             IPRestrictions.Blocked.Entries, IPRestrictions.Blocked.Count)) {
    return false;
  }
  DebugLogFormat(kTag, "Connection not allowed from %s...\n", request->ClientAddress);
  std::string reply = std::string(
                          "HTTP/1.0 403 Forbidden\r\nContent-type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\n"
                          "Connection not allowed\r\n</TITLE></HEAD><BODY>\r\nERROR:  Connection not allowed from ") +
                      request->ClientAddress + ".\r\n</BODY></HTML>\r\n";
  SendReplyBytes(request->Reply, reply.data(), static_cast<uint32_t>(reply.size()));
  return true;
}

// What the credentials gave.
struct Login {
  char User[kCredentialSize] = "";
  char Password[kCredentialSize] = "";
  uint8_t WebOptions = 0;
  char ForcedSender[kSendForcedSenderSize] = "";
};

bool WebAuthOn() { return CurrentGatewayConfig()->Values.WebAuth; }

bool WebMenuOn() { return CurrentGatewayConfig()->Values.WebMenu; }

// Checks the credentials. Passwords, like user names, are compared without
// regard to case: the account database has always been used that way, and
// clients rely on it.
bool CheckCredentials(WebRequest* request, Login* login) {
  GetBasicCredentials(request->Request, login->User, login->Password);
  if (!login->User[0] && !login->Password[0]) {
    GetRequestParameter(request->Request, "User", login->User, sizeof login->User - 1);
    GetRequestParameter(request->Request, "Password", login->Password, sizeof login->Password - 1);
  }
  if (!WebAuthOn()) {
    login->User[0] = '\0';
    login->Password[0] = '\0';
    return true;
  }
  char local_password[kCredentialSize];
  GetLocalSystemPassword(local_password, sizeof local_password);
  if (CompareTextNoCase(login->User, kLocalSystemAccount) == 0 &&
      CompareTextNoCase(login->Password, local_password) == 0 && IsLocalAddress(request->ClientAddress)) {
    CopyBounded(login->User, kLocalSystemAccount, sizeof login->User);
    return true;
  }
  if (!login->User[0]) return false;
  bool confirmed = false;
  SMSUserFileHandle db = nullptr;
  if (SMSOpenUserFile(&db, SMS_GENERIC_READ)) {
    SMSAccountRecord record{};
    if (SMSFindUserRecord(db, login->User, &record)) {
      login->WebOptions = record.WebOptions;
      if (!record.WebLoginDisabled &&
          (!record.RestrictIPAddress[0] || AddressInMaskList(request->ClientAddress, record.RestrictIPAddress))) {
        confirmed = CompareTextNoCase(login->User, record.UserName) == 0 &&
                    CompareTextNoCase(login->Password, record.Password) == 0;
        // The account goes by the name it is stored under, however the
        // client wrote it: one queue folder, one log, one quota.
        if (confirmed) CopyBounded(login->User, record.UserName, sizeof login->User);
      }
      if (record.ForcedSenderAddress[0]) CopyBounded(login->ForcedSender, record.ForcedSenderAddress, sizeof login->ForcedSender);
    }
    SMSCloseUserFile(db);
  }
  return confirmed;
}

void SendLoginFailedPage(WebRequest* request, const char* user) {
  if (user[0]) {
    uint32_t seconds = RecordFailedWebLogin(user, request->ClientAddress);
    // The page goes after the pause; the web server holds it without
    // holding a worker, so failed logins cannot tie up the answers of others.
    request->Reply->SetDelay(static_cast<uint64_t>(seconds) * 1000);
  }
  char host[kHostNameSize];
  CopyBounded(host, CurrentGatewayConfig()->Values.MmscHostName, sizeof host);
  std::string realm = std::string("WWW-Authenticate: Basic realm=\"") + (host[0] ? host : kDefaultRealm) + "\"";
  const char* lines[] = {"HTTP/1.0 401 Authorization Required",
                         realm.c_str(),
                         "",
                         "<HTML>",
                         "<HEAD>",
                         "<TITLE>Authorization failed</TITLE>",
                         "</HEAD>",
                         "<BODY>",
                         "<PRE>",
                         "Invalid username and password, or your web browser does not support authentication.",
                         "</PRE>",
                         "</BODY>",
                         "</HTML>"};
  for (const char* line : lines) SendLine(request->Reply, line);
}

bool HasParameter(SendContext* ctx, const char* name, bool present) {
  char value[8];
  int found = GetRequestParameter(ctx->Request, name, value, sizeof value);
  return present ? found != 0 : value[0] != '\0';
}

void ServeWebMenu(SendContext* ctx, const std::string& path) {
  if (!WebMenuOn()) {
    SendMenuDisabledPage(ctx->Reply, ctx->Browser);
    ctx->Answered = true;
    return;
  }
  WebMenuView view;
  view.WebOptions = ctx->AccountName[0] ? ctx->WebOptions : 0;
  char credits[64] = "";
  if (ctx->AccountName[0] && SMSCreditFileExists(ctx->AccountName)) {
    view.ShowCredits = true;
    FormatCredits(ChargeSMSCredits(ctx->AccountName, nullptr, 0, 0, 1), credits, sizeof credits);
    view.CreditsText = credits;
  }
  SendWebMenuPage(ctx->Reply, path.c_str(), ctx->AccountName, view);
  ctx->Answered = true;
}

// The rows of the dispatch chain, then the plain text message (row 21).
void DispatchSendRequest(SendContext* ctx) {
  for (const SendRow& row : kSendRows) {
    for (const char* name : row.names) {
      if (name && HasParameter(ctx, name, row.present)) {
        if (row.handler) {
          row.handler(ctx);
        } else {
          SendNotSupportedPage(ctx, name);
        }
        return;
      }
    }
  }
  SubmitTextMessage(ctx);
}

// A request that no page of its own takes: the web menu, or a send request
// through the dispatch chain.
void ServeSendRequest(WebRequest* request, SendContext* ctx, const std::string& path) {
  ctx->Request = request->Request;
  ctx->RequestLength = request->RequestLength;

  if (!HasParameter(ctx, "Phone", true) && !HasParameter(ctx, "PhoneNumber", true) &&
      !HasParameter(ctx, "ReceiptMessageId", true)) {
    ServeWebMenu(ctx, path);
    return;
  }
  char error[512];
  if (!ReadSendParameters(ctx, error, sizeof error)) {
    SendInvalidParameterPage(ctx, error);
    return;
  }
  DispatchSendRequest(ctx);
  if (!ctx->Answered) SendSubmissionReplyPage(ctx->Reply, ctx->SubmitInfo, ctx->ContinueURL);
}

}  // namespace

void GetLocalSystemPassword(char* out, size_t out_size) {
  CopyBounded(out, CurrentGatewayConfig()->Values.LocalSystemPassword, out_size);
}


void ProcessWebRequest(WebRequest* request) {
  std::string path = RequestPath(request->Request);
  if (RedirectToTls(request, path)) return;
  if (RefuseClient(request)) return;

  if (StartsWithNoCaseText(path.c_str(), "/ADMIN")) {
    ProcessAdminRequest(request);
    return;
  }
  if (StartsWithNoCaseText(path.c_str(), "/PROVISION")) {
    ProcessProvisionRequest(request);
    return;
  }

  auto ctx = std::make_unique<SendContext>();
  ctx->Reply = request->Reply;
  CopyBounded(ctx->ClientAddress, request->ClientAddress, sizeof ctx->ClientAddress);
  ctx->Browser = IsBrowserRequest(request->Request) != 0;

  // The form's fields are read before the credentials, which may come as
  // fields of their own; its files are only kept aside, so a refused request
  // leaves nothing on disk.
  std::vector<MultipartUpload> uploads;
  ParseMultipart(&request->Request, &request->RequestLength, &uploads);
  ctx->Uploads = &uploads;

  Login login;
  if (!CheckCredentials(request, &login)) {
    SendLoginFailedPage(request, login.User);
    return;
  }
  if (login.User[0]) RecordGoodWebLogin(login.User);
  CopyBounded(ctx->AccountName, login.User, sizeof ctx->AccountName);
  CopyBounded(ctx->ForcedSender, login.ForcedSender, sizeof ctx->ForcedSender);
  ctx->WebOptions = login.WebOptions;
  if (ctx->AccountName[0] || QueueStoreSettings.SeparateUserQueues) {
    ctx->AccountRuntime = AcquireAccountRuntime(ctx->AccountName[0] ? ctx->AccountName : kSystemAccountRuntimeName);
    ReleaseAccountRuntime(ctx->AccountRuntime);
  }

  std::string logged = path.substr(0, path.find('?'));
  DebugLogFormat(kTag, "Processing request %s", logged.c_str());

  // The pages of the account's distribution lists and address book; every
  // other path is a send request or the web menu.
  HttpRouter router;
  router.Add("/DLists", [&](HttpRequest&, HttpResponse&) { HandleDistributionListRequest(request, ctx->AccountName); });
  router.Add("/AddrBook", [&](HttpRequest&, HttpResponse&) { HandleAddressBookRequest(request, ctx->AccountName); });
  // Push access: PAP submissions from push initiators.
  for (const char* pap : {"/PAP", "/PPG"}) {
    router.Add(pap, [&](HttpRequest&, HttpResponse&) { HandlePushAccessRequest(request, ctx.get()); });
  }
  router.SetFallback([&](HttpRequest&, HttpResponse&) { ServeSendRequest(request, ctx.get(), path); });
  if (request->Parsed) {
    router.Dispatch(*request->Parsed, *request->Reply);
  } else if (StartsWithNoCaseText(path.c_str(), "/PAP") || StartsWithNoCaseText(path.c_str(), "/PPG")) {
    HandlePushAccessRequest(request, ctx.get());
  } else {
    ServeSendRequest(request, ctx.get(), path);
  }
}
