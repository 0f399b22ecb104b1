// The first steps of the gateway's start that touch the data folder: the
// check that it can be written, the two configuration files, and the
// per-account receive markers.
#pragma once

#include <cstddef>

// 1 when a file can be created in the data folder; otherwise 0 with a
// message naming the folder and the reason in error. Without it every
// queue, log and counter file would fail later, one by one.
int CheckDataFolderWritable(char* error, size_t error_size);

// Points the account library at SMSGW.INI and MMSC.INI in the data folder,
// creating each as an empty file when missing (a file that cannot be created
// leaves the defaults).
void InitConfigurationFiles();

// For every account of the account database: RECV.FLG in its folder under
// the users folder exists exactly when the account may log in over SMPP or
// SMTP (inbound routing delivers to a local account only when it is there).
// A missing account folder leaves the marker uncreated; a database that
// cannot be opened skips the step.
void UpdateReceiveMarkers();
