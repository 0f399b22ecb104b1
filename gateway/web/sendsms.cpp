// The plain send request.

#include "gateway/web/sendsms.h"

#include "common/debuglog.h"
#include "gateway/core/settings.h"
#include "store/queuedirs.h"
#include "gateway/web/queuewriter.h"

namespace {

// Turns one plain send request into queued messages. The request's text and coding, together with
// a snapshot of the split settings, go to the part builder, and the parts it returns are queued
// under a set of kinds that say how they are written, logged and pre-authorised. A request that
// cannot be split is answered here and nothing is queued.
constexpr char kTag[] = "ThreadProcessConnection";

}  // namespace

MessageSplitSettings CurrentSplitSettings() {
  MessageSplitSettings s;
  s.SendLongMessagesAsIs = Settings.SendLongMessagesAsIs;
  s.AltLongText = Settings.AltLongText;
  s.ConcatRef16Bit = Settings.ConcatRef16Bit;
  s.LongTextDCS = static_cast<uint8_t>(Settings.LongTextDCS);
  return s;
}

void SubmitTextMessage(SendContext* ctx) {
  // What the pre-authorisation is told is the request's own message, before
  // it is split.
  const std::string request_text = ctx->Text;
  SMSMessageParts parts;
  char error[200];
  if (!BuildSMSMessageParts(ctx->Text, sizeof ctx->Text, ctx->Binary, ctx->UDH, ctx->DCS, CurrentSplitSettings(),
                            NextPushTransactionId, &parts, error, sizeof error)) {
    DebugLog(kTag, error);
    SendInvalidParameterPage(ctx, error);
    return;
  }
  if (parts.Shape == MessageUnicode) {
    DebugLog(kTag, "SMS message must be submitted with Unicode");
    DebugLog(kTag, ctx->Text);
  }
  // Dropped characters are only logged; the parts that were built are still queued.
  if (parts.DroppedUnits) {
    DebugLogFormat(kTag, "%u characters of the message do not fit its parts and are not sent", parts.DroppedUnits);
  }

  QueueMessageKinds kinds;
  kinds.Binary = parts.Binary;
  kinds.PID = ctx->PID;
  kinds.DCS = parts.DCS;
  kinds.AlwaysWriteCoding = parts.Shape == MessageLongBinary;
  kinds.NoBulkJob = parts.Shape == MessageLongBinary;
  // Pre-authorisation gets the request's own DCS and UDH, while the queue gets parts.DCS.
  // PreAuthData points into request_text, so that string has to outlive the queue call.
  kinds.PreAuthBinary = parts.PreAuthBinary;
  kinds.PreAuthPID = ctx->PID;
  kinds.PreAuthDCS = ctx->DCS;
  kinds.PreAuthUDH = ctx->UDH;
  kinds.PreAuthData = request_text.c_str();
  kinds.WebLogKind = parts.LogKind;
  kinds.AccountLogKind = parts.LogKind;
  if (parts.Shape == MessageUnicode || parts.Shape == MessageLongText) kinds.BulkWebLogKind = "Text";
  DebugLog(kTag, "Before message loop");
  QueueSMSMessage(ctx, parts.Parts, kinds);
}
