// wump-render on bad requests: an output that is an input, an error in a long
// render, a value out of range, and input above full scale.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

// Gives wump-render requests that it must refuse or warn about, then checks the exit status, the
// message and the files left on disk. A sources object writes a program and a trigger into its own
// scratch directory, its args method builds the basic command from them, and plus appends what a
// case adds. Refusals are expected to exit with 1, and warnings to leave the render successful.
// Tests that look for damage take their copies of the files before the first bad request, so that
// order has to stay.
constexpr double rate = 44100.0;

// Takes a by value, so the caller's list is unchanged. The additions go last, which the clash
// cases rely on: their own --out follows the one from args, and it is the one the message must
// name.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int line_count(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// Steps on by one character after a match, so overlapping matches count too. The tests use it
// where a message must appear exactly once, which a plain find cannot tell.
int count_of(const std::string& s, const std::string& part) {
    int n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

struct sources {
    scratch_dir dir;
    // Members are initialized in the order they are declared, so dir has to stay above these paths
    // that are built from it.
    std::string program = dir / "program.wav", trigger = dir / "trigger.wav";
    explicit sources(double at = rate, double seconds = 1.5) {
        write_sound(program, sine(at, seconds, 440.0, 0.25f));
        // The trigger starts half a second in, leaving a stretch of program before the first hit.
        write_sound(trigger, sine(at, seconds, 100.0, 0.8f, 0.5, 0.8));
    }
    std::vector<std::string> args(const std::string& out) const {
        return {"--program", program, "--trigger", trigger, "--out", out};
    }
};

}  // namespace

TEST(WumpRenderGuard, an_output_that_is_an_input_by_any_path_is_refused_before_any_audio) {
    struct clash {
        std::vector<std::string> args;  // after the sources' own, with --out ducked.wav
        std::string output, input;      // as the message names them
    };
    sources s;
    const std::string state = s.dir / "state.txt", ducked = s.dir / "ducked.wav";
    // This good render makes ducked.wav and state.txt, so every file the cases name exists before
    // the copies below are taken.
    const tool_result saved = run_wump_render(plus(s.args(ducked), {"--quiet", "--save-state", state}));
    ASSERT_EQ(saved.status, 0) << saved.err;
    ASSERT_EQ(symlink(s.program.c_str(), (s.dir / "link.wav").c_str()), 0);
    // A hard link has no target path to resolve, so only the identity of the file shows that it is
    // the trigger.
    ASSERT_EQ(link(s.trigger.c_str(), (s.dir / "hard.wav").c_str()), 0);
    // The same file under another spelling, which a comparison of the path strings would miss.
    const std::string program_path = s.dir / "./program.wav";
    // In these rows / binds tighter than +, so the path is joined first and the option's name is
    // put in front of it.
    const clash cases[] = {
        {{"--out", s.program}, "--out " + s.program, "--program " + s.program},
        {{"--out", program_path}, "--out " + program_path, "--program " + s.program},
        {{"--out", s.dir / "link.wav"}, "--out " + s.dir / "link.wav", "--program " + s.program},
        {{"--out", s.trigger}, "--out " + s.trigger, "--trigger " + s.trigger},
        {{"--out", s.dir / "hard.wav"}, "--out " + s.dir / "hard.wav", "--trigger " + s.trigger},
        {{"--meters", s.program}, "--meters " + s.program, "--program " + s.program},
        {{"--plot", s.trigger}, "--plot " + s.trigger, "--trigger " + s.trigger},
        {{"--state", state, "--out", state}, "--out " + state, "--state " + state},
        {{"--state", state, "--save-state", state}, "--save-state " + state, "--state " + state},
    };
    // Listed after the links are made, so a later difference is something a refused run added or
    // removed.
    const std::vector<std::string> before = s.dir.files();
    const std::string program = file_text(s.program), trigger = file_text(s.trigger), text = file_text(state),
                      out = file_text(ducked);
    for (const clash& c : cases) {
        SCOPED_TRACE(c.output);
        // In the --meters, --plot and --save-state rows, ducked.wav remains the output, so it too
        // must come through unchanged.
        const tool_result r = run_wump_render(plus(plus(s.args(ducked), {"--quiet"}), c.args));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "wump-render: " + c.output + " is the same file as " + c.input +
                             ": an output never replaces an input\n");
        // EXPECT_TRUE on a comparison keeps a failure from printing two whole audio files; the
        // short state text can use EXPECT_EQ.
        EXPECT_TRUE(file_text(s.program) == program);
        EXPECT_TRUE(file_text(s.trigger) == trigger);
        EXPECT_EQ(file_text(state), text);
        EXPECT_TRUE(file_text(ducked) == out);
        EXPECT_EQ(s.dir.files(), before);
    }

    // The same names from the folder they are in.
    const tool_result relative =
        run_wump_render({"--program", "program.wav", "--trigger", "trigger.wav", "--out", "./program.wav"}, s.dir / "");
    EXPECT_EQ(relative.status, 1);
    // The message repeats both names as they were typed, not as resolved paths.
    EXPECT_EQ(relative.err, "wump-render: --out ./program.wav is the same file as --program program.wav: an output "
                            "never replaces an input\n");
    EXPECT_TRUE(file_text(s.program) == program);
}

