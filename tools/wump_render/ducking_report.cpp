/*
 * Turns measured windows into CSV lines and into a summary of how far, and for how long, the
 * trigger ducked the program. summary_meter::add() holds windows back until the later ones they
 * need have come, then take() runs them in order through the stages of a hit: trigger present,
 * release, recovery. finish() must follow the last add(), as it takes the windows still held and
 * closes an open hit. After that result() works out means and the median, and summary_line() puts
 * them into words.
 */
#include "tools/wump_render/ducking_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr float recovered_db = 1.0f;    // a reduction this small counts as recovered
constexpr double gate_s = 0.02;         // as the plug-in's detector: one sample at the level keeps it present 20 ms
constexpr double silent_energy = 1e-9;  // mean square of a program at -90 dBFS RMS
constexpr double floor_energy = 1e-12;  // an output at -120 dBFS stands for silence
constexpr double empty_band = 1e-4;     // a band 40 dB below the whole program holds nothing of it

std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A level with two decimals, blank where there is none to give.
std::string field(float db) {
    if (std::isnan(db)) return "";
    if (std::isinf(db)) return db < 0 ? "-inf" : "inf";
    return printed("%.2f", db);
}

// Both arguments are mean squares, hence the factor 10: a program of 0.04 against an output of
// 0.01 gives 6.02 dB, positive because the output is lower. The floor keeps a silent output
// finite. Callers rule out a silent program first, so the logarithm never sees zero.
float reduction(double program, double output) {
    return static_cast<float>(10.0 * std::log10(program / std::max(output, floor_energy)));
}

}  // namespace

std::string meters_csv_header() { return "time_s,program_db,trigger_db,output_db,gain_reduction_db\n"; }

std::string meters_csv_line(const window_levels& w) {
    return printed("%.3f", w.start_s) + "," + field(w.program_db) + "," + field(w.trigger_db) + "," +
           field(w.output_db) + "," + field(w.reduction_db) + "\n";
}

summary_meter::summary_meter(const summary_setup& setup, std::function<void(double, float)> each_hit,
                             std::function<void(double, float, float)> each_window)
    : setup_(setup), each_hit_(std::move(each_hit)), each_window_(std::move(each_window)) {
    // Setting the lowest bit makes the span odd, so that it has a centre window: 4 becomes 5, and
    // 0 becomes 1.
    setup_.span_windows = std::max(1, setup_.span_windows | 1);
    // Rounded to whole windows: a delay of 2.4 windows gives a lag of 2, and take() subtracts the
    // other 0.4 from the recovery time.
    band_lag_ = static_cast<size_t>(std::lround(std::max(0.0, setup_.band_delay_s) / window_seconds));
}

void summary_meter::add(const window_levels& w) {
    // Each window is taken once the half span after it has come, and the
    // band's windows that follow the audio late.
    const size_t half = static_cast<size_t>(setup_.span_windows / 2);
    // With a half span of 2 and a lag of 3, window 0 is taken when window 5 arrives.
    pending_.push_back(w);
    while (next_ < pending_.size() && pending_.size() - 1 - next_ >= half + band_lag_) take(next_++);
    // Keeps half a span of windows already taken, because the next window's span reaches back over
    // them. The index moves down with each one dropped, so it still points at the same window.
    while (next_ > half) {
        pending_.pop_front();
        --next_;
    }
}

// The last windows lack the later ones a full span needs, so depths_at() averages over what is
// there.
void summary_meter::finish() {
    while (next_ < pending_.size()) take(next_++);
    if (in_hit_) end_hit();
    report_hit();
}

// Clearing the flag gives each hit at most one report. A hit with no measured window is dropped
// without one.
void summary_meter::report_hit() {
    if (hit_open_ && each_hit_ && !std::isnan(hit_deepest_db_)) each_hit_(hit_from_s_, hit_deepest_db_);
    hit_open_ = false;
}

// Ends the trigger's part of the hit only. The hit stays open for its report, since its depth may
// still grow during the release. The time above the threshold runs to the last sample at the level
// and leaves out the 20 ms gate.
void summary_meter::end_hit() {
    s_.above_seconds += last_to_s_ - hit_from_s_;
    in_hit_ = false;
    releasing_ = true;
}

