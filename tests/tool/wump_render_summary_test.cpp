// The summary line and the plot held against what the audio itself shows,
// measured here from the files the render wrote.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

constexpr double rate = 44100.0;

struct render {
    scratch_dir dir;
    std::string program = dir / "program.wav", trigger = dir / "trigger.wav", out = dir / "ducked.wav";
    tool_result result;
    render(const stereo_audio& p, const stereo_audio& t, std::vector<std::string> settings) {
        write_sound(program, p);
        write_sound(trigger, t);
        std::vector<std::string> args = {"--quiet", "--preset-dir", ZW_PRESETS_DIR, "--program", program,
                                         "--trigger", trigger, "--out", out};
        args.insert(args.end(), settings.begin(), settings.end());
        result = run_wump_render(args);
    }
    const std::string& line() const { return result.out; }
    // The reduction the output shows against the program between two times.
    double depth(double from, double to) const {
        return level_db(read_audio(program), from, to) - level_db(read_audio(out), from, to);
    }
};

// The number in the summary after `label`, NaN when the label is not there.
double figure(const std::string& line, const std::string& label) {
    const size_t at = line.find(label);
    double value = NAN;
    if (at != std::string::npos) std::sscanf(line.c_str() + at + label.size(), "%lf", &value);
    return value;
}

stereo_audio sines(std::initializer_list<double> hz, double seconds = 2.0) {
    stereo_audio a = sine(rate, seconds, 0.0, 0.0f);
    for (double f : hz) a = mixed(a, sine(rate, seconds, f, 0.1f));
    return a;
}

// The trigger from `from` to `to` s of a 2 s file.
stereo_audio low_burst(double from, double to) { return sine(rate, 2.0, 100.0, 0.8f, from, to); }

// From `fell_s`, the time until the output is back within 1 dB of the
// program, over a sliding 40 ms (two periods of 50 Hz) in 1 ms steps.
double recovery_ms(const render& r, double fell_s) {
    const stereo_audio p = read_audio(r.program), o = read_audio(r.out);
    for (double t = fell_s; t < 1.9; t += 0.001)
        if (level_db(p, t - 0.02, t + 0.02) - level_db(o, t - 0.02, t + 0.02) < 1.0) return 1000.0 * (t - fell_s);
    return NAN;
}

}  // namespace

