/*
 * Serves the page labels from a cache filled on demand and the preview sizes straight from the
 * current settings. The Translate functions go through Get, which looks a label up, cleans and
 * cuts it on first use and afterwards returns the stored text. One mutex covers the cache, so
 * pages may be built on several threads.
 */
#include "mmsc/delivery/pagelabels.h"

#include <mutex>

#include "common/settingstable.h"
#include "mmsc/core/mmscsettings.h"

namespace {

// The values index kEnglish and both cache arrays, so a new label goes before kLabelCount, with
// its English text at the same place in kEnglish.
enum Label { kTitle, kSubjectLabel, kFromLabel, kImage, kAudio, kVideo, kFile, kLabelCount };

constexpr const char* kEnglish[kLabelCount] = {"Multimedia Message", "Subject",        "From",         "Download image",
                                               "Download audio",     "Download video", "Download file"};

std::mutex label_mutex;
bool label_read[kLabelCount];
std::string label_text[kLabelCount];

// Steps back from the cut while it falls on a continuation byte. With max 49 and a two-byte
// character at offsets 48 and 49, n goes to 48 and the character is dropped whole.
std::string CutUtf8(std::string text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

std::string Get(Label label) {
  std::lock_guard<std::mutex> lock(label_mutex);
  if (!label_read[label]) {
    std::string value;
    std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
    // The English text is stored as well when there is no configuration yet, so a label first
    // asked for that early stays English.
    if (!config || !config->Mmsc.ini.Find("TranslateText", kEnglish[label], &value) || value.empty())
      value = kEnglish[label];
    // A label is page text: no control characters.
    for (char& c : value)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    label_text[label] = CutUtf8(value, label == kTitle ? kTitleLabelMax : kLabelMax);
    label_read[label] = true;
  }
  return label_text[label];
}

uint32_t PreviewSize(const char* key) {
  std::shared_ptr<const MmscConfig> config = CurrentMmscConfig();
  std::string value;
  int64_t n = 0;
  // Negative sizes and sizes above 10000 also give 80, which keeps the cast below in range.
  if (!config || !config->Mmsc.ini.Find("MMSC", key, &value) || !ParseSettingNumber(value, &n) || n <= 0 ||
      n > 10000)
    return 80;
  return static_cast<uint32_t>(n);
}

}  // namespace

std::string TranslateMultimediaMessage() { return Get(kTitle); }
std::string TranslateSubject() { return Get(kSubjectLabel); }
std::string TranslateFrom() { return Get(kFromLabel); }
std::string TranslateDownloadImage() { return Get(kImage); }
std::string TranslateDownloadAudio() { return Get(kAudio); }
std::string TranslateDownloadVideo() { return Get(kVideo); }
std::string TranslateDownloadFile() { return Get(kFile); }

void ResetPageLabelsForTest() {
  std::lock_guard<std::mutex> lock(label_mutex);
  for (int i = 0; i < kLabelCount; ++i) {
    label_read[i] = false;
    label_text[i].clear();
  }
}

uint32_t GetImagePreviewWidth() { return PreviewSize("ImagePreviewWidth"); }
uint32_t GetImagePreviewHeight() { return PreviewSize("ImagePreviewHeight"); }
