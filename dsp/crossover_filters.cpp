#include "dsp/crossover_filters.h"
#include "dsp/cpu_lanes.h"

#include <cmath>
#include <cstring>

namespace {

// Lane access, so that one template serves the stereo path (T = v2d, both
// lanes) and the one-channel path (T = double, one lane) with the very same
// operations in the same order.
inline v2d lane_load(const v2d& v, int32_t, v2d) { return v; }
inline double lane_load(const v2d& v, int32_t lane, double) { return v[lane]; }
inline void lane_store(v2d& v, int32_t, v2d x) { v = x; }
inline void lane_store(v2d& v, int32_t lane, double x) { v[lane] = x; }

// Trapezoidal state-variable pair; b is the band-pass, l the low-pass output.
template <typename T>
inline void pair_step(const pair_coef& c, pair_state& st, int32_t lane, T x, T& b, T& l) {
    T s1 = lane_load(st.s1, lane, x);
    T s2 = lane_load(st.s2, lane, x);
    const T u = x - s2;
    b = c.a1 * s1 + c.a2 * u;
    l = s2 + c.a2 * s1 + c.a3 * u;
    s1 = 2.0 * b - s1;
    s2 = 2.0 * l - s2;
    lane_store(st.s1, lane, s1);
    lane_store(st.s2, lane, s2);
}

// One-pole trapezoidal low-pass; returns the low-pass output.
template <typename T>
inline T pole_step(double g, v2d& state, int32_t lane, T x) {
    T z = lane_load(state, lane, x);
    const T w = (x - z) * g;
    const T p = z + w;
    z = w + p;
    lane_store(state, lane, z);
    return p;
}

template <typename T>
inline __attribute__((always_inline)) T chain_lowpass(const filter_section* s, chain_state* st, int32_t lane, T x) {
    for (int32_t j = 0; j < s->pair_count; ++j) {
        T b, l;
        pair_step(s->pair_coefs[j], st->pairs[j], lane, x, b, l);
        x = l;
    }
    if (s->odd) x = pole_step(s->pole_coef, st->pole, lane, x);
    return x;
}

template <typename T>
inline __attribute__((always_inline)) T chain_allpass(const filter_section* s, chain_state* st, int32_t lane, T x) {
    for (int32_t j = 0; j < s->pair_count; ++j) {
        const pair_coef& c = s->pair_coefs[j];
        T b, l;
        pair_step(c, st->pairs[j], lane, x, b, l);
        const T h = x - c.k * b - l;
        x = 2.0 * (h + l) - x;
    }
    if (s->odd) {
        const T p = pole_step(s->pole_coef, st->pole, lane, x);
        x = p - (x - p);
    }
    return x;
}

// Band i is the twice-applied low-pass of section i taken from what the
// sections below left over; the bands below are passed through section i's
// all-pass so that everything stays in phase.
template <typename T>
T split(band_bank* bank, int32_t lane, const double* w, T x) {
    T rem = x;
    T sum = T{};  // zero in every lane
    for (int32_t i = 0; i < bank->count; ++i) {
        filter_section* s = &bank->sections[i];
        if (i > 0) sum = chain_allpass(s, &s->lower_sum_allpass, lane, sum);
        T low = chain_lowpass(s, &s->lowpass[0], lane, rem);
        low = chain_lowpass(s, &s->lowpass[1], lane, low);
        sum += low * w[i];
        rem = chain_allpass(s, &s->remainder_allpass, lane, rem) - low;
    }
    return rem * w[bank->count] + sum;
}

// A section's coefficients as both-lane vectors, and one chain's states, in
// locals for a block. P and Odd are the section's shape when known at
// compile time (P < 0: read at run time).
template <int32_t P, int32_t Odd>
struct section_regs {
    int32_t pairs, odd;
    v2d k[max_pairs]{}, a1[max_pairs]{}, a2[max_pairs]{}, a3[max_pairs]{};
    v2d g;
    inline __attribute__((always_inline)) explicit section_regs(const filter_section* s)
        : pairs(P >= 0 ? P : s->pair_count), odd(P >= 0 ? Odd : s->odd) {
        for (int32_t j = 0; j < pairs; ++j) {
            const pair_coef& c = s->pair_coefs[j];
            k[j] = v2d{c.k, c.k};
            a1[j] = v2d{c.a1, c.a1};
            a2[j] = v2d{c.a2, c.a2};
            a3[j] = v2d{c.a3, c.a3};
        }
        g = v2d{s->pole_coef, s->pole_coef};
    }
};

struct chain_regs {
    v2d s1[max_pairs], s2[max_pairs];
    v2d z;
    chain_state* home;
    template <typename C>
    inline __attribute__((always_inline)) chain_regs(const C& c, chain_state* st) : z(st->pole), home(st) {
        for (int32_t j = 0; j < c.pairs; ++j) {
            s1[j] = st->pairs[j].s1;
            s2[j] = st->pairs[j].s2;
        }
    }
    template <typename C>
    inline __attribute__((always_inline)) void store(const C& c) {
        for (int32_t j = 0; j < c.pairs; ++j) {
            home->pairs[j].s1 = s1[j];
            home->pairs[j].s2 = s2[j];
        }
        home->pole = z;
    }
};

// One frame through pairs [J0, J0 + G) of a chain (G < 0: to the last),
// and its one-pole section when Pole: the very operations of pair_step and
// pole_step, both lanes at once.
template <bool Allpass, int32_t J0, int32_t G, bool Pole, typename C>
inline __attribute__((always_inline)) v2d chain_part(const C& c, chain_regs& r, v2d x) {
    const int32_t end = G >= 0 ? J0 + G : c.pairs;
#pragma GCC unroll 8
    for (int32_t j = J0; j < end; ++j) {
        const v2d u = x - r.s2[j];
        const v2d b = c.a1[j] * r.s1[j] + c.a2[j] * u;
        const v2d l = r.s2[j] + c.a2[j] * r.s1[j] + c.a3[j] * u;
        r.s1[j] = 2.0 * b - r.s1[j];
        r.s2[j] = 2.0 * l - r.s2[j];
        if (Allpass) {
            const v2d h = x - c.k[j] * b - l;
            x = 2.0 * (h + l) - x;
        } else {
            x = l;
        }
    }
    if (Pole && c.odd) {
        const v2d w = (x - r.z) * c.g;
        const v2d p = r.z + w;
        r.z = w + p;
        x = Allpass ? p - (x - p) : p;
    }
    return x;
}

template <bool Allpass, typename C>
inline __attribute__((always_inline)) v2d chain_step(const C& c, chain_regs& r, v2d x) {
    return chain_part<Allpass, 0, -1, true>(c, r, x);
}

// A chain over a block, in(t) to out(t, y), in passes of at most
// pass_pairs pairs, each pass over the whole block: a pass keeps its states
// in registers, and its frames follow each other without waiting.
constexpr int32_t pass_pairs = 4;

template <bool Allpass, int32_t P, int32_t J0, typename C, typename In, typename Out>
inline __attribute__((always_inline)) void chain_passes(const C& c, chain_regs& r, int32_t n, In in, Out out,
                                                        v2d* mid) {
    if constexpr (P < 0 || J0 + pass_pairs >= P) {
        for (int32_t t = 0; t < n; ++t)
            out(t, chain_part<Allpass, J0, P < 0 ? -1 : P - J0, true>(c, r, J0 == 0 ? in(t) : mid[t]));
    } else {
        for (int32_t t = 0; t < n; ++t)
            mid[t] = chain_part<Allpass, J0, pass_pairs, false>(c, r, J0 == 0 ? in(t) : mid[t]);
        chain_passes<Allpass, P, J0 + pass_pairs>(c, r, n, in, out, mid);
    }
}

template <bool Allpass, int32_t P, typename C, typename In, typename Out>
inline __attribute__((always_inline)) void chain_block(const C& c, chain_state* st, int32_t n, In in, Out out) {
    chain_regs r(c, st);
    v2d mid[P > pass_pairs ? block_frames : 1];
    chain_passes<Allpass, P, 0>(c, r, n, in, out, mid);
    r.store(c);
}

#if defined(__x86_64__)
// Two independent all-pass chains of one section (the remainder and the bands
// below) side by side in 256-bit lanes, where the core has them: lanes 0-1
// chain a, 2-3 chain b, each lane the very operations of chain_part in the
// same order (no FMA: the target adds AVX only), so the bits match the
// 128-bit path and the Arm build.
typedef double v4d __attribute__((vector_size(32)));

template <int32_t P, int32_t J0>
__attribute__((target("avx"), always_inline)) inline void allpass_pair_passes(const v4d* k, const v4d* a1,
                                                                               const v4d* a2, const v4d* a3,
                                                                               v4d* s1, v4d* s2, const v2d* xa,
                                                                               const v2d* xb, v2d* ya, v2d* yb,
                                                                               v4d* mid, int32_t n) {
    constexpr int32_t end = J0 + pass_pairs < P ? J0 + pass_pairs : P;
    v4d r1[end - J0], r2[end - J0];
    for (int32_t j = 0; j < end - J0; ++j) {
        r1[j] = s1[J0 + j];
        r2[j] = s2[J0 + j];
    }
    for (int32_t t = 0; t < n; ++t) {
        v4d x = J0 == 0 ? v4d{xa[t][0], xa[t][1], xb[t][0], xb[t][1]} : mid[t];
#pragma GCC unroll 8
        for (int32_t j = 0; j < end - J0; ++j) {
            const v4d u = x - r2[j];
            const v4d b = a1[J0 + j] * r1[j] + a2[J0 + j] * u;
            const v4d l = r2[j] + a2[J0 + j] * r1[j] + a3[J0 + j] * u;
            r1[j] = 2.0 * b - r1[j];
            r2[j] = 2.0 * l - r2[j];
            const v4d h = x - k[J0 + j] * b - l;
            x = 2.0 * (h + l) - x;
        }
        if (end == P) {
            ya[t] = v2d{x[0], x[1]};
            yb[t] = v2d{x[2], x[3]};
        } else {
            mid[t] = x;
        }
    }
    for (int32_t j = 0; j < end - J0; ++j) {
        s1[J0 + j] = r1[j];
        s2[J0 + j] = r2[j];
    }
    if constexpr (end < P) allpass_pair_passes<P, end>(k, a1, a2, a3, s1, s2, xa, xb, ya, yb, mid, n);
}

template <int32_t P>
__attribute__((target("avx"), noinline)) void allpass_pair_block(const filter_section* s, chain_state* a,
                                                                 chain_state* b, const v2d* xa, const v2d* xb,
                                                                 v2d* ya, v2d* yb, int32_t n) {
    v4d k[P], a1[P], a2[P], a3[P], s1[P], s2[P];
    for (int32_t j = 0; j < P; ++j) {
        const pair_coef& c = s->pair_coefs[j];
        k[j] = v4d{c.k, c.k, c.k, c.k};
        a1[j] = v4d{c.a1, c.a1, c.a1, c.a1};
        a2[j] = v4d{c.a2, c.a2, c.a2, c.a2};
        a3[j] = v4d{c.a3, c.a3, c.a3, c.a3};
        s1[j] = v4d{a->pairs[j].s1[0], a->pairs[j].s1[1], b->pairs[j].s1[0], b->pairs[j].s1[1]};
        s2[j] = v4d{a->pairs[j].s2[0], a->pairs[j].s2[1], b->pairs[j].s2[0], b->pairs[j].s2[1]};
    }
    v4d mid[P > pass_pairs ? block_frames : 1];
    allpass_pair_passes<P, 0>(k, a1, a2, a3, s1, s2, xa, xb, ya, yb, mid, n);
    for (int32_t j = 0; j < P; ++j) {
        a->pairs[j].s1 = v2d{s1[j][0], s1[j][1]};
        a->pairs[j].s2 = v2d{s2[j][0], s2[j][1]};
        b->pairs[j].s1 = v2d{s1[j][2], s1[j][3]};
        b->pairs[j].s2 = v2d{s2[j][2], s2[j][3]};
    }
}

// Read once at load: whether the core and the system run 256-bit lanes.
const bool have_avx = cpu_has_avx();
#endif

// One section of split() over a block of frames x (the remainder, I/O) and
// sum (the bands below, I/O), band weights w.
//
// A section of up to three poles runs its four chains frame by frame in one
// loop: each chain alone would wait on its own feedback, and the four fit
// in registers together. A longer one runs chain by chain (see chain_block).
template <int32_t P, int32_t Odd>
inline __attribute__((always_inline)) void section_block(filter_section* s, bool first, v2d* x, v2d* sum,
                                                         v2d* low, const double* w, int32_t n) {
    const section_regs<P, Odd> c(s);
    if (P >= 0 && P <= 1) {
        chain_regs lp0(c, &s->lowpass[0]), lp1(c, &s->lowpass[1]), rem(c, &s->remainder_allpass);
        if (first) {
            for (int32_t t = 0; t < n; ++t) {
                const v2d l = chain_step<false>(c, lp1, chain_step<false>(c, lp0, x[t]));
                sum[t] += l * w[t];
                x[t] = chain_step<true>(c, rem, x[t]) - l;
            }
        } else {
            chain_regs below(c, &s->lower_sum_allpass);
            for (int32_t t = 0; t < n; ++t) {
                v2d sm = chain_step<true>(c, below, sum[t]);
                const v2d l = chain_step<false>(c, lp1, chain_step<false>(c, lp0, x[t]));
                sm += l * w[t];
                sum[t] = sm;
                x[t] = chain_step<true>(c, rem, x[t]) - l;
            }
            below.store(c);
        }
        lp0.store(c);
        lp1.store(c);
        rem.store(c);
        return;
    }
    // The two all-pass chains take their inputs from the block alone: with
    // 256-bit lanes they run side by side, before the low-passes.
#if defined(__x86_64__)
    constexpr bool pairs = P >= 2 && Odd == 0;
    const bool paired = pairs && !first && have_avx;
    v2d rem[pairs ? block_frames : 1];
    if constexpr (pairs)
        if (paired) allpass_pair_block<P>(s, &s->remainder_allpass, &s->lower_sum_allpass, x, sum, rem, sum, n);
#else
    constexpr bool paired = false;
#endif
    if (!first && !paired)
        chain_block<true, P>(c, &s->lower_sum_allpass, n, [&](int32_t t) { return sum[t]; },
                             [&](int32_t t, v2d y) { sum[t] = y; });
    chain_block<false, P>(c, &s->lowpass[0], n, [&](int32_t t) { return x[t]; },
                          [&](int32_t t, v2d y) { low[t] = y; });
    chain_block<false, P>(c, &s->lowpass[1], n, [&](int32_t t) { return low[t]; },
                          [&](int32_t t, v2d y) {
                              low[t] = y;
                              sum[t] += y * w[t];
                          });
#if defined(__x86_64__)
    if (paired) {
        for (int32_t t = 0; t < n; ++t) x[t] = rem[t] - low[t];
        return;
    }
#endif
    chain_block<true, P>(c, &s->remainder_allpass, n, [&](int32_t t) { return x[t]; },
                         [&](int32_t t, v2d y) { x[t] = y - low[t]; });
}

// The shapes the band layouts use get code of their own; any other runs
// the general one.
void run_section(filter_section* s, bool first, v2d* x, v2d* sum, v2d* low, const double* w, int32_t n) {
    switch (s->pair_count * 2 + s->odd) {
    case 1: section_block<0, 1>(s, first, x, sum, low, w, n); return;
    case 2: section_block<1, 0>(s, first, x, sum, low, w, n); return;
    case 3: section_block<1, 1>(s, first, x, sum, low, w, n); return;
    case 4: section_block<2, 0>(s, first, x, sum, low, w, n); return;
    case 8: section_block<4, 0>(s, first, x, sum, low, w, n); return;
    case 16: section_block<8, 0>(s, first, x, sum, low, w, n); return;
    default: section_block<-1, 0>(s, first, x, sum, low, w, n); return;
    }
}

}  // namespace

