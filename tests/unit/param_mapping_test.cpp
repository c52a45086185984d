/*
 * Pins down how parameter positions become engine values: the first two tests call the curves
 * directly, the fixture tests set parameters by key and read picture indices or processor fields.
 * Settings persist within a test, so an expected value can rest on earlier calls. An envelope
 * index is 21 * time step + curve step; a region index of 200 goes with a filter that is off or
 * fully open.
 */
#include <cmath>

#include "engine/param_mapping.h"
#include "engine_fixture.h"

TEST(GainCurve, follows_its_segments_from_minus_inf_to_plus_24_db) {
    // From 0.02 to 0.7 the curve is a straight line from -60 to 0 dB, so 0.36, halfway, gives -30.
    // Above 0.7 it climbs to the 24 dB passed in.
    const std::pair<float, float> points[] = {
        {0.0f, -200.0f}, {-0.1f, -200.0f}, {0.0002f, -200.0f}, {0.02f, -60.0f}, {0.36f, -30.0f},
        {0.7f, 0.0f},    {0.85f, 12.0f},   {1.0f, 24.0f},      {1.5f, 24.0f},
    };
    for (const auto& [x, db] : points) EXPECT_NEAR(gain_curve(x, 0.7f, 24.0f), db, 1e-4f) << x;
    // Below 0.02 each halving costs about 6 dB: -60 + 20 * log10(0.01 / 0.02) is -66.02. By that
    // law 0.0002 would give -100, but the points above put it at the -200 floor.
    EXPECT_NEAR(gain_curve(0.01f, 0.7f, 24.0f), -66.0f, 0.05f);
    EXPECT_NEAR(gain_curve(0.000317f, 0.7f, 24.0f), -96.0f, 0.05f);
    // The log fade rises monotonically into the straight line.
    float previous = -200.0f;
    for (float x = 0.0004f; x <= 1.0f; x += 0.001f) {
        const float db = gain_curve(x, 0.7f, 24.0f);
        EXPECT_GE(db, previous) << x;
        previous = db;
    }
}

TEST(BandLevelCurve, under_both_laws) {
    const struct {
        int32_t isolator;
        float x, db;
    } points[] = {
        {0, 0.0f, -26.0f}, {0, 0.25f, -13.0f}, {0, 0.5f, 0.0f}, {0, 0.75f, 3.0f}, {0, 1.0f, 6.0f},
        {0, -1.0f, -26.0f}, {0, 2.0f, 6.0f},   {1, 0.0f, -200.0f}, {1, 0.5f, 0.0f}, {1, 1.0f, 6.0f},
        {1, -1.0f, -200.0f}, {1, 0.001f, -200.0f},
    };
    for (const auto& p : points) EXPECT_NEAR(band_level_curve(p.isolator, p.x), p.db, 1e-4f) << p.isolator << " " << p.x;
    // Below the middle the isolator law is 40 * log10(2x), so 0.25 gives 40 * log10(0.5) = -12.04;
    // the other law is linear there.
    EXPECT_NEAR(band_level_curve(1, 0.25f), -12.04f, 0.01f);
}

TEST_F(engine_test, a_new_instance_has_its_pictures) {
    EXPECT_EQ(engine->lp_view_index, 200);
    EXPECT_EQ(engine->hp_view_index, 200);
    EXPECT_EQ(engine->env_atk_index, 12 * 21 + 10);
    EXPECT_EQ(engine->env_rel_index, 7 * 21 + 10);
}

TEST_F(engine_test, region_pictures_follow_cutoff_and_resonance) {
    const struct {
        const char *key, *text;
        int32_t lp, hp;
    } steps[] = {
        {"lp_cut", "0.5", 100, 200}, {"lp_res", "1", 104, 200},  {"lp_cut", "0.998", 199, 200},
        {"lp_cut", "0.999", 200, 200}, {"lp_cut", "0.5", 104, 200}, {"lp_on", "off", 200, 200},
        {"hp_cut", "0.001", 200, 200}, {"hp_cut", "0.0011", 200, 0}, {"hp_res", "0.4", 200, 2},
        {"hp_cut", "1", 200, 197},
    };
    // The rows build on each other. Cutoff picks a group of five pictures and resonance one within
    // it: 100 + 4 is 104, and lp_cut 0.5 later returns to 104 because lp_res is still 1.
    for (const auto& s : steps) {
        set(s.key, s.text);
        EXPECT_EQ(engine->lp_view_index, s.lp) << s.key << "=" << s.text;
        EXPECT_EQ(engine->hp_view_index, s.hp) << s.key << "=" << s.text;
    }
}

