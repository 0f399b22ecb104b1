// The oxeldevctl program.
#include <cstdio>

int main() {
  std::fprintf(stderr, "oxeldevctl: not built yet\n");
  return 1;
}
