/*
 * Fits stored content to the receiving device, either a whole MMS message or one WAP download. A
 * message is unpacked into a header file and a part folder under TEMP, its parts go through
 * Adapter, the SMIL is patched with the resulting renames and removals, and the MMS compiler
 * builds the new message. A download is converted as one file in a folder of its own. Screen size,
 * colour and accepted types come from the device profile, for downloads also from the request. The
 * caller's descriptor is replaced only after the new file has been opened.
 */
#include "mmsc/delivery/adaptation.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/fileutil.h"
#include "gateway/media/converters.h"
#include "mmsc/core/mmscrandom.h"
#include "mmsc/core/mmscsettings.h"
#include "mmsc/delivery/audiotools.h"
#include "mmsc/delivery/blockedcontent.h"
#include "mmsc/delivery/mmscompiler.h"
#include "mmsc/delivery/mmsdecode.h"
#include "mmsc/delivery/uaprof.h"
#include "platform/files.h"
#include "store/queuedirs.h"
#include "store/queuescan.h"

namespace {

constexpr char kTag[] = "ConvertMMSFileForUAProf";
constexpr char kLocation[] = "X-QorMMS-Content-Location:";
constexpr size_t kMaxSmilUpdates = 1000;
// Longer content names are replaced by "att<n>" plus their extension before the message is
// compiled.
constexpr size_t kMaxLongName = 16;

bool StartsNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}
bool SameNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A missing file and one that is not a regular file both count as 0 octets, so a size sum simply
// passes over them.
uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}
bool Exists(const std::string& path) { return PathIsFile(path.c_str()); }

// One part of the header file: its location line and the lines of the part
// that follow it (Content-ID, part headers).
struct Part {
  std::string file;    // "<part folder>/<name>"
  std::string type;
  std::string params;  // ";..." after the type, as written
  std::vector<std::string> extra;
  bool usable = false;  // a location inside the part folder
  bool dropped = false;
  // Both stay empty until a conversion, relabel or rename succeeds. The part loop tests new_file
  // alone to see a change, so even a pure relabel has to set it.
  std::string new_file, new_type;
};

// Without a slash, find gives npos, npos + 1 wraps to 0 and the whole text is returned.
std::string NameOf(const std::string& file) { return file.substr(file.find('/') + 1); }

// A dot counts only after the slash: "1A2B/photo.jpeg" with ".gif" gives "1A2B/photo.gif", and
// "1A2B/photo" gives the same.
std::string WithExtension(const std::string& file, const char* extension) {
  size_t slash = file.find('/');
  size_t dot = file.rfind('.');
  std::string stem = dot == std::string::npos || dot < slash + 1 ? file : file.substr(0, dot);
  return stem + extension;
}

// An empty result tells the callers to keep the file's present name.
const char* ExtensionOf(const char* type) {
  if (!strcasecmp(type, "image/jpeg")) return ".jpg";
  if (!strcasecmp(type, "image/gif")) return ".gif";
  if (!strcasecmp(type, "image/png")) return ".png";
  if (!strcasecmp(type, "image/vnd.wap.wbmp")) return ".wbmp";
  return "";
}

// The output's part file: the part file with the extension given, or, when
// another part's file has that name already, with "-<n>" before it.
std::string FreeOutputName(const std::string& work, const std::string& file, const char* extension) {
  std::string out = WithExtension(file, extension);
  // With "a.jpg" already there, "a.gif" converted to ".jpg" becomes "a-2.jpg". The part's own name
  // ends the search at once, since replacing its own file harms no other part.
  for (int n = 2; out != file && PathIsFile((work + out).c_str()) && n < 1000; ++n)
    out = WithExtension(file, ("-" + std::to_string(n) + extension).c_str());
  return out;
}

// Decides the fate of one part at a time and records it in the Part: dropped, or new_file and
// new_type. The header text, the SMIL and the files of dropped parts are left to
// ConvertMMSFileForUAProf.
class Adapter {
 public:
  Adapter(const std::string& work, const std::vector<std::string>& accept, bool colour, uint32_t width,
          uint32_t height)
      : work_(work), colour_(colour), width_(width), height_(height) {
    // Raw pointers into the caller's strings are kept, so the accept list must neither change nor
    // go away while the Adapter lives.
    for (const std::string& item : accept) accept_.push_back(item.c_str());
  }

  bool Accepted(const char* type) const {
    return IsContentTypeAccepted(type, accept_.data(), accept_.size()) != 0;
  }
  // The order of the list is the order of preference; null means that the device takes none of
  // them.
  const char* FirstAccepted(std::initializer_list<const char*> types) const {
    for (const char* type : types)
      if (Accepted(type)) return type;
    return nullptr;
  }

