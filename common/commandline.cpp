/*
 * Checks the arguments from left to right and stops at the first help request or mistake; it
 * reports only a status and stores no values.
 */
#include "common/commandline.h"

#include <cstdio>
#include <cstring>

namespace {

int Refuse(const char* usage, const char* what, const char* arg) {
  std::fprintf(stderr, "%s: %s\n%s", what, arg, usage);
  return kUsageExitStatus;
}

}  // namespace

int CheckProgramOptions(int argc, char** argv, const char* usage, std::span<const ProgramOption> options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
    const ProgramOption* known = nullptr;
    bool inline_value = false;
    for (const ProgramOption& o : options) {
      size_t n = std::strlen(o.Name);
      // A matching prefix is not enough: "--database" starts with "--data" but goes on with "b",
      // so the search continues.
      if (std::strncmp(arg, o.Name, n) != 0) continue;
      if (arg[n] == '\0') {
        known = &o;
        break;
      }
      if (arg[n] == '=' && o.TakesValue) {
        known = &o;
        inline_value = true;
        break;
      }
    }
    if (!known) return Refuse(usage, arg[0] == '-' ? "unknown option" : "unexpected argument", arg);
    if (known->TakesValue && !inline_value) {
      if (i + 1 >= argc) return Refuse(usage, "missing the value of", arg);
      // The value is skipped unexamined, so "--help" after such an option is its value.
      ++i;
    }
  }
  return -1;
}
