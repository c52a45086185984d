// Linked instances as DAWs run them, each session against a one-thread
// render in 128-frame calls, sender first, transport playing: host periods
// of any size, split cycles, joins and bypasses, loops, several buses, a
// pool of workers, the exact link mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daw_host.h"
#include "test_signals.h"

namespace {

#ifdef ZW_SLOW_BUILD
constexpr bool slow_build = true;
#else
constexpr bool slow_build = false;
#endif

constexpr int32_t block = 128;
constexpr int32_t row_mode = 0, row_bus = 1, row_t_wait = 48, row_t_same = 51, row_t_late = 52, row_t_none = 53, row_t_sync = 66;
enum role : int32_t { passer, sender, receiver };
constexpr float mode_of[] = {0.0f, 0.5f, 1.0f};

struct track_row {
    role kind;
    int32_t bus = 0;
    int32_t signal = 0;  // which kicks (senders) or tone (others)
    std::vector<int32_t> splits = {};
    int32_t split_every = 1;
    int64_t first_cycle = 0;
    int64_t bypass_begin = 0, bypass_end = 0;
    int32_t after = -1;
    int32_t skip_every = 0;
    int32_t lag_us = 0;     // pool: its worker starts each pass this much later
    bool by_frame = false;  // its input follows render frames, not the timeline
    float wait = -1.0f;     // a receiver's Link Wait as a host value; < 0: the default
};

struct session_row {
    std::string name;
    int32_t period;
    std::vector<track_row> tracks;
    transport time = transport::playing;
    int32_t workers = 0;
    std::vector<int32_t> pass_splits = {};
    int32_t pass_every = 1;
    int64_t loop_start = 0, loop_end = 0;
    bool exact = false;  // Link Sync EXACT on senders and receivers
    float sync = -1.0f;  // else Link Sync set on them as this host value; < 0: WAIT
    double speed = 1.0;  // varispeed of the transport
    double pace = 0.0;   // cycles start at real-time intervals divided by this; 0: back to back
    int64_t stopped_until = 0;  // render frames before it report a stopped transport
    int64_t stop_begin = 0, stop_end = 0;  // and those in between
    int32_t declared = -1;  // the block size told, when not the period
    int32_t none_about = -1;  // receivers end on Link None within `near` of this, and Link Late at most `near`
    int32_t near = 5;
    bool figures_only = false;  // the audio is not compared
    bool late = false;   // receivers hear their senders one host period late
    bool reads_same = false;  // receivers end on Link Same 100 %
    int32_t reads_late = -1;  // receivers end on Link Late of at least this
    int64_t total = 65536;
    int64_t compare_from = 0;
    // Rows that hang on a pool's threads meeting within a wait budget: renders
    // until one matches, as a loaded machine may hold a thread up for longer.
    int32_t attempts = 1;

