// The state of the MMSC's outbound routes as the operator sees it: the error
// file MMSCROUTE--<route>.ERR in the private data folder (read by the status
// pages) and the alerts at a route's failure and recovery. The counts of a
// route are the store's route counters (store/counters.h, UseMMSCCounters).
#pragma once

// A non-empty text replaces the route's error file whole (no line end); an
// empty or null text deletes it. ":", "/" and "\" of the name become "-", so
// no route name leads out of the folder.
void SetMMSCRouteError(const char* route, const char* text);
// The error alert: "Error initializing MMSC Route '<route>'.  <text>" (at
// most 1023 characters), as alert mail and event-log error.
void ReportMMSCRouteError(const char* route, const char* text);
// The information alert "MMSC Route '<route>' successfully initiaized.  Error
// condition resolved." (the misspelling is kept: mail filters match it).
void ReportMMSCRouteRecovered(const char* route);
