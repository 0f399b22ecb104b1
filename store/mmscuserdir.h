// The mailbox folder of an MMSC user, one routine for both programs.
#pragma once

#include <string>
#include <string_view>

// root (the users' root folder, ending with "/" or not), then the first six
// characters of the name padded with "X", "/", characters seven to nine
// padded with "X", "/", the name ("X" when empty) and "/":
// "+447700900123" gives <root>/+44770/090/+447700900123/. The name is made
// safe for a path first ("/", "\", control characters and a leading "."
// become "-"), so no name leads out of the root. With create, missing
// folders are made (0770); the result is empty when that fails.
std::string GetMMSCUserDirectory(const std::string& root, std::string_view name, bool create = true);

// The root of the users' mailbox folders: configured (MMSCUsersDir of
// MMSC.INI) with a "/" added when it has none, or, when empty, the folder
// MMSCUSERS in the program data folder, created when missing. Empty when no
// data folder is set.
std::string GetMMSCUsersRoot(std::string_view configured);

// Deletes the mailbox folder of the user number (an acceptable user key,
// store/userkeys.h) under root with all it holds, and only when that folder
// is inside root once links are followed. Returns true when a folder was
// deleted.
bool DeleteMMSCUserDirectory(const std::string& root, const char* number);