    session_row& split(size_t track, std::vector<int32_t> at, int32_t every = 1) {
        tracks[track].splits = std::move(at);
        tracks[track].split_every = every;
        return *this;
    }
    session_row& passes(std::vector<int32_t> at, int32_t every = 1) {
        pass_splits = std::move(at);
        pass_every = every;
        return *this;
    }
    // A receiver hears a joined sender in the same period: Link Same reads
    // 100 % over the last statistics window, which starts after the join.
    session_row& join(size_t track, int64_t cycle) {
        tracks[track].first_cycle = cycle;
        reads_same = true;
        total = 90112;
        return *this;
    }
    session_row& bypass(size_t track, int64_t begin, int64_t end) {
        tracks[track].bypass_begin = begin;
        tracks[track].bypass_end = end;
        return *this;
    }
    session_row& pool(int32_t n) {
        workers = n;
        return *this;
    }
    session_row& with_time(transport t) {
        time = t;
        return *this;
    }
    session_row& loop(int64_t start, int64_t end) {
        loop_start = start;
        loop_end = end;
        return *this;
    }
    session_row& in_exact_mode() {
        exact = true;
        return *this;
    }
    session_row& in_wait_mode() {
        sync = 0.0f;
        return *this;
    }
    session_row& at_speed(double v) {
        speed = v;
        for (track_row& t : tracks) t.by_frame = true;
        return *this;
    }
    session_row& waiting(size_t track, float host_value) {
        tracks[track].wait = host_value;
        return *this;
    }
};

session_row pair(const std::string& name, int32_t period, int32_t kicks = 0) {
    return {name, period, {{sender, 0, kicks}, {receiver}}};
}
session_row receiver_first(const std::string& name, int32_t period) {
    session_row row{name, period, {{receiver}, {sender}}};
    row.late = true;
    return row;
}
// Pass-through tracks around the pair, the receiver queued first.
session_row pooled(const std::string& name, int32_t period, bool dependent) {
    session_row row{name, period, {{passer, 0, 0}, {receiver}, {passer, 0, 1}, {sender}, {passer, 0, 2}}};
    if (dependent) row.tracks[1].after = 3;
    row.workers = 4;
    return row;
}

// The latency of the exact mode: the block size in whole blocks, at most 32768.
int32_t exact_latency(int32_t period) { return std::min((period + block - 1) / block * block, 32768); }
// A row's: its calls', or 8192 for a host that tells no block size.
int32_t exact_latency(const struct session_row& row);

// Where the bridge goes buffered: from the first call that leaves a tail,
// its output is 128 frames late. -1 when no call does.
int64_t first_tail(const std::vector<host_piece>& calls) {
    for (const host_piece& c : calls)
        if (c.frames % block != 0) return c.frame + c.frames - c.frames % block;
    return -1;
}

// `ref` delayed by `delay` frames from frame `from` on (silence in between).
stereo_buffer delayed(const stereo_buffer& ref, int64_t from, int32_t delay) {
    stereo_buffer out = ref;
    for (int64_t t = std::max<int64_t>(from, 0); t < ref.frames(); ++t) {
        const bool gap = t < from + delay;
        out.l[t] = gap ? 0.0f : ref.l[t - delay];
        out.r[t] = gap ? 0.0f : ref.r[t - delay];
    }
    return out;
}

// The frames of `t`'s cycles that it was not processed in.
bool skipped(const track_row& t, int32_t period, int64_t frame) {
    const int64_t c = frame / period;
    if (t.skip_every > 1 && c % t.skip_every == t.skip_every - 1) return true;
    return c < t.first_cycle || (c >= t.bypass_begin && c < t.bypass_end);
}

daw_session session_of(const session_row& row, bool reference) {
    daw_session s;
    s.period = reference ? block : row.period;
    s.total = row.total;
    s.time = reference ? transport::playing : row.time;
    s.loop_start = row.loop_start;
    s.loop_end = row.loop_end;
    s.stopped_until = row.stopped_until;
    if (!reference) {
        s.declared = row.declared;
        s.stop_begin = row.stop_begin;
        s.stop_end = row.stop_end;
        s.pass_splits = row.pass_splits;
        s.pass_every = row.pass_every;
        s.workers = row.workers;
        s.speed = row.speed;
        s.pace = row.pace;
    }
    return s;
}

// A reference sender plays, by render frame, what the session's sender gave
// at that frame: silence where it was not processed, one period later when late.
stereo_buffer input_of(const session_row& row, const track_row& t, bool reference) {
    if (t.kind != sender) return sine_program(row.total, t.signal);
    stereo_buffer in = burst_kicks(row.total, t.signal);
    if (!reference) return in;
    const daw_session s = session_of(row, false);
    stereo_buffer played(static_cast<size_t>(row.total));
    for (int64_t f = 0; f < row.total; ++f) {
        const int64_t q = t.by_frame ? f : timeline_position(s, f);
        const bool heard = !skipped(t, row.period, f) && q < in.frames();
        played.l[f] = heard ? in.l[q] : 0.0f;
        played.r[f] = heard ? in.r[q] : 0.0f;
    }
    if (row.late) played = delayed(played, 0, row.period);
    return played;
}

struct rendered {
    std::vector<stereo_buffer> out;  // by the row's track order
    std::vector<int32_t> delays;     // the initialDelay each reported at the end
    std::vector<std::string> same;   // each one's Link Same text
    std::vector<std::string> late;   // and Link Late
    std::vector<std::string> none;   // and Link None
    std::vector<std::vector<host_piece>> calls;
};

rendered render(const session_row& row, bool reference) {
    std::vector<std::unique_ptr<test_plugin>> plugins;
    std::vector<stereo_buffer> inputs;
    std::vector<daw_track> tracks(row.tracks.size());
    for (const track_row& t : row.tracks) {
        plugins.push_back(std::make_unique<test_plugin>(daw_host));
        plugins.back()->set(row_mode, mode_of[t.kind]);
        plugins.back()->set(row_bus, static_cast<float>(t.bus) / 7.0f);
        // WAIT unless the row says otherwise: the rows compare with renders that have no delay.
        const float sync = reference ? 0.0f : row.exact ? 1.0f : row.sync >= 0.0f ? row.sync : 0.0f;
        if (t.kind != passer) plugins.back()->set(row_t_sync, sync);
        if (!reference && t.kind == receiver && t.wait >= 0.0f) plugins.back()->set(row_t_wait, t.wait);
        inputs.push_back(input_of(row, t, reference));
    }
    // The reference: senders first, whole 128-frame calls on one thread, every track always processed.
    std::vector<size_t> order;
    for (size_t i = 0; i < row.tracks.size(); ++i)
        if (!reference || row.tracks[i].kind == sender) order.push_back(i);
    if (reference)
        for (size_t i = 0; i < row.tracks.size(); ++i)
            if (row.tracks[i].kind != sender) order.push_back(i);

    std::vector<daw_track*> queue;
    for (size_t i : order) {
        daw_track& d = tracks[i];
        const track_row& t = row.tracks[i];
        d.plugin = plugins[i].get();
        d.in = &inputs[i];
        d.by_frame = t.by_frame || (reference && t.kind == sender);
        if (!reference) {
            d.skip_every = t.skip_every;
            d.lag_us = t.lag_us;
            d.splits = t.splits;
            d.split_every = t.split_every;
            d.first_cycle = t.first_cycle;
            d.bypass_begin = t.bypass_begin;
            d.bypass_end = t.bypass_end;
            // Dependencies name the row's tracks, which keep their places in the queue.
            d.after = t.after;
        }
        queue.push_back(&d);
    }
    run_daw(session_of(row, reference), queue);

    rendered r;
    for (size_t i = 0; i < tracks.size(); ++i) {
        r.out.push_back(tracks[i].out);
        r.delays.push_back(plugins[i]->initial_delay());
        r.same.push_back(plugins[i]->display(row_t_same));
        r.late.push_back(plugins[i]->display(row_t_late));
        r.none.push_back(plugins[i]->display(row_t_none));
        r.calls.push_back(tracks[i].calls);
    }
    return r;
}

// References are shared by the rows of the same session.
const rendered& reference_of(const session_row& row) {
    static std::map<std::string, rendered> cache;
    std::string key = std::to_string(row.total) + (row.late ? " late " + std::to_string(row.period) : "") + " loop " +
                      std::to_string(row.loop_start) + "-" + std::to_string(row.loop_end);
    for (const track_row& t : row.tracks) {
        key += " " + std::to_string(t.kind) + "/" + std::to_string(t.bus) + "/" + std::to_string(t.signal);
        if (t.kind == sender)
            key += "/" + std::to_string(t.first_cycle * row.period) + "/" + std::to_string(t.bypass_begin * row.period) +
                   "-" + std::to_string(t.bypass_end * row.period) + "/" + std::to_string(t.skip_every) +
                   (t.by_frame ? "/by frame" : "");
    }
    if (row.speed != 1.0) key += " speed " + std::to_string(row.speed);
    auto found = cache.find(key);
    if (found == cache.end()) found = cache.emplace(key, render(row, true)).first;
    return found->second;
}

// Frames [from, to) that differ; to < 0: up to the end.
int64_t differing(const stereo_buffer& a, const stereo_buffer& b, int64_t from, int64_t to = -1) {
    int64_t count = 0;
    if (to < 0 || to > a.frames()) to = a.frames();
    for (int64_t t = from; t < to; ++t) count += a.l[t] != b.l[t] || a.r[t] != b.r[t];
    return count;
}

int32_t exact_latency(const session_row& row) { return row.declared == 0 ? 8192 : exact_latency(row.period); }

std::vector<session_row> sessions() {
    std::vector<session_row> rows;
    for (int32_t period : {64, 100, 1000, 1024, 4096, 8192, 16384, 32768})
        rows.push_back(pair("period " + std::to_string(period), period));

    rows.push_back(pair("receiver split 500+524", 1024).split(1, {500}));
    rows.push_back(pair("receiver in four calls of 256", 1024).split(1, {256, 512, 768}));
    rows.push_back(pair("sender split 300+724", 1024).split(0, {300}));
    rows.push_back(pair("receiver split at 333 every 16th cycle", 1024).split(1, {333}, 16));
    rows.push_back(pair("all tracks split at 333 every 16th cycle", 1024).passes({333}, 16));
    rows.push_back(pair("all tracks split at 256 and 640", 1024).passes({256, 640}));

    // Joins, bypasses and returns in the middle of a kick.
    rows.push_back(pair("sender joins at cycle 14", 1024, 4).join(0, 14));
    rows.push_back(pair("sender joins at cycle 26, period 1000", 1000, 3).join(0, 26));
    rows.push_back(pair("sender bypassed for cycles 32-44", 1024, 5).bypass(0, 32, 44));
    rows.push_back(pair("sender bypassed for cycles 21-36, period 1000", 1000, 3).bypass(0, 21, 36));

    // 16 cycles looped after the first 8; then a loop whose end falls inside a cycle, where the host splits it.
    rows.push_back(pair("loop at cycle boundaries", 1024).loop(8192, 8192 + 16384));
    rows.push_back(pair("loop ending inside a cycle", 1024).loop(4096, 4096 + 20 * 1024 + 384));

    // Two pairs on bus 1 (split unlike each other) and a pair on bus 3.
    session_row buses{"two buses", 1024,
                      {{sender, 0, 0}, {sender, 0, 1, {300}}, {sender, 2, 2}, {receiver, 0, 0, {500}}, {receiver, 0, 1}, {receiver, 2, 2}}};
    rows.push_back(buses);

    for (int32_t period : {128, 1024, 4096}) rows.push_back(receiver_first("receiver first, period " + std::to_string(period), period));

    rows.push_back(pair("no time info", 1024).with_time(transport::none));
    rows.push_back(pair("transport stopped", 1024).with_time(transport::stopped));
    // Falling back to host periods, the join's first period may go either way.
    // The cycles start at real-time intervals (twice as fast), as a playing
    // host's do: a sender that publishes nearer the receiver's call than the
    // end of its previous one ran in this cycle.
    session_row joins_without_time = pair("sender joins at cycle 14 without time info", 1024, 4).with_time(transport::none).join(0, 14);
    joins_without_time.compare_from = 15 * 1024;
    joins_without_time.pace = 2.0;
    rows.push_back(joins_without_time);

    for (int32_t period : {128, 1024}) rows.push_back(pooled("pool of 4, receiver after sender, period " + std::to_string(period), period, true));
    session_row pool_join = pooled("pool of 4, receiver after sender, sender joins at cycle 14", 1024, true).join(3, 14);
    pool_join.tracks[3].signal = 4;
    rows.push_back(pool_join);

    for (int32_t period : {128, 1024, 4096})
        rows.push_back(pooled("exact, pool of 4, period " + std::to_string(period), period, false).in_exact_mode());
    // Offline exports go up to 32768 frames a call: the delay follows.
    for (int32_t period : {1024, 16384, 32768}) {
        session_row exact_in_series = receiver_first("exact, receiver first, period " + std::to_string(period), period).in_exact_mode();
        exact_in_series.late = false;  // no order makes a trigger late
        exact_in_series.total = std::max<int64_t>(65536, 6 * period);
        rows.push_back(exact_in_series);
    }
    // The host starts the tracks a delay early, with the transport still
    // stopped: frames keyed by period meet frames keyed by position.
    session_row exact_lead_in = pooled("exact, pool of 4, tracks started four cycles before the transport", 1024, false).in_exact_mode();
    exact_lead_in.stopped_until = 1024 + 3 * 1024;
    rows.push_back(exact_lead_in);

    // Every pass over a loop is a pass of its own; Link Sync set on every instance.
    // Longer than a ring, the sender a little behind the receiver on another
    // thread, a hit in the first cycle after each jump, which falls inside a
    // cycle (on a 128-frame boundary, as the reference's calls are whole blocks).
    // The first jump comes once the receiver has seen the host render faster
    // than real time, and waits up to its longer budget: a loaded machine
    // holds a thread up for more than a millisecond now and then.
    session_row long_loop = pair("loop longer than a ring, pool of 2, sender behind", 1024).in_wait_mode();
    long_loop.loop(200704, 200704 + 70016).pool(2).waiting(1, 1.0f);
    long_loop.tracks[0].lag_us = 200;
    long_loop.attempts = 3;
    long_loop.total = long_loop.loop_end + 2 * 70016 + 1024;
    long_loop.compare_from = 150000;
    rows.push_back(long_loop);
    // Bypassed from the middle of the second pass to the middle of the third.
    rows.push_back(pair("loop, sender bypassed inside it, wait", 1024, 5).in_wait_mode().loop(4096, 4096 + 16384).bypass(0, 28, 44));
    rows.push_back(pair("loop, sender bypassed inside it, exact", 1024, 5).in_exact_mode().loop(4096, 4096 + 16384).bypass(0, 28, 44));
    // A hit in the period before the loop end.
    for (int32_t inside : {0, 384}) {
        session_row row = receiver_first(inside ? "receiver first, loop ending inside a cycle" : "receiver first, loop at cycle boundaries", 1024);
        row.tracks[1].signal = 1;
        rows.push_back(row.in_wait_mode().loop(4096, 4096 + 20 * 1024 + inside));
    }

    // EXACT loops shorter than twice the delay, down to one period and half
    // of one: the delayed receiver reads frames of the passes before the
    // current one, which the current pass must not have written over.
    const int32_t short_loops[][2] = {{2048, 2000}, {8192, 11025}, {32768, 44100}, {4096, 6000}, {1024, 1024}, {1024, 512}};
    for (const auto& l : short_loops) {
        for (bool sender_first : {true, false}) {
            const std::string name = "exact loop of " + std::to_string(l[1]) + ", period " + std::to_string(l[0]);
            session_row row = sender_first ? pair(name + ", sender first", l[0]) : receiver_first(name, l[0]);
            row.late = false;
            row.in_exact_mode().loop(2 * l[0], 2 * l[0] + l[1]);
            row.reads_same = true;
            row.total = std::max<int64_t>(4 * l[0] + 44100 + 2 * l[1], 6 * l[1]);
            rows.push_back(row);
        }
    }

    // A host that declares 1024 frames and calls with 128: the EXACT delay
    // falls to 128 at the first stop of the transport; in WAIT a sender after
    // the receiver is heard one call late, not one declared block.
    session_row declares_more = pair("exact, declares 1024, calls 128, stopped for a while", 128).in_exact_mode();
    declares_more.declared = 1024;
    declares_more.stop_begin = 8192;
    declares_more.stop_end = 16384;
    declares_more.compare_from = 16384 + 1024;
    rows.push_back(declares_more);
    session_row declares_more_wait = receiver_first("wait, receiver first, declares 1024, calls 128", 128).in_wait_mode();
    declares_more_wait.declared = 1024;
    rows.push_back(declares_more_wait);

    // A host that skips the sender on every other call, and tells no block
    // size: the receiver hears it on the frames it gave, wherever its delay
    // puts them, and nothing on the others.
    for (int32_t way = 0; way < 2; ++way) {
        const bool exact = way % 2 == 0;
        const transport time = way < 2 ? transport::playing : way < 4 ? transport::stopped : transport::none;
        session_row skipped_calls = pair(std::string("sender on every other call, no block size, ") + (exact ? "exact" : "wait") +
                                         (way < 2 ? "" : way < 4 ? ", stopped" : ", no time info"), 128, 2);
        if (exact) skipped_calls.in_exact_mode(); else skipped_calls.in_wait_mode();
        skipped_calls.with_time(time);
        skipped_calls.declared = 0;
        skipped_calls.tracks[0].skip_every = 2;
        skipped_calls.none_about = 50;
        rows.push_back(skipped_calls);
    }

    // On a pool in real time, a sender processed before the receiver in every
    // other cycle and skipped in between: waited for in vain, it is heard a
    // period late meanwhile, but as it never gave those frames they count as
    // none, not late.
    session_row skipped_on_pool = pair("wait, pool of 2 in real time, sender on every other cycle", 1024).in_wait_mode().pool(2);
    skipped_on_pool.tracks[0].skip_every = 2;
    skipped_on_pool.pace = 1.0;
    skipped_on_pool.total = 2 * 44100;
    skipped_on_pool.none_about = 50;
    skipped_on_pool.near = 10;  // a loaded machine may hold the sender up now and then
    skipped_on_pool.figures_only = true;
    // Its figures follow the machine's speed: a sanitizer or an emulator
    // holds the sender up past the wait every cycle.
    if (!slow_build) rows.push_back(skipped_on_pool);

    // Varispeed: positions advance by speed x frames, the tracks play live input.
    rows.push_back(pair("sender first at twice the speed", 1024).in_wait_mode().at_speed(2.0));
    rows.push_back(receiver_first("receiver first at twice the speed", 1024).in_wait_mode().at_speed(2.0));
    rows.push_back(receiver_first("receiver first at half the speed", 1024).in_wait_mode().at_speed(0.5));

    for (int32_t period : {1024, 100})
        rows.push_back(receiver_first("receiver first, Link Wait OFF, period " + std::to_string(period), period).in_wait_mode().waiting(0, 0.0f));
    rows.push_back(receiver_first("receiver first, period 100", 100).in_wait_mode());
    // The sender's worker starts late, so that its frames land while the
    // receiver renders a long call: heard a period late all through.
    session_row landing = receiver_first("sender on another thread landing inside the receiver's call", 32768);
    landing.in_wait_mode().pool(2).waiting(0, 0.0f);
    landing.tracks[1].lag_us = 1000;
    landing.attempts = 3;
    landing.total = 8 * 32768;
    landing.compare_from = 2 * 32768;
    rows.push_back(landing);

    // Host periods: realigned only on what this cycle shows.
    session_row first_no_time = receiver_first("receiver first without time info", 1024).in_wait_mode().with_time(transport::none);
    first_no_time.reads_late = 95;
    // At real-time intervals (twice as fast), as a playing host's cycles: back
    // to back, which sender publish lies nearer which receiver call follows
    // the build's speed.
    first_no_time.pace = 2.0;
    rows.push_back(first_no_time);
    session_row skipping = pair("sender skipped every other cycle without time info", 1024).in_wait_mode().with_time(transport::none);
    skipping.tracks[0].skip_every = 2;
    rows.push_back(skipping);
    return rows;
}

}  // namespace

