// The command line of the programs: the options each takes, "--help" and
// what an option it does not know does.
//
//   static const ProgramOption kOptions[] = {{"--data", true}};
//   int status = CheckProgramOptions(argc, argv, kUsage, kOptions);
//   if (status >= 0) return status;
//
// "--help" (or "-h") prints the usage on stdout and the program exits 0; an
// option the program does not take, an argument where none is taken, or an
// option without its value prints what was wrong and the usage on stderr,
// and the program exits 2. The program starts only on a line it fully
// understands.
#pragma once

#include <span>

struct ProgramOption {
  const char* Name;  // "--data"
  bool TakesValue;   // "--data DIR" or "--data=DIR"
};

// Exit status of a command line the program does not understand.
inline constexpr int kUsageExitStatus = 2;

// Returns -1 when the program goes on, else the status it exits with (the
// usage printed).
int CheckProgramOptions(int argc, char** argv, const char* usage, std::span<const ProgramOption> options);
