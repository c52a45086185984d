// The ducking processor as the engine sees it.
#pragma once
#include <cstdint>

// Placeholder record until the processor is built.
struct duck_processor {
    float sample_rate;
    double mix_target;
    float duck_meter;  // deepest gain reduction of the last duck_process, positive dB
};

void duck_init(duck_processor* p, float sample_rate);
void duck_reset(duck_processor* p);
void duck_set_trigger(duck_processor* p, int32_t trigger_on, float trigger_gain_db, float threshold_db);
void duck_set_envelope(duck_processor* p, float attack_ms, float attack_curve, float hold_ms,
                       float release_ms, float release_curve);
void duck_set_band_depths(duck_processor* p, int32_t eq_on, const float levels[3], float depth_db);
void duck_set_mix(duck_processor* p, float amount);
void duck_set_regions(duck_processor* p, int32_t lp_on, int32_t lp_slope, int32_t hp_on,
                      int32_t hp_slope, float lp_cut, float lp_res, float hp_cut, float hp_res);
void duck_process(duck_processor* p, float* left, float* right, const float* trigger_left,
                  const float* trigger_right, int32_t frames, int32_t trigger_live);

// Normalised cutoff 0..1 to Hz, shared with the display texts.
float cutoff_curve(float x);
