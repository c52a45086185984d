// Every case the benchmark times, played through the dlopened plug-in and
// hashed: the output samples, and every row's value and display text along
// the way. Speed work must leave each hash as it is, on x86_64 and on aarch64
// alike. Rows that follow the wall clock (load) or the process (the instance
// count on the link) are left out; they say nothing about the render.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "tests/bench/bench_cases.h"
#include "test_host.h"

namespace {

constexpr int32_t rows = 66;  // the rows the hashes were recorded with
constexpr int32_t depth_row = 3, lp_slope_row = 14, hp_cut_row = 17, eq_low_row = 25;

struct fnv {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
};

bool follows_the_clock(const std::string& name) {
    return name == "DSP Load" || name == "DSP Peak" || name == "Overloads" || name == "Link Inst";
}

void hash_rows(hosted_plugin& p, fnv* hash) {
    for (int32_t row = 0; row < rows; ++row) {
        if (follows_the_clock(p.name(row))) continue;
        const float v = p.get(row);
        hash->bytes(&v, sizeof v);
        const std::string text = p.display(row);
        hash->bytes(text.data(), text.size() + 1);
    }
}

// Periods of `main` and `trigger` through the case, every output hashed, the
// rows every 16 periods.
void play(bench_case& c, bench_signals& s, const stereo& main, const stereo& trigger, double seconds, fnv* hash) {
    for (int64_t i = periods_for(c, seconds); i > 0; --i) {
        period_io io = begin_period(c, s, main, trigger);
        for (auto& p : c.timed) {
            p->effect()->processReplacing(p->effect(), io.in, io.out, c.block);
            hash->bytes(io.out[0], sizeof(float) * static_cast<size_t>(c.block));
            hash->bytes(io.out[1], sizeof(float) * static_cast<size_t>(c.block));
            if (c.period % 16 == 0) hash_rows(*p, hash);
        }
    }
    for (auto& p : c.timed) hash_rows(*p, hash);
}

void close_case(bench_case& c) {
    c.timed.clear();
    c.senders.clear();
}

}  // namespace

TEST(BenchRenders, every_benchmark_case_renders_bit_for_bit_as_before) {
    bench_libraries libs;
    libs.wump = load_plugin_library();
    ASSERT_NE(libs.wump.main, nullptr) << libs.wump.error;
    bench_signals s;
    std::vector<bench_case> cases = make_cases(libs, false);

    // Hashes of the renders before any speed work, the same on every architecture
    // (and in either Link Scope).
    const std::map<std::string, uint64_t> expected = {
        {"1 RECEIVER ducking at once", 0x650ba981603c21full},
        {"6 crossovers, crossfade always running, host blocks of 100", 0x18870c4817951b34ull},
        {"6 crossovers, depth, equaliser and cutoff moving", 0xbddf43d156c4e6feull},
        {"32 RECEIVERs ducking at once", 0x7e65bd0a89592c3ull},
        {"6 crossovers, signal then silence", 0x123a9f1f95bb9f70ull},
        {"8 RECEIVERs ducking at once", 0x5b8361b70dcdfa13ull},
        {"RECEIVER ducking to a kick, defaults", 0xfc6f39df2e24863full},
        {"RECEIVER ducking to a kick, Link Scope USER", 0xfc6f39df2e24863full},  // the same audio
        {"RECEIVER ducking to a kick, 5 ms lookahead", 0xd83925cf4b0ea462ull},
        {"RECEIVER ducking on MIDI notes", 0x1bdfec9805fd94caull},
        {"RECEIVER ducking, host blocks of 4096", 0x384b84fbc249f80bull},
        {"RECEIVER ducking, host blocks of 512", 0xeec53babec268f0full},
        {"RECEIVER ducking, host blocks of 64", 0x3e51c25d32a67cc5ull},
        {"RECEIVER summing 8 senders", 0x40d5be6131cfcb11ull},
        {"RECEIVER, 4 crossovers at 48 dB/oct", 0x87f6e0013c90e6eull},
        {"RECEIVER, 6 crossovers (BRICK, reso, EQ)", 0x27e0e2215c9f700aull},
        {"RECEIVER, 6 crossovers, crossfade always running", 0x18994227dec8b709ull},
        {"RECEIVER, no sender", 0x93b70851429bf57full},
        {"SELECT, defaults", 0xf230956ce91b29adull},
        {"SENDER, defaults", 0x5b5c465afbc4b009ull},
        {"ducking, signal then silence", 0xbedfe822ed1adca9ull},
    };
    std::map<std::string, uint64_t> got;
    for (bench_case& c : cases) {
        if (!c.engine) continue;
        ASSERT_TRUE(c.ok()) << c.name;
        fnv hash;
        play(c, s, s.music, s.kick, 1.5, &hash);
        got[c.name] = hash.h;
        close_case(c);  // a closed sender leaves its bus at once
    }
    // Signal, then silence long enough for every state to decay towards zero.
    for (const bool six : {false, true}) {
        bench_case c;
        c.name = six ? "6 crossovers, signal then silence" : "ducking, signal then silence";
        add_ducking(c, libs, 3, 1);
        if (six) set_six_crossovers(*c.timed.front());
        fnv hash;
        play(c, s, s.music, s.kick, 1.0, &hash);
        play(c, s, s.silence, s.silence, 3.0, &hash);
        got[c.name] = hash.h;
        close_case(c);
    }
    // The crossover path at a host block size that splits the 128-frame
    // blocks, and with depth, equaliser and cutoff moving under it.
    {
        bench_case c;
        c.name = "6 crossovers, crossfade always running, host blocks of 100";
        c.block = 100;
        add_ducking(c, libs, 4, 1);
        set_six_crossovers(*c.timed.front());
        c.before_period = [](hosted_plugin& p, int64_t period) {
            if (period % 15 == 0) p.set(lp_slope_row, (period / 15) % 2 ? 0.8f : 1.0f);
        };
        fnv hash;
        play(c, s, s.music, s.kick, 1.5, &hash);
        got[c.name] = hash.h;
        close_case(c);
    }
    {
        bench_case c;
        c.name = "6 crossovers, depth, equaliser and cutoff moving";
        add_ducking(c, libs, 5, 1);
        set_six_crossovers(*c.timed.front());
        c.before_period = [](hosted_plugin& p, int64_t period) {
            if (period % 5 == 0) p.set(depth_row, (period / 5) % 2 ? 0.3f : 0.9f);
            if (period % 7 == 0) p.set(eq_low_row, (period / 7) % 2 ? 0.2f : 0.45f);
            if (period % 9 == 0) p.set(hp_cut_row, (period / 9) % 2 ? 0.25f : 0.15f);
        };
        fnv hash;
        play(c, s, s.music, s.kick, 1.5, &hash);
        got[c.name] = hash.h;
        close_case(c);
    }
    for (const auto& [name, hash] : got) {
        const auto it = expected.find(name);
        EXPECT_TRUE(it != expected.end() && it->second == hash)
            << "{\"" << name << "\", 0x" << std::hex << hash << "ull},";
    }
    EXPECT_EQ(got.size(), expected.size());
}
