// Hosts that call in an order, from threads or with sizes that the plug-in
// cannot expect: audio before effOpen, values read before anything, opcodes
// mid-stream, block sizes changing every call, both process entries mixed,
// chunks from another thread, a thousand opens and closes.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "test_host.h"

namespace {

constexpr float mode_sender = 0.5f;
constexpr float mode_receiver = 1.0f;

// Bursts on the bus and a tone to duck: the receiver's gain moves all the time.
stereo_buffer bursts(int32_t frames) {
    stereo_buffer s(static_cast<size_t>(frames));
    for (int32_t t = 0; t < frames; ++t) {
        const bool hit = t % 4410 < 900;
        s.l[t] = s.r[t] = hit ? 0.9f * std::sin(0.07f * static_cast<float>(t)) : 0.0f;
    }
    return s;
}

stereo_buffer tone(int32_t frames) {
    stereo_buffer s(static_cast<size_t>(frames));
    for (int32_t t = 0; t < frames; ++t) {
        s.l[t] = 0.5f * std::sin(0.031f * static_cast<float>(t));
        s.r[t] = -0.4f * std::sin(0.011f * static_cast<float>(t));
    }
    return s;
}

bool same_audio(const stereo_buffer& a, const stereo_buffer& b) {
    return a.l.size() == b.l.size() && std::memcmp(a.l.data(), b.l.data(), a.l.size() * sizeof(float)) == 0 &&
           std::memcmp(a.r.data(), b.r.data(), a.r.size() * sizeof(float)) == 0;
}

// A sender and a receiver on one thread, each host call sized by `next_size`;
// `between` runs before each call. Returns the receiver's output.
template <typename Sizes, typename Between>
stereo_buffer linked_run(int32_t total, Sizes next_size, Between between) {
    test_plugin sender, receiver;
    sender.set(0, mode_sender);
    receiver.set(0, mode_receiver);
    receiver.set(66, 0.0f);  // WAIT: the EXACT delay follows the block size the host gives
    const stereo_buffer trigger = bursts(total), program = tone(total);
    stereo_buffer out(static_cast<size_t>(total)), scratch(8192);
    for (int32_t pos = 0; pos < total;) {
        int32_t frames = next_size();
        if (frames > total - pos) frames = total - pos;
        between(sender, receiver);
        sender.process(trigger.l.data() + pos, trigger.r.data() + pos, scratch.l.data(), scratch.r.data(), frames);
        receiver.process(program.l.data() + pos, program.r.data() + pos, out.l.data() + pos, out.r.data() + pos, frames);
        pos += frames;
    }
    return out;
}

void nothing_between(test_plugin&, test_plugin&) {}

// The plug-in's own threads, by name: an emulator or a sanitizer starts and
// ends helper threads of its own whenever it likes. Calls `each` with the
// /proc/self/task entry of every one; returns how many there are.
template <typename Each>
int32_t each_notification_thread(Each each) {
    int32_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            char path[300], name[32] = {};
            std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
            FILE* f = std::fopen(path, "r");
            if (!f) continue;
            const bool ours = std::fgets(name, sizeof name, f) && std::strncmp(name, "vst-rev", 7) == 0;
            std::fclose(f);
            if (!ours) continue;
            ++n;
            each(entry->d_name);
        }
        closedir(dir);
    }
    return n;
}

int32_t notification_threads() {
    return each_notification_thread([](const char*) {});
}

}  // namespace

TEST(HostileHost, audio_before_effOpen_and_effMainsChanged_is_the_audio_of_a_started_instance) {
    const stereo_buffer in = tone(1024);
    stereo_buffer early(1024), started(1024);
    test_plugin first, second;
    first.process(in.l.data(), in.r.data(), early.l.data(), early.r.data(), 512);  // nothing said yet
    first.dispatch(effOpen);
    first.process(in.l.data() + 512, in.r.data() + 512, early.l.data() + 512, early.r.data() + 512, 512);
    first.dispatch(effMainsChanged, 0, 1);
    second.start(44100.0f, 512);
    second.process(in.l.data(), in.r.data(), started.l.data(), started.r.data(), 512);
    second.process(in.l.data() + 512, in.r.data() + 512, started.l.data() + 512, started.r.data() + 512, 512);
    EXPECT_TRUE(same_audio(early, started));
}

