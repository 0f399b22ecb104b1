// Text files read line by line at their file position: templates, list
// files, queue entries and link answers are read this way by all three
// deliverables. File handles are descriptors.
#pragma once

#include <cstdint>

// Reads one line from the file's current position into buffer: at most
// min(size, 4096) - 1 bytes are looked at. CR LF, a lone CR or a lone LF
// ends the line and is consumed; the first CR of CR CR becomes a blank. A
// line longer than that is cut after its last blank (without a blank, at the
// limit) and the rest comes with the next call. Leading Ctrl-Z characters
// are removed. The file position is left just after what was consumed.
// Returns 1 with the line, or 0 with an empty buffer at the end of the file
// or on a read error.
int ReadFileLine(int fd, char* buffer, uint32_t size);

// Moves the file position (whence SEEK_SET, SEEK_CUR or SEEK_END) and
// returns the new position; 0 when the move fails.
int64_t SetFilePosition(int fd, int64_t distance, int whence);
