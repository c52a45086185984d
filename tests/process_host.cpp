/*
 * Renders tracks through their plug-in instances in lockstep cycles, in one forked process per
 * track or all in the caller's process, and hands back audio, delay and displayed texts. With
 * processes, the parent maps one shared block, forks, then publishes a cycle number and waits
 * until each track has finished that cycle or is dead. Children write samples straight into the
 * block, so the audio of a killed track outlives it. Delay and texts are stored after the last
 * cycle, so a child killed earlier leaves them zero and empty.
 */
#include "process_host.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <new>

namespace {

constexpr double rate = 44100.0;
constexpr int32_t max_tracks = 16;
constexpr int32_t text_size = 32;

// What the parent and the children share, mapped before the fork.
struct shared_control {
    std::atomic<int64_t> cycle;             // the last cycle the tracks may run; -1 = none yet
    // Set once, after the last cycle: a child waiting for a further cycle then leaves its loop and
    // stores its results.
    std::atomic<int32_t> finish;
    // A count, not an index: after cycle c it holds c + 1, so a value <= c means cycle c is still
    // unfinished.
    std::atomic<int64_t> done[max_tracks];  // cycles each track has finished
    // Set by the parent once the process is reaped; nobody then waits for a done count that has
    // stopped moving.
    std::atomic<int32_t> dead[max_tracks];
    std::atomic<int32_t> quit[max_tracks];  // exit at once, closing nothing
    int32_t delay[max_tracks];
    int32_t opened[max_tracks];
    char same[max_tracks][text_size];
    char senders[max_tracks][text_size];
    char late[max_tracks][text_size];
    char none[max_tracks][text_size];
    char instances[max_tracks][text_size];
    char scope[max_tracks][text_size];
};
// An atomic that fell back on a lock would use one private to each process, and so would not be
// atomic between them.
static_assert(std::atomic<int64_t>::is_always_lock_free, "shared between processes");

// Each child has its own copy after the fork. Tracks in one process share it, so call() refills it
// before every process().
VstTimeInfo time_now{};
bool time_answers = true;

intptr_t process_host_callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    if (opcode == audioMasterGetTime) return time_answers ? reinterpret_cast<intptr_t>(&time_now) : 0;
    return recording_host(effect, opcode, index, value, ptr, opt);
}

// Waiting by polling, 20 microseconds at a time, leaves no lock held when a process is killed.
void nap() {
    timespec ts{0, 20000};
    nanosleep(&ts, nullptr);
}

// Keeps at most 31 characters; strncpy writes no terminator when the text is that long or longer,
// so the last byte is set by hand.
void copy_text(char* dst, const std::string& text) {
    std::strncpy(dst, text.c_str(), text_size - 1);
    dst[text_size - 1] = '\0';
}

// One call of the track over render frames [begin, end).
void call(test_plugin& p, const process_track& t, int64_t begin, int64_t end, float* out_l, float* out_r) {
    const auto n = static_cast<int32_t>(end - begin);
    std::vector<float> in_l(static_cast<size_t>(n)), in_r(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const int64_t f = begin + i;
        // Past the end of its input a track is fed silence.
        const bool inside = f < t.in->frames();
        in_l[static_cast<size_t>(i)] = inside ? t.in->l[static_cast<size_t>(f)] : 0.0f;
        in_r[static_cast<size_t>(i)] = inside ? t.in->r[static_cast<size_t>(f)] : 0.0f;
    }
    time_now = VstTimeInfo{};
    // The position is that of this call, not of its cycle, so the later parts of a split period
    // report their own start.
    time_now.samplePos = static_cast<double>(begin);
    time_now.sampleRate = rate;
    time_now.tempo = 120.0;
    time_now.timeSigNumerator = time_now.timeSigDenominator = 4;
    time_now.flags = kVstTransportPlaying;
    // The outputs point at the start of the whole render, hence the offset; the inputs hold this
    // call's frames alone.
    p.process(in_l.data(), in_r.data(), out_l + begin, out_r + begin, n);
}

