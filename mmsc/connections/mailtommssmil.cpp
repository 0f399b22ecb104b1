/*
 * Fits SMIL to a mail taken in as MMS: RenameSmilSources edits the source names of an existing
 * presentation so they match converted media, while BuildMailAutoSmil hands each part as
 * "location;type" to the shared generator.
 */
#include "mmsc/connections/mailtommssmil.h"

#include <strings.h>

#include <cctype>

#include "gateway/media/autosmil.h"
#include "mmsc/core/mmscsettings.h"

std::string RenameSmilSources(const std::string& smil, bool wav_to_amr, bool bmp_to_jpeg) {
  std::string out = smil;
  for (size_t at = 0; at + 3 <= out.size(); ++at) {
    if (strncasecmp(out.c_str() + at, "src", 3) != 0) continue;
    size_t p = at + 3;
    while (p < out.size() && (out[p] == ' ' || out[p] == '\t')) ++p;
    if (p >= out.size() || out[p] != '=') continue;
    size_t end = out.find('>', p);
    if (end == std::string::npos) end = out.size();
    // Both replacements swap four characters for four, so end and k stay valid while the string is
    // edited; "pic.BMP" becomes "pic.jpg".
    for (size_t k = p; k + 4 <= end; ++k) {
      if (wav_to_amr && strncasecmp(out.c_str() + k, ".wav", 4) == 0) out.replace(k, 4, ".amr");
      else if (bmp_to_jpeg && strncasecmp(out.c_str() + k, ".bmp", 4) == 0) out.replace(k, 4, ".jpg");
    }
    at = p;
  }
  return out;
}

std::string BuildMailAutoSmil(const std::vector<MailMmsPart>& parts, const MmscSettingsRecord& settings) {
  std::vector<std::string> locations;
  for (const MailMmsPart& part : parts) locations.push_back(part.Location + ";" + part.Type);
  return BuildAutoSmilText(locations, AutoSmilSettingsOf(settings));
}
