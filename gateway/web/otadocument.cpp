// Stored and posted over-the-air documents: their kinds, their profiles and
// the send API's branch.

#include "gateway/web/otadocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/debuglog.h"
#include "common/text.h"
#include "gateway/encoders/omaprov.h"
#include "gateway/encoders/wbxmlcompile.h"
#include "gateway/web/params.h"
#include "gateway/web/replies.h"
#include "gateway/web/request.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"

namespace {

// Sends an over-the-air document that was posted with the request or lies in the OTA folder.
// SubmitOtaDocument obtains the text, FindOtaMarker tells its kind from the elements in it, and
// OtaDocumentProfile turns the kind into a compiler, push header, ports and log name for
// PushOtaText. Kinds are bits: the one from the naming parameter and the one from the text are
// combined, so several may be set and the row order of the tables decides between them. A failure
// before the push answers with an error page, marks the context as answered and returns.
constexpr char kTag[] = "ThreadProcessConnection";
constexpr char kOtaFolder[] = "OTA";
constexpr char kNotFoundTitle[] = "OTA File Not Found";
constexpr char kNotFoundHeading[] = "Error: OTA File Not Found:";
constexpr char kRefusalTitle[] = "Invalid Format for OTA File";
// The longest path of a stored document, its extension included.
constexpr size_t kMaxStoredPath = 259;
// The most characters of a naming parameter.
constexpr size_t kNameSize = 1024;

constexpr char kFormWithoutMarker[] =
    "<CHARACTERISTIC-LIST> or <SyncSettings> or <wap-provisioningdoc> or <si> or <sl> or <o-ex:rights>header "
    "missing in POST data";
constexpr char kBodyWithoutMarker[] =
    "<CHARACTERISTIC-LIST> or <SyncSettings> or <wap-provisioningdoc> or <o-ex:rights> or <emn> or <si> or <sl> "
    "header missing in POST data";

// The markers in the order they are searched; the first found decides.
struct Marker {
  // May be 0, for a document that is recognised but has no kind of its own; that is why OtaMarker
  // reports Found apart from Kind.
  OtaKinds kind;
  // Unused places are null, and the search skips them.
  const char* texts[4];
};
// The variants ending in a blank catch a start tag with attributes without matching a longer
// element name that begins alike.
const Marker kMarkers[] = {
    {0, {"<CHARACTERISTIC-LIST>"}},
    {kOtaSyncSettings, {"<SyncSettings>"}},
    {kOtaImpsSettings, {"<WVSettings>"}},
    {kOtaServiceIndication, {"<si>"}},
    {kOtaServiceLoading, {"<sl>", "<sl "}},
    {kOtaCacheOperation, {"<co>", "<co "}},
    {kOtaProvisioning, {"<wap-provisioningdoc>", "<wap-provisioning>", "<wap-provisioningdoc ", "<wap-provisioning "}},
    {kOtaDrmRights, {"<o-ex:rights>", "<o-ex:rights"}},
    {kOtaRoapTrigger, {"<roap:roapTrigger>", "<roap:roapTrigger"}},
    {kOtaEmailNotification, {"<emn>", "<emn"}},
    {kOtaSyncML, {"<SyncML>", "<SyncML "}},
};

// Ignores case and hands over the text's size, because a posted body may contain NUL characters.
bool Holds(const std::string& text, const char* needle) {
  return FindNoCaseInBuffer(text.data(), needle, text.size()) != nullptr;
}

// The first kind of the order that is set, or 0.
OtaKinds FirstOf(OtaKinds kinds, std::initializer_list<OtaKinds> order) {
  // Needed because the naming parameter and the marker can each contribute a bit.
  for (OtaKinds k : order) {
    if (kinds & k) return k;
  }
  return 0;
}

struct Compiler {
  OtaKinds kind;
  WbxmlCompiler compile;
  bool input_utf8;
};
// The first row whose bit is set wins. A document named by OTASyncML that holds
// wap-provisioningdoc has two bits, and provisioning comes first here and in the header table.
// Kinds without a row, such as bookmarks, use OTACompile.
const Compiler kCompilers[] = {
    {kOtaServiceIndication, &PushSICompile, true}, {kOtaServiceLoading, &PushSLCompile, true},
    {kOtaCacheOperation, &PushCOCompile, true},    {kOtaProvisioning, &OTAOMACompile, false},
    {kOtaSyncSettings, &OTASyncMLCompile, false},  {kOtaImpsSettings, &OTAWVCompile, false},
    {kOtaDrmRights, &OMADRMCompile, false},        {kOtaRoapTrigger, &OMAROAPCompile, false},
    {kOtaEmailNotification, &OMAEMNCompile, false}, {kOtaSyncML, &SyncMLCompile, false},
    {kOtaPushToTalk, &NokiaPoCCompile, false},
};

// The push headers in their order of precedence.
struct Header {
  OtaKinds kind;
  const char* hex;          // builder content type, or the fixed block
  bool fixed;
  const char* secured_base;  // the content type SEC and MAC follow; null: not secured
};
// Bookmarks stand last, so a recognised kind in the text overrides the OTABookmark parameter. The
// first row has no header text and is sent with WbxmlOnly set instead.
const Header kHeaders[] = {
    {kOtaPushToTalk, "", false, nullptr},
    {kOtaServiceIndication, "03AE81EA", false, nullptr},
    {kOtaServiceLoading, "B0", false, nullptr},
    {kOtaCacheOperation, "B2", false, nullptr},
    {kOtaDrmRights, "CBAF88", false, nullptr},
    {kOtaRoapTrigger, "03020316AF88", false, nullptr},
    {kOtaEmailNotification, "6170706C69636174696F6E2F766E642E7761702E656D6E2B7762786D6C00AF89", false, nullptr},
    {kOtaSyncML, "6170706C69636174696F6E2F766E642E73796E636D6C2B7762786D6C00AF85", false, nullptr},
    {kOtaProvisioning, "B6", false, "B6"},
    {kOtaSyncSettings, "0502020B81EA", false, "02020B81EA"},
    {kOtaImpsSettings, "1F2A6170706C69636174696F6E2F782D766E642E77762E6373702D70726F762E6F74612B7762786D6C0081EA",
     false, "6170706C69636174696F6E2F782D766E642E77762E6373702D70726F762E6F74612B7762786D6C0081EA"},
    {kOtaBookmarks,
     "2D1F2B6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D626F6F6B6D61726B730081EA", true, nullptr},
};
// Used when no row above matches, as for a CHARACTERISTIC-LIST document named by OTA.
constexpr char kBrowserSettingsHeader[] =
    "2C1F2A6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D73657474696E67730081EA";

void SendNotFound(SendContext* ctx, const std::string& detail) {
  SendErrorPage(ctx->Reply, ctx->Browser, "HTTP/1.0 400 Bad Request", kNotFoundTitle, kNotFoundHeading,
                detail.c_str());
  // Records that a reply has been written, so that no second one follows.
  ctx->Answered = true;
}

void SendRefused(SendContext* ctx, const char* detail) {
  SendErrorPage(ctx->Reply, ctx->Browser, "HTTP/1.0 400 Bad Request", kRefusalTitle,
                (std::string("Error: ") + kRefusalTitle).c_str(), detail);
  ctx->Answered = true;
}

// The real path, or empty.
std::string RealPath(const std::string& path) {
  // With a null second argument realpath allocates the result, which has to be freed here; it
  // fails if a part of the path does not exist.
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return "";
  std::string out = real;
  std::free(real);
  return out;
}

// Keeps a name from the request inside the folder by refusing both kinds of slash, the colon and
// two dots in a row, which also rules out a harmless "a..b".
bool PlainName(const std::string& name) {
  return name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos;
}

bool PostRequest(const char* request) { return TextStartsWithNoCase(request, "POST ") != 0; }

// TooLong is kept apart from Missing because it is answered with another page that states the
// size.
enum class ReadResult { Read, Missing, TooLong };

// Reads a stored document whole, at most kOtaDocumentMaxChars characters.
ReadResult ReadStoredDocument(const std::string& path, std::string* text, size_t* size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadResult::Missing;
  struct stat st {};
  // Checks the opened descriptor and not the path, so the answer is about the very file that is
  // read. Directories and devices count as missing.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ReadResult::Missing;
  }
  *size = static_cast<size_t>(st.st_size);
  // Refuses by the reported size before anything is read into memory.
  if (*size > kOtaDocumentMaxChars) {
    close(fd);
    return ReadResult::TooLong;
  }
  text->clear();
  char buffer[4096];
  ReadResult result = ReadResult::Read;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      // A signal interrupted the call before it delivered data; the read is simply repeated.
      if (errno == EINTR) continue;
      // The text may be half filled at this point, and the caller must not use it unless the
      // result is Read.
      result = ReadResult::Missing;
      break;
    }
    text->append(buffer, static_cast<size_t>(got));
    // The file may grow while it is read: what passes the limit is refused.
    if (text->size() > kOtaDocumentMaxChars) {
      *size = text->size();
      // The size now tells what was really read, since the earlier figure was within the limit and
      // would make the message contradict itself.
      result = ReadResult::TooLong;
      break;
    }
  }
  close(fd);
  return result;
}

}  // namespace

