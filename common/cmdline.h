// A command line as an argument vector: the form in which configured
// commands and the arguments sent with them reach a program, never through a
// shell.
#pragma once

#include <string>
#include <vector>

// Splits text into arguments: blanks (space and tab) separate, a pair of
// double quotes groups what lies between them (blanks included) and is
// removed, so "" gives an empty argument; a quote left open runs to the end.
// Every other character, ";", "$", "(", "'", "\" and "|" among them, is an
// ordinary character of its argument.
std::vector<std::string> SplitCommandLine(const char* text);
