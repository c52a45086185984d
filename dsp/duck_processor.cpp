#include "dsp/duck_processor.h"
#include "dsp/cpu_lanes.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

constexpr double ln10_over_20 = 0.11512925464970228;

float usable_rate(float sample_rate) {
    // The engine passes the host's rate or 44100; anything unusable falls back to 44100.
    if (!(sample_rate >= 1000.0f && sample_rate <= 1.0e6f)) return 44100.0f;
    return sample_rate;
}

double band_coef(float sample_rate) { return 1.0 - std::exp(-1.0 / (static_cast<double>(sample_rate) * 0.01)); }

bool kinds_equal(const band_kind* a, const band_kind* b, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

void refresh_targets(duck_processor* p, int32_t b) {
    float targets[max_bands];
    const int32_t n = band_targets(&p->bands, &p->banks[b], p->bank_kinds[b], targets);
    for (int32_t j = 0; j < n; ++j) p->band_gains[b][j].target_db = targets[j];
}

// One step of a band's depth smoother; snaps onto the target.
double smooth_band(band_gain* g) {
    double c = g->current_db + (g->target_db - g->current_db) * g->coef;
    if (std::fabs(g->target_db - c) < 1e-6) c = g->target_db;
    g->current_db = c;
    return c;
}

// A settled depth smoother stays on its target bit for bit, so it need not
// be stepped; it is set to the target itself (which may be the other zero).
bool band_settled(band_gain* g) {
    if (g->current_db != g->target_db) return false;
    g->current_db = g->target_db;
    return true;
}

// n frames of the wet-amount smoother, each frame's amount into m (when
// not null). A settled smoother stays on its target bit for bit: then
// every amount is the same, and the result is true.
bool mix_frames(duck_processor* p, float* m, int32_t n) {
    if (p->mix == p->mix_target) {
        p->mix = p->mix_target;
        if (m) {
            const float x = static_cast<float>(p->mix);
            const v4f four = {x, x, x, x};
            int32_t i = 0;
            for (; i + 4 <= n; i += 4) std::memcpy(m + i, &four, sizeof four);
            for (; i < n; ++i) m[i] = x;
        }
        return true;
    }
    for (int32_t i = 0; i < n; ++i) {
        p->mix += (p->mix_target - p->mix) * p->mix_coef;
        if (std::fabs(p->mix - p->mix_target) < 1e-6) p->mix = p->mix_target;
        if (m) m[i] = static_cast<float>(p->mix);
    }
    return false;
}

// n frames of the depth and wet-amount smoothers alone: what a block does
// with no crossover while the envelope rests, since a zero envelope leaves
// every sample untouched.
void rest_block(duck_processor* p, band_gain* g, int32_t n) {
    if (!band_settled(g))
        for (int32_t i = 0; i < n; ++i) smooth_band(g);
    mix_frames(p, nullptr, n);
}

// The deepest gain reduction of a frame in positive dB, at wet amount m.
float reduction_db(float minimum, float m) {
    const float gain_left_linear = 1.0f - m + std::exp(minimum * 0.115129255f) * m;
    return gain_left_linear > 1e-6f ? -20.0f * std::log10(gain_left_linear) : 120.0f;
}

// A non-finite sample would poison the filter states for good.
inline float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

// n frames of the two channels into double pairs, non-finite samples (all
// exponent bits set) as +0; four at a time with the same conversions, lane
// by lane.
void stereo_in(const float* left, const float* right, v2d* out, int32_t n) {
    int32_t t = 0;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    for (; t + 4 <= n; t += 4) {
        __m128 l = _mm_loadu_ps(left + t), r = _mm_loadu_ps(right + t);
        const __m128i li = _mm_castps_si128(l), ri = _mm_castps_si128(r);
        l = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(li, exponent), exponent)), l);
        r = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(ri, exponent), exponent)), r);
        const __m128 lo = _mm_unpacklo_ps(l, r), hi = _mm_unpackhi_ps(l, r);
        out[t] = (v2d)_mm_cvtps_pd(lo);
        out[t + 1] = (v2d)_mm_cvtps_pd(_mm_movehl_ps(lo, lo));
        out[t + 2] = (v2d)_mm_cvtps_pd(hi);
        out[t + 3] = (v2d)_mm_cvtps_pd(_mm_movehl_ps(hi, hi));
    }
