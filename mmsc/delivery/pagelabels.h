// The texts an operator can translate on the message pages, and the size of
// image previews. Each label is read once, on first use, from section
// [TranslateText] of MMSC.INI (through the configuration snapshot) with the
// English text as key and default, cut to its length, and kept for the life
// of the process. The preview sizes are taken from [MMSC] of the current
// snapshot at each use.
#pragma once

#include <cstdint>
#include <string>

// The longest title label and the longest of the others, in bytes.
inline constexpr size_t kTitleLabelMax = 49;
inline constexpr size_t kLabelMax = 39;

std::string TranslateMultimediaMessage();  // "Multimedia Message"
std::string TranslateSubject();            // "Subject"
std::string TranslateFrom();               // "From"
std::string TranslateDownloadImage();      // "Download image"
std::string TranslateDownloadAudio();      // "Download audio"
std::string TranslateDownloadVideo();      // "Download video"
std::string TranslateDownloadFile();       // "Download file"
// Forgets the labels read so far (tests).
void ResetPageLabelsForTest();

// [MMSC] ImagePreviewWidth and ImagePreviewHeight: decimal, 80 when missing,
// 0 or not a number.
uint32_t GetImagePreviewWidth();
uint32_t GetImagePreviewHeight();
