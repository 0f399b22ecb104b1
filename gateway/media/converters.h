// Runners of the outside conversion programs: the ring-tone program
// (oxelrun, in the program's own folder) and ImageMagick's identify and
// convert (in ImageBin of the program's folder, else on the PATH). Each call
// starts one program with an argument vector (no shell; every file argument
// an absolute path, so a name starting with "-" or a coder prefix such as
// "msl:" stays a name), waits for it at most 300 seconds (a program still
// running then is killed and reaped) and works on the files it left. The
// image programs run under the ImageMagick policy shipped in ImageMagick/ of
// the program's folder, which refuses the script, vector and URL coders and
// limits memory, disk, time and image size.
#pragma once

#include <cstdint>

// Ring-tone formats of the temporary files: input code 1 "rtl" (RTTTL),
// 2 "imy" (iMelody), else "mid"; output code 2 "imy", 4 and 7 "nok" (Nokia
// ring-tone data), else "mid".
const char* RingToneInputExtension(int code);
const char* RingToneOutputExtension(int code);

// Converts the tone in *data (a GWmalloc block of *length octets) with the
// ring-tone program: true when the program ended with status 0 and wrote a
// non-empty output, which then replaces the block (a new GWmalloc block with
// 16 octets of slack; the old one is freed) and *length. Otherwise false with
// the data untouched. A missing program gives false at once.
bool ConvertRingTone(char** data, uint32_t* length, int input_code, int output_code);

// The width and height of the image's first frame, as identify reads them;
// both 0 unless both numbers were read and neither is 0.
void GetImageAttributes(const char* image_path, uint32_t* width, uint32_t* height);

// Converts the image to output_path (its extension names the format):
// "-resize WxH" when both sizes are given, "-monochrome" when keep_colour is
// 0. An output written one file per frame ("name-0.ext" or "name.0" and
// on) is folded: the first frame takes the output's name and the other
// frame files are deleted. The caller checks the output file.
void ConvertImage(const char* input_path, const char* output_path, int keep_colour, uint32_t width,
                  uint32_t height);