OtaMarker FindOtaMarker(const std::string& text) {
  OtaMarker found;
  for (const Marker& m : kMarkers) {
    for (const char* needle : m.texts) {
      if (needle && Holds(text, needle)) {
        found.Found = true;
        found.Kind = m.kind;
        return found;
      }
    }
  }
  // Push-to-talk settings are known by three texts that must all occur. They are tried after the
  // table, so a document with a wap-provisioningdoc tag stays provisioning even if it holds them.
  if (Holds(text, "<characteristic") && Holds(text, "APPID") && Holds(text, "w-nokia-poc-group")) {
    found.Found = true;
    found.Kind = kOtaPushToTalk;
  }
  return found;
}

// OTA and unknown names give 0, which leaves the kind to the marker in the text.
OtaKinds OtaKindOfParameter(const char* name) {
  if (CompareTextNoCase(name, "OTABookmark") == 0) return kOtaBookmarks;
  if (CompareTextNoCase(name, "OTASyncML") == 0) return kOtaSyncSettings;
  if (CompareTextNoCase(name, "OTAOMA") == 0 || CompareTextNoCase(name, "OMAOTA") == 0) return kOtaProvisioning;
  return 0;
}

OtaPushProfile OtaDocumentProfile(OtaKinds kinds) {
  OtaPushProfile p;
  // The general compiler stands unless a row of the table replaces it.
  p.Compiler = &OTACompile;
  p.InputUtf8 = false;
  for (const Compiler& c : kCompilers) {
    if (kinds & c.kind) {
      p.Compiler = c.compile;
      p.InputUtf8 = c.input_utf8;
      break;
    }
  }
  p.RefusalTitle = kRefusalTitle;
  p.ViewMode = false;
  // Starts from the browser settings block; the first matching row clears it and sets either its
  // own fixed block or a content type to build the header from.
  p.FixedHeaderHex = kBrowserSettingsHeader;
  for (const Header& h : kHeaders) {
    if (kinds & h.kind) {
      p.FixedHeaderHex = nullptr;
      p.WbxmlOnly = h.kind == kOtaPushToTalk;
      if (h.fixed) {
        p.FixedHeaderHex = h.hex;
      } else {
        p.ContentTypeHex = h.hex;
        // A row with a base content type is a secured one: provisioning, sync settings and IMPS
        // settings.
        p.Secured = h.secured_base != nullptr;
        p.SecuredBaseHex = h.secured_base;
      }
      break;
    }
  }
  // Kinds delivered as ordinary WAP pushes. One of these bits is enough to select the push ports,
  // whatever else is set.
  const OtaKinds push = kOtaProvisioning | kOtaServiceIndication | kOtaServiceLoading | kOtaCacheOperation |
                        kOtaDrmRights | kOtaSyncML | kOtaEmailNotification | kOtaRoapTrigger;
  if (kinds & push) {
    p.Ports = PushPorts{kWapPushPort, kWapPushOriginPort};
  } else {
    // These settings have port pairs of their own; bookmarks and documents without a kind take the
    // default pair.
    switch (FirstOf(kinds, {kOtaSyncSettings, kOtaImpsSettings, kOtaPushToTalk})) {
      case kOtaSyncSettings: p.Ports = PushPorts{49996, 49154}; break;
      case kOtaImpsSettings: p.Ports = PushPorts{49997, 9200}; break;
      case kOtaPushToTalk: p.Ports = PushPorts{49997, 49997}; break;
      default: p.Ports = PushPorts{49999, 49154}; break;
    }
  }
  p.LogKind = (kinds & kOtaProvisioning) ? "OMAOTA" : (kinds & kOtaSyncSettings) ? "WAPOTASyncML" : "WAPOTA";
  p.PduLimit = 65536;
  return p;
}

