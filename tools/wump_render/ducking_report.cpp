#include "tools/wump_render/ducking_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr float recovered_db = 1.0f;  // a reduction this small counts as recovered
constexpr int hold_windows = 2;       // as the plug-in's detector: a hit lasts 20 ms past the trigger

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

}  // namespace

std::string meters_csv_header() { return "time_s,program_db,trigger_db,output_db,gain_reduction_db\n"; }

std::string meters_csv_line(const window_levels& w) {
    return printed("%.3f", w.start_s) + "," + field(w.program_db) + "," + field(w.trigger_db) + "," +
           field(w.output_db) + "," + field(w.reduction_db) + "\n";
}

void summary_meter::add(const window_levels& w) {
    since_above_ = w.trigger_db >= threshold_db_ ? 0 : since_above_ + 1;
    if (since_above_ == 0) fell_s_ = w.start_s + w.seconds;
    const bool held = since_above_ <= hold_windows;
    if (held && !in_hit_) {
        if (releasing_) s_.cut_short += 1;
        s_.hits += 1;
        in_hit_ = true;
        releasing_ = false;
    } else if (!held && in_hit_) {
        in_hit_ = false;
        releasing_ = true;
    }
    if (!in_hit_ && !releasing_) return;

    const bool measured = !std::isnan(w.reduction_db), band_measured = !std::isnan(w.band_reduction_db);
    if (measured) s_.deepest_db = std::max(s_.deepest_db, w.reduction_db);
    if (band_measured) s_.band_deepest_db = std::max(s_.band_deepest_db, w.band_reduction_db);
    s_.banded = s_.banded || band_measured;
    if (in_hit_) {
        s_.above_seconds += w.seconds;
        if (measured) {
            sum_ += w.reduction_db * w.seconds;
            above_measured_ += w.seconds;
        }
        if (band_measured) {
            band_sum_ += w.band_reduction_db * w.seconds;
            band_measured_ += w.seconds;
        }
    } else if (measured && w.reduction_db < recovered_db) {
        recoveries_.push_back(static_cast<float>(w.start_s + w.seconds / 2 - fell_s_));
        releasing_ = false;
    }
}

ducking_summary summary_meter::result() const {
    ducking_summary s = s_;
    s.mean_db = above_measured_ > 0 ? static_cast<float>(sum_ / above_measured_) : 0.0f;
    s.band_mean_db = band_measured_ > 0 ? static_cast<float>(band_sum_ / band_measured_) : 0.0f;
    s.recovered = static_cast<int>(recoveries_.size());
    if (!recoveries_.empty()) {
        std::vector<float> r = recoveries_;
        std::sort(r.begin(), r.end());
        const size_t m = r.size() / 2;
        s.median_recovery_s = r.size() % 2 ? r[m] : 0.5 * (r[m - 1] + r[m]);
    }
    return s;
}

std::string summary_line(const ducking_summary& s, const std::string& threshold, const std::string& band) {
    if (s.hits == 0) return "the trigger never rose above the threshold (" + threshold + "): no ducking";
    std::string line = "the trigger rose above " + threshold + " " + std::to_string(s.hits) +
                       (s.hits == 1 ? " time (" : " times (") + printed("%.2f s", s.above_seconds) +
                       "); output below the program: deepest " + printed("%.1f dB", s.deepest_db) + ", mean " +
                       printed("%.1f dB", s.mean_db);
    if (s.banded && !band.empty())
        line += "; " + band + ": deepest " + printed("%.1f dB", s.band_deepest_db) + ", mean " +
                printed("%.1f dB", s.band_mean_db);
    if (s.recovered > 0)
        line += "; back within 1 dB " + printed("%.0f ms", s.median_recovery_s * 1000.0) + " after the trigger fell" +
                (s.recovered > 1 ? " (median)" : "");
    if (s.cut_short > 0)
        line += "; " + std::to_string(s.cut_short) + " of " + std::to_string(s.hits) +
                " hits ran into the next before recovering";
    return line;
}
