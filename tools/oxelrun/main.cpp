// oxelrun: the ring-tone program the gateway starts to convert a tone
// between its forms.
//
//   oxelrun WORD IN OUT
//
// The form of each file is told by its extension (any case): IN is "rtl"
// (RTTTL text), "imy" (iMelody text) or "mid" (a MIDI file); OUT is "mid",
// "imy" or "nok" (a Smart Messaging ringing tone as hex text). WORD is the
// access word the gateway passes first; its value is not looked at, for it
// guards nothing (every user sees it in the process list).
//
// Exit status 0 with OUT written; 1 when IN cannot be read or converted, and
// 2 on a usage error, both leaving OUT empty (when it is there), so a
// caller never takes a half-written tone for a converted one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "common/commandline.h"
#include "gateway/encoders/ringtones.h"

namespace {

constexpr char kUsage[] =
    "Usage: oxelrun WORD IN OUT\n"
    "Converts the ring tone in IN into OUT, each file's form told by its extension:\n"
    "IN .rtl (RTTTL), .imy (iMelody) or .mid (MIDI); OUT .mid, .imy or .nok (Smart\n"
    "Messaging hex). WORD is taken first and not looked at.\n"
    "  --help  this text\n";

enum class Form { Unknown, Rtttl, IMelody, Midi, Nokia };

Form FormOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* dot = std::strrchr(slash ? slash : path, '.');
  if (!dot) return Form::Unknown;
  std::string ext;
  for (const char* p = dot + 1; *p; ++p) ext += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
  if (ext == "rtl" || ext == "rtttl") return Form::Rtttl;
  if (ext == "imy") return Form::IMelody;
  if (ext == "mid" || ext == "midi") return Form::Midi;
  if (ext == "nok") return Form::Nokia;
  return Form::Unknown;
}

bool ReadInput(const char* path, std::string* out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxRingToneInput;
  char buffer[65536];
  while (ok) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out->append(buffer, static_cast<size_t>(n));
    if (out->size() > kMaxRingToneInput) ok = false;
  }
  close(fd);
  return ok;
}

bool WriteOutput(const char* path, const std::string& data) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == data.size();
  if (close(fd) != 0) ok = false;
  return ok;
}

// What a failed run leaves: an empty output, when there is one.
int Fail(const char* out, const char* why) {
  std::fprintf(stderr, "oxelrun: %s\n", why);
  if (out) {
    int fd = open(out, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) close(fd);
  }
  return 1;
}

int Convert(const char* in, const char* out) {
  Form from = FormOf(in);
  Form to = FormOf(out);
  if (from == Form::Unknown || from == Form::Nokia) return Fail(out, "the input's form is not known by its extension");
  if (to == Form::Unknown || to == Form::Rtttl) return Fail(out, "the output's form is not known by its extension");
  std::string input;
  if (!ReadInput(in, &input)) return Fail(out, "cannot read the input");
  RingTone tone;
  bool read = false;
  switch (from) {
    case Form::Rtttl: read = ReadRtttl(input, &tone); break;
    case Form::IMelody: read = ReadIMelody(input, &tone); break;
    default:
      read = ReadMidi(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(input.data()), input.size()), &tone);
      break;
  }
  if (!read) return Fail(out, "the input is not a tune this program reads");
  std::string output;
  bool written = true;
  switch (to) {
    case Form::Midi: output = WriteMidi(tone); break;
    case Form::IMelody: written = WriteIMelody(tone, &output); break;
    default: written = WriteSmartMessaging(tone, &output); break;
  }
  if (!written) return Fail(out, "the tune does not fit the output's form");
  if (!WriteOutput(out, output)) return Fail(out, "cannot write the output");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool plain = argc == 4;
  for (int i = 1; plain && i < argc; ++i) plain = argv[i][0] != '-';
  if (plain) return Convert(argv[2], argv[3]);
  int usage_status = CheckProgramOptions(argc, argv, kUsage, {});
  if (usage_status >= 0) return usage_status;
  std::fputs(kUsage, stderr);
  return kUsageExitStatus;
}
