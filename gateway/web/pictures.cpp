// The picture-message branch of the send API.

#include "gateway/web/pictures.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "common/debuglog.h"
#include "gateway/core/settings.h"
#include "gateway/media/converters.h"
#include "gateway/web/mediainput.h"
#include "gateway/web/mmscompose.h"
#include "gateway/web/params.h"
#include "gateway/web/pictureparts.h"
#include "gateway/web/queuewriter.h"
#include "gateway/web/replies.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "store/mmsfilenames.h"
#include "store/queuedirs.h"

namespace {

constexpr char kTag[] = "SendPictureMessage";
constexpr size_t kOutSize = 1024;
constexpr char kFormatTitle[] = "Invalid Image Data";
constexpr char kFailureTitle[] = "Picture Message Not Sent";

// The pre-authorisation's view of either SMS form: Smart Messaging to the
// picture port, with no data.
constexpr char kPreAuthUDH[] = "060504158A0000";

// The counter of unnamed pictures.
std::atomic<uint32_t> g_unnamed_pictures{0};

void SendPictureError(SendContext* ctx, const char* text) {
  DebugLogFormat(kTag, "Refused: %s", text);
  SendErrorPage(ctx->Reply, ctx->Browser, nullptr, kFailureTitle, text, text);
  ctx->Answered = true;
}

// The image through ImageMagick into an OTA bitmap: both files in TEMP
// under a name of this request's own, deleted again whatever happens.
// Returns false with the error text.
bool MakeOtaBitmap(const std::string& image, int format, uint32_t* width, uint32_t* height, std::string* otb,
                   const char** error) {
  char folder[OXELACCT_PATH_SIZE] = "";
  GetPrivateDataDirectory(folder);
  std::string temp = folder;
  if (!temp.empty() && temp.back() != '/') temp += '/';
  temp += kTempFolder;
  CreateFolders((temp + "/").c_str(), false);
  char image_path[kQueueFolderSize] = "";
  // The extension follows the octets the image begins with, so ImageMagick
  // reads it with the coder of a format this branch recognised.
  if (!CreateUniqueFileNoPrefix(image_path, temp.c_str(), ImageFormatExtension(format) + 1, image.data(),
                                image.size())) {
    DebugLogFormat(kTag, "Cannot write the image into %s", temp.c_str());
    *error = kPictureConversionFailed;
    return false;
  }
  std::string bitmap_path = image_path;
  bitmap_path = bitmap_path.substr(0, bitmap_path.rfind('.')) + ".otb";
  GetImageAttributes(image_path, width, height);
  DebugLogFormat(kTag, "Image %s is %ux%u", image_path, *width, *height);
  if (*width == 0 || *height == 0 || *width % 8 != 0) {
    unlink(image_path);
    *error = kPictureWidthNotMultipleOf8;
    return false;
  }
  // Only what convert writes now may be read back.
  unlink(bitmap_path.c_str());
  ConvertImage(image_path, bitmap_path.c_str(), 0, 0, 0);
  const bool read = ReadWholeFile(bitmap_path.c_str(), otb) != 0;
  unlink(bitmap_path.c_str());
  unlink(image_path);
  if (!read || otb->empty()) {
    *error = kPictureConversionFailed;
    return false;
  }
  return true;
}

uint8_t DrawReference() { return NextPushTransactionId(); }

}  // namespace

std::string PictureFileName(const std::string& kept_name, int format) {
  std::string name;
  if (kept_name.empty()) {
    char text[32];
    std::snprintf(text, sizeof text, "picture-%03u", ++g_unnamed_pictures);
    name = text;
  } else {
    std::vector<char> safe(kept_name.begin(), kept_name.end());
    safe.push_back('\0');
    MakeFileNameSafe(safe.data());
    name = safe.data();
  }
  return PictureNameForFormat(name, format);
}

void SendPictureMessage(SendContext* ctx) {
  MediaInput in;
  ReadMediaInput(ctx, "PictureMessage", &in);
  std::string image = std::move(in.Data);
  DecodeHexImage(&image);

  char out_value[kOutSize];
  const int present = GetRequestParameter(ctx->Request, "PictureMessageOut", out_value, sizeof out_value);
  const int form = PictureOutputForm(present ? out_value : nullptr);
  const int format = DetectImageFormat(image);
  DebugLogFormat(kTag, "Format %d, output %d, %u octets", format, form, static_cast<unsigned>(image.size()));
  if (format == kImageUnknown) {
    SendErrorPage(ctx->Reply, ctx->Browser, nullptr, kFormatTitle, kPictureFormatUnknown, nullptr);
    ctx->Answered = true;
    return;
  }
  const std::string file_name = PictureFileName(in.FileName, format);

  if (form == kPictureMms) {
    // The picture goes by MMS, with the request's text as a part of its
    // own; the composition does the quota, accounting and reply.
    SubmitMediaByMMS(ctx, "Picture Delivery", file_name, image, ctx->Binary ? "" : ctx->Text);
    return;
  }

  uint32_t width = 0;
  uint32_t height = 0;
  std::string otb;
  const char* failure = nullptr;
  if (!MakeOtaBitmap(image, format, &width, &height, &otb, &failure)) {
    SendPictureError(ctx, failure);
    return;
  }
  image.clear();
  image.shrink_to_fit();

  const uint32_t max_parts = Settings.MaxRingToneFragmentCount > 0
                                 ? static_cast<uint32_t>(Settings.MaxRingToneFragmentCount)
                                 : kDefaultPictureFragments;
  const uint8_t binary_dcs = static_cast<uint8_t>(Settings.BinaryDCS);
  std::vector<MessagePart> parts;
  std::string error;
  QueueMessageKinds kinds;
  if (form == kPictureEms) {
    std::string rows;
    if (!ReadOtaBitmapRows(otb, width, height, &rows)) {
      SendPictureError(ctx, kPictureSizeError);
      return;
    }
    EmsPicture ems;
    if (!BuildEmsPictureParts(rows, width, height, ctx->Text, binary_dcs, Settings.ConcatRef16Bit, &DrawReference,
                              max_parts, &ems, &error)) {
      SendPictureError(ctx, error.c_str());
      return;
    }
    parts = std::move(ems.Parts);
    kinds.DCS = ems.DCS;
  } else {
    const std::string message = BuildNokiaPictureMessage(ctx->Text, otb);
    if (!BuildNokiaPictureParts(message, Settings.ConcatRef16Bit, &DrawReference, max_parts, &parts, &error)) {
      SendPictureError(ctx, error.c_str());
      return;
    }
    kinds.DCS = binary_dcs;
  }
  kinds.Binary = 1;
  kinds.PID = 0;
  kinds.PreAuthBinary = 1;
  kinds.PreAuthPID = 0;
  kinds.PreAuthDCS = kinds.DCS;
  kinds.PreAuthUDH = kPreAuthUDH;
  kinds.PreAuthData = "";
  kinds.LogsWithoutData = true;
  kinds.WebLogKind = "PictureMessage";
  kinds.AccountLogKind = "PictureMessaage";
  // One segment id for every recipient of the request.
  if (parts.size() > 1) kinds.SegmentId = NextUniqueId();
  DebugLogFormat(kTag, "%ux%u picture %s in %u part(s)", width, height, file_name.c_str(),
                 static_cast<unsigned>(parts.size()));
  QueueSMSMessage(ctx, parts, kinds);
}
