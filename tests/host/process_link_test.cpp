// Tracks in processes of their own, as hosts that sandbox plug-ins run
// them: in Link Scope USER a sender and a receiver meet across processes
// exactly as they do inside one; in PROCESS they never meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "process_host.h"
#include "test_signals.h"

namespace {

constexpr int32_t row_mode = 0, row_bus = 1, row_t_sync = 66, row_t_scope = 68;
constexpr float sender_mode = 0.5f, receiver_mode = 1.0f;

// Every test process keeps a segment of its own: ctest runs them side by side.
struct own_segment {
    own_segment() {
        const std::string name = "/zelt-wump-link-test-" + std::to_string(getpid());
        setenv("ZW_LINK_SEGMENT", name.c_str(), 1);
    }
} const segment;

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
