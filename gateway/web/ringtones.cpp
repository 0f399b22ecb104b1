// The ring-tone branch of the send API.

#include "gateway/web/ringtones.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "common/heap.h"
#include "gateway/core/settings.h"
#include "gateway/media/converters.h"
#include "gateway/web/mediainput.h"
#include "gateway/web/mmscompose.h"
#include "gateway/web/params.h"
#include "gateway/web/queuewriter.h"
#include "gateway/web/replies.h"
#include "gateway/web/ringtoneparts.h"
#include "store/mmsfilenames.h"
#include "store/queuedirs.h"

namespace {

// One pass carries a tone from the request to the queue: hex is decoded, the format detected, one
// conversion tried towards the output form, and the result cut into parts. The detected format
// steers it: a conversion changes it only on success, and the form then accepts the tone only if
// the format fits. A refusal sends its page and marks the request answered. A MIDI result leaves
// early through SubmitMediaByMMS, while the SMS forms meet at QueueSMSMessage.
constexpr char kTag[] = "SendRingTone";
constexpr size_t kOutSize = 1024;

// The tone through the ring-tone program; true when it came back converted.
bool Convert(std::string* tone, int from, int to) {
  uint32_t length = static_cast<uint32_t>(tone->size());
  // Passing the block's address lets ConvertRingTone put another block in its place, so GWfree
  // releases whatever the pointer holds afterwards. The 16 zero octets end a text tone with a NUL,
  // and length does not count them. On failure the caller's tone stays untouched.
  char* block = static_cast<char*>(GWmalloc(tone->size() + 16));
  if (!block) return false;
  if (!tone->empty()) std::memcpy(block, tone->data(), tone->size());
  std::memset(block + tone->size(), 0, 16);
  bool converted = ConvertRingTone(&block, &length, from, to);
  if (converted) tone->assign(block, length);
  GWfree(block);
  return converted;
}

void SendRingToneError(SendContext* ctx, const char* text) {
  DebugLogFormat(kTag, "Refused: %s", text);
  SendErrorPage(ctx->Reply, ctx->Browser, nullptr, kRingToneConversionFailed, text, text);
  ctx->Answered = true;
}

// Only the hex digits of the program's Smart Messaging output.
std::string HexDigitsOf(const std::string& text) {
  // Blanks, line breaks and punctuation drop out while the letters keep their case: "06 05:4a"
  // becomes "06054a".
  std::string hex;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) hex += c;
  }
  return hex;
}

// The counter of unnamed tones.
std::atomic<uint32_t> g_unnamed_tones{0};

}  // namespace

std::string RingToneMmsFileName(const std::string& tone_name) {
  if (tone_name.empty()) {
    char name[32];
    // The atomic increment gives requests running at once different numbers. The width of three is
    // a minimum, so tone 1000 becomes "ringtone-1000.midi", and even the largest 32-bit count fits
    // the buffer.
    std::snprintf(name, sizeof name, "ringtone-%03u.midi", ++g_unnamed_tones);
    return name;
  }
  // MakeFileNameSafe edits a C string in place, so it gets a writable copy with its own NUL.
  std::vector<char> safe(tone_name.begin(), tone_name.end());
  safe.push_back('\0');
  MakeFileNameSafe(safe.data());
  std::string name = safe.data();
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return name + ".midi";
  // The size test keeps both letters after the dot in range. "song.mid" has 8 characters and needs
  // 4 + 3, so its letters are compared; "song.m" has only 6 and becomes "song.midi".
  const bool midi = name.size() >= dot + 3 && (name[dot + 1] == 'm' || name[dot + 1] == 'M') &&
                    (name[dot + 2] == 'i' || name[dot + 2] == 'I');
  return midi ? name : name.substr(0, dot) + ".midi";
}