TEST(WumpRenderGuard, an_error_ends_the_command_without_reading_the_rest_of_the_files) {
    // 30 s at 48 kHz, converted to the plug-in's rate on the way in: reading
    // the rest of the files after an error costs about half a whole render.
    // The work is compared, not the time, so a loaded machine changes nothing.
    sources s(48000.0, 30.0);
    // The successful render gives the CPU time that the failing runs are measured against.
    const tool_result whole = run_wump_render(plus(s.args(s.dir / "whole.wav"), {"--quiet"}));
    ASSERT_EQ(whole.status, 0) << whole.err;

    struct failing {
        const char* what;
        std::vector<std::string> args;
        // Nonzero only in the full disk case, which is also how the property name is chosen below.
        long file_limit;
        const char* message;
    };
    const failing cases[] = {
        {"an output in a missing folder", s.args(s.dir / "no/such/ducked.wav"), 0, "cannot write "},
        // 128 KB is under a second of the output: the disk is full early in the render.
        {"a full disk during the render", s.args(s.dir / "ducked.wav"), 128 * 1024, "cannot write "},
    };
    for (const failing& c : cases) {
        SCOPED_TRACE(c.what);
        const tool_result r = run_wump_render(plus(c.args, {"--quiet"}), "", c.file_limit);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // One line means that the first error is not followed by others from later stages.
        EXPECT_EQ(line_count(r.err), 1) << r.err;
        // A quarter lies well under the half that reading on would cost: if the whole render takes
        // 2.0 s of CPU, the limit is 0.5 s and reading on would take about 1.0 s.
        EXPECT_LT(r.cpu_seconds, 0.25 * whole.cpu_seconds) << "a whole render took " << whole.cpu_seconds << " s";
        RecordProperty(c.file_limit ? "full_disk_cpu_share" : "missing_folder_cpu_share",
                       static_cast<int>(100.0 * r.cpu_seconds / whole.cpu_seconds));
    }
    // Neither failure may leave a partial ducked.wav behind; whole.wav is from the run used for
    // comparison.
    EXPECT_EQ(s.dir.files(), (std::vector<std::string>{"program.wav", "trigger.wav", "whole.wav"}));
}

