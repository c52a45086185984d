// The cases the plug-in benchmark times, built through the plug-in's host
// parameters as a host sets them. The bit-identical render test plays the
// very same cases, so that every timed case has its output held.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/plugin_host.h"

constexpr double bench_rate = 44100.0;
constexpr int32_t bench_max_block = 4096;
// Divisible by every host block size in use, so a signal loops on a block edge.
constexpr int32_t bench_signal_frames = bench_max_block * 48;

struct stereo {
    std::vector<float> l, r;
    explicit stereo(size_t n = 0) : l(n), r(n) {}
};

// A kick at 120 bpm (0.8 peak), music (three saws over soft noise), silence.
struct bench_signals {
    stereo music, kick, silence, out;
    bench_signals();
};

struct bench_libraries {
    plugin_library wump, floor, sc_comp, mb_comp;
};

using plugin_ptr = std::unique_ptr<hosted_plugin>;

struct bench_case {
    std::string name;
    bool engine = false;  // one of ours: counted under callgrind too
    int32_t block = 128;
    std::vector<plugin_ptr> senders;  // run first in every period, not timed
    std::vector<plugin_ptr> timed;
    bool sidechain = false;  // the timed plug-ins take the kick on inputs 3 and 4
    std::function<void(hosted_plugin&, int64_t)> before_period;
    int64_t period = 0;
    int64_t pos = 0;
    // Best run: CPU time over its frames; worst single period of any run.
    double best_ns_per_frame = 1.0 / 0.0;
    double worst_block_ns = 0.0;

    bool ok() const { return !timed.empty(); }
};

// The buffers of one host period of a case.
struct period_io {
    float* in[4];  // main input, then the kick for a sidechain
    float* out[2];
};

// Starts one host period: moves the signals on, applies the case's change of
// the period and runs its senders. The timed plug-ins then take `io`.
period_io begin_period(bench_case& c, bench_signals& s, const stereo& main, const stereo& trigger);

// Host periods of the case in `seconds` of audio, at least one.
int64_t periods_for(const bench_case& c, double seconds);

plugin_ptr open_instance(const plugin_library& lib, int32_t block);

// A ducking receiver with its sender on `bus`, both at defaults.
void add_ducking(bench_case& c, const bench_libraries& libs, int bus, int receivers);

// High-pass at 100 Hz and low-pass at 5 kHz, six crossovers with resonance
// at BRICK slopes: the silence measurement's heavy case.
void set_six_crossovers(hosted_plugin& p);

// Every case in the order printed; the peers' cases only when asked for.
// Cases whose plug-in did not load have no timed instance (not ok()).
std::vector<bench_case> make_cases(const bench_libraries& libs, bool peers);