// Averages energy over the span, each window weighted by its length, and compares the averages.
// False leaves both depths as they were. True can still leave band_depth untouched, when the band
// holds too little of the program, so callers start both at NAN.
bool summary_meter::depths_at(size_t i, float* depth, float* band_depth) const {
    // The depths over the span centred on this window, once the filters have settled.
    const window_levels& w = pending_[i];
    const size_t half = static_cast<size_t>(setup_.span_windows / 2);
    // The whole span must lie after the settling time, not just its centre. The 1e-9 absorbs
    // rounding in the window times.
    if (setup_.settle_s > 0 && w.start_s - static_cast<double>(half) * window_seconds < settled_s_ - 1e-9) return false;
    double seconds = 0, p = 0, o = 0, band_seconds = 0, pb = 0, ob = 0;
    // The index is unsigned, so the start is tested before subtracting: near the beginning i -
    // half would wrap around.
    for (size_t k = i >= half ? i - half : 0; k < pending_.size() && k <= i + half; ++k) {
        const window_levels& x = pending_[k];
        seconds += x.seconds;
        p += x.program_ms * x.seconds;
        o += x.output_ms * x.seconds;
    }
    // The band's, as many windows later as its filters are late.
    for (size_t k = i + band_lag_ >= half ? i + band_lag_ - half : 0; k < pending_.size() && k <= i + band_lag_ + half;
         ++k) {
        const window_levels& x = pending_[k];
        band_seconds += x.seconds;
        pb += x.program_band_ms * x.seconds;
        ob += x.output_band_ms * x.seconds;
    }
    if (!(seconds > 0) || p / seconds < silent_energy) return false;
    *depth = reduction(p / seconds, o / seconds);
    // The band must hold enough in proportion and in itself: for a program mean square of 0.01 it
    // needs at least 1e-6, and never less than silent_energy.
    const bool in_band = setup_.confined && band_seconds > 0 && pb / band_seconds >= p / seconds * empty_band &&
                         pb / band_seconds >= silent_energy;
    if (in_band) *band_depth = reduction(pb / band_seconds, ob / band_seconds);
    return true;
}

// Takes one window through the hit logic, then the measurement. The order matters: a new hit must
// first settle the one before it, and the depth has to be credited to the hit that is open by
// then.
void summary_meter::take(size_t i) {
    const window_levels& w = pending_[i];
    trigger_peak_db_ = std::max(trigger_peak_db_, w.trigger_db);

    // The program starting from silence sets the crossovers ringing.
    const bool sounding = w.program_ms >= silent_energy;
    // Each start from silence restarts the settling time, not only the first.
    if (sounding && !program_sounding_) settled_s_ = w.start_s + setup_.settle_s;
    program_sounding_ = sounding;
    any_program_ = any_program_ || sounding;

    // Hits from the trigger's own samples: apart by the detector's hold-open time.
    if (!std::isnan(w.trigger_from_s)) {
        // With the last sample at the level at 1.000 s, one at 1.015 s continues the hit and one
        // at 1.030 s starts another.
        if (in_hit_ && w.trigger_from_s - last_to_s_ < gate_s) {
            last_to_s_ = w.trigger_to_s;
        } else {
            if (in_hit_) end_hit();
            // Still releasing here means the earlier hit had not recovered. This has to follow
            // end_hit(), which sets that state for a hit whose gate ran out within this same
            // window.
            if (releasing_ && sounding) s_.cut_short += 1;
            report_hit();
            hit_open_ = true;
            hit_deepest_db_ = NAN;
            s_.hits += 1;
            in_hit_ = true;
            releasing_ = false;
            hit_from_s_ = w.trigger_from_s;
            last_to_s_ = w.trigger_to_s;
        }
    }
    // Noted before the hit may end below, so the window in which it ends still counts as trigger
    // time.
    const bool present = in_hit_;
    if (in_hit_ && w.start_s + w.seconds >= last_to_s_ + gate_s) end_hit();
    // A release into silence has nothing to recover: it ends unmeasured.
    if (!present && releasing_ && !sounding) {
        releasing_ = false;
        report_hit();
    }
    float depth = NAN, band_depth = NAN;
    const bool measured = depths_at(i, &depth, &band_depth);
    // Told of every window taken, with NAN where nothing could be measured.
    if (each_window_) each_window_(w.start_s, depth, band_depth);
    if ((!present && !releasing_) || !measured) return;
    const bool in_band = !std::isnan(band_depth);
    s_.measured = s_.measured || present;
    s_.deepest_db = std::max(s_.deepest_db, depth);
    // For a confined setup the band's depth decides where there is one, as the whole program would
    // understate it.
    const float shown = in_band ? band_depth : depth;
    hit_deepest_db_ = std::isnan(hit_deepest_db_) ? shown : std::max(hit_deepest_db_, shown);
    if (in_band) {
        // The first band depth is taken as it is, so a band that only got louder keeps its
        // negative value.
        s_.band_deepest_db = band_content_ ? std::max(s_.band_deepest_db, band_depth) : band_depth;
        band_content_ = true;
    }
    // The means cover only windows with the trigger present. Windows of the release can deepen the
    // hit but serve otherwise to find the recovery, timed from the last sample at the level to the
    // window's middle: a window of 0.01 s from 1.50 s after a trigger that fell at 1.20 s gives
    // 0.305 s.
    if (present) {
        sum_ += depth * w.seconds;
        above_measured_ += w.seconds;
        if (in_band) {
            band_sum_ += band_depth * w.seconds;
            band_measured_ += w.seconds;
        }
    } else if ((in_band ? band_depth : depth) < recovered_db) {
        // What the whole windows of lag leave of the band's delay.
        const double late = in_band ? setup_.band_delay_s - static_cast<double>(band_lag_) * window_seconds : 0.0;
        // A hit that never took 1 dB off has nothing to come back from.
        if (hit_deepest_db_ >= recovered_db)
            recoveries_.push_back(static_cast<float>(std::max(0.0, w.start_s + w.seconds / 2 - late - last_to_s_)));
        // The release ends even when no recovery time was kept, so the next hit does not count
        // this one as cut short.
        releasing_ = false;
        report_hit();
    }
}

