// Where and how deep the ducking acts in frequency: the crossover list that
// the region and depth settings call for, and the target depth of each band.
// It needs the settings alone; the processor keeps them in its record.
#pragma once
#include <cstdint>

#include "dsp/crossover_filters.h"

struct band_settings {
    float depth_db[3];  // low, middle, high; <= 0
    int32_t lp_active;
    int32_t hp_active;
    int32_t lp_order;  // Butterworth order
    int32_t hp_order;
    double lp_cut_hz;
    double hp_cut_hz;
    float lp_res;  // 0..1
    float hp_res;
};

// Role of one crossover of a layout; stored with each bank and compared there.
enum band_kind : int32_t {
    kind_hp_cut = 0,   // hp_cut_hz, hp_order
    kind_hp_res = 1,   // 1.5 x hp_cut_hz, order 2
    kind_eq_low = 2,   // 250 Hz, order 2
    kind_eq_high = 3,  // 2500 Hz, order 2
    kind_lp_res = 4,   // lp_cut_hz / 1.5, order 2
    kind_lp_cut = 5,   // lp_cut_hz, lp_order
};

// Butterworth order of each slope index: 12, 24, 36, 48, 96 dB/octave and "BRICK".
constexpr int32_t slope_count = 6;
extern const int32_t slope_orders[slope_count];

// Normalised cutoff 0..1 to Hz: 20 x 1000^x, shared with the display texts.
float cutoff_curve(float x);

// eq_on: levels (dB: low, middle, high) shape the three depths, a level at
// or below -100 dB leaves its part unducked.
void bands_set_depths(band_settings* s, int32_t eq_on, const float levels[3], float depth_db);

// Cutoffs and resonances normalised 0..1, slopes as indexes into
// slope_orders. A cutoff at the end of its range switches the region off.
void bands_set_regions(band_settings* s, int32_t lp_on, int32_t lp_slope, int32_t hp_on, int32_t hp_slope,
                       float lp_cut, float lp_res, float hp_cut, float hp_res);

// The crossovers the settings call for, ascending, one kind each.
void layout_build(const band_settings* s, band_layout* layout /* out */, band_kind kinds[max_crossovers] /* out */);

// Target depth in dB of every band of the bank, lowest first, from the
// bank's target cutoffs and the settings; returns count + 1.
int32_t band_targets(const band_settings* s, const band_bank* bank, const band_kind* kinds /* [count] */,
                     float targets[max_bands] /* out */);
