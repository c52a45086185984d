// The trigger envelope: a detector with a fixed hold-open time, an
// attack/hold/release machine with shaped curves, and a two-stage smoother.
// The processor embeds its record.
#pragma once
#include <cstdint>

enum envelope_state : int32_t {
    env_idle = 0,     // no ducking, value 0
    env_attack = 1,   // rising along the attack curve
    env_full = 2,     // at 1, trigger present
    env_hold = 3,     // at 1, trigger gone, hold counting down
    env_release = 4,  // falling along the release curve
};

struct trigger_envelope {
    float sample_rate;          // Hz
    float threshold_linear;     // 1.0 is full scale
    float trigger_gain_linear;  // 0 means the trigger is off
    int32_t trigger_on;
    double attack_step;  // phase per frame, 0 = instantaneous
    double release_step;
    double attack_exp;
    double release_exp;
    int64_t hold_frames;
    int64_t gate_frames;  // the detector's hold-open time
    double smooth_coef;
    // Running state from here on.
    int64_t frames_since_trigger;  // since the trigger last reached the level, up to gate_frames
    envelope_state state;
    double value;   // shaped, before smoothing
    double phase;   // 0..1 through the attack or release
    double smooth;  // first smoothing stage
    double amount;  // second stage: the envelope amount
    int64_t hold_frames_left;
};

// Sets up a cleared record for the given rate.
void envelope_init(trigger_envelope* env, float sample_rate);

// Levels in dB; a trigger gain at or below -96 dB switches detection off.
void envelope_set_trigger(trigger_envelope* env, int32_t trigger_on, float trigger_gain_db, float threshold_db);

// Times in ms (0 or less: instantaneous), curves 0..1 (0.5 is linear).
// Running attacks, holds and releases carry on with the new settings.
void envelope_set_times(trigger_envelope* env, float attack_ms, float attack_curve, float hold_ms, float release_ms,
                        float release_curve);

// One sample; afterwards env->amount is this sample's envelope amount.
// `detect` and `level_linear` are prepared once per block: the level is the
// threshold over the trigger gain, both linear.
void envelope_step(trigger_envelope* env /* I/O */, bool detect, float level_linear, float trigger_left,
                   float trigger_right);

// n samples of envelope_step, each sample's amount into amounts; null
// trigger arrays are silence. Returns the first frame from which every
// amount has the same bits as the last one (0 when n <= 0): the amounts
// after that frame are not stored, as they are its own.
int32_t envelope_block(trigger_envelope* env /* I/O */, bool detect, float level_linear, const float* trigger_left,
                       const float* trigger_right, int32_t n, double* amounts /* [n] */);

// Idle at zero with the gate closed: frames with no trigger sample reaching
// the level leave it as it is, apart from settling zeros to +0.
bool envelope_resting(const trigger_envelope* env);

// Whether envelope_step's detector would open on any of the n frames.
bool trigger_reaches(const float* left, const float* right, int32_t n, float level_linear);
