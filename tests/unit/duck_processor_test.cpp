#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/duck_processor.h"
#include "duck_fixture.h"

using duck_test::make_processor;
using duck_test::noise;
using duck_test::same_bits;

namespace {

constexpr float lp_half = 0.5f;  // about 632 Hz

// Keeps the envelope at 1: the state is full and a loud trigger keeps it there.
void hold_envelope_full(duck_processor* p) {
    p->envelope.state = env_full;
    p->envelope.value = p->envelope.smooth = p->envelope.amount = 1.0;
    p->envelope.frames_since_trigger = 0;
}

// The same settings, applied the way the parameter mapping does it: all five setters.
struct settings {
    float attack_ms = 0.0f, attack_curve = 0.5f, hold_ms = 0.0f, release_ms = 0.0f, release_curve = 0.5f;
    float depth_db = -24.0f;
    int32_t eq_on = 0;
    float levels[3] = {0.0f, 0.0f, 0.0f};
    float mix = 1.0f;
    int32_t lp_on = 0, lp_slope = 0, hp_on = 0, hp_slope = 0;
    float lp_cut = 1.0f, lp_res = 0.0f, hp_cut = 0.0f, hp_res = 0.0f;

    void apply(duck_processor* p) const {
        duck_set_trigger(p, 1, 0.0f, -32.0f);
        duck_set_envelope(p, attack_ms, attack_curve, hold_ms, release_ms, release_curve);
        duck_set_band_depths(p, eq_on, levels, depth_db);
        duck_set_mix(p, mix);
        duck_set_regions(p, lp_on, lp_slope, hp_on, hp_slope, lp_cut, lp_res, hp_cut, hp_res);
    }
};

settings lp_region(float cut = lp_half, int32_t slope = 1) {
    settings s;
    s.lp_on = 1;
    s.lp_cut = cut;
    s.lp_slope = slope;
    return s;
}

// A stereo signal with its trigger; frames are processed from `pos` on.
struct stream {
    std::vector<float> l, r, tl, tr;
    size_t pos = 0;
    explicit stream(size_t n, float trigger = 0.0f)
        : l(noise(n, 5)), r(noise(n, 6)), tl(n, trigger), tr(n, trigger) {}

    void process(duck_processor* p, int32_t frames, int32_t live = 0) {
        duck_process(p, l.data() + pos, r.data() + pos, tl.data() + pos, tr.data() + pos, frames, live);
        pos += static_cast<size_t>(frames);
    }
    // In calls of at most 128 frames.
    void run(duck_processor* p, size_t frames, int32_t live = 0) {
        while (frames > 0) {
            const int32_t n = frames < 128 ? static_cast<int32_t>(frames) : 128;
            process(p, n, live);
            frames -= static_cast<size_t>(n);
        }
    }
};

// Both channels of frames from..to - 1 the same to the bit.
void expect_same_bits(const stream& a, const stream& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        ASSERT_TRUE(same_bits(a.l[i], b.l[i])) << i;
        ASSERT_TRUE(same_bits(a.r[i], b.r[i])) << i;
    }
}

}  // namespace

TEST(DuckProcessor, a_new_processor_runs_an_empty_bank_at_full_wet_amount) {
    auto p = std::make_unique<duck_processor>();
    duck_init(p.get(), 44100.0f);
    EXPECT_EQ(p->active_bank, 0);
    EXPECT_EQ(p->pending_bank, -1);
    EXPECT_EQ(p->fade_frames, 1102);
    EXPECT_EQ(p->banks[0].count, 0);
    EXPECT_EQ(p->mix, 1.0);
    EXPECT_EQ(p->mix_target, 1.0);
    EXPECT_NEAR(p->mix_coef, 0.00227, 1e-5);
    EXPECT_EQ(p->band_gains[0][6].coef, p->mix_coef);
    EXPECT_EQ(p->duck_meter, 0.0f);
}

TEST(DuckProcessor, unusable_sample_rates_fall_back_to_44100) {
    for (float rate : {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity()}) {
        auto p = std::make_unique<duck_processor>();
        duck_init(p.get(), rate);
        EXPECT_EQ(p->sample_rate, 44100.0f) << rate;
        EXPECT_EQ(p->fade_frames, 1102);
    }
}

