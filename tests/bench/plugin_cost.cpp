// What the plug-in costs a host, against a pass-through floor and peer
// plug-ins loaded the same way. A host of its own: dlopen, VSTPluginMain and
// processReplacing, timed with the thread's CPU clock on one pinned core.
// The cases of one run are interleaved and the run repeated; each case keeps
// its best run. Prints figures, decides nothing: run it through tools/bench.
//
//     zw-plugin-bench [--seconds S] [--runs N] [--core C] [--lsp DIR]
//     zw-plugin-bench --callgrind [--seconds S]   (under callgrind, engine cases)
//     --only NAME-PART keeps the cases whose name holds it (for a profile)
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
// The argument is still evaluated, so the label built in run_callgrind counts as used without the
// headers too.
#define CALLGRIND_DUMP_STATS_AT(label) (void)(label)
#endif

#include "tests/bench/bench_cases.h"

namespace {

constexpr double rate = bench_rate;

// Filled from the command line by main, which turns away a length of zero or less and raises the
// number of runs to at least 1. `seconds` is the audio per case and per run, so two runs of 10 s
// play each case for 20 s.
struct options {
    double seconds = 10.0;
    int runs = 2;
    // Negative leaves the choice to pin_to_core.
    int core = -1;
    std::string lsp = "/usr/lib/vst/lsp-plugins";
    bool callgrind = false;
    std::string only;  // cases whose name holds this, when set
};

// ---- clocks and the core ------------------------------------------------

int64_t thread_ns() {
    // The clock counts only the calling thread. Time in which it is preempted or asleep is left
    // out, and so is the work of threads that the plug-ins own.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sums all threads of the process, which idle_percent needs: with no audio playing, the thread
// that measures does next to nothing itself.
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
    // The loop keeps overwriting `core`, so the highest allowed number wins: with cores 0, 2 and 5
    // allowed it picks 5.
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
// A set bit masks the exception, so the trap is armed by clearing it.
constexpr uint32_t mxcsr_denormal_mask = 1u << 8;
// These status flags are sticky: the processor sets them, and they stay set until software writes
// them back to zero.
constexpr uint32_t mxcsr_flags = 0x3f;

uint32_t mxcsr_read() {
    uint32_t w;
    __asm__ __volatile__("stmxcsr %0" : "=m"(w) : : "memory");
    return w;
}
void mxcsr_write(uint32_t w) { __asm__ __volatile__("ldmxcsr %0" : : "m"(w) : "memory"); }

// The edit goes to the saved context because returning from the signal reloads MXCSR from there; a
// value written to the register here would be lost. Without the mask the interrupted instruction
// would start again and trap again without end. The mask holds until MXCSR is next written, so a
// burst of denormals costs one trap and not one for each instruction.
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
    // Makes the kernel pass the third argument, the context that on_fpe edits.
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGFPE, &sa, nullptr);
}
// MXCSR belongs to the thread, so this arms the caller alone, while the handler serves the whole
// process. Rounding and flush-to-zero bits are written back as they were read; only the status
// flags and the one mask bit change.
void arm_denormal_trap(bool on) {
    const uint32_t w = mxcsr_read() & ~mxcsr_flags;
    mxcsr_write(on ? (w & ~mxcsr_denormal_mask) : (w | mxcsr_denormal_mask));
}
#else
bool denormal_trap_supported() { return false; }
void install_denormal_trap() {}
void arm_denormal_trap(bool) {}
#endif

// ---- cases --------------------------------------------------------------

// One host period: senders first, then the timed plug-ins; the CPU time of
// the timed ones, or 0 under callgrind, where only their instructions count.
int64_t run_period(bench_case& c, bench_signals& s, const stereo& main, const stereo& trigger, bool collect) {
    // The senders run in here, before the first clock reading, which keeps them out of the timed
    // span.
    period_io io = begin_period(c, s, main, trigger);
    // The macro flips the collection state and does not set it. Collection has to be off on entry,
    // and both toggles have to run in every period, or the senders would be counted in place of
    // the timed plug-ins.
    if (collect) CALLGRIND_TOGGLE_COLLECT;
    const int64_t t0 = collect ? 0 : thread_ns();
    // All timed instances take the same buffers one after the other, so the figure is their sum: a
    // case with 8 receivers reports the cost of all 8.
    for (auto& p : c.timed) p->effect()->processReplacing(p->effect(), io.in, io.out, c.block);
    const int64_t t1 = collect ? 0 : thread_ns();
    if (collect) CALLGRIND_TOGGLE_COLLECT;
    return t1 - t0;
}

