/*
 * Works out a media type for each part location and writes a SMIL presentation from those types
 * and the names. BuildAutoSmilText makes two passes: the first collects the types through
 * LocationPartType and gives up when a part is already a presentation, the second emits the
 * elements, opening and closing slides through two lambdas that share the open flag and the three
 * counters. A slide takes at most one audio element and at most one text or visual element.
 */
#include "gateway/media/autosmil.h"

#include "common/text.h"
#include "gateway/media/mmsfiles.h"

namespace {

constexpr size_t kTypeSize = 500;

std::string Trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// Cuts at the first ";" before looking for a slash, so the "/" of a media type is not taken for a
// path separator: "in/pic.jpg;image/jpeg" gives "pic.jpg", where the other order would give
// "jpeg".
std::string SourceName(const std::string& value) {
  std::string name = value.substr(0, value.find(';'));
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return Trimmed(name);
}

// Element sources come from names the gateway made safe for a path; the
// characters that would end an attribute are still escaped.
std::string Attribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"') out += "&quot;";
    else if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

}  // namespace

std::string LocationPartType(const std::string& value) {
  size_t semi = value.find(';');
  // A packed part counts with the type of its content, whatever type its
  // package is given.
  const bool packed = FindNoCase(value.substr(0, semi).c_str(), ".dm") != nullptr;
  if (semi != std::string::npos && !packed) {
    std::string type = value.substr(semi + 1);
    type = type.substr(0, type.find(';'));
    return Trimmed(type);
  }
  // Reached for a packed part or a value without a type. "song.MID.DM;x/y" is cut to "song.MID"
  // and typed by that extension; without a ";" semi is npos and substr takes the whole value.
  std::string name = Trimmed(value.substr(0, semi));
  const char* dm = FindNoCase(name.c_str(), ".dm");
  if (dm) name.resize(static_cast<size_t>(dm - name.c_str()));
  char type[kTypeSize] = "";
  GetMimeTypeFromFileName(name.c_str(), type, sizeof type);
  return type;
}

std::string BuildAutoSmilText(const std::vector<std::string>& locations, const AutoSmilSettings& settings) {
  std::vector<std::string> types;
  for (const std::string& location : locations) {
    // The second pass relies on types[i] belonging to locations[i], so one type is pushed for each
    // location.
    types.push_back(LocationPartType(location));
    if (CompareTextNoCase(types.back().c_str(), "application/smil") == 0) return "";
  }
  std::string smil = "<smil>\r\n";
  if (!settings.OldFormat) {
    if (!settings.Header.empty()) {
      smil += settings.Header + "\r\n";
    } else {
      smil +=
          "<head>\r\n<layout>\r\n<region id=\"Image\" height=\"100%\" width=\"100%\" fit=\"meet\"/>\r\n"
          "<region id=\"Text\" height=\"100%\" width=\"100%\" fit=\"scroll\"/>\r\n</layout>\r\n</head>\r\n";
    }
  }
  smil += "<body>\r\n";
  bool open = false;
  int audio = 0;
  int text = 0;
  int visual = 0;
  auto open_par = [&](const std::string& par) {
    smil += par + "\r\n";
    open = true;
    audio = text = visual = 0;
  };
  auto close_par = [&] {
    smil += "</par>\r\n";
    open = false;
  };
  for (size_t i = 0; i < locations.size(); ++i) {
    const char* type = types[i].c_str();
    const std::string src = Attribute(SourceName(locations[i]));
    if (TextStartsWithNoCase(type, "audio/")) {
      // A second audio part starts a new slide. Image, audio, audio, text thus gives two slides:
      // the image with the first audio, then the second audio with the text.
      if (open && audio + 1 > 1) close_par();
      if (!open) open_par(settings.ParImage);
      ++audio;
      smil += "<audio src=\"" + src + "\"/>\r\n";
      continue;
    }
    const bool is_text = TextStartsWithNoCase(type, "text/plain");
    // When the open slide holds only audio the sum is 0, so the part joins it, and the slide keeps
    // the ParImage length the audio opened it with.
    if (open && text + visual + 1 > 1) close_par();
    std::string element;
    std::string region = settings.OldFormat ? "" : " region=\"Image\"";
    if (is_text) {
      if (!open) open_par(settings.ParText);
      ++text;
      region = settings.OldFormat ? "" : " region=\"Text\"";
      element = "text";
    } else if (TextStartsWithNoCase(type, "video/")) {
      if (!open) open_par(settings.ParVideo);
      ++visual;
      element = "video";
    } else {
      if (!open) open_par(settings.ParImage);
      ++visual;
      element = TextStartsWithNoCase(type, "image/") ? "img" : "ref";
    }
    smil += "<" + element + " src=\"" + src + "\"" + region + "/>\r\n";
  }
  if (open) close_par();
  smil += "</body>\r\n</smil>\r\n";
  return smil;
}