TEST(DuckProcessor, with_no_crossover_unducked_samples_pass_bit_for_bit) {
    struct row {
        const char* name;
        float depth_db;
        int32_t live;
    };
    // No trigger; or a trigger with nothing to duck (depth 0 dB).
    const row rows[] = {{"no trigger", -24.0f, 0}, {"zero depth", 0.0f, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto p = make_processor();
        settings s;
        s.depth_db = r.depth_db;
        s.apply(p.get());
        duck_reset(p.get());
        if (r.live) hold_envelope_full(p.get());
        stream in(512, 1.0f);
        in.l[3] = -0.0f;
        in.l[4] = 1e-40f;
        in.r[5] = 1.0f;
        in.r[6] = -1.0f;
        const stream orig = in;
        in.run(p.get(), 512, r.live);
        expect_same_bits(in, orig, 0, 512);
        EXPECT_EQ(p->duck_meter, 0.0f);
    }
}

// With every weight exactly 1 the output is the running bank's all-pass.
TEST(DuckProcessor, with_crossovers_and_no_ducking_the_output_is_the_banks_all_pass) {
    struct row {
        const char* name;
        float mix;
        bool trigger;
    };
    const row rows[] = {{"envelope at 0", 1.0f, false}, {"wet amount 0", 0.0f, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto p = make_processor();
        settings s = lp_region(lp_half, 3);
        s.eq_on = 1;
        s.levels[2] = 6.0f;  // equaliser crossovers as well
        s.mix = r.mix;
        s.apply(p.get());
        duck_reset(p.get());
        if (r.trigger) hold_envelope_full(p.get());
        ASSERT_EQ(p->banks[p->active_bank].count, 3);
        auto copy = std::make_unique<band_bank>(p->banks[p->active_bank]);
        const double ones[max_bands] = {1, 1, 1, 1, 1, 1, 1};

        stream in(600, r.trigger ? 1.0f : 0.0f);
        const stream orig = in;
        in.run(p.get(), 600, r.trigger ? 1 : 0);
        for (size_t i = 0; i < 600; ++i) {
            const v2d y = bank_split_stereo(copy.get(), ones, v2d{orig.l[i], orig.r[i]});
            ASSERT_TRUE(same_bits(in.l[i], static_cast<float>(y[0]))) << i;
            ASSERT_TRUE(same_bits(in.r[i], static_cast<float>(y[1]))) << i;
        }
        EXPECT_EQ(p->duck_meter, 0.0f);
    }
}

TEST(DuckProcessor, a_band_at_minus_64_db_under_a_full_envelope_is_10_to_the_minus_3_2_and_meters_64) {
    struct row {
        float mix;
        double gain;
        float meter;
    };
    const double full = std::pow(10.0, -64.0 / 20.0);
    const row rows[] = {{1.0f, full, 64.0f}, {0.5f, 1.0 + (full - 1.0) * 0.5, 6.0154f}, {0.0f, 1.0, 0.0f}};
    for (const row& r : rows) {
        auto p = make_processor();
        settings s;
        s.depth_db = -64.0f;
        s.mix = r.mix;
        s.apply(p.get());
        duck_reset(p.get());
        hold_envelope_full(p.get());
        stream in(128, 1.0f);
        const stream orig = in;
        in.run(p.get(), 128, 1);
        for (size_t i = 0; i < 128; ++i) ASSERT_NEAR(in.l[i], orig.l[i] * r.gain, 1e-7) << i;
        EXPECT_NEAR(p->duck_meter, r.meter, 1e-3) << r.mix;
    }
}

TEST(DuckProcessor, a_full_resonance_doubles_minus_64_db_to_minus_128_and_the_meter_reads_120) {
    auto p = make_processor();
    settings s = lp_region();
    s.depth_db = -64.0f;
    s.lp_res = 1.0f;
    s.apply(p.get());
    duck_reset(p.get());
    const int32_t a = p->active_bank;
    ASSERT_EQ(p->banks[a].count, 2);
    EXPECT_EQ(p->band_gains[a][0].target_db, -64.0);
    EXPECT_EQ(p->band_gains[a][1].target_db, -128.0);
    EXPECT_EQ(p->band_gains[a][2].target_db, 0.0);
    hold_envelope_full(p.get());
    stream in(128, 1.0f);
    in.run(p.get(), 128, 1);
    EXPECT_EQ(p->duck_meter, 120.0f);
}

// One-pole glides with a 10 ms time constant: after 441 frames 1 - 1/e of
// the way is covered.
TEST(DuckProcessor, band_depths_and_the_wet_amount_glide_in_10_ms_steps_and_snap_on_target) {
    auto p = make_processor();
    settings s;
    s.apply(p.get());
    duck_reset(p.get());
    hold_envelope_full(p.get());
    s.depth_db = -48.0f;
    s.mix = 0.5f;
    s.apply(p.get());
    const double covered = 1.0 - std::exp(-1.0);
    stream in(44100, 1.0f);
    in.process(p.get(), 1, 1);
    EXPECT_EQ(p->band_gains[0][0].target_db, -48.0);
    EXPECT_LT(p->band_gains[0][0].current_db, -24.0);  // moving from the first frame on
    EXPECT_GT(p->band_gains[0][0].current_db, -24.1);
    in.run(p.get(), 440, 1);
    EXPECT_NEAR(p->band_gains[0][0].current_db, -24.0 - 24.0 * covered, 1e-3);
    EXPECT_NEAR(p->mix, 1.0 - 0.5 * covered, 1e-4);
    in.run(p.get(), 44100 - 441, 1);  // one second: far past both snaps
    EXPECT_EQ(p->band_gains[0][0].current_db, -48.0);
    EXPECT_EQ(p->mix, 0.5);
}

// At 44100 Hz: 441 frames of the old bank alone, then 1102 frames of fade,
// the last of them the new bank alone, then the commit.
TEST(DuckProcessor, a_switch_waits_441_frames_fades_1102_and_then_runs_the_new_bank) {
    auto p = make_processor();
    auto ref = make_processor();
    lp_region().apply(ref.get());
    duck_reset(ref.get());  // the new layout from the start
    lp_region().apply(p.get());
    ASSERT_EQ(p->pending_bank, 1);
    EXPECT_EQ(p->fade_delay_frames, 441);

    stream in(2000), ref_in(2000);
    const stream orig = in;
    in.run(p.get(), 441);
    ref_in.run(ref.get(), 441);
    EXPECT_EQ(p->pending_bank, 1);
    EXPECT_EQ(p->fade_delay_frames, 0);
    EXPECT_EQ(p->fade_pos, 0);
    for (size_t i = 0; i < 441; ++i) ASSERT_TRUE(same_bits(in.l[i], orig.l[i])) << i;  // the old, empty bank

    in.process(p.get(), 1);
    ref_in.process(ref.get(), 1);
    EXPECT_EQ(p->fade_pos, 1);
    in.run(p.get(), 1100);
    ref_in.run(ref.get(), 1100);
    EXPECT_EQ(p->pending_bank, 1);
    EXPECT_EQ(p->fade_pos, 1101);
    in.process(p.get(), 1);
    ref_in.process(ref.get(), 1);
    EXPECT_EQ(p->active_bank, 1);
    EXPECT_EQ(p->pending_bank, -1);
    EXPECT_EQ(p->fade_pos, 0);

    for (size_t i = 441; i < 1543; ++i) {
        const double t = static_cast<double>(i - 440) / 1102.0;
        ASSERT_NEAR(in.l[i], orig.l[i] + (ref_in.l[i] - orig.l[i]) * t, 1e-6) << i;
        ASSERT_NEAR(in.r[i], orig.r[i] + (ref_in.r[i] - orig.r[i]) * t, 1e-6) << i;
    }
    EXPECT_NEAR(in.l[1542], ref_in.l[1542], 1e-7);  // last fade frame: the new bank alone
    EXPECT_NEAR(in.r[1542], ref_in.r[1542], 1e-7);
    in.run(p.get(), 400);
    ref_in.run(ref.get(), 400);
    expect_same_bits(in, ref_in, 1543, 1943);
}

// After the change the old bank plays alone for a whole new wait, then the
// fade goes to a bank of the new shape designed at the change: from the
// commit on, the output is that of a processor given the new shape then.
TEST(DuckProcessor, a_new_shape_during_the_wait_restarts_the_wait_and_fades_to_a_bank_of_that_shape) {
    auto p = make_processor();
    lp_region().apply(p.get());
    stream in(2200);
    const stream orig = in;
    in.run(p.get(), 200);
    settings both = lp_region();
    both.hp_on = 1;
    both.hp_cut = 0.2f;
    both.apply(p.get());
    auto ref = make_processor();
    both.apply(ref.get());
    duck_reset(ref.get());
    stream ref_in(2200);
    ref_in.pos = 200;

    in.run(p.get(), 441);
    ref_in.run(ref.get(), 441);
    expect_same_bits(in, orig, 200, 641);  // the old, empty bank
    in.run(p.get(), 1102);
    ref_in.run(ref.get(), 1102);
    EXPECT_FALSE(same_bits(in.l[641], orig.l[641]));  // the fade began after the new wait
    EXPECT_EQ(p->pending_bank, -1);
    in.run(p.get(), 400);
    ref_in.run(ref.get(), 400);
    expect_same_bits(in, ref_in, 1743, 2143);
}

// The meter shows the running bank's reduction during a wait and a fade,
// however deep the bank being faded in ducks.
TEST(DuckProcessor, a_deeper_pending_bank_never_lowers_the_ducking_meter) {
    auto p = make_processor();
    settings s = lp_region();
    s.depth_db = -64.0f;
    s.apply(p.get());
    duck_reset(p.get());
    hold_envelope_full(p.get());
    stream in(2048, 1.0f);
    in.run(p.get(), 128, 1);
    ASSERT_NEAR(p->duck_meter, 64.0f, 1e-3);
    s.lp_res = 1.0f;  // a new shape whose bank ducks one band by 128 dB
    s.apply(p.get());
    for (int block = 0; block < 12; ++block) {  // the wait and all of the fade but its last 7 frames
        in.run(p.get(), 128, 1);
        ASSERT_GE(p->pending_bank, 0) << block;
        EXPECT_NEAR(p->duck_meter, 64.0f, 1e-3) << block;
    }
    in.run(p.get(), 128, 1);
    ASSERT_EQ(p->pending_bank, -1);
    EXPECT_EQ(p->duck_meter, 120.0f);  // the new bank, from the commit on
}

TEST(DuckProcessor, the_same_shape_during_the_wait_glides_the_waiting_bank_without_restarting) {
    auto p = make_processor();
    lp_region(0.5f).apply(p.get());
    stream in(4000);
    in.run(p.get(), 200);
    lp_region(0.6f).apply(p.get());
    EXPECT_EQ(p->pending_bank, 1);
    EXPECT_EQ(p->fade_delay_frames, 241);
    const filter_section& s = p->banks[1].sections[0];
    EXPECT_EQ(s.target_cutoff, static_cast<double>(cutoff_curve(0.6f)));
    EXPECT_EQ(s.cutoff, static_cast<double>(cutoff_curve(0.5f)));
    in.run(p.get(), 1);
    EXPECT_GT(s.cutoff, static_cast<double>(cutoff_curve(0.5f)));  // gliding
    in.run(p.get(), 1342);
    EXPECT_EQ(p->pending_bank, -1);
    EXPECT_EQ(p->active_bank, 1);
}

// A host automating any key once per block calls every setter each block.
TEST(DuckProcessor, setters_called_every_128_frames_no_longer_postpone_a_region_switch) {
    for (bool moving : {false, true}) {
        SCOPED_TRACE(moving ? "cutoff automated" : "same values");
        auto p = make_processor();
        stream in(3000);
        settings s = lp_region(0.5f);
        s.apply(p.get());
        for (int block = 0; block < 12; ++block) {
            in.run(p.get(), 128);
            if (moving) s.lp_cut += 0.002f;
            s.apply(p.get());
        }
        EXPECT_EQ(p->pending_bank, 1);
        EXPECT_EQ(p->fade_pos, 1536 - 441);
        in.run(p.get(), 7);  // frame 1543
        EXPECT_EQ(p->pending_bank, -1);
        EXPECT_EQ(p->active_bank, 1);
        EXPECT_EQ(p->banks[1].sections[0].target_cutoff, static_cast<double>(cutoff_curve(s.lp_cut)));
        s.apply(p.get());
        in.run(p.get(), 128);
        EXPECT_EQ(p->pending_bank, -1);  // no further switch: the running bank glides
    }
}

TEST(DuckProcessor, a_request_during_the_fade_waits_for_its_end) {
    struct row {
        const char* name;
        settings next;
        bool second_switch;
    };
    settings other_shape = lp_region();
    other_shape.lp_slope = 4;
    const row rows[] = {{"same shape glides", lp_region(0.7f), false}, {"new shape switches again", other_shape, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto p = make_processor();
        lp_region().apply(p.get());
        stream in(4000);
        in.run(p.get(), 600);
        ASSERT_GT(p->fade_pos, 0);
        const int64_t pos = p->fade_pos;
        r.next.apply(p.get());
        EXPECT_EQ(p->relayout, 1);
        EXPECT_EQ(p->fade_pos, pos);
        EXPECT_EQ(p->banks[1].sections[0].target_cutoff, static_cast<double>(cutoff_curve(lp_half)));
        in.run(p.get(), 943);  // to frame 1543
        EXPECT_EQ(p->active_bank, 1);
        EXPECT_EQ(p->relayout, 0);
        if (r.second_switch) {
            EXPECT_EQ(p->pending_bank, 0);
            EXPECT_EQ(p->fade_delay_frames, 441);
            EXPECT_EQ(p->banks[0].sections[0].order, 8);
        } else {
            EXPECT_EQ(p->pending_bank, -1);
            EXPECT_EQ(p->banks[1].sections[0].target_cutoff, static_cast<double>(cutoff_curve(0.7f)));
        }
    }
}

TEST(DuckProcessor, changes_that_keep_the_crossovers_glide_and_others_crossfade) {
    struct row {
        const char* name;
        settings from, to;
        bool crossfade;
    };
    settings eq_hp200 = lp_region(0.8f);
    eq_hp200.eq_on = 1;
    eq_hp200.levels[0] = 3.0f;
    eq_hp200.hp_on = 1;
    eq_hp200.hp_cut = 1.0f / 3.0f;  // 200 Hz, below the 250 Hz crossover
    settings eq_hp300 = eq_hp200;
    eq_hp300.hp_cut = 0.392f;  // 300 Hz, above it
    settings eq_hp220 = eq_hp200;
    eq_hp220.hp_cut = 0.345f;
    settings res = lp_region();
    res.lp_res = 0.02f;
    settings deeper = lp_region();
    deeper.depth_db = -40.0f;
    settings unequal = lp_region();
    unequal.eq_on = 1;
    unequal.levels[1] = 2.0f;
    settings slope = lp_region(lp_half, 2);
    const row rows[] = {
        {"cutoff only", lp_region(0.5f), lp_region(0.6f), false},
        {"high-pass below the equaliser moves", eq_hp200, eq_hp220, false},
        {"high-pass passes 250 Hz", eq_hp200, eq_hp300, true},
        {"region switched on", settings{}, lp_region(), true},
        {"region switched off", lp_region(), settings{}, true},
        {"slope", lp_region(), slope, true},
        {"resonance crossing 0.01", lp_region(), res, true},
        {"equal depths deeper", lp_region(), deeper, false},
        {"depths made unequal", lp_region(), unequal, true},
    };
    for (const row& r : rows) {
        auto p = make_processor();
        r.from.apply(p.get());
        duck_reset(p.get());
        r.to.apply(p.get());
        EXPECT_EQ(p->pending_bank >= 0, r.crossfade) << r.name;
    }
}

TEST(DuckProcessor, a_reset_during_a_switch_commits_and_redesigns_at_once) {
    auto p = make_processor();
    lp_region().apply(p.get());
    stream in(2000);
    in.run(p.get(), 700);
    settings later = lp_region(0.7f);
    later.mix = 0.25f;
    later.apply(p.get());  // during the fade: held back
    ASSERT_EQ(p->relayout, 1);
    duck_reset(p.get());
    EXPECT_EQ(p->active_bank, 1);
    EXPECT_EQ(p->pending_bank, -1);
    EXPECT_EQ(p->relayout, 0);
    EXPECT_EQ(p->mix, 0.25);
    const filter_section& s = p->banks[1].sections[0];
    EXPECT_EQ(s.cutoff, static_cast<double>(cutoff_curve(0.7f)));
    EXPECT_EQ(s.lowpass[0].pairs[0].s1[0], 0.0);  // designed afresh
}

TEST(DuckProcessor, only_the_first_128_frames_are_processed_and_none_when_the_count_is_not_positive) {
    auto p = make_processor();
    hold_envelope_full(p.get());
    stream in(300, 1.0f);
    const stream orig = in;
    duck_process(p.get(), in.l.data(), in.r.data(), in.tl.data(), in.tr.data(), 300, 1);
    EXPECT_NE(in.l[127], orig.l[127]);
    for (size_t i = 128; i < 300; ++i) ASSERT_TRUE(same_bits(in.l[i], orig.l[i])) << i;
    EXPECT_GT(p->duck_meter, 0.0f);

    lp_region(0.5f).apply(p.get());
    duck_reset(p.get());
    lp_region(0.6f).apply(p.get());
    const double before = p->banks[p->active_bank].sections[0].cutoff;
    for (int32_t frames : {0, -5}) {
        duck_process(p.get(), in.l.data(), in.r.data(), in.tl.data(), in.tr.data(), frames, 1);
        EXPECT_EQ(p->duck_meter, 0.0f);
    }
    EXPECT_GT(p->banks[p->active_bank].sections[0].cutoff, before);  // the glide still steps
}

TEST(DuckProcessor, bad_pointers_and_values_leave_a_working_processor) {
    duck_init(nullptr, 44100.0f);
    duck_reset(nullptr);
    duck_set_trigger(nullptr, 1, 0.0f, 0.0f);
    duck_set_envelope(nullptr, 1.0f, 0.5f, 1.0f, 1.0f, 0.5f);
    duck_set_band_depths(nullptr, 1, nullptr, -10.0f);
    duck_set_mix(nullptr, 0.5f);
    duck_set_regions(nullptr, 1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f);
    duck_process(nullptr, nullptr, nullptr, nullptr, nullptr, 128, 1);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto p = make_processor();
    duck_set_trigger(p.get(), 1, nan, nan);
    duck_set_envelope(p.get(), nan, nan, nan, inf, -inf);
    const float levels[3] = {nan, inf, -inf};
    duck_set_band_depths(p.get(), 1, levels, nan);
    duck_set_mix(p.get(), nan);
    duck_set_regions(p.get(), 1, 99, 1, -99, nan, nan, nan, nan);
    EXPECT_EQ(p->envelope.hold_frames, 0);
    EXPECT_EQ(p->mix_target, 1.0);
    EXPECT_EQ(p->envelope.threshold_linear, 1.0f);

    stream in(256, 1.0f);
    duck_process(p.get(), nullptr, in.r.data(), in.tl.data(), in.tr.data(), 128, 1);
    EXPECT_EQ(p->duck_meter, 0.0f);
    duck_process(p.get(), in.l.data(), in.r.data(), nullptr, in.tr.data(), 128, 1);  // no trigger: nothing ducked
    EXPECT_EQ(p->envelope.state, env_idle);

    // A non-finite sample through the filters is taken as silence.
    settings s = lp_region(0.5f, 3);
    s.apply(p.get());
    duck_reset(p.get());
    in.l[130] = nan;
    in.r[131] = inf;
    in.l[132] = -inf;
    duck_process(p.get(), in.l.data() + 128, in.r.data() + 128, in.tl.data(), in.tr.data(), 128, 1);
    for (size_t i = 128; i < 256; ++i) {
        ASSERT_TRUE(std::isfinite(in.l[i])) << i;
        ASSERT_TRUE(std::isfinite(in.r[i])) << i;
    }
}

// A fixed render through every path (envelope curves, eq, regions with
// resonance, glides, a switch with a request during the wait and the fade),
// hashed bit for bit. The same hash on every architecture is the proof that
// the audio is reproducible from the arithmetic as written.
TEST(DuckProcessor, a_fixed_render_hashes_the_same_on_every_architecture) {
    auto p = make_processor();
    settings s = lp_region(0.8f, 2);
    s.attack_ms = 2.0f;
    s.attack_curve = 0.2f;
    s.hold_ms = 1.5f;
    s.release_ms = 20.0f;
    s.release_curve = 0.8f;
    s.eq_on = 1;
    s.levels[0] = 4.0f;
    s.levels[2] = -6.0f;
    s.hp_on = 1;
    s.hp_cut = 0.15f;
    s.hp_res = 0.6f;
    s.lp_res = 0.3f;
    s.depth_db = -40.0f;
    s.mix = 0.9f;
    s.apply(p.get());
    duck_reset(p.get());

    const size_t n = 128 * 40;
    stream in(n);
    for (size_t i = 0; i < n; ++i) in.tl[i] = (i / 1500) % 2 ? 0.3f : 0.0f;
    in.tr = in.tl;
    uint64_t hash = 1469598103934665603ull;
    auto mix_in = [&hash](float x) {
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
    };
    for (int block = 0; block < 40; ++block) {
        if (block == 8) s.lp_cut = 0.85f;     // glide
        if (block == 15) s.lp_slope = 4;      // switch
        if (block == 16) s.hp_cut = 0.17f;    // during the wait: glides the waiting bank
        if (block == 17) s.hp_res = 0.0f;     // during the wait: a new shape, the wait restarts
        if (block == 23) s.levels[1] = 2.0f;  // during the fade
        s.apply(p.get());
        in.process(p.get(), 128, 1);
        mix_in(p->duck_meter);
    }
    for (size_t i = 0; i < n; ++i) {
        mix_in(in.l[i]);
        mix_in(in.r[i]);
    }
    EXPECT_EQ(hash, 0x48971921ef9f2153ull) << std::hex << hash;
}

// A block whose envelope rests is skipped as a whole, a repeated gain is
// taken again within a block and frames whose envelope rests share one
// gain; how the host splits its calls must not show.
// Settings change on 128-frame edges, which both splittings share.
TEST(DuckProcessor, the_split_of_the_calls_never_changes_a_bit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct row {
        const char* what;
        float mix_later;     // from frame 1280 on
        float depth_later;   // from frame 2560 on
        int32_t live;
        bool nan_right;      // the right trigger NaN while the left is loud
        bool crossovers;     // a low-pass region: the bank runs
    } rows[] = {
        {"plain", 1.0f, -24.0f, 1, false, false},
        {"wet amount glides while resting", 0.4f, -24.0f, 1, false, false},
        {"depth glides while resting", 1.0f, -6.0f, 1, false, false},
        {"both, and a NaN that hides the left trigger", 0.7f, -60.0f, 1, true, false},
        {"trigger not live", 0.5f, -12.0f, 0, false, false},
        {"through a bank, both glide", 0.6f, -30.0f, 1, false, true},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        const size_t n = 128 * 60;
        stream whole(n), split(n);
        for (stream* s : {&whole, &split}) {
            for (size_t i = 0; i < n; ++i) {
                const size_t t = i % 2300;
                // bursts, with long rests between, and one-frame clicks
                // in the rests, on the first frame of a 128-frame call
                const bool click = i == 17 * 128 || i == 35 * 128 || i == 53 * 128;
                s->tl[i] = t < 200 || click ? 0.5f : 0.0f;
                s->tr[i] = c.nan_right && t >= 100 && t < 150 ? nan : s->tl[i];
            }
        }
        settings s = c.crossovers ? lp_region() : settings();
        s.attack_ms = 1.0f;
        s.hold_ms = 2.0f;
        s.release_ms = 8.0f;
        auto a = make_processor();
        auto b = make_processor();
        uint32_t seed = 7;
        for (size_t block = 0; block < n / 128; ++block) {
            if (block * 128 == 1280) s.mix = c.mix_later;
            if (block * 128 == 2560) s.depth_db = c.depth_later;
            s.apply(a.get());
            s.apply(b.get());
            whole.process(a.get(), 128, c.live);
            for (int32_t left = 128; left > 0;) {
                seed = seed * 1664525u + 1013904223u;
                int32_t k = 1 + static_cast<int32_t>((seed >> 16) % 70);
                if (k > left) k = left;
                split.process(b.get(), k, c.live);
                left -= k;
            }
        }
        expect_same_bits(whole, split, 0, n);
        EXPECT_EQ(std::memcmp(&a->envelope, &b->envelope, sizeof a->envelope), 0);
        EXPECT_TRUE(a->mix == b->mix && std::signbit(a->mix) == std::signbit(b->mix));
        EXPECT_EQ(std::memcmp(a->band_gains, b->band_gains, sizeof a->band_gains), 0);
    }
}

// While the envelope rests at full and the depth and wet amount are settled,
// the frames share one gain and are scaled two at a time: each sample must
// be the scalar product rounded back, whatever the count and the values.
TEST(DuckProcessor, frames_that_share_a_gain_are_each_the_scalar_product) {
    const float inf = std::numeric_limits<float>::infinity();
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, -0.0f, 1e-40f, -3.4e38f, 0.3f};
    for (float mix : {1.0f, 0.6f}) {
        for (int32_t frames : {1, 2, 3, 127, 128}) {
            SCOPED_TRACE(testing::Message() << "mix " << mix << ", frames " << frames);
            auto p = make_processor();
            settings s;
            s.depth_db = -30.0f;
            s.mix = mix;
            s.apply(p.get());
            duck_reset(p.get());
            hold_envelope_full(p.get());
            stream in(128, 1.0f);
            for (size_t i = 0; i < 7; ++i) in.l[120 - 17 * i] = in.r[i * 11] = odd[i];
            const stream orig = in;
            in.process(p.get(), frames, 1);
            const double g = static_cast<float>(-30.0) * p->envelope.amount;
            const double w = (std::exp(g * 0.11512925464970228) - 1.0) * static_cast<float>(mix) + 1.0;
            for (int32_t i = 0; i < 128; ++i) {
                const float want_l = i < frames ? static_cast<float>(orig.l[i] * w) : orig.l[i];
                const float want_r = i < frames ? static_cast<float>(orig.r[i] * w) : orig.r[i];
                ASSERT_TRUE(same_bits(in.l[i], want_l) && same_bits(in.r[i], want_r)) << i;
            }
            EXPECT_EQ(p->untouched, 0);
            EXPECT_GT(p->duck_meter, 0.0f);
        }
    }
}

// Through a bank the samples are taken four at a time: a non-finite one,
// wherever it falls, must give the bits a +0 there gives, and the largest
// finite one must still count.
TEST(DuckProcessor, a_non_finite_sample_through_a_bank_is_silence_at_every_position) {
    const float inf = std::numeric_limits<float>::infinity();
    auto run_with = [](int32_t frames, int32_t at, float x) {
        auto p = make_processor();
        lp_region(0.5f, 3).apply(p.get());
        duck_reset(p.get());
        stream in(128, 1.0f);
        in.l[at] = x;
        in.r[frames - 1 - at] = x;
        in.process(p.get(), frames, 1);
        return in;
    };
    for (int32_t frames : {7, 128}) {
        for (int32_t at : {0, 1, 2, 3, 5, 6}) {
            SCOPED_TRACE(testing::Message() << "frames " << frames << " at " << at);
            const stream zero = run_with(frames, at, 0.0f);
            for (float x : {std::numeric_limits<float>::quiet_NaN(), inf, -inf})
                expect_same_bits(run_with(frames, at, x), zero, 0, 128);
            const stream big = run_with(frames, at, 3.4e38f);
            EXPECT_FALSE(same_bits(big.l[at], zero.l[at]));
        }
    }
}

// A duck_process call refreshes the banks' depth targets only after a band
// setter: each setter alone, during a fade that defers its layout, must
// reach both banks' targets at the next call.
TEST(DuckProcessor, each_band_setter_alone_reaches_both_banks_targets_during_a_fade) {
    for (int setter = 0; setter < 2; ++setter) {
        SCOPED_TRACE(setter == 0 ? "regions" : "depths");
        auto p = make_processor();
        settings s = lp_region();
        s.hp_on = 1;
        s.hp_cut = 0.1f;
        s.apply(p.get());
        stream in(4000);
        in.run(p.get(), 600);  // a switch, into its fade
        ASSERT_GT(p->fade_pos, 0);
        if (setter == 0) {
            duck_set_regions(p.get(), s.lp_on, s.lp_slope, s.hp_on, s.hp_slope, s.lp_cut, s.lp_res, 0.6f, s.hp_res);
        } else {
            const float levels[3] = {-3.0f, 0.0f, 2.0f};
            duck_set_band_depths(p.get(), 1, levels, -40.0f);
        }
        ASSERT_EQ(p->relayout, 1);
        in.process(p.get(), 1);
        for (int32_t b : {p->active_bank, p->pending_bank}) {
            float want[max_bands];
            const int32_t n = band_targets(&p->bands, &p->banks[b], p->bank_kinds[b], want);
            bool moved = false;
            for (int32_t j = 0; j < n; ++j) {
                EXPECT_EQ(p->band_gains[b][j].target_db, want[j]) << "bank " << b << " band " << j;
                moved = moved || p->band_gains[b][j].current_db != want[j];
            }
            EXPECT_TRUE(moved) << "bank " << b;
        }
    }
}
