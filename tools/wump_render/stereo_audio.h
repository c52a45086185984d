// Stereo audio as the tool passes it around: two channels of equal length,
// full scale +-1.0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct stereo_audio {
    std::vector<float> l, r;
    double rate = 44100.0;  // frames per second

    int64_t frames() const { return static_cast<int64_t>(l.size()); }
    void resize(int64_t frames) {
        l.resize(static_cast<size_t>(frames));
        r.resize(static_cast<size_t>(frames));
    }
};
