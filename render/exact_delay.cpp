#include "render/exact_delay.h"

#include <cstring>

#include "link/link.h"

namespace {

constexpr int32_t unknown_block_frames = 8192;  // EXACT's delay for a host that gives no block size

}  // namespace

int32_t exact_latency(int32_t block_size) {
    if (block_size <= 0) return unknown_block_frames;
    if (block_size > max_exact_delay) return max_exact_delay;
    return (block_size + block_frames - 1) / block_frames * block_frames;
}

// The sub-block's frames, and a receiver's keys (null: none), go into the
// line; with a delay, those of `frames` earlier come out in their place,
// silent and keyless where they lie before the `fill` frames the line has
// held since it started (returns false when there is no delay: the input
// stays as it is).
bool delay_sub_block(exact_delay* d, int32_t* fill /* I/O */, const int16_t* in, const int64_t* keys,
                     int16_t* delayed_in, int64_t* delayed_keys, int32_t n) {
    // In at most two runs each way, split where the ring wraps.
    for (int32_t j = 0; j < n;) {
        const int32_t at = (d->pos + j) % exact_delay_ring;
        const int32_t run = n - j < exact_delay_ring - at ? n - j : exact_delay_ring - at;
        std::memcpy(&d->pcm[2 * at], &in[2 * j], sizeof(int16_t) * 2 * static_cast<size_t>(run));
        if (keys) std::memcpy(&d->keys[at], &keys[j], sizeof(int64_t) * static_cast<size_t>(run));
        j += run;
    }
    const int32_t held = *fill;
    *fill = held + n < exact_delay_ring ? held + n : exact_delay_ring;
    const int32_t read = (d->pos + exact_delay_ring - d->frames) % exact_delay_ring;
    d->pos = (d->pos + n) % exact_delay_ring;
    if (d->frames == 0) return false;
    int32_t unheld = d->frames - held;  // frames at the head that the line never held
    unheld = unheld < 0 ? 0 : unheld > n ? n : unheld;
    for (int32_t j = 0; j < unheld; ++j) {
        delayed_in[2 * j] = delayed_in[2 * j + 1] = 0;
        delayed_keys[j] = link_no_key;
    }
    for (int32_t j = unheld; j < n;) {
        const int32_t at = (read + j) % exact_delay_ring;
        const int32_t run = n - j < exact_delay_ring - at ? n - j : exact_delay_ring - at;
        std::memcpy(&delayed_in[2 * j], &d->pcm[2 * at], sizeof(int16_t) * 2 * static_cast<size_t>(run));
        std::memcpy(&delayed_keys[j], &d->keys[at], sizeof(int64_t) * static_cast<size_t>(run));
        j += run;
    }
    return true;
}

// A ramp over the sub-block, towards silence (out) or from it.
void fade(float* left, float* right, int32_t n, bool out) {
    for (int32_t j = 0; j < n; ++j) {
        const float g = out ? static_cast<float>(n - 1 - j) / static_cast<float>(n)
                            : static_cast<float>(j + 1) / static_cast<float>(n);
        left[j] *= g;
        right[j] *= g;
    }
}

// How long a change of the delay stays silent: two of the host's calls and
// some, within 16384 frames.
int32_t realign_frames(int32_t longest_call) {
    const int64_t frames = 2 * static_cast<int64_t>(longest_call) + 1024;
    return frames < 16384 ? static_cast<int32_t>(frames) : 16384;
}