TEST(HostileHost, values_and_texts_read_before_anything_else_are_in_range) {
    struct text_opcode {
        int32_t opcode;
        int32_t limit;
    };
    const text_opcode texts[] = {{effGetParamLabel, 8},        {effGetParamDisplay, 24}, {effGetParamName, 32},
                                 {effGetProgramName, 24},      {effGetProgramNameIndexed, 24},
                                 {effGetEffectName, 32},       {effGetVendorString, 32}, {effGetProductString, 32}};
    for (const text_opcode& op : texts) {
        for (int32_t row = -1; row <= 71; ++row) {
            test_plugin plugin;  // each opcode on an instance that has seen nothing before
            // A buffer of exactly the limit: ASan sees any byte written past it.
            std::unique_ptr<char[]> text(new char[op.limit]);
            std::memset(text.get(), 'x', op.limit);
            plugin.dispatch(op.opcode, row, 0, text.get());
            const bool untouched = std::all_of(text.get(), text.get() + op.limit, [](char c) { return c == 'x'; });
            EXPECT_TRUE(untouched || std::memchr(text.get(), 0, op.limit)) << op.opcode << " row " << row;
            if (op.opcode != effGetParamDisplay) break;  // the others do not depend on the row, or are cheap
        }
    }
    test_plugin plugin;
    for (int32_t row = -1; row <= 71; ++row) {
        const float v = plugin.get(row);
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << row << " reads " << v;
    }
}

// Under Rate 44.1 kHz no rate a host names changes a sample; under HOST a
// rate the engine cannot take leaves it at the rate it had.
TEST(HostileHost, rate_block_size_and_mains_opcodes_mid_stream_change_no_sample) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float any_rates[] = {48000.0f, 96000.0f, 0.0f, -44100.0f, nan, inf, 1e-30f, 22050.0f};
    const float bad_rates[] = {44100.0f, 1e9f, 0.0f, -44100.0f, nan, inf, 1e-30f, 7999.0f};
    const intptr_t blocks[] = {0, -1, 1, 77, 8192, intptr_t{1} << 30};
    auto sizes = [] { return 300; };
    const stereo_buffer plain = linked_run(44100, sizes, nothing_between);
    for (const bool fixed : {true, false}) {
        const float* rates = fixed ? any_rates : bad_rates;
        int32_t call = 0;
        const stereo_buffer pestered = linked_run(44100, sizes, [&](test_plugin& sender, test_plugin& receiver) {
            for (test_plugin* p : {&sender, &receiver}) {
                if (call == 0 && fixed) p->set(67, 1.0f);
                p->dispatch(effSetSampleRate, 0, 0, nullptr, rates[call % 8]);
                p->dispatch(effSetBlockSize, 0, blocks[call % 6]);
                p->dispatch(effMainsChanged, 0, call % 2);
            }
            ++call;
        });
        EXPECT_TRUE(same_audio(plain, pestered)) << (fixed ? "44.1 kHz" : "HOST");
    }
}

// A host that resizes every call, from 1 to 8192 frames, plays the same
// samples as one with steady calls: both are 128 frames late from their
// first call of 1 frame on, and each call is one period for the link.
TEST(HostileHost, block_sizes_changing_on_every_call_from_1_to_8192_give_the_same_audio) {
    const int32_t total = 5 * 44100;
    std::mt19937 random(7);
    bool first = true;
    const stereo_buffer wild = linked_run(total, [&] {
        if (first) {
            first = false;
            return 1;
        }
        const int32_t pick = static_cast<int32_t>(random() % 4);
        return pick == 0 ? 8192 : pick == 1 ? 1 : static_cast<int32_t>(1 + random() % 8192);
    }, nothing_between);
    const stereo_buffer steady = linked_run(total, [] { return 77; }, nothing_between);
    EXPECT_TRUE(same_audio(wild, steady));
    float lowest = 1.0f;  // and the receiver was ducked meanwhile
    for (int32_t t = 2000; t < total; t += 4410) lowest = std::min(lowest, std::fabs(wild.l[t + 600]));
    EXPECT_LT(lowest, 0.25f);
}