#elif defined(__ARM_NEON)
    const uint32x4_t exponent = vdupq_n_u32(0x7f800000);
    for (; t + 4 <= n; t += 4) {
        const uint32x4_t li = vreinterpretq_u32_f32(vld1q_f32(left + t));
        const uint32x4_t ri = vreinterpretq_u32_f32(vld1q_f32(right + t));
        const float32x4_t l = vreinterpretq_f32_u32(vbicq_u32(li, vceqq_u32(vandq_u32(li, exponent), exponent)));
        const float32x4_t r = vreinterpretq_f32_u32(vbicq_u32(ri, vceqq_u32(vandq_u32(ri, exponent), exponent)));
        const float32x4x2_t z = vzipq_f32(l, r);
        out[t] = (v2d)vcvt_f64_f32(vget_low_f32(z.val[0]));
        out[t + 1] = (v2d)vcvt_high_f64_f32(z.val[0]);
        out[t + 2] = (v2d)vcvt_f64_f32(vget_low_f32(z.val[1]));
        out[t + 3] = (v2d)vcvt_high_f64_f32(z.val[1]);
    }
#endif
    for (; t < n; ++t) out[t] = v2d{finite_or_zero(left[t]), finite_or_zero(right[t])};
}

// n double pairs back to the two channels in single precision.
void stereo_out(const v2d* in, float* left, float* right, int32_t n) {
    int32_t t = 0;
#if defined(__SSE2__)
    for (; t + 4 <= n; t += 4) {
        const __m128 f01 = _mm_movelh_ps(_mm_cvtpd_ps((__m128d)in[t]), _mm_cvtpd_ps((__m128d)in[t + 1]));
        const __m128 f23 = _mm_movelh_ps(_mm_cvtpd_ps((__m128d)in[t + 2]), _mm_cvtpd_ps((__m128d)in[t + 3]));
        _mm_storeu_ps(left + t, _mm_shuffle_ps(f01, f23, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + t, _mm_shuffle_ps(f01, f23, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#elif defined(__ARM_NEON)
    for (; t + 4 <= n; t += 4) {
        const float32x4_t f01 = vcvt_high_f32_f64(vcvt_f32_f64((float64x2_t)in[t]), (float64x2_t)in[t + 1]);
        const float32x4_t f23 = vcvt_high_f32_f64(vcvt_f32_f64((float64x2_t)in[t + 2]), (float64x2_t)in[t + 3]);
        vst1q_f32(left + t, vuzp1q_f32(f01, f23));
        vst1q_f32(right + t, vuzp2q_f32(f01, f23));
    }
#endif
    for (; t < n; ++t) {
        left[t] = static_cast<float>(in[t][0]);
        right[t] = static_cast<float>(in[t][1]);
    }
}

// The largest of the frames' reductions, taken only where a frame's
// minimum or wet amount differs from the frame before: the same inputs give
// the same figure.
struct meter_fold {
    float meter = 0.0f;
    float last_minimum, last_reduction, last_m;  // from the processor

    void add(float minimum, float m) {
        if (!(minimum < 0.0f)) return;
        if (!(minimum == last_minimum && m == last_m)) {
            last_reduction = reduction_db(minimum, m);
            last_minimum = minimum;
            last_m = m;
        }
        if (last_reduction > meter) meter = last_reduction;
    }
};

// x = x * w, rounded back to single precision, for n samples: the
// conversions and the double product of the scalar code, lane by lane.
void scale_samples(float* x, int32_t n, double w) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128d wv = _mm_set1_pd(w);
    for (; i + 4 <= n; i += 4) {
        const __m128 f = _mm_loadu_ps(x + i);
        const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(f), wv));
        const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(f, f)), wv));
        _mm_storeu_ps(x + i, _mm_movelh_ps(lo, hi));
    }
#elif defined(__ARM_NEON)
    const float64x2_t wv = vdupq_n_f64(w);
    for (; i + 4 <= n; i += 4) {
        const float32x4_t f = vld1q_f32(x + i);
        const float32x2_t lo = vcvt_f32_f64(vmulq_f64(vcvt_f64_f32(vget_low_f32(f)), wv));
        vst1q_f32(x + i, vcvt_high_f32_f64(lo, vmulq_f64(vcvt_high_f64_f32(f), wv)));
    }
