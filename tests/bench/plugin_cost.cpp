// What the plug-in costs a host, against a pass-through floor and peer
// plug-ins loaded the same way. A host of its own: dlopen, VSTPluginMain and
// processReplacing, timed with the thread's CPU clock on one pinned core.
// The cases of one run are interleaved and the run repeated; each case keeps
// its best run. Prints figures, decides nothing: run it through tools/bench.
//
//     zw-plugin-bench [--seconds S] [--runs N] [--core C] [--lsp DIR]
//     zw-plugin-bench --callgrind [--seconds S]   (under callgrind, engine cases)
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else  // without valgrind's headers the counting mode counts nothing
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(label) (void)(label)
#endif

#include "tools/plugin_host.h"

namespace {

constexpr double rate = 44100.0;
constexpr int32_t max_block = 4096;
// Divisible by every host block size in use, so a signal loops on a block edge.
constexpr int32_t signal_frames = max_block * 48;

struct options {
    double seconds = 10.0;
    int runs = 2;
    int core = -1;
    std::string lsp = "/usr/lib/vst/lsp-plugins";
    bool callgrind = false;
};

// ---- signals ------------------------------------------------------------

struct stereo {
    std::vector<float> l, r;
    explicit stereo(size_t n = 0) : l(n), r(n) {}
};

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

// ---- clocks and the core ------------------------------------------------

int64_t thread_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t process_ns() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Pins the calling thread; the last allowed core when none is asked for.
int pin_to_core(int core) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    if (core < 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) core = c;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) return -1;
    return core;
}

// ---- denormal operands --------------------------------------------------

// x86_64 only: an unmasked denormal-operand exception traps into this handler,
// which counts it and masks the exception in the interrupted context so that
// the instruction completes.
volatile sig_atomic_t denormal_traps = 0;

#if defined(__x86_64__)
constexpr uint32_t mxcsr_denormal_mask = 1u << 8;
constexpr uint32_t mxcsr_flags = 0x3f;

uint32_t mxcsr_read() {
    uint32_t w;
    __asm__ __volatile__("stmxcsr %0" : "=m"(w) : : "memory");
    return w;
}
void mxcsr_write(uint32_t w) { __asm__ __volatile__("ldmxcsr %0" : : "m"(w) : "memory"); }

void on_fpe(int, siginfo_t*, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    uc->uc_mcontext.fpregs->mxcsr |= mxcsr_denormal_mask;
    uc->uc_mcontext.fpregs->mxcsr &= ~mxcsr_flags;
    denormal_traps = denormal_traps + 1;
}

bool denormal_trap_supported() { return true; }
void install_denormal_trap() {
    struct sigaction sa{};
    sa.sa_sigaction = on_fpe;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGFPE, &sa, nullptr);
}
void arm_denormal_trap(bool on) {
    const uint32_t w = mxcsr_read() & ~mxcsr_flags;
    mxcsr_write(on ? (w & ~mxcsr_denormal_mask) : (w | mxcsr_denormal_mask));
}
#else
bool denormal_trap_supported() { return false; }
void install_denormal_trap() {}
void arm_denormal_trap(bool) {}
#endif

// ---- plug-ins -----------------------------------------------------------

struct libraries {
    plugin_library wump, floor, sc_comp, mb_comp;
};

using plugin_ptr = std::unique_ptr<hosted_plugin>;

plugin_ptr open_instance(const plugin_library& lib, int32_t block) {
    if (!lib.main) return nullptr;
    auto p = std::make_unique<hosted_plugin>(lib);
    if (!p->ok()) return nullptr;
    p->start(static_cast<float>(rate), block);
    return p;
}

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

plugin_ptr wump(const libraries& libs, int32_t block, float mode, int bus) {
    plugin_ptr p = open_instance(libs.wump, block);
    if (!p) return nullptr;
    p->set(row::mode, mode);
    p->set(row::bus, bus_value(bus));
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

// ---- cases --------------------------------------------------------------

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
    double best_ns_per_frame = INFINITY;
    double worst_block_ns = 0.0;

    bool ok() const { return !timed.empty(); }
};

struct signals {
    stereo music = make_music();
    stereo kick = make_kick();
    stereo silence = stereo(signal_frames);
    stereo out = stereo(max_block);
};

void call(hosted_plugin& p, float** in, float** out, int32_t frames) {
    p.effect()->processReplacing(p.effect(), in, out, frames);
}