  // The number tells in the log which decision dropped the part: 1 to 4 images, 5 to 13 audio, 14
  // and 15 calendars, 16 the rest. The file itself is deleted later by the part loop.
  void NotSent(Part* part, int n) {
    DebugLogFormat(kTag, "(%d) Content type %s not supported, file %s not sent", n, part->type.c_str(),
                   part->file.c_str());
    part->dropped = true;
  }

  // The image converted to the target type into the work folder; true when
  // the output was made. The output goes to a fresh name first, so an input
  // of the same name never counts as output.
  bool Image(Part* part, const char* target, uint32_t width, uint32_t height) {
    std::string out_file = *ExtensionOf(target) ? FreeOutputName(work_, part->file, ExtensionOf(target)) : part->file;
    std::string out = work_ + out_file;
    std::string fresh = work_ + out_file.substr(0, out_file.find('/') + 1) + "new-" + NameOf(out_file);
    unlink(fresh.c_str());
    ConvertImage((work_ + part->file).c_str(), fresh.c_str(), colour_ ? 1 : 0, width, height);
    // Success is judged by the output file, not by a result of the converter. The rename stays
    // within the part folder and replaces an input of the same name in one step.
    if (!Exists(fresh) || rename(fresh.c_str(), out.c_str()) != 0) {
      unlink(fresh.c_str());
      return false;
    }
    // Under a new name the input would stay behind; under the same name the rename has already
    // replaced it.
    if (out_file != part->file) unlink((work_ + part->file).c_str());
    part->new_file = out_file;
    part->new_type = target;
    return true;
  }

  // Size is handled before type, because a resize also converts to an accepted type and so settles
  // both. A part that passes through without a change is sent as it is.
  void AdaptImage(Part* part) {
    const char* type = part->type.c_str();
    std::string name = NameOf(part->file);
    bool accepted = Accepted(type);
    if (width_ && height_) {
      // Starting from 0 x 0, an image whose size is not filled in counts as fitting and is judged
      // by type and colour alone.
      uint32_t w = 0, h = 0;
      GetImageAttributes((work_ + part->file).c_str(), &w, &h);
      DebugLogFormat(kTag, "%s Image attributes %u x %u", name.c_str(), w, h);
      // One side over the limit is enough: 200 x 100 on a 176 x 220 screen is resized because 200
      // > 176.
      if (w > width_ || h > height_) {
        const char* target = nullptr;
        if (SameNoCase(part->type, "image/gif") && Accepted("image/gif"))
          target = "image/gif";
        else
          target = FirstAccepted({"image/jpeg", "image/gif", "image/png"});
        // The last resort is the image's own type, for example when the device takes WBMP but none
        // of the three types above.
        if (!target && accepted) target = type;
        if (target) {
          std::string target_type = target;
          if (Image(part, target_type.c_str(), width_, height_)) {
            DebugLogFormat(kTag, "Image %s too large (%ux%u), resized to fit in %ux%u", name.c_str(), w, h, width_,
                           height_);
            return;
          }
          // An accepted image survives a failed resize: it goes on to the check below and may be
          // sent at its original size.
          if (!accepted) return NotSent(part, 1);
        } else if (!accepted) {
          return NotSent(part, 2);
        }
      }
    }
    // A device without colour has even accepted images converted, since the colour flag is passed
    // to ConvertImage. If that fails, an accepted image still goes out unchanged.
    if (!colour_ || !accepted) {
      const char* target = FirstAccepted({"image/jpeg", "image/gif", "image/png"});
      if (target) {
        if (Image(part, target, 0, 0)) {
          DebugLogFormat(kTag, "Image %s content type %s not supported, converted to %s", name.c_str(), type,
                         target);
          return;
        }
        if (!accepted) return NotSent(part, 3);
      } else if (!accepted) {
        return NotSent(part, 4);
      }
    }
  }

  // The octets stay as they are. Setting new_file to the old name makes the part loop write the
  // new type and drop the old type's parameters.
  void Relabel(Part* part, const char* type, const char* what) {
    DebugLogFormat(kTag, "%s file %s content type %s not supported, converted to %s", what,
                   NameOf(part->file).c_str(), part->type.c_str(), type);
    part->new_file = part->file;
    part->new_type = type;
  }

