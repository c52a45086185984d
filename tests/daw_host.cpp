/*
 * Renders a session through the plug-ins of its tracks, cut into calls the way a DAW would cut it.
 * run_daw steps through cycles, pass_bounds cuts a cycle into passes, and a pass is finished on
 * all tracks before the next begins, either in list order on the calling thread or by the workers
 * of track_pool. Within a pass call_track copies the input, describes the call in the thread-local
 * current, processes and stores the output. daw_host answers the plug-in's time and process level
 * queries from current, so it has an answer only during such a call and on the same thread.
 */
#include "daw_host.h"

#include "real_time.h"

#include <algorithm>
#include <condition_variable>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>


namespace {

constexpr double tempo = 120.0;

// The call in progress on this thread; the plug-in asks from inside it.
struct current_call {
    AEffect* effect = nullptr;
    bool answers = false;
    int32_t level = 0;  // what audioMasterGetCurrentProcessLevel answers
    VstTimeInfo info{};
};
// One per thread, because workers process different tracks at once and their plug-ins ask at the
// same time.
thread_local current_call current;

// At 120 beats a minute, a position three seconds in gives 3 * 120 / 60 = 6 quarter notes;
// time_info then puts the bar start at 4.
double ppq_of(int64_t position) { return static_cast<double>(position) / daw_sample_rate * tempo / 60.0; }

// Picks the last cycle of each group: with every = 4 these are cycles 3, 7, 11; with 1 or less,
// all cycles.
bool in_every(int64_t cycle, int32_t every) { return every <= 1 || cycle % every == every - 1; }

bool processed(const daw_track& t, int64_t cycle) {
    // The test for > 1 keeps 0 and 1 meaning "skip nothing"; in_every alone would be true for all
    // cycles and skip them all.
    if (t.skip_every > 1 && in_every(cycle, t.skip_every)) return false;
    return cycle >= t.first_cycle && !(cycle >= t.bypass_begin && cycle < t.bypass_end);
}

// A track's calls in one pass, and its buffers for them.
struct track_run {
    daw_track* track;
    stereo_buffer in, out;
    // -1 matches no position on a forward timeline, so the first call is reported as a transport
    // change.
    int64_t next_position = -1;  // where its last call ended on the timeline
};

struct pass {
    int64_t cycle = 0;
    int64_t begin = 0, end = 0;  // render frames
};

VstTimeInfo time_info(const daw_session& s, int64_t frame, int64_t position, bool changed) {
    VstTimeInfo info{};
    const bool playing = s.time == transport::playing && frame >= s.stopped_until &&
                         !(frame >= s.stop_begin && frame < s.stop_end);
    info.samplePos = playing ? static_cast<double>(position) : 0.0;  // a stopped transport stands at 0
    info.sampleRate = daw_sample_rate;
    info.nanoSeconds = info.samplePos / daw_sample_rate * 1e9;
    info.ppqPos = ppq_of(static_cast<int64_t>(info.samplePos));
    info.tempo = tempo;
    info.barStartPos = std::floor(info.ppqPos / 4.0) * 4.0;
    info.timeSigNumerator = 4;
    info.timeSigDenominator = 4;
    info.flags = playing ? kVstTransportPlaying : 0;
    if (changed) info.flags |= kVstTransportChanged;
    if (s.loop_end > s.loop_start) {
        info.flags |= kVstTransportCycleActive;
        info.cycleStartPos = ppq_of(s.loop_start);
        info.cycleEndPos = ppq_of(s.loop_end);
    }
    return info;
}

// One call of a track over render frames [begin, end), which do not cross a loop jump.
void call_track(const daw_session& s, track_run& run, int64_t begin, int64_t end) {
    daw_track& t = *run.track;
    const auto n = static_cast<int32_t>(end - begin);
    const int64_t position = timeline_position(s, begin);
    for (int32_t i = 0; i < n; ++i) {
        // Inside one call the input advances sample by sample even when speed is not 1; speed only
        // moves where the next call starts. Past the end of the input the track gets silence.
        const int64_t p = t.by_frame ? begin + i : position + i;
        const bool inside = p < t.in->frames();
        run.in.l[i] = inside ? t.in->l[p] : 0.0f;
        run.in.r[i] = inside ? t.in->r[p] : 0.0f;
    }
    current.effect = t.plugin->effect();
    current.answers = s.time != transport::none;
    // As hosts say it: offline while rendering as fast as it can, real time when paced.
    current.level = s.process_level >= 0 ? s.process_level : s.pace > 0.0 ? 2 : 4;
    // A loop jump, cycles left out or a speed other than 1 make the position differ from where the
    // last call ended. At speed 2, a call of 128 frames from 0 ends at 128, but frame 128 maps to
    // 256, so the change is flagged.
    current.info = time_info(s, begin, position, position != run.next_position);
    const double t0 = thread_cpu_us();
    t.plugin->process(run.in.l.data(), run.in.r.data(), run.out.l.data(), run.out.r.data(), n);
    t.cpu_us += thread_cpu_us() - t0;
    // From here on queries from this thread get no time and level 0, until the next call sets the
    // effect again.
    current.effect = nullptr;
    run.next_position = position + n;
    t.calls.push_back(host_piece{begin, n});
    // The last cycle is processed at full length even when it runs past the total; the surplus is
    // dropped. With 1000 frames in periods of 256, the last cycle covers 768 to 1024 and its final
    // 24 frames are not stored.
    for (int32_t i = 0; i < n && begin + i < s.total; ++i) {
        t.out.l[begin + i] = run.out.l[i];
        t.out.r[begin + i] = run.out.r[i];
    }
}

// A track's part of a pass: its own splits inside it, or its input passed
// through where it is not processed.
void run_track(const daw_session& s, track_run& run, const pass& p) {
    daw_track& t = *run.track;
    // next_position stays as it was here, so the call after a gap normally sees a changed
    // transport.
    if (!processed(t, p.cycle)) {
        for (int64_t f = p.begin; f < p.end && f < s.total; ++f) {
            const int64_t q = t.by_frame ? f : timeline_position(s, f);
            const bool inside = q < t.in->frames();
            t.out.l[f] = inside ? t.in->l[q] : 0.0f;
            t.out.r[f] = inside ? t.in->r[q] : 0.0f;
        }
        return;
    }
    // Spun rather than slept: a sleeping worker may wake milliseconds late.
    if (t.lag_us > 0 && s.workers > 0)
        for (const double until = now_us() + t.lag_us; now_us() < until;) {
        }
    int64_t from = p.begin;
    // Offsets count from the start of the cycle, not of the pass, and must ascend, since one at or
    // before the current start is passed over. In cycle 0, pass 128 to 256 with splits 64 and 192
    // makes the calls 128 to 192 and 192 to 256.
    if (in_every(p.cycle, t.split_every))
        for (int32_t offset : t.splits) {
            const int64_t at = p.cycle * s.period + offset;
            if (at <= from || at >= p.end) continue;
            call_track(s, run, from, at);
            from = at;
        }
    call_track(s, run, from, p.end);
}

// Workers take the first track of the queue whose dependency is done.
class track_pool {
public:
    // States start as done so that next() finds nothing and the new workers sleep until run_pass
    // queues the tracks. Both references must outlive the pool, and runs must not be resized
    // meanwhile.
    track_pool(const daw_session& s, std::vector<track_run>& runs) : s_(s), runs_(runs), state_(runs.size(), done) {
        for (int32_t i = 0; i < s.workers; ++i) threads_.emplace_back([this] { work(); });
    }
    ~track_pool() {
        {
            std::lock_guard<std::mutex> guard(m_);
            stop_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // The pass, the states and the count change under one lock, so a worker cannot take a track
    // with the previous pass's bounds. With no tracks it returns at once.
    void run_pass(const pass& p) {
        std::unique_lock<std::mutex> lock(m_);
        pass_ = p;
        std::fill(state_.begin(), state_.end(), queued);
        left_ = runs_.size();
        ready_.notify_all();
        finished_.wait(lock, [this] { return left_ == 0; });
    }

private:
    enum : int32_t { queued, running, done };

    // Under the lock: the first queued track that may run, or -1.
    int32_t next() const {
        for (size_t i = 0; i < runs_.size(); ++i) {
            if (state_[i] != queued) continue;
            // An index into the same track list. Dependencies must not form a circle, or none of
            // those tracks could start and run_pass would wait forever.
            const int32_t after = runs_[i].track->after;
            if (after < 0 || state_[static_cast<size_t>(after)] == done) return static_cast<int32_t>(i);
        }
        return -1;
    }

    void work() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            ready_.wait(lock, [this] { return stop_ || next() >= 0; });
            if (stop_) return;
            // The lock has been held since the wait's condition was true, so next() cannot return
            // -1 here.
            const auto i = static_cast<size_t>(next());
            state_[i] = running;
            const pass p = pass_;
            // Processing runs unlocked so that tracks overlap; the running state set before keeps
            // other workers off this one.
            lock.unlock();
            run_track(s_, runs_[i], p);
            lock.lock();
            state_[i] = done;
            if (--left_ == 0) finished_.notify_one();
            ready_.notify_all();  // a track that waited for this one may go
        }
    }