void section_coefs(filter_section* s, float sample_rate) {
    const double fs = sample_rate;
    double f = s->cutoff;
    if (f > 0.45 * fs) f = 0.45 * fs;
    if (!(f >= 1.0)) f = 1.0;  // NaN included
    const double g = std::tan(M_PI * f / fs);
    for (int32_t j = 0; j < s->pair_count; ++j) {
        const double k = s->damping[j];
        const double a1 = 1.0 / (1.0 + g * (g + k));
        const double a2 = g * a1;
        const double a3 = g * a2;
        s->pair_coefs[j] = pair_coef{k, a1, a2, a3};
    }
    s->pole_coef = g / (1.0 + g);
}

void bank_design(band_bank* bank, const band_layout* layout, float sample_rate) {
    std::memset(bank, 0, sizeof *bank);
    bank->sample_rate = sample_rate;
    int32_t count = layout ? layout->count : 0;
    if (count < 0) count = 0;
    if (count > max_crossovers) count = max_crossovers;
    bank->count = count;
    for (int32_t i = 0; i < count; ++i) {
        filter_section* s = &bank->sections[i];
        int32_t n = layout->order[i];
        if (n < 1) n = 1;
        if (n > max_order) n = max_order;
        s->order = n;
        s->pair_count = n / 2;
        s->odd = n % 2;
        for (int32_t j = 0; j < s->pair_count; ++j)
            s->damping[j] = 2.0 * std::sin((2 * j + 1) * M_PI / (2 * n));
        s->cutoff = s->target_cutoff = layout->freq[i];
        section_coefs(s, sample_rate);
    }
}

