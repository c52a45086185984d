// What a command-line user expects of wump-render beyond rendering: its
// version, its presets, keys that match the names shown, and settings that
// say when they do nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

// Runs the wump-render command and checks the exit status and text that a user gets back. lines_of
// splits captured output so that the version and preset tests can count lines and look at how they
// begin; the other tests compare or search a whole stream for exact text. Listing requests need no
// audio, while the rendering ones first write a short sine to a scratch directory. Row layouts and
// messages are matched to the space, so a change of wording or column width in the tool shows up
// here.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty entry, so the sizes asserted below are counts of printed
    // lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(WumpRenderConventions, version_names_the_tool_the_plugin_and_the_engine_build_of_one_release) {
    for (const char* flag : {"--version", "-V"}) {
        const tool_result r = run_wump_render({flag});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        // ASSERT, because lines[0] to lines[2] are indexed below.
        ASSERT_EQ(lines.size(), 3u) << r.out;
        // rfind with position 0 can match only at the start, so this is a prefix test. It must
        // stop the test on failure: the prefix is 12 characters, and substr(12) throws on a
        // shorter line.
        ASSERT_EQ(lines[0].rfind("wump-render ", 0), 0u) << r.out;
        EXPECT_EQ(lines[1].rfind("plug-in ZELT Wump by ", 0), 0u) << r.out;
        EXPECT_NE(lines[1].find("zelt-wump.so"), std::string::npos) << r.out;
        // The build's one version is the tool's and the engine's.
        const std::string version = lines[0].substr(12);
        // The space after the version makes the match whole: 1.2 does not pass for 1.20.
        EXPECT_EQ(lines[2].rfind("engine build " + version + " ", 0), 0u) << r.out;
    }
}

TEST(WumpRenderConventions, presets_are_listed_with_what_each_is_for) {
    const tool_result shipped = run_wump_render({"--list-presets"});
    ASSERT_EQ(shipped.status, 0) << shipped.err;
    const std::vector<std::string> lines = lines_of(shipped.out);
    ASSERT_EQ(lines.size(), 7u) << shipped.out;
    for (const char* name : {"bass-duck", "hats", "midi-pump", "pre-duck-kick", "pump", "voice-over"}) {
        bool found = false;
        // Two spaces before the name and one after it keep "pump" from being found in the
        // "midi-pump" row. The length over 40 stands for a description after the name.
        for (const std::string& line : lines)
            found = found || (line.rfind(std::string("  ") + name + " ", 0) == 0 && line.size() > 40);
        EXPECT_TRUE(found) << name << "\n" << shipped.out;
    }

    // One of the user's own says what it changes.
    scratch_dir dir;
    // A second directory for the audio leaves mine.txt alone in the preset directory.
    scratch_dir render;
    write_sound(render / "p.wav", sine(44100.0, 0.2, 440.0, 0.25f));
    // The sound does not matter here; the render is run for the state file it saves.
    ASSERT_EQ(run_wump_render({"--quiet", "--program", render / "p.wav", "--trigger", render / "p.wav", "--out",
                               render / "o.wav", "--set", "peak=-20dB", "--save-state", dir / "mine.txt"})
                  .status,
              0);
    const tool_result own = run_wump_render({"--list-presets", "--preset-dir", dir / ""});
    ASSERT_EQ(own.status, 0) << own.err;
    // The preset is named after its file without .txt, and the -20dB given comes back as -20.0 dB.
    EXPECT_NE(own.out.find("  mine  your own: Mode RECEIVER, Peak -20.0 dB\n"), std::string::npos) << own.out;
    EXPECT_EQ(run_wump_render({"--list-presets", "--preset", "pump"}).status, 2);
}

TEST(WumpRenderConventions, keys_take_what_the_rows_they_name_show) {
    // LP Curve's key sets the slope it shows; a maximum asked for in either
    // unit is the maximum, shown as the plug-in shows it there.
    const tool_result r = run_wump_render(
        {"--list", "--set", "lp_crv=48dB", "--set", "hp_crv=BRICK", "--set", "hold=1000ms", "--set", "at_time=1s"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One search string spans four lines, so the echo must follow the order of the --set options
    // with nothing between them.
    EXPECT_NE(r.out.find("lp_crv: 48 dB\nhp_crv: BRICK\nhold: 1.00 s\nat_time: 1.00 s\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  14  lp_curve    LP Slope         0.6000  48\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  11  hold        Hold             1.0000  1.00 s\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   6  at_time     Atk Time         1.0000  1.00 s\n"), std::string::npos) << r.out;
    // Just below the maximum stays below it.
    const tool_result below = run_wump_render({"--list", "--set", "hold=996ms"});
    EXPECT_NE(below.out.find("hold: 996 ms\n"), std::string::npos) << below.out;
}

TEST(WumpRenderConventions, native_rate_under_rate_host_says_it_does_nothing) {
    scratch_dir dir;
    write_sound(dir / "p.wav", sine(48000.0, 0.3, 440.0, 0.25f));
    const std::vector<std::string> args = {"--quiet", "--program", dir / "p.wav", "--trigger", dir / "p.wav", "--out",
                                           dir / "o.wav", "--native-rate"};
    const tool_result host = run_wump_render(args);
    ASSERT_EQ(host.status, 0) << host.err;
    // The whole of stderr is compared: --quiet does not silence the warning, and nothing else is
    // printed.
    EXPECT_EQ(host.err, "wump-render: warning: --native-rate does nothing under Rate HOST, which always processes files "
                        "at their own rate\n");
    std::vector<std::string> fixed = args;
    // The rate is the one difference from the run above, so it alone accounts for the missing
    // warning.
    fixed.insert(fixed.end(), {"--set", "t_rate=44.1 kHz"});
    const tool_result old = run_wump_render(fixed);
    ASSERT_EQ(old.status, 0) << old.err;
    EXPECT_EQ(old.err.find("does nothing"), std::string::npos) << old.err;
}
