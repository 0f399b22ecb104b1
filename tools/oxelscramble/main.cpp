// oxelscramble: prints the scrambled form of a password, as AdminPassword
// keeps it in SMSGW.INI (and the MMSC's administrator password in MMSC.INI).
//
//   oxelscramble [KEY] < password
//
// The password is the first line of standard input (its line break is not
// part of it), so it never shows in the process list or a shell history.
// KEY is the installation's PasswordScrambleKey; without it the default key.
// Exit status 0 with the text on standard output; 2 on a usage error.

#include <cstdio>
#include <cstring>

#include "common/scramble.h"

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (!argv[1][0] || std::strcmp(argv[1], "--help") == 0))) {
    std::fprintf(stderr, "usage: oxelscramble [KEY] < password\n");
    return 2;
  }
  const char* key = argc == 2 ? argv[1] : kDefaultPasswordScrambleKey;
  char password[kScrambleMaxBytes + 2] = "";
  if (!std::fgets(password, sizeof password, stdin)) password[0] = '\0';
  password[std::strcspn(password, "\r\n")] = '\0';
  char scrambled[2 * kScrambleMaxBytes + 1];
  ScramblePassword(key, password, scrambled, sizeof scrambled);
  std::printf("%s\n", scrambled);
  return 0;
}
