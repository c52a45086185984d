// wump-render run as a user runs it, on files of a second or two.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tool_fixture.h"

namespace {

constexpr double rate = 44100.0;

// A steady tone to duck, and a low burst from 0.5 s to 0.8 s to duck it by.
stereo_audio program_tone(double at = rate) { return sine(at, 1.5, 440.0, 0.25f); }
stereo_audio trigger_burst(float level = 0.8f, double at = rate) { return sine(at, 1.5, 100.0, level, 0.5, 0.8); }

// The usual inputs of one render in a folder of their own. dir has to stay the first member:
// members are initialised in the order they are declared, and the paths are built from it.
struct files {
    scratch_dir dir;
    std::string program = dir / "program.wav", trigger = dir / "trigger.wav", out = dir / "ducked.wav";
    files() {
        write_sound(program, program_tone());
        write_sound(trigger, trigger_burst());
    }
    // Reads the paths when called, so a test that assigns another out beforehand, as the one on
    // types and encodings does, gets a render to that path.
    std::vector<std::string> render_args() const { return {"--program", program, "--trigger", trigger, "--out", out}; }
};

// The extra options land after the files' own. Where an option holds one value the later one wins,
// while a further --trigger adds an input; the tests below lean on both.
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
    // The tone is checked in three stretches: before the burst, inside it and after the release.
    // The windows stop short of 0.5 s and 0.8 s and start again at 1.0 s, so that the attack and
    // the release stay out of the levels.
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
        // The program peaks at 0.25, which is -12.0 dB; less the 24 dB of Peak that leaves -36 dB
        // at the output. The trigger's 0.8 is -1.9 dB.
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
    // One row for each 10 ms of the 1.5 s program, stamped with the start of its window, so the
    // last of the 150 is at 1.49 s.
    EXPECT_EQ(rows, 150);
    EXPECT_NEAR(last, 1.49, 1e-9);
}

TEST(WumpRender, two_triggers_are_summed_on_the_bus) {
    // Each is below the -32 dB threshold (0.018 is -34.9 dB); together they are above it.
    files f;
    // Summed, the two give 0.036, which is -28.9 dB and so 3 dB above the threshold.
    write_sound(f.trigger, trigger_burst(0.018f));
    const stereo_audio in = program_tone();

    const tool_result one = run_wump_render(f.render_args());
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("never rose above the threshold (-32.0 dB)"), std::string::npos) << one.out;
    EXPECT_NEAR(level_db(read_audio(f.out), 0.6, 0.78), level_db(in, 0.6, 0.78), 0.05);

    // The same file is given a second time; its samples line up with the first's, so the level
    // doubles exactly.
    const tool_result two = run_wump_render(plus(f.render_args(), {"--trigger", f.trigger}));
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_NE(two.out.find("deepest 32.0 dB"), std::string::npos) << two.out;
    EXPECT_NEAR(level_db(read_audio(f.out), 0.6, 0.78), level_db(in, 0.6, 0.78) - 32.0, 1.0);
}

TEST(WumpRender, a_mono_48k_program_comes_back_stereo_at_48k_ducked_at_the_times_of_a_44k_trigger) {
    files f;
    // One channel for the program, while the trigger from the constructor stays stereo at 44.1
    // kHz, so the render has to bring the two rates together.
    write_sound(f.program, program_tone(48000.0), 1);
    const stereo_audio in = program_tone(48000.0);

    const tool_result r = run_wump_render(f.render_args());
    ASSERT_EQ(r.status, 0) << r.err;
    const stereo_audio out = read_audio(f.out);
    EXPECT_EQ(info_of(f.out).channels, 2);
    EXPECT_EQ(out.rate, 48000.0);
    ASSERT_EQ(out.frames(), in.frames());
    // Both sides were fed the same mono signal, so they must match sample for sample.
    EXPECT_EQ(out.l, out.r);
    EXPECT_NEAR(level_db(out, 0.1, 0.47), level_db(in, 0.1, 0.47), 0.1);
    EXPECT_NEAR(level_db(out, 0.55, 0.78), level_db(in, 0.55, 0.78) - 32.0, 1.0);
    EXPECT_NEAR(level_db(out, 0.9, 1.45), level_db(in, 0.9, 1.45), 0.1);

    // Unconverted under Rate 44.1 kHz, the plug-in takes 48 kHz for 44.1 kHz, and says so.
    const tool_result native = run_wump_render(plus(f.render_args(), {"--native-rate", "--set", "t_rate=44.1 kHz"}));
    ASSERT_EQ(native.status, 0) << native.err;
    EXPECT_NE(native.err.find("warning: --native-rate"), std::string::npos) << native.err;
    EXPECT_EQ(read_audio(f.out).frames(), in.frames());
}

