// wump-render with a lookahead: the tool takes off the delay the plug-in
// reports, so the render is the same at every block and the hit's first
// sample is already ducked.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tool_fixture.h"

TEST(WumpRender, a_lookahead_renders_the_same_at_every_block_and_ducks_a_hit_from_its_first_sample) {
    scratch_dir dir;
    const std::string program = dir / "program.wav", trigger = dir / "trigger.wav";
    const stereo_audio tone = sine(44100.0, 1.5, 440.0, 0.25f);
    write_sound(program, tone, 2, 0x010000 | 0x0006);  // float WAV
    stereo_audio hit = sine(44100.0, 1.5, 100.0, 0.0f);
    for (int64_t t = 22075; t < 26460; ++t) hit.l[t] = hit.r[t] = 0.8f;  // a step: loud from its first sample
    write_sound(trigger, hit);
    auto render = [&](const std::string& out, const char* block, const char* lookahead) {
        const tool_result r = run_wump_render({"--program", program, "--trigger", trigger, "--out", dir / out, "--block",
                                               block, "--set", std::string("lookahead=") + lookahead, "--set",
                                               "at_time=4ms", "--quiet"});
        EXPECT_EQ(r.status, 0) << r.err;
        return read_audio(dir / out);
    };
    const stereo_audio at_512 = render("a.wav", "512", "5ms"), at_100 = render("b.wav", "100", "5ms");
    const stereo_audio none = render("c.wav", "512", "0ms");
    ASSERT_EQ(at_512.frames(), tone.frames());
    int64_t differ = 0;
    for (int64_t t = 0; t < tone.frames(); ++t) differ += at_512.l[t] != at_100.l[t] || at_512.r[t] != at_100.r[t];
    EXPECT_EQ(differ, 0);
    // Reduction at the hit's first sample (a crest of the tone): nearly the full 32 dB, none without.
    auto reduction = [&](const stereo_audio& a) { return -20.0 * std::log10(std::fabs(a.l[22075]) / std::fabs(tone.l[22075])); };
    EXPECT_GT(reduction(at_512), 31.5);
    EXPECT_LT(reduction(none), 0.5);
}
