// wump-render run as a user runs it, on files of a second or two.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <sstream>

#include "tool_fixture.h"

namespace {

constexpr double rate = 44100.0;

// A steady tone to duck, and a low burst from 0.5 s to 0.8 s to duck it by.
stereo_audio program_tone(double at = rate) { return sine(at, 1.5, 440.0, 0.25f); }
stereo_audio trigger_burst(float level = 0.8f, double at = rate) { return sine(at, 1.5, 100.0, level, 0.5, 0.8); }

struct files {
    scratch_dir dir;
    std::string program = dir / "program.wav", trigger = dir / "trigger.wav", out = dir / "ducked.wav";
    files() {
        write_sound(program, program_tone());
        write_sound(trigger, trigger_burst());
    }
    std::vector<std::string> render_args() const { return {"--program", program, "--trigger", trigger, "--out", out}; }
};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int line_count(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

SF_INFO info_of(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f) sf_close(f);
    return info;
}

}  // namespace

TEST(WumpRender, ducks_the_program_by_the_peak_setting_while_the_trigger_sounds_and_lets_go_after) {
    files f;
    const tool_result r = run_wump_render(plus(f.render_args(), {"--set", "peak=-24dB", "--meters", f.dir / "m.csv"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("peak: -24.0 dB\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("deepest 24.0 dB"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 1 time ("), std::string::npos) << r.out;

    const stereo_audio in = program_tone(), out = read_audio(f.out);
    ASSERT_EQ(out.frames(), in.frames());
    EXPECT_NEAR(level_db(out, 0.1, 0.45), level_db(in, 0.1, 0.45), 0.05);
    EXPECT_NEAR(level_db(out, 0.6, 0.78), level_db(in, 0.6, 0.78) - 24.0, 1.0);
    EXPECT_NEAR(level_db(out, 1.0, 1.45), level_db(in, 1.0, 1.45), 0.05);

    // The meters say the same, window by window, measured from the audio.
    std::istringstream csv(file_text(f.dir / "m.csv"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "time_s,program_db,trigger_db,output_db,gain_reduction_db");
    int rows = 0;
    double last = -1.0;
    while (std::getline(csv, line)) {
        double t, in_db, trigger_db, out_db, reduction;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf", &t, &in_db, &trigger_db, &out_db, &reduction), 5) << line;
        EXPECT_GT(t, last);
        last = t;
        ++rows;
        EXPECT_NEAR(in_db, -12.0, 0.1) << line;  // the tone's peak, 0.25
        if (t > 0.6 && t < 0.78) {
            EXPECT_NEAR(reduction, 24.0, 0.1) << line;
            EXPECT_NEAR(out_db, -36.0, 0.2) << line;
            EXPECT_NEAR(trigger_db, 20.0 * std::log10(0.8), 0.1) << line;
        }
        if (t > 1.0 || t < 0.45) {
            EXPECT_LT(reduction, 0.1) << line;
            EXPECT_TRUE(std::isinf(trigger_db)) << line;  // silence, not a meter's fall
        }
    }
    EXPECT_EQ(rows, 150);
    EXPECT_NEAR(last, 1.49, 1e-9);
}

TEST(WumpRender, two_triggers_are_summed_on_the_bus) {
    // Each is below the -32 dB threshold (0.018 is -34.9 dB); together they are above it.
    files f;
    write_sound(f.trigger, trigger_burst(0.018f));
    const stereo_audio in = program_tone();

    const tool_result one = run_wump_render(f.render_args());
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("never rose above the threshold (-32.0 dB)"), std::string::npos) << one.out;
    EXPECT_NEAR(level_db(read_audio(f.out), 0.6, 0.78), level_db(in, 0.6, 0.78), 0.05);

    const tool_result two = run_wump_render(plus(f.render_args(), {"--trigger", f.trigger}));
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_NE(two.out.find("deepest 32.0 dB"), std::string::npos) << two.out;
    EXPECT_NEAR(level_db(read_audio(f.out), 0.6, 0.78), level_db(in, 0.6, 0.78) - 32.0, 1.0);
}

TEST(WumpRender, a_mono_48k_program_comes_back_stereo_at_48k_ducked_at_the_times_of_a_44k_trigger) {
    files f;
    write_sound(f.program, program_tone(48000.0), 1);
    const stereo_audio in = program_tone(48000.0);

    const tool_result r = run_wump_render(f.render_args());
    ASSERT_EQ(r.status, 0) << r.err;
    const stereo_audio out = read_audio(f.out);
    EXPECT_EQ(info_of(f.out).channels, 2);
    EXPECT_EQ(out.rate, 48000.0);
    ASSERT_EQ(out.frames(), in.frames());
    EXPECT_EQ(out.l, out.r);
    EXPECT_NEAR(level_db(out, 0.1, 0.47), level_db(in, 0.1, 0.47), 0.1);
    EXPECT_NEAR(level_db(out, 0.55, 0.78), level_db(in, 0.55, 0.78) - 32.0, 1.0);
    EXPECT_NEAR(level_db(out, 0.9, 1.45), level_db(in, 0.9, 1.45), 0.1);

    // Unconverted, the plug-in takes 48 kHz for 44.1 kHz, and says so.
    const tool_result native = run_wump_render(plus(f.render_args(), {"--native-rate"}));
    ASSERT_EQ(native.status, 0) << native.err;
    EXPECT_NE(native.err.find("warning: --native-rate"), std::string::npos) << native.err;
    EXPECT_EQ(read_audio(f.out).frames(), in.frames());
}

TEST(WumpRender, whole_128_frame_host_blocks_and_others_give_the_same_output_file) {
    files f;
    std::string reference;
    for (const char* block : {"512", "128", "4096", "1000"}) {
        const tool_result r = run_wump_render(plus(f.render_args(), {"--block", block}));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = file_text(f.out);
        if (reference.empty()) reference = bytes;
        EXPECT_TRUE(bytes == reference) << "block " << block;
    }
}

TEST(WumpRender, a_setting_the_key_does_not_take_is_refused_before_any_audio_is_read) {
    struct refused {
        const char* setting;
        const char* message;
    };
    const refused cases[] = {
        {"peak=48Hz", "--set peak=48Hz: peak takes a level in dB from -64.0 dB to 0.0 dB, not '48Hz'"},
        {"peak=-70dB", "peak takes a level in dB from -64.0 dB to 0.0 dB, not '-70dB'"},
        {"rl_time=fast", "rl_time takes a time in ms or s from 0.00 ms to 10.00 s, not 'fast'"},
        {"lp_curve=7", "lp_curve takes one of 12, 24, 36, 48, 96, BRICK (or an index 0 to 5), not '7'"},
        {"t_wait=2ms", "t_wait takes one of OFF, 0.25 MS, 0.5 MS, 1 MS"},
        {"lp_on=maybe", "lp_on takes on or off (or true/false), not 'maybe'"},
        {"lpcut=2kHz", "unknown key 'lpcut'; --set takes sc_gain, depth, sc_thr, sc_on, at_time,"},
        {"m_duck=1", "m_duck cannot be set: a meter"},
        {"bus=2", "bus cannot be set: set with --bus"},
        {"peak", "--set peak has no value: --set takes KEY=VALUE"},
        {"peak=", "--set peak has no value: --set takes KEY=VALUE"},
        {"=-3dB", "--set takes KEY=VALUE, not '=-3dB'"},
    };
    for (const refused& c : cases) {
        scratch_dir dir;
        const tool_result r = run_wump_render(
            {"--program", dir / "missing.wav", "--trigger", dir / "missing.wav", "--out", dir / "o.wav", "--set", c.setting});
        EXPECT_NE(r.status, 0) << c.setting;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(line_count(r.err), 1) << r.err;
        EXPECT_TRUE(dir.files().empty()) << c.setting;
    }
}

TEST(WumpRender, a_saved_state_renders_the_same_again_as_a_state_or_a_preset) {
    files f;
    const std::string saved = f.dir / "saved.txt";
    const tool_result first = run_wump_render(
        plus(f.render_args(), {"--set", "peak=-40dB", "--set", "rl_time=200ms", "--set", "lp_curve=BRICK", "--save-state", saved}));
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string state = file_text(saved), audio = file_text(f.out);
    EXPECT_EQ(state.rfind("zelt_wump:1;mode=2;bus=0;", 0), 0u) << state;
    EXPECT_NE(state.find(";peak=625000;"), std::string::npos) << state;  // -40 of -64 dB, exactly
    EXPECT_NE(state.find(";lp_curve=5;"), std::string::npos) << state;
    EXPECT_EQ(state.back(), '\n');

    const tool_result again = run_wump_render(plus(f.render_args(), {"--state", saved, "--save-state", f.dir / "again.txt"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(file_text(f.dir / "again.txt"), state);
    EXPECT_TRUE(file_text(f.out) == audio);

    std::rename(saved.c_str(), (f.dir / "firm.txt").c_str());
    const tool_result preset = run_wump_render(plus(f.render_args(), {"--preset", "firm", "--preset-dir", f.dir / ""}));
    ASSERT_EQ(preset.status, 0) << preset.err;
    EXPECT_TRUE(file_text(f.out) == audio);

    const tool_result unknown = run_wump_render(plus(f.render_args(), {"--preset", "soft", "--preset-dir", f.dir / ""}));
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.err.find("no preset 'soft' in "), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("(presets: again, firm)"), std::string::npos) << unknown.err;

    const tool_result foreign = run_wump_render(plus(f.render_args(), {"--state", f.program}));
    EXPECT_NE(foreign.status, 0);
    EXPECT_NE(foreign.err.find("is not a saved state of this plug-in (it should begin with zelt_wump:1;)"),
              std::string::npos) << foreign.err;
}

TEST(WumpRender, a_failure_names_its_cause_in_one_line_and_leaves_no_file_behind) {
    struct failing {
        std::vector<std::string> args;  // after the files' own
        const char* message;
        int status;
    };
    files f;
    write_sound(f.dir / "three.wav", program_tone(), 3);
    std::FILE* text = std::fopen((f.dir / "notes.txt").c_str(), "w");
    std::fputs("not audio\n", text);
    std::fclose(text);
    const std::vector<std::string> before = f.dir.files();
    const failing cases[] = {
        {{"--program", f.dir / "notes.txt"}, "cannot read ", 1},
        {{"--trigger", f.dir / "three.wav"}, "three.wav has 3 channels; only mono and stereo files are taken", 1},
        {{"--out", f.dir / "no/such/folder.wav"}, "cannot write ", 1},
        {{"--plugin", f.dir / "notes.txt"}, "cannot load the plug-in ", 1},
        {{"--plugin", f.dir / "missing.so"}, "no plug-in at ", 1},
        {{"--format", "mp4"}, "unknown --format mp4 (types: wav", 1},
        {{"--block", "0"}, "--block takes a size from 1 to 8192 frames, not '0'", 2},
        {{"--bus", "9"}, "--bus takes a bus from 1 to 8, not '9'", 2},
        {{"--loud"}, "unknown option --loud", 2},
    };
    for (const failing& c : cases) {
        // Later options win: each case replaces one of the good ones.
        const tool_result r = run_wump_render(plus(f.render_args(), c.args));
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(line_count(r.err), 1) << r.err;
        EXPECT_EQ(f.dir.files(), before) << c.message;
    }
}

TEST(WumpRender, the_output_keeps_the_program_type_and_encoding_unless_told_otherwise) {
    struct chosen {
        int program_format;
        std::vector<std::string> args;  // after the files' own
        std::string out;
        int format;
    };
    const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const chosen cases[] = {
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, {}, "ducked", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {wav16, {}, "ducked.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {wav16, {"--format", "wav:float"}, "ducked.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {wav16, {"--format", "pcm24"}, "ducked.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, {"--format", "ogg"}, "ducked.aiff", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    };
    for (const chosen& c : cases) {
        files f;
        write_sound(f.program, program_tone(), 2, c.program_format);
        f.out = f.dir / c.out;
        const tool_result r = run_wump_render(plus(f.render_args(), c.args));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(info_of(f.out).format, c.format) << c.out;
    }
}

TEST(WumpRender, list_shows_every_host_parameter_with_its_key_name_value_and_display) {
    const tool_result r = run_wump_render({"--list", "--set", "peak=-48dB", "--bus", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ZELT Wump by ZELT, version 1080, 66 parameters"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   0  mode        Mode             1.0000  RECEIVER\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   1  bus         Bus              0.2857  3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   8  peak        Peak             0.7500  -48.0 dB\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  65  bus__open   Bus List         0.0000  Closed\n"), std::string::npos) << r.out;
    EXPECT_EQ(line_count(r.out), 1 + 66 + 3);  // the echo, the header lines, the rows
}

TEST(WumpRender, the_demo_writes_its_example_and_renders_it) {
    scratch_dir dir;
    const tool_result r = run_wump_render({"--demo", dir / "demo", "--preset-dir", dir / ""});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("no preset 'pump'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 16 times ("), std::string::npos) << r.out;
    for (const char* name : {"program.wav", "trigger.wav", "ducked.wav"}) {
        const SF_INFO info = info_of(dir / "demo/" + name);
        EXPECT_EQ(info.frames, 8 * 44100) << name;
        EXPECT_EQ(info.channels, 2) << name;
    }
}
