// Stereo level meters falling 40 dB/s, and dB peak figures with a one-second hold.
// Updated once per sub-block by the render loop; read back by the meter readouts.
#pragma once
#include <cstdint>

struct peak_meter {
    float sample_rate;
    float level_l;  // linear, never negative
    float level_r;
    // The decay of the last step, kept for the next one of the same length.
    int32_t decay_n;  // 0: none
    float decay_rate;
    float decay;
};

struct peak_hold {
    float sample_rate;
    float held_db;    // the figure shown
    float max_db;     // highest figure offered since the hold started
    float hold_left;  // seconds before the figure may fall
    // The linear peaks the two figures were taken from, each with the
    // figure it gave (0: none known): a lower peak cannot raise either.
    float held_peak = 0.0f, held_peak_db = 0.0f;
    float max_peak = 0.0f, max_peak_db = 0.0f;
    // The display steps last computed for a figure, and the figure (render_figures).
    int32_t shown = 0;  // 1: shown_db and its steps are set
    float shown_db = 0.0f;
    int32_t shown_index = 0, shown_tenths = 0;
};

void peak_meter_init(peak_meter* meter, float rate);
// Lets both levels fall for n frames, then takes peak_l / peak_r if higher.
void peak_meter_step(peak_meter* meter, int32_t n, float peak_l, float peak_r);
void peak_meter_feed(peak_meter* meter, const float* left, const float* right, int32_t n);
// Largest |sample| of both channels together; 0 when n <= 0.
float block_peak(const float* left, const float* right, int32_t n);
// Advances the hold by n frames and offers the figure db.
void peak_hold_update(peak_hold* hold, float db, int32_t n);
// The same with the figure of a linear peak p: 20 log10 p, -1000 dB for silence.
void peak_hold_take(peak_hold* hold, float p, int32_t n);
// Peaks within this range have figures that rise with them (checked for
// every float of it): one at most a figure's own peak needs no logarithm.
constexpr float db_monotone_low = 1.0f / 1024.0f;
constexpr float db_monotone_high = 2.0f;
// Largest |sample| of each channel of a sub-block; NaN never counts.
struct stereo_peak {
    float left, right;
};
stereo_peak channel_peaks(const float* left, const float* right, int32_t n);
// The same peaks of n interleaved 16-bit frames, as their float channels
// (y / 32768) would give them.
stereo_peak frame_peaks(const int16_t* frames /* 2n */, int32_t n);

// One sub-block of a level meter and its dB figure (-1000 dB for silence),
// from the sub-block's samples or from their peaks.
void meter_update(peak_meter* meter, peak_hold* hold, const float* left, const float* right, int32_t n);
void meter_take(peak_meter* meter, peak_hold* hold, stereo_peak peak, int32_t n);
// Channel (lowest bit: 0 left, 1 right) on a -60 dB .. 0 dB scale, in 0 .. 1.
float peak_meter_norm(const peak_meter* meter, int32_t channel);
// A level on that scale.
float level_norm(float level);