#endif
    for (; i < n; ++i) x[i] = static_cast<float>(x[i] * w);
}

#if defined(__x86_64__)
// Four samples of each channel a step in 256-bit lanes: the same
// conversions and product per lane. Returns the frames done.
__attribute__((target("avx"))) int32_t scale_pair_avx(float* left, float* right, int32_t n, double w) {
    const __m256d wv = _mm256_set1_pd(w);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_ps(left + i, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(left + i)), wv)));
        _mm_storeu_ps(right + i, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(right + i)), wv)));
    }
    return i;
}

// Read once at load, as the crossovers' check.
const bool have_avx = cpu_has_avx();
#endif

// Both channels' samples times w, as scale_samples.
void scale_pair(float* left, float* right, int32_t n, double w) {
    int32_t i = 0;
#if defined(__x86_64__)
    if (have_avx) i = scale_pair_avx(left, right, n, w);
#endif
    scale_samples(left + i, n - i, w);
    scale_samples(right + i, n - i, w);
}

// The weight (10^(g/20) - 1) m + 1 of a band gain g under the wet amount m,
// taken again only when either differs from the last one's.
struct weight_cache {
    double g, w;
    float m;
};

double weight_of(weight_cache* c, double g, float m) {
    if (!(g == c->g && m == c->m)) {
        c->w = (std::exp(g * ln10_over_20) - 1.0) * m + 1.0;
        c->g = g;
        c->m = m;
    }
    return c->w;
}

// Frames t0..n of a block whose bank has no crossover and no switch
// waiting: no filter runs, and an unducked sample is not touched. A settled
// depth stays on its target bit for bit, so it is not stepped; with it and
// a settled wet amount, the frames from steady_from on, whose envelope
// amounts are the same, share one gain. Folds the frames' reductions into
// the meter, and clears untouched when a sample changes.
void plain_frames(duck_processor* p, float* left, float* right, const double* e, const float* m, bool steady_mix,
                  int32_t steady_from, int32_t t0, int32_t n, meter_fold* meter) {
    band_gain* band = &p->band_gains[p->active_bank][0];
    const bool settled = band_settled(band);
    const float settled_c = static_cast<float>(band->current_db);
    const int32_t shared_from = settled && steady_mix ? (steady_from > t0 ? steady_from : t0) : n;
    weight_cache last{p->last_g, p->last_w, p->last_w_m};
    for (int32_t i = t0; i < shared_from; ++i) {
        const double g = (settled ? settled_c : static_cast<float>(smooth_band(band))) * e[i];
        if (!(g < 0.0)) continue;
        const double w = weight_of(&last, g, m[i]);
        left[i] = static_cast<float>(left[i] * w);
        right[i] = static_cast<float>(right[i] * w);
        p->untouched = 0;
        meter->add(static_cast<float>(g), m[i]);
    }
    if (shared_from < n) {
        const double g = settled_c * e[shared_from];
        if (g < 0.0) {
            scale_pair(left + shared_from, right + shared_from, n - shared_from, weight_of(&last, g, m[shared_from]));
            p->untouched = 0;
            meter->add(static_cast<float>(g), m[shared_from]);
        }
    }
    p->last_g = last.g;
    p->last_w = last.w;
    p->last_w_m = last.m;
}

// minimum = gf wherever gf is below it, four at a time.
void lower_to(float* minimum, int32_t n, float gf) {
    const v4f g4 = {gf, gf, gf, gf};
    int32_t t = 0;
    for (; t + 4 <= n; t += 4) {
        v4f x;
        std::memcpy(&x, minimum + t, sizeof x);
        const v4i below = g4 < x;
        x = (v4f)(((v4i)g4 & below) | ((v4i)x & ~below));
        std::memcpy(minimum + t, &x, sizeof x);
    }
    for (; t < n; ++t)
        if (gf < minimum[t]) minimum[t] = gf;
}

