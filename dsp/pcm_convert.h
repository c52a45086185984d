// The 16-bit stereo frames the engine works in, to and from float channels,
// four samples at a time. Each function gives, sample for sample, what its
// one-sample form gives; the rounding is lrintf's, in the thread's mode.
#pragma once
#include <cstdint>

// The host's float samples to 16-bit frames: x * 32768 held to the 16-bit
// range, NaN as 0. Null channels give silence.
void host_to_pcm16(const float* left, const float* right, int16_t* frames /* out, 2n */, int32_t n);
int16_t host_sample_to_pcm16(float x);

// 16-bit frames to the host's float samples (y / 32768), written or added.
void pcm16_to_host(const int16_t* frames, float* left, float* right, int32_t n, bool accumulate);

// 16-bit frames to the engine's float channels, y / 32768.
void pcm16_to_channels(const int16_t* frames, float* left, float* right, int32_t n);

// The engine's float channels to 16-bit frames: s * 32768 held to the 16-bit
// range, NaN as -32768.
void channels_to_pcm16(const float* left, const float* right, int16_t* frames /* out, 2n */, int32_t n);
int16_t sample_to_pcm16(float s);
