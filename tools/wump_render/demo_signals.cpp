/*
 * Synthesizes the two example signals sample by sample from formulas, so no sound files are
 * needed. Both start from a silent buffer of the same rate and length, 352800 frames, and so line
 * up frame for frame.
 */
#include "tools/wump_render/demo_signals.h"

#include <cmath>

namespace {

constexpr double rate = 44100.0;
constexpr double two_pi = 6.283185307179586;
const int64_t frames = static_cast<int64_t>(demo_seconds * rate);

stereo_audio silence() {
    stereo_audio a;
    a.rate = rate;
    a.resize(frames);
    return a;
}

}  // namespace

stereo_audio demo_kicks() {
    stereo_audio a = silence();
    const int64_t beat = static_cast<int64_t>(rate * 60.0 / demo_bpm);
    // 13230 frames against a beat of 22050: a kick is over before the next starts, so samples can
    // be assigned and not added.
    const int64_t length = static_cast<int64_t>(0.3 * rate);
    for (int64_t start = 0; start < frames; start += beat) {
        double phase = 0.0;
        for (int64_t i = 0; i < length && start + i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            // The pitch falls from 160 Hz to 45 Hz within about 40 ms.
            const double hz = 45.0 + 115.0 * std::exp(-t / 0.04);
            // The phase is summed up because the pitch moves; sin(two_pi * hz * t) would sweep
            // wrongly.
            phase += two_pi * hz / rate;
            // The 1 ms ramp at the start avoids a click.
            const double level = 0.9 * std::exp(-t / 0.05) * std::fmin(1.0, t / 0.001);
            const float s = static_cast<float>(level * std::sin(phase));
            a.l[static_cast<size_t>(start + i)] = s;
            a.r[static_cast<size_t>(start + i)] = s;
        }
    }
    return a;
}

stereo_audio demo_chord() {
    stereo_audio a = silence();
    const double notes[] = {110.0, 130.81, 164.81, 220.0};
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Fades over 50 ms at both ends.
        const double fade = std::fmin(1.0, std::fmin(t, demo_seconds - t) / 0.05);
        double l = 0.0, r = 0.0;
        for (double hz : notes) {
            // Three harmonics and a slight detune between the sides.
            for (int h = 1; h <= 3; ++h) {
                l += std::sin(two_pi * hz * h * t) / h;
                r += std::sin(two_pi * hz * 1.003 * h * t + 0.5) / h;
            }
        }
        // Four notes of 1 + 1/2 + 1/3 sum to at most 7.33, so 0.06 keeps peaks below 0.44.
        a.l[static_cast<size_t>(i)] = static_cast<float>(0.06 * fade * l);
        a.r[static_cast<size_t>(i)] = static_cast<float>(0.06 * fade * r);
    }
    return a;
}
