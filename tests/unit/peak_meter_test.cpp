#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/pcm_convert.h"
#include "float_sweep.h"
#include "render/peak_meter.h"

namespace {

constexpr float rate = 44100.0f;
constexpr int32_t block = 128;

peak_meter fresh_meter() {
    peak_meter m{};
    peak_meter_init(&m, rate);
    return m;
}

peak_hold silent_hold() { return peak_hold{rate, -1000.0f, -1000.0f, 1.0f}; }

struct stereo_block {
    float left[block] = {};
    float right[block] = {};
    explicit stereo_block(float peak_l = 0.0f, float peak_r = 0.0f) {
        left[block / 2] = peak_l;
        right[block / 3] = peak_r;
    }
};

}  // namespace

TEST(PeakMeter, a_full_scale_level_falling_on_silence_snaps_to_zero_after_1034_sub_blocks) {
    peak_meter m = fresh_meter();
    peak_meter_step(&m, block, 1.0f, 1.0f);
    ASSERT_EQ(m.level_l, 1.0f);
    const stereo_block silence;
    int32_t blocks = 0;
    while (m.level_l > 0.0f && blocks < 5000) {
        EXPECT_GE(m.level_l, 1e-6f);
        peak_meter_feed(&m, silence.left, silence.right, block);
        ++blocks;
    }
    EXPECT_EQ(blocks, 1034);
    EXPECT_EQ(m.level_r, 0.0f);
}

TEST(PeakMeter, levels_fall_40_db_per_second_and_jump_to_higher_peaks_only) {
    peak_meter m = fresh_meter();
    peak_meter_step(&m, block, 0.5f, 0.25f);
    peak_meter_step(&m, block, 0.0f, 0.0f);
    const float g = std::pow(10.0f, -2.0f * block / rate);  // -40 dB/s over one sub-block
    EXPECT_NEAR(m.level_l, 0.5f * g, 1e-6f);
    EXPECT_NEAR(m.level_r, 0.25f * g, 1e-6f);
    EXPECT_NEAR(g, 0.987f, 5e-4f);

    // A lower peak than the fallen level is not taken; a higher one is, per channel.
    peak_meter_step(&m, block, 0.1f, 0.9f);
    EXPECT_NEAR(m.level_l, 0.5f * g * g, 1e-6f);
    EXPECT_EQ(m.level_r, 0.9f);

    // One second of frames in one step is exactly -40 dB.
    peak_meter_step(&m, 44100, 0.0f, 0.0f);
    EXPECT_NEAR(m.level_r, 0.009f, 1e-6f);
}

TEST(PeakMeter, feed_takes_the_absolute_peak_of_each_channel) {
    peak_meter m = fresh_meter();
    stereo_block b(-0.75f, 0.5f);
    b.left[3] = 0.5f;
    peak_meter_feed(&m, b.left, b.right, block);
    EXPECT_EQ(m.level_l, 0.75f);
    EXPECT_EQ(m.level_r, 0.5f);
    EXPECT_EQ(block_peak(b.left, b.right, block), 0.75f);
    EXPECT_EQ(block_peak(b.left, b.right, 0), 0.0f);
    EXPECT_EQ(block_peak(b.left, b.right, -5), 0.0f);
}

