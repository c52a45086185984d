#include "render/peak_meter.h"
#include "dsp/cpu_lanes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

constexpr float level_floor = 1e-6f;  // -120 dB: below this a level is silence
constexpr float silence_db = -1000.0f;

// Takes a peak into a decayed level. A NaN peak is ignored; the level is kept
// finite so that an infinite peak still falls back in finite time.
float settle_level(float decayed, float peak) {
    float level = peak > decayed ? peak : decayed;
    if (!(level <= FLT_MAX)) level = FLT_MAX;
    return level < level_floor ? 0.0f : level;
}

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

#if defined(__x86_64__)
// The largest lane of eight, none of them NaN (see below): exact in any order.
__attribute__((target("avx"))) inline float largest_lane(__m256 lanes) {
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(lanes), _mm256_extractf128_ps(lanes, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}

// Eight lanes where the core has them: the same maximum, as MAXPS and
// VMAXPS keep their second operand (the lane, never NaN) against a NaN.
__attribute__((target("avx"))) float channel_peak_avx(const float* samples, int32_t n, int32_t* done) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 lanes = _mm256_setzero_ps();
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) lanes = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(samples + i), magnitude), lanes);
    *done = i;
    return largest_lane(lanes);
}

// Both channels in one pass.
__attribute__((target("avx"))) stereo_peak pair_peak_avx(const float* left, const float* right, int32_t n,
                                                         int32_t* done) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 l = _mm256_setzero_ps(), r = l;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        l = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(left + i), magnitude), l);
        r = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(right + i), magnitude), r);
    }
    *done = i;
    return stereo_peak{largest_lane(l), largest_lane(r)};
}

// The largest |y| of each channel of 16-bit frames, sixteen frames a step:
// |-32768| is 0x8000, which the unsigned maximum takes as 32768. Returns
// the frames done.
__attribute__((target("avx2"))) int32_t frame_magnitudes_avx2(const int16_t* frames, int32_t n, int32_t* mag) {
    __m256i top = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames + 2 * i)));
        const __m256i b = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames + 2 * i + 16)));
        top = _mm256_max_epu16(top, _mm256_max_epu16(a, b));
    }
    // Lanes alternate left and right: folded three times, lane 0 is the left's, 1 the right's.
    __m128i m = _mm_max_epu16(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1));
    m = _mm_max_epu16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epu16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    const uint32_t pair = static_cast<uint32_t>(_mm_cvtsi128_si32(m));
    mag[0] = static_cast<int32_t>(pair & 0xffffu);
    mag[1] = static_cast<int32_t>(pair >> 16);
    return i;
}

// Read once at load, as the crossovers' check.
const bool have_avx = cpu_has_avx();
const bool have_avx2 = cpu_has_avx2();
#else
constexpr bool have_avx2 = false;
int32_t frame_magnitudes_avx2(const int16_t*, int32_t, int32_t*) { return 0; }
constexpr bool have_avx = false;
float channel_peak_avx(const float*, int32_t, int32_t* done) {
    *done = 0;
    return 0.0f;
}
stereo_peak pair_peak_avx(const float*, const float*, int32_t, int32_t* done) {
    *done = 0;
    return stereo_peak{0.0f, 0.0f};
}
#endif

// The peak from frame i on, with the peak of the frames before it: four
// running maxima at once; the maximum is exact in any order, and a NaN
// fails every comparison, so it never wins in a lane either.
float channel_peak_from(const float* samples, int32_t n, int32_t i, float peak) {
    if (n - i >= 4) {
        v4f lanes = {0.0f, 0.0f, 0.0f, 0.0f};
        const v4i magnitude = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
        for (; i + 4 <= n; i += 4) {
            v4f x;
            std::memcpy(&x, samples + i, sizeof x);
            const v4i a = (v4i)x & magnitude;  // |x|, bit for bit as fabsf
#if defined(__SSE2__)
            lanes = (v4f)_mm_max_ps((__m128)a, (__m128)lanes);  // a > lanes ? a : lanes
#else
            const v4i wins = (v4f)a > lanes;
            lanes = (v4f)((a & wins) | ((v4i)lanes & ~wins));
#endif
        }
        for (int32_t k = 0; k < 4; ++k)
            if (lanes[k] > peak) peak = lanes[k];
    }
    for (; i < n; ++i) {
        const float a = fabsf(samples[i]);
        if (a > peak) peak = a;  // NaN never wins
    }
    return peak;
}

