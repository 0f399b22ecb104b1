/*
 * Turns the header file of one mail into a delivered MMS message. The PDU comes from the mail's
 * attachment or the compiler, is read into memory, and goes to DeliverMMSMessage once its
 * recipients are routed and tested for circular routing. The caller learns the result from the
 * returned outcome together with the flags set on the context. The scratch files go on every path
 * except the one where the compiler did not start.
 */
#include "mmsc/connections/mailtommsdeliver.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/fileutil.h"
#include "common/text.h"
#include "mmsc/connections/mailtommsfix.h"
#include "mmsc/connections/recipientarray.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/mmscompiler.h"
#include "mmsc/delivery/mmsrouting.h"
#include "platform/files.h"

namespace {

constexpr char kTag[] = "ThreadRouteSMTPIn";

// A recipient whose "/TYPE=" suffix the MMSC's own SMTP server chose (a
// route, or a push kind the mail asked for): it is delivered as it is.
bool KeepsItsSuffix(const std::string& entry) {
  // "+4412/TYPE=PLMN", the form the router gives plain phones, is not among the kept types and so
  // gets routed, as does an entry without a type.
  const char* type = FindNoCase(entry.c_str(), "/TYPE=");
  if (!type) return false;
  type += 6;
  return TextStartsWithNoCase(type, "VASP:") || TextStartsWithNoCase(type, "WAPP") ||
         TextStartsWithNoCase(type, "SMSP");
}

// Routes the entries of the list that carry no suffix of their own, in place.
void RouteMailRecipients(const InboundMailContext& c, RecipientArray* list) {
  // The two vectors run in parallel: routed holds the entries to route, index their places in the
  // list, so the results can be put back where they came from.
  std::vector<char*> routed;
  std::vector<uint32_t> index;
  char** items = list->Data();
  for (uint32_t i = 0; i < list->Count(); ++i) {
    if (KeepsItsSuffix(items[i])) continue;
    routed.push_back(items[i]);
    index.push_back(i);
  }
  if (routed.empty()) return;
  // The closing null is not part of the count passed below, which is taken from index.
  routed.push_back(nullptr);
  RouteMMSRecipients(c.VaspSubmitter.c_str(), routed.data(), static_cast<uint32_t>(index.size()), c.From.c_str(),
                     nullptr, 0);
  // Routing may have replaced an entry by a new block (the old one freed).
  for (size_t k = 0; k < index.size(); ++k) items[index[k]] = routed[k];
}

// True when path names a file directly inside folder.
bool DirectlyInside(const std::string& path, const std::string& folder) {
  // Compares text and expects the folder without a slash at its end. For "/q/m1", "/q/m1/a.mms"
  // can pass, while "/q/m10/a.mms" and "/q/m1/x/a.mms" cannot. The size test leaves room for the
  // slash and at least one character of name.
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  if (path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/') return false;
  std::string name = path.substr(folder.size() + 1);
  return name.find('/') == std::string::npos && name != "." && name != ".." && PathIsFile(path.c_str());
}

// An empty compiled path means there is no such file to remove. Results are ignored, so a file
// that is already gone does no harm.
void RemoveScratch(const std::string& compiled, const MailMmsHeaderResult& h) {
  if (!compiled.empty()) unlink(compiled.c_str());
  unlink(h.HeaderPath.c_str());
  if (!h.PartFolder.empty() && PathIsFolder(h.PartFolder.c_str())) DeleteDirectoryTree(h.PartFolder.c_str());
}

}  // namespace

// A dot before the last slash belongs to a folder: "/q/m.1/abc" gives "/q/m.1/abc.MMS", while
// "/q/abc.hdr" gives "/q/abc.MMS".
std::string CompiledMessagePath(const std::string& header_path) {
  size_t slash = header_path.rfind('/');
  size_t dot = header_path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return header_path + ".MMS";
  return header_path.substr(0, dot + 1) + "MMS";
}

InboundMmsOutcome RunMailMmsDeliverStep(InboundMailContext* c, const MailMmsHeaderResult& h) {
  // 1-2. The attached PDU, or the compiler's.
  std::string compiled;
  // The attachment is corrected in place and then serves as the compiled message, so the compiler
  // does not run.
  if (!h.MmsAttachment.empty() && DirectlyInside(h.MmsAttachment, h.PartFolder)) {
    mailmms::FixMMSHeader(h.MmsAttachment.c_str());
    compiled = h.MmsAttachment;
  } else {
    std::string command;
    int status = -1;
    std::string complaint;
    MmsCompilerRun run = RunMmsCompiler(h.HeaderPath, &status, &command, &complaint);
    // Returns before any cleanup: the header file and part folder stay, and Keep is set along with
    // Error.
    if (run == MmsCompilerRun::NotStarted) {
      DebugLog(kTag, command.c_str());
      c->Keep = true;
      c->Error = true;
      return InboundMmsOutcome::NoMessage;
    }
    // A timeout or a complaint is only logged. Whether the run succeeded is decided below by the
    // presence of the compiled file.
    if (run == MmsCompilerRun::TimedOut) DebugLogFormat(kTag, "%s ran too long and was stopped", command.c_str());
    if (!complaint.empty()) DebugLog(kTag, complaint.c_str());
    compiled = CompiledMessagePath(h.HeaderPath);
  }

  // 3. No compiled message: nothing can be delivered; the mail is kept
  // aside for the operator and the sender is told.
  if (!PathIsFile(compiled.c_str())) {
    DebugLogFormat(kTag, "No compiled MMS message for %s", c->MailPath.c_str());
    c->Error = true;
    c->Bad = true;
    RemoveScratch(std::string(), h);
    return InboundMmsOutcome::Failed;
  }

  // 4-5. The PDU.
  bool failed = false;
  std::string pdu;
  if (!ReadWholeFile(compiled.c_str(), &pdu)) {
    DebugLog(kTag, compiled.c_str());
    c->Keep = true;
    // A read failure also sets Keep, unlike the failures further down.
    failed = true;
  } else if (pdu.size() > static_cast<size_t>(INT_MAX)) {
    DebugLog(kTag, "GetFileSize error");
    failed = true;
  } else {
    // 6. Routing and the circular-routing test.
    RecipientArray list(c->MmsRecipients);
    // Routing comes before the circular test, because the test examines the routed entries.
    RouteMailRecipients(*c, &list);
    std::vector<std::string> routed(list.Data(), list.Data() + list.Count());
    if (CheckCircularRouting(c->VaspSubmitter.c_str(), routed)) {
      DebugLog(kTag, "Message rejected for circular routing");
      failed = true;
      c->Circular = true;
    } else {
      // 7. Delivery.
      std::string submitter = !c->VaspSubmitter.empty() ? c->VaspSubmitter
                              : !c->AuthUser.empty()    ? "SMS:" + c->AuthUser
                                                        : std::string();
      int mail_origin = c->VaspSubmitter.empty() && c->AuthUser.empty() ? 1 : 0;
      // Starts empty, so the test after a failed delivery logs only text that was really filled
      // in.
      char error_text[kDeliverErrorTextSize] = "";
      int accepted = DeliverMMSMessage(
          list.Data(), static_cast<int>(list.Count()), submitter.c_str(), c->From.c_str(), "", c->ReceivedFrom.c_str(),
          c->From.c_str(), h.Number, h.StoreName.c_str(), c->MessageId.c_str(), 0, mail_origin,
          reinterpret_cast<const uint8_t*>(pdu.data()), static_cast<int>(pdu.size()), nullptr, error_text,
          c->SenderOverride.empty() ? nullptr : c->SenderOverride.c_str(), nullptr);
      if (!accepted) {
        DebugLog(kTag, "DeliverMMSMessage error");
        if (error_text[0]) DebugLog(kTag, error_text);
        failed = true;
      }
    }
  }

  // 8. The scratch files.
  RemoveScratch(compiled, h);
  if (!failed) return InboundMmsOutcome::Delivered;
  c->Error = true;
  return InboundMmsOutcome::Failed;
}
