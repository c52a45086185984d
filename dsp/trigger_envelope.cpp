#include "dsp/trigger_envelope.h"
#include "dsp/cpu_lanes.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// 4^(2c - 1): 0.25 at c = 0, linear at 0.5, 4 at 1.
double curve_exponent(float curve) {
    // A curve of 0.75 gives 4^0.5 = 2. NaN fails both range checks and is caught by the
    // self-comparison after them.
    double c = curve;
    if (c < 0.0) c = 0.0;
    if (c > 1.0) c = 1.0;
    if (c != c) c = 0.5;  // NaN: linear
    return std::pow(4.0, 2.0 * c - 1.0);
}

// x to the power y along a curve. For a linear curve's power 1, pow returns
// x itself (a test checks the phases the curves reach), so it is not called.
inline double curve_pow(double x, double y) { return y == 1.0 ? x : std::pow(x, y); }

// Phase increment per sample of a time in ms; 0 means instantaneous.
double phase_step(float ms, float sample_rate) {
    // The negated test also sends NaN to 0. For example, 10 ms at 48000 Hz gives 1/480 per sample.
    if (!(ms > 0.0f)) return 0.0;
    return 1.0 / (static_cast<double>(ms) * 0.001 * sample_rate);
}

void attack_step(trigger_envelope* env, bool present) {
    if (env->attack_step > 0.0) {
        env->phase += env->attack_step;
        if (env->phase < 1.0) {
            env->value = curve_pow(env->phase, env->attack_exp);
            return;
        }
    }
    env->value = 1.0;
    env->phase = 1.0;
    env->hold_frames_left = env->hold_frames;
    env->state = present ? env_full : env_hold;
}

void release_step(trigger_envelope* env) {
    if (env->release_step > 0.0) {
        env->phase += env->release_step;
        if (env->phase < 1.0) {
            env->value = 1.0 - curve_pow(env->phase, env->release_exp);
            return;
        }
    }
    env->state = env_idle;
    env->value = 0.0;
    env->phase = 0.0;
}

}  // namespace

void envelope_init(trigger_envelope* env, float sample_rate) {
    env->sample_rate = sample_rate;
    env->threshold_linear = 1.0f;
    env->trigger_gain_linear = 1.0f;
    env->trigger_on = 1;
    env->attack_exp = 1.0;
    env->release_exp = 1.0;
    // 20 ms rounded to whole frames, 960 at 48000 Hz.
    env->gate_frames = static_cast<int64_t>(sample_rate * 0.02f + 0.5f);
    env->frames_since_trigger = env->gate_frames;  // the trigger starts absent
    // One-pole coefficient for a 0.25 ms time constant: at 48000 Hz that is 12 samples, so about
    // 0.08 of the remaining distance per sample.
    env->smooth_coef = 1.0 - std::exp(-1.0 / (static_cast<double>(sample_rate) * 0.00025));
    env->state = env_idle;
}

void envelope_set_trigger(trigger_envelope* env, int32_t trigger_on, float trigger_gain_db, float threshold_db) {
    if (trigger_gain_db != trigger_gain_db) trigger_gain_db = 0.0f;
    if (threshold_db != threshold_db) threshold_db = 0.0f;
    // Decibels to amplitude, so -20 dB gives 0.1; at the bottom of the range the gain becomes
    // exactly 0.
    env->trigger_gain_linear = trigger_gain_db <= -96.0f ? 0.0f : std::pow(10.0f, trigger_gain_db * 0.05f);
    env->threshold_linear = std::pow(10.0f, threshold_db * 0.05f);
    env->trigger_on = trigger_on;
}

void envelope_set_times(trigger_envelope* env, float attack_ms, float attack_curve, float hold_ms, float release_ms,
                        float release_curve) {
    env->attack_step = phase_step(attack_ms, env->sample_rate);
    env->release_step = phase_step(release_ms, env->sample_rate);
    env->attack_exp = curve_exponent(attack_curve);
    env->release_exp = curve_exponent(release_curve);
    // Half a frame is added so that the conversion to an integer rounds to nearest: 50 ms at 48000
    // Hz gives 2400 frames.
    float hold = hold_ms * 0.001f * env->sample_rate + 0.5f;
    if (!(hold >= 0.0f)) hold = 0.0f;           // negative or NaN
    if (hold > 4.0e18f) hold = 4.0e18f;         // keeps the conversion defined
    env->hold_frames = static_cast<int64_t>(hold);
}

