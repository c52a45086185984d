/*
 * Collects levels, gain reductions and hit depths into a bounded list of bins and turns them into
 * plot_data for write_plot. add creates the bins and, when they become too many, merges neighbours
 * and doubles span_; add_hit and add_depth find their bin from the time since first_s_ and the
 * current span_, so they have to come after add for the same window. data only reads the result.
 */
#include "tools/wump_render/plot_trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// NaN (nothing measured) gives way to any number.
float lower(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float higher(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

}  // namespace

plot_trace::plot_trace(double from_s, double to_s, size_t columns) : from_s_(from_s), to_s_(to_s), columns_(columns) {}

void plot_trace::add(const window_levels& w) {
    // The slack of a billionth of a second keeps a window whose start was rounded on the right
    // side of either limit.
    if (w.start_s < from_s_ - 1e-9 || w.start_s >= to_s_ - 1e-9) return;
    if (first_s_ < 0) first_s_ = w.start_s;
    last_end_s_ = w.start_s + w.seconds;
    // The two gain reductions are not known yet and stay NaN until add_depth fills them.
    const float v[traces] = {w.program_db, w.output_db, w.trigger_db, NAN, NAN};
    // With one column the limit is two bins: the third window makes three, they merge to two with
    // a span of 2, and the fourth goes to 3 / 2 = 1, the half-filled last bin.
    const size_t at = windows_++ / span_;
    if (at == bins_.size()) {
        bin b;
        std::copy(v, v + traces, b.low);
        std::copy(v, v + traces, b.high);
        bins_.push_back(b);
    } else {
        for (int i = 0; i < traces; ++i) {
            bins_.back().low[i] = lower(bins_.back().low[i], v[i]);
            bins_.back().high[i] = higher(bins_.back().high[i], v[i]);
        }
    }
    // Twice the columns at most: then pairs of bins become one.
    if (bins_.size() <= 2 * columns_) return;
    std::vector<bin> merged;
    for (size_t i = 0; i < bins_.size(); i += 2) {
        bin b = bins_[i];
        // With an odd count the last bin has no partner and is kept as it is; later windows go on
        // filling it.
        if (i + 1 < bins_.size()) {
            for (int k = 0; k < traces; ++k) {
                b.low[k] = lower(b.low[k], bins_[i + 1].low[k]);
                b.high[k] = higher(b.high[k], bins_[i + 1].high[k]);
            }
            b.hit_low = lower(b.hit_low, bins_[i + 1].hit_low);
            b.hit_high = higher(b.hit_high, bins_[i + 1].hit_high);
        }
        merged.push_back(b);
    }
    bins_ = std::move(merged);
    // Must go with the merge, since all three add methods divide by it to find a bin.
    span_ *= 2;
}

void plot_trace::add_hit(double start_s, float deepest_db) {
    if (first_s_ < 0 || start_s < first_s_ - 1e-9 || start_s >= to_s_ - 1e-9) return;
    // A hit may begin inside a window, so its position is rounded down: 37 ms after the first
    // start, with 10 ms windows and a span of 2, means window 3 and bin 1.
    const auto at = static_cast<size_t>((start_s - first_s_) / window_seconds + 1e-6) / span_;
    if (at >= bins_.size()) return;
    bins_[at].hit_low = lower(bins_[at].hit_low, deepest_db);
    bins_[at].hit_high = higher(bins_[at].hit_high, deepest_db);
}

void plot_trace::add_depth(double start_s, float depth_db, float band_depth_db) {
    if (first_s_ < 0 || start_s < first_s_ - 1e-9 || start_s >= to_s_ - 1e-9) return;
    // Here the time is a window's own start, so rounding to the nearest absorbs errors either way.
    const auto at = static_cast<size_t>((start_s - first_s_) / window_seconds + 0.5) / span_;
    if (at >= bins_.size()) return;
    bin& b = bins_[at];
    // Reductions arrive as positive dB and are plotted downwards, so a bin's low is the deepest;
    // NaN stays NaN.
    const float v[2] = {-depth_db, -band_depth_db};
    for (int k = 0; k < 2; ++k) {
        b.low[3 + k] = lower(b.low[3 + k], v[k]);
        b.high[3 + k] = higher(b.high[3 + k], v[k]);
    }
}

plot_data plot_trace::data(const std::string& title, double threshold_db, const ducking_summary& summary,
                           const std::string& band) const {
    plot_data d;
    d.title = title;
    d.seconds_per_point = window_seconds * static_cast<double>(span_);
    // first_s_ is -1 while no window was kept, and the axis then starts at 0.
    d.start_seconds = std::max(first_s_, 0.0);
    d.end_seconds = last_end_s_;
    const auto deepest = [](const char* label, float db) {
        char text[96];
        std::snprintf(text, sizeof text, "%s, deepest %.1f dB", label, static_cast<double>(db));
        return std::string(text);
    };
    const std::string whole = summary.measured ? deepest("gain reduction", summary.deepest_db) : "gain reduction";
    // The order must match the traces within a bin, which are copied by index below.
    d.series = {{"program", {}, {}}, {"ducked output", {}, {}}, {"trigger", {}, {}}, {whole, {}, {}}};
    // Where the ducking is confined, the whole signal hardly moves: the
    // band shows what the plug-in did.
    if (!band.empty())
        d.series.push_back({summary.banded ? deepest(("gain reduction " + band).c_str(), summary.band_deepest_db)
                                           : "gain reduction " + band,
                            {}, {}});
    const size_t shown = d.series.size();
    for (const bin& b : bins_) {
        for (size_t k = 0; k < shown; ++k) {
            d.series[k].db.push_back(b.high[k]);
            // Lows are given only once bins hold several windows; their presence makes write_plot
            // draw a band instead of a line.
            if (span_ > 1) d.series[k].low.push_back(b.low[k]);
        }
    }
    if (std::isfinite(threshold_db)) d.lines.push_back({"threshold", static_cast<float>(threshold_db)});
    // Packed into bands, the envelope hides how deep single hits went.
    const bool hits = std::any_of(bins_.begin(), bins_.end(), [](const bin& b) { return !std::isnan(b.hit_high); });
    if (span_ > 1 && hits) {
        d.overview.label = "deepest gain reduction of each hit (dB), the shallowest to the deepest per point";
        for (const bin& b : bins_) {
            d.overview.shallowest.push_back(b.hit_low);
            d.overview.deepest.push_back(b.hit_high);
        }
    }
    return d;
}
