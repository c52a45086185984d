// wump-render at the files' own rate: under Rate HOST a file is what a
// session at its rate hears, unconverted; Rate 44.1 kHz keeps the old
// conversion to 44.1 kHz and back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_host.h"
#include "tool_fixture.h"

namespace {

// Level of one frequency in the left channel between two times, by a
// least-squares fit of its sine and cosine, in dB of full scale.
double tone_db(const stereo_audio& a, double hz, double from, double to) {
    const auto first = static_cast<size_t>(from * a.rate), last = static_cast<size_t>(to * a.rate);
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t i = first; i < last; ++i) {
        const double w = 2.0 * M_PI * hz * static_cast<double>(i) / a.rate;
        const double c = std::cos(w), s = std::sin(w);
        cc += c * c, ss += s * s, cs += c * s, xc += a.l[i] * c, xs += a.l[i] * s;
    }
    const double det = cc * ss - cs * cs;
    const double p = (xc * ss - xs * cs) / det, q = (xs * cc - xc * cs) / det;
    return 20.0 * std::log10(std::sqrt(p * p + q * q) + 1e-30);
}

}  // namespace

TEST(WumpRenderRate, a_96k_file_keeps_a_30k_tone_where_nothing_is_ducked) {
    scratch_dir dir;
    const std::string program = dir / "program.wav", trigger = dir / "trigger.wav", out = dir / "out.wav";
    write_sound(program, sine(96000.0, 1.0, 30000.0, 0.2f));
    write_sound(trigger, sine(96000.0, 1.0, 100.0, 0.0f));
    const double in_db = tone_db(read_audio(program), 30000.0, 0.2, 0.9);
    EXPECT_NEAR(in_db, -14.0, 0.1);

    const tool_result host = run_wump_render({"--program", program, "--trigger", trigger, "--out", out});
    ASSERT_EQ(host.status, 0) << host.err;
    EXPECT_EQ(host.err.find("warning"), std::string::npos) << host.err;
    const stereo_audio kept = read_audio(out);
    EXPECT_EQ(kept.rate, 96000.0);
    EXPECT_NEAR(tone_db(kept, 30000.0, 0.2, 0.9), in_db, 0.01);

    // At 44.1 kHz there is no 30 kHz: the old way loses it.
    const tool_result fixed = run_wump_render({"--program", program, "--trigger", trigger, "--out", out, "--set",
                                               "t_rate=44.1 kHz"});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_LT(tone_db(read_audio(out), 30000.0, 0.2, 0.9), -90.0);
}

// The file's samples through wump-render are the samples a 48 kHz session
// of a sender and a receiver gives, bit for bit.
TEST(WumpRenderRate, a_48k_file_is_ducked_exactly_as_a_48k_session_ducks_it) {
    scratch_dir dir;
    const std::string program = dir / "program.wav", trigger = dir / "trigger.wav", out = dir / "out.wav";
    const double rate = 48000.0;
    const double seconds = 512.0 * 150 / rate;  // whole host blocks of 512 frames
    const stereo_audio music = mixed(sine(rate, seconds, 440.0, 0.25f), sine(rate, seconds, 9000.0, 0.1f));
    const stereo_audio kick = sine(rate, seconds, 60.0, 0.8f, 0.5, 0.7);
    write_sound(program, music);
    write_sound(trigger, kick);
    const tool_result r = run_wump_render({"--program", program, "--trigger", trigger, "--out", out, "--format",
                                           "float", "--set", "rl_time=250ms", "--set", "lp_cut=2kHz"});
    ASSERT_EQ(r.status, 0) << r.err;
    const stereo_audio rendered = read_audio(out);

    const stereo_audio music_in = read_audio(program), kick_in = read_audio(trigger);
    test_plugin sender, receiver;
    sender.set(0, 0.5f);
    receiver.set(0, 1.0f);
    receiver.set(66, 0.0f);  // Link Sync WAIT: the session's output is not delayed
    receiver.set(9, static_cast<float>(std::log10(250.0) / 4.0));
    receiver.set(12, static_cast<float>(std::log10(2000.0 / 20.0) / 3.0));
    ASSERT_EQ(receiver.display(9), "250 ms");
    ASSERT_EQ(receiver.display(12), "2.00 kHz");
    sender.start(static_cast<float>(rate), 512);
    receiver.start(static_cast<float>(rate), 512);
    const int64_t n = music_in.frames();
    ASSERT_EQ(n % 512, 0);
    std::vector<float> l(512), rr(512), scratch_l(512), scratch_r(512);
    stereo_audio session = music_in;
    for (int64_t pos = 0; pos < n; pos += 512) {
        sender.process(kick_in.l.data() + pos, kick_in.r.data() + pos, scratch_l.data(), scratch_r.data(), 512);
        receiver.process(music_in.l.data() + pos, music_in.r.data() + pos, session.l.data() + pos,
                         session.r.data() + pos, 512);
    }
    ASSERT_EQ(rendered.frames(), n);
    EXPECT_EQ(rendered.l, session.l);
    EXPECT_EQ(rendered.r, session.r);
    // Below the 2 kHz region's cutoff it was ducked, above it not.
    EXPECT_LT(tone_db(rendered, 440.0, 0.55, 0.65), tone_db(music_in, 440.0, 0.55, 0.65) - 15.0);
    EXPECT_NEAR(tone_db(rendered, 9000.0, 0.55, 0.65), tone_db(music_in, 9000.0, 0.55, 0.65), 0.5);
}