// The child's life: its own instance, the session's cycles, its results.
[[noreturn]] void run_child(const process_session& s, const process_track& t, int32_t index, shared_control* control,
                            float* out_l, float* out_r) {
    time_answers = s.time_info;
    {
        test_plugin p(process_host_callback);
        for (const auto& row : t.rows) p.set(row.first, row.second);
        p.start(static_cast<float>(rate), s.period);
        // Done before the first cycle: the parent waits in cycle 0 meanwhile, so a slow opening
        // loses no audio.
        control->opened[index] = p.wait_for_link_scope(s.scope_wait_ms) ? 1 : 0;
        for (int64_t c = 0;; ++c) {
            while (control->cycle.load() < c && !control->finish.load() && !control->quit[index].load()) nap();
            // Tested before the cycle number, and _exit skips the destructor of p, so the instance
            // really stays unclosed.
            if (control->quit[index].load()) _exit(0);  // as a host that ends without closing its plug-ins
            if (control->cycle.load() < c) break;
            // In order: after the live tracks before it have finished the cycle.
            if (s.order == process_order::in_order)
                for (int32_t before = 0; before < index; ++before)
                    while (control->done[before].load() <= c && !control->dead[before].load()) nap();
            const int64_t begin = c * s.period;
            int64_t from = begin;
            // Splits must ascend. With a period of 1024 and splits 256 and 1024, the calls cover
            // 0-256 and 256-1024: the split at 1024 is skipped, as it would leave an empty last
            // call.
            for (int32_t at : t.splits) {
                if (at <= 0 || at >= s.period) continue;
                call(p, t, from, begin + at, out_l, out_r);
                from = begin + at;
            }
            call(p, t, from, begin + s.period, out_l, out_r);
            // Stored after the samples are written, since this count lets the parent and later
            // tracks go on.
            control->done[index].store(c + 1);
        }
        control->delay[index] = p.initial_delay();
        copy_text(control->same[index], p.display(51));
        copy_text(control->senders[index], p.display(50));
        copy_text(control->late[index], p.display(52));
        copy_text(control->none[index], p.display(53));
        copy_text(control->instances[index], p.display(49));
        copy_text(control->scope[index], p.display(68));
    }
    // The block above has closed the instance by now; _exit then skips the exit handlers and
    // unflushed output inherited from the parent.
    _exit(0);
}

}  // namespace

namespace {

void run_in_this_process(const process_session& s, const std::vector<process_track*>& tracks) {
    time_answers = s.time_info;
    // Rounded up to whole periods: 264600 frames at 1024 make 259 cycles, or 265216 frames, and
    // the last 616 are dropped when the output is copied.
    const int64_t cycles = (s.total + s.period - 1) / s.period;
    std::vector<std::unique_ptr<test_plugin>> plugins;
    std::vector<stereo_buffer> outs;
    for (process_track* t : tracks) {
        plugins.push_back(std::make_unique<test_plugin>(process_host_callback));
        for (const auto& row : t->rows) plugins.back()->set(row.first, row.second);
        plugins.back()->start(static_cast<float>(rate), s.period);
        t->scope_opened = plugins.back()->wait_for_link_scope(s.scope_wait_ms);
        outs.emplace_back(static_cast<size_t>(cycles * s.period));
    }
    for (int64_t c = 0; c < cycles; ++c)
        for (size_t i = 0; i < tracks.size(); ++i) {
            // A kill here only stops the rendering: the instance stays open to the end, its
            // results are still read, and killed is not set.
            if (static_cast<int32_t>(i) == s.kill_track && c >= s.kill_cycle && s.kill_cycle >= 0) continue;
            const process_track& t = *tracks[i];
            const int64_t begin = c * s.period;
            int64_t from = begin;
            for (int32_t at : t.splits) {
                if (at <= 0 || at >= s.period) continue;
                call(*plugins[i], t, from, begin + at, outs[i].l.data(), outs[i].r.data());
                from = begin + at;
            }
            call(*plugins[i], t, from, begin + s.period, outs[i].l.data(), outs[i].r.data());
        }
    for (size_t i = 0; i < tracks.size(); ++i) {
        process_track& t = *tracks[i];
        t.out = stereo_buffer(static_cast<size_t>(s.total));
        std::copy(outs[i].l.begin(), outs[i].l.begin() + s.total, t.out.l.begin());
        std::copy(outs[i].r.begin(), outs[i].r.begin() + s.total, t.out.r.begin());
        t.delay = plugins[i]->initial_delay();
        t.same = plugins[i]->display(51);
        t.senders = plugins[i]->display(50);
        t.late = plugins[i]->display(52);
        t.none = plugins[i]->display(53);
        t.instances = plugins[i]->display(49);
        t.scope = plugins[i]->display(68);
    }
}

}  // namespace

