/*
 * Builds one MMS message from the parameters of a web request and hands it on. SubmitComposedMMS
 * reads the header values, gathers the parts in a folder of the request's own, and then either
 * takes a ready-made message or writes a header file for the compiler to work from. Both ways end
 * in one stored file, which goes to the MMSC or to ComposedMmsViaSms. A step that fails answers
 * the client, sets ctx->Answered and returns, and WorkFiles clears the temporary files.
 * SubmitMediaByMMS reaches the same path by putting a request it wrote itself into the context for
 * the length of the call.
 */
#include "gateway/web/mmscompose.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/debuglog.h"
#include "common/fileutil.h"
#include "common/heap.h"
#include "common/text.h"
#include "common/unicode.h"
#include "gateway/core/settings.h"
#include "gateway/media/mmsfiles.h"
#include "gateway/media/autosmil.h"
#include "gateway/web/mediainput.h"
#include "gateway/web/mmssubmit.h"
#include "gateway/web/params.h"
#include "gateway/web/replies.h"
#include "http/httpclient.h"
#include "platform/acct/oxelacct.h"
#include "platform/clock.h"
#include "platform/core/oxelcore.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "store/addresses.h"
#include "store/mmsfilenames.h"
#include "store/queuedirs.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr size_t kValueSize = 1024;
constexpr size_t kTextSize = 65536;
constexpr size_t kHeadersSize = 16384;
constexpr size_t kShortSize = 50;
constexpr uint32_t kFetchSeconds = 120;
// Five minutes, in milliseconds; the timeout log line divides it by 1000.
constexpr uint32_t kCompilerMs = 300000;
constexpr int kNoRedirects = 5;
// A part count beyond any handset's: more is refused rather than compiled.
constexpr size_t kMaxParts = 100;

// The buffer starts as zeros, so an absent parameter comes back as an empty string. A caller that
// must tell "absent" from "given but empty" passes present.
std::string Param(SendContext* ctx, const char* name, size_t size = kValueSize, bool* present = nullptr) {
  std::vector<char> value(size, '\0');
  int found = GetRequestParameter(ctx->Request, name, value.data(), value.size());
  if (present) *present = found != 0;
  return value.data();
}

// An absent or empty parameter counts as no, without asking ParseYesNo.
bool YesParam(SendContext* ctx, const char* name) {
  std::string value = Param(ctx, name);
  return !value.empty() && ParseYesNo(value.c_str());
}

// Values from the request go into header lines, where a CR or LF would end the line and begin
// another. "a\r\nb" becomes "ab".
std::string WithoutLineBreaks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string EncodedWord(const std::string& text) {
  if (!HasEightBitChars(text.c_str())) return text;
  // Q encoding turns one octet into three at most ("=C3"), so three times the length plus the NUL
  // holds the worst case. The text is encoded in place, which is why it is copied into the larger
  // buffer first.
  std::vector<char> buffer(text.size() * 3 + 1, '\0');
  std::memcpy(buffer.data(), text.data(), text.size());
  QEncodeText(buffer.data(), buffer.size());
  return std::string("=?utf-8?Q?") + buffer.data() + "?=";
}

// The header's name without an "X-Mms-" in front, lower-cased.
std::string FieldName(const std::string& line) {
  // A line without a colon is taken whole as the name, because substr accepts npos as its length.
  std::string name = line.substr(0, line.find(':'));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  const char* p = SkipWhiteSpace(name.c_str());
  // The prefix matches in either case, so "X-MMS-Message-Type : x" and "message-type: x" both give
  // "message-type".
  if (TextStartsWithNoCase(p, "X-Mms-")) p += 6;
  std::string out;
  for (; *p; ++p) out += static_cast<char>(CharToLower(static_cast<unsigned char>(*p)));
  return out;
}

// Splits the client's header text at any mix of CR and LF and joins the kept lines with CRLF, with
// none after the last. Blank lines are dropped. So are the "X-QorMMS-" lines, which name files to
// the compiler and are written by SubmitComposedMMS alone, and any message type, which
// ComposeHeaderText sets itself.
std::string ClientHeaderLines(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = text.find_first_not_of("\r\n", end);
    // With no text left after the line break the search gives npos; setting the position to the
    // end stops the loop.
    if (at == std::string::npos) at = text.size();
    const char* p = SkipWhiteSpace(line.c_str());
    if (!*p || TextStartsWithNoCase(p, "X-QorMMS-") || FieldName(line) == "message-type") continue;
    if (!out.empty()) out += "\r\n";
    out += line;
  }
  return out;
}

