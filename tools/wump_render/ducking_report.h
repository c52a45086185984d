// What a render tells the user, from the 10 ms windows of its audio: the
// meters as CSV and a one-line summary of the ducking.
#pragma once
#include <string>
#include <vector>

#include "tools/wump_render/level_windows.h"

// The CSV's first line, and one line per window.
std::string meters_csv_header();
std::string meters_csv_line(const window_levels& w);

struct ducking_summary {
    int hits = 0;                // times the trigger rose to the threshold
    double above_seconds = 0;    // time it was above (a hit lasts 20 ms past its last window above)
    float deepest_db = 0;        // gain reduction from a hit's start to its recovery
    float mean_db = 0;           // while the trigger was above
    bool banded = false;         // the same two within the ducked band:
    float band_deepest_db = 0;
    float band_mean_db = 0;
    int recovered = 0;           // hits after which the reduction fell within 1 dB before the next
    int cut_short = 0;           // hits that ran into the next before that
    double median_recovery_s = 0;  // from the trigger's last window above to within 1 dB
};

// Takes the windows in order; `trigger_db` is the trigger's own level from
// which the receiver ducks (threshold less bus gain).
class summary_meter {
public:
    explicit summary_meter(double trigger_db) : threshold_db_(trigger_db) {}
    void add(const window_levels& w);
    ducking_summary result() const;

private:
    double threshold_db_;
    int since_above_ = 1 << 20;  // windows since the trigger was last above
    bool in_hit_ = false, releasing_ = false;
    double fell_s_ = 0;
    ducking_summary s_;
    double sum_ = 0, band_sum_ = 0, above_measured_ = 0, band_measured_ = 0;
    std::vector<float> recoveries_;
};

// `threshold` names the level as the user set it, e.g. "-32.0 dB"; `band`
// the ducked band, e.g. "below 1.00 kHz" (empty when broadband).
std::string summary_line(const ducking_summary& summary, const std::string& threshold, const std::string& band);
