// Two small helpers of the MMSC: the base-62 digit and a file's size by name.
#pragma once

#include <cstdint>

// "0"-"9" give 0-9, "A"-"Z" 10-35, "a"-"z" 36-61; any other character 0.
int DecodeBase62Digit(int c);

// The size (low 32 bits) of the first file, in name order, that matches
// path (a pattern with "*" and "?" in its last part); 0 when none matches.
uint32_t GetFileSizeByName(const char* path);
