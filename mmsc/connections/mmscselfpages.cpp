// The self-service pages.

#include "mmsc/connections/mmscselfpages.h"

#include "common/outputbuffer.h"
#include "common/pagetemplate.h"
#include "common/text.h"
#include "mmsc/connections/mmscadminpages.h"

namespace {

// Fills page templates into an OutputBuffer and hands the result back as one string, beginning
// with the shared administration page head. Both builders go through the same steps: Prepare
// writes the head and registers the tags and error, Render walks the template, and Finish copies
// the text and frees the buffer. The operator page adds a line callback that holds back the lines
// of the operator block and replays them through EmitSection for each section shown.
std::string Finish(OutputBuffer* out) {
  std::string text = out->Data ? std::string(out->Data, out->Used) : std::string();
  FreeOutputBuffer(out);
  return text;
}

void Prepare(PageTemplate& page, OutputBuffer* out, const SelfServiceTags& tags, const std::string& error) {
  AppendOutputBuffer(out, kMmscAdminPageHead, -1);
  for (const auto& [name, value] : tags) page.AddTag(name.c_str(), value);
  page.SetError(error.c_str());
}

// A section without OTA_BEARER counts as GPRS through the default, so it appears on the manual
// page.
bool IsGprs(const OperatorSection& s) { return CompareTextNoCase(s.Value("OTA_BEARER", "GPRS").c_str(), "GPRS") == 0; }

void EmitSection(PageTemplate& p, const std::vector<std::string>& block, const OperatorSection& s, bool manual) {
  const std::string country = s.Value("Country");
  const std::string name = s.Value("Operator");
  // The manual page shows "(blank)" for a missing access point, user name or password, so the
  // reader sees that the field is to be left empty. A missing proxy simply gives an empty text.
  if (manual) {
    const std::string apn = s.Value("OTA_GPRS_ACCESSPOINTNAME", "(blank)");
    const std::string user = s.Value("OTA_PPP_AUTHNAME", "(blank)");
    const std::string password = s.Value("OTA_PPP_AUTHSECRET", "(blank)");
    const std::string proxy = s.Value("OTA_PROXY");
    for (const std::string& line : block) {
      p.Emit(line.c_str(), {{"@@OperatorCountry@@", country.c_str()},
                            {"@@OperatorName@@", name.c_str()},
                            {"@@OperatorAPN@@", apn.c_str()},
                            {"@@OperatorUserName@@", user.c_str()},
                            {"@@OperatorPassword@@", password.c_str()},
                            {"@@OperatorWAPGW@@", proxy.c_str()}});
    }
    return;
  }
  for (const std::string& line : block) {
    const bool hidden = FindNoCase(line.c_str(), "@@IncludeOTAHidden@@") != nullptr;
    const bool visible = FindNoCase(line.c_str(), "@@IncludeOTAVisible@@") != nullptr;
    if (!hidden && !visible) {
      p.Emit(line.c_str(), {{"@@OperatorCountry@@", country.c_str()}, {"@@OperatorName@@", name.c_str()}});
      continue;
    }
    for (const auto& [key, value] : s.Keys) {
      // Keys of the other kind are passed over, so a section with three hidden keys and one
      // visible key writes a hidden line three times and a visible line once. A line holding both
      // markers is treated as visible.
      if (IsVisibleOtaValue(value) != visible) continue;
      const std::string shown = visible ? OtaLabel(value) : value;
      // The two Include markers only select the line, so they are replaced by nothing and do not
      // reach the page.
      p.Emit(line.c_str(), {{"@@IncludeOTAHidden@@", ""},
                            {"@@IncludeOTAVisible@@", ""},
                            {"@@OTANAME@@", key.c_str()},
                            {"@@OTAVALUE@@", shown.c_str()},
                            {"@@OperatorCountry@@", country.c_str()},
                            {"@@OperatorName@@", name.c_str()}});
    }
  }
}

}  // namespace

std::string BuildSelfServicePage(int fd, const SelfServiceTags& tags, const std::string& error,
                                 const char* missing_reply) {
  if (fd < 0) return missing_reply;
  OutputBuffer out;
  PageTemplate page(&out);
  Prepare(page, &out, tags, error);
  page.Render(fd);
  return Finish(&out);
}

std::string BuildOperatorPage(int fd, const SelfServiceTags& tags, const std::string& error,
                              const std::vector<OperatorSection>& sections, bool manual) {
  if (fd < 0) return kMmscAdminNoIndex;
  OutputBuffer out;
  PageTemplate page(&out);
  Prepare(page, &out, tags, error);
  bool collecting = false;
  std::vector<std::string> block;
  // The callback returns true for lines it has dealt with and false for those left to the ordinary
  // template rules. The two marker lines are consumed whole, so other text on them is not written.
  page.Render(fd, [&](PageTemplate& p, const char* line) {
    if (collecting) {
      if (!FindNoCase(line, "@@EndOperatorList@@")) {
        block.emplace_back(line);
        return true;
      }
      collecting = false;
      // Output waits for the end marker because every section needs the complete block. A block
      // that is never closed therefore writes nothing.
      for (const OperatorSection& s : sections) {
        if (!manual || IsGprs(s)) EmitSection(p, block, s, manual);
      }
      return true;
    }
    if (FindNoCase(line, "@@BeginOperatorList@@")) {
      collecting = true;
      // Emptied at each start marker, so a second operator list in the template does not repeat
      // the lines of the first.
      block.clear();
      return true;
    }
    return false;
  });
  return Finish(&out);
}
