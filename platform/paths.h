// The program-data folder (where SMSGW.INI, MMSC.INI and every queue folder
// live) and the program folder (where the programs and the libraries they load
// by name lie).
#pragma once

#include <cstddef>
#include <string>

// Resolves the data folder from "--data DIR" (or "--data=DIR") in argv, else
// the environment variable OXEL_DATA, else "./data"; makes the path absolute,
// creates it (0770) when missing and sets the process umask to 007, so the
// two programs can share files through their group while the world gets
// nothing. Returns 1 on success; on failure writes a reason into error.
int InitProgramPaths(int argc, char** argv, char* error, size_t error_size);

// Sets the data folder directly (tests, tools). Creates it when missing.
// Both forms also set OXEL_DATA to the folder, which is how our shared
// libraries (each with its own copy of this layer) and child programs find
// it. Returns 1 on success.
int SetDataDirectory(const char* path);

// The data folder, absolute, ending with "/". Empty until set.
const char* DataDirectory();
// The data folder as code inside one of our shared libraries sees it: its
// copy of this layer never saw the program's SetDataDirectory, so it follows
// OXEL_DATA (which that call exports), else "./data"; absolute, ending with
// "/", created when missing. Empty when it cannot be made.
std::string SharedDataDirectory();
// The folder of the running executable, ending with "/".
const char* ProgramDirectory();

// Creates every missing folder of a path (mode 0770). With is_file_path the
// last component is a file name and is not created. Returns 1 when all the
// folders exist afterwards.
int CreateFolders(const char* path, bool is_file_path);
