// A receiver's lookahead: its output is the output it would give for a
// trigger that came earlier by the lookahead, delayed by the lookahead; the
// host is told the delay, on top of the link's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_host.h"
#include "test_signals.h"

namespace {

constexpr int32_t row_mode = 0, row_at_time = 6, row_t_sync = 66, row_lookahead = 69;
constexpr float sender_mode = 0.5f, receiver_mode = 1.0f;
constexpr int32_t period = 512;
constexpr int32_t total = 24 * period;

struct rendered {
    stereo_buffer out;
    int32_t delay;
};

struct session {
    float rate;
    bool exact;
    bool receiver_first;
};

rendered render(const session& s, float lookahead, const stereo_buffer& trigger) {
    static const stereo_buffer program = sine_program(total, 0);
    test_plugin sender, receiver;
    for (test_plugin* p : {&sender, &receiver}) {
        p->start(s.rate, period);
        p->set(row_t_sync, s.exact ? 1.0f : 0.0f);
    }
    sender.set(row_mode, sender_mode);
    receiver.set(row_mode, receiver_mode);
    receiver.set(row_at_time, 0.42474f);  // 5 ms
    receiver.set(row_lookahead, lookahead);
    host_track snd{&sender, &trigger, stereo_buffer()}, rcv{&receiver, &program, stereo_buffer()};
    if (s.receiver_first)
        run_in_series({&rcv, &snd}, period, total);
    else
        run_in_series({&snd, &rcv}, period, total);
    return rendered{rcv.out, receiver.initial_delay()};
}

stereo_buffer earlier(const stereo_buffer& in, int32_t frames) {
    stereo_buffer out(in.l.size());
    for (int32_t t = 0; t + frames < in.frames(); ++t) {
        out.l[t] = in.l[t + frames];
        out.r[t] = in.r[t + frames];
    }
    return out;
}

}  // namespace

TEST(Lookahead, is_the_output_for_a_trigger_that_came_earlier_delayed_as_reported) {
    const stereo_buffer kicks = burst_kicks(total, 0);
    // WAIT is exact with the sender first; EXACT in either order.
    const session sessions[] = {
        {44100.0f, false, false}, {44100.0f, true, false}, {44100.0f, true, true},
        {48000.0f, false, false}, {48000.0f, true, false}, {48000.0f, true, true},
    };
    for (const session& s : sessions) {
        SCOPED_TRACE(std::to_string(s.rate) + (s.exact ? " EXACT" : " WAIT") + (s.receiver_first ? " receiver first" : ""));
        const int32_t ahead = s.rate == 44100.0f ? 221 : 240;  // 5 ms, halves up
        const rendered with = render(s, 0.5f, kicks);
        const rendered without = render(s, 0.0f, earlier(kicks, ahead));
        EXPECT_EQ(with.delay, without.delay + ahead);
        EXPECT_EQ(without.delay, s.exact ? period : 0);
        int32_t differ = 0, ducked = 0;
        for (int32_t t = 0; t + ahead < total; ++t) {
            differ += with.out.l[t + ahead] != without.out.l[t] || with.out.r[t + ahead] != without.out.r[t];
        }
        EXPECT_EQ(differ, 0);
        // Not a vacuous identity: the receiver ducked.
        const stereo_buffer dry = render(s, 0.0f, stereo_buffer(total)).out;
        for (int32_t t = 0; t < total; ++t) ducked += dry.l[t] != without.out.l[t];
        EXPECT_GT(ducked, 1000);
    }
}