  void Audio(Part* part, bool to_amr, const char* type, int message) {
    std::string out_file = FreeOutputName(work_, part->file, to_amr ? ".amr" : ".wav");
    // The converters write straight to the output, so it must not be the input. An audio/wav part
    // misnamed "clip.amr" would get its own name back and is therefore written to "clip-new.amr".
    if (out_file == part->file) out_file = FreeOutputName(work_, part->file, to_amr ? "-new.amr" : "-new.wav");
    std::string in = work_ + part->file, out = work_ + out_file;
    // A leftover under the output name would otherwise pass for a successful conversion.
    unlink(out.c_str());
    if (to_amr)
      ConvertWAVtoAMR(in.c_str(), out.c_str());
    else
      ConvertAMRtoWAV(in.c_str(), out.c_str());
    if (!Exists(out)) return NotSent(part, message);
    DebugLogFormat(kTag, "Audio file %s content type %s not supported, converted to %s",
                   NameOf(part->file).c_str(), part->type.c_str(), type);
    unlink(in.c_str());
    part->new_file = out_file;
    part->new_type = type;
  }

  // The four audio rows: relabel to the twin type, else convert to the
  // first accepted of the other kind's two types, else leave.
  void AdaptAudio(Part* part) {
    struct Row {
      const char* type;
      const char* twin;
      bool to_amr;
      const char* other[2];
      int message;
    } rows[] = {{"audio/wav", "audio/x-wav", true, {"audio/amr", "audio/x-amr"}, 5},
                {"audio/x-wav", "audio/wav", true, {"audio/amr", "audio/x-amr"}, 7},
                {"audio/amr", "audio/x-amr", false, {"audio/wav", "audio/x-wav"}, 9},
                {"audio/x-amr", "audio/amr", false, {"audio/wav", "audio/x-wav"}, 11}};
    for (const Row& row : rows) {
      if (!SameNoCase(part->type, row.type)) continue;
      if (Accepted(row.twin)) return Relabel(part, row.twin, "Audio");
      // The index is added to the row's number, so a failed conversion of audio/amr to
      // audio/x-wav, the second choice, is logged as 9 + 1 = 10.
      for (int i = 0; i < 2; ++i)
        if (Accepted(row.other[i])) return Audio(part, row.to_amr, row.other[i], row.message + i);
      return;
    }
    // Audio types outside the table are dropped, while the four in it stay in the message when no
    // target is accepted.
    NotSent(part, 13);
  }

  // Images come before the acceptance test because an accepted image may still be too large or
  // need its colours reduced. For other types acceptance ends the matter.
  void Adapt(Part* part) {
    if (StartsNoCase(part->type, "image/")) return AdaptImage(part);
    if (Accepted(part->type.c_str())) return;
    if (StartsNoCase(part->type, "audio/")) return AdaptAudio(part);
    if (SameNoCase(part->type, "text/x-vCalendar")) {
      if (Accepted("text/calendar")) return Relabel(part, "text/calendar", "Calendar");
      return NotSent(part, 14);
    }
    if (SameNoCase(part->type, "text/calendar")) {
      if (Accepted("text/x-vCalendar")) return Relabel(part, "text/x-vCalendar", "Calendar");
      return NotSent(part, 15);
    }
    NotSent(part, 16);
  }

 private:
  std::string work_;  // ends with "/"
  std::vector<const char*> accept_;
  bool colour_;
  uint32_t width_, height_;
};

// Reads the rest of a descriptor from its position (at most limit octets).
bool ReadRest(int fd, size_t limit, std::string* out) {
  char buffer[65536];
  out->clear();
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
    // The check follows the append, so a text of exactly limit octets passes and a failed read may
    // leave more than limit in out. Callers discard the text on false.
    if (out->size() > limit) return false;
  }
}

// Empty lines vanish and one CR before the LF is removed, so header_text can end each line with
// CRLF whatever the input used. A last line without LF still counts.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return lines;
}

// Control characters are trimmed along with blanks. The unsigned cast keeps octets of 128 and
// above, which could be negative as plain char and fall under the limit of 32.
std::string TrimValue(std::string text) {
  size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= 32) ++start;
  text.erase(0, start);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
  return text;
}