// len frames through bank b, each band at its smoothed depth under the
// envelope e and wet amount m of its frame. minimum (may be null) takes
// each frame's deepest band gain in dB, 0 when nothing ducks. A band gain
// that repeats bit for bit, in the band before or the frame before, takes
// the weight already computed. With the wet amount settled, a settled band
// has one gain from the frame steady_from on, where the envelope's amounts
// stop changing.
void bank_block(duck_processor* p, int32_t b, v2d* frames, const double* e, const float* m, float* minimum,
                int32_t len, bool steady_mix, int32_t steady_from) {
    band_bank* bank = &p->banks[b];
    double w[max_bands][block_frames];
    double g_row[2][block_frames];  // this band's and the band before's
    if (minimum)
        for (int32_t t = 0; t < len; ++t) minimum[t] = 0.0f;
    if (steady_from < 0) steady_from = 0;
    for (int32_t j = 0; j <= bank->count; ++j) {
        band_gain* band = &p->band_gains[b][j];
        double* g_now = g_row[j & 1];
        const double* g_before = g_row[(j + 1) & 1];
        weight_cache last{1.0, 1.0, -1.0f};
        const bool settled = band_settled(band);
        const float settled_c = static_cast<float>(band->current_db);
        const int32_t shared_from = settled && steady_mix && steady_from < len ? steady_from : len;
        for (int32_t t = 0; t < shared_from; ++t) {
            const double g = (settled ? settled_c : static_cast<float>(smooth_band(band))) * e[t];
            g_now[t] = g;
            if (!(g < 0.0)) {
                w[j][t] = 1.0;
                continue;
            }
            if (j > 0 && g == g_before[t]) {  // and so the same wet amount
                w[j][t] = w[j - 1][t];
            } else {
                w[j][t] = weight_of(&last, g, m[t]);
            }
            const float gf = static_cast<float>(g);
            if (minimum && gf < minimum[t]) minimum[t] = gf;
        }
        if (shared_from == len) continue;
        // The weight every frame from shared_from on would take.
        const int32_t s = shared_from;
        const double g = settled_c * e[s];
        double ws = 1.0;
        if (g < 0.0) {
            ws = j > 0 && g == g_before[s] ? w[j - 1][s] : weight_of(&last, g, m[s]);
        }
        const v2d g2 = {g, g}, w2 = {ws, ws};
        int32_t t = s;
        for (; t + 2 <= len; t += 2) {
            std::memcpy(&g_now[t], &g2, sizeof g2);
            std::memcpy(&w[j][t], &w2, sizeof w2);
        }
        if (t < len) {
            g_now[t] = g;
            w[j][t] = ws;
        }
        if (minimum && g < 0.0) lower_to(minimum + s, len - s, static_cast<float>(g));
    }
    bank_split_block(bank, w, frames, len);
}

}  // namespace

void duck_init(duck_processor* p, float sample_rate) {
    if (!p) return;
    std::memset(p, 0, sizeof *p);
    sample_rate = usable_rate(sample_rate);
    p->sample_rate = sample_rate;
    envelope_init(&p->envelope, sample_rate);
    p->pending_bank = -1;
    p->fade_frames = static_cast<int64_t>(sample_rate * 0.025f);
    const band_layout empty{};
    const band_kind no_kinds[max_crossovers] = {};
    bank_configure(p, 0, &empty, no_kinds);
    p->mix = p->mix_target = 1.0;
    p->mix_coef = band_coef(sample_rate);
}

void duck_reset(duck_processor* p) {
    if (!p) return;
    if (p->pending_bank >= 0) {
        p->active_bank = p->pending_bank;
        p->pending_bank = -1;
        p->relayout = 0;
    }
    band_layout layout;
    band_kind kinds[max_crossovers];
    layout_build(&p->bands, &layout, kinds);
    bank_configure(p, p->active_bank, &layout, kinds);
    p->mix = p->mix_target;
}

void duck_set_mix(duck_processor* p, float amount) {
    if (!p) return;
    if (amount != amount) amount = 1.0f;
    p->mix_target = amount < 0.0f ? 0.0f : amount > 1.0f ? 1.0f : amount;
}

void duck_set_trigger(duck_processor* p, int32_t trigger_on, float trigger_gain_db, float threshold_db) {
    if (p) envelope_set_trigger(&p->envelope, trigger_on, trigger_gain_db, threshold_db);
}