// Callers append a name directly, so the folder ends in one slash. An empty answer stays empty,
// since adding the slash would turn it into the root directory.
std::string Folder(int (*get)(char*)) {
  char dir[OXELACCT_PATH_SIZE] = "";
  get(dir);
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string MmscDataFolder() {
  char dir[OXELACCT_PATH_SIZE] = "";
  GetMMSCDataDir(dir);
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The request's own folder holds the file: written in place, never over
// another.
// The housekeeping removes empty folders under TEMP whatever their age, so
// the request's folder may be gone before its first file is in it: it is
// made again then.
bool WriteNewFile(const char* path, const std::string& data) {
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    // O_EXCL makes an existing file an error instead of overwriting it, and O_NOFOLLOW refuses a
    // symbolic link as the last path element.
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
    // Only a missing folder is worth another attempt; any other error, an existing file included,
    // ends the loop at once.
    if (fd < 0 && (errno != ENOENT || !CreateFolders(path, true))) break;
  }
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, data.data(), data.size()) != 0;
  // close may change errno, and the caller prints the reason of the failed write from it.
  const int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

// A rename, or a copy and delete across file systems.
bool MoveReplacing(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  // Only a move between file systems falls back to copying; any other rename error is final.
  if (errno != EXDEV) return false;
  std::string data;
  if (!ReadWholeFile(from.c_str(), &data)) return false;
  // The source is deleted only after the copy is complete, so a failed copy leaves it where it
  // was.
  if (!WriteFileAtomic(to.c_str(), data.data(), data.size())) return false;
  unlink(from.c_str());
  return true;
}

// A new path YYYYMMDD/HH/%08Xa.MMS in the MMSC data folder, its folders
// made; empty when they cannot be.
std::string NewStoredPath() {
  LocalTime now = GetLocalTimeNow();
  char relative[64];
  std::snprintf(relative, sizeof relative, "%04u%02u%02u/%02u/%08Xa.MMS", now.Year, now.Month, now.Day, now.Hour,
                NextUniqueId());
  std::string path = MmscDataFolder() + relative;
  if (!CreateFolders(path.c_str(), true)) return "";
  return path;
}

// Only the last extension counts: "a.MMS" is a message, "a.mms.txt" is not.
bool EndsWithMms(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot != std::string::npos && CompareTextNoCase(name.c_str() + dot, ".mms") == 0;
}

bool IsUrl(const std::string& value) {
  return TextStartsWithNoCase(value.c_str(), "http://") || TextStartsWithNoCase(value.c_str(), "https://");
}

// The safe name of a fetched part: the URL's last path segment, cut at "?".
std::string FetchedName(const std::string& url) {
  // The query is cut off first, so that a slash inside it is not taken for the end of the path:
  // ".../pic.jpg?u=a/b" gives "pic.jpg".
  std::string name = url.substr(0, url.find('?'));
  size_t slash = name.find_last_of("/\\");
  name = slash == std::string::npos ? std::string() : name.substr(slash + 1);
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  MakeFileNameSafe(buffer.data());
  name = buffer.data();
  // A URL ending in a slash leaves no name, and the two dot names mean folders, so these get a
  // fixed name.
  if (name.empty() || name == "." || name == "..") name = "part";
  return name;
}

// One file part of the request.
struct Part {
  std::string Value;     // as the request gave it
  std::string Name;      // the file's name in the download folder; empty: none
  std::string Problem;   // why the part has no file
};

// The reason goes to the log only; the client sees a general error page. The caller has to return
// right after this, as the reply has been sent.
void SendInternalError(SendContext* ctx, const std::string& why) {
  DebugLogFormat(kTag, "Internal error: %s", why.c_str());
  SendErrorPage(ctx->Reply, ctx->Browser, "HTTP/1.0 500 Internal Error", "Internal Error processing request",
                "Error:  Internal Error", nullptr);
  ctx->Answered = true;
}

// Unlike an internal error, the detail is shown to the client, since it concerns a part the client
// named.
void SendBadPart(SendContext* ctx, const std::string& detail) {
  SendErrorPage(ctx->Reply, ctx->Browser, "HTTP/1.0 400 Bad Request", "Invalid MMS Part", "Error:  Invalid MMS Part",
                detail.c_str());
  ctx->Answered = true;
}

// Everything the request made, removed on every path.
struct WorkFiles {
  std::string Download;  // the download folder
  std::vector<std::string> Files;
  ~WorkFiles() {
    // Deleting a file that was never written or has been moved away does nothing, so paths can be
    // listed before their files exist.
    for (const std::string& file : Files) unlink(file.c_str());
    // The folder name is set only once the folder has been made, so an early return deletes no
    // tree.
    if (!Download.empty()) DeleteDirectoryTree(Download.c_str());
  }
};

// Decides between submission to the MMSC and delivery through ComposedMmsViaSms. The answer is
// false only when RouteMMSViaMMSC is set to a no and none of the MMSC settings below is in use, as
// each of them needs the MMSC to see the message.
bool SubmitViaMMSCRule(const GatewayConfig& config, bool push_route) {
  if (push_route) return true;
  const IniFile& mmsc = config.Mmsc.ini;
  if (!mmsc.Section("Outbound MMS Routing").empty()) return true;
  std::string value;
  // A missing or empty setting counts as yes.
  if (!config.Smsgw.ini.Find("SMSGW", "RouteMMSViaMMSC", &value) || value.empty() || ParseYesNo(value.c_str()))
    return true;
  if (mmsc.Find("MMSC", "DefaultOutboundRoute", &value) && !value.empty()) return true;
  if (mmsc.Find("MMSC", "WAPPushToExternalUsers", &value) && ParseYesNo(value.c_str())) return true;
  if (mmsc.Find("MMSC", "ExpireDynamicLinks", &value) && std::atol(value.c_str()) != 0) return true;
  if (!mmsc.Section("IPNotify").empty()) return true;
  if (mmsc.Find("MMSC", "MMSRoutingURL", &value) && !value.empty()) return true;
  return false;
}

// Runs oxelpack on the header file; the PDU's path, or empty when the
// compiler left none (a compiler stopped for its time leaves nothing).
std::string Compile(const std::string& header_path, const std::string& parameters) {
  // The compiler's output is looked for beside the header file under the same base name: "x.hdr"
  // gives "x.MMS", with its messages in "x.err".
  std::string base = header_path.substr(0, header_path.rfind('.'));
  std::string compiled = base + ".MMS";
  std::string errors = base + ".err";
  std::string program = Folder(GetRealProgramDirectory) + "oxelpack";
  std::vector<std::string> words;
  // The parameters are split at spaces and tabs only. Quotes have no meaning here, so a value
  // containing a space becomes two arguments.
  for (size_t at = 0; at < parameters.size();) {
    size_t start = parameters.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    size_t end = parameters.find_first_of(" \t", start);
    if (end == std::string::npos) end = parameters.size();
    words.push_back(parameters.substr(start, end - start));
    at = end;
  }
  // The array holds pointers into program, words and header_path, so none of these may change
  // until RunProcess has returned. The list is complete before the first pointer is taken, because
  // a growing vector moves its strings.
  std::vector<const char*> argv = {program.c_str()};
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(header_path.c_str());
  argv.push_back(nullptr);
  ProcessSpec child;
  child.argv = argv.data();
  child.stdin_null = true;
  child.stdout_path = errors.c_str();
  child.stderr_path = errors.c_str();
  int status = -1;
  ProcessWaitResult result = RunProcess(child, kCompilerMs, &status);
  std::string said;
  if (ReadWholeFile(errors.c_str(), &said) && !said.empty()) {
    // At most 1024 characters of the compiler's messages reach the log.
    if (said.size() > 1024) said.resize(1024);
    DebugLogFormat(kTag, "MMS compiler: %s", said.c_str());
  }
  unlink(errors.c_str());
  if (result == ProcessWaitFailed) {
    DebugLogFormat(kTag, "Cannot start %s: %s", program.c_str(), std::strerror(errno));
    return "";
  }
  if (result == ProcessTimedOut) {
    DebugLogFormat(kTag, "%s still ran after %u seconds: stopped, its output dropped", program.c_str(),
                   kCompilerMs / 1000);
    // A compiler stopped midway may leave half a message, which must not be taken for a finished
    // one.
    unlink(compiled.c_str());
    return "";
  }
  if (status != 0) {
    unlink(compiled.c_str());
    return "";
  }
  // A compiler that reports success but wrote no file counts as failed too.
  return FileExists(compiled.c_str()) ? compiled : "";
}

// Finds the application id a recipient carries after its last colon, the first such recipient
// deciding for the whole message. "111,222:77,333:88" gives "77"; an entry ending in the colon is
// passed over. PhoneNumber is read only when Phone is absent or empty.
std::string RecipientSuffix(SendContext* ctx) {
  std::vector<char> raw(kTextSize, '\0');
  if (!GetRequestParameter(ctx->Request, "Phone", raw.data(), raw.size()) || !raw[0])
    GetRequestParameter(ctx->Request, "PhoneNumber", raw.data(), raw.size());
  std::string text = raw.data();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    std::string one = text.substr(at, end - at);
    size_t colon = one.rfind(':');
    if (colon != std::string::npos && colon + 1 < one.size()) return one.substr(colon + 1);
    at = end + 1;
  }
  return "";
}

}  // namespace

