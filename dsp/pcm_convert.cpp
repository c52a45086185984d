/*
 * Converts between separate left and right float channels and interleaved 16-bit stereo frames,
 * scaling by 32768. The block functions take four frames per turn with vector code and finish the
 * last one to three singly, so both paths must agree on every input. Towards 16 bits a sample is
 * scaled, limited, rounded and stored; the host and engine limits differ only for NaN. The
 * architecture branches supply the limiting, rounding and interleaving steps, and everything after
 * them is shared. No state is kept between calls.
 */
#include "dsp/pcm_convert.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

constexpr float pcm_scale = 32768.0f;
constexpr float pcm_unit = 1.0f / 32768.0f;

// Copying through memcpy lets p have any alignment, which dereferencing a vector pointer would
// not.
v4f load4(const float* p) {
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

v4f splat(float x) { return v4f{x, x, x, x}; }


// The per-architecture steps; each gives what the generic vector code gives.
#if defined(__SSE2__)

// To the nearest integer in the current rounding mode, as lrintf. The
// operands are already within the 16-bit range.
v4i round4(v4f x) { return (v4i)_mm_cvtps_epi32((__m128)x); }

// MAXPS and MINPS return their second operand when either is NaN.
v4f hold_host(v4f s) {
    const __m128 x = (__m128)s;
    __m128 t = _mm_min_ps(x, _mm_set1_ps(32767.0f));
    t = _mm_max_ps(t, _mm_set1_ps(-32768.0f));
    return (v4f)_mm_and_ps(t, _mm_cmpord_ps(x, x));  // NaN to +0
}

v4f hold_engine(v4f p) {
    // The limit has to be the second operand: that is what turns a NaN into -32768 before the min
    // sees it.
    const __m128 t = _mm_max_ps((__m128)p, _mm_set1_ps(-32768.0f));  // NaN to the bottom
    return (v4f)_mm_min_ps(t, _mm_set1_ps(32767.0f));
}

void store_frames(int16_t* frames, v4i l, v4i r) {
    // Packing gives l0 l1 l2 l3 r0 r1 r2 r3; interleaving that with itself shifted down eight
    // bytes gives l0 r0 l1 r1 and so on.
    const __m128i both = _mm_packs_epi32((__m128i)l, (__m128i)r);  // in range: no saturation
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frames), _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8)));
}

void load_frames(const int16_t* frames, v4f* l, v4f* r) {
    // Each 32-bit lane holds one frame, left in the low half and right in the high half. Left is
    // shifted up and arithmetically back down to extend its sign; right needs only the downward
    // shift.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames));
    *l = (v4f)_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(x, 16), 16));
    *r = (v4f)_mm_cvtepi32_ps(_mm_srai_epi32(x, 16));
}

#else

// Each mask lane must be all ones or all zeros, as vector comparisons give, because the choice is
// made bit by bit.
v4f select(v4i mask, v4f a, v4f b) { return (v4f)(((v4i)a & mask) | ((v4i)b & ~mask)); }

v4i round4(v4f x) {
#if defined(__ARM_NEON)
    // Rounding comes first, in the current mode, so the truncating conversion has no fraction left
    // to drop.
    return (v4i)vcvtq_s32_f32(vrndxq_f32((float32x4_t)x));
#else
    v4i r;
    for (int32_t k = 0; k < 4; ++k) r[k] = static_cast<int32_t>(std::lrint(x[k]));
    return r;
#endif
}

// At or beyond either end the end, NaN 0.
v4f hold_host(v4f s) {
    // A NaN fails both range comparisons and passes through them, so the self-comparison at the
    // end still finds it.
    s = select(s >= splat(32767.0f), splat(32767.0f), s);
    s = select(s <= splat(-32768.0f), splat(-32768.0f), s);
    return select(s == s, s, splat(0.0f));
}

// NaN falls to the bottom.
v4f hold_engine(v4f p) {
    p = select(p > splat(-32768.0f), p, splat(-32768.0f));
    return select(p > splat(32767.0f), splat(32767.0f), p);
}

#if defined(__ARM_NEON)
void store_frames(int16_t* frames, v4i l, v4i r) {
    vst2_s16(frames, (int16x4x2_t){{vmovn_s32((int32x4_t)l), vmovn_s32((int32x4_t)r)}});
}

void load_frames(const int16_t* frames, v4f* l, v4f* r) {
    const int16x4x2_t x = vld2_s16(frames);
    *l = (v4f)vcvtq_f32_s32(vmovl_s16(x.val[0]));
    *r = (v4f)vcvtq_f32_s32(vmovl_s16(x.val[1]));
}
#else
void store_frames(int16_t* frames, v4i l, v4i r) {
    for (int32_t k = 0; k < 4; ++k) {
        frames[2 * k] = static_cast<int16_t>(l[k]);
        frames[2 * k + 1] = static_cast<int16_t>(r[k]);
    }
}