void duck_set_envelope(duck_processor* p, float attack_ms, float attack_curve, float hold_ms, float release_ms,
                       float release_curve) {
    if (p) envelope_set_times(&p->envelope, attack_ms, attack_curve, hold_ms, release_ms, release_curve);
}

void duck_set_band_depths(duck_processor* p, int32_t eq_on, const float levels[3], float depth_db) {
    if (!p) return;
    bands_set_depths(&p->bands, eq_on, levels, depth_db);
    p->targets_stale = 1;
    layout_request(p);
}

void duck_set_regions(duck_processor* p, int32_t lp_on, int32_t lp_slope, int32_t hp_on, int32_t hp_slope,
                      float lp_cut, float lp_res, float hp_cut, float hp_res) {
    if (!p) return;
    bands_set_regions(&p->bands, lp_on, lp_slope, hp_on, hp_slope, lp_cut, lp_res, hp_cut, hp_res);
    p->targets_stale = 1;
    layout_request(p);
}

void bank_configure(duck_processor* p, int32_t b, const band_layout* layout, const band_kind* kinds) {
    b &= 1;
    band_bank* bank = &p->banks[b];
    bank_design(bank, layout, p->sample_rate);
    for (int32_t i = 0; i < max_crossovers; ++i) p->bank_kinds[b][i] = i < bank->count ? kinds[i] : kind_hp_cut;
    const double coef = band_coef(p->sample_rate);
    for (band_gain& g : p->band_gains[b]) g = band_gain{0.0, 0.0, coef};
    float targets[max_bands];
    const int32_t n = band_targets(&p->bands, bank, p->bank_kinds[b], targets);
    for (int32_t j = 0; j < n; ++j) p->band_gains[b][j].current_db = p->band_gains[b][j].target_db = targets[j];
}

void layout_request(duck_processor* p) {
    band_layout layout;
    band_kind kinds[max_crossovers];
    layout_build(&p->bands, &layout, kinds);

    if (p->pending_bank >= 0) {
        // A crossfade under way takes the change when it ends.
        if (p->fade_pos > 0) {
            p->relayout = 1;
            return;
        }
        // Still waiting: a layout of the same shape glides the waiting bank,
        // so that a host moving a control once per block cannot hold the
        // switch off for ever. Only a different shape designs it again.
        const int32_t b = p->pending_bank;
        if (bank_same_shape(&p->banks[b], &layout) && kinds_equal(p->bank_kinds[b], kinds, layout.count)) {
            bank_copy_freqs(&p->banks[b], &layout);
            refresh_targets(p, b);
            return;
        }
    } else {
        const int32_t a = p->active_bank;
        if (bank_same_shape(&p->banks[a], &layout) && kinds_equal(p->bank_kinds[a], kinds, layout.count)) {
            bank_copy_freqs(&p->banks[a], &layout);
            refresh_targets(p, a);
            return;
        }
    }

    const int32_t b = 1 - p->active_bank;
    bank_configure(p, b, &layout, kinds);
    p->fade_pos = 0;
    p->fade_delay_frames = static_cast<int64_t>(p->sample_rate * 0.01f);
    p->pending_bank = b;
}