// Every row: each receiver (and in the exact mode each sender) against the
// reference, through its bridge's delay when its calls leave tails.
bool compared(const session_row& row, size_t i) {
    const track_row& t = row.tracks[i];
    if (t.kind == passer || (t.kind == sender && !row.exact)) return false;
    // A sender back from a bypass plays what its delay held from before it.
    return !(t.kind == sender && (t.bypass_end > t.bypass_begin || t.skip_every > 1));
}

// What track i should have given: the reference, through the delays.
stereo_buffer wanted(const session_row& row, const rendered& ref, const rendered& got, size_t i) {
    const int64_t tail = first_tail(got.calls[i]);
    // A loop that ends off a block boundary leaves the reference's own calls
    // tails: its bridge's 128 frames come off again.
    stereo_buffer own = ref.out[i];
    const int64_t ref_tail = first_tail(ref.calls[i]);
    for (int64_t t = std::max<int64_t>(ref_tail, 0); ref_tail >= 0 && t + block < own.frames(); ++t) {
        own.l[t] = own.l[t + block];
        own.r[t] = own.r[t + block];
    }
    const stereo_buffer engine_out = row.exact ? delayed(own, 0, exact_latency(row)) : own;
    return tail < 0 ? engine_out : delayed(engine_out, tail, block);
}

