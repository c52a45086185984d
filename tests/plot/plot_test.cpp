/*
 * Draws plots with write_plot into PNG files, reads them back through cairo and checks their size
 * and pixels. The fixture makes a temporary directory for the running test, and drawn() does the
 * round trip there: write, expect success, decode. Small builders make the data, from a kick
 * pattern to constant levels, so that two pictures can differ in a single value. Refusals are
 * tested by calling write_plot directly and looking at its result and error text.
 */
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/wump_render/plot.h"

namespace {

constexpr double block_seconds = 128.0 / 44100.0;

// Four kicks a second: the trigger jumps up and falls away, the gain reduction
// drops at once and recovers, the program dips with it.
plot_data kick_plot(size_t points) {
    plot_data data{"peak -24.0 dB, depth 100 %", block_seconds, {}, {}, 0.0, {}};
    plot_series program{"program level", {}, {}}, trigger{"trigger level", {}, {}}, reduction{"gain reduction", {}, {}};
    for (size_t i = 0; i < points; ++i) {
        // Time since the last kick, from 0 up to 0.25 s. The reduction is -24 dB at 0 s, about
        // -8.8 dB at 0.06 s and about -0.4 dB as the beat ends.
        const double beat = std::fmod(static_cast<double>(i) * block_seconds, 0.25);
        const float gr = static_cast<float>(-24.0 * std::exp(-beat / 0.06));
        // Falls 300 dB a second, from -3 dB to about -33 dB at 0.1 s; the -1000 dB after that is
        // far under the plot's -60 dB floor.
        trigger.db.push_back(beat < 0.1 ? static_cast<float>(-3.0 - 300.0 * beat) : -1000.0f);
        reduction.db.push_back(gr);
        program.db.push_back(-12.0f + gr);
    }
    data.series = {program, trigger, reduction};
    return data;
}

struct picture {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

// Reads a PNG back; width 0 when it is not one.
picture read_png(const std::string& path) {
    picture p;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        p.width = cairo_image_surface_get_width(s);
        p.height = cairo_image_surface_get_height(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        // A row takes stride bytes, which may include padding after its last pixel. The bytes
        // belong to the surface, so they are copied before it is destroyed.
        p.pixels.assign(data, data + static_cast<size_t>(cairo_image_surface_get_stride(s)) * p.height);
    }
    cairo_surface_destroy(s);
    return p;
}

class Plot : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/plot_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes the plot and reads it back.
    picture drawn(const plot_data& data, const std::string& name = "plot.png") {
        std::string error;
        // EXPECT and not ASSERT, because ASSERT macros return without a value and this function
        // has to return a picture.
        EXPECT_TRUE(write_plot(path(name), data, &error)) << error;
        return read_png(path(name));
    }

private:
    std::string dir_;
};

// Cairo and fontconfig keep font caches for the life of the process; freeing
// them at the end leaves LeakSanitizer only our own allocations to judge.
struct font_cache_release : ::testing::Environment {
    void TearDown() override {
        // Cairo's caches hold fontconfig objects, so cairo has to let go of them before FcFini.
        cairo_debug_reset_static_data();
        FcFini();
    }
};
// The initialiser registers the environment before main runs the tests; googletest owns the object
// and deletes it.
const auto* const font_caches = ::testing::AddGlobalTestEnvironment(new font_cache_release);

// A level series, and a picture of series, with every other field at its none.
plot_series level(const char* label, std::vector<float> db, std::vector<float> low = {}) {
    return plot_series{label, std::move(db), std::move(low)};
}
plot_data picture_of(std::string title, double step, std::vector<plot_series> series, std::vector<plot_line> lines = {},
                     double start = 0.0) {
    return plot_data{std::move(title), step, std::move(series), std::move(lines), start, {}};
}

plot_data constant_plot(float db) { return picture_of("", block_seconds, {level("level", std::vector<float>(400, db))}); }

}  // namespace

TEST_F(Plot, a_kick_pattern_gives_a_png_of_the_picture_size) {
    const picture p = drawn(kick_plot(2000));
    EXPECT_EQ(p.width, plot_width);
    EXPECT_EQ(p.height, plot_height);
}

TEST_F(Plot, empty_short_and_unequal_series_still_give_a_picture) {
    const std::vector<std::pair<const char*, plot_data>> cases = {
        {"no series", picture_of("nothing", block_seconds, {})},
        {"one empty series", picture_of("empty", block_seconds, {level("level", {})})},
        {"a single point", picture_of("one", block_seconds, {level("level", {-6.0f})})},
        {"unequal lengths", picture_of("unequal", block_seconds,
                                       {level("long", std::vector<float>(900, -20.0f)), level("short", {-3.0f, -4.0f}),
                                        level("none", {})})},
        {"infinities and gaps",
         picture_of("odd", block_seconds, {level("level", {-INFINITY, NAN, 3.0f, INFINITY, NAN, -12.0f})})},
        {"above 0 dB", picture_of("loud", block_seconds, {level("level", {12.0f, 100.0f, -80.0f})})},
        {"bands with gaps, a line, a late start",
         picture_of("band", 0.32, {level("range", {0.0f, NAN, -3.0f, 0.0f}, {-24.0f, NAN, -30.0f, -INFINITY})},
                    {{"threshold", -32.0f}}, 120.0)},
        {"a title too long for one line",
         picture_of(std::string(40, 'x') + ", " + std::string(60, 'y') + ", " + std::string(70, 'z'), block_seconds,
                    {level("level", {-6.0f, -7.0f})})},
    };
    // A case passes when the plot is written at full size; how its traces look is not checked.
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        const picture p = drawn(data);
        EXPECT_EQ(p.width, plot_width);
        EXPECT_EQ(p.height, plot_height);
    }
}

TEST_F(Plot, values_below_the_floor_lie_on_the_floor) {
    const picture at_floor = drawn(constant_plot(-60.0f), "floor.png");
    const picture below = drawn(constant_plot(-1000.0f), "below.png");
    const picture silence = drawn(constant_plot(-INFINITY), "silence.png");
    const picture above = drawn(constant_plot(-30.0f), "above.png");
    // Failed reads would give empty pictures that compare equal, so the comparisons below need
    // pixels to mean anything.
    ASSERT_FALSE(at_floor.pixels.empty());
    EXPECT_EQ(below.pixels, at_floor.pixels);
    EXPECT_EQ(silence.pixels, at_floor.pixels);
    // Shows that a change of level does change the pixels; a plot that drew no trace would pass
    // the two checks above.
    EXPECT_NE(above.pixels, at_floor.pixels);
}

TEST_F(Plot, an_unwritable_path_fails_with_a_one_line_reason) {
    const std::string target = path("missing/plot.png");
    std::string error;
    EXPECT_FALSE(write_plot(target, kick_plot(100), &error));
    EXPECT_NE(error.find(target), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    // The reason is optional: with a null pointer the call must still return false.
    EXPECT_FALSE(write_plot(target, kick_plot(100), nullptr));
}

TEST_F(Plot, a_time_step_that_is_not_positive_is_refused) {
    // Infinity is refused too, though it is positive. NaN compares false with any number, so a
    // plain test for step <= 0 would let it through.
    for (double step : {0.0, -1.0, static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
        SCOPED_TRACE(step);
        plot_data data = kick_plot(100);
        data.seconds_per_point = step;
        std::string error;
        EXPECT_FALSE(write_plot(path("step.png"), data, &error));
        EXPECT_FALSE(error.empty());
        // Width 0 means no PNG can be read there: a refused plot leaves no picture behind.
        EXPECT_EQ(read_png(path("step.png")).width, 0);
    }
}