// One host period: senders first, then the timed plug-ins; the CPU time of
// the timed ones, or 0 under callgrind, where only their instructions count.
int64_t run_period(bench_case& c, signals& s, const stereo& main, const stereo& trigger, bool collect) {
    const int64_t at = c.pos;
    c.pos = (c.pos + c.block) % signal_frames;
    float* trig[2] = {const_cast<float*>(&trigger.l[at]), const_cast<float*>(&trigger.r[at])};
    float* in[4] = {const_cast<float*>(&main.l[at]), const_cast<float*>(&main.r[at]), trig[0], trig[1]};
    float* out[2] = {s.out.l.data(), s.out.r.data()};
    if (c.before_period) c.before_period(*c.timed.front(), c.period);
    ++c.period;
    for (auto& sender : c.senders) call(*sender, trig, out, c.block);
    if (collect) CALLGRIND_TOGGLE_COLLECT;
    const int64_t t0 = collect ? 0 : thread_ns();
    for (auto& p : c.timed) call(*p, in, out, c.block);
    const int64_t t1 = collect ? 0 : thread_ns();
    if (collect) CALLGRIND_TOGGLE_COLLECT;
    return t1 - t0;
}

int64_t periods_for(const bench_case& c, double seconds) {
    return std::max<int64_t>(1, static_cast<int64_t>(seconds * rate) / c.block);
}

// Untimed audio through every instance of the case.
void preroll(bench_case& c, signals& s, double seconds) {
    for (int64_t i = periods_for(c, seconds); i > 0; --i) run_period(c, s, s.music, s.kick, false);
}

void timed_run(bench_case& c, signals& s, double seconds) {
    preroll(c, s, 0.25);
    const int64_t periods = periods_for(c, seconds);
    int64_t total = 0;
    for (int64_t i = 0; i < periods; ++i) {
        const int64_t ns = run_period(c, s, s.music, s.kick, false);
        total += ns;
        c.worst_block_ns = std::max(c.worst_block_ns, static_cast<double>(ns));
    }
    c.best_ns_per_frame = std::min(c.best_ns_per_frame, static_cast<double>(total) / (periods * c.block));
}

// A ducking receiver with its sender on `bus`, both at defaults.
void add_ducking(bench_case& c, const libraries& libs, int bus, int receivers) {
    c.engine = true;
    c.senders.push_back(wump(libs, c.block, mode_sender, bus));
    for (int i = 0; i < receivers; ++i) c.timed.push_back(wump(libs, c.block, mode_receiver, bus));
}

std::vector<bench_case> make_cases(const libraries& libs, bool peers) {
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

const bench_case* find(const std::vector<bench_case>& cases, const std::string& name) {
    for (const auto& c : cases)
        if (c.name == name && c.ok()) return &c;
    return nullptr;
}

double cpu_percent(const bench_case& c) { return c.best_ns_per_frame * rate / 1e9 * 100.0; }

// Senders on another case's bus stay live for 100 ms past their last block.
void let_senders_drop_out() { usleep(250000); }

// ---- other measurements -------------------------------------------------

// CPU of the whole process while `n` instances are open and nothing plays.
double idle_percent(const libraries& libs, int n, double seconds) {
    std::vector<plugin_ptr> open;
    for (int i = 0; i < n; ++i) open.push_back(open_instance(libs.wump, 128));
    usleep(300000);
    const int64_t cpu0 = process_ns();
    timespec t0{}, t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    usleep(static_cast<useconds_t>(seconds * 1e6));
    const int64_t cpu1 = process_ns();
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double wall = (t1.tv_sec - t0.tv_sec) * 1e9 + (t1.tv_nsec - t0.tv_nsec);
    return static_cast<double>(cpu1 - cpu0) / wall * 100.0;
}

struct silence_result {
    double signal_ns = 0, silence_ns = 0;
    int traps_signal = 0, traps_silence = 0;
};

// Mean CPU per period over `seconds` of `main`; counts denormal traps when armed.
double timed_mean(bench_case& c, signals& s, const stereo& main, const stereo& trigger, double seconds,
                  int* traps) {
    const int64_t periods = periods_for(c, seconds);
    int64_t total = 0;
    denormal_traps = 0;
    for (int64_t i = 0; i < periods; ++i) {
        if (traps) arm_denormal_trap(true);
        total += run_period(c, s, main, trigger, false);
        if (traps) arm_denormal_trap(false);
    }
    if (traps) *traps = denormal_traps;
    return static_cast<double>(total) / periods;
}

// Signal, then 20 s of digital silence (sender and receiver alike), then
// silence timed; the best of `runs` for each. Denormal operands are trapped in
// separate passes, which are not timed.
silence_result after_silence(bench_case& c, signals& s, int runs) {
    silence_result r{INFINITY, INFINITY, 0, 0};
    for (int i = 0; i < runs; ++i) {
        preroll(c, s, 1.0);
        r.signal_ns = std::min(r.signal_ns, timed_mean(c, s, s.music, s.kick, 2.0, nullptr));
        timed_mean(c, s, s.music, s.kick, 1.0, &r.traps_signal);
        timed_mean(c, s, s.silence, s.silence, 20.0, nullptr);
        r.silence_ns = std::min(r.silence_ns, timed_mean(c, s, s.silence, s.silence, 2.0, nullptr));
        timed_mean(c, s, s.silence, s.silence, 1.0, &r.traps_silence);
    }
    return r;
}

// ---- output -------------------------------------------------------------

void print_ratio(const char* what, const bench_case* a, const bench_case* b, double scale_b, const char* target) {
    if (!a || !b) {
        std::printf("  %-58s   n/a (a case is missing)\n", what);
        return;
    }
    std::printf("  %-58s %6.2f x   %s\n", what, a->best_ns_per_frame / (b->best_ns_per_frame * scale_b), target);
}

void print_machine(int core) {
    char model[256] = "unknown";
    if (FILE* f = std::fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "model name", 10) == 0) {
                const char* colon = std::strchr(line, ':');
                if (colon) std::snprintf(model, sizeof model, "%s", colon + 2);
                model[std::strcspn(model, "\n")] = 0;
                break;
            }
        }
        std::fclose(f);
    }
    std::printf("machine: %s, %ld cores online; pinned to core %d\n", model, sysconf(_SC_NPROCESSORS_ONLN), core);
}

