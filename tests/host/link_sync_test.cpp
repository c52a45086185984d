// Link Sync is held by the bus: whatever a user does (a new instance in an
// old project, a preset, a state, a bus change, a setting on one instance),
// the instances of a bus run on one, report the same delay, and the host
// hears of every change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_host.h"
#include "test_signals.h"

namespace {

constexpr int32_t row_mode = 0, row_bus = 1, row_t_sync = 66;
constexpr float sender_mode = 0.5f, receiver_mode = 1.0f;
constexpr int32_t period = 1024;
constexpr int32_t total = 40 * period;

// A state of `mode` on bus index `bus`, with Link Sync (0, 1) or, as an
// older version saved it, without (-1).
std::vector<char> state(int32_t mode, int32_t bus, int32_t sync) {
    char text[128];
    if (sync < 0)
        std::snprintf(text, sizeof text, "zelt_wump:1;mode=%d;bus=%d;", mode, bus);
    else
        std::snprintf(text, sizeof text, "zelt_wump:1;mode=%d;bus=%d;t_sync=%d;", mode, bus, sync);
    return std::vector<char>(text, text + std::strlen(text) + 1);
}

// One host cycle of `period` frames through each in order.
void cycle(const std::vector<test_plugin*>& order) {
    static stereo_buffer in = sine_program(period, 0), out(period);
    for (test_plugin* p : order) p->process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), period);
}

std::unique_ptr<test_plugin> started() {
    auto p = std::make_unique<test_plugin>();
    p->start(44100.0f, period);
    return p;
}

// Every instance shows `sync` and reports its delay.
void expect_one_sync(const std::vector<test_plugin*>& bus, const std::string& sync) {
    for (size_t i = 0; i < bus.size(); ++i) {
        EXPECT_EQ(bus[i]->display(row_t_sync), sync) << "instance " << i;
        EXPECT_EQ(bus[i]->initial_delay(), sync == "EXACT" ? period : 0) << "instance " << i;
    }
}

bool told(const test_plugin& p, int32_t opcode, int32_t index = -1) {
    const std::vector<host_call> calls = p.calls();
    return std::any_of(calls.begin(), calls.end(),
                       [&](const host_call& c) { return c.opcode == opcode && (index < 0 || c.index == index); });
}

// The notification thread finds what moved on its own time, and the next
// process call tells the host.
bool told_within_a_second(const test_plugin& p, int32_t opcode, int32_t index, const std::vector<test_plugin*>& order) {
    for (int32_t i = 0; i < 100; ++i) {
        if (told(p, opcode, index)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cycle(order);
    }
    return false;
}

}  // namespace

TEST(LinkSync, a_new_instance_starts_in_exact_and_an_old_state_loads_as_wait) {
    test_plugin fresh, old;
    EXPECT_EQ(fresh.display(row_t_sync), "EXACT");
    old.restore(state(0, 0, -1));
    EXPECT_EQ(old.display(row_t_sync), "WAIT");
}

// An older project on WAIT and a new instance beside it, and the reverse:
// a newcomer that does not say Link Sync takes the bus's; a state that says
// it (a preset) sets the bus's, as setting the row does.
TEST(LinkSync, a_newcomer_takes_the_sync_its_bus_runs_on) {
    struct way {
        const char* name;
        int32_t first_sync;  // what the first two got, by state (-1: an old state)
        int32_t newcomer;    // 0: a new instance set to RECEIVER; 1: an old state; 2: a preset (a state with EXACT);
                             // 3: a SELECT state with EXACT, then set to RECEIVER
        const char* want;
    };
    const way ways[] = {
        {"a new instance in an old project", -1, 0, "WAIT"},
        {"an old state in a new project", 1, 1, "EXACT"},
        {"a preset in an old project", -1, 2, "EXACT"},
        {"a preset in a new project", 1, 2, "EXACT"},
        {"a SELECT state made a receiver in an old project", -1, 3, "WAIT"},
    };
    for (const way& w : ways) {
        SCOPED_TRACE(w.name);
        auto sender = started(), receiver = started(), newcomer = started();
        sender->restore(state(1, 2, w.first_sync));
        receiver->restore(state(2, 2, w.first_sync));
        cycle({sender.get(), receiver.get()});
        if (w.newcomer == 3) newcomer->restore(state(0, 2, 1));
        if (w.newcomer == 0 || w.newcomer == 3) {
            newcomer->set(row_bus, 2.0f / 7.0f);
            newcomer->set(row_mode, receiver_mode);
        } else {
            newcomer->restore(state(2, 2, w.newcomer == 1 ? -1 : 1));
        }
        for (int32_t c = 0; c < 3; ++c) cycle({sender.get(), receiver.get(), newcomer.get()});
        expect_one_sync({sender.get(), receiver.get(), newcomer.get()}, w.want);
    }
}

