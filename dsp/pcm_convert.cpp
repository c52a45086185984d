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

v4f load4(const float* p) {
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

v4f splat(float x) { return v4f{x, x, x, x}; }

v4f select(v4i mask, v4f a, v4f b) { return (v4f)(((v4i)a & mask) | ((v4i)b & ~mask)); }

// To the nearest integer in the current rounding mode, as lrintf. The
// operands are already within the 16-bit range.
v4i round4(v4f x) {
#if defined(__SSE2__)
    return (v4i)_mm_cvtps_epi32((__m128)x);
#elif defined(__ARM_NEON)
    return (v4i)vcvtq_s32_f32(vrndxq_f32((float32x4_t)x));
#else
    v4i r;
    for (int32_t k = 0; k < 4; ++k) r[k] = static_cast<int32_t>(std::lrint(x[k]));
    return r;
#endif
}

void store_frames(int16_t* frames, v4i l, v4i r) {
    for (int32_t k = 0; k < 4; ++k) {
        frames[2 * k] = static_cast<int16_t>(l[k]);
        frames[2 * k + 1] = static_cast<int16_t>(r[k]);
    }
}

// Held like host_sample_to_pcm16: at or beyond either end the end, NaN 0.
v4i host4(v4f x) {
    v4f s = x * splat(pcm_scale);
    s = select(s >= splat(32767.0f), splat(32767.0f), s);
    s = select(s <= splat(-32768.0f), splat(-32768.0f), s);
    s = select(s == s, s, splat(0.0f));
    return round4(s);
}

// Held like sample_to_pcm16: NaN falls to the bottom.
v4i engine4(v4f x) {
    v4f p = x * splat(pcm_scale);
    p = select(p > splat(-32768.0f), p, splat(-32768.0f));
    p = select(p > splat(32767.0f), splat(32767.0f), p);
    return round4(p);
}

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
    if (!(p > -32768.0f)) return -32768;
    if (p > 32767.0f) return 32767;
    return static_cast<int16_t>(std::lrint(p));
}

void host_to_pcm16(const float* left, const float* right, int16_t* frames, int32_t n) {
    if (!left || !right) {
        if (n > 0) std::memset(frames, 0, sizeof(int16_t) * 2 * static_cast<size_t>(n));
        return;
    }
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) store_frames(frames + 2 * i, host4(load4(left + i)), host4(load4(right + i)));
    for (; i < n; ++i) {
        frames[2 * i] = host_sample_to_pcm16(left[i]);
        frames[2 * i + 1] = host_sample_to_pcm16(right[i]);
    }
}

void pcm16_to_host(const int16_t* frames, float* left, float* right, int32_t n, bool accumulate) {
    if (accumulate) {
        for (int32_t i = 0; i < n; ++i) {
            left[i] += static_cast<float>(frames[2 * i]) * pcm_unit;
            right[i] += static_cast<float>(frames[2 * i + 1]) * pcm_unit;
        }
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        left[i] = static_cast<float>(frames[2 * i]) * pcm_unit;
        right[i] = static_cast<float>(frames[2 * i + 1]) * pcm_unit;
    }
}

void pcm16_to_channels(const int16_t* frames, float* left, float* right, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        left[i] = static_cast<float>(frames[2 * i]) * pcm_unit;
        right[i] = static_cast<float>(frames[2 * i + 1]) * pcm_unit;
    }
}

void channels_to_pcm16(const float* left, const float* right, int16_t* frames, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) store_frames(frames + 2 * i, engine4(load4(left + i)), engine4(load4(right + i)));
    for (; i < n; ++i) {
        frames[2 * i] = sample_to_pcm16(left[i]);
        frames[2 * i + 1] = sample_to_pcm16(right[i]);
    }
}
