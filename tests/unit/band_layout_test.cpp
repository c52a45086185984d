/*
 * Checks how the region and equaliser settings become crossovers, and how each band between them
 * gets its target depth. Some tests go through the duck_set_ functions to see how input is
 * limited; others write the fields of bands directly in Hz and dB. The build helper then takes the
 * path the data needs: first the layout with its kinds, then a bank designed from that layout,
 * then the targets from both. A layout of n crossovers yields n + 1 targets, lowest band first.
 * Tests share no processor, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/duck_processor.h"
#include "duck_fixture.h"

using duck_test::make_processor;

namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();

// Region settings in Hz, bypassing the normalised cutoffs (0 Hz = region off).
void set_regions_hz(duck_processor* p, double hp_hz, float hp_res, double lp_hz, float lp_res,
                    int32_t hp_order = 2, int32_t lp_order = 2) {
    // A cutoff of 0 Hz turns the region off through this flag; the cutoff, resonance and order are
    // stored all the same.
    p->bands.hp_active = hp_hz > 0.0;
    p->bands.hp_cut_hz = hp_hz;
    p->bands.hp_res = hp_res;
    p->bands.hp_order = hp_order;
    p->bands.lp_active = lp_hz > 0.0;
    p->bands.lp_cut_hz = lp_hz;
    p->bands.lp_res = lp_res;
    p->bands.lp_order = lp_order;
}

// Writes the depths in dB as they are, past the limits that duck_set_band_depths applies. Negative
// values duck.
void set_depths(duck_processor* p, float low, float mid, float high) {
    p->bands.depth_db[0] = low;
    p->bands.depth_db[1] = mid;
    p->bands.depth_db[2] = high;
}

// kinds[i] tells where crossover i came from and goes with layout.freq[i]. targets has one entry
// more than there are crossovers.
struct built {
    band_layout layout;
    band_kind kinds[max_crossovers];
    std::vector<float> targets;
};

// The layout of the current settings and the targets of a bank designed from it.
built build(const duck_processor* p) {
    built b{};
    layout_build(&p->bands, &b.layout, b.kinds);
    band_bank bank;
    bank_design(&bank, &b.layout, p->sample_rate);
    float t[max_bands];
    // Returns the number of bands, and only that many entries of t are copied.
    const int32_t n = band_targets(&p->bands, &bank, b.kinds, t);
    b.targets.assign(t, t + n);
    return b;
}

}  // namespace

TEST(BandLayout, the_cutoff_curve_runs_from_20_hz_to_20_khz_in_three_decades) {
    struct row {
        float x;
        double hz, tolerance;
    };
    // The curve is 20 x 1000^x, so the middle is 20 x 31.62 = 632.46 Hz. Positions outside 0 to 1
    // are held at the ends, and NaN falls to 20 Hz.
    const row rows[] = {{0.0f, 20.0, 0.0},         {1.0f / 3.0f, 200.0, 0.01}, {0.5f, 632.46, 0.01},
                        {2.0f / 3.0f, 2000.0, 0.1}, {1.0f, 20000.0, 0.0},      {-1.0f, 20.0, 0.0},
                        {7.0f, 20000.0, 0.0},       {nan_f, 20.0, 0.0}};
    for (const row& r : rows) EXPECT_NEAR(cutoff_curve(r.x), r.hz, r.tolerance) << r.x;
    EXPECT_EQ(cutoff_curve(0.25f), 20.0f * std::pow(1000.0f, 0.25f));
}

TEST(BandLayout, a_region_is_off_when_its_cutoff_sits_at_the_end_of_its_range) {
    struct row {
        int32_t lp_on;
        float lp_cut;
        int32_t hp_on;
        float hp_cut;
        int32_t lp_active, hp_active;
    };
    // The low-pass is off from 0.999 up and the high-pass from 0.001 down, with 0.998 and 0.0011
    // just inside. The on switch overrides any cutoff, and NaN counts as off.
    const row rows[] = {{1, 0.5f, 1, 0.5f, 1, 1},      {1, 0.999f, 1, 0.001f, 0, 0},  {1, 0.998f, 1, 0.0011f, 1, 1},
                        {0, 0.5f, 0, 0.5f, 0, 0},      {1, 1.5f, 1, -0.5f, 0, 0},     {1, nan_f, 1, nan_f, 0, 0}};
    for (const row& r : rows) {
        auto p = make_processor();
        // The low-pass arguments come before the high-pass ones here, the reverse of
        // set_regions_hz above.
        duck_set_regions(p.get(), r.lp_on, 0, r.hp_on, 0, r.lp_cut, 0.0f, r.hp_cut, 0.0f);
        EXPECT_EQ(p->bands.lp_active, r.lp_active) << r.lp_cut;
        EXPECT_EQ(p->bands.hp_active, r.hp_active) << r.hp_cut;
        // Holds for regions that are off too: a NaN setting must not remain in the stored cutoffs.
        EXPECT_TRUE(std::isfinite(p->bands.lp_cut_hz) && std::isfinite(p->bands.hp_cut_hz));
        if (r.lp_active) {
            EXPECT_EQ(p->bands.lp_cut_hz, static_cast<double>(cutoff_curve(r.lp_cut)));
        }
    }
    // Off regions contribute no crossover.
    auto p = make_processor();
    // Both resonances are at full, so this also shows that a region that is off adds no partner
    // crossover.
    duck_set_regions(p.get(), 1, 3, 1, 3, 0.999f, 1.0f, 0.001f, 1.0f);
    EXPECT_EQ(build(p.get()).layout.count, 0);
}

TEST(BandLayout, slopes_select_orders_and_resonances_are_limited) {
    struct row {
        int32_t slope, order;
    };
    // The six slopes are not evenly spaced: the order goes from 4 to 8 to 16 at the end. Indices
    // outside 0 to 5 are held at the nearest end.
    const row rows[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 8}, {5, 16}, {-4, 1}, {99, 16}};
    for (const row& r : rows) {
        auto p = make_processor();
        // The resonances of 2 and -1 lie outside their range on purpose, and must be stored as 1
        // and 0.
        duck_set_regions(p.get(), 1, r.slope, 1, r.slope, 0.8f, 2.0f, 0.2f, -1.0f);
        EXPECT_EQ(p->bands.lp_order, r.order) << r.slope;
        EXPECT_EQ(p->bands.hp_order, r.order) << r.slope;
        EXPECT_EQ(p->bands.lp_res, 1.0f);
        EXPECT_EQ(p->bands.hp_res, 0.0f);
    }
}

TEST(BandLayout, levels_shape_the_three_depths_and_never_boost) {
    struct row {
        const char* name;
        int32_t eq_on;
        float levels[3];
        float depth;
        float expected[3];
    };
    // Each part gets the depth minus its level, never above 0: -32 - 6 = -38, and -32 + 12 = -20.
    // A level of -40 would give +8, a boost, and is held at 0. A NaN depth counts as 0 and an
    // infinite one stops at -1000 dB.
    const row rows[] = {
        {"eq off", 0, {6.0f, -200.0f, 3.0f}, -32.0f, {-32.0f, -32.0f, -32.0f}},
        {"level deepens or lifts", 1, {6.0f, 0.0f, -12.0f}, -32.0f, {-38.0f, -32.0f, -20.0f}},
        {"kill leaves a part alone", 1, {-100.0f, -200.0f, -99.9f}, -32.0f, {0.0f, 0.0f, 0.0f}},
        {"level below the depth", 1, {-40.0f, -32.0f, -26.0f}, -32.0f, {0.0f, 0.0f, -6.0f}},
        {"no depth", 1, {6.0f, 0.0f, -6.0f}, 0.0f, {-6.0f, 0.0f, 0.0f}},
        {"NaN depth and level", 1, {nan_f, 0.0f, 0.0f}, nan_f, {0.0f, 0.0f, 0.0f}},
        {"minus infinity", 0, {0.0f, 0.0f, 0.0f}, -std::numeric_limits<float>::infinity(),
         {-1000.0f, -1000.0f, -1000.0f}},
    };
    for (const row& r : rows) {
        auto p = make_processor();
        duck_set_band_depths(p.get(), r.eq_on, r.levels, r.depth);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(p->bands.depth_db[i], r.expected[i]) << r.name << " " << i;
    }
    auto p = make_processor();
    duck_set_band_depths(p.get(), 1, nullptr, -20.0f);  // no levels: as with the equaliser off
    EXPECT_EQ(p->bands.depth_db[1], -20.0f);
}

TEST(BandLayout, with_regions_off_and_equal_depths_one_band_takes_the_middle_depth) {
    auto p = make_processor();
    set_depths(p.get(), -20.0f, -20.0f, -20.0f);
    built b = build(p.get());
    // No crossovers still means one band, covering everything.
    EXPECT_EQ(b.layout.count, 0);
    ASSERT_EQ(b.targets.size(), 1u);
    EXPECT_EQ(b.targets[0], -20.0f);
    // A band's part is chosen by its centre, the geometric mean of its edges, with 10 Hz and half
    // the sample rate as the outermost ones. 470 Hz lies between 250 and 2500.
    EXPECT_NEAR(std::sqrt(10.0 * 22050.0), 470.0, 0.5);  // its centre: middle part
    // Low and high alike but the middle different: the equaliser crossovers appear.
    set_depths(p.get(), -20.0f, -30.0f, -20.0f);
    b = build(p.get());
    ASSERT_EQ(b.layout.count, 2);
    EXPECT_EQ(b.layout.freq[0], 250.0);
    EXPECT_EQ(b.layout.freq[1], 2500.0);
    EXPECT_EQ(b.kinds[0], kind_eq_low);
    EXPECT_EQ(b.kinds[1], kind_eq_high);
    EXPECT_EQ(b.layout.order[0], 2);
    EXPECT_EQ(b.targets, (std::vector<float>{-20.0f, -30.0f, -20.0f}));
}

TEST(BandLayout, equal_levels_build_no_equaliser_but_a_killed_part_does) {
    auto p = make_processor();
    const float equal[3] = {3.0f, 3.0f, 3.0f};
    duck_set_band_depths(p.get(), 1, equal, -32.0f);
    // Three equal levels only shift the common depth, here to -35 dB, so there is nothing to split
    // although the equaliser is on.
    EXPECT_EQ(build(p.get()).layout.count, 0);
    const float killed[3] = {0.0f, -200.0f, 0.0f};
    duck_set_band_depths(p.get(), 1, killed, -32.0f);
    const built b = build(p.get());
    ASSERT_EQ(b.layout.count, 2);
    EXPECT_EQ(b.targets, (std::vector<float>{-32.0f, 0.0f, -32.0f}));
}

TEST(BandLayout, a_resonance_above_0_01_adds_an_order_2_partner_crossover) {
    for (float res : {0.0f, 0.01f, 0.011f, 1.0f}) {
        auto p = make_processor();
        set_regions_hz(p.get(), 400.0, res, 4000.0, res, 8, 16);
        const built b = build(p.get());
        // The limit is exclusive: 0.01 itself adds nothing.
        const bool partner = res > 0.01f;
        ASSERT_EQ(b.layout.count, partner ? 4 : 2) << res;
        // Without partners the layout holds just the two cuts, and the indices below would mean
        // other crossovers.
        if (!partner) continue;
        // Partners lie on the kept side of their cut: 400 x 1.5 = 600 Hz above the high-pass, 4000
        // / 1.5 = 2667 Hz below the low-pass. Their order stays 2 however steep the cut is.
        EXPECT_EQ(b.layout.freq[1], 1.5 * 400.0);
        EXPECT_EQ(b.layout.freq[2], 4000.0 / 1.5);
        EXPECT_EQ(b.layout.order[0], 8);
        EXPECT_EQ(b.layout.order[1], 2);
        EXPECT_EQ(b.layout.order[2], 2);
        EXPECT_EQ(b.layout.order[3], 16);
        EXPECT_EQ(b.kinds[1], kind_hp_res);
        EXPECT_EQ(b.kinds[2], kind_lp_res);
    }
}

TEST(BandLayout, regions_resonance_and_equaliser_give_the_documented_layout_and_targets) {
    auto p = make_processor();
    set_regions_hz(p.get(), 100.0, 0.5f, 5000.0, 0.0f, 4, 3);
    set_depths(p.get(), -20.0f, -30.0f, -40.0f);
    const built b = build(p.get());
    ASSERT_EQ(b.layout.count, 5);
    const double freqs[] = {100.0, 150.0, 250.0, 2500.0, 5000.0};
    const band_kind kinds[] = {kind_hp_cut, kind_hp_res, kind_eq_low, kind_eq_high, kind_lp_cut};
    const int32_t orders[] = {4, 2, 2, 2, 3};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(b.layout.freq[i], freqs[i]) << i;
        EXPECT_EQ(b.kinds[i], kinds[i]) << i;
        EXPECT_EQ(b.layout.order[i], orders[i]) << i;
    }
    // 0 (centre 31.6 Hz), the resonance band at 1.5 x low, low, middle, high, 0 (centre 10.5 kHz).
    EXPECT_EQ(b.targets, (std::vector<float>{0.0f, -30.0f, -20.0f, -30.0f, -40.0f, 0.0f}));

    // With a full resonance on the low-pass side its band doubles.
    set_regions_hz(p.get(), 0.0, 0.0f, 5000.0, 1.0f);
    const built lp = build(p.get());
    ASSERT_EQ(lp.layout.count, 4);  // 250, 2500, 3333, 5000
    // The band from 3333 Hz to 5000 Hz belongs to the high part, so full resonance takes its -40
    // to -80.
    EXPECT_EQ(lp.targets, (std::vector<float>{-20.0f, -30.0f, -40.0f, -80.0f, 0.0f}));
}

TEST(BandLayout, a_partner_beyond_an_equaliser_crossover_deepens_no_band) {
    auto p = make_processor();
    set_regions_hz(p.get(), 200.0, 1.0f, 0.0, 0.0f);
    set_depths(p.get(), -20.0f, -30.0f, -40.0f);
    const built b = build(p.get());
    // The partner falls at 300 Hz and the equaliser's 250 Hz comes between it and the cut at 200
    // Hz. No band has both as its edges, so the full resonance changes no depth.
    ASSERT_EQ(b.layout.count, 4);
    const band_kind kinds[] = {kind_hp_cut, kind_eq_low, kind_hp_res, kind_eq_high};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.kinds[i], kinds[i]) << i;
    // From 250 to 300 Hz the centre is 274 Hz, already in the middle part, so that band gets a
    // plain -30.
    EXPECT_EQ(b.targets, (std::vector<float>{0.0f, -20.0f, -30.0f, -30.0f, -40.0f}));
}

TEST(BandLayout, crossovers_at_one_frequency_keep_their_append_order_around_a_band_of_no_width) {
    auto p = make_processor();
    set_regions_hz(p.get(), 250.0, 0.0f, 2500.0, 0.0f);
    set_depths(p.get(), -20.0f, -30.0f, -40.0f);
    const built b = build(p.get());
    ASSERT_EQ(b.layout.count, 4);
    // At 250 Hz the high-pass cut comes before the equaliser, at 2500 Hz the low-pass cut after
    // it. Sorting must keep this order among equals, because the targets depend on which kind
    // stands on each side of a band.
    const band_kind kinds[] = {kind_hp_cut, kind_eq_low, kind_eq_high, kind_lp_cut};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.kinds[i], kinds[i]) << i;
    ASSERT_EQ(b.targets.size(), 5u);
    EXPECT_EQ(b.targets[1], 0.0f);  // zero width at 250 Hz, inside the high-pass cut
    EXPECT_EQ(b.targets[2], -30.0f);
    EXPECT_EQ(b.targets[3], 0.0f);  // zero width at 2500 Hz, at the low-pass cut

    // Sorting moves the low-pass pair in between the equaliser crossovers.
    set_regions_hz(p.get(), 0.0, 0.0f, 600.0, 0.5f);
    const built lp = build(p.get());
    EXPECT_EQ(lp.kinds[0], kind_eq_low);
    EXPECT_EQ(lp.kinds[1], kind_lp_res);
    EXPECT_EQ(lp.kinds[2], kind_lp_cut);
    EXPECT_EQ(lp.kinds[3], kind_eq_high);
}

TEST(BandLayout, targets_follow_the_target_cutoffs_while_the_cutoffs_glide) {
    auto p = make_processor();
    set_regions_hz(p.get(), 0.0, 0.0f, 0.0, 0.0f);
    set_depths(p.get(), -20.0f, -30.0f, -40.0f);
    built b = build(p.get());
    band_bank bank;
    bank_design(&bank, &b.layout, 44100.0f);
    band_layout moved = b.layout;
    moved.freq[0] = 1000.0;   // band 0 centre 100 Hz: still low
    moved.freq[1] = 30000.0;  // band 1 now centred above 2500 Hz
    // Gives the bank new frequencies to head for without designing it again; the kinds from the
    // first layout stay valid because the crossovers keep their places.
    bank_copy_freqs(&bank, &moved);
    float t[max_bands];
    ASSERT_EQ(band_targets(&p->bands, &bank, b.kinds, t), 3);
    EXPECT_EQ(t[0], -20.0f);
    // Band 1 now runs from 1000 to 30000 Hz, with its centre at about 5477 Hz, so it takes the
    // high depth at once.
    EXPECT_EQ(t[1], -40.0f);
    EXPECT_EQ(t[2], -40.0f);
    // The section itself still stands at its old cutoff, which shows that the targets above came
    // from the new frequencies and not from the current ones.
    EXPECT_EQ(bank.sections[1].cutoff, 2500.0);
}