// A location names "<folder>/<name>" inside the part folder: anything else
// (another folder, "..", a deeper path) is left alone.
bool InsidePartFolder(const std::string& file, const std::string& folder_name) {
  // Usable locations are later deleted, renamed and overwritten below TEMP, which is why the name
  // may hold no second slash: "0A1B2C3D/../x" is refused.
  size_t slash = file.find('/');
  if (slash == std::string::npos || file.substr(0, slash) != folder_name) return false;
  std::string name = file.substr(slash + 1);
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// True means that the compiler exited with status 0. The compiled message is not returned; the
// caller opens it by its name beside the header file.
bool RunCompiler(const std::string& header_path) {
  std::string command;
  int status = -1;
  MmsCompilerRun run = RunMmsCompiler(header_path, &status, &command);
  DebugLog(kTag, command.c_str());
  if (run != MmsCompilerRun::Exited || status != 0) {
    DebugLogFormat(kTag, "The MMS compiler failed (%d, status %d)", static_cast<int>(run), status);
    return false;
  }
  return true;
}

}  // namespace

// Walks through the text once, looking for "src" in any case, and applies the first update that
// matches the value after "=". An empty new name removes the whole element. With the updates
// "a.gif" and "cid:a.gif" to "a.jpg", src="cid:a.gif" fails the first, matches the second and
// becomes src="a.jpg".
bool UpdateSmilReferences(std::string* smil, const std::vector<std::pair<std::string, std::string>>& updates) {
  bool changed = false;
  size_t pos = 0;
  while (true) {
    size_t at = std::string::npos;
    for (size_t i = pos; i + 3 <= smil->size(); ++i)
      if (strncasecmp(smil->data() + i, "src", 3) == 0) {
        at = i;
        break;
      }
    if (at == std::string::npos) break;
    size_t p = at + 3;
    // Moving past this "src" before any test guarantees progress, also when it is plain text
    // without "=" or no update matches.
    pos = p;
    while (p < smil->size() && ((*smil)[p] == ' ' || (*smil)[p] == '\t' || (*smil)[p] == '\r' || (*smil)[p] == '\n')) ++p;
    if (p >= smil->size() || (*smil)[p] != '=') continue;
    ++p;
    while (p < smil->size() && ((*smil)[p] == ' ' || (*smil)[p] == '\t' || (*smil)[p] == '\r' || (*smil)[p] == '\n')) ++p;
    if (p < smil->size() && ((*smil)[p] == '"' || (*smil)[p] == '\'')) ++p;
    for (const auto& [old_name, new_name] : updates) {
      // The length is compared first so that strncasecmp stays inside the text; p is at most the
      // size here, so the subtraction cannot wrap.
      if (old_name.empty() || smil->size() - p < old_name.size() ||
          strncasecmp(smil->data() + p, old_name.data(), old_name.size()) != 0)
        continue;
      size_t after = p + old_name.size();
      // The old name must end here: "pic1" must not match the start of "pic10.gif", where the next
      // character is "0".
      if (after < smil->size() && std::isalnum(static_cast<unsigned char>((*smil)[after]))) continue;
      if (!new_name.empty()) {
        smil->replace(p, old_name.size(), new_name);
        // Scanning goes on behind the inserted name, so a new name is not matched again by a later
        // update.
        pos = p + new_name.size();
        changed = true;
        break;
      }
      // The element holding the attribute goes.
      size_t open = smil->rfind('<', p);
      if (open == std::string::npos) break;
      size_t close = smil->find('>', p);
      size_t end;
      if (close == std::string::npos) {
        end = smil->size();
      } else {
        // Blanks before ">" are stepped over to find a "/", so an element ending in "/ >" also
        // counts as closed in itself and goes up to its ">".
        size_t last = close;
        while (last > open + 1 && ((*smil)[last - 1] == ' ' || (*smil)[last - 1] == '\t')) --last;
        if ((*smil)[last - 1] == '/') {
          end = close + 1;
        } else {
          size_t name_end = open + 1;
          while (name_end < smil->size() && name_end - open - 1 < 100 && (*smil)[name_end] != ' ' &&
                 (*smil)[name_end] != '>' && (*smil)[name_end] != '\t')
            ++name_end;
          // An element with content goes up to its closing tag: for <audio src="x.amr"> the text
          // "</audio" is searched in any case, starting at the ">" of the opening tag.
          std::string closing = "</" + smil->substr(open + 1, name_end - open - 1);
          size_t found = std::string::npos;
          for (size_t i = close; i + closing.size() <= smil->size(); ++i)
            if (strncasecmp(smil->data() + i, closing.data(), closing.size()) == 0) {
              found = i;
              break;
            }
          // Without a closing tag the extent of the element is unknown, so it is left in place and
          // the scan goes on.
          if (found == std::string::npos) break;
          size_t gt = smil->find('>', found);
          end = gt == std::string::npos ? smil->size() : gt + 1;
        }
      }
      smil->erase(open, end - open);
      // The text behind the element has moved up to this position, so the next search has to start
      // here.
      pos = open;
      changed = true;
      break;
    }
  }
  return changed;
}