int run_callgrind(std::vector<bench_case>& cases, signals& s, double seconds) {
    for (auto& c : cases) {
        if (!c.ok() || !(c.engine || c.name.rfind("floor", 0) == 0)) continue;
        let_senders_drop_out();
        preroll(c, s, 0.5);
        CALLGRIND_ZERO_STATS;
        const int64_t periods = periods_for(c, seconds);
        for (int64_t i = 0; i < periods; ++i) run_period(c, s, s.music, s.kick, true);
        const std::string label = "blocks=" + std::to_string(periods * c.block / 128) + ";case=" + c.name;
        CALLGRIND_DUMP_STATS_AT(label.c_str());
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: zw-plugin-bench [--seconds S] [--runs N] [--core C] [--lsp DIR] [--callgrind]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--seconds" && has_value) opt.seconds = std::atof(argv[++i]);
        else if (a == "--runs" && has_value) opt.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--core" && has_value) opt.core = std::atoi(argv[++i]);
        else if (a == "--lsp" && has_value) opt.lsp = argv[++i];
        else if (a == "--callgrind") opt.callgrind = true;
        else return usage();
    }
    if (opt.seconds <= 0) return usage();

    libraries libs;
    libs.wump = open_plugin_library(ZW_PLUGIN_PATH);
    libs.floor = open_plugin_library(ZW_FLOOR_PATH);
    if (!libs.wump.main || !libs.floor.main) {
        std::fprintf(stderr, "cannot load the plug-in or the floor: %s%s\n", libs.wump.error.c_str(),
                     libs.floor.error.c_str());
        return 1;
    }
    if (!opt.callgrind) {
        libs.sc_comp = open_plugin_library(opt.lsp + "/sc-compressor-stereo.so");
        libs.mb_comp = open_plugin_library(opt.lsp + "/mb-compressor-stereo.so");
        if (!libs.sc_comp.main || !libs.mb_comp.main)
            std::printf("LSP peers not loaded (%s): their cases and ratios are left out\n",
                        (libs.sc_comp.error + " " + libs.mb_comp.error).c_str());
    }

    signals s;
    // Before any other instance exists, so that only these are open.
    const double idle_none = opt.callgrind ? 0 : idle_percent(libs, 0, 3.0);
    const double idle_32 = opt.callgrind ? 0 : idle_percent(libs, 32, 3.0);

    std::vector<bench_case> cases = make_cases(libs, !opt.callgrind);
    bench_case silent_duck, silent_six;
    silent_duck.name = "ducking";
    add_ducking(silent_duck, libs, 3, 1);
    silent_six.name = "six";
    add_ducking(silent_six, libs, 3, 1);
    set_regions(*silent_six.timed.front(), slope_brick, true);

    // Pinned after the instances exist: their own threads stay free to move.
    const int core = pin_to_core(opt.core);
    if (opt.callgrind) return run_callgrind(cases, s, opt.seconds);
    install_denormal_trap();

    for (int run = 0; run < opt.runs; ++run) {
        for (auto& c : cases) {
            if (!c.ok()) continue;
            let_senders_drop_out();
            timed_run(c, s, opt.seconds);
        }
    }
    let_senders_drop_out();
    const silence_result sd = after_silence(silent_duck, s, opt.runs);
    let_senders_drop_out();
    const silence_result ss = after_silence(silent_six, s, opt.runs);

    print_machine(core);
    std::printf("%.0f Hz, CPU time of the timed plug-ins on the thread's clock; best of %d interleaved runs "
                "of %.0f s of audio per case; worst block is the worst host period of any run (all timed instances of the case). "
                "Receiver cases count the receivers only, their senders run first in the same thread.\n\n",
                rate, opt.runs, opt.seconds);
    const bench_case* floor = find(cases, "floor (pass-through)");
    std::printf("%-52s %6s %10s %9s %12s %8s\n", "case", "block", "CPU % core", "ns/frame", "worst us (%)", "x floor");
    for (const auto& c : cases) {
        if (!c.ok()) {
            std::printf("%-52s   (not loaded)\n", c.name.c_str());
            continue;
        }
        const double block_us = c.block / rate * 1e6;
        std::printf("%-52s %6d %10.3f %9.2f %6.1f (%4.1f) %8.2f\n", c.name.c_str(), c.block, cpu_percent(c),
                    c.best_ns_per_frame, c.worst_block_ns / 1e3, c.worst_block_ns / 1e3 / block_us * 100.0,
                    floor ? c.best_ns_per_frame / floor->best_ns_per_frame : NAN);
    }

    std::printf("\nratios (targets for later in brackets):\n");
    print_ratio("SELECT, defaults / floor", find(cases, "SELECT, defaults"), floor, 1, "(at most 2 x)");
    print_ratio("SENDER, defaults / floor", find(cases, "SENDER, defaults"), floor, 1, "(at most 2 x)");
    print_ratio("RECEIVER, no sender / floor", find(cases, "RECEIVER, no sender"), floor, 1, "(at most 2 x)");
    const bench_case* sc = find(cases, "LSP sc-compressor-stereo, kick on sidechain");
    const bench_case* mb = find(cases, "LSP mb-compressor-stereo, defaults");
    print_ratio("RECEIVER ducking, defaults / sc-compressor-stereo",
                find(cases, "RECEIVER ducking to a kick, defaults"), sc, 1, "(0.5 x)");
    print_ratio("4 crossovers / mb-compressor-stereo", find(cases, "RECEIVER, 4 crossovers at 48 dB/oct"), mb, 1,
                "");
    print_ratio("6 crossovers / mb-compressor-stereo", find(cases, "RECEIVER, 6 crossovers (BRICK, reso, EQ)"), mb,
                1, "(0.15 x)");
    print_ratio("6 crossovers, crossfade running / mb-compressor-stereo",
                find(cases, "RECEIVER, 6 crossovers, crossfade always running"), mb, 1, "(0.3 x)");
    const bench_case* one = find(cases, "1 RECEIVER ducking at once");
    print_ratio("8 instances / 8 x one instance", find(cases, "8 RECEIVERs ducking at once"), one, 8, "");
    print_ratio("32 instances / 32 x one instance", find(cases, "32 RECEIVERs ducking at once"), one, 32, "");
    std::printf("  %-58s %6.3f %%  (at most 0.3 %% of one core; no instance: %.3f %%)\n",
                "32 open instances not processing, whole process, 3 s", idle_32, idle_none);
    auto print_silence = [](const char* what, const silence_result& r) {
        std::printf("  %-58s %6.2f x   (%.2f us against %.2f us per block)\n", what, r.silence_ns / r.signal_ns,
                    r.silence_ns / 1e3, r.signal_ns / 1e3);
        if (denormal_trap_supported())
            std::printf("  %-58s %s   (traps: %d in 1 s of signal, %d in 1 s after the silence)\n",
                        "  denormal operand raised during its calls", r.traps_signal + r.traps_silence ? "yes" : "no",
                        r.traps_signal, r.traps_silence);
        else
            std::printf("  %-58s not checked on this processor\n", "  denormal operand raised");
    };
    print_silence("block after 20 s of silence / block of signal, ducking", sd);
    print_silence("block after 20 s of silence / block of signal, 6 crossovers", ss);
    return 0;
}