// Reads up to six groups of digits, whatever stands between them, as year, month, day, hour,
// minute and second. Missing time groups are 0: "7/4/9 5:3" gives "0007-04-09T05:03:00". A zero or
// missing year, month or day gives an empty string, so eight digits in one run, being a single
// group, give nothing.
std::string NormalizeDrmDate(const char* value) {
  unsigned n[6] = {0, 0, 0, 0, 0, 0};
  const char* p = value;
  for (unsigned& field : n) {
    while (*p && !(*p >= '0' && *p <= '9')) ++p;
    if (!*p) break;
    while (*p >= '0' && *p <= '9') {
      // A group stops growing at six digits, which keeps it from overflowing; the further digits
      // are skipped without starting a new group.
      if (field < 100000) field = field * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
  }
  if (!n[0] || !n[1] || !n[2]) return "";
  char out[kShortSize];
  // The remainders hold each field to its width, so the result is always 19 characters and fits
  // the buffer.
  std::snprintf(out, sizeof out, "%04u-%02u-%02uT%02u:%02u:%02u", n[0] % 10000, n[1] % 100, n[2] % 100, n[3] % 100,
                n[4] % 100, n[5] % 100);
  return out;
}

// Brings an interval into the upper-case "P..." form, a bare number meaning days: "30" gives
// "P30D", "2m" gives "P2M", and "P1Y" stays as it is. Empty input stays empty, and the result is
// cut at 49 characters.
std::string NormalizeDrmInterval(const char* value) {
  std::string text;
  for (const char* p = value; *p; ++p) text += static_cast<char>(CharToUpper(static_cast<unsigned char>(*p)));
  if (text.empty()) return "";
  if (text[0] != 'P') text = "P" + text;
  if (text.back() >= '0' && text.back() <= '9') text += 'D';
  if (text.size() >= kShortSize) text.resize(kShortSize - 1);
  return text;
}

// Writes the type line and recipients first, then the client's own lines, then the gateway's. The
// result is not yet the whole header file: the caller appends a content location line for each
// part.
std::string ComposeHeaderText(const MmsHeaderValues& v) {
  std::string out = v.SubmitViaMMSC ? "X-MMS-Message-type: m-send-req\r\n" : "X-MMS-Message-type: m-retrieve-conf\r\n";
  if (v.SubmitViaMMSC) {
    // WAP push wins when both push flags are set. A recipient then reads "To: 123/TYPE=WAPP:name"
    // with a template, or "To: 123/TYPE=PLMN" without any push.
    const char* type = v.WapPush ? "WAPP" : v.SmsPush ? "SMSP" : "PLMN";
    for (const std::string& r : v.Recipients) {
      out += std::string(v.Bcc ? "Bcc" : "To") + ": " + WithoutLineBreaks(r) + "/TYPE=" + type;
      if ((v.WapPush || v.SmsPush) && !v.Template.empty()) out += ":" + WithoutLineBreaks(v.Template);
      out += "\r\n";
    }
  }
  std::vector<char> block(kHeadersSize, '\0');
  // The client's lines are in the block before the gateway's are added, so AddHeaderLineOnce has
  // them before it at each call. The recipient lines stay outside the block because their name
  // repeats.
  CopyBounded(block.data(), ClientHeaderLines(v.ClientHeaders).c_str(), block.size());
  auto add = [&](const std::string& line) { AddHeaderLineOnce(block.data(), line.c_str(), block.size()); };
  // An application id in either direction fixes the version at 1.3; otherwise the choice is left
  // to the compiler.
  add(!v.ApplicId.empty() || !v.ReplyApplicId.empty() ? "X-MMS-MMS-Version: 1.3" : "X-MMS-MMS-Version: Auto");
  char tid[48];
  std::snprintf(tid, sizeof tid, "X-MMS-Transaction-ID: %08X", v.TransactionId);
  add(tid);
  const std::string subject = WithoutLineBreaks(v.Subject);
  const std::string from = WithoutLineBreaks(v.From);
  if (!subject.empty()) add("Subject: " + EncodedWord(subject));
  if (!from.empty()) add("From: " + EncodedWord(from));
  // A negative value writes no line at all, so "not asked" stays distinct from an explicit "No".
  if (v.DeliveryReport >= 0) add(v.DeliveryReport ? "X-MMS-Delivery-Report: Yes" : "X-MMS-Delivery-Report: No");
  if (v.ReadReport >= 0) add(v.ReadReport ? "X-MMS-Read-Reply: Yes" : "X-MMS-Read-Reply: No");
  if (!v.Priority.empty()) add("X-MMS-Priority: " + v.Priority);
  if (!v.MessageClass.empty()) add("X-MMS-Message-Class: " + v.MessageClass);
  if (!v.ApplicId.empty()) add("X-MMS-Applic-ID: " + WithoutLineBreaks(v.ApplicId));
  if (!v.ReplyApplicId.empty()) add("X-MMS-Reply-Applic-ID: " + WithoutLineBreaks(v.ReplyApplicId));
  out += block.data();
  out += "\r\n";
  return out;
}

// The order of the steps matters: the routing must be known before the header text is composed,
// the parts must be on disk before they are packaged or listed, and the header file must be
// complete before the compiler runs.
void SubmitComposedMMS(SendContext* ctx) {
  // The shared pointer keeps one configuration alive for the whole request, and values refers into
  // it.
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  const GatewaySettings& values = config->Values;

  MmsHeaderValues header;
  header.Bcc = YesParam(ctx, "MMSBCC");
  header.ClientHeaders = Param(ctx, "MMSHeaders", kHeadersSize);
  if (!*SkipWhiteSpace(header.ClientHeaders.c_str())) header.ClientHeaders.clear();

  DrmPackageOptions drm;
  drm.MMSForwardLock = YesParam(ctx, "MMSForwardLock");
  drm.DRMRestrict = YesParam(ctx, "DRMRestrict");
  // The permissions and constraints are read only when restriction is asked for; a forward lock
  // alone leaves them at their defaults.
  if (drm.DRMRestrict) {
    drm.DRMRestrictTextXML = YesParam(ctx, "DRMRestrictTextXML");
    drm.DRMPermissionPlay = YesParam(ctx, "DRMPermissionPlay");
    drm.DRMPermissionDisplay = YesParam(ctx, "DRMPermissionDisplay");
    drm.DRMPermissionExecute = YesParam(ctx, "DRMPermissionExecute");
    drm.DRMPermissionPrint = YesParam(ctx, "DRMPermissionPrint");
    drm.DRMConstraintCount = static_cast<int32_t>(std::atol(Param(ctx, "DRMConstraintCount").c_str()));
    CopyBounded(drm.DRMConstraintStart, NormalizeDrmDate(Param(ctx, "DRMConstraintStart", kShortSize).c_str()).c_str(),
                sizeof drm.DRMConstraintStart);
    CopyBounded(drm.DRMConstraintEnd, NormalizeDrmDate(Param(ctx, "DRMConstraintEnd", kShortSize).c_str()).c_str(),
                sizeof drm.DRMConstraintEnd);
    CopyBounded(drm.DRMConstraintInterval,
                NormalizeDrmInterval(Param(ctx, "DRMConstraintInterval", kShortSize).c_str()).c_str(),
                sizeof drm.DRMConstraintInterval);
  }

  // The push route the MMSC is asked to deliver through.
  bool present = false;
  // The presence of the parameter decides, under either spelling: the value "SMS" selects SMS push
  // and any other value WAP push. The SMS push parameters are looked at only when neither WAP
  // spelling is there.
  std::string push = Param(ctx, "MMSWAPPush", kValueSize, &present);
  if (!present) push = Param(ctx, "MMWAPPush", kValueSize, &present);
  if (present) {
    (CompareTextNoCase(push.c_str(), "SMS") == 0 ? header.SmsPush : header.WapPush) = true;
  } else {
    Param(ctx, "MMSSMSPush", kValueSize, &present);
    if (!present) Param(ctx, "MMSMSPush", kValueSize, &present);
    if (present) header.SmsPush = true;
  }
  const bool push_route = header.WapPush || header.SmsPush;
  bool url_only = false;
  if (push_route) {
    header.Template = Param(ctx, "MMWAPTemplate", 250);
    url_only = YesParam(ctx, "MMWAPURLOnly");
  }
  header.SubmitViaMMSC = SubmitViaMMSCRule(*config, push_route);

  header.Subject = Param(ctx, "MMSSUBJECT");
  header.From = Param(ctx, "MMSFROM");
  // A sender without "@" is treated as a phone number: it is cleaned in place, and the suffix
  // split off it becomes the application id for replies. A mail address stays as given.
  if (!header.From.empty() && header.From.find('@') == std::string::npos) {
    std::vector<char> number(header.From.begin(), header.From.end());
    number.push_back('\0');
    char suffix[kValueSize] = "";
    CleanPhoneNumber(number.data(), suffix, sizeof suffix);
    header.From = number.data();
    header.ReplyApplicId = suffix;
  }
  for (const char* name : {"MMSDeliveryReport", "MMSReadReport"}) {
    std::string value = Param(ctx, name, kValueSize, &present);
    // An empty value leaves the report unset, as if the parameter were absent.
    if (present && !value.empty()) {
      (name[3] == 'D' ? header.DeliveryReport : header.ReadReport) = ParseYesNo(value.c_str()) ? 1 : 0;
    }
  }
  // A value that matches none of the names leaves the field empty, and no header line is written
  // for it. Low and High are known by their first two letters, so "lowest" means "Low".
  std::string priority = Param(ctx, "MMSPriority");
  if (CompareTextNoCase(priority.c_str(), "Normal") == 0) header.Priority = "Normal";
  else if (TextStartsWithNoCase(priority.c_str(), "Lo")) header.Priority = "Low";
  else if (TextStartsWithNoCase(priority.c_str(), "Hi")) header.Priority = "High";
  std::string message_class = Param(ctx, "MMSMessageClass");
  if (CompareTextNoCase(message_class.c_str(), "Personal") == 0) header.MessageClass = "Personal";
  else if (TextStartsWithNoCase(message_class.c_str(), "Info")) header.MessageClass = "Informational";
  else if (TextStartsWithNoCase(message_class.c_str(), "Ad")) header.MessageClass = "Advertisement";
  header.ApplicId = RecipientSuffix(ctx);
  if (!header.ApplicId.empty() || !header.ReplyApplicId.empty()) {
    DebugLogFormat("Debug", "Applic-ID: %s, Reply-Applic-ID: %s", header.ApplicId.c_str(),
                   header.ReplyApplicId.c_str());
  }
  for (uint32_t i = 0; i < StringListCount(ctx->Recipients); ++i) header.Recipients.push_back(StringListAt(ctx->Recipients, i));

  // Checked before anything is created, so this refusal leaves nothing to clean up.
  if (!IsMMSCServiceActive()) {
    SendErrorPage(ctx->Reply, ctx->Browser, "HTTP/1.0 500 Internal Error", "Internal Error",
                  "Error: MMSC Service Not Active", nullptr);
    ctx->Answered = true;
    return;
  }

  // The request's own folder under TEMP holds every part it brings.
  WorkFiles work;
  const std::string temp = Folder(GetPrivateDataDirectory) + "TEMP/";
  // TEMP is shared between requests, so it may exist already.
  if (mkdir(temp.c_str(), 0770) != 0 && errno != EEXIST) {
    SendInternalError(ctx, "cannot create " + temp + ": " + std::strerror(errno));
    return;
  }
  char folder_name[16];
  std::snprintf(folder_name, sizeof folder_name, "%08X", NextUniqueId());
  // Here an existing folder is an error: the name must belong to this request alone, because the
  // whole folder is deleted at the end.
  if (mkdir((temp + folder_name).c_str(), 0770) != 0) {
    SendInternalError(ctx, "cannot create " + temp + folder_name + ": " + std::strerror(errno));
    return;
  }
  work.Download = temp + folder_name;
  const std::string download = work.Download + "/";

  std::vector<Part> parts;
  // The parts keep this order, by name first and then by occurrence. It matters below, where the
  // first part alone can be a ready-made message.
  for (const char* name : {"MMSFile", "MMSFile[]", "MMSImageFile"}) {
    for (uint32_t k = 1;; ++k) {
      std::vector<char> value(kValueSize, '\0');
      if (!GetRequestParameterN(ctx->Request, name, k, value.data(), value.size())) break;
      // An empty field does not end the search; only a missing occurrence does.
      if (!value[0]) continue;
      // The 101st part that has a value refuses the whole request.
      if (parts.size() >= kMaxParts) {
        SendBadPart(ctx, "More than " + std::to_string(kMaxParts) + " parts.");
        return;
      }
      parts.push_back(Part{value.data(), "", ""});
    }
  }
  for (Part& part : parts) {
    std::string data;
    if (IsUrl(part.Value)) {
      // The gateway's own pages would see the fetch come from a local
      // address, which the internal login trusts.
      if (IsOwnWebAddress(part.Value.c_str(), Settings.WebPort, Settings.WebPortSSL)) {
        DebugLogFormat(kTag, "Refused to fetch the gateway's own web port: %s", part.Value.c_str());
        SendBadPart(ctx, "Unable to fetch " + part.Value);
        return;
      }
      char* response = nullptr;
      uint32_t header_length = 0;
      uint32_t body_length = 0;
      int ok = RetrieveURL(part.Value.c_str(), nullptr, &response, nullptr, &header_length, &body_length, kNoRedirects,
                           0, nullptr, nullptr, kFetchSeconds);
      bool got = ok && response;
      // The body follows the header in the same buffer. It is copied by length, so zero octets
      // within a picture survive.
      if (got) data.assign(response + header_length, body_length);
      if (response) GWfree(response);
      if (!got) {
        SendBadPart(ctx, "Unable to fetch " + part.Value);
        return;
      }
      part.Name = FetchedName(part.Value);
    } else {
      // Only a file this request uploaded: never another's, nor any other
      // file of TEMP.
      char base[kValueSize];
      // Only the base name is compared with the stored names, so a folder in the value has no
      // effect.
      GetBaseFileName(part.Value.c_str(), base, sizeof base);
      const MultipartUpload* upload = nullptr;
      if (ctx->Uploads) {
        // The search runs to the end, so the last upload of a name wins. SubmitMediaByMMS adds its
        // file at the end of the list, which puts it before an earlier one of the same name.
        for (const MultipartUpload& u : *ctx->Uploads)
          if (u.StoredName == base) upload = &u;
      }
      if (!upload) {
        SendBadPart(ctx, "No file uploaded as " + part.Value);
        return;
      }
      data = upload->Data;
      // The upload's name without the id the form step put in front: the
      // request's folder is its own, and the phone shows the name.
      const char* name = base;
      // "0012ABCD-pic.jpg" becomes "pic.jpg". The length must exceed 9 so that a name is left
      // after the hyphen, and the count of hex digits stops at that hyphen, which makes it exactly
      // 8.
      if (std::strlen(base) > 9 && base[8] == '-' &&
          std::strspn(base, "0123456789ABCDEFabcdef") == 8) {
        name = base + 9;
      }
      std::vector<char> safe(name, name + std::strlen(name) + 1);
      MakeFileNameSafe(safe.data());
      part.Name = safe.data();
      if (part.Name == "." || part.Name == "..") part.Name = "part";
    }
    // Two parts of one name each keep their file.
    std::vector<char> path(kValueSize + download.size() + 16, '\0');
    CopyBounded(path.data(), (download + part.Name).c_str(), path.size());
    if (FileExists(path.data()) && !MakeFileNameUnique(path.data(), path.size())) {
      SendBadPart(ctx, "Cannot store " + part.Value);
      return;
    }
    // The name is read back from the path, since it may have been changed to make it unique; the
    // locations below must name the file as it is on disk.
    part.Name = std::string(path.data()).substr(download.size());
    if (!WriteNewFile(path.data(), data)) {
      SendInternalError(ctx, std::string("cannot write ") + path.data() + ": " + std::strerror(errno));
      return;
    }
  }

  std::string stored;
  // A ready-made message: the first part, when it is one.
  if (!parts.empty() && EndsWithMms(parts[0].Name)) {
    stored = NewStoredPath();
    if (stored.empty() || !MoveReplacing(download + parts[0].Name, stored)) {
      SendInternalError(ctx, "cannot store the message " + parts[0].Name);
      return;
    }
    char suffix[kValueSize];
    CopyBounded(suffix, header.Template.c_str(), sizeof suffix);
    // The same choice as in ComposeHeaderText: 0x80 for a message submitted to the MMSC, 0x84 for
    // one sent as if already retrieved.
    const uint8_t type = header.SubmitViaMMSC ? 0x80 : 0x84;
    FixMMSHeader(stored.c_str(), type, ctx->Recipients, header.WapPush, header.SmsPush, suffix);
    // A file the rewrite could not read as a PDU is not passed on.
    std::string pdu;
    if (!ReadWholeFile(stored.c_str(), &pdu) || pdu.size() < 2 || static_cast<uint8_t>(pdu[0]) != 0x8C ||
        static_cast<uint8_t>(pdu[1]) != type) {
      // The stored file is outside the folders WorkFiles clears, so it has to be deleted here.
      unlink(stored.c_str());
      SendBadPart(ctx, parts[0].Value + " is no MMS message.");
      return;
    }
  } else {
    char header_path[OXELACCT_PATH_SIZE] = "";
    bool created = false;
    // TEMP itself may have been removed in the meantime, so it is made again between attempts.
    for (int attempt = 0; attempt < 3 && !created; ++attempt) {
      created = CreateUniqueFileNoPrefix(header_path, temp.c_str(), "hdr", "", 0) != 0;
      if (!created) CreateFolders(temp.c_str(), false);
    }
    if (!created) {
      SendInternalError(ctx, "cannot create a header file in " + temp);
      return;
    }
    // The text, presentation and compiled files share the unique base name of the header file,
    // which keeps them apart from those of other requests.
    const std::string base = std::string(header_path).substr(0, std::string(header_path).rfind('.'));
    work.Files.push_back(header_path);
    header.TransactionId = NextUniqueId();
    std::string text = ComposeHeaderText(header);
    std::vector<std::string> locations;

    std::vector<char> body(kTextSize, '\0');
    GetRequestParameter(ctx->Request, "MMSText", body.data(), body.size());
    // Converted before the check for eight-bit characters below, since the location line declares
    // the text as UTF-8.
    if (ctx->CodePage && body[0]) CodePageToUTF8(body.data(), body.size(), ctx->CodePage);
    if (body[0]) {
      const std::string text_path = base + ".txt";
      work.Files.push_back(text_path);
      if (!WriteFileAtomic(text_path.c_str(), body.data(), std::strlen(body.data()))) {
        SendInternalError(ctx, "cannot write " + text_path);
        return;
      }
      // Locations are relative to TEMP, where the header file lies. The message text is listed
      // first, ahead of the files.
      std::string location = text_path.substr(temp.size()) + ";text/plain";
      if (HasEightBitChars(body.data())) location += ";charset=utf-8";
      locations.push_back(location);
    }
    for (Part& part : parts) {
      std::string name = std::string(folder_name) + "/" + part.Name;
      if ((drm.MMSForwardLock || drm.DRMRestrict)) {
        // Text and SMIL parts stay unpackaged even when DRM is asked for; every other type is
        // wrapped.
        std::string type = LocationPartType(part.Name);
        const bool never_packed = TextStartsWithNoCase(type.c_str(), "text/") ||
                                  CompareTextNoCase(type.c_str(), "application/smil") == 0;
        if (!never_packed) {
          if (!PackageDRMMessage((temp + name).c_str(), drm)) {
            SendBadPart(ctx, "Cannot package " + part.Value);
            return;
          }
          // From here on the package stands in for the original file, which is no longer listed.
          unlink((temp + name).c_str());
          // The package's own type: a name ending ".dm" tells no type of
          // its own to the compiler.
          name += ".dm;application/vnd.oma.drm.message";
        }
      }
      locations.push_back(name);
    }
    for (const std::string& location : locations) text += "X-QorMMS-Content-Location: " + location + "\r\n";
    if (values.EMailAutoSmil) {
      // The presentation is built from the finished list of locations, so it names packaged parts
      // by their new names. It is optional: when it is empty or cannot be written, the message
      // goes out without it.
      const std::string presentation = BuildAutoSmilText(locations, AutoSmilSettingsOf(values));
      if (!presentation.empty()) {
        const std::string smil_path = base + ".smil";
        work.Files.push_back(smil_path);
        if (WriteFileAtomic(smil_path.c_str(), presentation.data(), presentation.size())) {
          text += "X-QorMMS-Content-Location: " + smil_path.substr(temp.size()) + ";application/smil;charset=utf-8\r\n";
        }
      }
    }
    if (!WriteFileAtomic(header_path, text.data(), text.size())) {
      SendInternalError(ctx, std::string("cannot write ") + header_path);
      return;
    }
    std::string parameters;
    // Without the setting the string stays empty and the compiler gets the header file alone.
    config->Smsgw.ini.Find("SMSGW", "OXELPACKParameters", &parameters);
    const std::string compiled = Compile(header_path, parameters);
    if (!compiled.empty()) {
      // Listed before the move: if the move fails the compiled file is still cleaned up, and if it
      // succeeds there is nothing left to delete.
      work.Files.push_back(compiled);
      stored = NewStoredPath();
      // Clearing the path sends a failed move to the common error below, together with a failed
      // compilation.
      if (!stored.empty() && !MoveReplacing(compiled, stored)) stored.clear();
    }
  }
  if (stored.empty() || !FileExists(stored.c_str())) {
    SendInternalError(ctx, "no compiled message");
    return;
  }
  if (!header.SubmitViaMMSC) {
    // The stored file is left in place on this path, whereas the MMSC path deletes it once the
    // submission has returned.
    ComposedMmsViaSms(ctx, stored, MmscDataFolder());
    return;
  }
  MmscSubmission submission;
  submission.StoredPath = stored;
  submission.PushRoute = push_route;
  submission.UrlOnly = url_only;
  SubmitStoredMmsToMmsc(ctx, *config, submission);
  unlink(stored.c_str());
}

// Sends one file as an MMS by writing a GET request with the matching parameters and running
// SubmitComposedMMS on it. The reply, or an error page, comes from there.
void SubmitMediaByMMS(SendContext* ctx, const std::string& subject, const std::string& file_name,
                      const std::string& data, const std::string& text) {
  std::shared_ptr<const GatewayConfig> config = CurrentGatewayConfig();
  std::string recipients;
  for (uint32_t i = 0; i < StringListCount(ctx->Recipients); ++i) {
    if (i) recipients += ",";
    // Each recipient is encoded by itself, so that a comma inside one cannot be mistaken for the
    // plain commas that separate them.
    recipients += PercentEncoded(StringListAt(ctx->Recipients, i));
  }
  std::string request = "GET /?PhoneNumber=" + recipients + "&MMSSUBJECT=" + PercentEncoded(subject) +
                        "&MMSWAPPUSH=Yes&MMSFILE=" + PercentEncoded(file_name);
  if (!text.empty()) request += "&MMSTEXT=" + PercentEncoded(text);
  if (ctx->Sender[0]) request += "&SENDER=" + PercentEncoded(ctx->Sender);
  if (ctx->Validity[0]) request += "&VALIDITY=" + PercentEncoded(ctx->Validity);
  if (ctx->ReplyRequested) request += "&ReplyRequested=Yes";
  if (ctx->ReceiptRequested) request += "&ReceiptRequested=Yes";
  // The list is a run of NUL-terminated names closed by an empty one. The values are read while
  // ctx->Request is still the original request; after the switch below they would be out of reach.
  for (const char* name = config->Values.ExtraHttpArgList; *name; name += std::strlen(name) + 1) {
    std::vector<char> value(8192, '\0');
    GetRequestParameter(ctx->Request, name, value.data(), value.size());
    if (value[0]) request += std::string("&") + name + "=" + PercentEncoded(value.data());
  }
  request += " HTTP/1.0\r\n\r\n";

  // The file goes as an upload of this request: the composition takes
  // files from nowhere else.
  std::vector<MultipartUpload> own;
  // The request's own list is used when it has one, so its uploads stay available; otherwise a
  // local list stands in for the call.
  std::vector<MultipartUpload>* uploads = ctx->Uploads ? ctx->Uploads : &own;
  uploads->push_back(MultipartUpload{"MMSFILE", file_name, data});
  std::vector<MultipartUpload>* before_uploads = ctx->Uploads;
  ctx->Uploads = uploads;
  std::vector<char> rewritten(request.begin(), request.end());
  // The terminating NUL is in the buffer but not counted in RequestLength.
  rewritten.push_back('\0');
  char* before = ctx->Request;
  const uint32_t before_length = ctx->RequestLength;
  ctx->Request = rewritten.data();
  ctx->RequestLength = static_cast<uint32_t>(request.size());
  SubmitComposedMMS(ctx);
  // The context must not keep pointers to the local buffer and list, which end with this function.
  // pop_back removes just the entry added above, which relies on the composition leaving the list
  // as it found it.
  ctx->Request = before;
  ctx->RequestLength = before_length;
  uploads->pop_back();
  ctx->Uploads = before_uploads;
}