TEST(WumpRenderGuard, a_time_below_zero_is_refused_naming_the_range_like_any_value_outside_it) {
    struct refused {
        const char* setting;
        const char* message;
    };
    // Messages are searched for as parts, so some rows give the --set prefix and others begin at
    // the key. The row with -0.001ms shows that a negative time is refused even when it is zero to
    // two decimals.
    const refused cases[] = {
        {"rl_time=-5ms", "--set rl_time=-5ms: rl_time takes a time in ms or s from 0.00 ms to 10.00 s, not '-5ms'"},
        {"rl_time=-0.001ms", "rl_time takes a time in ms or s from 0.00 ms to 10.00 s, not '-0.001ms'"},
        {"at_time=-3ms", "--set at_time=-3ms: at_time takes a time in ms or s from 0.00 ms to 1.00 s, not '-3ms'"},
        {"hold=-1ms", "--set hold=-1ms: hold takes a time in ms or s from 0.00 ms to 1.00 s, not '-1ms'"},
        {"rl_time=-1s", "rl_time takes a time in ms or s from 0.00 ms to 10.00 s, not '-1s'"},
        {"rl_time=10.01s", "rl_time takes a time in ms or s from 0.00 ms to 10.00 s, not '10.01s'"},
    };
    for (const refused& c : cases) {
        const tool_result r = run_wump_render({"--list", "--set", c.setting});
        EXPECT_EQ(r.status, 1) << c.setting;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(line_count(r.err), 1) << r.err;
    }
    // What rounds to an end's own text is that end.
    const tool_result top = run_wump_render({"--list", "--set", "rl_time=10.004s", "--set", "hold=0.004ms"});
    EXPECT_EQ(top.status, 0) << top.err;
    EXPECT_NE(top.out.find("rl_time: 10.00 s\nhold: 0.00 ms\n"), std::string::npos) << top.out;
}

TEST(WumpRenderGuard, float_input_above_full_scale_is_warned_of_once_and_its_clipping_is_no_ducking) {
    // Peaks of 1.55, +3.8 dBFS, ducked by the default 32 dB; with and without
    // the PEAK chunk that tells a WAV's highest sample.
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_AU | SF_FORMAT_DOUBLE}) {
        SCOPED_TRACE(format);
        sources s;
        const std::string program = s.dir / (format & SF_FORMAT_WAV ? "loud.wav" : "loud.au");
        write_sound(program, sine(rate, 1.5, 440.0, 1.55f), 2, format);
        const tool_result r = run_wump_render({"--program", program, "--trigger", s.trigger, "--out", s.dir / "o.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string warning = "wump-render: warning: " + program +
                                    " peaks at +3.8 dBFS, above full scale: the plug-in's 16-bit input clips it at 0 dBFS\n";
        EXPECT_EQ(count_of(r.err, warning), 1) << r.err;
        // The depth is read from the summary on stdout, so this run has no --quiet. Were the
        // clipped 3.8 dB counted as ducking, the depth would come out near 35.8 dB.
        EXPECT_NE(r.out.find("deepest 32.0 dB"), std::string::npos) << r.out;
    }
    // Full scale itself is no clipping; just above it is, said with the
    // digits to show how far; a stream's peak is known once it is read.
    struct edge {
        float peak;
        bool piped;
        const char* warning;  // nullptr: none
    };
    // 20 * log10(1.0001) is about 0.0009 dB, which three decimals show as +0.001; one decimal
    // would show +0.0, as if nothing were over.
    const edge edges[] = {
        {1.0f, false, nullptr},
        {1.0001f, false, " peaks at +0.001 dBFS, above full scale"},
        {1.0f, true, nullptr},
        {1.0001f, true, "standard input peaked at +0.001 dBFS, above full scale"},
    };
    for (const edge& e : edges) {
        SCOPED_TRACE(e.peak);
        sources s;
        stereo_audio a = sine(rate, 1.5, 440.0, 0.5f);
        // Each channel gets a single sample at the peak, at different frames, over a sine of half
        // that level. A check that skipped samples or looked at one block could miss them.
        a.l[1000] = a.r[2000] = e.peak;
        // Float samples, since integer ones cannot hold a value above full scale.
        write_sound(s.program, a, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        run_setup setup;
        // The same file is fed through standard input, with - as the program's name, so only the
        // route differs from the unpiped rows.
        if (e.piped) setup.stdin_file = s.program;
        const tool_result r =
            run_wump_render({"--program", e.piped ? "-" : s.program, "--trigger", s.trigger, "--out", s.dir / "o.wav"}, setup);
        ASSERT_EQ(r.status, 0) << r.err;
        // Without an expected message, no warning of any kind may appear, not just none about the
        // peak.
        if (e.warning)
            EXPECT_EQ(count_of(r.err, e.warning), 1) << r.err;
        else
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    }
}
