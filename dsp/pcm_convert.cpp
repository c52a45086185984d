/*
 * Converts audio between separate left and right float channels and interleaved 16-bit stereo
 * frames, in both directions. Float to 16-bit comes in two flavours that differ only on NaN: the
 * host path gives 0, the engine path -32768. The public functions at the end run the widest loop
 * the core has, then a narrower vector loop, then single frames, with one index carried through so
 * that each loop resumes where the last stopped. A frame's place in the block decides which loop
 * converts it, so a change to clamping, NaN handling or rounding in one must be made in all.
 */
#include "dsp/pcm_convert.h"
#include "dsp/cpu_lanes.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// Operators work lane by lane, and a comparison gives a v4i with all bits set where it holds and
// zero elsewhere, which is what select relies on.
typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

// Full scale is lopsided: -1.0 lands exactly on -32768, while 1.0 gives 32768, one more than 16
// bits hold, and is held at 32767.
constexpr float pcm_scale = 32768.0f;
// A power of two, so the product with a 16-bit value is exact and converting back returns the same
// integer: -16384 becomes -0.5 and then -16384 again.
constexpr float pcm_unit = 1.0f / 32768.0f;

// Copied rather than read through a v4f pointer, which would assume 16-byte alignment; channel
// pointers need only that of a float.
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

v4f hold_engine(v4f p) {
    // The constant has to stay the second operand. With the two swapped a NaN would survive this
    // step, and the minimum below would turn it into 32767.
    const __m128 t = _mm_max_ps((__m128)p, _mm_set1_ps(-32768.0f));  // NaN to the bottom
    return (v4f)_mm_min_ps(t, _mm_set1_ps(32767.0f));
}

void load_frames(const int16_t* frames, v4f* l, v4f* r) {
    // Each 32-bit lane holds one frame, left in the low half and right in the high half. For the
    // frame (-2, 3) the multiply-add gives -2 * 1 + 3 * 0 = -2, and the arithmetic shift brings
    // down 3 with its sign.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames));
    *l = (v4f)_mm_cvtepi32_ps(_mm_madd_epi16(x, _mm_set1_epi32(1)));  // l * 1 + r * 0
    *r = (v4f)_mm_cvtepi32_ps(_mm_srai_epi32(x, 16));
}

// Four host samples as host_sample_to_pcm16 gives them, before the pack:
// NaN to +0 and the top held here, the bottom (and what no int32 holds
// below it) by the pack's saturation.
__m128i host_round4(const float* p) {
    __m128 s = _mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(pcm_scale));
    // The mask is zero in lanes where s is NaN, so those become +0. This must come before the
    // minimum, which would give 32767 for a NaN.
    s = _mm_and_ps(s, _mm_cmpord_ps(s, s));
    // The top is held while still float because the conversion gives the lowest int32 for anything
    // out of range. A sample of 1e6 would otherwise pack to -32768; for -1e6 that same result is
    // the right one.
    return _mm_cvtps_epi32(_mm_min_ps(s, _mm_set1_ps(32767.0f)));
}

// Both ends are held before rounding, so the pack that follows has nothing left to saturate.
__m128i engine_round4(const float* p) {
    const __m128 s = _mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(pcm_scale));
    return (__m128i)round4(hold_engine((v4f)s));
}

// Eight frames at a time: two packs and two interleaves.
constexpr int32_t pack_step = 8;

// l0 and r0 carry frames 0 to 3, l1 and r1 frames 4 to 7. The low unpack then yields the first
// four frames and the high unpack the last four, 16 samples in all.
void store8(int16_t* frames, __m128i l0, __m128i l1, __m128i r0, __m128i r1) {
    const __m128i l = _mm_packs_epi32(l0, l1);
    const __m128i r = _mm_packs_epi32(r0, r1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frames), _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 8), _mm_unpackhi_epi16(l, r));
}

// Reads eight floats from each channel whatever the caller has left, so it may run only while
// pack_step frames remain.
void host_frames(const float* left, const float* right, int16_t* frames) {
    store8(frames, host_round4(left), host_round4(left + 4), host_round4(right), host_round4(right + 4));
}

void engine_frames(const float* left, const float* right, int16_t* frames) {
    store8(frames, engine_round4(left), engine_round4(left + 4), engine_round4(right), engine_round4(right + 4));
}

#else

// Blends bit by bit, so each mask lane must be all ones or all zeros, as a vector comparison
// gives.
v4f select(v4i mask, v4f a, v4f b) { return (v4f)(((v4i)a & mask) | ((v4i)b & ~mask)); }

v4i round4(v4f x) {
#if defined(__ARM_NEON)
    // The conversion truncates toward zero, so the rounding has to happen first: 1.7 becomes 2.0
    // and then 2, where truncation alone would give 1.
    return (v4i)vcvtq_s32_f32(vrndxq_f32((float32x4_t)x));
#else
    v4i r;
    for (int32_t k = 0; k < 4; ++k) r[k] = static_cast<int32_t>(std::lrint(x[k]));
    return r;
#endif
}

