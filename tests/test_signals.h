// Signals the link tests and timing programs feed their tracks.
#pragma once
#include <cstdint>
#include <vector>

#include "test_host.h"

// 100-frame bursts every 5003 frames, which fall anywhere in a 128-frame
// block; each variant elsewhere in the pattern.
stereo_buffer burst_kicks(int64_t frames, int32_t variant);

// A program of two sines on the left and one on the right; each variant a
// little higher.
stereo_buffer sine_program(int64_t frames, int32_t variant);

// The largest sample-to-sample step of `x` inside [from, to) and outside it:
// a click at a switch shows as an inside step above the signal's own.
struct step_peaks {
    float inside, outside;
};
step_peaks largest_steps(const std::vector<float>& x, int64_t from, int64_t to);