float channel_peak(const float* samples, int32_t n) {
    if (!samples) return 0.0f;
    int32_t i = 0;
    float peak = 0.0f;
    if (n >= 8 && have_avx) peak = channel_peak_avx(samples, n, &i);
    return channel_peak_from(samples, n, i, peak);
}

typedef int16_t v8s __attribute__((vector_size(16)));

v8s max8(v8s a, v8s b) {
#if defined(__SSE2__)
    return (v8s)_mm_max_epi16((__m128i)a, (__m128i)b);
#elif defined(__ARM_NEON)
    return (v8s)vmaxq_s16((int16x8_t)a, (int16x8_t)b);
#else
    return a > b ? a : b;
#endif
}

v8s min8(v8s a, v8s b) {
#if defined(__SSE2__)
    return (v8s)_mm_min_epi16((__m128i)a, (__m128i)b);
#elif defined(__ARM_NEON)
    return (v8s)vminq_s16((int16x8_t)a, (int16x8_t)b);
#else
    return a < b ? a : b;
#endif
}

// Lanes 4..7 and 0..3 swapped, and pairs of lanes within each half.
v8s swap_halves(v8s x) {
#if defined(__clang__)
    return __builtin_shufflevector(x, x, 4, 5, 6, 7, 0, 1, 2, 3);
#else
    return __builtin_shuffle(x, v8s{4, 5, 6, 7, 0, 1, 2, 3});
#endif
}

v8s swap_pairs(v8s x) {
#if defined(__clang__)
    return __builtin_shufflevector(x, x, 2, 3, 0, 1, 6, 7, 4, 5);
#else
    return __builtin_shuffle(x, v8s{2, 3, 0, 1, 6, 7, 4, 5});
#endif
}

}  // namespace

void peak_meter_init(peak_meter* meter, float rate) {
    if (!meter) return;
    meter->sample_rate = rate;
    meter->level_l = 0.0f;
    meter->level_r = 0.0f;
    meter->decay_n = 0;
}

namespace {

// The body of peak_meter_step, which meter_take runs for every sub-block
// of every meter.
inline void meter_step(peak_meter* meter, int32_t n, float peak_l, float peak_r) {
    float g = 1.0f;
    if (n > 0 && n == meter->decay_n && meter->sample_rate == meter->decay_rate) {
        g = meter->decay;  // sub-blocks are mostly of one length
    } else if (n > 0) {
        g = powf(10.0f, (static_cast<float>(n) / meter->sample_rate * -40.0f) / 20.0f);
        if (!(g >= 0.0f && g <= 1.0f)) g = 0.0f;  // unusable rate: show bare peaks
        meter->decay_n = n;
        meter->decay_rate = meter->sample_rate;
        meter->decay = g;
    }
    meter->level_l = settle_level(meter->level_l * g, peak_l);
    meter->level_r = settle_level(meter->level_r * g, peak_r);
}

}  // namespace

void peak_meter_step(peak_meter* meter, int32_t n, float peak_l, float peak_r) {
    if (meter) meter_step(meter, n, peak_l, peak_r);
}

void peak_meter_feed(peak_meter* meter, const float* left, const float* right, int32_t n) {
    peak_meter_step(meter, n, channel_peak(left, n), channel_peak(right, n));
}

float block_peak(const float* left, const float* right, int32_t n) {
    const float l = channel_peak(left, n);
    const float r = channel_peak(right, n);
    return r > l ? r : l;
}

namespace {

void count_down(peak_hold* hold, int32_t n) {
    if (n > 0) hold->hold_left = hold->hold_left - static_cast<float>(n) / hold->sample_rate;
}

// Once the hold is over, the highest figure since it began is shown.
void end_if_over(peak_hold* hold) {
    if (hold->hold_left > 0.0f) return;  // a NaN countdown ends the hold too
    hold->held_db = hold->max_db;
    hold->held_peak = hold->max_peak;
    hold->held_peak_db = hold->max_peak_db;
    hold->max_db = hold->max_peak_db = silence_db;
    hold->max_peak = 0.0f;
    hold->hold_left = 1.0f;
}

// Offers the figure db of the linear peak p (negative: not known).
void hold_offer(peak_hold* hold, float db, float p, int32_t n) {
    count_down(hold, n);
    if (db > hold->held_db) {
        hold->held_db = hold->held_peak_db = db;
        hold->held_peak = p;
        hold->max_db = hold->max_peak_db = silence_db;
        hold->max_peak = 0.0f;
        hold->hold_left = 1.0f;
        return;
    }
    if (db > hold->max_db) {
        hold->max_db = hold->max_peak_db = db;
        hold->max_peak = p;
    }
    end_if_over(hold);
}

// p's figure is at most the figure `db` stands at, as taken from `peak`.
bool within(float p, float peak, float peak_db, float db) {
    return p <= peak && peak <= db_monotone_high && peak_db == db;
}

// The body of peak_hold_take, which meter_take runs too.
inline void hold_take(peak_hold* hold, float p, int32_t n) {
    // Neither figure can move: the countdown alone.
    if (p >= db_monotone_low && within(p, hold->held_peak, hold->held_peak_db, hold->held_db) &&
        within(p, hold->max_peak, hold->max_peak_db, hold->max_db)) {
        count_down(hold, n);
        end_if_over(hold);
        return;
    }
    hold_offer(hold, p > 1e-9f ? 20.0f * log10f(p) : silence_db, p, n);
}

}  // namespace