TEST(WumpRender, whole_128_frame_host_blocks_and_others_give_the_same_output_file) {
    files f;
    std::string reference;
    // 1000 is no multiple of 128 (7 x 128 + 104), so its blocks start and end inside the 128-frame
    // steps the others keep to. The first size sets the reference.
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
    // Settings of different kinds, each wrong in its own way: unit, range, word, list, switch,
    // unknown key, keys that exist but cannot be set, and a missing key or value. Some messages
    // are given just in part, since the test looks for them anywhere in the error.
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
        // Neither input exists. A run that opened audio before checking its settings would
        // complain of missing.wav instead, and the search for the message would fail.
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
    // A level is stored as millionths of its range: 40 / 64 is 0.625, written 625000.
    EXPECT_NE(state.find(";peak=625000;"), std::string::npos) << state;  // -40 of -64 dB, exactly
    EXPECT_NE(state.find(";lp_curve=5;"), std::string::npos) << state;
    EXPECT_EQ(state.back(), '\n');

    // Loads the state and saves it again: the text has to come back byte for byte, so a round trip
    // loses nothing, and the audio must match too.
    const tool_result again = run_wump_render(plus(f.render_args(), {"--state", saved, "--save-state", f.dir / "again.txt"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(file_text(f.dir / "again.txt"), state);
    EXPECT_TRUE(file_text(f.out) == audio);

    // A preset is a state file in the preset folder, found by its name without .txt. The rename
    // turns saved.txt into the preset firm; again.txt from the run above lies in the same folder,
    // which is why the list of presets below has both.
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
    // Taken once the test's own files are there, so that any file a failing run adds, an output, a
    // plot or a temporary one, shows as a difference.
    const std::vector<std::string> before = f.dir.files();
    // Status 2 marks options that are wrong as they are written, such as a size out of range or an
    // unknown name. Status 1 goes to what shows up against files or formats. The two --plot-range
    // rows show the line: 3:1 is wrong by itself, while 5: is well formed and fails because the
    // program ends at 1.5 s.
    const failing cases[] = {
        {{"--program", f.dir / "notes.txt"}, "notes.txt: not a sound file of a type libsndfile reads", 1},
        {{"--program", f.dir / "none.wav"}, "none.wav: no such file or directory", 1},
        {{"--trigger", f.dir / "three.wav"}, "three.wav has 3 channels; only mono and stereo files are taken", 1},
        // Reading and writing name a missing file in the same words.
        {{"--out", f.dir / "no/such/folder.wav"}, "folder.wav: no such file or directory", 1},
        // A refused format names its cause: the container, or the rate.
        {{"--format", "pcm8"}, "--format pcm8: wav files cannot hold pcm8 (they take u8 pcm16", 1},
        {{"--format", "vorbis"}, "--format vorbis: wav files cannot hold vorbis", 1},
        {{"--format", "opus"}, "48000", 1},
        {{"--plugin", f.dir / "notes.txt"}, "cannot load the plug-in ", 1},
        {{"--plugin", f.dir / "missing.so"}, "no plug-in at ", 1},
        {{"--format", "mp4"}, "unknown --format mp4 (types: wav", 1},
        {{"--block", "0"}, "--block takes a size from 1 to 8192 frames, not '0'", 2},
        {{"--bus", "9"}, "--bus takes a bus from 1 to 8, not '9'", 2},
        {{"--loud"}, "unknown option --loud", 2},
        {{"--plot", f.dir / "p.png", "--plot-range", "3:1"}, "--plot-range takes A:B in seconds, A below B, not '3:1'", 2},
        {{"--plot", f.dir / "p.png", "--plot-range", "5:"}, "--plot-range 5: holds none of the program", 1},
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
    // Without an extension the output takes the program's container as well as its encoding. An
    // extension changes the container alone, so 16-bit WAV becomes 16-bit FLAC. --format may name
    // both parts, the encoding alone or the container alone, and it wins over the extension: ogg
    // into ducked.aiff gives Ogg Vorbis.
    const chosen cases[] = {
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, {}, "ducked", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {wav16, {}, "ducked.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {wav16, {"--format", "wav:float"}, "ducked.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {wav16, {"--format", "pcm24"}, "ducked.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, {"--format", "ogg"}, "ducked.aiff", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    };
    for (const chosen& c : cases) {
        files f;
        // Written over the default program under the same .wav name, so in the FLAC and AIFF cases
        // the type has to be told from the contents.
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
    EXPECT_NE(r.out.find("ZELT Wump by ZELT, version 1080, 71 parameters"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   0  mode        Mode             1.0000  RECEIVER\n"), std::string::npos) << r.out;
    // Bus 3 of 8 lies at (3 - 1) / 7 = 0.2857 on the host's 0 to 1 scale.
    EXPECT_NE(r.out.find("   1  bus         Bus              0.2857  3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   8  peak        Peak             0.7500  -48.0 dB\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  65  bus__open   Bus List         0.0000  Closed\n"), std::string::npos) << r.out;
    EXPECT_EQ(line_count(r.out), 1 + 71 + 3);  // the echo, the header lines, the rows
}

TEST(WumpRender, the_demo_writes_its_example_and_renders_it) {
    scratch_dir dir;
    // The preset folder holds no presets, so the demo cannot find pump; it says so on standard
    // output and still succeeds, rendering without it.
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

namespace {

// A trigger of `count` low bursts of 100 ms, one every 300 ms from 0.2 s.
stereo_audio bursts(double at, int count) {
    // Starts from silence, 0.5 s longer than the burst slots: five bursts give 0.2 + 1.5 + 0.5 =
    // 2.2 s, the length of the program the test below writes.
    stereo_audio a = sine(at, 0.2 + 0.3 * count + 0.5, 100.0, 0.0f);
    // Each burst is a sine of the full length that sounds just in its own slot, so mixing adds
    // them without overlap; burst 4 sounds from 1.4 s to 1.5 s.
    for (int k = 0; k < count; ++k) a = mixed(a, sine(at, a.frames() / at, 100.0, 0.8f, 0.2 + 0.3 * k, 0.3 + 0.3 * k));
    return a;
}

std::string last_line(const std::string& s) {
    // The search starts at the last character that is not a newline, so closing newlines do not
    // count as an empty last line. Without an earlier newline the text is taken from its start,
    // and an empty string gives an empty one.
    const size_t end = s.find_last_not_of('\n');
    const size_t start = s.rfind('\n', end);
    return s.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

}  // namespace

TEST(WumpRender, the_summary_and_meters_are_the_same_at_every_block_size) {
    files f;
    write_sound(f.program, sine(rate, 2.2, 440.0, 0.25f));
    write_sound(f.trigger, bursts(rate, 5));
    // Crossovers confine the ducking: the summary also measures below the cutoff.
    const std::vector<std::string> settings = {"--set", "peak=-24dB", "--set", "rl_time=120ms", "--set", "lp_cut=1kHz"};
    std::string summary, meters;
    // Runs from 128 to 8192, the largest size --block takes, plus 1000, which is no multiple of
    // 128. The first run sets the summary and meters the others are held to.
    for (const char* block : {"128", "512", "8192", "1000"}) {
        SCOPED_TRACE(block);
        const tool_result r = run_wump_render(plus(plus(f.render_args(), settings), {"--block", block, "--meters", f.dir / "m.csv"}));
        ASSERT_EQ(r.status, 0) << r.err;
        if (summary.empty()) {
            summary = last_line(r.out);
            meters = file_text(f.dir / "m.csv");
        }
        EXPECT_EQ(last_line(r.out), summary);
        EXPECT_TRUE(file_text(f.dir / "m.csv") == meters);
    }
    EXPECT_NE(summary.find(" 5 times ("), std::string::npos) << summary;
    EXPECT_NE(summary.find("below 1000 Hz: deepest "), std::string::npos) << summary;
    EXPECT_NE(summary.find("(median)"), std::string::npos) << summary;
}

TEST(WumpRender, the_summary_reports_the_depth_the_audio_shows_not_the_envelope) {
    // Ducking confined below 200 Hz leaves a 2 kHz tone as it was: the output
    // is hardly below the program, whatever Peak says.
    files f;
    write_sound(f.program, sine(rate, 1.5, 2000.0, 0.25f));
    const tool_result r = run_wump_render(plus(f.render_args(), {"--set", "peak=-48dB", "--set", "lp_cut=200Hz"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Stays at 99 if no number can be read, which then fails the check below 3 dB.
    double deepest = 99.0;
    const size_t at = r.out.find("output below the program: deepest ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::sscanf(r.out.c_str() + at, "output below the program: deepest %lf", &deepest);
    EXPECT_LT(deepest, 3.0) << r.out;
    const stereo_audio in = sine(rate, 1.5, 2000.0, 0.25f);
    EXPECT_NEAR(level_db(read_audio(f.out), 0.6, 0.78), level_db(in, 0.6, 0.78), deepest + 0.1);
}

TEST(WumpRender, renders_at_48_and_96_khz_duck_as_deep_and_at_the_same_times_as_at_44_1_khz) {
    // A steady level to duck shows the gain itself in every sample.
    struct ducking {
        double onset_s, release_s, depth;
    };
    const auto render_at = [](double at) {
        files f;
        stereo_audio level = sine(at, 1.5, 0.0, 0.0f);
        std::fill(level.l.begin(), level.l.end(), 0.25f);
        std::fill(level.r.begin(), level.r.end(), 0.25f);
        write_sound(f.program, level);
        write_sound(f.trigger, trigger_burst(0.8f, at));
        const tool_result r = run_wump_render(plus(f.render_args(), {"--set", "peak=-24dB"}));
        EXPECT_EQ(r.status, 0) << r.err;
        const stereo_audio out = read_audio(f.out);
        EXPECT_EQ(out.frames(), level.frames());
        ducking d{0, 0, 0};
        // Starts 0.1 s before the burst, where the gain is still full. Onset is the first sample
        // that is down to 0.125, half of 0.25 or 6 dB down, and release is the first that is back
        // there.
        size_t i = static_cast<size_t>(0.4 * at);
        while (i < out.l.size() && out.l[i] > 0.125f) ++i;
        d.onset_s = static_cast<double>(i) / at;
        float lowest = 1.0f;
        while (i < out.l.size() && out.l[i] < 0.125f) lowest = std::min(lowest, out.l[i++]);
        d.release_s = static_cast<double>(i) / at;
        d.depth = 20.0 * std::log10(lowest / 0.25);
        return d;
    };
    const ducking base = render_at(44100.0);
    EXPECT_NEAR(base.depth, -24.0, 0.1);
    for (double at : {48000.0, 96000.0}) {
        SCOPED_TRACE(at);
        const ducking d = render_at(at);
        // Two samples at 44.1 kHz, about 45 microseconds: the times agree in seconds, whatever
        // number of frames that makes at each rate.
        EXPECT_NEAR(d.onset_s, base.onset_s, 2.0 / 44100.0);
        EXPECT_NEAR(d.release_s, base.release_s, 2.0 / 44100.0);
        EXPECT_NEAR(d.depth, base.depth, 0.05);
    }
}

TEST(WumpRender, memory_stays_flat_however_long_the_files) {
    // Two minutes at 48 kHz: held whole, program, trigger and output would
    // take 46 MB each as floats, at the render rate as much again.
    // The files are made in a child of their own: a forked process starts
    // with its parent's pages, and this one would hold them.
    const auto peak_kb = [](double seconds) {
        files f;
        const pid_t maker = fork();
        if (maker == 0) {
            write_sound(f.program, sine(48000.0, seconds, 440.0, 0.25f));
            write_sound(f.trigger, sine(48000.0, seconds, 100.0, 0.8f));
            // _exit runs no destructors, so the child leaves its copy of f and the folder alone.
            _exit(0);
        }
        waitpid(maker, nullptr, 0);
        // Meters and plot are asked for as well, so that what they keep of a long file counts
        // towards the peak.
        const tool_result r = run_wump_render(plus(f.render_args(), {"--quiet", "--meters", f.dir / "m.csv", "--plot", f.dir / "p.png"}));
        EXPECT_EQ(r.status, 0) << r.err;
        return r.max_rss_kb;
    };
    // Under AddressSanitizer freed blocks wait in a quarantine that would
    // count as growth; a small one keeps the figure about the tool.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : "") + "quarantine_size_mb=1").c_str(), 1);
    const long short_kb = peak_kb(2.0), long_kb = peak_kb(120.0);
    asan ? setenv("ASAN_OPTIONS", asan, 1) : unsetenv("ASAN_OPTIONS");
    std::printf("peak resident memory: %ld KB for 2 s, %ld KB for 120 s\n", short_kb, long_kb);
    RecordProperty("growth_kb", static_cast<int>(long_kb - short_kb));
    // The growth allowed is 12 MB between 2 s and 120 s, about a quarter of one of the files held
    // whole as floats.
    EXPECT_LT(long_kb - short_kb, 12 * 1024);
}

TEST(WumpRender, a_bare_plugin_name_is_the_file_in_the_current_folder) {
    files f;
    ASSERT_EQ(symlink(ZW_PLUGIN_PATH, (f.dir / "zelt-wump.so").c_str()), 0);
    // The last argument is the folder the run starts in, so the relative names resolve there. On
    // Linux, dlopen looks for a name without a slash in the library paths, not in the current
    // folder; the ./ in the message for other.so shows that the tool puts it in front.
    const tool_result r = run_wump_render({"--program", "program.wav", "--trigger", "trigger.wav", "--out", "o.wav",
                                           "--plugin", "zelt-wump.so", "--quiet"}, f.dir / "");
    EXPECT_EQ(r.status, 0) << r.err;
    const tool_result missing = run_wump_render({"--list", "--plugin", "other.so"}, f.dir / "");
    EXPECT_NE(missing.err.find("no plug-in at ./other.so"), std::string::npos) << missing.err;
}

TEST(WumpRender, program_files_load_as_states_and_are_saved_as_such) {
    files f;
    const tool_result preset = run_wump_render(plus(f.render_args(), {"--preset", "pump", "--preset-dir", ZW_PRESETS_DIR}));
    ASSERT_EQ(preset.status, 0) << preset.err;
    const std::string audio = file_text(f.out);

    const tool_result fxp = run_wump_render(plus(f.render_args(), {"--state", ZW_PRESETS_DIR "/pump.fxp", "--save-state", f.dir / "saved.fxp"}));
    ASSERT_EQ(fxp.status, 0) << fxp.err;
    EXPECT_TRUE(file_text(f.out) == audio);
    const std::string saved = file_text(f.dir / "saved.fxp");
    // CcnK opens a VST program file. Its header takes 56 bytes and the chunk's length 4 more, so
    // the saved text begins at byte 60.
    EXPECT_EQ(saved.substr(0, 4), "CcnK");
    EXPECT_EQ(saved.substr(60, 11), "zelt_wump:1");

    const tool_result again = run_wump_render(plus(f.render_args(), {"--state", f.dir / "saved.fxp"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(file_text(f.out) == audio);

    struct refused {
        std::string bytes;
        const char* message;
    };
    // 70 bytes hold the header, the chunk's length and 10 bytes of the chunk, so the length
    // promises more than the file has.
    std::string foreign = saved, cut = saved.substr(0, 70);
    foreign[16] ^= 1;  // the plug-in ID
    const refused cases[] = {
        {foreign, "bad.fxp is a program file of another plug-in"},
        {cut, "bad.fxp is a program file cut short: its chunk of "},
        {saved.substr(0, 8) + "FxCk" + saved.substr(12), "bad.fxp is a program file of parameter values"},
    };
    for (const refused& c : cases) {
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before the run reads it.
        std::ofstream(f.dir / "bad.fxp", std::ios::binary) << c.bytes;
        const tool_result r = run_wump_render(plus(f.render_args(), {"--state", f.dir / "bad.fxp"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(line_count(r.err), 1) << r.err;
    }
}

TEST(WumpRender, a_wav_cut_short_is_reported_and_deep_input_noted_once) {
    files f;
    // Half the data a header promises: the file was cut in a copy.
    const std::string whole = file_text(f.program);
    // 44 bytes of header and 4 bytes a frame (two channels of 16 bits). The 1.5 s tone has 66150
    // frames, so half, 33075 or 0.75 s, is left, and the header still promises the full number.
    std::ofstream(f.program, std::ios::binary) << whole.substr(0, 44 + 4 * 33075);
    const tool_result cut = run_wump_render(f.render_args());
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.err.find("program.wav is cut short: its header promises 33075 more frames (0.75 s) than it holds; "
                           "rendering the 33075 there are"),
              std::string::npos) << cut.err;
    EXPECT_EQ(read_audio(f.out).frames(), 33075);

    write_sound(f.program, program_tone(), 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // The trigger is float, deeper than 16 bits too, yet the error text below has to be the single
    // note about the program, compared whole.
    write_sound(f.trigger, trigger_burst(), 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const tool_result deep = run_wump_render(f.render_args());
    ASSERT_EQ(deep.status, 0) << deep.err;
    EXPECT_EQ(deep.err, "wump-render: note: " + f.program + " is 24-bit; processed at 16 bits, as the plug-in does\n");
}

TEST(WumpRender, the_plot_shows_a_range_of_the_render) {
    files f;
    // Both ends given, then an open start and an open end, which stand for the start and the end
    // of the program.
    for (const char* range : {"0.4:0.9", ":0.5", "1:"}) {
        const tool_result r = run_wump_render(plus(f.render_args(), {"--plot", f.dir / "p.png", "--plot-range", range}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(file_text(f.dir / "p.png").substr(1, 3), "PNG") << range;
    }
}
