// The plot as a user reads it: where the traces change, and what a long
// render shows.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <string>
#include <vector>

#include "tool_fixture.h"
#include "tools/wump_render/ducking_report.h"
#include "tools/wump_render/plot.h"
#include "tools/wump_render/plot_trace.h"

namespace {

constexpr double rate = 44100.0;

struct picture {
    int width = 0, height = 0, stride = 0;
    std::vector<unsigned char> pixels;
    // Cairo's RGB24 keeps blue, green, red in the first three bytes.
    bool is(int x, int y, int r, int g, int b) const {
        const unsigned char* p = &pixels[static_cast<size_t>(y * stride + 4 * x)];
        return std::abs(p[2] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[0] - b) < 40;
    }
};

picture read_png(const std::string& path) {
    picture p;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        p.width = cairo_image_surface_get_width(s);
        p.height = cairo_image_surface_get_height(s);
        p.stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        p.pixels.assign(data, data + static_cast<size_t>(p.stride) * p.height);
    }
    cairo_surface_destroy(s);
    return p;
}

// The trigger's orange and the gain reduction's red.
bool orange(const picture& p, int x, int y) { return p.is(x, y, 242, 133, 13); }
bool red(const picture& p, int x, int y) { return p.is(x, y, 204, 31, 38); }

}  // namespace

TEST(WumpRenderPlot, each_window_is_drawn_across_the_time_it_measures) {
    // The trigger starts at 0.5004 s: its first window is 0.50 to 0.51 s, and
    // the trace rises there, straight up, not from the window before.
    scratch_dir dir;
    write_sound(dir / "program.wav", sine(rate, 1.5, 440.0, 0.25f));
    write_sound(dir / "trigger.wav", sine(rate, 1.5, 100.0, 0.8f, 0.5004, 0.8));
    const tool_result r = run_wump_render({"--quiet", "--program", dir / "program.wav", "--trigger", dir / "trigger.wav",
                                           "--out", dir / "o.wav", "--plot", dir / "p.png", "--plot-range", "0.45:0.95"});
    ASSERT_EQ(r.status, 0) << r.err;
    const picture p = read_png(dir / "p.png");
    ASSERT_EQ(p.height, plot_height);

    // Per row, the leftmost orange pixel: the floor runs from the left edge,
    // the rise is one column for all the rows above it.
    int top = INT_MAX, floor = -1;
    std::vector<int> leftmost(static_cast<size_t>(p.height), INT_MAX);
    for (int y = 60; y < p.height - 60; ++y)
        for (int x = 0; x < p.width && leftmost[static_cast<size_t>(y)] == INT_MAX; ++x)
            if (orange(p, x, y)) {
                leftmost[static_cast<size_t>(y)] = x;
                top = std::min(top, y);
                floor = std::max(floor, y);
            }
    ASSERT_LT(top + 20, floor);
    const int rise = leftmost[static_cast<size_t>(top)];
    for (int y = top; y < floor - 3; ++y) {
        if (leftmost[static_cast<size_t>(y)] == INT_MAX) continue;
        EXPECT_GE(leftmost[static_cast<size_t>(y)], rise - 2) << "row " << y;
    }
    // The gain reduction is drawn window by window too, down to the 32 dB
    // the trigger ducks by, from the first window on.
    int reduction_pixels = 0, first_column = INT_MAX;
    for (int y = 60; y < p.height - 62; ++y)  // below the legend
        for (int x = 0; x < p.width; ++x)
            if (red(p, x, y)) {
                ++reduction_pixels;
                first_column = std::min(first_column, x);
            }
    EXPECT_GT(reduction_pixels, 500);
    EXPECT_LT(first_column, 85);
}

