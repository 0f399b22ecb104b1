// The receive callback of both programs: after a received MMS has been
// stored (its header file and part folder in the inbound MMS folder), an
// application learns of it through [SMSGW] ReceiveMMSCallback, either a URL
// fetched with the header file's name in it or a program run with that name
// among its arguments.
#pragma once

// How long the callback may take before the caller goes on.
inline constexpr unsigned kReceiveMMSCallbackUrlSeconds = 120;
inline constexpr unsigned kReceiveMMSCallbackProgramMs = 300000;

// Runs the receive callback for a stored header file (its path). The setting
// is taken from the store's current configuration; empty: nothing happens.
// A value starting with "http://" or "https://" (any case) is fetched with
// every "@@Filename@@" (any case) replaced by the header file's name without
// its folder, percent-encoded. Any other value is a command line, split into
// an argument vector (blanks separate, double quotes group) in which every
// "@@Filename@@" is replaced by that name; the program is started without a
// shell and waited for, then killed when it is still running. Failures are
// written to the debug log and not reported.
void ExecReceiveMMSCallback(const char* header_path);
