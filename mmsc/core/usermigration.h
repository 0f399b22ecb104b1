// The one-shot moves of MMSC user data that start with the program: day
// counter (.QTA) and error (.ERR) files left flat in the users' root folder
// go into each user's own folder, and the user database is brought to the
// SQL store.
#pragma once

#include <string>

// For every file <user>-<rest>.QTA directly in root (any case of the
// extension, folders skipped): moved to the user's folder
// (GetMMSCUserDirectory) under the same name; when a file of that name is
// already there the two day-counter tables are merged, each slot taking the
// larger value, and the flat file is deleted. A file of the wrong size reads
// as zero-filled. A target that cannot be written leaves the flat file for
// the next start. Then every <user>-<rest>.ERR: deleted when the user's
// folder has it, else moved. Both scans stop when a stop is requested.
// Returns the number of files handled.
int MoveMMSCUsersFiles(const std::string& root);

// Starts the two migration threads (MoveMMSCUsersFiles on the current users'
// root, and the user database migration of the user library).
void StartUserMigrationThreads();