TEST_F(engine_test, an_envelope_picture_moves_only_on_a_whole_curve_step) {
    uint32_t before = counter();
    set("at_curve", "0.52");
    // 0.52 * 20 is 10.4 and stays on curve step 10; 0.53 gives 10.6 and rounds to 11, so 252 + 11
    // = 263.
    EXPECT_EQ(engine->env_atk_index, 262);
    EXPECT_EQ(counter(), before);
    set("at_curve", "0.53");
    EXPECT_EQ(engine->env_atk_index, 263);
    EXPECT_EQ(counter(), before + 1);
    before = counter();
    set("rl_time", "0");
    set("at_time", "1");
    EXPECT_EQ(engine->env_rel_index, 10);
    EXPECT_EQ(engine->env_atk_index, 28 * 21 + 11);
    EXPECT_EQ(counter(), before + 2);
}

TEST_F(engine_test, time_steps_spread_evenly_over_the_range) {
    for (int32_t t = 0; t <= 28; ++t) {
        // to_string keeps six decimals: 1/28 arrives as 0.035714, and 28 times that is 0.999992,
        // so the step must be rounded, not cut off.
        const std::string text = std::to_string(t / 28.0);
        set("rl_time", text.c_str());
        set("rl_curve", "0");
        EXPECT_EQ(engine->env_rel_index, 21 * t) << text;
    }
}

TEST_F(engine_test, the_defaults_reach_the_processor_in_their_units) {
    const duck_processor& p = engine->processor;
    EXPECT_EQ(p.envelope.trigger_on, 1);
    EXPECT_FLOAT_EQ(p.envelope.trigger_gain_linear, 1.0f);                    // 0 dB
    EXPECT_FLOAT_EQ(p.envelope.threshold_linear, std::pow(10.0f, -1.6f));     // -32 dB
    // attack_step is the part of the ramp covered per frame, at 44.1 frames a millisecond. Hold is
    // in whole frames: 3.0 * 44.1 = 132.3 gives 132.
    EXPECT_NEAR(1.0 / (p.envelope.attack_step * 44.1), 6.0, 1e-4);     // 6.0 ms
    EXPECT_EQ(p.envelope.hold_frames, 132);                               // 3.0 ms
    EXPECT_NEAR(1.0 / (p.envelope.release_step * 44.1), 10.0, 1e-4);   // 10 ms
    EXPECT_DOUBLE_EQ(p.envelope.attack_exp, 1.0);                      // curves 0.5: straight lines
    EXPECT_DOUBLE_EQ(p.envelope.release_exp, 1.0);
    for (float depth : p.bands.depth_db) EXPECT_FLOAT_EQ(depth, -32.0f);  // levels 0 dB, ISOLATOR
    EXPECT_DOUBLE_EQ(p.mix_target, 1.0);
    EXPECT_EQ(p.bands.lp_active, 0);  // cutoff at the top
    EXPECT_EQ(p.bands.hp_active, 0);  // cutoff at the bottom
    EXPECT_EQ(p.bands.lp_order, 1);
    EXPECT_EQ(p.bands.hp_order, 1);
    EXPECT_EQ(p.banks[p.active_bank].count, 0);
    EXPECT_EQ(p.pending_bank, -1);
}

TEST_F(engine_test, settings_arrive_in_units_when_set) {
    set("sc_gain", "1");
    set("sc_thr", "1");
    set("eq_mode", "EQ");
    set("eq_low", "0");
    set("peak", "1");
    set("lp_cut", "0.5");
    set("lp_curve", "BRICK");
    const duck_processor& p = engine->processor;
    EXPECT_FLOAT_EQ(p.envelope.trigger_gain_linear, std::pow(10.0f, 24.0f * 0.05f));
    EXPECT_FLOAT_EQ(p.envelope.threshold_linear, std::pow(10.0f, -64.0f * 0.05f));
    EXPECT_FLOAT_EQ(p.bands.depth_db[0], -64.0f + 26.0f);  // a -26 dB level makes its part shallower
    EXPECT_FLOAT_EQ(p.bands.depth_db[1], -64.0f);
    EXPECT_EQ(p.bands.lp_active, 1);
    // Half travel lands on the geometric middle of 20 Hz and 20 kHz: 20 * sqrt(1000) = 632.456.
    EXPECT_NEAR(p.bands.lp_cut_hz, 632.456, 0.01);
    EXPECT_EQ(p.bands.lp_order, 16);
}