// Works on unpacked copies and replaces *message_fd at the very end, closing the old descriptor.
// On failures before that the caller keeps its descriptor, set back to the start once reading was
// tried. Without a profile there are no size limits and colour is assumed.
void ConvertMMSFileForUAProf(int* message_fd, int profile_fd) {
  if (!message_fd || *message_fd < 0) return;
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  uint32_t width = 0, height = 0, max_size = 0;
  bool colour = true;
  std::vector<std::string> accept;
  if (profile_fd >= 0) {
    std::string profile;
    if (ReadRest(profile_fd, kMaxProfileSize, &profile)) {
      GetProfileImageResolution(profile, config->Values.ConvertScaleToScreen, &width, &height);
      if (width && height) DebugLogFormat(kTag, "MMS Image Resolution = %u x %u", width, height);
      max_size = ProfileNumber(profile, "MmsMaxMessageSize");
      DebugLogFormat(kTag, "MMS Max Message Size = %u", max_size);
      colour = ProfileColourCapable(profile);
      ReadProfileListItems(profile, "MmsCcppAccept", &accept, kTag);
      ReadProfileListItems(profile, "DownloadableSoftwareSupport", &accept, kTag);
    }
  }
  std::string pdu;
  // Fails on a descriptor that cannot seek, such as a pipe, which could not be rewound for the
  // caller after reading.
  off_t start = lseek(*message_fd, 0, SEEK_CUR);
  bool read_ok = start >= 0 && ReadRest(*message_fd, UINT32_MAX, &pdu);
  lseek(*message_fd, 0, SEEK_SET);
  if (!read_ok) return;
  uint64_t size = pdu.size();

  char data[kQueueFolderSize] = "";
  GetMMSCDataDir(data);
  std::string work = std::string(data) + "TEMP";
  mkdir(work.c_str(), 0770);
  work += "/";
  std::string header_path, folder;
  // The header file and the part folder share one random name of eight hex digits, so both must be
  // free. The same digits are what InsidePartFolder expects at the front of each location.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", NextRandom());
    header_path = work + name + ".HDR";
    folder = work + name;
    if (!Exists(header_path) && !PathIsFolder(folder.c_str())) break;
  }
  std::string folder_name = folder.substr(work.size());
  ParseMMSMessageToFile(reinterpret_cast<const uint8_t*>(pdu.data()), pdu.size(), nullptr, nullptr, nullptr, 0,
                        header_path.c_str());
  // Starting out true forces a new compilation even when no part needs adapting. The search wants
  // lower case and a double quote.
  bool changed = config->Values.ReplaceCIDinSMIL && pdu.find("src=\"cid:") != std::string::npos;
  std::string header;
  if (!ReadWholeFile(header_path.c_str(), &header)) {
    unlink(header_path.c_str());
    DeleteDirectoryTree(folder.c_str());
    return;
  }

  // The header file's lines: the message's fields, then the parts, each a
  // location line at a line start and the lines of that part after it.
  std::vector<std::string> fields;
  std::vector<Part> parts;
  for (const std::string& line : SplitLines(header)) {
    if (StartsNoCase(line, kLocation)) {
      Part part;
      // For "0A1B2C3D/a.gif; image/gif;name=a.gif" the file is "0A1B2C3D/a.gif", the type
      // "image/gif" and params ";name=a.gif". The leading semicolon is kept so that header_text
      // can append params directly.
      std::string value = line.substr(std::strlen(kLocation));
      size_t semi = value.find(';');
      part.file = TrimValue(value.substr(0, semi));
      if (semi != std::string::npos) {
        std::string rest = value.substr(semi + 1);
        size_t next = rest.find(';');
        part.type = TrimValue(rest.substr(0, next));
        if (next != std::string::npos) part.params = rest.substr(next);
      }
      part.usable = InsidePartFolder(part.file, folder_name);
      parts.push_back(std::move(part));
    } else if (!parts.empty()) {
      parts.back().extra.push_back(line);
    } else {
      fields.push_back(line);
    }
  }

  Adapter adapter(work, accept, colour, width, height);
  std::vector<std::pair<std::string, std::string>> updates;
  auto add_update = [&](const std::string& old_name, const std::string& new_name) {
    // Each name takes two entries, plain and with "cid:", because the SMIL may use either form.
    // The limit of 1000 entries thus covers 500 names.
    if (updates.size() + 2 > kMaxSmilUpdates) return;
    updates.emplace_back(old_name, new_name);
    updates.emplace_back("cid:" + old_name, new_name);
    DebugLogFormat("SMILUpdate", "%s=%s", old_name.c_str(), new_name.c_str());
    DebugLogFormat("SMILUpdate", "cid:%s=%s", old_name.c_str(), new_name.c_str());
  };
  // Skipped parts are counted too, so the number is the part's position in the message and no two
  // "att" names share it.
  unsigned number = 0;
  for (Part& part : parts) {
    ++number;
    // Such a part is passed over but stays in the list, so its location line is written back as it
    // was read.
    if (!part.usable || !Exists(work + part.file)) continue;
    adapter.Adapt(&part);
    if (part.dropped) {
      unlink((work + part.file).c_str());
      // The empty new name makes UpdateSmilReferences remove the element that refers to this part.
      add_update(NameOf(part.file), "");
      changed = true;
      continue;
    }
    std::string current = part.new_file.empty() ? part.file : part.new_file;
    std::string name = NameOf(current);
    if (name.size() > kMaxLongName) {
      size_t dot = name.rfind('.');
      char short_name[64];
      // The third part "holiday-in-rome.jpeg", 20 characters long, becomes "att3.jpeg". With the
      // extension cut to 40 characters and at most ten digits the name fits the 64 octets.
      std::snprintf(short_name, sizeof short_name, "att%u%s", number,
                    dot == std::string::npos ? "" : name.substr(dot).substr(0, 40).c_str());
      std::string renamed = folder_name + "/" + short_name;
      // When the move fails the part simply keeps its long name.
      if (MoveFileNoReplace((work + current).c_str(), (work + renamed).c_str())) {
        DebugLogFormat(kTag, "Content Filename %s truncated to %s", name.c_str(), short_name);
        part.new_file = renamed;
        // A pure rename carries the old type over, so the comparison below finds no change and the
        // parameters survive.
        if (part.new_type.empty()) part.new_type = part.type;
      }
    }
    if (!part.new_file.empty()) {
      changed = true;
      // part.file still holds the original name here, so a conversion followed by a shortening
      // gives one update from the first name to the last.
      if (part.new_file != part.file) add_update(NameOf(part.file), NameOf(part.new_file));
      if (part.new_type != part.type) part.params.clear();
      part.file = part.new_file;
      part.type = part.new_type;
    }
  }
  // Dropped parts go with their Content-ID and part header lines, so that
  // none is left to another part.
  std::vector<Part> kept;
  for (Part& part : parts)
    if (!part.dropped) kept.push_back(std::move(part));
  parts.swap(kept);

  auto header_text = [&]() {
    std::string text;
    for (const std::string& line : fields) text += line + "\r\n";
    for (const Part& part : parts) {
      text += std::string(kLocation) + " " + part.file + (part.type.empty() ? "" : ";" + part.type) + part.params +
              "\r\n";
      for (const std::string& line : part.extra) text += line + "\r\n";
    }
    return text;
  };
  std::string text = header_text();

  if (max_size) {
    if (changed) {
      // The compiled size is not known yet, so it is estimated as header text plus files plus 32
      // octets for each part: 400 octets of header and two parts of 10000 give 400 + 2 * 10032 =
      // 20464. An unchanged message uses its real size.
      size = text.size();
      for (const Part& part : parts) size += FileSize(work + part.file) + 32;
    }
    if (size > max_size) {
      DebugLogFormat(kTag, "Warning:  Message size %u exceeds maximum message size %u for device",
                     static_cast<unsigned>(std::min<uint64_t>(size, UINT32_MAX)), max_size);
      char note[256];
      // Even with two ten-digit numbers the text stays below 256 octets, so length is what was
      // really written.
      int length = std::snprintf(note, sizeof note,
                                 "The content received is too large for this device.\r\n\r\nMessage size of %u "
                                 "bytes exceeds maximum message size of %u bytes for device.",
                                 static_cast<unsigned>(std::min<uint64_t>(size, UINT32_MAX)), max_size);
      mkdir(folder.c_str(), 0770);
      if (WriteFileAtomic((folder + "/TooBig.txt").c_str(), note, static_cast<size_t>(length))) {
        // The parts are given up only after the note is on disk; the message fields stay. With the
        // SMIL gone the updates have nothing left to apply to.
        parts.clear();
        Part note_part;
        note_part.file = folder_name + "/TooBig.txt";
        note_part.type = "text/plain";
        parts.push_back(note_part);
        updates.clear();
        changed = true;
        text = header_text();
      }
    }
  }

  // The SMIL may come before the parts it names, so it can be patched only when the loop has
  // settled all names.
  if (changed && !updates.empty()) {
    for (const Part& part : parts) {
      if (!SameNoCase(part.type, "application/smil")) continue;
      std::string smil;
      std::string path = work + part.file;
      if (!ReadWholeFile(path.c_str(), &smil)) continue;
      if (UpdateSmilReferences(&smil, updates)) WriteFileAtomic(path.c_str(), smil.data(), smil.size());
    }
  }

  if (changed && WriteFileAtomic(header_path.c_str(), text.data(), text.size()) && RunCompiler(header_path)) {
    // The last four characters, ".HDR", are replaced by ".MMS".
    std::string compiled = header_path.substr(0, header_path.size() - 4) + ".MMS";
    int fd = open(compiled.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      // The name can go at once, because an open file lives on until its descriptor is closed. The
      // caller then has nothing to delete.
      unlink(compiled.c_str());
      DebugLogFormat(kTag, "MMS file size before conversion:  %u bytes, after conversion:  %u bytes",
                     static_cast<unsigned>(pdu.size()), static_cast<unsigned>(lseek(fd, 0, SEEK_END)));
      // Measuring the size for the log left the position at the end, and the caller reads from the
      // start.
      lseek(fd, 0, SEEK_SET);
      close(*message_fd);
      *message_fd = fd;
    }
  }
  unlink(header_path.c_str());
  DeleteDirectoryTree(folder.c_str());
}

