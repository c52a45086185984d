#include "tools/wump_render/level_windows.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;
constexpr double silent_energy = 1e-9;  // mean square of a program at -90 dBFS RMS
constexpr double floor_energy = 1e-12;  // an output at -120 dBFS stands for silence

// A Butterworth section (RBJ's cookbook), in direct form I per channel.
struct biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
    double run(int c, double x) {
        const double y = b0 * x + b1 * x1[c] + b2 * x2[c] - a1 * y1[c] - a2 * y2[c];
        x2[c] = x1[c];
        x1[c] = x;
        y2[c] = y1[c];
        y1[c] = y;
        return y;
    }
};

biquad section(bool high, double hz, double q, double rate) {
    const double w = 2.0 * pi * std::min(hz, 0.45 * rate) / rate, alpha = std::sin(w) / (2.0 * q), c = std::cos(w);
    const double a0 = 1.0 + alpha;
    biquad f;
    f.b1 = (high ? -(1.0 + c) : 1.0 - c) / a0;
    f.b0 = f.b2 = (high ? (1.0 + c) : 1.0 - c) / 2.0 / a0;
    f.a1 = -2.0 * c / a0;
    f.a2 = (1.0 - alpha) / a0;
    return f;
}

// Fourth-order Butterworth edges, the same for program and output.
std::vector<biquad> band_filter(const ducked_band& band, double rate) {
    std::vector<biquad> f;
    for (double q : {0.5411961, 1.3065630}) {
        if (band.low_hz > 0) f.push_back(section(true, band.low_hz, q, rate));
        if (band.high_hz > 0) f.push_back(section(false, band.high_hz, q, rate));
    }
    return f;
}

float db_of_peak(float peak) { return peak > 0.0f ? 20.0f * std::log10(peak) : -HUGE_VALF; }

float reduction(double program, double output) {
    if (program < silent_energy) return NAN;
    return static_cast<float>(10.0 * std::log10(program / std::max(output, floor_energy)));
}

}  // namespace

struct level_windows::state {
    double rate;
    int64_t size;  // frames per window
    std::function<void(const window_levels&)> each;
    bool banded;
    std::vector<biquad> program_band, output_band;
    int64_t index = 0, filled = 0;
    float program_peak = 0, trigger_peak = 0, output_peak = 0;
    double program_energy = 0, output_energy = 0, program_band_energy = 0, output_band_energy = 0;

    void emit() {
        if (filled == 0) return;
        window_levels w;
        w.start_s = static_cast<double>(index * size) / rate;
        w.seconds = static_cast<double>(filled) / rate;
        w.program_db = db_of_peak(program_peak);
        w.trigger_db = db_of_peak(trigger_peak);
        w.output_db = db_of_peak(output_peak);
        const double n = 2.0 * static_cast<double>(filled);
        w.reduction_db = reduction(program_energy / n, output_energy / n);
        w.band_reduction_db = banded ? reduction(program_band_energy / n, output_band_energy / n) : NAN;
        each(w);
        ++index;
        filled = 0;
        program_peak = trigger_peak = output_peak = 0;
        program_energy = output_energy = program_band_energy = output_band_energy = 0;
    }
};

level_windows::level_windows(double rate, ducked_band band, std::function<void(const window_levels&)> each)
    : s_(new state{rate, std::max<int64_t>(1, std::llround(rate * window_seconds)), std::move(each), band.confined(),
                   band_filter(band, rate), band_filter(band, rate)}) {}

level_windows::~level_windows() { delete s_; }

void level_windows::add(const aligned_block& b) {
    state& s = *s_;
    for (int64_t i = 0; i < b.frames; ++i) {
        const double p[2] = {b.program_l[i], b.program_r[i]}, o[2] = {b.output_l[i], b.output_r[i]};
        s.program_peak = std::max({s.program_peak, std::fabs(b.program_l[i]), std::fabs(b.program_r[i])});
        s.trigger_peak = std::max({s.trigger_peak, std::fabs(b.trigger_l[i]), std::fabs(b.trigger_r[i])});
        s.output_peak = std::max({s.output_peak, std::fabs(b.output_l[i]), std::fabs(b.output_r[i])});
        for (int c = 0; c < 2; ++c) {
            s.program_energy += p[c] * p[c];
            s.output_energy += o[c] * o[c];
            if (!s.banded) continue;
            double pb = p[c], ob = o[c];
            for (biquad& f : s.program_band) pb = f.run(c, pb);
            for (biquad& f : s.output_band) ob = f.run(c, ob);
            s.program_band_energy += pb * pb;
            s.output_band_energy += ob * ob;
        }
        if (++s.filled == s.size) s.emit();
    }
}

void level_windows::finish() { s_->emit(); }