// process adds into what the host's buffers hold, processReplacing writes over
// it, in place or not: whichever a call uses, the samples are the same.
TEST(HostileHost, process_and_processReplacing_alternating_in_place_give_the_replacing_output) {
    const int32_t total = 200 * 100;
    const stereo_buffer in = tone(total);
    stereo_buffer expected(static_cast<size_t>(total)), got(static_cast<size_t>(total));
    test_plugin reference, mixed;
    for (int32_t pos = 0; pos < total; pos += 200)
        reference.process(in.l.data() + pos, in.r.data() + pos, expected.l.data() + pos, expected.r.data() + pos, 200);
    for (int32_t pos = 0, call = 0; pos < total; pos += 200, ++call) {
        float* l = got.l.data() + pos;
        float* r = got.r.data() + pos;
        if (call % 2 == 0) {  // replacing, in the input's own buffers
            std::copy(in.l.begin() + pos, in.l.begin() + pos + 200, l);
            std::copy(in.r.begin() + pos, in.r.begin() + pos + 200, r);
            float* ins[2] = {l, r};
            mixed.effect()->processReplacing(mixed.effect(), ins, ins, 200);
        } else {  // adding to 0.25 already in the output
            std::fill(l, l + 200, 0.25f);
            std::fill(r, r + 200, 0.25f);
            float* ins[2] = {const_cast<float*>(in.l.data() + pos), const_cast<float*>(in.r.data() + pos)};
            float* outs[2] = {l, r};
            mixed.effect()->process(mixed.effect(), ins, outs, 200);
            for (int32_t i = 0; i < 200; ++i) {
                l[i] -= 0.25f;  // exact: both are multiples of 2^-15 within ±1.25
                r[i] -= 0.25f;
            }
        }
    }
    EXPECT_TRUE(same_audio(got, expected));
}

TEST(HostileHost, a_chunk_set_from_another_thread_while_audio_runs_lands_whole) {
    test_plugin source;
    source.set(2, 0.3f);
    source.set(12, 0.4f);  // a low-pass region: the layout changes with every load
    const std::vector<char> one = source.chunk();
    source.set(2, 0.9f);
    source.set(12, 1.0f);
    source.set(19, 1.0f);
    const std::vector<char> two = source.chunk();

    test_plugin plugin;
    std::atomic<bool> stop{false};
    std::atomic<int32_t> bad{0};
    std::thread audio([&] {
        stereo_buffer in = tone(333), out(333);
        while (!stop.load()) {
            plugin.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 333);
            for (int32_t i = 0; i < 333; ++i) bad += !(std::fabs(out.l[i]) <= 1.0f && std::fabs(out.r[i]) <= 1.0f);
        }
    });
    for (int32_t i = 0; i < 2000; ++i) ASSERT_EQ(plugin.restore(i % 2 ? two : one), 1);
    stop = true;
    audio.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(plugin.chunk(), two);
}

// Under ASan LeakSanitizer checks at exit that nothing of the instances is left.
TEST(HostileHost, a_thousand_opens_and_closes_leave_no_thread_behind) {
    const int32_t threads_before = notification_threads();
    stereo_buffer in = tone(128), out(128);
    for (int32_t i = 0; i < 1000; ++i) {
        test_plugin plugin;
        ASSERT_TRUE(plugin.ok());
        if (i % 10 == 0) plugin.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 128);
        if (i == 500) {  // the count sees a live instance's thread, once it has named itself
            for (int32_t wait = 0; wait < 500 && notification_threads() != threads_before + 1; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(notification_threads(), threads_before + 1);
        }
    }
    // Joined threads are gone, but an emulator may list one a moment longer.
    for (int32_t wait = 0; wait < 500 && notification_threads() != threads_before; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(notification_threads(), threads_before);
}