    const daw_session& s_;
    std::vector<track_run>& runs_;
    std::mutex m_;
    std::condition_variable ready_, finished_;
    std::vector<int32_t> state_;
    size_t left_ = 0;
    pass pass_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Where cycle c splits into passes over all tracks: its pass splits and
// the loop jumps inside it.
std::vector<int64_t> pass_bounds(const daw_session& s, int64_t cycle) {
    const int64_t begin = cycle * s.period, end = begin + s.period;
    std::vector<int64_t> bounds{begin, end};
    if (in_every(cycle, s.pass_every))
        for (int32_t offset : s.pass_splits) bounds.push_back(begin + offset);
    if (s.loop_end > s.loop_start) {
        const int64_t length = s.loop_end - s.loop_start;
        for (int64_t jump = s.loop_end; jump < end; jump += length)
            if (jump > begin) bounds.push_back(jump);
    }
    std::sort(bounds.begin(), bounds.end());
    // A split that falls on a loop jump or a cycle edge would otherwise make an empty pass.
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    return bounds;
}

}  // namespace

intptr_t daw_host(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    if (opcode == audioMasterGetCurrentProcessLevel) return current.effect == effect ? current.level : 0;
    if (opcode != audioMasterGetTime) return recording_host(effect, opcode, index, value, ptr, opt);
    if (!current.answers || current.effect != effect) return 0;
    // Points into this thread's storage, which the next call on the thread overwrites.
    return reinterpret_cast<intptr_t>(&current.info);
}

int64_t timeline_position(const daw_session& s, int64_t frame) {
    // A speed other than 1 takes precedence, and the loop then no longer moves the position.
    if (s.speed != 1.0) return static_cast<int64_t>(std::floor(static_cast<double>(frame) * s.speed));
    if (s.loop_end <= s.loop_start || frame < s.loop_end) return frame;
    // With a loop from 100 to 300, frame 300 maps to 100, frame 450 to 250 and frame 500 to 100
    // again.
    return s.loop_start + (frame - s.loop_end) % (s.loop_end - s.loop_start);
}

void run_daw(const daw_session& s, const std::vector<daw_track*>& tracks) {
    std::vector<track_run> runs;
    for (daw_track* t : tracks) {
        // Without s.start the plug-in keeps its state from before. A negative declared block size
        // means the period itself.
        if (s.start) t->plugin->start(static_cast<float>(daw_sample_rate), s.declared >= 0 ? s.declared : s.period);
        t->out = stereo_buffer(static_cast<size_t>(s.total));
        t->calls.clear();
        t->cpu_us = 0.0;
        // One period is enough for these buffers, as passes and calls only divide a cycle.
        runs.push_back(track_run{t, stereo_buffer(static_cast<size_t>(s.period)), stereo_buffer(static_cast<size_t>(s.period))});
    }
    std::unique_ptr<track_pool> pool;
    // Created after runs is filled, because the workers keep a reference to it.
    if (s.workers > 0) pool = std::make_unique<track_pool>(s, runs);
    const double start = now_us();
    const double period_us = s.pace > 0.0 ? s.period / daw_sample_rate * 1e6 / s.pace : 0.0;
    for (int64_t cycle = 0; cycle * s.period < s.total; ++cycle) {
        // Deadlines count from the common start, so one late cycle does not delay the rest. At
        // pace 2, cycles holding 10 ms of audio start 5 ms apart.
        if (s.pace > 0.0) sleep_until_us(start + static_cast<double>(cycle) * period_us);
        const std::vector<int64_t> bounds = pass_bounds(s, cycle);
        for (size_t b = 0; b + 1 < bounds.size(); ++b) {
            const pass p{cycle, bounds[b], bounds[b + 1]};
            if (pool) {
                pool->run_pass(p);
            } else {
                // Without workers the tracks' after is not consulted, so a track must come later
                // in the list than the one it depends on.
                for (track_run& run : runs) run_track(s, run, p);
            }
        }
    }
}
