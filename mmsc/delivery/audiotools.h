// WAV and AMR-NB converted both ways by SoX (with its AMR formats), started
// from AudioBin of the program folder when it is there, else from the PATH.
// Neither routine reports success: an output file exists afterwards only
// when the conversion succeeded (a failed or stopped run's partial output is
// deleted), and the callers judge by that.
#pragma once

#include <cstdint>
#include <string>

// The input brought to 16-bit signed mono samples at 8000 per second in an
// intermediate WAV file of its own (so calls at the same time never share
// one), then encoded as AMR-NB in mode 6 (MR102, 10.2 kbit/s) into
// amr_path. When the first step leaves nothing, the input itself is
// encoded.
void ConvertWAVtoAMR(const char* wav_path, const char* amr_path);

// The AMR-NB file (RFC 4867 storage format) decoded into a WAV file.
void ConvertAMRtoWAV(const char* amr_path, const char* wav_path);

// For tests: the folder the tool is looked for in instead of AudioBin and
// the PATH (empty goes back), and the time limit of one run in milliseconds
// (0 goes back to 300 seconds). A run past the limit is killed with every
// process it started.
void SetAudioToolsForTest(const std::string& folder, uint32_t limit_ms);