double section_allpass(const filter_section* s, chain_state* state, int32_t channel, double x) {
    return chain_allpass(s, state, channel & 1, x);
}

double bank_split(band_bank* bank, int32_t channel, const double* weights, double x) {
    return split(bank, channel & 1, weights, x);
}

v2d bank_split_stereo(band_bank* bank, const double* weights, v2d x) { return split(bank, 0, weights, x); }

// split() turned inside out: section by section over the whole block;
// every value takes the same operations as frame by frame.
void bank_split_block(band_bank* bank, const double (*w)[block_frames], v2d* x, int32_t n) {
    if (n > block_frames) n = block_frames;
    if (n <= 0) return;
    v2d sum[block_frames];
    v2d low[block_frames];
    for (int32_t t = 0; t < n; ++t) sum[t] = v2d{0.0, 0.0};
    for (int32_t i = 0; i < bank->count; ++i) run_section(&bank->sections[i], i == 0, x, sum, low, w[i], n);
    const double* wl = w[bank->count];
    for (int32_t t = 0; t < n; ++t) x[t] = x[t] * wl[t] + sum[t];
}

void bank_glide(band_bank* bank) {
    for (int32_t i = 0; i < bank->count; ++i) {
        filter_section* s = &bank->sections[i];
        if (s->cutoff == s->target_cutoff) continue;
        const double r = s->target_cutoff / s->cutoff;
        if (std::fabs(r - 1.0) < 1e-4)
            s->cutoff = s->target_cutoff;
        else
            s->cutoff = s->cutoff * std::pow(r, 0.3);
        section_coefs(s, bank->sample_rate);
    }
}

bool bank_same_shape(const band_bank* bank, const band_layout* layout) {
    if (bank->count != layout->count) return false;
    for (int32_t i = 0; i < bank->count; ++i)
        if (bank->sections[i].order != layout->order[i]) return false;
    return true;
}

void bank_copy_freqs(band_bank* bank, const band_layout* layout) {
    const int32_t n = bank->count < layout->count ? bank->count : layout->count;
    for (int32_t i = 0; i < n; ++i) bank->sections[i].target_cutoff = layout->freq[i];
}
