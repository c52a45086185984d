// Tracks in processes of their own, as hosts that sandbox plug-ins run
// them: in Link Scope USER a sender and a receiver meet across processes
// exactly as they do inside one; in PROCESS they never meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "process_host.h"
#include "test_signals.h"

namespace {

constexpr int32_t row_mode = 0, row_bus = 1, row_t_sync = 66, row_t_scope = 68;
constexpr float sender_mode = 0.5f, receiver_mode = 1.0f;

struct link_case {
    std::string name;
    int32_t period = 1024;
    bool receiver_first = false;
    process_order order = process_order::in_order;
    bool exact = false;
    bool time_info = true;
    std::vector<int32_t> receiver_splits = {};
};

struct pair_run {
    process_track sender, receiver;
};

pair_run run(const link_case& c, bool user, bool one_process, const stereo_buffer& kicks, const stereo_buffer& music,
             int32_t kill_cycle = -1) {
    pair_run r;
    const float scope = user ? 1.0f : 0.0f;
    const float sync = c.exact ? 1.0f : 0.0f;
    r.sender.rows = {{row_mode, sender_mode}, {row_bus, 3.0f / 7.0f}, {row_t_scope, scope}, {row_t_sync, sync}};
    r.receiver.rows = {{row_mode, receiver_mode}, {row_bus, 3.0f / 7.0f}, {row_t_scope, scope}, {row_t_sync, sync}};
    r.sender.in = &kicks;
    r.receiver.in = &music;
    r.receiver.splits = c.receiver_splits;
    process_session s;
    s.period = c.period;
    s.total = std::max<int64_t>(65536, 8 * c.period);
    s.time_info = c.time_info;
    s.order = c.order;
    s.one_process = one_process;
    s.kill_cycle = kill_cycle;
    s.kill_track = kill_cycle >= 0 ? (c.receiver_first ? 1 : 0) : -1;
    run_in_processes(s, c.receiver_first ? std::vector<process_track*>{&r.receiver, &r.sender}
                                         : std::vector<process_track*>{&r.sender, &r.receiver});
    return r;
}

int64_t differing(const stereo_buffer& a, const stereo_buffer& b, int64_t from = 0) {
    int64_t n = 0;
    for (int64_t t = from; t < a.frames(); ++t) n += a.l[t] != b.l[t] || a.r[t] != b.r[t];
    return n;
}

}  // namespace

TEST(ProcessLink, in_scope_process_instances_of_two_processes_never_meet) {
    const link_case c{"process scope"};
    const stereo_buffer kicks = burst_kicks(65536, 0), music = sine_program(65536, 0);
    const pair_run apart = run(c, false, false, kicks, music);
    const pair_run together = run(c, false, true, kicks, music);
    EXPECT_EQ(apart.receiver.senders, "0");
    EXPECT_EQ(together.receiver.senders, "1");
    EXPECT_GT(differing(apart.receiver.out, together.receiver.out), 10000);
}

TEST(ProcessLink, in_scope_user_every_session_equals_the_same_session_in_one_process) {
    std::vector<link_case> cases;
    for (int32_t period : {128, 1024, 4096, 32768}) cases.push_back({"sender first, period " + std::to_string(period), period});
    for (int32_t period : {128, 1024}) {
        link_case c{"receiver first, period " + std::to_string(period), period};
        c.receiver_first = true;
        cases.push_back(c);
    }
    for (int32_t period : {128, 1024, 32768}) {
        link_case c{"exact, in parallel, period " + std::to_string(period), period};
        c.order = process_order::parallel;
        c.exact = true;
        cases.push_back(c);
        c.name = "exact, receiver first, period " + std::to_string(period);
        c.order = process_order::in_order;
        c.receiver_first = true;
        cases.push_back(c);
    }
    link_case split{"receiver split 500+524", 1024};
    split.receiver_splits = {500};
    cases.push_back(split);
    link_case no_time{"no time info", 1024};
    no_time.time_info = false;
    cases.push_back(no_time);
    link_case no_time_late = no_time;
    no_time_late.name = "no time info, receiver first";
    no_time_late.receiver_first = true;
    cases.push_back(no_time_late);

    const stereo_buffer kicks = burst_kicks(8 * 32768, 1), music = sine_program(8 * 32768, 1);
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        const pair_run apart = run(c, true, false, kicks, music);
        link_case same = c;
        same.order = process_order::in_order;  // in one process the tracks go one after another
        const pair_run together = run(same, true, true, kicks, music);
        EXPECT_EQ(apart.receiver.senders, "1");
        // Without time info, a receiver that runs first realigns its period
        // numbering by when its sender published; processes in lock-step make
        // that instant ambiguous, so there the figures may read Same for Late.
        // The audio is the same either way.
        if (!(c.receiver_first && !c.time_info)) {
            EXPECT_EQ(apart.receiver.same, together.receiver.same)
                << "late " << apart.receiver.late << " / " << together.receiver.late << ", none " << apart.receiver.none
                << " / " << together.receiver.none;
        }
        EXPECT_EQ(apart.receiver.delay, together.receiver.delay);
        EXPECT_EQ(differing(apart.receiver.out, together.receiver.out), 0);
        EXPECT_EQ(differing(apart.sender.out, together.sender.out), 0);
    }
}

// A sender's process killed mid-session: the receiver is unducked within
// two periods, as if the sender had stopped being processed, and nothing hangs.
TEST(ProcessLink, a_killed_senders_frames_stop_within_two_periods) {
    const link_case c{"killed", 1024};
    const stereo_buffer kicks = burst_kicks(65536, 2), music = sine_program(65536, 2);
    const int32_t kill_cycle = 30;
    const pair_run apart = run(c, true, false, kicks, music, kill_cycle);
    const pair_run bypassed = run(c, true, true, kicks, music, kill_cycle);
    EXPECT_TRUE(apart.sender.killed);
    EXPECT_EQ(differing(apart.receiver.out, bypassed.receiver.out, (kill_cycle + 2) * c.period), 0);
}

