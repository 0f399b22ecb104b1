// What the administration site's account and user pages share: the posted
// form's fields and buttons, list entries "name - full name", a template
// line with one tag replaced, the day statistics of quota files, and the
// delete confirmation page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/pagelines.h"
#include "common/pagetemplate.h"
#include "store/userstats.h"

struct WebRequest;

// A body parameter, at most max characters ("" when missing).
std::string FormText(WebRequest* request, const char* name, size_t max);
// The n-th occurrence (from 1) of a repeated body parameter.
std::string FormTextN(WebRequest* request, const char* name, uint32_t n, size_t max);
// A button counts when its field, or its ".x" form (an image button), is
// not empty.
bool FormButtonPressed(WebRequest* request, const char* button);
// CutAtDash and WithReplaced: common/pagelines.h.

// The day statistics of quota files: EmitDayStatistics of store/userstats.h.

// The delete confirmation: the template, the repeated list field whose
// selected entries (cut at " - ") fill the list tag's lines, and the group
// tag with the group start. A missing template gives "404 Not Found".
struct DeleteConfirmation {
  const char* Template;    // "DELSMSUSER.HTM"
  const char* ListField;   // "DefinedSMSUsers"
  const char* ListTag;     // "@@SMSUsersToDelete@@"
  const char* GroupTag;    // "@@SMSUserGroupTop@@"
  const char* PostURL;     // also the quit URL
};
void SendDeleteConfirmationPage(WebRequest* request, const DeleteConfirmation& page, uint32_t group_start);