// Untimed audio through every instance of the case.
void preroll(bench_case& c, bench_signals& s, double seconds) {
    for (int64_t i = periods_for(c, seconds); i > 0; --i) run_period(c, s, s.music, s.kick, false);
}

// Keeps two figures across calls: the lowest mean of any run, and the slowest single period of all
// runs. The preroll goes through run_period directly, so its start-up periods enter neither.
void timed_run(bench_case& c, bench_signals& s, double seconds) {
    preroll(c, s, 0.25);
    const int64_t periods = periods_for(c, seconds);
    int64_t total = 0;
    for (int64_t i = 0; i < periods; ++i) {
        const int64_t ns = run_period(c, s, s.music, s.kick, false);
        total += ns;
        c.worst_block_ns = std::max(c.worst_block_ns, static_cast<double>(ns));
    }
    // The first run replaces the infinite start value. As an example, 1000 periods of 128 frames
    // that take 1,280,000 ns together give 10 ns per frame.
    c.best_ns_per_frame = std::min(c.best_ns_per_frame, static_cast<double>(total) / (periods * c.block));
}

// Matches the full name, so the strings in main must equal those of make_cases to the letter. Null
// also stands for a case that did not load or that --only emptied, and print_ratio accepts it. The
// pointer leads into the vector, which must not grow while it is in use.
const bench_case* find(const std::vector<bench_case>& cases, const std::string& name) {
    for (const auto& c : cases)
        if (c.name == name && c.ok()) return &c;
    return nullptr;
}

// One second of audio is `rate` frames: 10 ns per frame makes 441,000 ns of CPU per second, or
// 0.0441 % of a core.
double cpu_percent(const bench_case& c) { return c.best_ns_per_frame * rate / 1e9 * 100.0; }

// Senders on another case's bus stay live for 100 ms past their last block.
void let_senders_drop_out() { usleep(250000); }

// ---- other measurements -------------------------------------------------

// CPU of the whole process while `n` instances are open and nothing plays.
double idle_percent(const bench_libraries& libs, int n, double seconds) {
    // Holds the instances open until the function returns. With n = 0 the same path measures the
    // process alone, the baseline printed beside the figure for 32.
    std::vector<plugin_ptr> open;
    for (int i = 0; i < n; ++i) open.push_back(open_instance(libs.wump, 128));
    // Lets the work of opening die down before the first reading.
    usleep(300000);
    const int64_t cpu0 = process_ns();
    timespec t0{}, t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    usleep(static_cast<useconds_t>(seconds * 1e6));
    const int64_t cpu1 = process_ns();
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double wall = (t1.tv_sec - t0.tv_sec) * 1e9 + (t1.tv_nsec - t0.tv_nsec);
    // Percent of one core, whatever the number of cores: 9 ms of CPU over 3 s of wall time is 0.3
    // %.
    return static_cast<double>(cpu1 - cpu0) / wall * 100.0;
}

// Times are the lowest over the runs; trap counts are those of the last run, since timed_mean
// overwrites them.
struct silence_result {
    double signal_ns = 0, silence_ns = 0;
    int traps_signal = 0, traps_silence = 0;
};

