// The EXACT delay line: linked instances delay their own audio, with its
// keys, by whole blocks of the host's block size, so that a receiver takes
// frames published at least a host call earlier; and the fades around a
// change of the delay.
#pragma once
#include <cstdint>

#include "dsp/block_size.h"

// Every sub-block of a linked instance goes through the line while the
// delay is on or changes, so that a delay that grows plays the input it
// had, not zeros; WAIT writes none.
constexpr int32_t max_exact_delay = 32768;
constexpr int32_t exact_delay_ring = max_exact_delay + block_frames;  // a sub-block is written before it is read
struct exact_delay {
    int32_t frames;  // the delay; 0 = none
    int32_t pos;     // next frame written
    int16_t pcm[2 * exact_delay_ring];
    int64_t keys[exact_delay_ring];
};

// The EXACT delay for a host block size: whole 128-frame blocks, at most
// 32768; 8192 for a host that gives none.
int32_t exact_latency(int32_t block_size);

// The sub-block's frames, and a receiver's keys (null: none), go into the
// line; with a delay, those of `frames` earlier come out in their place,
// silent and keyless where they lie before the `fill` frames the line has
// held since it started (returns false when there is no delay: the input
// stays as it is).
bool delay_sub_block(exact_delay* d, int32_t* fill /* I/O */, const int16_t* in, const int64_t* keys,
                     int16_t* delayed_in, int64_t* delayed_keys, int32_t n);

// A ramp over the sub-block, towards silence (out) or from it.
void fade(float* left, float* right, int32_t n, bool out);

// How long a change of the delay stays silent: two of the host's calls and
// some, within 16384 frames.
int32_t realign_frames(int32_t longest_call);
