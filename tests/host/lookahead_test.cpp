// A receiver's lookahead: its output is the output it would give for a
// trigger that came earlier by the lookahead, delayed by the lookahead; the
// host is told the delay, on top of the link's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
    stereo_buffer sender_out;  // the sender's own audio, which passes unducked
    int32_t sender_delay;
    std::string sender_lookahead;  // as the sender shows it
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
    return rendered{rcv.out, receiver.initial_delay(), snd.out, sender.initial_delay(), sender.display(row_lookahead)};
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
        // The lookahead is the bus's: the sender takes it, goes as late and
        // says so, so that a host that compensates delays feeds both alike.
        EXPECT_EQ(with.sender_lookahead, "5.00 ms");
        EXPECT_EQ(with.sender_delay, with.delay);
        int32_t sender_differ = 0;
        for (int32_t t = 0; t + with.delay < total; ++t)
            sender_differ += with.sender_out.l[t + with.delay] != std::nearbyint(kicks.l[t] * 32768.0f) / 32768.0f;
        EXPECT_EQ(sender_differ, 0);
        // Not a vacuous identity: the receiver ducked.
        const stereo_buffer dry = render(s, 0.0f, stereo_buffer(total)).out;
        for (int32_t t = 0; t < total; ++t) ducked += dry.l[t] != without.out.l[t];
        EXPECT_GT(ducked, 1000);
    }
}

TEST(Lookahead, an_attack_within_it_has_the_hit_ducked_from_its_first_sample) {
    // A steady program; a kick at frame 6000 (the sender's own audio, 2000 frames loud).
    stereo_buffer program(total), kick(total);
    for (int32_t t = 0; t < total; ++t) program.l[t] = program.r[t] = 0.25f;
    for (int32_t t = 6000; t < 8000; ++t) kick.l[t] = kick.r[t] = 0.9f;
    // The envelope's 0.25 ms smoothing lags the attack by about half a
    // millisecond: a lookahead a millisecond longer than the attack has the
    // hit's first sample at the full 32 dB; one as long, most of the way.
    const struct {
        float lookahead;  // host value: 10 ms x
        float attack;     // host value of Atk Time: 0.1 ms x 10000^x
        double least_db, most_db;  // the reduction at the hit's first sample
    } cases[] = {
        {0.6f, 0.42474f, 31.8, 32.1},  // 6 ms, 5 ms
        {0.5f, 0.40051f, 31.8, 32.1},  // 5 ms, 4 ms
        {0.5f, 0.42474f, 28.5, 30.0},  // 5 ms, 5 ms
        {0.0f, 0.42474f, 0.0, 0.1},    // none: the first sample plays as it was
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lookahead * 10.0f) + " ms");
        test_plugin sender, receiver;
        for (test_plugin* p : {&sender, &receiver}) p->start(44100.0f, period);
        sender.set(row_mode, sender_mode);
        receiver.set(row_mode, receiver_mode);
        receiver.set(row_at_time, c.attack);
        receiver.set(row_lookahead, c.lookahead);
        host_track snd{&sender, &kick, stereo_buffer()}, rcv{&receiver, &program, stereo_buffer()};
        run_in_series({&snd, &rcv}, period, total);
        const int32_t delay = receiver.initial_delay();
        const double reduction = -20.0 * std::log10(std::fabs(rcv.out.l[6000 + delay]) / 0.25);
        EXPECT_GE(reduction, c.least_db);
        EXPECT_LE(reduction, c.most_db);
    }
}

TEST(Lookahead, is_held_by_the_bus_and_delays_no_instance_outside_it) {
    auto cycle = [](const std::vector<test_plugin*>& order) {
        static stereo_buffer in = sine_program(period, 0), out(period);
        for (test_plugin* p : order) p->process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), period);
    };
    test_plugin sender, receiver, select;
    for (test_plugin* p : {&sender, &receiver, &select}) {
        p->start(44100.0f, period);
        p->set(row_t_sync, 0.0f);
    }
    sender.set(row_mode, sender_mode);
    receiver.set(row_mode, receiver_mode);
    cycle({&sender, &receiver, &select});
    sender.clear_calls();
    receiver.set(row_lookahead, 0.5f);
    select.set(row_lookahead, 0.5f);  // not on a bus: its own, and no delay
    cycle({&sender, &receiver, &select});
    EXPECT_EQ(sender.display(row_lookahead), "5.00 ms");
    EXPECT_EQ(sender.initial_delay(), 221);
    EXPECT_EQ(receiver.initial_delay(), 221);
    EXPECT_EQ(select.initial_delay(), 0);
    const std::vector<host_call> calls = sender.calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const host_call& c) { return c.opcode == audioMasterIOChanged; }));
    // A newcomer takes the bus's; one set on the sender moves the whole bus.
    test_plugin late;
    late.start(44100.0f, period);
    late.set(row_t_sync, 0.0f);
    late.set(row_mode, receiver_mode);
    cycle({&sender, &receiver, &late});
    EXPECT_EQ(late.display(row_lookahead), "5.00 ms");
    EXPECT_EQ(late.initial_delay(), 221);
    sender.set(row_lookahead, 0.2f);
    cycle({&sender, &receiver, &late});
    for (test_plugin* p : {&sender, &receiver, &late}) EXPECT_EQ(p->initial_delay(), 88);  // 2 ms
    // A saved state holds the bus's value, whichever member saved it.
    const std::vector<char> saved = late.chunk();
    EXPECT_NE(std::string(saved.data()).find("lookahead=200000;"), std::string::npos);
}

// A lookahead longer than the silence of a switch (10 ms at 192 kHz, in
// host blocks of 128) that comes back on: silent until it holds the whole
// lookahead, then faded in, then the input that late; nothing from before.
TEST(Lookahead, switched_on_again_it_plays_only_what_it_held_since) {
    constexpr int32_t block = 128, on_at = 60 * block, frames = 120 * block, ahead = 1920;
    const stereo_buffer program = sine_program(frames, 0);
    test_plugin sender;
    sender.start(192000.0f, block);
    sender.set(row_t_sync, 0.0f);
    sender.set(row_mode, sender_mode);
    sender.set(row_lookahead, 1.0f);
    stereo_buffer out(frames);
    for (int32_t pos = 0; pos < frames; pos += block) {
        if (pos == 30 * block) sender.set(row_lookahead, 0.0f);
        if (pos == on_at) sender.set(row_lookahead, 1.0f);
        sender.process(program.l.data() + pos, program.r.data() + pos, out.l.data() + pos, out.r.data() + pos, block);
    }
    const int32_t back = on_at + ahead + block;  // the fade-in's sub-block ends there
    const step_peaks steps = largest_steps(out.l, on_at, back + block);
    EXPECT_LE(steps.inside, 1.5f * steps.outside) << "a click where the audio comes back";
    for (int32_t t = on_at + block; t < back - block; ++t) ASSERT_EQ(out.l[t], 0.0f) << t;
    for (int32_t t = back; t < frames; ++t)
        ASSERT_EQ(out.l[t], std::nearbyint(program.l[t - ahead] * 32768.0f) / 32768.0f) << t;
}