// Mean CPU per period over `seconds` of `main`; counts denormal traps when armed.
double timed_mean(bench_case& c, bench_signals& s, const stereo& main, const stereo& trigger, double seconds,
                  int* traps) {
    const int64_t periods = periods_for(c, seconds);
    int64_t total = 0;
    // Reset on each call, so a count covers one pass only.
    denormal_traps = 0;
    for (int64_t i = 0; i < periods; ++i) {
        // Armed around the whole period, so a denormal in a sender is counted as well. The loop's
        // own arithmetic stays outside, and rearming each period undoes the mask that on_fpe set.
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
silence_result after_silence(bench_case& c, bench_signals& s, int runs) {
    // Infinity lets the first measured mean win the comparison.
    silence_result r{INFINITY, INFINITY, 0, 0};
    for (int i = 0; i < runs; ++i) {
        preroll(c, s, 1.0);
        r.signal_ns = std::min(r.signal_ns, timed_mean(c, s, s.music, s.kick, 2.0, nullptr));
        timed_mean(c, s, s.music, s.kick, 1.0, &r.traps_signal);
        // Its mean is dropped: this pass only lets the states inside the plug-ins decay. It has to
        // stand between the signal passes and the timed silence, and the preroll of the next run
        // brings the signal back.
        timed_mean(c, s, s.silence, s.silence, 20.0, nullptr);
        r.silence_ns = std::min(r.silence_ns, timed_mean(c, s, s.silence, s.silence, 2.0, nullptr));
        timed_mean(c, s, s.silence, s.silence, 1.0, &r.traps_silence);
    }
    return r;
}

// ---- output -------------------------------------------------------------

void print_ratio(const char* what, const bench_case* a, const bench_case* b, double scale_b, const char* target) {
    // `scale_b` multiplies the cost of `b`. If 8 instances take 80 ns per frame and one takes 10,
    // the ratio is 80 / (10 x 8) = 1.00, which means that the cost grows in step with the number.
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
                // Steps over the colon and the blank after it. Where /proc/cpuinfo has no such
                // line, the name stays "unknown".
                if (colon) std::snprintf(model, sizeof model, "%s", colon + 2);
                model[std::strcspn(model, "\n")] = 0;
                break;
            }
        }
        std::fclose(f);
    }
    std::printf("machine: %s, %ld cores online; pinned to core %d\n", model, sysconf(_SC_NPROCESSORS_ONLN), core);
}

int run_callgrind(std::vector<bench_case>& cases, bench_signals& s, double seconds) {
    for (auto& c : cases) {
        // rfind with position 0 tests for a prefix, so the floor is counted beside the engine's
        // cases. Cases emptied by --only fail ok() and drop out here too.
        if (!c.ok() || !(c.engine || c.name.rfind("floor", 0) == 0)) continue;
        let_senders_drop_out();
        preroll(c, s, 0.5);
        // Clears the counters after the preroll, so that each dump holds one case.
        CALLGRIND_ZERO_STATS;
        const int64_t periods = periods_for(c, seconds);
        for (int64_t i = 0; i < periods; ++i) run_period(c, s, s.music, s.kick, true);
        // Blocks are counted in units of 128 frames whatever the host's block size: 10 periods of
        // 1024 frames are 80 blocks.
        const std::string label = "blocks=" + std::to_string(periods * c.block / 128) + ";case=" + c.name;
        CALLGRIND_DUMP_STATS_AT(label.c_str());
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: zw-plugin-bench [--seconds S] [--runs N] [--core C] [--lsp DIR] [--callgrind] [--only NAME-PART]\n");
    return 2;
}

}  // namespace

