/*
 * Adds up peaks, energies and trigger positions frame by frame and hands each filled window to a
 * callback. add() may fill part of a window or several, since the running tallies live in the
 * state between calls, and finish() hands over what is left. When a band is set, program and
 * output also pass through one shared filter cascade, so whatever the filters do to level is done
 * to both and drops out of their ratio.
 */
#include "tools/wump_render/level_windows.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;
constexpr double silent_energy = 1e-9;  // mean square of a program at -90 dBFS RMS
constexpr double floor_energy = 1e-12;  // an output at -120 dBFS stands for silence

// A Butterworth section (RBJ's cookbook), in transposed direct form II, run on
// four signals at once: the program's two channels and the output's, which
// share one design.
typedef double lanes __attribute__((vector_size(4 * sizeof(double))));
struct biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    lanes z1 = {}, z2 = {};
    __attribute__((always_inline)) void run(lanes& x) {
        const lanes y = b0 * x + z1;
        // z1 needs the old z2, so it is updated first. Both need the input, so x is overwritten
        // last, with the output that feeds the next section.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        x = y;
    }
};

// The edge is held to 0.45 of the rate, 21.6 kHz at 48 kHz, to stay below half the rate. Dividing
// by a0 here lets run() do without that coefficient.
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

// Butterworth edges of the 16th order, 96 dB an octave, for program and output
// alike: steeper than any split but the plug-in's brick-wall one, so that
// content just outside the band, barely ducked, stays out of the band's
// figures.
constexpr int band_order = 16;

std::vector<biquad> band_filter(const ducked_band& band, double rate) {
    std::vector<biquad> f;
    // Each pass gives one pole pair per edge, with its own Q: about 0.50 at k = 1, rising to 5.10
    // at k = 8. A band closed on both sides therefore has 16 sections, and a broadband one none.
    for (int k = 1; k <= band_order / 2; ++k) {
        const double q = 1.0 / (2.0 * std::cos((2.0 * k - 1.0) * pi / (2.0 * band_order)));
        if (band.low_hz > 0) f.push_back(section(true, band.low_hz, q, rate));
        if (band.high_hz > 0) f.push_back(section(false, band.high_hz, q, rate));
    }
    return f;
}

// The section's complex gain at w radians per sample.
std::complex<double> response(const biquad& f, double w) {
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    return (f.b0 + f.b1 * z1 + f.b2 * z2) / (1.0 + f.a1 * z1 + f.a2 * z2);
}

// What the plug-in's 16-bit input makes of a sample above full scale.
double held(float x) { return std::clamp(static_cast<double>(x), -1.0, 32767.0 / 32768.0); }

float db_of_peak(float peak) { return peak > 0.0f ? 20.0f * std::log10(peak) : -HUGE_VALF; }

// Positive when the output is the quieter: mean squares of 0.01 and 0.0025 give 6.02 dB. The floor
// keeps a silent output finite, so 0.01 against 0 gives 100 dB.
float reduction(double program, double output) {
    if (program < silent_energy) return NAN;
    return static_cast<float>(10.0 * std::log10(program / std::max(output, floor_energy)));
}

}  // namespace

double band_delay_seconds(const ducked_band& band, double rate) {
    if (!band.confined()) return 0.0;
    // The delay varies with frequency, so one point inside the band stands for it: 200 Hz for a
    // band from 100 to 400 Hz, half the edge when only the top is set, twice the edge when only
    // the bottom is.
    const double hz = band.low_hz > 0 && band.high_hz > 0 ? std::sqrt(band.low_hz * band.high_hz)
                      : band.high_hz > 0                  ? band.high_hz / 2.0
                                                          : std::min(2.0 * band.low_hz, 0.4 * rate);
    const double w = 2.0 * pi * hz / rate, dw = 1e-4 * w;
    double samples = 0.0;
    // Group delay is minus the slope of the phase, taken here as a central difference. The
    // argument of the ratio gives the small phase step directly, free of the jumps that
    // subtracting two wrapped phases could have. Delays of sections in series add.
    for (const biquad& f : band_filter(band, rate)) samples -= std::arg(response(f, w + dw) / response(f, w - dw)) / (2.0 * dw);
    return samples / rate;
}

