/*
 * Condenses a stream of level windows into a bounded list of bins and turns them into plot data. A
 * window joins the newest bin or opens the next, and when the list outgrows twice the column
 * count, neighbouring bins merge and the span doubles. Hits are filed by time into bins that
 * already exist, so a hit must come after its window.
 */
#include "tools/wump_render/plot_trace.h"

#include <algorithm>
#include <cmath>

namespace {

// NaN (nothing measured) gives way to any number.
float lower(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float higher(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

}  // namespace

plot_trace::plot_trace(double from_s, double to_s, size_t columns) : from_s_(from_s), to_s_(to_s), columns_(columns) {}

void plot_trace::add(const window_levels& w) {
    if (w.start_s < from_s_ - 1e-9 || w.start_s >= to_s_ - 1e-9) return;
    if (first_s_ < 0) first_s_ = w.start_s;
    // Reduction is negated so that deeper ducking lies lower on the plot, which makes high[3] the
    // shallowest reduction of a bin and low[3] the deepest.
    const float v[4] = {w.program_db, w.output_db, w.trigger_db, -w.reduction_db};
    const size_t at = windows_++ / span_;
    if (at == bins_.size()) {
        bin b;
        std::copy(v, v + 4, b.low);
        std::copy(v, v + 4, b.high);
        bins_.push_back(b);
    } else {
        for (int i = 0; i < 4; ++i) {
            bins_.back().low[i] = lower(bins_.back().low[i], v[i]);
            bins_.back().high[i] = higher(bins_.back().high[i], v[i]);
        }
    }
    // Twice the columns at most: then pairs of bins become one.
    if (bins_.size() <= 2 * columns_) return;
    std::vector<bin> merged;
    // With 4 columns the ninth bin sets off the merge into five. The odd last bin is copied
    // unpaired and goes on filling: the next window, number 9, gives index 9 / 2 = 4 at the new
    // span.
    for (size_t i = 0; i < bins_.size(); i += 2) {
        bin b = bins_[i];
        if (i + 1 < bins_.size()) {
            for (int k = 0; k < 4; ++k) {
                b.low[k] = lower(b.low[k], bins_[i + 1].low[k]);
                b.high[k] = higher(b.high[k], bins_[i + 1].high[k]);
            }
            b.hit_low = lower(b.hit_low, bins_[i + 1].hit_low);
            b.hit_high = higher(b.hit_high, bins_[i + 1].hit_high);
        }
        merged.push_back(b);
    }
    bins_ = std::move(merged);
    span_ *= 2;
}

void plot_trace::add_hit(double start_s, float deepest_db) {
    if (first_s_ < 0 || start_s < first_s_ - 1e-9 || start_s >= to_s_ - 1e-9) return;
    // The small addend keeps a start that rounds just below a window's edge in that window. At
    // span 4, a hit 0.25 s after the first window is window 25 and goes to bin 6.
    const auto at = static_cast<size_t>((start_s - first_s_) / window_seconds + 1e-6) / span_;
    if (at >= bins_.size()) return;
    bins_[at].hit_low = lower(bins_[at].hit_low, deepest_db);
    bins_[at].hit_high = higher(bins_[at].hit_high, deepest_db);
}

plot_data plot_trace::data(const std::string& title, double threshold_db) const {
    plot_data d;
    d.title = title;
    d.seconds_per_point = window_seconds * static_cast<double>(span_);
    d.start_seconds = std::max(first_s_, 0.0);
    d.series = {{"program", {}, {}}, {"ducked output", {}, {}}, {"trigger", {}, {}}, {"gain reduction", {}, {}}};
    for (const bin& b : bins_) {
        for (int k = 0; k < 4; ++k) {
            d.series[k].db.push_back(b.high[k]);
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