bool FindStoredOtaDocument(const std::string& folder, const std::string& name, bool bookmarks, std::string* path) {
  const std::string base = folder + "/";
  // The name is tried as given and then with its extension: "phone1", then "phone1.OTA", or
  // "phone1.BM" for bookmarks.
  const std::string names[2] = {name, name + (bookmarks ? ".BM" : ".OTA")};
  *path = base + name;
  // The path is filled before this test because the caller shows it in the error page when nothing
  // is found.
  if (!PlainName(name)) return false;
  const std::string real_folder = RealPath(folder);
  for (const std::string& n : names) {
    *path = base + n;
    if (path->size() > kMaxStoredPath || n.empty()) continue;
    // The name as the folder spells it, found without regard to case.
    char real_name[NAME_MAX + 1];
    if (!FindNameNoCase(folder.c_str(), n.c_str(), real_name, sizeof real_name)) continue;
    const std::string candidate = base + real_name;
    // The comparison below includes the slash after the folder, so a target in "/data/OTA2" does
    // not pass for one in "/data/OTA".
    const std::string real = RealPath(candidate);
    // A symbolic link may not lead out of the folder.
    if (real_folder.empty() || real.compare(0, real_folder.size() + 1, real_folder + "/") != 0) continue;
    // Tests the resolved target, so a link to a directory is passed over and the next name is
    // tried.
    if (!PathIsFile(real.c_str())) continue;
    *path = candidate;
    return true;
  }
  return false;
}