// Works on a copy and changes nothing in the meter.
ducking_summary summary_meter::result() const {
    ducking_summary s = s_;
    // Only a peak of minus infinity, or one that is not a number, counts as silent; a very faint
    // trigger does not.
    s.trigger_silent = !(trigger_peak_db_ > -HUGE_VALF);
    s.program_silent = !any_program_;
    s.mean_db = above_measured_ > 0 ? static_cast<float>(sum_ / above_measured_) : 0.0f;
    s.banded = band_content_;
    s.band_empty = setup_.confined && s.measured && !band_content_;
    s.band_mean_db = band_measured_ > 0 ? static_cast<float>(band_sum_ / band_measured_) : 0.0f;
    s.recovery_in_band = band_content_;
    s.recovered = static_cast<int>(recoveries_.size());
    if (!recoveries_.empty()) {
        std::vector<float> r = recoveries_;
        std::sort(r.begin(), r.end());
        const size_t m = r.size() / 2;
        // An even count takes the mean of the middle two: 0.1, 0.2, 0.4 and 0.5 s give 0.3 s.
        s.median_recovery_s = r.size() % 2 ? r[m] : 0.5 * (r[m - 1] + r[m]);
    }
    return s;
}

// The early returns go from the broadest reason to the narrowest, so the depth figures are printed
// only when something was measured. An empty band name leaves out the band's clauses.
std::string summary_line(const ducking_summary& s, const std::string& threshold, const std::string& band) {
    if (s.trigger_silent) return "the trigger is silent: no ducking";
    if (s.hits == 0) return "the trigger never rose above the threshold (" + threshold + "): no ducking";
    std::string line = "the trigger rose above " + threshold + " " + std::to_string(s.hits) +
                       (s.hits == 1 ? " time (" : " times (") + printed("%.2f s", s.above_seconds) + ")";
    if (s.program_silent) return line + "; the program is silent: nothing to duck";
    if (!s.measured) return line + "; the program is silent while the trigger is there: no ducking to measure";
    line += "; output below the program: deepest " + printed("%.1f dB", s.deepest_db) + ", mean " +
            printed("%.1f dB", s.mean_db);
    if (!band.empty() && s.band_empty) line += "; " + band + ": none of the program, no depth to give";
    if (!band.empty() && s.banded)
        line += "; " + band + ": deepest " + printed("%.1f dB", s.band_deepest_db) + ", mean " +
                printed("%.1f dB", s.band_mean_db);
    if (s.recovered > 0)
        line += "; back within 1 dB" + (s.recovery_in_band && !band.empty() ? " " + band : std::string()) + " " +
                printed("%.0f ms", s.median_recovery_s * 1000.0) + " after the trigger fell" +
                (s.recovered > 1 ? " (median)" : "");
    if (s.cut_short > 0)
        line += "; " + std::to_string(s.cut_short) + " of " + std::to_string(s.hits) +
                " hits ran into the next before recovering";
    return line;
}