void SendRingTone(SendContext* ctx) {
  MediaInput in;
  ReadMediaInput(ctx, "RingTone", &in);
  std::string tone = std::move(in.Data);
  std::string file_name = std::move(in.FileName);
  // This has to run before the format test, which knows a MIDI file by its "MThd" octets and not
  // by their hex digits.
  DecodeHexMidi(&tone);

  char out_value[kOutSize];
  int present = GetRequestParameter(ctx->Request, "RingToneOut", out_value, sizeof out_value);
  const int form = RingToneOutputForm(present ? out_value : nullptr);
  int format = DetectRingToneFormat(tone, &file_name);
  DebugLogFormat(kTag, "Format %d, output %d, %u octets", format, form, static_cast<unsigned>(tone.size()));

  // Only the MIDI form lets an unknown tone through, and it then goes out unconverted; the SMS
  // forms need a format they can convert from.
  if (format == kRingToneUnknown && form != kRingToneMidi) {
    SendErrorPage(ctx->Reply, ctx->Browser, nullptr, "Invalid Ring Tone Data",
                  "Error:  Unable to determine format of ring tone data", nullptr);
    ctx->Answered = true;
    return;
  }

  // Conversions into the output form; a failed one leaves the format as it
  // was, which the test after it then refuses.
  bool usable = false;
  switch (form) {
    case kRingToneMidi:
      if ((format == kRingToneRtttl || format == kRingToneIMelody) && Convert(&tone, format, kRingToneMidi)) {
        format = kRingToneMidi;
      }
      usable = format == kRingToneMidi || format == kRingToneUnknown;
      break;
    case kRingToneEms:
    case kRingToneEmsShort:
      // A tone that is iMelody already skips the conversion and is used as it came.
      if ((format == kRingToneMidi || format == kRingToneRtttl) && Convert(&tone, format, kRingToneIMelody)) {
        format = kRingToneIMelody;
      }
      usable = format == kRingToneIMelody;
      break;
    // Both Nokia forms start from the same converted data and differ only in how it is cut up
    // below.
    default:
      if ((format == kRingToneMidi || format == kRingToneRtttl || format == kRingToneIMelody) &&
          Convert(&tone, format, kRingToneNokia)) {
        format = kRingToneNokia;
      }
      usable = format == kRingToneNokia;
      break;
  }
  if (!usable) {
    SendRingToneError(ctx, kRingToneConversionFailed);
    return;
  }

  // A setting of zero or less selects the default, so the cast never turns a negative number into
  // a huge limit.
  const uint32_t max_parts = Settings.MaxRingToneFragmentCount > 0
                                 ? static_cast<uint32_t>(Settings.MaxRingToneFragmentCount)
                                 : kDefaultRingToneFragments;
  std::vector<MessagePart> parts;
  std::string error;
  QueueMessageKinds kinds;
  kinds.WebLogKind = "Ringtone";
  kinds.AccountLogKind = "Ringtone";
  // Declared outside the switch so that the c_str() pointers taken in the Nokia cases still point
  // at living text when QueueSMSMessage runs.
  std::string hex;
  switch (form) {
    case kRingToneMidi:
      // A MIDI tone goes by MMS; the composition does the quota,
      // accounting and reply.
      SubmitMediaByMMS(ctx, "Ringtone Delivery", RingToneMmsFileName(file_name), tone);
      return;
    case kRingToneEms:
    case kRingToneEmsShort:
      if (!BuildEmsRingToneParts(tone, form == kRingToneEmsShort, Settings.ConcatRef16Bit, NextPushTransactionId(),
                                 max_parts, &parts, &error)) {
        SendRingToneError(ctx, error.c_str());
        return;
      }
      // The parts are hex user data, so they go as binary, yet the pre-authorization fields
      // describe the whole iMelody tone as text, with no header.
      kinds.Binary = 1;
      kinds.PID = ctx->PID;
      kinds.DCS = ctx->DCS;
      kinds.PreAuthBinary = 0;
      kinds.PreAuthPID = ctx->PID;
      kinds.PreAuthDCS = ctx->DCS;
      kinds.PreAuthUDH = "";
      kinds.PreAuthData = tone.c_str();
      break;
    case kRingToneNokia:
      hex = HexDigitsOf(tone);
      if (!BuildNokiaRingToneParts(hex, Settings.ConcatRef16Bit, NextPushTransactionId(), max_parts, &parts, &error)) {
        SendRingToneError(ctx, error.c_str());
        return;
      }
      kinds.Binary = 1;
      kinds.PID = 0;
      kinds.DCS = static_cast<uint8_t>(Settings.BinaryDCS);
      kinds.PreAuthBinary = 1;
      kinds.PreAuthPID = 0;
      kinds.PreAuthDCS = static_cast<uint8_t>(Settings.BinaryDCS);
      // The pre-authorization fields carry the undivided tone behind one plain port header,
      // whatever the number of parts: destination port hex 1581, which is 5505, and source port 0.
      kinds.PreAuthUDH = "06050415810000";
      kinds.PreAuthData = hex.c_str();
      break;
    default:
      hex = HexDigitsOf(tone);
      if (!BuildNokiaTextRingToneParts(hex, NextPushTransactionId(), max_parts, &parts, &error)) {
        SendRingToneError(ctx, error.c_str());
        return;
      }
      kinds.Binary = 0;
      kinds.PID = 0;
      kinds.DCS = 0;
      // Each part is a complete text message with its own "//SCKL" prefix, so three parts get no
      // common segment id, where three binary Nokia parts would share one.
      kinds.SeparateMessages = true;
      kinds.PreAuthBinary = 1;
      kinds.PreAuthPID = 0;
      kinds.PreAuthDCS = 0;
      kinds.PreAuthUDH = "06050415810000";
      kinds.PreAuthData = hex.c_str();
      break;
  }
  // One segment id for every recipient of the request.
  if (parts.size() > 1 && !kinds.SeparateMessages) kinds.SegmentId = NextUniqueId();
  QueueSMSMessage(ctx, parts, kinds);
}