// A bus holds its own: an instance moved to another bus takes that bus's.
TEST(LinkSync, an_instance_moved_to_another_bus_takes_that_buses_sync) {
    auto wait_sender = started(), moved = started();
    auto exact_sender = started();
    wait_sender->restore(state(1, 3, 0));
    exact_sender->restore(state(1, 4, 1));
    moved->restore(state(2, 4, 1));
    cycle({wait_sender.get(), exact_sender.get(), moved.get()});
    EXPECT_EQ(moved->display(row_t_sync), "EXACT");
    moved->set(row_bus, 3.0f / 7.0f);
    cycle({wait_sender.get(), exact_sender.get(), moved.get()});
    expect_one_sync({wait_sender.get(), moved.get()}, "WAIT");
    expect_one_sync({exact_sender.get()}, "EXACT");
}

// The user sets it on one instance: every other one on the bus follows,
// reports its new delay and tells the host that its row changed.
TEST(LinkSync, setting_it_on_one_instance_sets_it_on_the_whole_bus) {
    auto sender = started(), receiver = started(), other = started();
    sender->restore(state(1, 5, 0));
    receiver->restore(state(2, 5, 0));
    other->restore(state(2, 5, 0));
    cycle({sender.get(), receiver.get(), other.get()});
    expect_one_sync({sender.get(), receiver.get(), other.get()}, "WAIT");
    sender->clear_calls();
    receiver->set(row_t_sync, 1.0f);
    cycle({sender.get(), receiver.get(), other.get()});
    expect_one_sync({sender.get(), receiver.get(), other.get()}, "EXACT");
    EXPECT_TRUE(told(*sender, audioMasterIOChanged));
    EXPECT_TRUE(told_within_a_second(*sender, audioMasterAutomate, row_t_sync, {sender.get(), receiver.get(), other.get()}));

    // And back, by NRPN on another one.
    other->midi(0xB0, 99, 0);
    other->midi(0xB0, 98, row_t_sync);
    other->midi(0xB0, 6, 0);
    cycle({sender.get(), receiver.get(), other.get()});
    expect_one_sync({sender.get(), receiver.get(), other.get()}, "WAIT");
}

// The last instance to leave a bus takes its Link Sync along: the next
// project's first instance brings its own.
TEST(LinkSync, an_empty_bus_forgets_its_sync) {
    {
        auto sender = started();
        sender->restore(state(1, 6, 0));
        cycle({sender.get()});
    }
    auto receiver = started();
    receiver->restore(state(2, 6, 1));
    cycle({receiver.get()});
    EXPECT_EQ(receiver->display(row_t_sync), "EXACT");
}

// A state loaded while the host runs that gives the instance a delay is
// told to the host at once.
TEST(LinkSync, a_state_loaded_while_running_tells_the_host_of_its_new_delay) {
    auto sender = started(), receiver = started();
    sender->restore(state(1, 7, 1));
    cycle({sender.get(), receiver.get()});
    EXPECT_EQ(receiver->initial_delay(), 0);  // SELECT: not linked
    receiver->clear_calls();
    receiver->restore(state(2, 7, -1));
    EXPECT_EQ(receiver->initial_delay(), period);  // the bus's EXACT
    EXPECT_TRUE(told(*receiver, audioMasterIOChanged));
}

