#include "tests/bench/bench_cases.h"

#include <cmath>
#include <utility>

namespace {

constexpr double rate = bench_rate;
constexpr int32_t signal_frames = bench_signal_frames;

// A kick at 120 bpm: a falling sine sweep with a fast decay, 0.8 peak.
stereo make_kick() {
    stereo s(signal_frames);
    const int32_t beat = static_cast<int32_t>(rate / 2);
    double phase = 0.0;
    for (int32_t i = 0; i < signal_frames; ++i) {
        const double t = static_cast<double>(i % beat) / rate;
        if (i % beat == 0) phase = 0.0;
        const double f = 50.0 + 100.0 * std::exp(-t * 30.0);
        phase += 2.0 * M_PI * f / rate;
        const float x = static_cast<float>(0.8 * std::exp(-t * 12.0) * std::sin(phase));
        s.l[i] = x;
        s.r[i] = x;
    }
    return s;
}

// Music stand-in: a chord of three saws over soft noise, different per channel.
stereo make_music() {
    stereo s(signal_frames);
    uint32_t seed = 12345;
    const double freqs[3] = {110.0, 138.6, 164.8};
    for (int32_t i = 0; i < signal_frames; ++i) {
        double l = 0.0, r = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double p = std::fmod(freqs[k] * i / rate, 1.0);
            const double q = std::fmod(freqs[k] * 1.003 * i / rate + 0.25 * k, 1.0);
            l += 0.08 * (2.0 * p - 1.0);
            r += 0.08 * (2.0 * q - 1.0);
        }
        seed = seed * 1664525u + 1013904223u;
        const double n = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * 0.05;
        s.l[i] = static_cast<float>(l + n);
        s.r[i] = static_cast<float>(r - n);
    }
    return s;
}

}  // namespace

plugin_ptr open_instance(const plugin_library& lib, int32_t block) {
    if (!lib.main) return nullptr;
    auto p = std::make_unique<hosted_plugin>(lib);
    if (!p->ok()) return nullptr;
    p->start(static_cast<float>(rate), block);
    return p;
}

namespace {

// Rows of the plug-in's host parameters, and their values as the host sets
// them (a list of n options: index / (n - 1)).
namespace row {
constexpr int32_t mode = 0, bus = 1, lp_cut = 12, lp_reso = 13, lp_slope = 14, hp_cut = 17,
                  hp_reso = 18, hp_slope = 19, eq_low = 25;
}
constexpr float mode_sender = 0.5f, mode_receiver = 1.0f;
constexpr float slope_48 = 0.6f, slope_96 = 0.8f, slope_brick = 1.0f;

float bus_value(int bus) { return static_cast<float>(bus - 1) / 7.0f; }
// Cutoff rows run from 20 Hz to 20 kHz on a logarithmic scale.
float cutoff_value(double hz) { return static_cast<float>(std::log(hz / 20.0) / std::log(1000.0)); }

plugin_ptr wump(const bench_libraries& libs, int32_t block, float mode, int bus) {
    plugin_ptr p = open_instance(libs.wump, block);
    if (!p) return nullptr;
    p->set(row::mode, mode);
    p->set(row::bus, bus_value(bus));
    p->set(66, 0.0f);  // Link Sync WAIT: one thread, senders first, no delay
    return p;
}

// High-pass at 100 Hz and low-pass at 5 kHz at `slope`, the low part of the
// spectrum ducked less than the rest: four crossovers, six with resonance.
void set_regions(hosted_plugin& p, float slope, bool resonance) {
    p.set(row::hp_cut, cutoff_value(100.0));
    p.set(row::hp_slope, slope);
    p.set(row::lp_cut, cutoff_value(5000.0));
    p.set(row::lp_slope, slope);
    p.set(row::eq_low, 0.3f);
    p.set(row::hp_reso, resonance ? 0.5f : 0.0f);
    p.set(row::lp_reso, resonance ? 0.5f : 0.0f);
}

}  // namespace

bench_signals::bench_signals() : music(make_music()), kick(make_kick()), silence(signal_frames), out(bench_max_block) {}

namespace {

void call(hosted_plugin& p, float** in, float** out, int32_t frames) {
    p.effect()->processReplacing(p.effect(), in, out, frames);
}

}  // namespace

period_io begin_period(bench_case& c, bench_signals& s, const stereo& main, const stereo& trigger) {
    const int64_t at = c.pos;
    c.pos = (c.pos + c.block) % signal_frames;
    float* trig[2] = {const_cast<float*>(&trigger.l[at]), const_cast<float*>(&trigger.r[at])};
    period_io io{{const_cast<float*>(&main.l[at]), const_cast<float*>(&main.r[at]), trig[0], trig[1]},
                 {s.out.l.data(), s.out.r.data()}};
    if (c.before_period) c.before_period(*c.timed.front(), c.period);
    ++c.period;
    for (auto& sender : c.senders) call(*sender, trig, io.out, c.block);
    return io;
}

int64_t periods_for(const bench_case& c, double seconds) {
    const int64_t n = static_cast<int64_t>(seconds * rate) / c.block;
    return n < 1 ? 1 : n;
}

void set_six_crossovers(hosted_plugin& p) { set_regions(p, slope_brick, true); }

// A ducking receiver with its sender on `bus`, both at defaults.
void add_ducking(bench_case& c, const bench_libraries& libs, int bus, int receivers) {
    c.engine = true;
    c.senders.push_back(wump(libs, c.block, mode_sender, bus));
    for (int i = 0; i < receivers; ++i) c.timed.push_back(wump(libs, c.block, mode_receiver, bus));
}

