// The MMSC's administration site under /ADMIN on its web ports: the users
// list (in groups of 1000 from 1100 users on), the user form with message
// limits and day statistics, the delete confirmation, the index page, and
// any other file of the template folder MMSCADMIN beside the program. Every
// request passes the address, origin and login checks of
// mmsc/connections/mmscadminlogin.h first. The users are those of the user
// store (platform/core/oxelcore.h); their mailboxes are folders under the
// users' root (store/mmscuserdir.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mmsc/connections/mmscdispatch.h"

// The template folder's name in the program folder.
inline constexpr char kMmscAdminFolder[] = "MMSCADMIN";
// The users list's groups.
inline constexpr uint32_t kMmscAdminGroupSize = 1000;
inline constexpr uint32_t kMmscAdminGroupThreshold = 1100;

// Answers one request whose path begins with /ADMIN.
void ProcessAdminRequest(MmscPageRequest& page, HttpResponse& reply);

// A form field of the request's body (ReadFormField of
// mmsc/connections/mmscforms.h) with its debug line, the value of a
// password field left out: the first occurrence, or the n-th (from 1).
bool ParsePostValue(const HttpRequest& request, const char* name, char* value, size_t size);
bool ParsePostValueMulti(const HttpRequest& request, const char* name, uint32_t occurrence, char* value,
                         size_t size);

// Opens a file of the template folder (each path segment found without
// regard to case); -1 when missing, not a regular file, or when the name
// could lead outside the folder ("..", "\", ":", an empty segment or a
// leading "/").
int OpenMmscAdminFile(const std::string& name);
// The same for a template folder of another site of the web port.
int OpenMmscSiteFile(const char* folder, const std::string& name);

// Answers a path that names a file of a site's folder (the first segment
// of the target and its "/" skipped, the rest up to "?" or a blank): the
// file with the content type of its extension, or "404 Not Found" with the
// debug line "Not found:  %s" under tag.
void SendMmscSiteFile(HttpResponse& reply, const char* folder, const std::string& target, const char* tag);

// Sets the /ADMIN and /PROVISION handlers of the web port.
void InstallMmscAdminPages();
