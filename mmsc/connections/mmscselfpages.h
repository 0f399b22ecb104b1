// The pages of the MMSC's self-service sites (sign-up, password recovery,
// subscriber settings) built from their templates by the administration
// site's template rules (common/pagetemplate.h): each takes an open template
// (or -1 when it is missing) and what the page shows, and returns the whole
// reply text, header included. No store, file name or setting is read here.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mmsc/connections/mmscoperators.h"

// The markers of a page with their values ("@@PhoneNumber@@", "+44...").
using SelfServiceTags = std::vector<std::pair<std::string, std::string>>;

// A plain page; missing_reply is the whole reply when the template is
// missing. error fills "@@ErrorMessage@@" and shows the error block.
std::string BuildSelfServicePage(int fd, const SelfServiceTags& tags, const std::string& error,
                                 const char* missing_reply);

// The phone settings pages: the lines from the one holding
// "@@BeginOperatorList@@" to the one holding "@@EndOperatorList@@" are
// written once per section (none: the block is left out). On the
// over-the-air page (manual false) the block fills "@@OperatorCountry@@"
// and "@@OperatorName@@", and a line holding "@@IncludeOTAHidden@@" or
// "@@IncludeOTAVisible@@" is written once per hidden or visible key
// ("@@OTANAME@@" the key, "@@OTAVALUE@@" the value or the label). On the
// manual page only sections whose OTA_BEARER is "GPRS" (the default, any
// case) are written, with the operator's country, name, access point, user
// name, password and WAP gateway.
std::string BuildOperatorPage(int fd, const SelfServiceTags& tags, const std::string& error,
                              const std::vector<OperatorSection>& sections, bool manual);
