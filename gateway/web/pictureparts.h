// The picture-message branch of the send API in its pure steps: the output
// form a request asks for, an image written in hex, the image format from its
// first octets and the name it goes by, the OTA bitmap that ImageMagick
// writes, and the parts of the two SMS forms.
//
//   OTA bitmap  info field, width, height, depth (4 octets), or info field
//               0x10 with 16-bit width and height (6 octets) when a side is
//               above 255; then the rows, width / 8 octets each, one bit a
//               pixel, black set, the leftmost pixel in the high bit
//   EMS         the rows cut into column strips, each in a variable picture
//               element (IEI 12: position 0, columns, rows, the strip row by
//               row); F columns in part 1, C in each later part; several
//               parts joined by concatenation elements, part 1 with the user
//               prompt indicator (13 01 P) and the text as GSM 7-bit or UCS-2
//   Nokia       "0" (version), a text item (00 Windows-1252 or 01 UCS-2, its
//               16-bit length, the text), 02 and the 16-bit length of the
//               whole OTA bitmap, the bitmap; to port 5514 in one part
//               ("060504158A158A") or in parts of 128 octets
//               ("0B0504158A158A0003rrPPkk"; 127 with "0C0504158A158A0804")
//
// Everything here works on the caller's values only, so the rules can be
// tested without a gateway around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/web/messageparts.h"

// Image formats, and the output forms of PictureMessageOut.
enum PictureImageFormat : int {
  kImageUnknown = 0,
  kImageBmp = 1,
  kImageJpeg = 2,
  kImageGif = 3,
  kImagePng = 4,
};
enum PictureOutputFormCode : int {
  kPictureEms = 5,
  kPictureNokia = 6,
  kPictureMms = 7,
};

// Messages (parts) a picture may take unless MaxRingToneFragmentCount says.
inline constexpr uint32_t kDefaultPictureFragments = 6;

// The error texts of the branch.
inline constexpr char kPictureFormatUnknown[] = "Error:  Unable to determine format of image data";
inline constexpr char kImageConversionFailed[] = "Image conversion failed";
inline constexpr char kPictureWidthNotMultipleOf8[] =
    "Picture images must have a width size that is a multiple of 8 (example: 8, 16, 24, 32, 40, etc.)";
inline constexpr char kPictureConversionFailed[] = "Picture conversion failed";
inline constexpr char kPictureSizeError[] = "Picture conversion failed - size error";
inline constexpr char kPictureTooWideWithText[] =
    "Picture is too large (wide) for selected output format with included text";
inline constexpr char kPictureTooWide[] = "Picture is too large (wide) for selected output format";
inline constexpr char kPictureTooLarge[] = "Picture is too large for selected output format";

// PictureMessageOut (any case): "Nokia..." 6, "EMS..." 5, anything else or
// nothing (null) 7.
int PictureOutputForm(const char* value);

// An image that begins with "FFD8FF", "474946", "89504E47" or "424D" (any
// case) is written in hex: its hex digit pairs become octets (other
// characters skipped). Returns true when the data was turned into octets.
bool DecodeHexImage(std::string* data);

// The format from the first octets: FF D8 FF JPEG, "GIF" GIF, 89 "PNG" PNG,
// "BM" BMP, anything else kImageUnknown.
int DetectImageFormat(const std::string& data);

// ".bmp", ".jpg", ".gif", ".png"; "" for kImageUnknown.
const char* ImageFormatExtension(int format);

// A name cut at its first "." with the format's extension after it
// ("photo.final.png" as a PNG is "photo.png").
std::string PictureNameForFormat(const std::string& name, int format);

// The rows of an OTA bitmap of width x height pixels (width a multiple of
// 8): the header must be the one ImageMagick writes for these sides (4
// octets, or 6 when a side is above 255, with the same width and height)
// and the rest exactly width / 8 x height octets. Returns false otherwise.
bool ReadOtaBitmapRows(const std::string& otb, uint32_t width, uint32_t height, std::string* rows);

// The strip of count columns (octets) from column `from` of rows that are
// `columns` octets wide: for each row from the top, its octets from `from`.
std::string PictureStrip(const std::string& rows, uint32_t columns, uint32_t height, uint32_t from, uint32_t count);

// The parts of an EMS picture.
struct EmsPicture {
  std::vector<MessagePart> Parts;  // UDH with its length octet; Data the text of part 1
  uint8_t DCS = 0;                 // 8 with a UCS-2 text, 0 with a GSM text, else binary_dcs
};

// Builds the parts of the rows of a width x height bitmap (width a multiple
// of 8, rows exactly width / 8 x height octets) with text (UTF-8, may be
// empty). draw_reference gives the concatenation reference, called once and
// only for a picture of more than one part. max_parts 0 means
// kDefaultPictureFragments; more than 255 parts are never made (the part
// count is one octet). Returns false with the error text of the last size
// check that failed.
bool BuildEmsPictureParts(const std::string& rows, uint32_t width, uint32_t height, const std::string& text,
                          uint8_t binary_dcs, bool ref16, uint8_t (*draw_reference)(), uint32_t max_parts,
                          EmsPicture* out, std::string* error);

// The octets of a Nokia picture message: text (UTF-8, may be empty) and the
// whole OTA bitmap file.
std::string BuildNokiaPictureMessage(const std::string& text, const std::string& otb);

// The parts of a Nokia picture message (octets), UDH and Data as hex.
// draw_reference and max_parts as for BuildEmsPictureParts.
bool BuildNokiaPictureParts(const std::string& message, bool ref16, uint8_t (*draw_reference)(),
                            uint32_t max_parts, std::vector<MessagePart>* parts, std::string* error);