// At or beyond either end the end, NaN 0.
v4f hold_host(v4f s) {
    s = select(s >= splat(32767.0f), splat(32767.0f), s);
    s = select(s <= splat(-32768.0f), splat(-32768.0f), s);
    // A NaN fails both comparisons above and arrives here unchanged; being unequal to itself, it
    // takes the zero.
    return select(s == s, s, splat(0.0f));
}

// NaN falls to the bottom.
v4f hold_engine(v4f p) {
    // The test keeps p only when it is above the bottom, so a NaN, which fails every ordered
    // comparison, takes the bottom. Asking instead whether p is below would let it through to the
    // rounding.
    p = select(p > splat(-32768.0f), p, splat(-32768.0f));
    return select(p > splat(32767.0f), splat(32767.0f), p);
}

#if defined(__ARM_NEON)
void store_frames(int16_t* frames, v4i l, v4i r) {
    // The narrowing keeps the low 16 bits without saturating, so values must already be in range:
    // 32768 would wrap to -32768.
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
        // A plain narrowing, which relies on hold_host or hold_engine having run first.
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

#if !defined(__SSE2__)
// Scale, hold, then round, in that order: both limits are whole numbers, so rounding cannot carry
// a held value out of the 16-bit range.
v4i engine4(v4f x) { return round4(hold_engine(x * splat(pcm_scale))); }
v4i host4(v4f x) { return round4(hold_host(x * splat(pcm_scale))); }

// One vector of frames a step, which leaves at most three for the scalar tail.
constexpr int32_t pack_step = 4;

void host_frames(const float* left, const float* right, int16_t* frames) {
    store_frames(frames, host4(load4(left)), host4(load4(right)));
}

void engine_frames(const float* left, const float* right, int16_t* frames) {
    store_frames(frames, engine4(load4(left)), engine4(load4(right)));
}
#endif

void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }

#if defined(__x86_64__)
// Eight frames a step in 256-bit lanes where the core has them: each lane
// the very operations of the 128-bit steps (no FMA: the target adds AVX2
// only), so the bits are the same. Each returns the frames it did.

// A 128-bit lane's four left then four right 16-bit samples, interleaved.
#define ZW_INTERLEAVE 0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15

// Compiled for AVX2 whatever the build's baseline, so it may be called only when have_avx2 is
// true. The count returned is a multiple of eight, and the caller converts the rest.
__attribute__((target("avx2"))) int32_t host_to_pcm16_avx2(const float* left, const float* right, int16_t* frames,
                                                            int32_t n) {
    const __m256 scale = _mm256_set1_ps(pcm_scale);
    const __m256 top = _mm256_set1_ps(32767.0f);
    const __m256i interleave = _mm256_setr_epi8(ZW_INTERLEAVE, ZW_INTERLEAVE);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 l = _mm256_mul_ps(_mm256_loadu_ps(left + i), scale);
        __m256 r = _mm256_mul_ps(_mm256_loadu_ps(right + i), scale);
        l = _mm256_and_ps(l, _mm256_cmp_ps(l, l, _CMP_ORD_Q));
        r = _mm256_and_ps(r, _mm256_cmp_ps(r, r, _CMP_ORD_Q));
        // The 256-bit pack works within each 128-bit half. Packing left with right puts l0-l3,
        // r0-r3 in the low half and l4-l7, r4-r7 in the high one, so the frames are already in
        // order and a shuffle inside each half finishes the interleave.
        const __m256i both =
            _mm256_packs_epi32(_mm256_cvtps_epi32(_mm256_min_ps(l, top)), _mm256_cvtps_epi32(_mm256_min_ps(r, top)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(frames + 2 * i), _mm256_shuffle_epi8(both, interleave));
    }
    return i;
}

__attribute__((target("avx2"))) int32_t channels_to_pcm16_avx2(const float* left, const float* right,
                                                                int16_t* frames, int32_t n) {
    const __m256 scale = _mm256_set1_ps(pcm_scale);
    const __m256 bottom = _mm256_set1_ps(-32768.0f);
    const __m256 top = _mm256_set1_ps(32767.0f);
    const __m256i interleave = _mm256_setr_epi8(ZW_INTERLEAVE, ZW_INTERLEAVE);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // NaN to the bottom, as MAXPS gives its second operand.
        const __m256 l = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_loadu_ps(left + i), scale), bottom), top);
        const __m256 r = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_loadu_ps(right + i), scale), bottom), top);
        const __m256i both = _mm256_packs_epi32(_mm256_cvtps_epi32(l), _mm256_cvtps_epi32(r));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(frames + 2 * i), _mm256_shuffle_epi8(both, interleave));
    }
    return i;
}

#undef ZW_INTERLEAVE

// add is fixed at compile time: true mixes onto what the channels hold, false overwrites them
// without reading, so they may then be uninitialised.
template <bool add>
__attribute__((target("avx2"))) int32_t frames_to_avx2(const int16_t* frames, float* left, float* right, int32_t n) {
    const __m256 unit = _mm256_set1_ps(pcm_unit);
    const __m256i ones = _mm256_set1_epi32(1);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames + 2 * i));
        __m256 l = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_madd_epi16(x, ones)), unit);  // l * 1 + r * 0
        __m256 r = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(x, 16)), unit);
        if (add) {
            l = _mm256_add_ps(_mm256_loadu_ps(left + i), l);
            r = _mm256_add_ps(_mm256_loadu_ps(right + i), r);
        }
        _mm256_storeu_ps(left + i, l);
        _mm256_storeu_ps(right + i, r);
    }
    return i;
}

