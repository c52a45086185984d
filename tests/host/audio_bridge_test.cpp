/*
 * Drives the plug-in's processing calls with host buffers of many sizes and checks when each
 * sample comes back. Calls of whole 128-frame blocks return their input at once; the first call
 * that leaves a remainder makes the bridge buffer, and from there that instance plays 128 frames
 * late. This state lasts between calls, so each scenario starts with a new test_plugin and the
 * order of calls matters. The input comes mostly from signal(), whose samples survive conversion
 * unchanged, so outputs are compared exactly. The last tests check the reported delay and the
 * queries made to the host.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

#include "test_host.h"

namespace {

// Samples that survive the 16-bit round trip exactly.
float sample_at(int32_t i) { return static_cast<float>((i * 613) % 60000 - 30000) / 32768.0f; }

// Both channels have the same length and start at `fill`; a non-zero fill in an output buffer
// exposes frames the plug-in failed to write.
struct stereo {
    std::vector<float> l, r;
    explicit stereo(int32_t frames, float fill = 0.0f) : l(frames, fill), r(frames, fill) {}
};

// Frames are numbered from `first`, so consecutive pieces join into one continuous signal. The
// right channel is the left negated, which makes swapped or duplicated channels show up in a
// comparison.
stereo signal(int32_t first, int32_t frames) {
    stereo s(frames);
    for (int32_t i = 0; i < frames; ++i) {
        s.l[i] = sample_at(first + i);
        s.r[i] = -sample_at(first + i);
    }
    return s;
}

// Feeds `total` frames of the signal in calls of `call` frames; returns the output.
stereo run(test_plugin& plugin, int32_t total, int32_t call) {
    // `total` must be a multiple of `call`: the last piece is written at full length and would
    // otherwise run past the end of `out`.
    stereo out(total);
    for (int32_t pos = 0; pos < total; pos += call) {
        stereo in = signal(pos, call);
        plugin.process(in.l.data(), in.r.data(), out.l.data() + pos, out.r.data() + pos, call);
    }
    return out;
}

}  // namespace

TEST(AudioBridge, whole_blocks_pass_without_delay) {
    test_plugin plugin;
    const stereo out = run(plugin, 1024, 256);
    const stereo in = signal(0, 1024);
    EXPECT_EQ(out.l, in.l);
    EXPECT_EQ(out.r, in.r);
}

// A call of 64 frames never fills a block by itself, so buffering starts with the first call and
// the silence covers frames 0 to 127.
TEST(AudioBridge, short_calls_play_128_frames_late) {
    test_plugin plugin;
    const stereo out = run(plugin, 1024, 64);
    const stereo in = signal(0, 1024);
    for (int32_t i = 0; i < 128; ++i) ASSERT_EQ(out.l[i], 0.0f) << i;
    for (int32_t i = 128; i < 1024; ++i) {
        ASSERT_EQ(out.l[i], in.l[i - 128]) << i;
        ASSERT_EQ(out.r[i], in.r[i - 128]) << i;
    }
}

// The first call plays frames 0 to 127 directly and keeps 72 as a remainder. Silence then fills
// 128 to 255, across the boundary between the calls at 200, and frame 256 plays input frame 128.
// The 9.0 fill catches any frame left unwritten.
TEST(AudioBridge, two_calls_of_200_frames_switch_to_the_buffered_way_for_good) {
    test_plugin plugin;
    const stereo in = signal(0, 400);
    stereo out(400, 9.0f);
    plugin.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 200);
    plugin.process(in.l.data() + 200, in.r.data() + 200, out.l.data() + 200, out.r.data() + 200, 200);
    for (int32_t i = 0; i < 128; ++i) ASSERT_EQ(out.l[i], in.l[i]) << i;       // direct
    for (int32_t i = 128; i < 256; ++i) ASSERT_EQ(out.l[i], 0.0f) << i;        // first buffered block
    for (int32_t i = 256; i < 400; ++i) ASSERT_EQ(out.l[i], in.l[i - 128]) << i;  // 128 late
    // Later whole-block calls stay late.
    stereo more = signal(400, 256), out2(256);
    // A whole-block call does not bring the direct way back: output frame 400 still carries input
    // frame 272.
    plugin.process(more.l.data(), more.r.data(), out2.l.data(), out2.r.data(), 256);
    EXPECT_EQ(out2.l[0], sample_at(400 - 128));
}

// The 16-bit range is lopsided: -1.0 is reachable, but the top is 32767/32768, so 1.0, 2.0 and
// infinity all land there. NaN becomes silence. The last two values lie halfway between steps and
// round to the even one: 0.5 steps gives 0, and 1.5 steps gives 2.
TEST(AudioBridge, input_conversion_clips_at_full_scale) {
    test_plugin plugin;
    stereo in(128), out(128);
    const float values[] = {1.0f, -1.0f, 0.5f, 2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), 1.0f / 65536.0f, 3.0f / 65536.0f};
    const float expected[] = {32767.0f / 32768, -1.0f, 0.5f, 32767.0f / 32768, -1.0f, 0.0f, 32767.0f / 32768,
                              0.0f, 2.0f / 32768};
    for (int i = 0; i < 9; ++i) in.l[i] = in.r[i] = values[i];
    plugin.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 128);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(out.l[i], expected[i]) << i;
        EXPECT_EQ(out.r[i], expected[i]) << i;
    }
}

// Both entry points get the same whole block, so neither result is delayed. The sum 0.25 + input
// is left in `out` on purpose: the second call must overwrite it, not add to it.
TEST(AudioBridge, process_adds_and_process_replacing_replaces) {
    test_plugin plugin;
    stereo in = signal(0, 128), out(128, 0.25f);
    float* inputs[2] = {in.l.data(), in.r.data()};
    float* outputs[2] = {out.l.data(), out.r.data()};
    plugin.effect()->process(plugin.effect(), inputs, outputs, 128);
    for (int32_t i = 0; i < 128; ++i) ASSERT_EQ(out.l[i], 0.25f + in.l[i]) << i;
    plugin.effect()->processReplacing(plugin.effect(), inputs, outputs, 128);
    for (int32_t i = 0; i < 128; ++i) ASSERT_EQ(out.l[i], in.l[i]) << i;
}

TEST(AudioBridge, missing_inputs_are_silence_and_outputs_still_written) {
    test_plugin plugin;
    stereo out(256, 0.5f);
    float* outputs[2] = {out.l.data(), out.r.data()};
    plugin.effect()->processReplacing(plugin.effect(), nullptr, outputs, 256);
    for (float s : out.l) ASSERT_EQ(s, 0.0f);
    // One missing channel silences the other as well: the left input holds 0.5, yet the left
    // output must be 0.
    float* half[2] = {out.l.data(), nullptr};
    // Refills the buffer because the first call zeroed it. The size is unchanged, so the storage
    // stays put and the pointers in `half` and `outputs` remain valid.
    out.l.assign(256, 0.5f);
    plugin.effect()->processReplacing(plugin.effect(), half, outputs, 256);
    for (float s : out.l) ASSERT_EQ(s, 0.0f);
    plugin.effect()->processReplacing(plugin.effect(), nullptr, nullptr, 256);  // nothing to write: harmless
}

// Input and output share memory, so the bridge must take its input before writing over it. The
// first 256 frames pass directly; the next 100 do not fill a block, so they are held back and
// silence replaces them in the same buffer. `in` keeps a copy for comparison.
TEST(AudioBridge, in_place_buffers_work_in_both_regimes) {
    test_plugin plugin;
    stereo io = signal(0, 384);
    const stereo in = io;
    float* buffers[2] = {io.l.data(), io.r.data()};
    plugin.effect()->processReplacing(plugin.effect(), buffers, buffers, 256);
    float* rest[2] = {io.l.data() + 256, io.r.data() + 256};
    plugin.effect()->processReplacing(plugin.effect(), rest, rest, 128 - 28);
    for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(io.l[i], in.l[i]) << i;
    for (int32_t i = 256; i < 356; ++i) ASSERT_EQ(io.l[i], 0.0f) << i;
}

// Setting row 0 only requests the mode; a process call applies it, even one with no frames to
// render. The buffer keeps its 0.5, which shows that -100 was not used as a length.
TEST(AudioBridge, a_negative_frame_count_acts_as_zero_but_applies_a_deferred_mode) {
    test_plugin plugin;
    stereo out(8, 0.5f);
    float* outputs[2] = {out.l.data(), out.r.data()};
    plugin.set(0, 0.5f);
    plugin.effect()->processReplacing(plugin.effect(), outputs, outputs, -100);
    for (float s : out.l) EXPECT_EQ(s, 0.5f);
    char text[32] = {};
    plugin.dispatch(effGetParamDisplay, 0, 0, text);
    EXPECT_STREQ(text, "SENDER");
}

// Long host buffers reach the engine whole, in place or not, and beyond the
// longest engine call in pieces: the output is the input, then 128 frames late.
TEST(AudioBridge, calls_of_any_size_play_their_whole_blocks_at_once_then_128_frames_late) {
    for (int32_t call : {1000, 3000, 9000, 20000}) {
        for (bool in_place : {false, true}) {
            test_plugin plugin;
            const int32_t total = 3 * call;
            const stereo in = signal(0, total);
            // A separate copy, since the in-place runs overwrite it while `in` must stay intact as
            // the reference.
            stereo io = in;
            stereo out(total, 9.0f);
            for (int32_t pos = 0; pos < total; pos += call) {
                float* inputs[2] = {io.l.data() + pos, io.r.data() + pos};
                float* outputs[2] = {out.l.data() + pos, out.r.data() + pos};
                plugin.effect()->processReplacing(plugin.effect(), inputs, in_place ? inputs : outputs, call);
            }
            const stereo& got = in_place ? io : out;
            // The whole blocks of the first call: for 1000 frames that is 896, as 104 remain.
            // Silence then covers 896 to 1023, and from 1024 on the output is input frame t - 128.
            const int32_t direct = call - call % 128;
            int32_t bad = 0;
            for (int32_t t = 0; t < total; ++t) {
                const float want = t < direct ? in.l[t] : t < direct + 128 ? 0.0f : in.l[t - 128];
                // Mismatches are counted rather than asserted one by one, so a broken case gives
                // one failure instead of thousands.
                bad += got.l[t] != want || got.r[t] != -want;
            }
            EXPECT_EQ(bad, 0) << call << (in_place ? " in place" : "");
        }
    }
}

// A host can align the track only when it knows the delay.
TEST(AudioBridge, the_delay_is_reported_when_the_bridge_starts_buffering) {
    // `calls` are the frame counts sent in order to one instance; `delay` is what it must report
    // after the last of them.
    struct row {
        std::vector<int32_t> calls;
        int32_t delay;
    };
    const row rows[] = {
        {{128, 128, 128}, 0},
        {{256, 512, 8192}, 0},
        {{64, 64, 64}, 128},
        {{100, 100}, 128},
        {{1000, 1000}, 128},
        {{128, 128, 100, 28, 128}, 128},  // a cycle split at an automation point
    };
    for (const row& r : rows) {
        test_plugin plugin;
        EXPECT_EQ(plugin.initial_delay(), 0);
        for (int32_t frames : r.calls) {
            stereo in = signal(0, frames), out(frames);
            plugin.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), frames);
        }
        EXPECT_EQ(plugin.initial_delay(), r.delay) << r.calls.size() << " calls";
        // The host is notified once, when buffering starts. Later calls with remainders change
        // nothing and must not notify again.
        int32_t io_changed = 0;
        for (const host_call& c : plugin.calls()) io_changed += c.opcode == audioMasterIOChanged;
        EXPECT_EQ(io_changed, r.delay ? 1 : 0) << r.calls.size() << " calls";
    }
}

// What a call asks of its host: SELECT nothing, a sender its transport, a
// receiver its transport and, while it may wait, how the host runs; each
// once a call at most.
namespace {

// Atomic, so the counts hold whichever thread the plug-in calls its host from.
std::atomic<int> time_asks{0}, level_asks{0};
// Counts two kinds of query, then passes the call on, so the plug-in gets the same answers as from
// recording_host.
intptr_t asking_host(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    if (opcode == audioMasterGetTime) ++time_asks;
    if (opcode == audioMasterGetCurrentProcessLevel) ++level_asks;
    return recording_host(effect, opcode, index, value, ptr, opt);
}

}  // namespace

TEST(AudioBridge, each_mode_asks_the_host_only_what_its_calls_read) {
    constexpr int32_t row_mode = 0, row_t_wait = 48, row_t_sync = 66;
    const struct {
        float mode, sync, wait;
        int time, level;
        const char* what;
    } cases[] = {
        {0.0f, 0.0f, 1.0f, 0, 0, "SELECT"},
        {0.5f, 0.0f, 1.0f, 1, 0, "SENDER"},
        {1.0f, 0.0f, 1.0f, 1, 1, "RECEIVER that waits"},
        {1.0f, 0.0f, 0.0f, 1, 0, "RECEIVER, wait OFF"},
        {1.0f, 1.0f, 1.0f, 1, 0, "RECEIVER, EXACT"},
    };
    for (const auto& c : cases) {
        test_plugin plugin(asking_host);
        plugin.set(row_t_sync, c.sync);
        plugin.set(row_t_wait, c.wait);
        plugin.set(row_mode, c.mode);
        // Confirms that row_t_wait really addresses the wait setting; with a wrong row number the
        // counts below would prove nothing.
        ASSERT_EQ(plugin.display(row_t_wait), c.wait > 0.0f ? "1 MS" : "OFF");
        stereo in(128), out(128);
        plugin.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 128);  // applies the mode
        // Reset only after the call that applies the mode, so the four calls that follow all run
        // in it: one query per call gives 4, none gives 0.
        time_asks = level_asks = 0;
        for (int32_t call = 0; call < 4; ++call)
            plugin.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 128);
        EXPECT_EQ(time_asks.load(), 4 * c.time) << c.what;
        EXPECT_EQ(level_asks.load(), 4 * c.level) << c.what;
    }
}