void peak_hold_update(peak_hold* hold, float db, int32_t n) {
    if (hold) hold_offer(hold, db, -1.0f, n);
}

void peak_hold_take(peak_hold* hold, float p, int32_t n) {
    if (hold) hold_take(hold, p, n);
}

stereo_peak channel_peaks(const float* left, const float* right, int32_t n) {
    if (!(left && right && n >= 8 && have_avx)) return stereo_peak{channel_peak(left, n), channel_peak(right, n)};
    int32_t i = 0;
    const stereo_peak head = pair_peak_avx(left, right, n, &i);
    return stereo_peak{channel_peak_from(left, n, i, head.left), channel_peak_from(right, n, i, head.right)};
}

// The largest |y| over 32768: a power of two, so the float is exact and the
// peak is the float channels' bit for bit.
stereo_peak frame_peaks(const int16_t* frames, int32_t n) {
    int32_t top[2] = {0, 0};
    int32_t bottom[2] = {0, 0};
    if (!frames) n = 0;
    int32_t i = 0;
    int32_t mag[2] = {0, 0};
    if (n >= 16 && have_avx2) i = frame_magnitudes_avx2(frames, n, mag);
    if (n - i >= 4) {
        v8s hi = {0, 0, 0, 0, 0, 0, 0, 0};
        v8s lo = hi;
        v8s a, b;
        for (; i + 8 <= n; i += 8) {
            std::memcpy(&a, frames + 2 * i, sizeof a);
            std::memcpy(&b, frames + 2 * i + 8, sizeof b);
            hi = max8(hi, max8(a, b));
            lo = min8(lo, min8(a, b));
        }
        if (i + 4 <= n) {
            std::memcpy(&a, frames + 2 * i, sizeof a);
            hi = max8(hi, a);
            lo = min8(lo, a);
            i += 4;
        }
        // Lanes alternate left and right: folded twice, lane 0 is the left's, 1 the right's.
        hi = max8(hi, swap_halves(hi));
        lo = min8(lo, swap_halves(lo));
        hi = max8(hi, swap_pairs(hi));
        lo = min8(lo, swap_pairs(lo));
        top[0] = hi[0];
        top[1] = hi[1];
        bottom[0] = lo[0];
        bottom[1] = lo[1];
    }
    for (; i < n; ++i) {
        for (int32_t c = 0; c < 2; ++c) {
            const int32_t y = frames[2 * i + c];
            if (y > top[c]) top[c] = y;
            if (y < bottom[c]) bottom[c] = y;
        }
    }
    constexpr float unit = 1.0f / 32768.0f;
    const int32_t l = std::max(mag[0], std::max(-bottom[0], top[0]));
    const int32_t r = std::max(mag[1], std::max(-bottom[1], top[1]));
    return stereo_peak{static_cast<float>(l) * unit, static_cast<float>(r) * unit};
}

void meter_take(peak_meter* meter, peak_hold* hold, stereo_peak peak, int32_t n) {
    if (meter) meter_step(meter, n, peak.left, peak.right);
    if (hold) hold_take(hold, peak.right > peak.left ? peak.right : peak.left, n);
}

void meter_update(peak_meter* meter, peak_hold* hold, const float* left, const float* right, int32_t n) {
    meter_take(meter, hold, channel_peaks(left, right, n), n);
}

float peak_meter_norm(const peak_meter* meter, int32_t channel) {
    if (!meter) return 0.0f;
    return level_norm((channel & 1) ? meter->level_r : meter->level_l);
}

float level_norm(float level) {
    if (!(level > 0.0f)) return 0.0f;
    const float v = (20.0f * log10f(level) + 60.0f) / 60.0f;
    if (!(v > 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}