// The frames the reference covers: all but its last block when its bridge went buffered.
int64_t compared_to(const session_row& row, const rendered& ref, size_t i) {
    return first_tail(ref.calls[i]) < 0 ? row.total : row.total - block;
}

int64_t frames_off(const session_row& row, const rendered& ref, const rendered& got) {
    int64_t off = 0;
    for (size_t i = 0; i < row.tracks.size(); ++i)
        if (compared(row, i)) off += differing(got.out[i], wanted(row, ref, got, i), row.compare_from, compared_to(row, ref, i));
    return off;
}

TEST(DawLink, sessions_as_daws_run_them_match_the_one_thread_render) {
    for (const session_row& row : sessions()) {
        SCOPED_TRACE(row.name);
        const rendered& ref = reference_of(row);
        rendered got = render(row, false);
        for (int32_t attempt = 1; attempt < row.attempts && frames_off(row, ref, got) > 0; ++attempt) got = render(row, false);
        for (size_t i = 0; i < row.tracks.size(); ++i) {
            const track_row& t = row.tracks[i];
            if (!compared(row, i)) continue;
            const int32_t bridge = first_tail(got.calls[i]) < 0 ? 0 : block;
            EXPECT_EQ(got.delays[i], (row.exact ? exact_latency(row) : 0) + bridge) << "track " << i;
            if (!row.figures_only) {
                EXPECT_EQ(differing(got.out[i], wanted(row, ref, got, i), row.compare_from, compared_to(row, ref, i)), 0)
                    << "track " << i << " of " << row.total << " frames";
            }
            if (row.reads_same && t.kind == receiver) {
                EXPECT_EQ(got.same[i], "100 %") << "track " << i;
            }
            if (row.none_about >= 0 && t.kind == receiver) {
                EXPECT_NEAR(std::atoi(got.none[i].c_str()), row.none_about, row.near) << "track " << i << ": " << got.none[i];
                EXPECT_LE(std::atoi(got.late[i].c_str()), row.near) << "track " << i << ": the sender never ran after it";
            }
            if (row.reads_late >= 0 && t.kind == receiver) {
                EXPECT_GE(std::atoi(got.late[i].c_str()), row.reads_late) << "track " << i << ": " << got.late[i];
            }
        }
    }
}