std::vector<bench_case> make_cases(const bench_libraries& libs, bool peers) {
    std::vector<bench_case> cases;
    auto add = [&](const std::string& name) -> bench_case& {
        cases.emplace_back();
        cases.back().name = name;
        return cases.back();
    };
    {
        bench_case& c = add("floor (pass-through)");
        if (auto p = open_instance(libs.floor, 128)) c.timed.push_back(std::move(p));
    }
    {
        bench_case& c = add("SELECT, defaults");
        c.engine = true;
        c.timed.push_back(wump(libs, 128, 0.0f, 1));
    }
    {
        bench_case& c = add("SENDER, defaults");
        c.engine = true;
        c.timed.push_back(wump(libs, 128, mode_sender, 1));
    }
    {
        bench_case& c = add("RECEIVER, no sender");
        c.engine = true;
        c.timed.push_back(wump(libs, 128, mode_receiver, 8));
    }
    add_ducking(add("RECEIVER ducking to a kick, defaults"), libs, 1, 1);
    {
        // The same pair through the user's shared segment.
        bench_case& c = add("RECEIVER ducking to a kick, Link Scope USER");
        add_ducking(c, libs, 1, 1);
        for (auto* list : {&c.senders, &c.timed})
            for (auto& p : *list) p->set(68, 1.0f);
        for (auto* list : {&c.senders, &c.timed})
            for (auto& p : *list) p->wait_for_link_scope();
    }
    if (peers) {
        bench_case& c = add("LSP sc-compressor-stereo, kick on sidechain");
        c.sidechain = true;
        if (auto p = open_instance(libs.sc_comp, 128)) {
            p->set(5, 1.0f);  // sidechain type: external
            c.timed.push_back(std::move(p));
        }
    }
    {
        bench_case& c = add("RECEIVER, 4 crossovers at 48 dB/oct");
        add_ducking(c, libs, 2, 1);
        set_regions(*c.timed.front(), slope_48, false);
    }
    {
        bench_case& c = add("RECEIVER, 6 crossovers (BRICK, reso, EQ)");
        add_ducking(c, libs, 3, 1);
        set_regions(*c.timed.front(), slope_brick, true);
    }
    {
        // A switch of slope changes the crossovers, so the other bank is
        // designed and faded in (35 ms). A switch every 12 blocks lands in the
        // running fade and is applied at its end: the next fade starts at once.
        bench_case& c = add("RECEIVER, 6 crossovers, crossfade always running");
        add_ducking(c, libs, 4, 1);
        set_regions(*c.timed.front(), slope_brick, true);
        c.before_period = [](hosted_plugin& p, int64_t period) {
            if (period % 12 == 0) p.set(row::lp_slope, (period / 12) % 2 ? slope_96 : slope_brick);
        };
    }
    if (peers) {
        bench_case& c = add("LSP mb-compressor-stereo, defaults");
        if (auto p = open_instance(libs.mb_comp, 128)) c.timed.push_back(std::move(p));
    }
    {
        bench_case& c = add("RECEIVER summing 8 senders");
        c.engine = true;
        for (int i = 0; i < 8; ++i) c.senders.push_back(wump(libs, 128, mode_sender, 5));
        c.timed.push_back(wump(libs, 128, mode_receiver, 5));
    }
    {
        // The bus's 5 ms lookahead: sender and receiver go later by it. On
        // a bus of the user's segment, where no other case lives: the
        // lookahead is the whole bus's.
        bench_case& c = add("RECEIVER ducking to a kick, 5 ms lookahead");
        add_ducking(c, libs, 2, 1);
        for (auto* list : {&c.senders, &c.timed})
            for (auto& p : *list) p->set(68, 1.0f);
        // Set once the pair links on the segment (from its first period on).
        c.before_period = [](hosted_plugin& p, int64_t period) {
            if (period == 1) p.set(69, 0.5f);
        };
    }
    {
        // No sender: a note per beat (22050 frames at 44.1 kHz), held 100 ms.
        bench_case& c = add("RECEIVER ducking on MIDI notes");
        c.engine = true;
        c.timed.push_back(wump(libs, 128, mode_receiver, 4));
        c.timed.front()->set(70, 0.5f);  // Trigger MIDI
        c.before_period = [](hosted_plugin& p, int64_t period) {
            const int64_t first = period * 128, beat = 22050, held = 4410;
            for (int64_t at : {first / beat * beat + beat, (first - held) / beat * beat + beat + held}) {
                const int64_t delta = at - first;
                if (delta < 0 || delta >= 128) continue;
                VstMidiEvent e{};
                e.type = kVstMidiType;
                e.byteSize = sizeof e;
                e.deltaFrames = static_cast<int32_t>(delta);
                const bool on = at % beat == 0;
                e.midiData[0] = static_cast<char>(on ? 0x90 : 0x80);
                e.midiData[1] = 36;
                e.midiData[2] = static_cast<char>(on ? 110 : 0);
                VstEvents list{};
                list.numEvents = 1;
                list.events[0] = reinterpret_cast<VstEvent*>(&e);
                p.dispatch(effProcessEvents, 0, 0, &list);
            }
        };
    }
    for (int32_t block : {64, 512, 4096}) {
        bench_case& c = add("RECEIVER ducking, host blocks of " + std::to_string(block));
        c.block = block;
        add_ducking(c, libs, 6, 1);
    }
    for (int n : {1, 8, 32}) {
        bench_case& c = add(std::to_string(n) + (n == 1 ? " RECEIVER" : " RECEIVERs") + " ducking at once");
        add_ducking(c, libs, 7, n);
    }
    for (auto& c : cases) {
        for (auto& p : c.timed)
            if (!p) c.timed.clear();
    }
    return cases;
}