// Switched while playing, the audio fades out at the jump the new delay
// makes, stays silent while a host that compensates moves the track (two of
// its calls and 1024 frames), fades back in, and from then on is the render
// of the new delay exactly: no step anywhere larger than the signal's own.
TEST(LinkSync, switching_while_playing_fades_over_the_jump_and_loses_nothing_else) {
    const stereo_buffer program = sine_program(total, 1), silence(total);
    auto render = [&](bool switch_it) {
        test_plugin sender, receiver;
        sender.start(44100.0f, period);
        receiver.start(44100.0f, period);
        sender.restore(state(1, 0, 0));
        receiver.restore(state(2, 0, 0));
        host_track s{&sender, &silence, stereo_buffer()}, r{&receiver, &program, stereo_buffer()};
        // Two halves, switched between them.
        run_in_series({&s, &r}, period, total / 2);
        stereo_buffer first = r.out;
        if (switch_it) receiver.set(row_t_sync, 1.0f);
        stereo_buffer rest(total / 2);
        stereo_buffer scratch(period);
        for (int32_t pos = total / 2; pos < total; pos += period) {
            sender.process(silence.l.data() + pos, silence.r.data() + pos, scratch.l.data(), scratch.r.data(), period);
            receiver.process(program.l.data() + pos, program.r.data() + pos, rest.l.data() + pos - total / 2,
                             rest.r.data() + pos - total / 2, period);
        }
        stereo_buffer out(total);
        for (int32_t t = 0; t < total; ++t) {
            out.l[t] = t < total / 2 ? first.l[t] : rest.l[t - total / 2];
            out.r[t] = t < total / 2 ? first.r[t] : rest.r[t - total / 2];
        }
        return out;
    };
    const stereo_buffer steady = render(false), switched = render(true);
    const int32_t at = total / 2;
    const int32_t silent = 2 * period + 1024, back = at + 128 + silent + 128;
    float steady_step = 0.0f, switch_step = 0.0f;  // the largest sample-to-sample steps, away from and at the switch
    int32_t zeros = 0, longest_zeros = 0;
    for (int32_t t = 1; t < total; ++t) {
        const float step = std::max(std::fabs(switched.l[t] - switched.l[t - 1]), std::fabs(switched.r[t] - switched.r[t - 1]));
        float& largest = t >= at - period && t < back + period ? switch_step : steady_step;
        largest = std::max(largest, step);
        zeros = switched.l[t] == 0.0f && switched.r[t] == 0.0f ? zeros + 1 : 0;
        if (t > period) longest_zeros = std::max(longest_zeros, zeros);
    }
    EXPECT_LE(switch_step, 1.5f * steady_step) << "a click at the switch";
    EXPECT_LE(longest_zeros, silent + 1) << "silent while the host realigns (and the fade's last sample), and only then";
    // A sub-block fading out, the silence, one fading in, then the program one delay later, exactly.
    for (int32_t t = 0; t < total; ++t) {
        if (t < at) {
            ASSERT_EQ(switched.l[t], steady.l[t]) << t;
        } else if (t >= at + 128 && t < at + 128 + silent) {
            ASSERT_EQ(switched.l[t], 0.0f) << t;
        } else if (t >= back) {
            ASSERT_EQ(switched.l[t], steady.l[t - period]) << t;
        }
    }
}

