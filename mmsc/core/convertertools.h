// Whether the programs that media conversion starts are installed.
#pragma once

#include <string>

// The image tools, looked for in the folder ImageBin of the program's own
// folder first, then on the PATH.
inline constexpr char kImageConvertTool[] = "convert";
inline constexpr char kImageIdentifyTool[] = "identify";
// The audio converter (WAV and AMR both ways), looked for in the folder
// AudioBin of the program's own folder first, then on the PATH. SoX with
// its AMR formats does both directions.
inline constexpr char kAudioConverterTool[] = "sox";

// The full path of tool: ImageBin/ or AudioBin/ (bin_folder) of the
// program's folder when an executable file is there, else the first
// executable of that name on the PATH; empty when there is none.
std::string FindConverterTool(const char* bin_folder, const char* tool);

// True when the image converter, the image identifier and the audio
// converter are all there. Main uses it at load to switch the conversion
// settings off.
bool ConverterToolsPresent();
