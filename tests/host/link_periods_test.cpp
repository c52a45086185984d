// A sender and a receiver in one host, run as DAWs run them: host buffers of
// any size, the sender's track first or the receiver's.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_host.h"
#include "test_signals.h"

namespace {

constexpr float mode_sender = 0.5f;
constexpr float mode_receiver = 1.0f;
constexpr float bus_4 = 3.0f / 7.0f;
constexpr int32_t total = 66150;  // 1.5 s

// 100-frame bursts that fall anywhere in a 128-frame block.
stereo_buffer kicks(int32_t frames, int32_t delay = 0) {
    stereo_buffer s(static_cast<size_t>(frames));
    for (int32_t t = delay; t < frames; ++t) {
        const int32_t u = t - delay;
        const bool hit = u % 5003 >= 700 && u % 5003 < 800;
        s.l[t] = s.r[t] = hit ? 0.9f * std::sin(0.08f * static_cast<float>(u)) : 0.0f;
    }
    return s;
}

// The receiver's output with both tracks run in calls of `period` frames.
stereo_buffer receiver_output(int32_t period, bool sender_first, const stereo_buffer& trigger) {
    test_plugin sender, receiver;
    sender.set(0, mode_sender);
    receiver.set(0, mode_receiver);
    sender.set(1, bus_4);
    receiver.set(1, bus_4);
    receiver.set(66, 0.0f);  // WAIT
    const stereo_buffer program = sine_program(total, 0);
    host_track s{&sender, &trigger, stereo_buffer()}, r{&receiver, &program, stereo_buffer()};
    run_in_series(sender_first ? std::vector<host_track*>{&s, &r} : std::vector<host_track*>{&r, &s}, period, total);
    return r.out;
}

// Deepest drop of the output against the program over 10 ms windows, in dB.
float deepest_duck_db(const stereo_buffer& out) {
    const stereo_buffer program = sine_program(total, 0);
    float deepest = 0.0f;
    for (int32_t w = 0; w + 441 <= total; w += 441) {
        double in = 0.0, o = 0.0;
        for (int32_t t = w; t < w + 441; ++t) {
            in += program.l[t] * program.l[t];
            o += out.l[t] * out.l[t];
        }
        deepest = std::fmin(deepest, static_cast<float>(10.0 * std::log10((o + 1e-12) / in)));
    }
    return deepest;
}

int32_t differing(const stereo_buffer& a, const stereo_buffer& b) {
    int32_t count = 0;
    for (int32_t t = 0; t < total; ++t) count += a.l[t] != b.l[t] || a.r[t] != b.r[t];
    return count;
}

}  // namespace

TEST(LinkPeriods, every_host_buffer_size_ducks_the_receiver_as_128_frame_calls_do) {
    const stereo_buffer trigger = kicks(total);
    const stereo_buffer reference = receiver_output(128, true, trigger);
    ASSERT_LT(deepest_duck_db(reference), -20.0f);  // the bursts do duck the program

    for (int32_t period : {256, 512, 1024, 2048, 4096, 8192})
        EXPECT_EQ(differing(receiver_output(period, true, trigger), reference), 0) << period << " frames";

    // Buffers that do not line up with 128 frames: the first call's whole
    // blocks play at once, then the bridge delays everything by 128 frames.
    for (int32_t period : {1000, 2000}) {
        const stereo_buffer out = receiver_output(period, true, trigger);
        const int32_t direct = period - period % 128;
        int32_t bad = 0;
        for (int32_t t = 0; t < total; ++t) {
            const float want_l = t < direct ? reference.l[t] : t < direct + 128 ? 0.0f : reference.l[t - 128];
            const float want_r = t < direct ? reference.r[t] : t < direct + 128 ? 0.0f : reference.r[t - 128];
            bad += out.l[t] != want_l || out.r[t] != want_r;
        }
        EXPECT_EQ(bad, 0) << period << " frames";
    }
}

// The receiver's track runs first: it hears each period of the sender one
// period later, as if the sender's input were that much later.
TEST(LinkPeriods, a_receiver_run_before_its_sender_hears_it_one_host_period_late) {
    for (int32_t period : {128, 1024, 4096}) {
        const stereo_buffer late = receiver_output(period, false, kicks(total));
        const stereo_buffer expected = receiver_output(period, true, kicks(total, period));
        EXPECT_LT(deepest_duck_db(late), -20.0f) << period;
        EXPECT_EQ(differing(late, expected), 0) << period << " frames";
    }
}

// Some hosts call with no frames between cycles (to pass parameter changes):
// such a call is no host period, and a sender's extra empty calls leave the
// period matching as it was, EXACT's reported delay too.
TEST(LinkPeriods, calls_of_no_frames_are_no_host_periods) {
    const stereo_buffer trigger = kicks(total);
    const stereo_buffer reference = receiver_output(1024, true, trigger);
    test_plugin sender, receiver;
    sender.set(0, mode_sender);
    receiver.set(0, mode_receiver);
    for (test_plugin* p : {&sender, &receiver}) {
        p->set(1, bus_4);
        p->set(66, 1.0f);  // EXACT
        p->dispatch(effSetBlockSize, 0, 1024);
        p->dispatch(effMainsChanged, 0, 1);
    }
    const stereo_buffer program = sine_program(total, 0);
    stereo_buffer out(static_cast<size_t>(total)), scratch(1024);
    float none = 0.0f;
    for (int32_t pos = 0; pos + 1024 <= total; pos += 1024) {
        float* empty[2] = {&none, &none};
        sender.effect()->processReplacing(sender.effect(), empty, empty, 0);
        sender.process(trigger.l.data() + pos, trigger.r.data() + pos, scratch.l.data(), scratch.r.data(), 1024);
        sender.effect()->processReplacing(sender.effect(), empty, empty, 0);
        receiver.process(program.l.data() + pos, program.r.data() + pos, out.l.data() + pos, out.r.data() + pos, 1024);
    }
    EXPECT_EQ(receiver.effect()->initialDelay, 1024);
    int32_t bad = 0;
    for (int32_t t = 1024; t + 1024 < total; ++t) bad += out.l[t] != reference.l[t - 1024];
    EXPECT_EQ(bad, 0);
}
