// The EMS text and message waiting indication requests.

#include "gateway/web/sendems.h"

#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/unicode.h"
#include "gateway/core/settings.h"
#include "gateway/web/emsparts.h"
#include "gateway/web/params.h"
#include "gateway/web/queuewriter.h"
#include "gateway/web/voicemail.h"
#include "store/queuedirs.h"

namespace {

// Two independent handlers turn request parameters into message parts plus a QueueMessageKinds
// record, and both end in QueueSMSMessage. They rely on ReadSendParameters having filled the
// context first, since they take the character set, coding and text from it. Only the EMS text can
// be refused here, before anything is queued.
constexpr char kTag[] = "ThreadProcessConnection";
constexpr size_t kEmsTextSize = 8192;
constexpr size_t kCountSize = 1024;

}  // namespace

void SubmitEmsText(SendContext* ctx) {
  std::vector<char> text(kEmsTextSize);
  GetRequestParameter(ctx->Request, "EMSText", text.data(), text.size());
  // The conversion has to come before the Unicode test and the build, which both work on UTF-8.
  // Code page 0 means the text is UTF-8 already.
  if (ctx->CodePage) CodePageToUTF8(text.data(), text.size(), ctx->CodePage);
  const bool unicode = UTF8StringRequiresUnicodeEncoding(text.data()) != 0;
  EmsMessage message;
  char error[200];
  if (!BuildEmsMessage(text.data(), unicode, ctx->DCS, Settings.ConcatRef16Bit, NextPushTransactionId(), &message,
                       error, sizeof error)) {
    DebugLog(kTag, error);
    SendInvalidParameterPage(ctx, error);
    return;
  }
  QueueMessageKinds kinds;
  kinds.Binary = message.Binary;
  kinds.PID = ctx->PID;
  kinds.DCS = message.DCS;
  kinds.AlwaysWriteCoding = true;
  // Parts of one text share an id, while a single message gets 0.
  kinds.SegmentId = message.Parts.size() > 1 ? NextUniqueId() : 0;
  // The accounting server is told the marked-up text as it came.
  kinds.PreAuthBinary = 0;
  kinds.PreAuthPID = ctx->PID;
  // This is the coding BuildEmsMessage settled on, which may differ from the one requested in
  // ctx->DCS.
  kinds.PreAuthDCS = message.DCS;
  kinds.PreAuthUDH = "";
  kinds.PreAuthData = text.data();
  kinds.WebLogKind = "EMSText";
  kinds.AccountLogKind = "EMSTText";
  QueueSMSMessage(ctx, message.Parts, kinds);
}

void SubmitVoiceMail(SendContext* ctx) {
  char value[kCountSize];
  char count[kCountSize];
  GetRequestParameter(ctx->Request, "VoiceMail", value, sizeof value);
  GetRequestParameter(ctx->Request, "VoiceMailMessageCount", count, sizeof count);
  // An indication carries text only: data sent as binary is dropped.
  const VoiceMailMessage m = BuildVoiceMailMessage(value, count, ctx->Binary ? "" : ctx->Text);
  std::vector<MessagePart> parts(1);
  parts[0].UDH = m.UDH;
  parts[0].Data = m.Data;
  QueueMessageKinds kinds;
  kinds.Binary = 1;
  kinds.PID = 0;
  kinds.DCS = m.DCS;
  kinds.PreAuthBinary = 1;
  kinds.PreAuthPID = 0;
  kinds.PreAuthDCS = m.DCS;
  // These pointers borrow from m, which therefore has to live until QueueSMSMessage returns.
  kinds.PreAuthUDH = m.UDH.c_str();
  kinds.PreAuthData = m.Data.c_str();
  kinds.WebLogKind = "VoiceMail";
  kinds.AccountLogKind = "VoiceMail";
  QueueSMSMessage(ctx, parts, kinds);
}
