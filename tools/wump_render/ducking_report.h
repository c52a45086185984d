// What a render tells the user, from the 10 ms windows of its audio: the
// meters as CSV and a one-line summary of the ducking.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tools/wump_render/level_windows.h"

// The CSV's first line, and one line per window.
std::string meters_csv_header();
std::string meters_csv_line(const window_levels& w);

// How the summary measures a render.
struct summary_setup {
    double trigger_db = 0;  // the trigger's own level from which the receiver ducks (threshold less bus gain)
    // Windows each depth is measured over, centred: where the plug-in splits
    // the program into bands, a 10 ms window holds less than a period of low
    // content, and the output's phase differs from the program's.
    int span_windows = 1;
    // Left out of the depths after the program starts from silence: the
    // time the crossovers, the plug-in's and the summary's, take to start up.
    double settle_s = 0;
    bool confined = false;  // the windows carry a ducked band's mean squares
    double band_delay_s = 0;  // how late they follow the audio: the band's figures are taken that much later
};

struct ducking_summary {
    bool trigger_silent = false;   // not one sample above silence
    bool program_silent = false;   // the whole program
    int hits = 0;                  // times the trigger rose to its level (apart by the detector's 20 ms or more)
    double above_seconds = 0;      // from each hit's first sample at or above the level to its last
    bool measured = false;         // some program sounded while the trigger was present
    float deepest_db = 0;          // gain reduction from a hit's start to its recovery
    float mean_db = 0;             // while the trigger was present
    bool band_empty = false;       // the ducked band holds none of the program (40 dB below it or more)
    bool banded = false;           // the same two within the ducked band:
    float band_deepest_db = 0;
    float band_mean_db = 0;
    bool recovery_in_band = false; // recovery measured in the band where the ducking is confined
    int recovered = 0;             // hits after which the reduction fell within 1 dB before the next
    int cut_short = 0;             // hits that ran into the next before that
    double median_recovery_s = 0;  // from the trigger's last sample at its level to within 1 dB
};

// Takes the windows in order. `each_hit`, when given, is told each hit's start
// and its deepest reduction (in the band where that was measured) once known;
// `each_window` every window's reduction as the summary measures it, over
// its span, and within the band (NaN where there is no figure).
class summary_meter {
public:
    explicit summary_meter(const summary_setup& setup,
                           std::function<void(double start_s, float deepest_db)> each_hit = nullptr,
                           std::function<void(double start_s, float depth_db, float band_depth_db)> each_window = nullptr);
    void add(const window_levels& w);
    void finish();  // after the last window
    ducking_summary result() const;

private:
    void take(size_t i);  // the window at i of pending_, with its span around it
    bool depths_at(size_t i, float* depth, float* band_depth) const;
    void end_hit();
    void report_hit();

    summary_setup setup_;
    std::function<void(double, float)> each_hit_;
    std::function<void(double, float, float)> each_window_;
    bool hit_open_ = false;  // a hit whose depth is not yet reported
    float hit_deepest_db_ = NAN;
    std::deque<window_levels> pending_;
    size_t next_ = 0;
    size_t band_lag_ = 0;  // windows the band's mean squares are late by
    bool in_hit_ = false, releasing_ = false;
    bool program_sounding_ = false;
    double hit_from_s_ = 0, last_to_s_ = 0, settled_s_ = 0;
    float trigger_peak_db_ = -HUGE_VALF;
    bool any_program_ = false;
    ducking_summary s_;
    double sum_ = 0, band_sum_ = 0, above_measured_ = 0, band_measured_ = 0;
    bool band_content_ = false;
    std::vector<float> recoveries_;
};

// `threshold` names the level as the user set it, e.g. "-32.0 dB"; `band`
// the ducked band, e.g. "below 1.00 kHz" (empty when broadband).
std::string summary_line(const ducking_summary& summary, const std::string& threshold, const std::string& band);