void run_in_processes(const process_session& s, const std::vector<process_track*>& tracks) {
    if (s.one_process) {
        run_in_this_process(s, tracks);
        return;
    }
    const auto count = static_cast<int32_t>(tracks.size());
    // On this return and on a failed mapping the tracks keep the results they came with.
    if (count > max_tracks) return;
    const int64_t cycles = (s.total + s.period - 1) / s.period;
    const int64_t frames = cycles * s.period;
    const size_t audio_bytes = sizeof(float) * 2 * static_cast<size_t>(frames) * static_cast<size_t>(count);
    const size_t bytes = sizeof(shared_control) + audio_bytes;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    // Must precede the fork: children inherit this mapping, and a cycle left at 0 would start them
    // at once.
    auto* control = new (memory) shared_control();
    control->cycle.store(-1);  // not yet: children wait
    auto* audio = reinterpret_cast<float*>(static_cast<char*>(memory) + sizeof(shared_control));
    // Track i has its left channel at 2 * i * frames and its right one frames later; with 1000
    // frames, track 1 starts at 2000 and 3000.
    auto out_l = [&](int32_t i) { return audio + static_cast<size_t>(2 * i) * static_cast<size_t>(frames); };
    auto out_r = [&](int32_t i) { return out_l(i) + frames; };

    std::vector<pid_t> pids;
    for (int32_t i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) run_child(s, *tracks[static_cast<size_t>(i)], i, control, out_l(i), out_r(i));
        pids.push_back(pid);
    }
    for (int64_t c = 0; c < cycles; ++c) {
        // Comes before cycle c is published, so the track has finished the cycles before c and
        // takes no part in c.
        if (c == s.kill_cycle && s.kill_track >= 0 && s.kill_track < count) {
            const auto k = static_cast<size_t>(s.kill_track);
            if (s.kill_exits) control->quit[k].store(1);
            else kill(pids[k], SIGKILL);
            // Reaped before it is marked dead, so the process is truly gone when the others run
            // on.
            waitpid(pids[k], nullptr, 0);
            control->dead[k].store(1);
            tracks[k]->killed = true;
            // No cycle is published during the pause, so the surviving tracks stand still in real
            // time.
            for (int32_t ms = 0; ms < s.pause_after_kill_ms; ++ms) {
                timespec pause{0, 1000000};
                nanosleep(&pause, nullptr);
            }
        }
        control->cycle.store(c);
        for (int32_t i = 0; i < count; ++i)
            while (control->done[i].load() <= c && !control->dead[i].load()) {
                // A track that died on its own is waited for no longer.
                const auto k = static_cast<size_t>(i);
                // Children exit by themselves only after quit or finish, so one that has ended
                // here counts as crashed.
                if (waitpid(pids[k], nullptr, WNOHANG) == pids[k]) {
                    control->dead[k].store(1);
                    tracks[k]->crashed = true;
                }
                nap();
            }
    }
    control->finish.store(1);
    for (int32_t i = 0; i < count; ++i) {
        const auto k = static_cast<size_t>(i);
        int status = 0;
        // Dead tracks were reaped earlier, and a second waitpid on them would fail.
        if (control->dead[i].load() || waitpid(pids[k], &status, 0) != pids[k]) continue;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) tracks[k]->crashed = true;
    }

    for (int32_t i = 0; i < count; ++i) {
        process_track& t = *tracks[static_cast<size_t>(i)];
        t.out = stereo_buffer(static_cast<size_t>(s.total));
        for (int64_t f = 0; f < s.total; ++f) {
            t.out.l[static_cast<size_t>(f)] = out_l(i)[f];
            t.out.r[static_cast<size_t>(f)] = out_r(i)[f];
        }
        t.delay = control->delay[i];
        t.same = control->same[i];
        t.senders = control->senders[i];
        t.late = control->late[i];
        t.none = control->none[i];
        t.instances = control->instances[i];
        t.scope = control->scope[i];
        t.scope_opened = control->opened[i] != 0;
    }
    munmap(memory, bytes);
}