// The source file is not altered. A conversion changes type and descriptor together, a relabel
// changes the type alone, and content that cannot be adapted stays as it is instead of being
// dropped.
void ConvertWAPContentFileForUAProf(const char* request, size_t request_length, std::string* content_type,
                                    const std::string& content_path, int* content_fd, int profile_fd) {
  constexpr char kWapTag[] = "ConvertWAPContentFileForUAProf";
  if (!content_type || !content_fd) return;
  size_t slash = content_path.rfind('/');
  std::string name = slash == std::string::npos ? "unknown" : content_path.substr(slash + 1);
  if (name.empty()) name = "unknown";
  std::vector<std::string> accept;
  ParseAcceptHeaderToArray(request, request_length, &accept, kMaxAcceptItems);
  uint32_t width = 0, height = 0;
  bool colour = true;
  if (profile_fd >= 0) {
    std::string profile;
    if (ReadRest(profile_fd, kMaxProfileSize, &profile)) {
      GetProfileImageResolution(profile, CurrentMmscConfig()->Values.ConvertScaleToScreen, &width, &height);
      if (width && height) DebugLogFormat(kWapTag, "Image Resolution = %u x %u", width, height);
      colour = ProfileColourCapable(profile);
      ReadProfileListItems(profile, "CcppAccept", &accept, kWapTag);
      ReadProfileListItems(profile, "DownloadableSoftwareSupport", &accept, kWapTag);
    }
  }
  // Without any list of accepted types there is nothing to judge the content by, so it goes out
  // unchanged.
  if (accept.empty() || !Exists(content_path)) return;
  std::vector<const char*> list;
  for (const std::string& item : accept) list.push_back(item.c_str());
  auto accepted = [&](const char* type) { return IsContentTypeAccepted(type, list.data(), list.size()) != 0; };
  auto first = [&](std::initializer_list<const char*> types) -> const char* {
    for (const char* type : types)
      if (accepted(type)) return type;
    return nullptr;
  };

  char data[kQueueFolderSize] = "";
  GetMMSCDataDir(data);
  std::string work = std::string(data) + "TEMP";
  mkdir(work.c_str(), 0770);
  // mkdtemp fills in the X characters in place and creates a new folder, so downloads of the same
  // name running side by side cannot overwrite each other's output.
  std::string own = work + "/dl-XXXXXX";
  if (!mkdtemp(own.data())) return;
  std::string output;
  std::string target;
  // A copy, because a relabel overwrites *content_type while the rows and log lines still need the
  // old type.
  const std::string type = *content_type;
  auto stem = [&]() {
    size_t dot = name.rfind('.');
    return own + "/" + (dot == std::string::npos ? name : name.substr(0, dot));
  };
  auto image = [&](const char* to, uint32_t w, uint32_t h) {
    // The output lies in the new folder, apart from the source, so the same name is no conflict
    // here and no free name has to be searched.
    std::string out = *ExtensionOf(to) ? stem() + ExtensionOf(to) : own + "/" + name;
    ConvertImage(content_path.c_str(), out.c_str(), colour ? 1 : 0, w, h);
    if (!Exists(out)) return false;
    output = out;
    target = to;
    return true;
  };

  if (StartsNoCase(type, "image/")) {
    bool made = false;
    if (width && height) {
      uint32_t w = 0, h = 0;
      GetImageAttributes(content_path.c_str(), &w, &h);
      DebugLogFormat(kWapTag, "%s Image attributes %u x %u", name.c_str(), w, h);
      if (w > width || h > height) {
        const char* to = nullptr;
        // Unlike the message path, WBMP can be a target here: a device without colour prefers it,
        // and for others it is the last resort.
        if (SameNoCase(type, "image/gif") && accepted("image/gif"))
          to = "image/gif";
        else if (!colour && accepted("image/vnd.wap.wbmp"))
          to = "image/vnd.wap.wbmp";
        else
          to = first({"image/jpeg", "image/gif", "image/png"});
        if (!to && accepted(type.c_str())) to = type.c_str();
        if (!to && accepted("image/vnd.wap.wbmp")) to = "image/vnd.wap.wbmp";
        if (to && (made = image(to, width, height)))
          DebugLogFormat(kWapTag, "Image %s too large (%ux%u), resized to fit in %ux%u", name.c_str(), w, h, width,
                         height);
      }
    }
    // Also reached after a failed resize. An accepted image on a colour device then keeps its
    // original file.
    if (!made && (!colour || !accepted(type.c_str()))) {
      const char* to = !colour && accepted("image/vnd.wap.wbmp")
                           ? "image/vnd.wap.wbmp"
                           : first({"image/jpeg", "image/gif", "image/png", "image/vnd.wap.wbmp"});
      if (to && image(to, 0, 0))
        DebugLogFormat(kWapTag, "Image %s content type %s not supported, converted to %s", name.c_str(),
                       type.c_str(), to);
    }
  } else if (!accepted(type.c_str())) {
    // The calendar rows have no conversion, only a twin type. Their null entries are skipped in
    // the loop below and also choose the word "Calendar" for the log.
    struct Row {
      const char* type;
      const char* twin;
      bool to_amr;
      const char* other[2];
    } rows[] = {{"audio/wav", "audio/x-wav", true, {"audio/amr", "audio/x-amr"}},
                {"audio/x-wav", "audio/wav", true, {"audio/amr", "audio/x-amr"}},
                {"audio/amr", "audio/x-amr", false, {"audio/wav", "audio/x-wav"}},
                {"audio/x-amr", "audio/amr", false, {"audio/wav", "audio/x-wav"}},
                {"text/x-vCalendar", "text/calendar", false, {nullptr, nullptr}},
                {"text/calendar", "text/x-vCalendar", false, {nullptr, nullptr}}};
    for (const Row& row : rows) {
      if (!SameNoCase(type, row.type)) continue;
      if (accepted(row.twin)) {
        DebugLogFormat(kWapTag, "%s file %s content type %s not supported, converted to %s",
                       row.other[0] ? "Audio" : "Calendar", name.c_str(), type.c_str(), row.twin);
        *content_type = row.twin;
        // output stays empty after a relabel, so the descriptor is not touched.
        break;
      }
      for (const char* to : row.other) {
        if (!to || !accepted(to)) continue;
        std::string out = stem() + (row.to_amr ? ".amr" : ".wav");
        if (row.to_amr)
          ConvertWAVtoAMR(content_path.c_str(), out.c_str());
        else
          ConvertAMRtoWAV(content_path.c_str(), out.c_str());
        if (Exists(out)) {
          DebugLogFormat(kWapTag, "Audio file %s content type %s not supported, converted to %s", name.c_str(),
                         type.c_str(), to);
          output = out;
          target = to;
        }
        // The first accepted type decides even when its conversion fails, since the row's other
        // type would run the same converter again.
        break;
      }
      break;
    }
  }

  if (!output.empty()) {
    // Opening comes before the change of type and descriptor, so a failure here leaves both as
    // they were.
    int fd = open(output.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      DebugLogFormat(kWapTag, "WAP Content file size before conversion:  %u bytes, after conversion:  %u bytes",
                     static_cast<unsigned>(FileSize(content_path)), static_cast<unsigned>(FileSize(output)));
      *content_type = target;
      close(*content_fd);
      *content_fd = fd;
    }
  }
  // The converted file loses its name here but stays readable through the descriptor handed to the
  // caller.
  DeleteDirectoryTree(own.c_str());
}
