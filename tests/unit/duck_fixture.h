// A ducking processor at 44100 Hz with plain settings, and helpers to drive it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/duck_processor.h"

namespace duck_test {

// Regions off, equal depths, trigger at full sensitivity, no envelope times.
inline std::unique_ptr<duck_processor> make_processor() {
    std::unique_ptr<duck_processor> p(new duck_processor);
    duck_init(p.get(), 44100.0f);
    duck_set_trigger(p.get(), 1, 0.0f, -32.0f);
    duck_set_envelope(p.get(), 0.0f, 0.5f, 0.0f, 0.0f, 0.5f);
    const float levels[3] = {0.0f, 0.0f, 0.0f};
    duck_set_band_depths(p.get(), 0, levels, -24.0f);
    duck_set_mix(p.get(), 1.0f);
    duck_set_regions(p.get(), 0, 0, 0, 0, 1.0f, 0.0f, 0.0f, 0.0f);
    duck_reset(p.get());
    return p;
}

// Deterministic noise in -amp..amp.
inline std::vector<float> noise(size_t n, uint32_t seed, float amp = 0.5f) {
    std::vector<float> v(n);
    uint32_t s = seed;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        x = amp * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
    }
    return v;
}

// Runs whole buffers through duck_process in calls of `block` frames.
inline void run(duck_processor* p, std::vector<float>& left, std::vector<float>& right,
                const std::vector<float>& trig_l, const std::vector<float>& trig_r, int32_t live,
                int32_t block = 128) {
    const size_t n = left.size();
    for (size_t i = 0; i < n; i += block) {
        const int32_t m = static_cast<int32_t>(n - i < static_cast<size_t>(block) ? n - i : block);
        duck_process(p, left.data() + i, right.data() + i, trig_l.data() + i, trig_r.data() + i, m, live);
    }
}

// Runs `frames` frames of silence with no trigger.
inline void run_silence(duck_processor* p, size_t frames) {
    float l[128], r[128];
    const float t[128] = {};
    while (frames > 0) {
        const int32_t n = frames < 128 ? static_cast<int32_t>(frames) : 128;
        std::memset(l, 0, sizeof l);
        std::memset(r, 0, sizeof r);
        duck_process(p, l, r, t, t, n, 0);
        frames -= static_cast<size_t>(n);
    }
}

inline bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace duck_test