TEST(WumpRenderPlot, a_long_render_adds_the_depth_of_each_hit_beside_the_envelope) {
    // A minute of kicks, two a second: the envelope is drawn as ranges, and
    // the panel below shows each hit's 24 dB.
    scratch_dir dir;
    stereo_audio kicks = sine(rate, 60.0, 100.0, 0.8f);
    for (int64_t i = 0; i < kicks.frames(); ++i)
        if (std::fmod(static_cast<double>(i) / rate, 0.5) < 0.25) kicks.l[static_cast<size_t>(i)] = kicks.r[static_cast<size_t>(i)] = 0.0f;
    write_sound(dir / "program.wav", sine(rate, 60.0, 440.0, 0.25f));
    write_sound(dir / "trigger.wav", kicks);
    const std::vector<std::string> args = {"--quiet", "--program", dir / "program.wav", "--trigger", dir / "trigger.wav",
                                           "--out", dir / "o.wav", "--set", "peak=-24dB", "--plot", dir / "p.png"};
    const tool_result r = run_wump_render(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const picture p = read_png(dir / "p.png");
    ASSERT_EQ(p.height, plot_height + plot_overview_height);
    // The hits' marks lie on one row of the panel, low in it, across its width.
    std::vector<int> rows(static_cast<size_t>(p.height), 0);
    int left = p.width, right = 0;
    for (int y = plot_height; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (red(p, x, y)) {
                ++rows[static_cast<size_t>(y)];
                left = std::min(left, x);
                right = std::max(right, x);
            }
    const auto most = std::max_element(rows.begin(), rows.end());
    EXPECT_GT(*most, 2 * 119);  // a mark of 3 pixels or more for each hit
    EXPECT_GT(most - rows.begin(), plot_height + plot_overview_height / 2);
    EXPECT_GT(right - left, p.width * 3 / 4);

    // A short range of it has no such panel: the envelope shows each hit.
    std::vector<std::string> part = args;
    part.insert(part.end(), {"--plot-range", "10:15"});
    ASSERT_EQ(run_wump_render(part).status, 0);
    EXPECT_EQ(read_png(dir / "p.png").height, plot_height);
}

namespace {

bool blue(const picture& p, int x, int y) { return p.is(x, y, 31, 107, 191); }
bool green(const picture& p, int x, int y) { return p.is(x, y, 46, 153, 51); }
bool purple(const picture& p, int x, int y) { return p.is(x, y, 140, 89, 178); }

}  // namespace

TEST(WumpRenderPlot, two_hours_keep_the_output_apart_from_the_program_on_an_axis_of_two_hours) {
    // Two hours of kicks twice a second on a program that wanders by 2 dB:
    // every pixel column holds a hundred hits.
    plot_trace trace(0.0, 1e300, plot_area_columns);
    summary_meter summary(summary_setup{-20.0});
    for (int i = 0; i < 720000; ++i) {
        window_levels w;
        w.start_s = 0.01 * i;
        w.seconds = 0.01;
        const bool kick = i % 50 < 12;
        w.program_db = static_cast<float>(-12.0 + 2.0 * std::sin(i * 1e-4));
        w.output_db = kick ? w.program_db - 24.0f : w.program_db;
        w.trigger_db = kick ? -3.0f : -HUGE_VALF;
        trace.add(w);
        trace.add_depth(w.start_s, kick ? 24.0f : 0.0f, NAN);
    }
    scratch_dir dir;
    const plot_data d = trace.data("two hours", -20.0, summary.result(), "");
    const plot_time_axis axis = time_axis_of(d);
    EXPECT_NEAR(axis.start, 0.0, 1e-9);
    EXPECT_NEAR(axis.end, 7200.0, 1e-6);
    EXPECT_NEAR(std::remainder(7200.0, axis.step), 0.0, 1e-6) << "the last tick is the end";
    std::string error;
    ASSERT_TRUE(write_plot(dir / "p.png", d, &error)) << error;

    // In every column, the output's ducked edge in its own green well below
    // the program's blue: bands that do not mix into another colour.
    const picture p = read_png(dir / "p.png");
    const auto seen = [&](bool (*colour)(const picture&, int, int), int x, double from_db, double to_db) {
        for (int y = static_cast<int>(row_of_level(d, to_db)); y <= static_cast<int>(row_of_level(d, from_db)); ++y)
            if (colour(p, x, y)) return true;
        return false;
    };
    int apart = 0, columns = 0;
    for (int x = 90; x < 80 + plot_area_columns - 10; ++x, ++columns)
        apart += seen(green, x, -39.0, -33.0) && seen(blue, x, -15.0, -9.0);
    EXPECT_GT(apart, columns * 9 / 10);
}

TEST(WumpRenderPlot, a_render_confined_to_a_band_draws_the_depth_its_summary_gives) {
    // A 100 Hz and a 2 kHz tone, ducked below 150 Hz only: the whole signal
    // hardly moves; in the band the reduction is the summary's.
    scratch_dir dir;
    write_sound(dir / "program.wav", mixed(sine(rate, 2.0, 100.0, 0.25f), sine(rate, 2.0, 2000.0, 0.25f)));
    write_sound(dir / "trigger.wav", sine(rate, 2.0, 60.0, 0.8f, 0.6, 1.2));
    const tool_result r = run_wump_render({"--program", dir / "program.wav", "--trigger", dir / "trigger.wav", "--out",
                                           dir / "o.wav", "--quiet", "--set", "lp_cut=150Hz", "--set", "peak=-24dB",
                                           "--plot", dir / "p.png", "--plot-range", "0.7:1.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.find("below 150 Hz: deepest ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const double band_deepest = std::stod(r.out.substr(at + 22));
    EXPECT_GT(band_deepest, 6.0) << r.out;

    const picture p = read_png(dir / "p.png");
    int lowest = -1;
    for (int y = 60; y < plot_height - 62; ++y)
        for (int x = 90; x < 80 + plot_area_columns - 2; ++x)
            if (purple(p, x, y)) lowest = std::max(lowest, y);
    // A title of one line, the settings, and a legend of five traces and
    // the threshold in two rows: levels lie where they lie in any such picture
    // whose levels stay below 0 dB, as they do while the trigger is there.
    plot_data one_line;
    one_line.title = "LP Cutoff 150 Hz, Peak -24.0 dB";
    one_line.seconds_per_point = 0.01;
    one_line.series.resize(5);
    one_line.lines = {{"threshold", -32.0f}};
    EXPECT_NEAR(lowest, row_of_level(one_line, -band_deepest), 2.0);
}
