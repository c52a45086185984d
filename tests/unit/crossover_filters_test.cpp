/*
 * Checks the crossover filter bank against properties that can be computed independently: impulse
 * responses evaluated at single frequencies, a chain of all-passes built from a second bank, and
 * other banks designed directly at the expected settings. A layout of orders and frequencies is
 * designed into a bank, samples are then split into bands and summed with one weight per band, and
 * frequency changes go in as targets that repeated glide calls approach. Filter states live in the
 * bank and carry over between calls, so tests that compare two paths give each its own bank and
 * feed both the same input. Tolerances are used where the arithmetic differs, and byte comparisons
 * where two paths must agree exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "dsp/crossover_filters.h"
#include "duck_fixture.h"

namespace {

constexpr float rate = 44100.0f;

struct crossover {
    int32_t order;
    double freq;
};

// Fills the layout in list order, so crossover i becomes section i and n crossovers give n + 1
// bands. An empty list leaves the count at 0, which is the pass-through case. The list length is
// not checked against the layout arrays, so it must not exceed max_crossovers.
std::unique_ptr<band_bank> make_bank(std::initializer_list<crossover> list) {
    band_layout layout{};
    for (const crossover& c : list) {
        layout.order[layout.count] = c.order;
        layout.freq[layout.count] = c.freq;
        ++layout.count;
    }
    std::unique_ptr<band_bank> bank(new band_bank);
    bank_design(bank.get(), &layout, rate);
    return bank;
}

// Impulse response of one channel of the bank with the given weights.
std::vector<double> impulse_response(band_bank* bank, const std::vector<double>& w, size_t n) {
    // Runs channel 0 and moves its states on, so the bank must be freshly designed; earlier input
    // would ring on into the result. w needs one weight per band.
    std::vector<double> h(n);
    for (size_t i = 0; i < n; ++i) h[i] = bank_split(bank, 0, w.data(), i == 0 ? 1.0 : 0.0);
    return h;
}

// Evaluates the Fourier sum of h at one frequency, which need not fall on a transform bin. The sum
// stops at the end of h, so h must be long enough for the response to have died away, or the
// cut-off tail shows up as an error.
double magnitude_at(const std::vector<double>& h, double freq, double fs = rate) {
    std::complex<double> sum = 0.0;
    const double omega = 2.0 * M_PI * freq / fs;
    for (size_t i = 0; i < h.size(); ++i) sum += h[i] * std::polar(1.0, -omega * static_cast<double>(i));
    return std::abs(sum);
}

// Converts an amplitude ratio, not a power: 0.5 gives -6.02 dB. Zero gives minus infinity.
double db(double x) { return 20.0 * std::log10(x); }

// Scans the raw bytes from lowpass through lower_sum_allpass, so it relies on the state members
// lying next to each other in that order within filter_section. Sections beyond the bank's count
// are scanned too. The test is on bytes, so a negative zero counts as nonzero.
bool has_nonzero_state(const band_bank* bank) {
    for (int32_t i = 0; i < max_crossovers; ++i) {
        const filter_section& s = bank->sections[i];
        const char* from = reinterpret_cast<const char*>(&s.lowpass);
        const char* to = reinterpret_cast<const char*>(&s.lower_sum_allpass + 1);
        for (const char* c = from; c < to; ++c)
            if (*c) return true;
    }
    return false;
}

}  // namespace

// Every row satisfies order = 2 * pairs + odd: asking for 3 gives one pair and one single pole,
// while 17 is first limited to 16 and gives eight pairs.
TEST(CrossoverFilters, orders_are_limited_to_1_through_16_and_split_into_pairs_and_a_pole) {
    struct row {
        int32_t asked, order, pairs, odd;
    };
    const row rows[] = {{0, 1, 0, 1}, {-3, 1, 0, 1}, {1, 1, 0, 1}, {2, 2, 1, 0},
                        {3, 3, 1, 1}, {16, 16, 8, 0}, {17, 16, 8, 0}};
    for (const row& r : rows) {
        auto bank = make_bank({{r.asked, 1000.0}});
        const filter_section& s = bank->sections[0];
        EXPECT_EQ(s.order, r.order) << r.asked;
        EXPECT_EQ(s.pair_count, r.pairs) << r.asked;
        EXPECT_EQ(s.odd, r.odd) << r.asked;
    }
    auto bank = make_bank({{2, 1000.0}});
    // The single pair of order 2 has the Butterworth damping 2 sin(pi/4), the square root of 2.
    EXPECT_NEAR(bank->sections[0].damping[0], 1.41421356, 1e-8);
}

// Four crossovers make five bands, hence five weights of 1. The chain is a second bank used only
// for its remainder_allpass filters, run one after another in section order, so its states never
// mix with those of the bank being checked.
TEST(CrossoverFilters, with_unit_weights_the_bank_is_its_all_pass_chain_and_flat) {
    auto bank = make_bank({{2, 200.0}, {3, 1000.0}, {8, 5000.0}, {1, 12000.0}});
    auto chain = make_bank({{2, 200.0}, {3, 1000.0}, {8, 5000.0}, {1, 12000.0}});
    const std::vector<double> ones(5, 1.0);
    const std::vector<float> x = duck_test::noise(4096, 7);
    for (size_t i = 0; i < x.size(); ++i) {
        double y = x[i];
        for (int32_t s = 0; s < chain->count; ++s) {
            filter_section* sec = &chain->sections[s];
            y = section_allpass(sec, &sec->remainder_allpass, 0, y);
        }
        ASSERT_NEAR(bank_split(bank.get(), 0, ones.data(), x[i]), y, 1e-12) << i;
    }

    // A new bank is needed here because the first one still holds the states left by the noise,
    // which would add to the impulse response.
    auto fresh = make_bank({{2, 200.0}, {3, 1000.0}, {8, 5000.0}, {1, 12000.0}});
    const std::vector<double> h = impulse_response(fresh.get(), ones, 8192);
    for (double f : {30.0, 200.0, 440.0, 1000.0, 3000.0, 5000.0, 9000.0, 12000.0, 18000.0})
        EXPECT_NEAR(magnitude_at(h, f), 1.0, 1e-9) << f;
}

// Without a crossover there is one band, so a single weight is enough and w can be passed as a
// pointer to one double. The copy is taken before any sample runs and the whole object is compared
// afterwards, so a write to any member would show.
TEST(CrossoverFilters, with_no_crossover_the_split_is_the_weighted_input_and_touches_nothing) {
    auto bank = make_bank({});
    band_bank before;
    std::memcpy(&before, bank.get(), sizeof before);
    const double w = 0.375;
    for (double x : {0.5, -1.0, 1e-3, 0.0}) EXPECT_EQ(bank_split(bank.get(), 1, &w, x), x * w);
    const v2d y = bank_split_stereo(bank.get(), &w, v2d{0.25, -0.5});
    EXPECT_EQ(y[0], 0.25 * w);
    EXPECT_EQ(y[1], -0.5 * w);
    EXPECT_EQ(std::memcmp(&before, bank.get(), sizeof before), 0);
}

// A Linkwitz-Riley crossover: each band 6 dB down at the crossover, the two
// bands adding up to the all-pass, and slopes of 12 N dB per octave.
TEST(CrossoverFilters, each_order_crosses_over_6_db_down_and_the_bands_sum_to_the_all_pass) {
    for (int32_t order : {1, 2, 3, 16}) {
        SCOPED_TRACE(order);
        const double fc = 1000.0;
        auto low = make_bank({{order, fc}});
        auto high = make_bank({{order, fc}});
        // Weights of 1 and 0 pick out a single band: {1, 0} is the low one and {0, 1} the high
        // one. Each band gets its own bank since an impulse response must start from cleared
        // states.
        const std::vector<double> h_low = impulse_response(low.get(), {1.0, 0.0}, 8192);
        const std::vector<double> h_high = impulse_response(high.get(), {0.0, 1.0}, 8192);
        EXPECT_NEAR(magnitude_at(h_low, fc), 0.5, 1e-9);
        EXPECT_NEAR(magnitude_at(h_high, fc), 0.5, 1e-9);
        EXPECT_NEAR(db(magnitude_at(h_low, fc)), -6.02, 0.01);

        auto both = make_bank({{order, fc}});
        auto chain = make_bank({{order, fc}});
        filter_section* s = &chain->sections[0];
        const std::vector<double> ones(2, 1.0);
        const std::vector<float> x = duck_test::noise(2048, 11);
        for (size_t i = 0; i < x.size(); ++i) {
            // The reference runs the input through the all-pass of one section only, which is what
            // the low and high bands of a single crossover must add up to.
            const double ap = section_allpass(s, &s->remainder_allpass, 0, x[i]);
            ASSERT_NEAR(bank_split(both.get(), 0, ones.data(), x[i]), ap, 1e-12) << i;
        }
    }
    // Slopes, an octave apart far above the crossover.
    for (int32_t order : {1, 2, 3}) {
        // The crossover sits at 100 Hz so that 800 and 1600 Hz lie three and four octaves above
        // it, where the slope has settled. Order 2 must then lose 24 dB between them, give or take
        // 0.3 dB.
        auto low = make_bank({{order, 100.0}});
        const std::vector<double> h = impulse_response(low.get(), {1.0, 0.0}, 16384);
        const double per_octave = db(magnitude_at(h, 800.0)) - db(magnitude_at(h, 1600.0));
        EXPECT_NEAR(per_octave, 12.0 * order, 0.3) << order;
    }
    // One octave above the split an order of 16 leaves about 1 / (1 + 2^32) of the amplitude, near
    // -193 dB, so -180 dB leaves some margin. One octave below, the same term is 2^-32 and the
    // loss is negligible.
    auto brick = make_bank({{16, 1000.0}});
    const std::vector<double> h = impulse_response(brick.get(), {1.0, 0.0}, 16384);
    EXPECT_LT(db(magnitude_at(h, 2000.0)), -180.0);
    EXPECT_NEAR(db(magnitude_at(h, 500.0)), 0.0, 1e-3);
}

// The lowest split at the highest rate: 20 Hz at 192 kHz, where the
// coefficients are furthest from 1 and the states decay slowest. The bank
// still sums flat, each band is 6 dB down at its split, and the response
// dies away (no pole has drifted onto or outside the unit circle).
TEST(CrossoverFilters, a_20_hz_split_at_192_khz_sums_flat_and_crosses_over_in_place) {
    const float fs = 192000.0f;
    const size_t n = size_t{1} << 19;  // 2.7 s: the slowest tail has died away by then
    for (int32_t order : {1, 4, 16}) {
        SCOPED_TRACE(order);
        double worst_flat = 0.0, worst_split = 0.0;
        // The three weight sets are all bands, the lowest band alone, and everything above the
        // first split. In the last one the two upper bands recombine to an all-pass, so the
        // magnitude at 20 Hz depends on the first split only.
        for (const std::vector<double>& w : {std::vector<double>{1.0, 1.0, 1.0}, std::vector<double>{1.0, 0.0, 0.0},
                                             std::vector<double>{0.0, 1.0, 1.0}}) {
            band_layout layout{2, {order, 2}, {20.0, 20000.0}};
            std::unique_ptr<band_bank> bank(new band_bank);
            bank_design(bank.get(), &layout, fs);
            std::vector<double> h(n);
            for (size_t i = 0; i < n; ++i) h[i] = bank_split(bank.get(), 0, w.data(), i == 0 ? 1.0 : 0.0);
            // The peak of the last 4096 samples stands for the tail. It must be tiny for the
            // magnitudes below to hold, since they treat the response as complete.
            double tail = 0.0;
            for (size_t i = n - 4096; i < n; ++i) tail = std::max(tail, std::fabs(h[i]));
            EXPECT_LT(tail, 1e-13);
            // Equal first and second weights occur only in the all-ones set, which must be flat.
            // The other two sets are measured at the 20 Hz split, where each side must be at half
            // amplitude.
            if (w[1] == w[0]) {
                for (double f : {2.0, 20.0, 40.0, 2000.0, 20000.0, 60000.0}) {
                    const double m = magnitude_at(h, f, fs);
                    EXPECT_NEAR(m, 1.0, 1e-9) << f;
                    worst_flat = std::max(worst_flat, std::fabs(db(m)));
                }
            } else {
                const double m = magnitude_at(h, 20.0, fs);
                EXPECT_NEAR(m, 0.5, 1e-9);
                // The worst figures only feed the printed line; the expectations above decide
                // whether the test passes.
                worst_split = std::max(worst_split, std::fabs(db(m) - db(0.5)));
            }
        }
        std::printf("order %d at 192 kHz, 20 Hz split: sum within %.1e dB of flat, bands %.1e dB from -6.02 dB\n", order,
                    worst_flat, worst_split);
    }
}

// At 44100 Hz the upper limit is 0.45 * 44100 = 19845 Hz. Each row designs one bank at the asked
// frequency and one at the limit it should fall back to, and their coefficients must be identical.
// A NaN ends up at the lower limit.
TEST(CrossoverFilters, cutoffs_are_limited_to_1_hz_and_0_45_of_the_rate_when_coefficients_are_made) {
    struct row {
        double asked, used;
    };
    const row rows[] = {{20000.0, 19845.0}, {30000.0, 19845.0}, {0.5, 1.0}, {-10.0, 1.0}, {NAN, 1.0}};
    for (const row& r : rows) {
        auto asked = make_bank({{3, r.asked}});
        auto used = make_bank({{3, r.used}});
        const filter_section& a = asked->sections[0];
        const filter_section& u = used->sections[0];
        EXPECT_EQ(a.pole_coef, u.pole_coef) << r.asked;
        EXPECT_EQ(std::memcmp(a.pair_coefs, u.pair_coefs, sizeof a.pair_coefs), 0) << r.asked;
        // False only for NaN, which never compares equal to itself, so the equality below would
        // fail even if the value had been kept.
        if (r.asked == r.asked) {
            EXPECT_EQ(a.cutoff, r.asked);  // the requested value is kept
        }
    }
}

// Covering a factor of 10 in 30 calls averages a factor of 10^(1/30), about 1.08, per call. The
// first 29 calls must each move strictly towards the target without reaching it, upwards as well
// as downwards.
TEST(CrossoverFilters, a_glide_of_a_decade_lands_exactly_on_the_30th_call_and_then_rests) {
    for (auto [from, to] : {std::pair{100.0, 1000.0}, std::pair{1000.0, 100.0}}) {
        SCOPED_TRACE(from);
        auto bank = make_bank({{2, from}});
        band_layout target{};
        target.count = 1;
        target.order[0] = 2;
        target.freq[0] = to;
        // Sets only the target; the cutoff in use stays where it was until bank_glide is called.
        bank_copy_freqs(bank.get(), &target);
        filter_section& s = bank->sections[0];
        EXPECT_EQ(s.cutoff, from);
        EXPECT_EQ(s.target_cutoff, to);
        double last = from;
        for (int call = 1; call <= 29; ++call) {
            bank_glide(bank.get());
            ASSERT_NE(s.cutoff, to) << call;
            ASSERT_TRUE(to > from ? (s.cutoff > last && s.cutoff < to) : (s.cutoff < last && s.cutoff > to)) << call;
            last = s.cutoff;
        }
        bank_glide(bank.get());
        EXPECT_EQ(s.cutoff, to);
        // A bank designed straight at the target gives the coefficients the glide must end on.
        // Comparing bytes rules out rounding left over from the steps in between.
        auto reference = make_bank({{2, to}});
        EXPECT_EQ(std::memcmp(s.pair_coefs, reference->sections[0].pair_coefs, sizeof s.pair_coefs), 0);
        const double pole = s.pole_coef;
        const pair_coef pair = s.pair_coefs[0];
        // A 31st call, with the cutoff already on its target, must leave the coefficients as they
        // are.
        bank_glide(bank.get());
        EXPECT_EQ(s.cutoff, to);
        EXPECT_EQ(s.pole_coef, pole);
        EXPECT_EQ(std::memcmp(&pair, &s.pair_coefs[0], sizeof pair), 0);
    }
}

TEST(CrossoverFilters, a_glide_keeps_the_running_states_and_a_design_clears_them) {
    auto bank = make_bank({{4, 300.0}, {2, 3000.0}});
    const std::vector<double> ones(3, 1.0);
    // The channels get opposite signs so that both lanes carry a signal and leave something in the
    // states.
    for (float x : duck_test::noise(256, 3)) bank_split_stereo(bank.get(), ones.data(), v2d{x, -x});
    ASSERT_TRUE(has_nonzero_state(bank.get()));
    band_layout moved{};
    moved.count = 2;
    moved.order[0] = 4;
    moved.order[1] = 2;
    moved.freq[0] = 600.0;
    moved.freq[1] = 6000.0;
    // Copies the whole section, so the states and coefficients from before the glide stay
    // available for both comparisons.
    const filter_section before = bank->sections[0];
    bank_copy_freqs(bank.get(), &moved);
    bank_glide(bank.get());
    // No sample is split between the copy and this check, so a difference in the states could only
    // come from the glide itself.
    EXPECT_EQ(std::memcmp(&before.lowpass, &bank->sections[0].lowpass, sizeof before.lowpass), 0);
    EXPECT_NE(before.pole_coef, bank->sections[0].pole_coef);
    // The orders are the same as before, so the states are cleared by the design itself and not
    // because the shape changed.
    bank_design(bank.get(), &moved, rate);
    EXPECT_FALSE(has_nonzero_state(bank.get()));
}

TEST(CrossoverFilters, shape_compares_count_and_orders_but_not_frequencies) {
    auto bank = make_bank({{2, 250.0}, {4, 2500.0}});
    // Same count and orders with other frequencies: such a layout can be reached by gliding,
    // without a new design.
    band_layout same{2, {2, 4}, {100.0, 9000.0}};
    band_layout other_order{2, {2, 8}, {250.0, 2500.0}};
    band_layout fewer{1, {2}, {250.0}};
    band_layout more{3, {2, 4, 2}, {250.0, 2500.0, 5000.0}};
    EXPECT_TRUE(bank_same_shape(bank.get(), &same));
    EXPECT_FALSE(bank_same_shape(bank.get(), &other_order));
    EXPECT_FALSE(bank_same_shape(bank.get(), &fewer));
    EXPECT_FALSE(bank_same_shape(bank.get(), &more));

    bank_copy_freqs(bank.get(), &fewer);  // only indexes below both counts
    EXPECT_EQ(bank->sections[0].target_cutoff, 250.0);
    // fewer has a freq[1] of zero, so copying past its count would turn this target into 0.
    EXPECT_EQ(bank->sections[1].target_cutoff, 2500.0);
    bank_copy_freqs(bank.get(), &same);
    EXPECT_EQ(bank->sections[0].target_cutoff, 100.0);
    EXPECT_EQ(bank->sections[1].target_cutoff, 9000.0);
    // The cutoff still has its designed value because nothing has called bank_glide.
    EXPECT_EQ(bank->sections[0].cutoff, 250.0);
}

// The stereo path computes both channels in the two lanes of one vector;
// it must match the one-channel path bit for bit, states included.
TEST(CrossoverFilters, the_stereo_path_matches_the_one_channel_path_bit_for_bit) {
    auto stereo = make_bank({{1, 90.0}, {2, 250.0}, {3, 700.0}, {4, 2500.0}, {8, 6000.0}, {16, 11000.0}});
    auto mono = make_bank({{1, 90.0}, {2, 250.0}, {3, 700.0}, {4, 2500.0}, {8, 6000.0}, {16, 11000.0}});
    const double w[max_bands] = {0.3, 1.0, 0.01, 0.7, 1.0, 0.002, 0.9};
    const std::vector<float> l = duck_test::noise(2048, 21, 0.9f);
    const std::vector<float> r = duck_test::noise(2048, 22, 0.9f);
    for (size_t i = 0; i < l.size(); ++i) {
        const v2d y = bank_split_stereo(stereo.get(), w, v2d{l[i], r[i]});
        // One bank serves both channels here, as each channel index has its own states. Calling
        // left and then right for every frame therefore has to leave the same states as one stereo
        // call.
        const double yl = bank_split(mono.get(), 0, w, l[i]);
        const double yr = bank_split(mono.get(), 1, w, r[i]);
        const double y0 = y[0], y1 = y[1];  // lanes have no address of their own
        // Comparing bytes is stricter than ==, which would accept 0.0 in place of -0.0.
        ASSERT_EQ(std::memcmp(&yl, &y0, sizeof yl), 0) << i;
        ASSERT_EQ(std::memcmp(&yr, &y1, sizeof yr), 0) << i;
        if (i == 1000) {  // glide both under running states
            band_layout moved{6, {1, 2, 3, 4, 8, 16}, {120.0, 200.0, 900.0, 2000.0, 7000.0, 15000.0}};
            bank_copy_freqs(stereo.get(), &moved);
            bank_copy_freqs(mono.get(), &moved);
        }
        // Targets change after frame 1000, but the first glide comes at 1024, the next multiple of
        // 64, and the last at 1984. That makes 16 calls, with audio running between them.
        if (i >= 1000 && i % 64 == 0) {
            bank_glide(stereo.get());
            bank_glide(mono.get());
        }
    }
    EXPECT_EQ(std::memcmp(stereo.get(), mono.get(), sizeof(band_bank)), 0);
}

// The block path runs each filter over a whole block; it must give what
// frame-by-frame splitting gives, bit for bit, for every shape a section
// can have (the general chain as well as the ones compiled per shape),
// weights that change on every frame, and blocks of any length.
TEST(CrossoverFilters, the_block_path_matches_frame_by_frame_bit_for_bit) {
    struct shape {
        const char* name;
        band_layout layout;
    };
    const shape shapes[] = {
        {"none", {0, {}, {}}},
        {"each order in use", {6, {1, 2, 3, 4, 8, 16}, {90.0, 250.0, 700.0, 2500.0, 6000.0, 11000.0}}},
        {"other orders", {6, {5, 6, 7, 9, 12, 15}, {80.0, 300.0, 1000.0, 3000.0, 7000.0, 12000.0}}},
        {"brick pair", {2, {16, 16}, {100.0, 5000.0}}},
    };
    const std::vector<float> l = duck_test::noise(2048, 31, 0.9f);
    const std::vector<float> r = duck_test::noise(2048, 32, 0.9f);
    for (const shape& sh : shapes) {
        std::unique_ptr<band_bank> framed(new band_bank), blocked(new band_bank);
        bank_design(framed.get(), &sh.layout, rate);
        bank_design(blocked.get(), &sh.layout, rate);
        size_t at = 0;
        // The lengths include 0, 1, odd counts and a request for 300. They add up to 1723, so
        // reading at + t stays within the 2048 frames of noise.
        for (int32_t n : {1, 128, 127, 64, 2, 128, 300, 128, 0, 77, 128, 128, 128, 128, 128, 128}) {
            const int32_t used = n < block_frames ? n : block_frames;  // the rest is left alone
            double w[max_bands][block_frames];
            // One frame longer than the longest block, leaving room for the marker after the last
            // used frame.
            v2d block[block_frames + 1];
            for (int32_t t = 0; t < used; ++t) {
                // The weights stay between 0 and 1 and differ per band. The phase uses at + t, so
                // they run on smoothly across block borders.
                for (int32_t j = 0; j < max_bands; ++j) w[j][t] = 0.5 + 0.5 * std::sin(0.01 * (at + t) * (j + 1));
                block[t] = v2d{l[at + t], r[at + t]};
            }
            // The marker sits directly behind the used frames; if the block path ran on too far,
            // it would no longer read 7.
            block[used] = v2d{7.0, 7.0};
            // Works in place, so the block holds the output afterwards and the input for the
            // framed bank is taken from l and r again. The unlimited n is passed on purpose, so
            // that the callee has to do the limiting.
            bank_split_block(blocked.get(), w, block, n);
            for (int32_t t = 0; t < used; ++t) {
                double wt[max_bands];
                // The block path takes weights as [band][frame], the frame path one value per
                // band, so the column for frame t is gathered first.
                for (int32_t j = 0; j < max_bands; ++j) wt[j] = w[j][t];
                const v2d y = bank_split_stereo(framed.get(), wt, v2d{l[at + t], r[at + t]});
                ASSERT_EQ(std::memcmp(&y, &block[t], sizeof y), 0) << sh.name << " frame " << at + t;
            }
            EXPECT_EQ(block[used][0], 7.0) << sh.name;
            at += used;
            if (at > 600 && at < 800) {  // glide both under running states
                // Starts from the shape's own layout every time, so entering this branch after
                // several blocks sets the same targets again and does not multiply by 1.3
                // repeatedly.
                band_layout moved = sh.layout;
                for (int32_t i = 0; i < moved.count; ++i) moved.freq[i] *= 1.3;
                bank_copy_freqs(framed.get(), &moved);
                bank_copy_freqs(blocked.get(), &moved);
            }
            // Called after every block, also before any target has moved, when it has nothing to
            // do. Both banks must get the same number of calls or their coefficients drift apart.
            bank_glide(framed.get());
            bank_glide(blocked.get());
        }
        EXPECT_EQ(std::memcmp(framed.get(), blocked.get(), sizeof(band_bank)), 0) << sh.name;
    }
}