// The order matters: idle cost is taken before other instances open, the thread is pinned once
// they exist, and the trap handler is in place before after_silence arms it. Results are held back
// and printed together at the end.
int main(int argc, char** argv) {
    options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last matches no branch and ends in usage().
        const bool has_value = i + 1 < argc;
        if (a == "--seconds" && has_value) opt.seconds = std::atof(argv[++i]);
        else if (a == "--runs" && has_value) opt.runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--core" && has_value) opt.core = std::atoi(argv[++i]);
        else if (a == "--lsp" && has_value) opt.lsp = argv[++i];
        else if (a == "--callgrind") opt.callgrind = true;
        else if (a == "--only" && has_value) opt.only = argv[++i];
        else return usage();
    }
    // Catches text that is no number as well, for which atof gives 0.
    if (opt.seconds <= 0) return usage();

    bench_libraries libs;
    libs.wump = open_plugin_library(ZW_PLUGIN_PATH);
    libs.floor = open_plugin_library(ZW_FLOOR_PATH);
    // Both are required, as every ratio needs one of them; the peers below are optional.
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

    bench_signals s;
    // Before any other instance exists, so that only these are open.
    const double idle_none = opt.callgrind ? 0 : idle_percent(libs, 0, 3.0);
    // These 32 are closed again when the call returns, before make_cases opens its own.
    const double idle_32 = opt.callgrind ? 0 : idle_percent(libs, 32, 3.0);

    std::vector<bench_case> cases = make_cases(libs, !opt.callgrind);
    if (!opt.only.empty()) {
        // An instance list left empty is the mark for skipping: every later loop tests ok(), and
        // the table shows such a case as "(not loaded)". The two silence cases below are not
        // filtered.
        for (auto& c : cases)
            if (c.name.find(opt.only) == std::string::npos) c.timed.clear();
    }
    // Both pairs use bus 3, so the first sender must have dropped out before the second pair is
    // measured; that is what the pause between the two after_silence calls is for.
    bench_case silent_duck, silent_six;
    silent_duck.name = "ducking";
    add_ducking(silent_duck, libs, 3, 1);
    silent_six.name = "six";
    add_ducking(silent_six, libs, 3, 1);
    set_six_crossovers(*silent_six.timed.front());

    // Pinned after the instances exist: their own threads stay free to move.
    const int core = pin_to_core(opt.core);
    if (opt.callgrind) return run_callgrind(cases, s, opt.seconds);
    // Without the handler, the first unmasked denormal would end the process with SIGFPE.
    install_denormal_trap();

    // Runs form the outer loop, so a slow spell of the machine falls on one run of several cases
    // and not on every run of one case.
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
    // Null when --only leaves the floor out; the last column then prints as NaN.
    const bench_case* floor = find(cases, "floor (pass-through)");
    std::printf("%-52s %6s %10s %9s %12s %8s\n", "case", "block", "CPU % core", "ns/frame", "worst us (%)", "x floor");
    for (const auto& c : cases) {
        if (!c.ok()) {
            std::printf("%-52s   (not loaded)\n", c.name.c_str());
            continue;
        }
        // The time that one period may take in real time: 128 frames last about 2902 us, so a
        // worst block of 29 us shows as 1.0 %.
        const double block_us = c.block / rate * 1e6;
        std::printf("%-52s %6d %10.3f %9.2f %6.1f (%4.1f) %8.2f\n", c.name.c_str(), c.block, cpu_percent(c),
                    c.best_ns_per_frame, c.worst_block_ns / 1e3, c.worst_block_ns / 1e3 / block_us * 100.0,
                    floor ? c.best_ns_per_frame / floor->best_ns_per_frame : NAN);
    }

    std::printf("\nratios (targets in brackets):\n");
    print_ratio("SELECT, defaults / floor", find(cases, "SELECT, defaults"), floor, 1, "(at most 1.5 x)");
    print_ratio("SENDER, defaults / floor", find(cases, "SENDER, defaults"), floor, 1, "(at most 1.5 x)");
    print_ratio("RECEIVER, no sender / floor", find(cases, "RECEIVER, no sender"), floor, 1, "(at most 1.5 x)");
    const bench_case* sc = find(cases, "LSP sc-compressor-stereo, kick on sidechain");
    const bench_case* mb = find(cases, "LSP mb-compressor-stereo, defaults");
    print_ratio("RECEIVER ducking, defaults / sc-compressor-stereo",
                find(cases, "RECEIVER ducking to a kick, defaults"), sc, 1, "(at most 0.3 x)");
    print_ratio("4 crossovers / mb-compressor-stereo", find(cases, "RECEIVER, 4 crossovers at 48 dB/oct"), mb, 1,
                "");
    print_ratio("6 crossovers / mb-compressor-stereo", find(cases, "RECEIVER, 6 crossovers (BRICK, reso, EQ)"), mb,
                1, "(0.15 x)");
    print_ratio("6 crossovers, crossfade running / mb-compressor-stereo",
                find(cases, "RECEIVER, 6 crossovers, crossfade always running"), mb, 1, "(0.3 x)");
    // Serves as the unit for the two scaling ratios, hence the factors 8 and 32.
    const bench_case* one = find(cases, "1 RECEIVER ducking at once");
    print_ratio("8 instances / 8 x one instance", find(cases, "8 RECEIVERs ducking at once"), one, 8, "");
    print_ratio("32 instances / 32 x one instance", find(cases, "32 RECEIVERs ducking at once"), one, 32, "");
    std::printf("  %-58s %6.3f %%  (at most 0.3 %% of one core; no instance: %.3f %%)\n",
                "32 open instances not processing, whole process, 3 s", idle_32, idle_none);
    // A ratio near 1 means that a block after long silence costs about as much as one of signal;
    // decaying states that turned denormal would push it up.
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