TEST(WumpRenderSummary, time_above_the_threshold_is_the_time_the_trigger_is_there) {
    // A 100 Hz burst from 0.5 to 0.8 s is at -32 dB or more for 0.30 s; the
    // demo's 16 kicks each for 92 ms.
    const render burst(sine(rate, 1.5, 440.0, 0.25f), sine(rate, 1.5, 100.0, 0.8f, 0.5, 0.8), {});
    ASSERT_EQ(burst.result.status, 0) << burst.result.err;
    EXPECT_NE(burst.line().find("above -32.0 dB 1 time (0.30 s)"), std::string::npos) << burst.line();

    scratch_dir dir;
    const tool_result demo = run_wump_render({"--demo", dir / "demo", "--quiet"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    EXPECT_NE(demo.out.find("above -18.0 dB 16 times (1.48 s)"), std::string::npos) << demo.out;
}

TEST(WumpRenderSummary, the_crossovers_starting_up_are_kept_out_of_the_depths) {
    // Ducked from the first frame: the figures are those of the steady duck.
    struct start {
        const char* what;
        std::vector<std::string> settings;
        double hz;
        const char* band;  // its label, or "" for the broadband figure only
    };
    const start cases[] = {
        {"bass-duck on a 60 Hz sine", {"--preset", "bass-duck"}, 60.0, "below 120 Hz: deepest "},
        {"between 150 Hz and 1 kHz on a 100 Hz sine", {"--set", "lp_cut=1kHz", "--set", "hp_cut=150Hz"}, 100.0, ""},
        {"above 1 kHz, at 96 dB an octave, on a 2 kHz sine", {"--set", "hp_cut=1kHz", "--set", "hp_curve=96"}, 2000.0,
         "above 1000 Hz: deepest "},
    };
    for (const start& c : cases) {
        SCOPED_TRACE(c.what);
        const render r(sine(rate, 2.0, c.hz, 0.25f), low_burst(0.0, 1.0), c.settings);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        const double steady = r.depth(0.3, 0.9);
        EXPECT_NEAR(figure(r.line(), "output below the program: deepest "), steady, 1.0) << r.line();
        if (*c.band) {
            EXPECT_NEAR(figure(r.line(), c.band), steady, 1.0) << r.line();
        }
    }
}

TEST(WumpRenderSummary, a_band_without_program_gives_no_depth) {
    // Nothing of a 3 kHz sine lies below 120 Hz.
    const render r(sine(rate, 2.0, 3000.0, 0.9f), low_burst(0.5, 1.0), {"--preset", "bass-duck"});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_NE(r.line().find("; below 120 Hz: none of the program, no depth to give"), std::string::npos) << r.line();
    EXPECT_TRUE(std::isnan(figure(r.line(), "below 120 Hz: deepest "))) << r.line();
    // Nor did the whole output fall 1 dB: there was nothing to recover from.
    EXPECT_EQ(r.line().find("back within"), std::string::npos) << r.line();
}

TEST(WumpRenderSummary, band_figures_and_recovery_are_those_of_the_content_within_the_band) {
    // Six sines; below bass-duck's 120 Hz lie those at 50 and 80 Hz. Rendered
    // alone, those two show what the band's figures should be; the sine at
    // 160 Hz, barely ducked, must not leak into them.
    const render in_band(sines({50.0, 80.0}), low_burst(0.5, 1.0), {"--preset", "bass-duck"});
    const render mix(sines({50.0, 80.0, 160.0, 400.0, 1000.0, 3000.0}), low_burst(0.5, 1.0), {"--preset", "bass-duck"});
    ASSERT_EQ(in_band.result.status, 0) << in_band.result.err;
    ASSERT_EQ(mix.result.status, 0) << mix.result.err;
    const double steady = in_band.depth(0.7, 0.95);
    EXPECT_NEAR(figure(mix.line(), "below 120 Hz: deepest "), steady, 1.0) << mix.line();
    // The band's mean against the broadband mean of the two alone.
    const size_t at = mix.line().find("below 120 Hz: deepest ");
    ASSERT_NE(at, std::string::npos) << mix.line();
    EXPECT_NEAR(figure(mix.line().substr(at), ", mean "), figure(in_band.line(), ", mean "), 1.0) << mix.line();

    // The trigger's last sample at its level is at 1.0 s.
    const double truth = recovery_ms(in_band, 1.0);
    RecordProperty("band_recovery_truth_ms", static_cast<int>(truth));
    EXPECT_NEAR(figure(mix.line(), "back within 1 dB below 120 Hz "), truth, 15.0) << mix.line() << " against " << truth;
}

TEST(WumpRenderSummary, a_silent_program_or_trigger_is_said_to_be_silent) {
    stereo_audio kicks = sine(rate, 2.0, 100.0, 0.0f);
    for (int k = 0; k < 5; ++k) kicks = mixed(kicks, sine(rate, 2.0, 100.0, 0.8f, 0.2 + 0.3 * k, 0.3 + 0.3 * k));
    const render silent_program(sine(rate, 2.0, 440.0, 0.0f), kicks, {});
    ASSERT_EQ(silent_program.result.status, 0) << silent_program.result.err;
    EXPECT_EQ(silent_program.line(), "the trigger rose above -32.0 dB 5 times (0.50 s); the program is silent: nothing to duck\n");

    // Sounding only after the hits: nothing to measure either.
    const render late_program(sine(rate, 2.0, 440.0, 0.25f, 1.7), kicks, {});
    ASSERT_EQ(late_program.result.status, 0) << late_program.result.err;
    EXPECT_EQ(late_program.line(), "the trigger rose above -32.0 dB 5 times (0.50 s); the program is silent while the "
                                   "trigger is there: no ducking to measure\n");

    const render silent_trigger(sine(rate, 2.0, 440.0, 0.25f), sine(rate, 2.0, 100.0, 0.0f), {});
    ASSERT_EQ(silent_trigger.result.status, 0) << silent_trigger.result.err;
    EXPECT_EQ(silent_trigger.line(), "the trigger is silent: no ducking\n");
}
