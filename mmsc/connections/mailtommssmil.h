// The presentation of an inbound mail taken in as MMS: the sources of a
// mail's own SMIL follow its converted parts, and a mail without one gets
// "qorsms.smil" (the shared slide rules of BuildAutoSmilText) with the
// MMSC's settings.
#pragma once

#include <string>
#include <vector>

#include "mmsc/connections/mailtommsparts.h"

struct MmscSettingsRecord;

// In every "src" (any case) followed by optional blanks and "=", up to the
// next ">": ".wav" (any case) becomes ".amr" when wav_to_amr is set and
// ".bmp" becomes ".jpg" when bmp_to_jpeg is set.
std::string RenameSmilSources(const std::string& smil, bool wav_to_amr, bool bmp_to_jpeg);

// The generated presentation of the parts, in their order, with the
// settings' SMIL form and slide durations.
std::string BuildMailAutoSmil(const std::vector<MailMmsPart>& parts, const MmscSettingsRecord& settings);
