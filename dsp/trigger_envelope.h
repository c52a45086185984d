// The trigger envelope: a detector with a fixed hold-open time, an
// attack/hold/release machine with shaped curves, and a two-stage smoother.
// Its fields live in duck_processor.
#pragma once
#include <cstdint>

struct duck_processor;

enum envelope_state : int32_t {
    env_idle = 0,     // no ducking, value 0
    env_attack = 1,   // rising along the attack curve
    env_full = 2,     // at 1, trigger present
    env_hold = 3,     // at 1, trigger gone, hold counting down
    env_release = 4,  // falling along the release curve
};

// Sets the envelope's fields of a cleared record for the given rate.
void envelope_init(duck_processor* p, float sample_rate);

// Levels in dB; a trigger gain at or below -96 dB switches detection off.
void duck_set_trigger(duck_processor* p, int32_t trigger_on, float trigger_gain_db, float threshold_db);

// Times in ms (0 or less: instantaneous), curves 0..1 (0.5 is linear).
// Running attacks, holds and releases carry on with the new settings.
void duck_set_envelope(duck_processor* p, float attack_ms, float attack_curve, float hold_ms, float release_ms,
                       float release_curve);

// One sample; afterwards p->env_amount is this sample's envelope amount.
// `detect` and `level_linear` are prepared once per block: the level is the
// threshold over the trigger gain, both linear.
void envelope_step(duck_processor* p, bool detect, float level_linear, float trigger_left, float trigger_right);