// The 16-bit frames' peaks against those of their float channels, bit for
// bit: every value in each lane and in the scalar tail, and mixed blocks.
TEST(PeakMeter, frame_peaks_are_the_float_channels_peaks) {
    int16_t frames[2 * block];
    float left[block], right[block];
    const auto same = [&](int32_t n) {
        pcm16_to_channels(frames, left, right, n);
        const stereo_peak want = channel_peaks(left, right, n);
        const stereo_peak got = frame_peaks(frames, n);
        return std::memcmp(&want, &got, sizeof want) == 0;
    };
    for (int32_t v = -32768; v <= 32767; ++v) {
        // lanes of the 16-, 8- and 4-frame steps and the tail of n = 31
        const int32_t at = (v & 0xff) % 31;
        for (int32_t k = 0; k < 62; ++k) frames[k] = static_cast<int16_t>(k == 2 * at + (v & 1) ? v : (v >> 3));
        ASSERT_TRUE(same(31)) << "value " << v;
    }
    uint32_t seed = 12345;
    for (const int32_t n : {0, 1, 3, 4, 5, 16, 20, 64, 127, 128}) {
        for (int32_t k = 0; k < 2 * block; ++k) {
            seed = seed * 1664525u + 1013904223u;
            frames[k] = static_cast<int16_t>(seed >> 16);
        }
        frames[0] = -32768;  // outside the vector loop for n < 4
        EXPECT_TRUE(same(n)) << n << " frames";
    }
    EXPECT_EQ(frame_peaks(nullptr, 5).left, 0.0f);
    EXPECT_EQ(frame_peaks(frames, -3).right, 0.0f);
}

// A NaN after a louder sample of its lane neither hides it nor counts, in
// the wide steps, the four-lane ones and the tail alike.
TEST(PeakMeter, a_nan_never_hides_a_louder_sample_before_it) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const int32_t n : {4, 8, 12, 16, 23, 128}) {
        for (int32_t at = 0; at < n; ++at) {
            float left[block] = {}, right[block] = {};
            for (int32_t i = 0; i < n; ++i) left[i] = right[i] = 0.01f;
            left[at] = -0.75f;
            right[at] = 0.5f;
            for (int32_t i = at + 1; i < n; ++i) left[i] = right[i] = nan;  // every later lane, every later step
            const stereo_peak p = channel_peaks(left, right, n);
            ASSERT_EQ(p.left, 0.75f) << n << " frames, peak at " << at;
            ASSERT_EQ(p.right, 0.5f) << n << " frames, peak at " << at;
        }
    }
}