void load_frames(const int16_t* frames, v4f* l, v4f* r) {
    for (int32_t k = 0; k < 4; ++k) {
        (*l)[k] = static_cast<float>(frames[2 * k]);
        (*r)[k] = static_cast<float>(frames[2 * k + 1]);
    }
}
#endif

#endif

// Limiting precedes rounding: 1.0 scales to 32768 and is held to 32767. Both limits are whole
// numbers, so rounding cannot leave the range again.
v4i host4(v4f x) { return round4(hold_host(x * splat(pcm_scale))); }
v4i engine4(v4f x) { return round4(hold_engine(x * splat(pcm_scale))); }

void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

int16_t host_sample_to_pcm16(float x) {
    const float s = x * pcm_scale;
    if (s >= 32767.0f) return 32767;
    if (s <= -32768.0f) return -32768;
    if (!(s == s)) return 0;  // a NaN from the host is silence, not whatever a conversion gives
    return static_cast<int16_t>(std::lrint(s));
}

int16_t sample_to_pcm16(float s) {
    const float p = s * pcm_scale;
    // Written as a negated comparison so that a NaN, which compares false, also returns here and
    // never reaches lrint.
    if (!(p > -32768.0f)) return -32768;
    if (p > 32767.0f) return 32767;
    return static_cast<int16_t>(std::lrint(p));
}

void host_to_pcm16(const float* left, const float* right, int16_t* frames, int32_t n) {
    // One missing channel silences both, and a count of zero or less writes nothing.
    if (!left || !right) {
        if (n > 0) std::memset(frames, 0, sizeof(int16_t) * 2 * static_cast<size_t>(n));
        return;
    }
    int32_t i = 0;
    // With n = 10 this loop converts frames 0 to 7 and leaves i at 8 for the single-frame loop.
    for (; i + 4 <= n; i += 4) store_frames(frames + 2 * i, host4(load4(left + i)), host4(load4(right + i)));
    for (; i < n; ++i) {
        frames[2 * i] = host_sample_to_pcm16(left[i]);
        frames[2 * i + 1] = host_sample_to_pcm16(right[i]);
    }
}

void pcm16_to_host(const int16_t* frames, float* left, float* right, int32_t n, bool accumulate) {
    int32_t i = 0;
    // The factor is a power of two, so the product is exact: 16384 becomes 0.5, and converting
    // back returns the same integer.
    const v4f unit = splat(pcm_unit);
    for (; i + 4 <= n; i += 4) {
        v4f l, r;
        load_frames(frames + 2 * i, &l, &r);
        l *= unit;
        r *= unit;
        if (accumulate) {
            l = load4(left + i) + l;
            r = load4(right + i) + r;
        }
        store4(left + i, l);
        store4(right + i, r);
    }
    // The tail repeats the add-or-overwrite choice, continuing at the i the vector loop reached.
    if (accumulate) {
        for (; i < n; ++i) {
            left[i] += static_cast<float>(frames[2 * i]) * pcm_unit;
            right[i] += static_cast<float>(frames[2 * i + 1]) * pcm_unit;
        }
        return;
    }
    for (; i < n; ++i) {
        left[i] = static_cast<float>(frames[2 * i]) * pcm_unit;
        right[i] = static_cast<float>(frames[2 * i + 1]) * pcm_unit;
    }
}

void pcm16_to_channels(const int16_t* frames, float* left, float* right, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        v4f l, r;
        load_frames(frames + 2 * i, &l, &r);
        store4(left + i, l * splat(pcm_unit));
        store4(right + i, r * splat(pcm_unit));
    }
    for (; i < n; ++i) {
        left[i] = static_cast<float>(frames[2 * i]) * pcm_unit;
        right[i] = static_cast<float>(frames[2 * i + 1]) * pcm_unit;
    }
}

void channels_to_pcm16(const float* left, const float* right, int16_t* frames, int32_t n) {
    int32_t i = 0;
    // engine4 here and sample_to_pcm16 below must keep the same limits and NaN result, or a
    // sample's value would depend on its position in the block.
    for (; i + 4 <= n; i += 4) store_frames(frames + 2 * i, engine4(load4(left + i)), engine4(load4(right + i)));
    for (; i < n; ++i) {
        frames[2 * i] = sample_to_pcm16(left[i]);
        frames[2 * i + 1] = sample_to_pcm16(right[i]);
    }
}
