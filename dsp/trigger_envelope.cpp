#include "dsp/trigger_envelope.h"

#include <cmath>

#include "dsp/duck_processor.h"

namespace {

// 4^(2c - 1): 0.25 at c = 0, linear at 0.5, 4 at 1.
double curve_exponent(float curve) {
    double c = curve;
    if (c < 0.0) c = 0.0;
    if (c > 1.0) c = 1.0;
    if (c != c) c = 0.5;  // NaN: linear
    return std::pow(4.0, 2.0 * c - 1.0);
}

// Phase increment per sample of a time in ms; 0 means instantaneous.
double phase_step(float ms, float sample_rate) {
    if (!(ms > 0.0f)) return 0.0;
    return 1.0 / (static_cast<double>(ms) * 0.001 * sample_rate);
}

void attack_step(duck_processor* p, bool present) {
    if (p->attack_step > 0.0) {
        p->env_phase += p->attack_step;
        if (p->env_phase < 1.0) {
            p->env_value = std::pow(p->env_phase, p->attack_exp);
            return;
        }
    }
    p->env_value = 1.0;
    p->env_phase = 1.0;
    p->hold_frames_left = p->hold_frames;
    p->env_state = present ? env_full : env_hold;
}

void release_step(duck_processor* p) {
    if (p->release_step > 0.0) {
        p->env_phase += p->release_step;
        if (p->env_phase < 1.0) {
            p->env_value = 1.0 - std::pow(p->env_phase, p->release_exp);
            return;
        }
    }
    p->env_state = env_idle;
    p->env_value = 0.0;
    p->env_phase = 0.0;
}

}  // namespace

void envelope_init(duck_processor* p, float sample_rate) {
    p->sample_rate = sample_rate;
    p->threshold_linear = 1.0f;
    p->trigger_gain_linear = 1.0f;
    p->trigger_on = 1;
    p->attack_exp = 1.0;
    p->release_exp = 1.0;
    p->gate_frames = static_cast<int64_t>(sample_rate * 0.02f + 0.5f);
    p->frames_since_trigger = p->gate_frames;  // the trigger starts absent
    p->smooth_coef = 1.0 - std::exp(-1.0 / (static_cast<double>(sample_rate) * 0.00025));
    p->env_state = env_idle;
}

void duck_set_trigger(duck_processor* p, int32_t trigger_on, float trigger_gain_db, float threshold_db) {
    if (!p) return;
    if (trigger_gain_db != trigger_gain_db) trigger_gain_db = 0.0f;
    if (threshold_db != threshold_db) threshold_db = 0.0f;
    p->trigger_gain_linear = trigger_gain_db <= -96.0f ? 0.0f : std::pow(10.0f, trigger_gain_db * 0.05f);
    p->threshold_linear = std::pow(10.0f, threshold_db * 0.05f);
    p->trigger_on = trigger_on;
}

void duck_set_envelope(duck_processor* p, float attack_ms, float attack_curve, float hold_ms, float release_ms,
                       float release_curve) {
    if (!p) return;
    p->attack_step = phase_step(attack_ms, p->sample_rate);
    p->release_step = phase_step(release_ms, p->sample_rate);
    p->attack_exp = curve_exponent(attack_curve);
    p->release_exp = curve_exponent(release_curve);
    float hold = hold_ms * 0.001f * p->sample_rate + 0.5f;
    if (!(hold >= 0.0f)) hold = 0.0f;           // negative or NaN
    if (hold > 4.0e18f) hold = 4.0e18f;         // keeps the conversion defined
    p->hold_frames = static_cast<int64_t>(hold);
}

void envelope_step(duck_processor* p, bool detect, float level_linear, float trigger_left, float trigger_right) {
    // Detector: one sample at or above the level keeps the trigger present
    // for gate_frames samples, that sample included.
    if (detect) {
        const float al = std::fabs(trigger_left);
        const float ar = std::fabs(trigger_right);
        const float m = al > ar ? al : ar;
        if (m >= level_linear)
            p->frames_since_trigger = 0;
        else if (p->frames_since_trigger < p->gate_frames)
            ++p->frames_since_trigger;
    } else if (p->frames_since_trigger < p->gate_frames) {
        ++p->frames_since_trigger;
    }
    const bool present = detect && p->frames_since_trigger < p->gate_frames;

    if (present) {
        switch (p->env_state) {
        case env_idle:
        case env_release:
            // Continue the attack curve from the present height.
            if (p->env_value <= 0.0)
                p->env_phase = 0.0;
            else if (p->env_value >= 1.0)
                p->env_phase = 1.0;
            else
                p->env_phase = std::pow(p->env_value, 1.0 / p->attack_exp);
            p->env_state = env_attack;
            attack_step(p, true);
            break;
        case env_attack: attack_step(p, true); break;
        case env_full: p->env_value = 1.0; break;
        case env_hold:
            p->env_state = env_full;
            p->env_value = 1.0;
            break;
        }
    } else {
        switch (p->env_state) {
        case env_attack: attack_step(p, false); break;  // an attack always runs to its end
        case env_full:
            p->env_state = env_hold;
            p->hold_frames_left = p->hold_frames;
            p->env_value = 1.0;
            break;
        case env_hold:
            if (p->hold_frames_left <= 0) {
                p->env_state = env_release;
                p->env_phase = 0.0;
            }
            --p->hold_frames_left;
            break;
        case env_release: release_step(p); break;
        case env_idle: p->env_value = 0.0; break;
        }
    }

    const double c = p->smooth_coef;
    p->env_smooth += (p->env_value - p->env_smooth) * c;
    p->env_amount += (p->env_smooth - p->env_amount) * c;
    if (p->env_value == 0.0 && p->env_smooth < 1e-7 && p->env_amount < 1e-7) {
        p->env_smooth = 0.0;
        p->env_amount = 0.0;
    }
}