namespace {

// Detector: one sample at or above the level keeps the trigger present for
// gate_frames samples, that sample included. Whether it is present now.
inline __attribute__((always_inline)) bool detector_step(trigger_envelope* env, bool detect, float level_linear,
                                                         float trigger_left, float trigger_right) {
    if (detect) {
        const float al = std::fabs(trigger_left);
        const float ar = std::fabs(trigger_right);
        const float m = al > ar ? al : ar;
        if (m >= level_linear)
            env->frames_since_trigger = 0;
        else if (env->frames_since_trigger < env->gate_frames)
            ++env->frames_since_trigger;
    } else if (env->frames_since_trigger < env->gate_frames) {
        ++env->frames_since_trigger;
    }
    return detect && env->frames_since_trigger < env->gate_frames;
}

// The state machine and the smoother for one sample.
inline __attribute__((always_inline)) void machine_step(trigger_envelope* env, bool present) {
    if (present) {
        switch (env->state) {
        case env_idle:
        case env_release:
            // Continue the attack curve from the present height.
            if (env->value <= 0.0)
                env->phase = 0.0;
            else if (env->value >= 1.0)
                env->phase = 1.0;
            else
                env->phase = curve_pow(env->value, 1.0 / env->attack_exp);
            env->state = env_attack;
            attack_step(env, true);
            break;
        case env_attack: attack_step(env, true); break;
        case env_full: env->value = 1.0; break;
        case env_hold:
            env->state = env_full;
            env->value = 1.0;
            break;
        }
    } else {
        switch (env->state) {
        case env_attack: attack_step(env, false); break;  // an attack always runs to its end
        case env_full:
            env->state = env_hold;
            env->hold_frames_left = env->hold_frames;
            env->value = 1.0;
            break;
        case env_hold:
            if (env->hold_frames_left <= 0) {
                env->state = env_release;
                env->phase = 0.0;
            }
            --env->hold_frames_left;
            break;
        case env_release: release_step(env); break;
        case env_idle: env->value = 0.0; break;
        }
    }

    const double c = env->smooth_coef;
    env->smooth += (env->value - env->smooth) * c;
    env->amount += (env->smooth - env->amount) * c;
    if (env->value == 0.0 && env->smooth < 1e-7 && env->amount < 1e-7) {
        env->smooth = 0.0;
        env->amount = 0.0;
    }
}

inline __attribute__((always_inline)) void step(trigger_envelope* env, bool detect, float level_linear,
                                                float trigger_left, float trigger_right) {
    machine_step(env, detector_step(env, detect, level_linear, trigger_left, trigger_right));
}

// Whether further samples with the trigger present (full) or absent (idle)
// leave everything but the detector as it is: the state keeps its value and
// the smoother rests on it, so a step would store the same bits again.
inline bool full_at_rest(const trigger_envelope* env) {
    if (env->state != env_full || env->value != 1.0) return false;
    const double c = env->smooth_coef;
    const double smooth = env->smooth + (1.0 - env->smooth) * c;
    return smooth == env->smooth && env->amount + (smooth - env->amount) * c == env->amount;
}

inline bool idle_at_rest(const trigger_envelope* env) {
    // The snap leaves +0 in both stages, which a further idle step keeps.
    return env->state == env_idle && env->value == 0.0 && env->smooth == 0.0 && env->amount == 0.0 &&
           !std::signbit(env->smooth) && !std::signbit(env->amount) && !std::signbit(env->value);
}

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef double v2d __attribute__((vector_size(16)));

// All ones in the lanes of the four frames whose louder side reaches the
// level, as the detector compares: fabsf by the sign bit, and a NaN on the
// right hides the left.
inline v4i reach_mask(const float* left, const float* right, v4f level) {
    const v4i magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    v4f l, r;
    std::memcpy(&l, left, sizeof l);
    std::memcpy(&r, right, sizeof r);
    const v4f al = (v4f)((v4i)l & magnitude);
    const v4f ar = (v4f)((v4i)r & magnitude);
#if defined(__SSE2__)
    // MAXPS gives its second operand unless the first is greater.
    const v4f m = (v4f)_mm_max_ps((__m128)al, (__m128)ar);
#else
    const v4i left_wins = al > ar;
    const v4f m = (v4f)(((v4i)al & left_wins) | ((v4i)ar & ~left_wins));
#endif
    return m >= level;
}

// Bit k set for lane k of a mask.
inline uint32_t mask_bits(v4i mask) {
#if defined(__SSE2__)
    return static_cast<uint32_t>(_mm_movemask_ps((__m128)mask));
#elif defined(__ARM_NEON)
    const uint32x4_t weights = {1, 2, 4, 8};
    return vaddvq_u32(vandq_u32((uint32x4_t)mask, weights));
#else
    return (mask[0] & 1u) | (mask[1] & 2u) | (mask[2] & 4u) | (mask[3] & 8u);
#endif
}

// Detector steps over frames at rest whose answer stays `wanted`, four at
// a time while no frame of the four can change it; frames are left for
// detector_step where one might. Returns the frames done from i; their
// amounts are the caller's to store.
int32_t rest_frames(trigger_envelope* env, bool detect, float level_linear, const float* trigger_left,
                    const float* trigger_right, int32_t i, int32_t n, bool wanted) {
    const int32_t start = i;
    if (!detect) {
        // Absent throughout: the gate's count runs up to its end.
        if (wanted) return 0;
        const int64_t room = env->gate_frames - env->frames_since_trigger;
        if (room > 0) env->frames_since_trigger += room < n - i ? room : n - i;
        return n - start;
    }
    if (!trigger_left) return 0;  // silence, which reaches a level of 0: frame by frame
    const v4f level = {level_linear, level_linear, level_linear, level_linear};
    if (wanted) {
        // The gate cannot close within the next gate_frames - 1 -
        // frames_since_trigger frames, whatever they hold: present on all
        // of them. Only the last frame that reaches sets the count, so the
        // stretch is searched from its end.
        const int64_t open = env->gate_frames - 1 - env->frames_since_trigger;
        const int32_t len = static_cast<int32_t>(open < n - i ? (open > 0 ? open : 0) : n - i) & ~3;
        int32_t g = len;
        uint32_t hits = 0;
        while (g > 0 && !hits) {
            g -= 4;
            hits = mask_bits(reach_mask(trigger_left + i + g, trigger_right + i + g, level));
        }
        env->frames_since_trigger =
            hits ? len - g - 1 - (31 - __builtin_clz(hits)) : env->frames_since_trigger + len;
        return len;
    }
    for (; i + 4 <= n; i += 4) {
        // The gate is closed, so only a frame that reaches opens it.
        if (mask_bits(reach_mask(trigger_left + i, trigger_right + i, level))) break;
    }
    return i - start;
}

// n copies of a.
void fill_amounts(double* amounts, int32_t n, double a) {
    const v2d a2 = {a, a};
    int32_t k = 0;
    for (; k + 2 <= n; k += 2) std::memcpy(amounts + k, &a2, sizeof a2);
    if (k < n) amounts[k] = a;
}

// n samples from trigger arrays, or from silence when `silent`. Returns the
// first frame from which every amount has the bits of the last; the
// amounts after it are not stored.
template <bool silent>
int32_t run_block(trigger_envelope* env, bool detect, float level_linear, const float* trigger_left,
                  const float* trigger_right, int32_t n, double* amounts) {
    int32_t steady_from = n > 0 ? n - 1 : 0;
    int32_t i = 0;
    while (i < n) {
        step(env, detect, level_linear, silent ? 0.0f : trigger_left[i], silent ? 0.0f : trigger_right[i]);
        amounts[i] = env->amount;
        const int32_t rest_start = i++;
        // At rest only the detector moves, until the trigger comes or goes.
        bool wanted;
        if (full_at_rest(env))
            wanted = true;
        else if (idle_at_rest(env))
            wanted = false;
        else
            continue;
        const double a = env->amount;
        i += rest_frames(env, detect, level_linear, silent ? nullptr : trigger_left,
                         silent ? nullptr : trigger_right, i, n, wanted);
        while (i < n && detector_step(env, detect, level_linear, silent ? 0.0f : trigger_left[i],
                                      silent ? 0.0f : trigger_right[i]) == wanted)
            ++i;
        if (i == n) {
            steady_from = rest_start;
            break;
        }
        fill_amounts(amounts + rest_start + 1, i - rest_start - 1, a);
        // Frame i's detector has run: the machine takes it from here.
        machine_step(env, !wanted);
        amounts[i++] = env->amount;
    }
    return steady_from;
}

}  // namespace

