/*
 * Generates repeatable test signals from the frame number and a variant alone, and measures
 * sample-to-sample jumps within and outside a range.
 */
#include "test_signals.h"

#include <algorithm>
#include <cmath>

stereo_buffer burst_kicks(int64_t frames, int32_t variant) {
    stereo_buffer s(static_cast<size_t>(frames));
    for (int64_t t = 0; t < frames; ++t) {
        // Variant 1 shifts the pattern 1601 frames earlier, so its first burst starts at frame
        // 4102 (u = 5703) instead of 700.
        const int64_t u = t + 1601 * variant;
        const bool hit = u % 5003 >= 700 && u % 5003 < 800;
        s.l[t] = s.r[t] = hit ? 0.9f * std::sin(0.08f * static_cast<float>(u)) : 0.0f;
    }
    return s;
}

stereo_buffer sine_program(int64_t frames, int32_t variant) {
    stereo_buffer s(static_cast<size_t>(frames));
    const float k = 1.0f + 0.13f * static_cast<float>(variant);
    for (int64_t t = 0; t < frames; ++t) {
        const auto x = static_cast<float>(t);
        s.l[t] = 0.4f * std::sin(0.031f * k * x) + 0.2f * std::sin(0.27f * x);
        s.r[t] = -0.3f * std::sin(0.017f * k * x);
    }
    return s;
}

step_peaks largest_steps(const std::vector<float>& x, int64_t from, int64_t to) {
    step_peaks peaks{0.0f, 0.0f};
    for (size_t t = 1; t < x.size(); ++t) {
        const float step = std::fabs(x[t] - x[t - 1]);
        const auto at = static_cast<int64_t>(t);
        // A step belongs to its later sample: the one into `from` counts as inside, the one into
        // `to` as outside.
        float& largest = at >= from && at < to ? peaks.inside : peaks.outside;
        largest = std::max(largest, step);
    }
    return peaks;
}