TEST(PeakMeter, norm_maps_minus_60_to_0_db_onto_zero_to_one) {
    struct row {
        float level;
        float expected;
    };
    const row rows[] = {
        {0.0f, 0.0f},   {0.001f, 0.0f}, {0.0005f, 0.0f}, {0.1f, 2.0f / 3.0f},
        {1.0f, 1.0f},   {1.5f, 1.0f},   {FLT_MAX, 1.0f}, {0.5f, (20.0f * std::log10(0.5f) + 60.0f) / 60.0f},
    };
    for (const row& r : rows) {
        const peak_meter m{rate, r.level, 0.0f, 0, 0.0f, 0.0f};
        EXPECT_NEAR(peak_meter_norm(&m, 0), r.expected, 1e-6f) << "level " << r.level;
    }
    // Only the lowest bit of the channel counts.
    const peak_meter m{rate, 1.0f, 0.1f, 0, 0.0f, 0.0f};
    EXPECT_EQ(peak_meter_norm(&m, 0), 1.0f);
    EXPECT_NEAR(peak_meter_norm(&m, 1), 2.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(peak_meter_norm(&m, 3), 2.0f / 3.0f, 1e-6f);
    EXPECT_EQ(peak_meter_norm(&m, -2), 1.0f);
    EXPECT_EQ(peak_meter_norm(nullptr, 0), 0.0f);
}

TEST(PeakHold, the_hold_runs_out_on_the_345th_sub_block) {
    peak_hold h = silent_hold();
    peak_hold_update(&h, -6.0f, block);  // starts the hold
    ASSERT_EQ(h.held_db, -6.0f);
    ASSERT_EQ(h.hold_left, 1.0f);
    for (int32_t i = 1; i < 345; ++i) {
        peak_hold_update(&h, -30.0f, block);
        ASSERT_EQ(h.held_db, -6.0f) << "sub-block " << i;
    }
    peak_hold_update(&h, -40.0f, block);
    EXPECT_EQ(h.held_db, -30.0f);  // the highest figure of the hold, not the last one
    EXPECT_EQ(h.max_db, -1000.0f);
    EXPECT_EQ(h.hold_left, 1.0f);
}

TEST(PeakHold, a_higher_figure_replaces_at_once_a_lower_one_waits_for_the_hold) {
    peak_hold h = silent_hold();
    const stereo_block half(0.5f, 0.0f);
    const stereo_block quarter(0.0f, 0.25f);
    peak_meter m = fresh_meter();

    meter_update(&m, &h, quarter.left, quarter.right, block);
    EXPECT_NEAR(h.held_db, -12.0412f, 1e-3f);
    for (int32_t i = 0; i < 100; ++i) meter_update(&m, &h, quarter.left, quarter.right, block);
    meter_update(&m, &h, half.left, half.right, block);  // well inside the hold
    EXPECT_NEAR(h.held_db, -6.0206f, 1e-3f);
    EXPECT_EQ(h.hold_left, 1.0f);

    int32_t blocks = 0;
    while (h.held_db > -12.0f && blocks < 1000) {
        meter_update(&m, &h, quarter.left, quarter.right, block);
        ++blocks;
    }
    EXPECT_EQ(blocks, 345);  // the hold that began with the 0.5 ends on its 345th sub-block after
    EXPECT_NEAR(h.held_db, -12.0412f, 1e-3f);
}

TEST(PeakHold, silence_brings_the_figure_to_minus_1000_within_two_seconds) {
    peak_meter m = fresh_meter();
    peak_hold h = silent_hold();
    const stereo_block loud(0.5f, 0.5f);
    const stereo_block silence;
    for (int32_t i = 0; i < 500; ++i) meter_update(&m, &h, loud.left, loud.right, block);
    EXPECT_NEAR(h.held_db, -6.0206f, 1e-3f);

    int32_t blocks = 0;
    float last_figure = h.held_db;
    while (h.held_db > -1000.0f && blocks < 2000) {
        meter_update(&m, &h, silence.left, silence.right, block);
        ++blocks;
        if (h.held_db > -1000.0f) last_figure = h.held_db;
    }
    EXPECT_LE(blocks, 2 * 345);
    EXPECT_GT(blocks, 345);  // the running hold saw signal, so it ends on the signal's figure first
    EXPECT_NEAR(last_figure, -6.0206f, 1e-3f);
    EXPECT_EQ(h.held_db, -1000.0f);

    // Samples no larger than 1e-9 count as silence too.
    stereo_block faint(1e-9f, -1e-9f);
    peak_hold fh = silent_hold();
    meter_update(&m, &fh, faint.left, faint.right, block);
    EXPECT_EQ(fh.held_db, -1000.0f);
}

// The figure of a peak rises with it over the range where a hold skips the
// logarithm: checked for every float of it (every 61st under emulation, on
// the same libm results), as the skip is exact only there.
TEST(PeakHold, figures_rise_with_their_peaks_over_the_range_taken_without_a_log) {
    float last = -std::numeric_limits<float>::infinity();
    uint32_t falls = 0;
    for_each_float(db_monotone_low, db_monotone_high, [&](float p) {
        const float db = 20.0f * log10f(p);
        falls += db < last;
        last = db;
    });
    EXPECT_EQ(falls, 0u);
}

// The hold taking linear peaks shows, bit for bit, what it shows offered
// each peak's figure: peaks rising, falling, repeating, silent, faint, out
// of the range and infinite, over several holds.
TEST(PeakHold, taking_peaks_gives_the_figures_of_their_logs) {
    const float inf = std::numeric_limits<float>::infinity();
    const float fixed[] = {0.5f, 0.5f, 0.25f, 0.5f, 0.0f, 1e-10f, 1e-4f, 3.0f, inf, 0.001f, 0.7f, 0.7f};
    peak_hold taken = silent_hold();
    peak_hold offered = silent_hold();
    uint32_t seed = 99;
    for (int32_t i = 0; i < 5000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        float p;
        if (i % 700 < 12) {
            p = fixed[i % 700];
        } else if (i % 1200 > 900) {
            p = 0.0f;  // long silences: holds end on their figure, then on silence
        } else {
            p = static_cast<float>(seed >> 8) / 16777216.0f;  // 0 .. 1
            if (seed & 1) p *= 0.01f;                          // and below the range
        }
        const int32_t n = i % 97 == 0 ? 7 : block;
        peak_hold_take(&taken, p, n);
        peak_hold_update(&offered, p > 1e-9f ? 20.0f * log10f(p) : -1000.0f, n);
        ASSERT_EQ(std::memcmp(&taken.held_db, &offered.held_db, sizeof(float)), 0) << "sub-block " << i;
        ASSERT_EQ(std::memcmp(&taken.max_db, &offered.max_db, sizeof(float)), 0) << "sub-block " << i;
        ASSERT_EQ(std::memcmp(&taken.hold_left, &offered.hold_left, sizeof(float)), 0) << "sub-block " << i;
    }
}

TEST(PeakMeter, bad_input_leaves_meters_defined) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    peak_meter m = fresh_meter();
    peak_meter_step(&m, block, 0.5f, 0.5f);
    peak_meter_step(&m, -1000, 0.0f, 0.0f);  // negative count: no rise, no fall
    EXPECT_EQ(m.level_l, 0.5f);
    peak_meter_step(&m, 0, nan, -2.0f);  // NaN and negative peaks are never taken
    EXPECT_EQ(m.level_l, 0.5f);
    EXPECT_EQ(m.level_r, 0.5f);

    // An infinite peak pins the meter at full scale, and it still falls back to 0.
    stereo_block wild(inf, nan);
    peak_hold h = silent_hold();
    meter_update(&m, &h, wild.left, wild.right, block);
    EXPECT_TRUE(std::isfinite(m.level_l));
    EXPECT_EQ(peak_meter_norm(&m, 0), 1.0f);
    EXPECT_TRUE(m.level_r < 0.5f && m.level_r > 0.49f);  // the NaN sample was not a peak
    const stereo_block silence;
    int32_t blocks = 0;
    while (m.level_l > 0.0f && blocks < 20000) {
        peak_meter_feed(&m, silence.left, silence.right, block);
        ++blocks;
    }
    EXPECT_EQ(m.level_l, 0.0f);

    // A NaN figure is ignored by the hold; a NaN countdown still ends it.
    peak_hold nh{rate, -20.0f, -1000.0f, 0.5f};
    peak_hold_update(&nh, nan, block);
    EXPECT_EQ(nh.held_db, -20.0f);
    EXPECT_EQ(nh.max_db, -1000.0f);
    nh.hold_left = nan;
    peak_hold_update(&nh, -30.0f, block);
    EXPECT_EQ(nh.held_db, -30.0f);
    EXPECT_EQ(nh.hold_left, 1.0f);
    peak_hold_update(&nh, -40.0f, -block);  // a negative count does not extend the hold
    EXPECT_EQ(nh.hold_left, 1.0f);

    // A meter with a zero rate shows bare peaks instead of NaN.
    peak_meter zero{0.0f, 0.5f, 0.5f, 0, 0.0f, 0.0f};
    peak_meter_step(&zero, block, 0.25f, 0.0f);
    EXPECT_EQ(zero.level_l, 0.25f);
    EXPECT_EQ(zero.level_r, 0.0f);
    peak_meter_step(&zero, 0, 0.0f, 0.0f);
    EXPECT_EQ(zero.level_l, 0.25f);

    // Null records and buffers do nothing.
    peak_meter_init(nullptr, rate);
    peak_meter_step(nullptr, block, 1.0f, 1.0f);
    peak_meter_feed(nullptr, silence.left, silence.right, block);
    peak_hold_update(nullptr, 0.0f, block);
    meter_update(nullptr, nullptr, silence.left, silence.right, block);
    peak_meter one = fresh_meter();
    stereo_block right_only(0.0f, 0.5f);
    meter_update(&one, &h, nullptr, right_only.right, block);
    EXPECT_EQ(one.level_l, 0.0f);
    EXPECT_EQ(one.level_r, 0.5f);
    EXPECT_EQ(block_peak(nullptr, nullptr, block), 0.0f);
}
