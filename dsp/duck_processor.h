// The ducking processor as the engine sees it: trigger envelope, per-band
// ducking gain through one of two crossover banks, and the crossfade from
// one bank to the other when the crossover layout changes.
#pragma once
#include <cstdint>

#include "dsp/band_layout.h"
#include "dsp/block_size.h"
#include "dsp/crossover_filters.h"
#include "dsp/trigger_envelope.h"

// Smoothed ducking depth of one band.
struct band_gain {
    double current_db;  // <= 0
    double target_db;   // from band_targets
    double coef;        // 10 ms smoothing
};

// Fixed size, no pointers: embedded in the engine's instance record.
struct duck_processor {
    float sample_rate;         // Hz, shared by the whole processor
    trigger_envelope envelope;  // when it ducks
    band_settings bands;        // where and how deep

    // Banks and the switch between them.
    band_bank banks[2];
    band_kind bank_kinds[2][max_crossovers];
    band_gain band_gains[2][max_bands];
    int32_t active_bank;   // 0 or 1
    int32_t pending_bank;  // being faded in, or -1
    int32_t relayout;      // a request arrived during the crossfade
    int64_t fade_delay_frames;  // before the crossfade starts
    int64_t fade_pos;           // crossfade frames done, of fade_frames
    int64_t fade_frames;
    double mix;  // wet amount 0..1
    double mix_target;
    double mix_coef;
    float duck_meter;  // deepest gain reduction of the last duck_process, positive dB
    int32_t untouched;  // the last duck_process left every sample as it was
    int32_t targets_stale;  // band settings changed since the banks' targets were last refreshed
    // The last weight taken without a crossover and the last meter figure,
    // with the inputs they were taken at, for the calls that follow: the
    // same inputs give the same figures. Zero matches no ducked frame.
    double last_g, last_w;
    float last_w_m;
    float last_minimum, last_reduction, last_reduction_m;
};

void duck_init(duck_processor* p, float sample_rate);

// Commits any pending bank and redesigns the running one from the current
// settings, with no glide, crossfade or wet-amount ramp.
void duck_reset(duck_processor* p);

// Wet amount 0..1.
void duck_set_mix(duck_processor* p, float amount);

// The envelope settings of trigger_envelope.h.
void duck_set_trigger(duck_processor* p, int32_t trigger_on, float trigger_gain_db, float threshold_db);
void duck_set_envelope(duck_processor* p, float attack_ms, float attack_curve, float hold_ms, float release_ms,
                       float release_curve);

// The band settings of band_layout.h, followed by a layout request.
void duck_set_band_depths(duck_processor* p, int32_t eq_on, const float levels[3], float depth_db);
void duck_set_regions(duck_processor* p, int32_t lp_on, int32_t lp_slope, int32_t hp_on, int32_t hp_slope,
                      float lp_cut, float lp_res, float hp_cut, float hp_res);

// Processes up to 128 frames in place; frames beyond are left untouched.
// trigger_live: the trigger arrays carry a signal. Sets duck_meter and
// untouched.
void duck_process(duck_processor* p, float* left, float* right, const float* trigger_left,
                  const float* trigger_right, int32_t frames, int32_t trigger_live);

// Follows a settings change: glides the running (or waiting) bank when the
// crossovers keep their shape and kinds, otherwise designs the other bank
// and switches to it.
void layout_request(duck_processor* p);

// Designs bank b from the layout; its band gains start at their targets.
void bank_configure(duck_processor* p, int32_t b, const band_layout* layout, const band_kind* kinds);
