// What a render shows: the meters as CSV, a one-line summary, the plot's data.
#pragma once
#include <string>
#include <vector>

#include "tools/wump_render/ducking_render.h"
#include "tools/wump_render/plot.h"

// One line per host block: time at its end in seconds, then the receiver's
// input, trigger and output levels and its gain reduction, in dB.
std::string meters_csv(const std::vector<meter_row>& rows, double rate);

struct ducking_summary {
    int hits = 0;               // runs of blocks with the trigger above the threshold
    double above_seconds = 0;   // time the trigger was above it
    float deepest_db = 0;       // gain reduction while above
    float mean_db = 0;
    int recovered = 0;          // hits after which the reduction fell below 1 dB before the next
    int cut_short = 0;          // hits that ran into the next before that
    double median_recovery_s = 0;  // from the trigger falling below to under 1 dB
};

// `trigger` is the sum of the triggers at the render rate; `trigger_db` the
// trigger's own level from which the receiver ducks (threshold less bus gain).
ducking_summary summarise(const std::vector<meter_row>& rows, const stereo_audio& trigger, double trigger_db);

// `threshold` names that level as the user set it, e.g. "-32.0 dB".
std::string summary_line(const ducking_summary& summary, const std::string& threshold);

plot_data plot_of(const std::vector<meter_row>& rows, double seconds_per_point, const std::string& title);