void SubmitOtaDocument(SendContext* ctx) {
  OtaPushStart start;
  ReadOtaPushStart(ctx, &start);

  // The name: OTA when it is set, else the first naming parameter present.
  std::vector<char> name(kNameSize);
  OtaKinds kinds = 0;
  // An empty OTA counts as absent and lets the other parameters name the document.
  if (!GetRequestParameter(ctx->Request, "OTA", name.data(), name.size()) || name[0] == '\0') {
    for (const char* parameter : {"OTABookmark", "OTASyncML", "OTAOMA", "OMAOTA"}) {
      // The first parameter present ends the search, even with an empty value, and adds its kind.
      // That kind also applies to a posted document, where the name itself is not used.
      if (GetRequestParameter(ctx->Request, parameter, name.data(), name.size())) {
        kinds = OtaKindOfParameter(parameter);
        break;
      }
    }
  }

  std::string text;
  if (PostRequest(ctx->Request)) {
    // A posted document: the form value, else the body after the headers.
    std::vector<char> value(kOtaDocumentMaxChars + 1);
    std::string document;
    bool form = false;
    if (GetBodyParameter(ctx->Request, "OTAXMLSettings", value.data(), kOtaDocumentMaxChars)) {
      document = value.data();
      form = true;
    } else {
      const uint32_t header = GetRequestHeaderLength(ctx->Request);
      // Copied by length, so NUL characters in the body survive until the check further down.
      // Without a body the document stays empty and fails the marker test.
      if (ctx->RequestLength > header) document.assign(ctx->Request + header, ctx->RequestLength - header);
    }
    // A posted document must show a marker, and this comes before the length test, so a long text
    // without one is answered as not found.
    if (!FindOtaMarker(document).Found) {
      SendNotFound(ctx, form ? kFormWithoutMarker : kBodyWithoutMarker);
      return;
    }
    if (document.size() > kOtaDocumentMaxChars) {
      char detail[128];
      // The fixed text has 56 characters and two sizes add at most 40, so 128 is enough.
      std::snprintf(detail, sizeof detail, "The document of %zu characters is longer than the %zu allowed.",
                    document.size(), kOtaDocumentMaxChars);
      SendRefused(ctx, detail);
      return;
    }
    std::string path;
    // From here on the text is what came back through the file; on failure the path goes into the
    // error page.
    if (!PassOtaDocumentThroughFile(document, &text, &path)) {
      SendNotFound(ctx, path);
      return;
    }
  } else {
    char data[OXELACCT_PATH_SIZE] = "";
    GetProgramDataDirectory(data);
    std::string folder = std::string(data) + kOtaFolder;
    char real_folder[NAME_MAX + 1];
    // Takes the folder as it is spelled on disk, such as "ota", because file names here are
    // case-sensitive. The name is joined without a slash, so the data directory has to end in one.
    if (FindNameNoCase(data, kOtaFolder, real_folder, sizeof real_folder)) folder = std::string(data) + real_folder;
    std::string path;
    if (!FindStoredOtaDocument(folder, name.data(), (kinds & kOtaBookmarks) != 0, &path)) {
      DebugLogFormat(kTag, "OTA file not found: %s", path.c_str());
      SendNotFound(ctx, path);
      return;
    }
    size_t size = 0;
    switch (ReadStoredDocument(path, &text, &size)) {
      case ReadResult::Read: break;
      case ReadResult::Missing: SendNotFound(ctx, path); return;
      case ReadResult::TooLong: {
        char detail[128];
        std::snprintf(detail, sizeof detail, "The document of %zu characters is longer than the %zu allowed.", size,
                      kOtaDocumentMaxChars);
        SendRefused(ctx, detail);
        return;
      }
    }
  }
  // A document is text: a NUL would hide the rest from the compiler.
  if (text.find('\0') != std::string::npos) {
    SendRefused(ctx, nullptr);
    return;
  }
  // A stored document needs no marker: without one, the parameter's kind or the general defaults
  // apply. The marker is looked up in the final text, after the trip through the file.
  kinds |= FindOtaMarker(text).Kind;
  PushOtaText(ctx, OtaDocumentProfile(kinds), start, text);
}
