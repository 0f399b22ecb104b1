// The push proxy gateway sender: the jobs of OUTPPGQ (".req",
// store/pushjobs.h) go one by one to the gateway of [WAPPPG] URL of MMSC.INI
// as Push Access Protocol requests (a POST of multipart/related with the
// control document and the push content). A 2xx answer deletes the job; a
// refusal or an unreachable gateway keeps it for later passes with the IP
// push worker's back-off (1, 2, ... at most 10 minutes, counted in the job)
// and gives it up with an alert 1440 minutes after its first try.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mmsc/delivery/papreply.h"

// The parts of the gateway's URL: a text without "://" gets "http://" in
// front; "https://" goes over TLS (the host's certificate checked). False
// for another scheme or no host.
struct PapTarget {
  bool Tls = false;
  std::string Host;
  uint16_t Port = 80;
  std::string Path;  // without its leading "/"
};
bool ParsePapURL(const std::string& url, PapTarget* target);

// The settings of one push.
struct PapSettings {
  std::string HostName;           // GetMMSCHostName
  std::string PushAddressDomain;  // [WAPPPG] PushAddressDomain
  std::string User;               // [WAPPPG] User
  std::string Password;           // [WAPPPG] Password
};
// The request: header (whose Authorization line is never logged) and body.
// Number and domain are XML-escaped in the address.
struct PapRequest {
  std::string Header;
  std::string Body;
};
PapRequest BuildPapRequest(const PapTarget& target, const PapSettings& settings, uint32_t push_id,
                           const char* phone_number, const char* content_type, const char* application_id,
                           const std::string& data_hex);
// The request header as the debug log shows it.
std::string LoggablePapHeader(const std::string& header);

// One push: 1 when the gateway answered 2xx, else 0.
int DeliverWAPPushViaPAP(const char* phone_number, const char* content_type, const char* application_id,
                         const char* data_hex);

// One pass over the folder at the time of the system's clock. Returns the
// number of jobs pushed.
int ProcessPPGQueue();

// The worker thread (a pass every 5 seconds), started only when a gateway
// is configured.
void StartPPGWorker();
void StopPPGWorker();
