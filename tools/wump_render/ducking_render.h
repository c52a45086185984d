// The render: sender instances fed the triggers and a receiver fed the
// program, on one bus, driven block by block as a host's tracks are.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "tools/plugin_host.h"
#include "tools/wump_render/stereo_audio.h"

// The receiver's meters after one host block, read through getParameter.
struct meter_row {
    int64_t start, end;  // program frames (render rate) the block's output covers
    float input_db;      // program level, -60 .. 0 (-60: at or below)
    float trigger_db;    // sum of the senders as the receiver hears it
    float output_db;
    float reduction_db;  // gain reduction, 0 .. 60
};

struct render_job {
    const stereo_audio* program;  // at the render rate, like the triggers
    std::vector<const stereo_audio*> triggers;
    int32_t block;  // host block size, 1 .. 8192
};

struct render_outcome {
    stereo_audio out;  // as long as the program
    std::vector<meter_row> meters;
    int32_t delay = 0;  // frames the receiver reported, taken off the output
};

// Silence played before the program so that settings made before the render
// have glided and crossfaded into place when the program starts; whole 128-frame
// blocks so the program starts on a block of the plug-in whatever the host block.
int64_t preroll_frames(int32_t block);

// Each block runs the senders in order, then the receiver; the senders'
// output is dropped. `progress` is told the share done, 0 .. 1.
render_outcome render_ducking(hosted_plugin& receiver, const std::vector<hosted_plugin*>& senders,
                              const render_job& job, const std::function<void(double)>& progress);
