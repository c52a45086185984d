// A receiver's lookahead: its own audio goes later by a few milliseconds
// while its trigger does not, so the ducking is under way when a hit
// arrives. It follows any EXACT delay, which moves audio and keys together.
#pragma once
#include <cstdint>

#include "dsp/block_size.h"

constexpr float max_lookahead_ms = 10.0f;
constexpr int32_t max_lookahead_frames = 3840;  // 10 ms at the highest rate the engine takes, 384 kHz
// The ring always holds its last frames, so a lookahead that grows plays
// what came before, never zeros; a sub-block is written before it is read.
constexpr int32_t lookahead_ring = 4096;
static_assert(lookahead_ring >= max_lookahead_frames + block_frames, "room for the longest lookahead and a sub-block");

struct lookahead_delay {
    int32_t frames;  // the delay the audio goes through now
    int32_t target;  // the delay the settings ask for; taken at a sub-block's end, with a fade
    int32_t pos;     // next frame written
    int16_t pcm[2 * lookahead_ring];
};

// Frames of a lookahead setting (0..1 for 0..10 ms) at a rate: the nearest
// whole frame, halves up.
int32_t lookahead_frames(double setting, float sample_rate);

// n frames (at most 128) into the ring; returns them `frames` later: `in`
// itself when there is no delay, else `out` filled from the ring.
const int16_t* lookahead_run(lookahead_delay* d, const int16_t* in /* [2n] */, int16_t* out /* [2n] */, int32_t n);
