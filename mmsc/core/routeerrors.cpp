// Route error files and route alerts of the MMSC.

#include "mmsc/core/routeerrors.h"

#include <cstdio>
#include <string>

#include "store/alerts.h"

void SetMMSCRouteError(const char* route, const char* text) {
  // The prefix keeps a route's error file apart from that of an SMSC link with the same name, as
  // both go through SetSMSCLinkError.
  std::string name = std::string("MMSCROUTE--") + (route ? route : "");
  SetSMSCLinkError(name.c_str(), text);
}

void ReportMMSCRouteError(const char* route, const char* text) {
  char message[1024];
  // Null pointers are turned into empty text first, because a null argument for %s is undefined
  // behaviour.
  std::snprintf(message, sizeof message, "Error initializing MMSC Route '%s'.  %s", route ? route : "",
                text ? text : "");
  RaiseAlert(AlertError, message);
}

void ReportMMSCRouteRecovered(const char* route) {
  char message[1024];
  std::snprintf(message, sizeof message, "MMSC Route '%s' successfully initiaized.  Error condition resolved.",
                route ? route : "");
  RaiseAlert(AlertInformation, message);
}
