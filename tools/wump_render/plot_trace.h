// The plot's traces, gathered window by window: one point per 10 ms window
// while they fit the picture, else the lowest and highest value of each run
// of windows, so that memory stays bounded whatever the length.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "tools/wump_render/level_windows.h"
#include "tools/wump_render/plot.h"

class plot_trace {
public:
    // Windows starting in [from_s, to_s) are kept.
    plot_trace(double from_s, double to_s, size_t columns);
    void add(const window_levels& w);
    // A hit that began at `start_s` and ducked `deepest_db` at most; told
    // after its window was added.
    void add_hit(double start_s, float deepest_db);

    // Program, ducked output, trigger and gain reduction (as negative dB),
    // and the threshold as a line; once windows share points, the depth of
    // each hit as an overview.
    plot_data data(const std::string& title, double threshold_db) const;

private:
    struct bin {
        float low[4], high[4];
        float hit_low = NAN, hit_high = NAN;  // depths of the hits that began within it
    };
    double from_s_, to_s_;
    size_t columns_;
    size_t span_ = 1;      // windows per bin
    size_t windows_ = 0;   // kept so far
    double first_s_ = -1;  // start of the first kept window
    std::vector<bin> bins_;
};
