/*
 * Turns a lookahead setting into whole frames and delays interleaved 16-bit stereo by that many
 * through a ring. Each call writes its input at pos first and then reads from `delay` frames
 * behind where that write began, so a delay shorter than n reaches into frames just written.
 */
#include "render/lookahead_delay.h"

#include <cmath>
#include <cstring>

int32_t lookahead_frames(double setting, float sample_rate) {
    if (!(setting > 0.0) || !(sample_rate > 0.0f)) return 0;
    if (setting > 1.0) setting = 1.0;
    const double frames = std::floor(setting * max_lookahead_ms * static_cast<double>(sample_rate) / 1000.0 + 0.5);
    return frames > max_lookahead_frames ? max_lookahead_frames : static_cast<int32_t>(frames);
}

const int16_t* lookahead_run(lookahead_delay* d, const int16_t* in, int16_t* out, int32_t n) {
    // Split where the ring wraps: at most two runs each way.
    for (int32_t j = 0; j < n;) {
        const int32_t at = (d->pos + j) % lookahead_ring;
        const int32_t run = n - j < lookahead_ring - at ? n - j : lookahead_ring - at;
        std::memcpy(&d->pcm[2 * at], &in[2 * j], sizeof(int16_t) * 2 * static_cast<size_t>(run));
        j += run;
    }
    int32_t delay = d->frames;
    delay = delay < 0 ? 0 : delay > max_lookahead_frames ? max_lookahead_frames : delay;
    // Taken before pos moves on; adding the ring's length keeps the dividend from going negative:
    // pos 0 and delay 240 read from 3856.
    const int32_t read = (d->pos + lookahead_ring - delay) % lookahead_ring;
    d->pos = (d->pos + n) % lookahead_ring;
    if (delay == 0) return in;
    for (int32_t j = 0; j < n;) {
        const int32_t at = (read + j) % lookahead_ring;
        const int32_t run = n - j < lookahead_ring - at ? n - j : lookahead_ring - at;
        std::memcpy(&out[2 * j], &d->pcm[2 * at], sizeof(int16_t) * 2 * static_cast<size_t>(run));
        j += run;
    }
    return out;
}