void envelope_step(trigger_envelope* env, bool detect, float level_linear, float trigger_left, float trigger_right) {
    step(env, detect, level_linear, trigger_left, trigger_right);
}

int32_t envelope_block(trigger_envelope* env, bool detect, float level_linear, const float* trigger_left,
                       const float* trigger_right, int32_t n, double* amounts) {
    // A local copy: the stores into amounts could otherwise alias its fields,
    // which would keep every field in memory.
    trigger_envelope e = *env;
    const int32_t steady_from =
        trigger_left && trigger_right
            ? run_block<false>(&e, detect, level_linear, trigger_left, trigger_right, n, amounts)
            : run_block<true>(&e, detect, level_linear, nullptr, nullptr, n, amounts);
    *env = e;
    return steady_from;
}

bool envelope_resting(const trigger_envelope* env) {
    return env->state == env_idle && env->value == 0.0 && env->smooth == 0.0 && env->amount == 0.0 &&
           env->frames_since_trigger >= env->gate_frames;
}

#if defined(__x86_64__)
namespace {

typedef float v8f __attribute__((vector_size(32)));
typedef int32_t v8i __attribute__((vector_size(32)));

// trigger_reaches's largest louder side, sixteen frames a step in eight
// lanes where the core has them (VMAXPS keeps its second operand as MAXPS
// does); the frames done go to *done.
__attribute__((target("avx"))) __m128 largest_side_avx(const float* left, const float* right, int32_t n,
                                                       int32_t* done) {
    const v8i magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff,
                           0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    v8f largest = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF, -HUGE_VALF, -HUGE_VALF, -HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        for (int32_t k = 0; k < 16; k += 8) {
            v8f l, r;
            std::memcpy(&l, left + i + k, sizeof l);
            std::memcpy(&r, right + i + k, sizeof r);
            const v8f m = __builtin_ia32_maxps256((v8f)((v8i)l & magnitude), (v8f)((v8i)r & magnitude));
            largest = __builtin_ia32_maxps256(m, largest);
        }
    }
    *done = i;
    // No lane holds a NaN: the halves' order does not matter.
    const __m128 low = (__m128)__builtin_shufflevector(largest, largest, 0, 1, 2, 3);
    const __m128 high = (__m128)__builtin_shufflevector(largest, largest, 4, 5, 6, 7);
    return _mm_max_ps(low, high);
}