// The reference itself ducks: a silent trigger gives another output.
TEST(DawLink, the_reference_render_ducks_the_receiver) {
    session_row row = pair("reference", 1024);
    session_row quiet = row;
    quiet.tracks[0].first_cycle = 1 << 20;  // never processed: silent in the reference
    EXPECT_GT(differing(reference_of(row).out[1], reference_of(quiet).out[1], 0), row.total / 20);
}

// The exact mode's latency is known once the block size is, before the
// host resumes; a change while running reaches the host.
TEST(DawLink, the_exact_mode_reports_its_latency_before_resume_and_tells_the_host_of_changes) {
    for (role kind : {sender, receiver}) {
        SCOPED_TRACE(kind == sender ? "sender" : "receiver");
        test_plugin p(daw_host);
        p.set(row_mode, mode_of[kind]);
        p.set(row_t_sync, 1.0f);
        EXPECT_EQ(p.display(row_t_sync), "EXACT");
        p.dispatch(effOpen);
        p.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        for (int32_t size : {64, 128, 1000, 4096, 8192, 16384}) {
            p.dispatch(effSetBlockSize, 0, size);
            EXPECT_EQ(p.initial_delay(), exact_latency(size)) << size << " frames";
        }
        p.dispatch(effSetBlockSize, 0, 1000);
        p.dispatch(effMainsChanged, 0, 1);
        p.clear_calls();
        // Its first call leaves a tail: the bridge's 128 frames come on top.
        std::vector<float> l(1000), r(1000);
        p.process(l.data(), r.data(), l.data(), r.data(), 1000);
        EXPECT_EQ(p.initial_delay(), 1024 + block);
        const std::vector<host_call> calls = p.calls();
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const host_call& c) { return c.opcode == audioMasterIOChanged; }));
    }

    // Switched on while running.
    test_plugin p(daw_host);
    p.set(row_mode, mode_of[receiver]);
    p.set(row_t_sync, 0.0f);
    p.start(44100.0f, 1024);
    std::vector<float> l(1024), r(1024);
    p.process(l.data(), r.data(), l.data(), r.data(), 1024);
    EXPECT_EQ(p.initial_delay(), 0);
    p.clear_calls();
    p.set(row_t_sync, 1.0f);
    p.process(l.data(), r.data(), l.data(), r.data(), 1024);
    EXPECT_EQ(p.initial_delay(), 1024);
    const std::vector<host_call> calls = p.calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const host_call& c) { return c.opcode == audioMasterIOChanged; }));
}