struct level_windows::state {
    double rate;
    int64_t size;  // frames per window
    float trigger_level;
    std::function<void(const window_levels&)> each;
    bool banded;
    std::vector<biquad> band;
    int64_t index = 0, filled = 0;
    float program_peak = 0, trigger_peak = 0, output_peak = 0;
    int64_t trigger_from = -1, trigger_to = -1;  // frames of the window
    double program_energy = 0, output_energy = 0, program_band_energy = 0, output_band_energy = 0;

    void emit() {
        // Audio that ends exactly on a window boundary leaves nothing for finish() to hand over.
        if (filled == 0) return;
        window_levels w;
        // Times come from frame counts, not from adding up 10 ms steps, so they stay exact where
        // the window is rounded: at 11025 Hz it is 110 frames.
        w.start_s = static_cast<double>(index * size) / rate;
        w.seconds = static_cast<double>(filled) / rate;
        w.program_db = db_of_peak(program_peak);
        w.trigger_db = db_of_peak(trigger_peak);
        w.output_db = db_of_peak(output_peak);
        // Both channels are summed into each energy, hence two samples a frame.
        const double n = 2.0 * static_cast<double>(filled);
        w.program_ms = program_energy / n;
        w.output_ms = output_energy / n;
        w.program_band_ms = program_band_energy / n;
        w.output_band_ms = output_band_energy / n;
        w.reduction_db = reduction(w.program_ms, w.output_ms);
        w.band_reduction_db = banded ? reduction(w.program_band_ms, w.output_band_ms) : NAN;
        if (trigger_from >= 0) {
            w.trigger_from_s = static_cast<double>(index * size + trigger_from) / rate;
            // The end of the sample, not its start: at 48 kHz, frame 479 of the first window ends
            // at 0.010 s, where the next window begins, so a trigger held across the boundary
            // shows no gap.
            w.trigger_to_s = static_cast<double>(index * size + trigger_to + 1) / rate;
        }
        each(w);
        ++index;
        filled = 0;
        // Only the tallies restart. The filters keep their memory, because the audio runs on into
        // the next window.
        trigger_from = trigger_to = -1;
        program_peak = trigger_peak = output_peak = 0;
        program_energy = output_energy = program_band_energy = output_band_energy = 0;
    }
};

level_windows::level_windows(double rate, ducked_band band, double trigger_level,
                             std::function<void(const window_levels&)> each)
    : s_(new state{rate, std::max<int64_t>(1, std::llround(rate * window_seconds)), static_cast<float>(trigger_level),
                   std::move(each), band.confined(), band_filter(band, rate)}) {}

level_windows::~level_windows() { delete s_; }

void level_windows::add(const aligned_block& b) {
    state& s = *s_;
    for (int64_t i = 0; i < b.frames; ++i) {
        // The energies take the program held to full scale, the peak below takes it as it came: a
        // sample of 1.5 shows a peak of +3.5 dB but adds only 1 to the energy.
        const double p[2] = {held(b.program_l[i]), held(b.program_r[i])}, o[2] = {b.output_l[i], b.output_r[i]};
        s.program_peak = std::max({s.program_peak, std::fabs(b.program_l[i]), std::fabs(b.program_r[i])});
        // As the plug-in's detector compares: the louder side, in single precision.
        const float t = std::max(std::fabs(b.trigger_l[i]), std::fabs(b.trigger_r[i]));
        s.trigger_peak = std::max(s.trigger_peak, t);
        if (t >= s.trigger_level) {
            if (s.trigger_from < 0) s.trigger_from = s.filled;
            s.trigger_to = s.filled;
        }
        s.output_peak = std::max({s.output_peak, std::fabs(b.output_l[i]), std::fabs(b.output_r[i])});
        s.program_energy += p[0] * p[0] + p[1] * p[1];
        s.output_energy += o[0] * o[0] + o[1] * o[1];
        if (s.banded) {
            // Program in the first two lanes, output in the last two; the sums below rely on this
            // order.
            lanes x = {p[0], p[1], o[0], o[1]};
            for (biquad& f : s.band) f.run(x);
            s.program_band_energy += x[0] * x[0] + x[1] * x[1];
            s.output_band_energy += x[2] * x[2] + x[3] * x[3];
        }
        if (++s.filled == s.size) s.emit();
    }
}

void level_windows::finish() { s_->emit(); }