// Read once at load, as the crossovers' check.
const bool reach_avx = cpu_has_avx();

}  // namespace
#endif

bool trigger_reaches(const float* left, const float* right, int32_t n, float level_linear) {
    // Sixteen, eight or four frames at a time, then the rest one by one; any
    // frame decides.
    const v4f level = {level_linear, level_linear, level_linear, level_linear};
    int32_t i = 0;
#if defined(__SSE2__)
    // The largest louder side, which a NaN never replaces (MAXPS keeps its
    // second operand unless the first is greater), reaches the level when
    // some frame's does; -inf reaches none.
    const v4i magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
    __m128 largest = _mm_set1_ps(-HUGE_VALF);
#if defined(__x86_64__)
    if (reach_avx && n >= 16) largest = largest_side_avx(left, right, n, &i);
#endif
    for (; i + 8 <= n; i += 8) {
        for (int32_t k = 0; k < 8; k += 4) {
            v4f l, r;
            std::memcpy(&l, left + i + k, sizeof l);
            std::memcpy(&r, right + i + k, sizeof r);
            const __m128 m = _mm_max_ps((__m128)((v4i)l & magnitude), (__m128)((v4i)r & magnitude));
            largest = _mm_max_ps(m, largest);
        }
    }
    if (_mm_movemask_ps(_mm_cmpge_ps(largest, (__m128)level))) return true;
#endif
    v4i hits = {0, 0, 0, 0};
    for (; i + 4 <= n; i += 4) hits |= reach_mask(left + i, right + i, level);
    if (hits[0] | hits[1] | hits[2] | hits[3]) return true;
    for (; i < n; ++i) {
        // The detector's own comparison: a NaN on the right hides the left.
        const float al = std::fabs(left[i]);
        const float ar = std::fabs(right[i]);
        const float m = al > ar ? al : ar;
        if (m >= level_linear) return true;
    }
    return false;
}
