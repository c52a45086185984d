// Sample rate conversion with libsamplerate's best sinc converter.
#pragma once
#include <string>

#include "tools/wump_render/stereo_audio.h"

// The audio at `rate`, `frames` long when given (cut or padded with silence),
// else as long as the conversion makes it.
bool convert_rate(const stereo_audio& in, double rate, stereo_audio* out, std::string* error, int64_t frames = -1);