// A host that declares blocks far longer than it calls with gets a delay
// longer than the silence of a switch: the audio comes back, with a fade,
// only once the delay holds what the switch to it started keeping.
TEST(LinkSync, a_switch_to_a_delay_longer_than_its_silence_fades_in_once_the_delay_is_filled) {
    constexpr int32_t declared = 32768, long_total = 96 * period, at = 24 * period;
    const stereo_buffer program = sine_program(long_total, 1), silence(long_total);
    auto render = [&](bool switch_it) {
        test_plugin sender, receiver;
        sender.start(44100.0f, declared);
        receiver.start(44100.0f, declared);
        sender.restore(state(1, 0, 0));
        receiver.restore(state(2, 0, 0));
        host_track s{&sender, &silence, stereo_buffer()}, r{&receiver, &program, stereo_buffer()};
        stereo_buffer out(long_total), scratch(period);
        for (int32_t pos = 0; pos < long_total; pos += period) {
            if (switch_it && pos == at) receiver.set(row_t_sync, 1.0f);
            sender.process(silence.l.data() + pos, silence.r.data() + pos, scratch.l.data(), scratch.r.data(), period);
            receiver.process(program.l.data() + pos, program.r.data() + pos, out.l.data() + pos, out.r.data() + pos,
                             period);
        }
        EXPECT_EQ(receiver.initial_delay(), switch_it ? declared : 0);
        return out;
    };
    const stereo_buffer steady = render(false), switched = render(true);
    // A sub-block fading out, silence until the line holds the delay, one fading in.
    const int32_t back = at + declared + 128;
    const step_peaks steps = largest_steps(switched.l, at, back + period);
    EXPECT_LE(steps.inside, 1.5f * steps.outside) << "a click at the switch or where the audio comes back";
    for (int32_t t = 0; t < long_total; ++t) {
        if (t < at) {
            ASSERT_EQ(switched.l[t], steady.l[t]) << t;
        } else if (t >= at + 128 && t < back - 128) {
            ASSERT_EQ(switched.l[t], 0.0f) << t;
        } else if (t >= back) {
            ASSERT_EQ(switched.l[t], steady.l[t - declared]) << t;
        }
    }
}

// A Link Sync set before any audio holds, whichever instance the host
// processes first and in whichever order it set the rows.
TEST(LinkSync, a_setting_made_before_the_first_call_holds) {
    for (bool sync_first : {false, true}) {
        SCOPED_TRACE(sync_first ? "Link Sync set before the mode" : "mode set before Link Sync");
        auto sender = started(), receiver = started();
        sender->set(row_bus, 1.0f);
        if (sync_first) sender->set(row_t_sync, 0.0f);
        sender->set(row_mode, sender_mode);
        if (!sync_first) sender->set(row_t_sync, 0.0f);
        receiver->set(row_bus, 1.0f);
        receiver->set(row_mode, receiver_mode);
        EXPECT_EQ(receiver->display(row_t_sync), "WAIT") << "before any call";
        for (int32_t c = 0; c < 3; ++c) cycle({receiver.get(), sender.get()});
        expect_one_sync({sender.get(), receiver.get()}, "WAIT");
    }
}

// A state that says Link Sync sets the bus's, alone on it or not: every
// member shows it at once and tells the host its delay.
TEST(LinkSync, a_loaded_state_that_says_it_sets_the_whole_bus) {
    auto alone = started();
    alone->restore(state(1, 3, 0));
    cycle({alone.get()});
    expect_one_sync({alone.get()}, "WAIT");
    alone->clear_calls();
    alone->restore(state(1, 3, 1));
    expect_one_sync({alone.get()}, "EXACT");
    EXPECT_TRUE(told(*alone, audioMasterIOChanged));
    alone.reset();

    auto sender = started(), receiver = started(), other = started();
    const std::vector<test_plugin*> bus{sender.get(), receiver.get(), other.get()};
    sender->restore(state(1, 4, 0));
    receiver->restore(state(2, 4, 0));
    other->restore(state(2, 4, 0));
    cycle(bus);
    expect_one_sync(bus, "WAIT");
    for (test_plugin* p : bus) p->clear_calls();
    other->restore(state(2, 4, 1));
    for (test_plugin* p : bus) EXPECT_EQ(p->display(row_t_sync), "EXACT") << "before their next call";
    cycle(bus);
    expect_one_sync(bus, "EXACT");
    for (test_plugin* p : bus) EXPECT_TRUE(told(*p, audioMasterIOChanged));
}
