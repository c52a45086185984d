// Whole sound files in and out through libsndfile.
#pragma once
#include <string>

#include "tools/wump_render/stereo_audio.h"

struct sound_file {
    stereo_audio audio;  // a mono file reads as two equal channels
    int channels = 0;    // in the file
    int format = 0;      // libsndfile's type | encoding
};

// Any file libsndfile reads, mono or stereo; more channels are refused.
bool read_sound_file(const std::string& path, sound_file* out, std::string* error);

// Writes the audio at its rate in `format`. Integer encodings are rounded to
// their own depth, so 16-bit audio comes back as the same 16-bit values.
// The error is the reason alone: `path` may be a temporary name.
bool write_sound_file(const std::string& path, const stereo_audio& audio, int format, std::string* error);
