// The picture-message requests of the send API (PictureMessageDataText,
// PictureMessageDataFile, PictureMessageDataURL): a JPEG, GIF, PNG or BMP
// image, with the request's text, goes out as an EMS picture in variable
// picture elements, or as a Nokia picture message in binary SMS; for both
// ImageMagick first makes it a monochrome OTA bitmap.
#pragma once

#include <string>

#include "gateway/web/sendparams.h"

// Handles the request: the messages queued for every recipient, or the
// page of what stopped it (nothing queued then). A picture that goes out by
// MMS (PictureMessageOut neither "Nokia..." nor "EMS...") is handed to the
// MMS composition (subject "Picture Delivery", the request's text as a text
// part, the picture named by PictureFileName). The submission page is left
// to the caller.
void SendPictureMessage(SendContext* ctx);

// The name of the picture: the name the input kept, made safe ("?*:/\\|"
// become "-"), or "picture-001", "picture-002" and on (counted for the whole
// process) without one; cut at its first "." and given the extension of the
// image format.
std::string PictureFileName(const std::string& kept_name, int format);