void duck_process(duck_processor* p, float* left, float* right, const float* trigger_left,
                  const float* trigger_right, int32_t frames, int32_t trigger_live) {
    if (!p) return;
    // The targets follow the settings and the target cutoffs, not the
    // gliding ones: only a setter can have changed them.
    bank_glide(&p->banks[p->active_bank]);
    if (p->targets_stale) refresh_targets(p, p->active_bank);
    if (p->pending_bank >= 0) {
        bank_glide(&p->banks[p->pending_bank]);
        if (p->targets_stale) refresh_targets(p, p->pending_bank);
    }
    p->targets_stale = 0;

    const bool have_trigger = trigger_left && trigger_right;
    const bool detect = trigger_live && have_trigger && p->envelope.trigger_on && p->envelope.trigger_gain_linear > 0.0f;
    const float level_linear = detect ? p->envelope.threshold_linear / p->envelope.trigger_gain_linear : 0.0f;

    int32_t n = frames > block_frames ? block_frames : frames;
    if (!left || !right) n = 0;
    p->untouched = 1;  // until a sample is changed
    if (n <= 0) {
        p->duck_meter = 0.0f;
        return;
    }

    if (p->banks[p->active_bank].count == 0 && p->pending_bank < 0) {
        // Without a switch under way, none can start within the block.
        trigger_envelope* env = &p->envelope;
        if (envelope_resting(env) && !(detect && trigger_reaches(trigger_left, trigger_right, n, level_linear))) {
            rest_block(p, &p->band_gains[p->active_bank][0], n);
            env->value = env->smooth = env->amount = 0.0;
            p->duck_meter = 0.0f;
            return;
        }
    }

    // Envelope and wet amount first: neither depends on the banks.
    double e[block_frames];
    float m[block_frames];
    const int32_t steady_from =
        envelope_block(&p->envelope, detect, level_linear, have_trigger ? trigger_left : nullptr,
                       have_trigger ? trigger_right : nullptr, n, e);
    const bool steady_mix = mix_frames(p, m, n);
    // The envelope stores no amounts after steady_from. Only frames without
    // a crossover whose depth and wet amount are settled never read them.
    const band_gain& first = p->band_gains[p->active_bank][0];
    const bool plain = p->banks[p->active_bank].count == 0 && p->pending_bank < 0;
    if (!(plain && steady_mix && first.current_db == first.target_db))
        for (int32_t t = steady_from + 1; t < n; ++t) e[t] = e[steady_from];

    // The block runs in stretches of one bank setup: a crossfade that ends
    // switches banks after its last frame.
    float minimum[block_frames];  // of the frames through a bank
    meter_fold meter;
    meter.last_minimum = p->last_minimum;
    meter.last_reduction = p->last_reduction;
    meter.last_m = p->last_reduction_m;
    int32_t banked = n;  // frames before this went through a bank
    int32_t t0 = 0;
    while (t0 < n) {
        const int32_t a = p->active_bank;
        const int32_t pending = p->pending_bank;
        if (p->banks[a].count == 0 && pending < 0) {
            plain_frames(p, left, right, e, m, steady_mix, steady_from, t0, n, &meter);
            banked = t0;
            break;
        }
        p->untouched = 0;  // filters run
        int32_t len = n - t0;
        if (pending >= 0) {
            const int64_t left_to_fade = p->fade_frames - p->fade_pos;
            const int64_t to_switch = p->fade_delay_frames + (left_to_fade > 1 ? left_to_fade : 1);
            if (to_switch < len) len = static_cast<int32_t>(to_switch);
        }
        v2d out[block_frames];
        v2d pend[block_frames];
        stereo_in(left + t0, right + t0, out, len);
        if (pending >= 0)
            for (int32_t t = 0; t < len; ++t) pend[t] = out[t];
        bank_block(p, a, out, e + t0, m + t0, minimum + t0, len, steady_mix, steady_from - t0);
        if (pending >= 0) {
            bank_block(p, pending, pend, e + t0, m + t0, nullptr, len, steady_mix, steady_from - t0);
            for (int32_t t = 0; t < len; ++t) {
                if (p->fade_delay_frames > 0) {
                    --p->fade_delay_frames;
                    continue;
                }
                ++p->fade_pos;
                const double f = static_cast<double>(p->fade_pos) / static_cast<double>(p->fade_frames);
                out[t] = v2d{out[t][0] + (pend[t][0] - out[t][0]) * f, out[t][1] + (pend[t][1] - out[t][1]) * f};
            }
            if (p->fade_pos >= p->fade_frames) {
                p->active_bank = pending;
                p->pending_bank = -1;
                p->fade_pos = 0;
                if (p->relayout) {
                    p->relayout = 0;
                    layout_request(p);
                }
            }
        }
        stereo_out(out, left + t0, right + t0, len);
        t0 += len;
    }

    // The largest reduction is the same in whatever order the frames come.
    for (int32_t i = 0; i < banked; ++i) meter.add(minimum[i], m[i]);
    p->duck_meter = meter.meter;
    p->last_minimum = meter.last_minimum;
    p->last_reduction = meter.last_reduction;
    p->last_reduction_m = meter.last_m;
}