// Read once at load: whether the core and the system run 256-bit integer lanes.
const bool have_avx2 = cpu_has_avx2();
#else
constexpr bool have_avx2 = false;
#endif

// Four frames to the channels, written or added.
template <bool add>
void frames4_to(const int16_t* frames, float* left, float* right) {
    v4f l, r;
    load_frames(frames, &l, &r);
    l *= splat(pcm_unit);
    r *= splat(pcm_unit);
    if (add) {
        l = load4(left) + l;
        r = load4(right) + r;
    }
    store4(left, l);
    store4(right, r);
}

template <bool add>
void frames_to(const int16_t* frames, float* left, float* right, int32_t n) {
    int32_t i = 0;
#if defined(__x86_64__)
    if (have_avx2) i = frames_to_avx2<add>(frames, left, right, n);
#endif
    // Two groups of four a turn; the second starts 8 samples on in frames but 4 on in each
    // channel, since a frame is two samples. After the AVX2 loop fewer than eight frames remain
    // and this one is passed over.
    for (; i + 8 <= n; i += 8) {
        frames4_to<add>(frames + 2 * i, left + i, right + i);
        frames4_to<add>(frames + 2 * i + 8, left + i + 4, right + i + 4);
    }
    for (; i + 4 <= n; i += 4) frames4_to<add>(frames + 2 * i, left + i, right + i);
    // The last one to three frames, with the same scale and sum as the vector steps.
    for (; i < n; ++i) {
        const float l = static_cast<float>(frames[2 * i]) * pcm_unit;
        const float r = static_cast<float>(frames[2 * i + 1]) * pcm_unit;
        left[i] = add ? left[i] + l : l;
        right[i] = add ? right[i] + r : r;
    }
}

}  // namespace

int16_t host_sample_to_pcm16(float x) {
    // For example, 0.25 gives 8192, and 1.0 gives 32768, which the next test holds at 32767. The
    // infinities are caught by the two range tests, so only finite values in range reach lrint.
    const float s = x * pcm_scale;
    if (s >= 32767.0f) return 32767;
    if (s <= -32768.0f) return -32768;
    if (!(s == s)) return 0;  // a NaN from the host is silence, not whatever a conversion gives
    return static_cast<int16_t>(std::lrint(s));
}

int16_t sample_to_pcm16(float s) {
    const float p = s * pcm_scale;
    // Negated so that a NaN also enters this branch, matching hold_engine; a plain <= would pass
    // it on to lrint.
    if (!(p > -32768.0f)) return -32768;
    if (p > 32767.0f) return 32767;
    return static_cast<int16_t>(std::lrint(p));
}

void host_to_pcm16(const float* left, const float* right, int16_t* frames, int32_t n) {
    // One missing channel silences both sides of the output. The check on n keeps a negative count
    // from turning into a huge size_t.
    if (!left || !right) {
        if (n > 0) std::memset(frames, 0, sizeof(int16_t) * 2 * static_cast<size_t>(n));
        return;
    }
    int32_t i = 0;
#if defined(__x86_64__)
    if (have_avx2) i = host_to_pcm16_avx2(left, right, frames, n);
#endif
    // After the AVX2 loop fewer than eight frames remain, so with a pack_step of 8 the rest, up to
    // seven, go to the scalar loop.
    for (; i + pack_step <= n; i += pack_step) host_frames(left + i, right + i, frames + 2 * i);
    for (; i < n; ++i) {
        frames[2 * i] = host_sample_to_pcm16(left[i]);
        frames[2 * i + 1] = host_sample_to_pcm16(right[i]);
    }
}

// The choice between adding and overwriting is made once here, outside the loops. Both channels
// must hold n floats, and frames 2 * n samples.
void pcm16_to_host(const int16_t* frames, float* left, float* right, int32_t n, bool accumulate) {
    if (accumulate)
        frames_to<true>(frames, left, right, n);
    else
        frames_to<false>(frames, left, right, n);
}

void pcm16_to_channels(const int16_t* frames, float* left, float* right, int32_t n) {
    frames_to<false>(frames, left, right, n);
}

// The engine counterpart of host_to_pcm16, with no silent fallback for a missing channel: both
// pointers are read as soon as n is positive.
void channels_to_pcm16(const float* left, const float* right, int16_t* frames, int32_t n) {
    int32_t i = 0;
#if defined(__x86_64__)
    if (have_avx2) i = channels_to_pcm16_avx2(left, right, frames, n);
#endif
    for (; i + pack_step <= n; i += pack_step) engine_frames(left + i, right + i, frames + 2 * i);
    for (; i < n; ++i) {
        frames[2 * i] = sample_to_pcm16(left[i]);
        frames[2 * i + 1] = sample_to_pcm16(right[i]);
    }
}
