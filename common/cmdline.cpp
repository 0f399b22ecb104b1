/*
 * Walks the text once, toggling a quote flag that decides whether a blank ends the argument, so
 * a"b c"d gives the single argument ab cd.
 */
#include "common/cmdline.h"

std::vector<std::string> SplitCommandLine(const char* text) {
  std::vector<std::string> args;
  if (!text) return args;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string arg;
    bool quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '"') {
        quoted = !quoted;
      } else {
        arg.push_back(*p);
      }
      ++p;
    }
    args.push_back(std::move(arg));
  }
  return args;
}
