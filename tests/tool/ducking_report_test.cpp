// The summary and the plot's traces, fed windows as the render measures them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tools/wump_render/ducking_report.h"
#include "tools/wump_render/plot_trace.h"

namespace {

// One window per character: '#' the trigger at its level throughout, '.'
// silent; the gain reduction of each window from `reduction` (NaN: a
// silent program).
ducking_summary summary_of(const std::string& trigger, const std::vector<float>& reduction) {
    summary_setup setup;
    setup.trigger_db = -30.0;
    summary_meter meter(setup);
    for (size_t i = 0; i < trigger.size(); ++i) {
        window_levels w;
        w.start_s = 0.01 * static_cast<double>(i);
        w.seconds = 0.01;
        w.trigger_db = trigger[i] == '#' ? -6.0f : -HUGE_VALF;
        if (trigger[i] == '#') {
            w.trigger_from_s = w.start_s;
            w.trigger_to_s = w.start_s + w.seconds;
        }
        w.program_ms = std::isnan(reduction[i]) ? 0.0 : 0.01;
        w.output_ms = w.program_ms * std::pow(10.0, -reduction[i] / 10.0);
        w.reduction_db = reduction[i];
        w.band_reduction_db = NAN;
        meter.add(w);
    }
    meter.finish();
    return meter.result();
}

}  // namespace

TEST(DuckingReport, hits_last_20_ms_past_the_trigger_and_recovery_counts_from_its_fall) {
    struct pattern {
        const char* trigger;
        std::vector<float> reduction;
        int hits, recovered, cut_short;
        float deepest;
        double recovery_ms, above_ms;
    };
    const pattern cases[] = {
        // A 10 ms dip belongs to the hit, and counts as above; back within
        // 1 dB in the window from 50 ms after the fall.
        {"##.##.......", {20, 24, 24, 24, 24, 24, 24, 12, 6, 3, 0.5f, 0}, 1, 1, 0, 24, 55, 50},
        // 20 ms below is the detector's hold-open time: a second hit.
        {"##..##......", {20, 24, 24, 24, 24, 24, 24, 12, 6, 3, 0.5f, 0}, 2, 1, 1, 24, 45, 40},
        // Silent for 30 ms: two hits, the first not recovered before the second.
        {"##...##.....", {10, 10, 10, 10, 10, 10, 10, 10, 10, 0, 0, 0}, 2, 1, 1, 10, 25, 40},
        // A program that is silent gives no reduction to measure: no recovery,
        // and no hit ran into the next for want of one.
        {"##....##....", {NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN}, 2, 0, 0, 0, 0, 40},
        {"......", {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0},
    };
    for (const pattern& c : cases) {
        SCOPED_TRACE(c.trigger);
        const ducking_summary s = summary_of(c.trigger, c.reduction);
        EXPECT_EQ(s.hits, c.hits);
        EXPECT_EQ(s.recovered, c.recovered);
        EXPECT_EQ(s.cut_short, c.cut_short);
        EXPECT_FLOAT_EQ(s.deepest_db, c.deepest);
        EXPECT_NEAR(s.median_recovery_s * 1000.0, c.recovery_ms, 1e-3);
        EXPECT_NEAR(s.above_seconds * 1000.0, c.above_ms, 1e-6);
    }
}

TEST(DuckingReport, a_long_trace_keeps_each_runs_lowest_and_highest_in_bounded_memory) {
    // Ten minutes of kicks five times a second: each column still reaches
    // from the full reduction to none.
    plot_trace trace(0.0, 1e300, 1000);
    for (int i = 0; i < 60000; ++i) {
        window_levels w;
        w.start_s = 0.01 * i;
        w.seconds = 0.01;
        w.program_db = -12.0f;
        w.output_db = i % 20 < 4 ? -36.0f : -12.0f;
        w.trigger_db = i % 20 < 4 ? -3.0f : -HUGE_VALF;
        trace.add(w);
        trace.add_depth(w.start_s, i % 20 < 4 ? 24.0f : (i % 20 == 10 ? NAN : 0.0f), NAN);
    }
    const plot_data d = trace.data("t", -32.0, ducking_summary{}, "");
    ASSERT_EQ(d.series.size(), 4u);
    const plot_series& reduction = d.series[3];
    EXPECT_LE(reduction.db.size(), 2000u);
    EXPECT_GT(reduction.db.size(), 1000u);
    ASSERT_EQ(reduction.low.size(), reduction.db.size());
    EXPECT_NEAR(d.seconds_per_point * static_cast<double>(reduction.db.size()), 600.0, d.seconds_per_point);
    for (size_t i = 0; i < reduction.db.size(); ++i) {
        ASSERT_EQ(reduction.low[i], -24.0f) << i;
        ASSERT_EQ(reduction.db[i], 0.0f) << i;
    }
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.lines[0].db, -32.0f);

    // A range keeps its own windows, one point each.
    plot_trace part(2.0, 3.0, 1000);
    for (int i = 0; i < 600; ++i) part.add(window_levels{0.01 * i, 0.01, -12, -3, -12, 0, NAN});
    const plot_data p = part.data("t", NAN, ducking_summary{}, "");
    EXPECT_DOUBLE_EQ(p.start_seconds, 2.0);
    EXPECT_EQ(p.series[0].db.size(), 100u);
    EXPECT_TRUE(p.series[0].low.empty());
    EXPECT_TRUE(p.lines.empty());
}
