// Linkwitz-Riley crossover banks: up to six crossovers splitting a channel
// into up to seven bands that are weighted and summed back in phase.
//
// Left and right always run the same filters with the same coefficients, so
// every filter state holds both channels as the two lanes of a v2d (lane 0
// left, lane 1 right). The stereo path computes both lanes at once; the
// one-channel path works on a single lane with the same arithmetic, so the
// two give bit-identical results.
#pragma once
#include <cstdint>

#include "dsp/block_size.h"

typedef double v2d __attribute__((vector_size(16)));

constexpr int32_t max_crossovers = 6;
constexpr int32_t max_bands = max_crossovers + 1;
constexpr int32_t max_order = 16;
constexpr int32_t max_pairs = max_order / 2;

// The crossovers a bank is designed from, ascending in frequency.
struct band_layout {
    int32_t count;                  // 0..6
    int32_t order[max_crossovers];  // Butterworth order N of each crossover
    double freq[max_crossovers];    // Hz
};

struct pair_coef {
    double k, a1, a2, a3;
};

// Integrator states of one two-pole section, both channels.
struct pair_state {
    v2d s1, s2;
};

// The states of one run of a section's filter: its pairs, then the one-pole
// section of an odd order.
struct chain_state {
    pair_state pairs[max_pairs];
    v2d pole;
};

// One crossover: an order-N Butterworth low-pass applied twice, and the
// matching all-pass, as a cascade of state-variable pairs plus a one-pole
// section when N is odd.
struct filter_section {
    int32_t order;       // Butterworth order N, 1..16
    int32_t pair_count;  // N div 2
    int32_t odd;         // N mod 2: a one-pole section follows the pairs
    double cutoff;         // Hz, the coefficients follow it
    double target_cutoff;  // Hz, where cutoff glides to
    double damping[max_pairs];
    pair_coef pair_coefs[max_pairs];
    double pole_coef;  // G of the one-pole section
    // Running state from here on, cleared only by bank_design.
    chain_state lowpass[2];          // the low-pass runs twice: [pass]
    chain_state remainder_allpass;   // the all-pass of what the sections below left over
    chain_state lower_sum_allpass;   // the all-pass of the bands below, keeping them in phase
};

struct band_bank {
    float sample_rate;  // Hz, the rate the bank was designed for
    int32_t count;      // crossovers in use; the bank has count + 1 bands
    filter_section sections[max_crossovers];  // lowest frequency first
};

// Clears the whole bank and designs its sections from the layout.
void bank_design(band_bank* bank, const band_layout* layout, float sample_rate);

// Recomputes pair_coefs and pole_coef from cutoff and damping.
void section_coefs(filter_section* section, float sample_rate);

// One sample of one channel (lane 0 left, 1 right) through the section's
// Butterworth all-pass, with the given states.
double section_allpass(const filter_section* section, chain_state* state /* I/O */, int32_t channel, double x);

// One sample of one channel split into count + 1 bands, band j scaled by
// weights[j] (lowest first), summed back.
double bank_split(band_bank* bank /* I/O states */, int32_t channel, const double* weights /* [count + 1] */,
                  double x);

// The same for a stereo frame; both channels share the weights.
v2d bank_split_stereo(band_bank* bank /* I/O states */, const double* weights /* [count + 1] */, v2d x);

// Up to block_frames stereo frames in place, band j of frame t scaled by
// weights[j][t]: bit for bit what bank_split_stereo gives frame by frame.
// Each filter runs over the whole block with its states and coefficients
// held in registers.
void bank_split_block(band_bank* bank /* I/O states */, const double (*weights)[block_frames] /* [count + 1] */,
                      v2d* frames /* I/O */, int32_t n);

// Moves every cutoff one geometric step towards its target.
void bank_glide(band_bank* bank);

// Same count and the same order at every index; frequencies not compared.
bool bank_same_shape(const band_bank* bank, const band_layout* layout);

// Sets the target cutoffs from the layout; the cutoffs then glide.
void bank_copy_freqs(band_bank* bank, const band_layout* layout);
