// The format of the output file: --format, the output's file name, or the
// program's own.
#pragma once
#include <string>

// Picks a libsndfile type | encoding for a stereo file at `rate`. `wanted` is
// --format (empty when not given): a type (wav, flac, ogg, ...), an encoding
// (pcm16, float, ...) or TYPE:ENCODING. Without a type, the output's extension
// names it when it is a known type, else the program's type is kept; the
// program's encoding is kept wherever the type takes it. `as_wav`: WAV unless
// told otherwise (standard output); `wav_only`: nothing else can be written
// (a stream). A refusal names its cause: the type, the encoding or the rate.
bool choose_output_format(const std::string& wanted, const std::string& out_path, int program_format, int rate,
                          bool as_wav, bool wav_only, int* format, std::string* error);

// The names --format takes, for the usage text.
std::string format_names();
