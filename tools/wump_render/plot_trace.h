// The plot's traces, gathered window by window: one point per 10 ms window
// while they fit the picture, else the lowest and highest value of each run
// of windows, so that memory stays bounded whatever the length.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "tools/wump_render/ducking_report.h"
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
    // The reduction of the window at `start_s` as the summary measures it,
    // whole and within the ducked band (NaN: none); told after its window.
    void add_depth(double start_s, float depth_db, float band_depth_db);

    // Program, ducked output, trigger and gain reduction (as negative dB),
    // the reduction within the band when `band` names one (as the summary
    // does), the summary's deepest figures in the labels, and the threshold
    // as a line; once windows share points, the depth of each hit as an
    // overview.
    plot_data data(const std::string& title, double threshold_db, const ducking_summary& summary,
                   const std::string& band) const;

private:
    static constexpr int traces = 5;
    struct bin {
        float low[traces], high[traces];
        float hit_low = NAN, hit_high = NAN;  // depths of the hits that began within it
    };
    double from_s_, to_s_;
    size_t columns_;
    size_t span_ = 1;      // windows per bin
    size_t windows_ = 0;   // kept so far
    double first_s_ = -1;  // start of the first kept window
    double last_end_s_ = 0;  // end of the last
    std::vector<bin> bins_;
};