namespace {

int32_t io_changes(const test_plugin& p) {
    const std::vector<host_call> calls = p.calls();
    return static_cast<int32_t>(std::count_if(calls.begin(), calls.end(), [](const host_call& c) { return c.opcode == audioMasterIOChanged; }));
}

void calls_of(test_plugin& p, int32_t frames, int32_t count) {
    std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
    for (int32_t i = 0; i < count; ++i) p.process(l.data(), r.data(), l.data(), r.data(), frames);
}

}  // namespace

// Through a session's life the delay told is the one the next call applies,
// and the host hears once of every change: a suspend and resume start it
// afresh from the block size, a longer call raises it at once, and a mode
// set before the resume counts there.
TEST(DawLink, the_exact_delay_starts_afresh_at_each_resume_and_is_told_once_per_change) {
    test_plugin p(daw_host);  // outside a session the host gives no time info: the transport never stands
    p.set(row_mode, mode_of[receiver]);
    p.set(row_t_sync, 1.0f);
    p.start(44100.0f, 4096);
    calls_of(p, 4096, 3);
    EXPECT_EQ(p.initial_delay(), 4096);

    p.clear_calls();
    p.dispatch(effMainsChanged, 0, 0);
    p.dispatch(effSetBlockSize, 0, 256);
    p.dispatch(effMainsChanged, 0, 1);
    EXPECT_EQ(p.initial_delay(), 256);
    calls_of(p, 256, 4);
    EXPECT_EQ(p.initial_delay(), 256);
    EXPECT_EQ(io_changes(p), 1);

    p.clear_calls();
    calls_of(p, 512, 1);
    EXPECT_EQ(p.initial_delay(), 512) << "a longer call raises it at once";
    calls_of(p, 256, 4);
    EXPECT_EQ(p.initial_delay(), 512) << "it falls only while the transport stands";
    EXPECT_EQ(io_changes(p), 1);

    // The same block size again: still afresh.
    p.clear_calls();
    p.dispatch(effMainsChanged, 0, 0);
    p.dispatch(effMainsChanged, 0, 1);
    EXPECT_EQ(p.initial_delay(), 256);
    calls_of(p, 256, 2);
    EXPECT_EQ(io_changes(p), 1);

    // A mode the host sets before the resume is told there, not at the first call.
    test_plugin q(daw_host);
    q.set(row_t_sync, 1.0f);
    q.dispatch(effOpen);
    q.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    q.dispatch(effSetBlockSize, 0, 4096);
    q.set(row_mode, mode_of[sender]);
    q.dispatch(effMainsChanged, 0, 1);
    EXPECT_EQ(q.initial_delay(), 4096);
    q.clear_calls();
    calls_of(q, 4096, 2);
    EXPECT_EQ(q.initial_delay(), 4096);
    EXPECT_EQ(io_changes(q), 0);
}
