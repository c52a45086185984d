#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "link/link_bus.h"
#include "link/link_keys.h"
#include "link/link_sync.h"
#include "link/link_wait.h"

// The bus is process-wide and other tests' engines may hold slots on it:
// these tests claim on buses of their own, with keys far from any other
// test's, and release what they claim.

namespace {

constexpr int32_t test_bus = 5;
constexpr uint32_t sender_id = 0x5E4D;

// A frame's sample from its key, distinct per key and per sender.
int16_t sample_of(int64_t key, int32_t sender) { return static_cast<int16_t>((key % 251) + 300 * sender); }

std::vector<int16_t> frames_of(int64_t key, int32_t n, int32_t sender) {
    std::vector<int16_t> f(2 * static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) {
        f[2 * j] = sample_of(key + j, sender);
        f[2 * j + 1] = static_cast<int16_t>(-f[2 * j]);
    }
    return f;
}

float unit(int16_t s) { return static_cast<float>(s) / 32768.0f; }

uint64_t test_time = 0;
uint64_t test_clock() { return test_time; }

class LinkBus : public ::testing::Test {
protected:
    link_peer peers[link_bus_slots] = {};
    float out_l[block_frames];
    float out_r[block_frames];
    std::vector<int32_t> claimed;
    link_slot_mask waited = 0;  // slots the next collects count as waited for in vain
    bool racing = false;        // senders write meanwhile: collects of one call differ
    link_clock_fn saved_clock = nullptr;

    void SetUp() override {
        saved_clock = link_set_clock(test_clock);
        test_time = 1000000;
    }
    void TearDown() override {
        for (int32_t slot : claimed) link_release(slot);
        link_set_clock(saved_clock);
    }
    int32_t claim(uint32_t id = sender_id) {
        const int32_t slot = link_claim(id);
        EXPECT_GE(slot, 0);
        claimed.push_back(slot);
        return slot;
    }
    void publish(int32_t slot, int64_t key, int32_t n, int32_t sender = 0, int32_t bus = test_bus) {
        const std::vector<int16_t> f = frames_of(key, n, sender);
        link_publish(slot, bus, f.data(), n, key, link_now());
    }
    link_call call{link_no_key, 0, 0, link_no_key, 0, 0};
    // A host call of this receiver, after the one before: its senders classed.
    void begin(int64_t first, int32_t frames = block_frames, int64_t span = block_frames,
               int32_t bus = test_bus) {
        call = link_call{first, frames, frames, call.first, call.frames, span};
        link_decide(bus, peers, call, waited);
    }
    // Frames of the current call, by default its first ones: as an array of
    // keys, and as the run they are, which must take the same bits.
    link_stats collect(int64_t first, int32_t n = block_frames, int32_t bus = test_bus) {
        int64_t keys[block_frames];
        for (int32_t j = 0; j < n; ++j) keys[j] = first + j;
        float run_l[block_frames], run_r[block_frames];
        const link_stats r = link_collect_run(bus, peers, call, first, run_l, run_r, n, 0);
        const link_stats s = link_collect(bus, peers, call, keys, out_l, out_r, n, 0);
        if (racing) return s;
        EXPECT_EQ(std::memcmp(run_l, out_l, sizeof(float) * n), 0) << first;
        EXPECT_EQ(std::memcmp(run_r, out_r, sizeof(float) * n), 0) << first;
        EXPECT_EQ(r.senders, s.senders);
        EXPECT_EQ(r.same, s.same);
        EXPECT_EQ(r.late, s.late);
        EXPECT_EQ(r.none, s.none);
        EXPECT_EQ(r.heard_late, s.heard_late);
        return s;
    }
    // Both: a call of 128 frames from `first`, collected.
    link_stats receive(int64_t first, int64_t span = block_frames, int32_t bus = test_bus) {
        begin(first, block_frames, span, bus);
        return collect(first, block_frames, bus);
    }
    // The wait of a call of 128 frames from `first`, after one a period before it.
    link_wait_plan plan(int64_t first, uint32_t budget = 0) {
        return link_plan_wait(test_bus, peers, link_call{first, 128, 128, first - 128, 128, 128}, budget);
    }
};

}  // namespace

TEST_F(LinkBus, ids_are_never_zero_even_after_the_counter_wraps) {
    link_bus* bus = link_bus_state();
    const uint32_t saved = bus->next_id.load();
    bus->next_id.store(0xFFFFFFFFu);
    EXPECT_EQ(link_register(), 0xFFFFFFFFu);
    EXPECT_EQ(link_register(), 1u);
    link_unregister();
    link_unregister();
    bus->next_id.store(saved);
}

TEST_F(LinkBus, a_receiver_takes_each_frame_of_its_own_key_and_nothing_of_another) {
    const int32_t slot = claim();
    const int64_t key = 0x100000;
    publish(slot, key, 128);

    link_stats s = receive(key);
    EXPECT_EQ(s.senders, 1);
    EXPECT_EQ(s.same, 1);
    for (int32_t j = 0; j < 128; ++j) {
        ASSERT_EQ(out_l[j], unit(sample_of(key + j, 0))) << j;
        ASSERT_EQ(out_r[j], -out_l[j]) << j;
    }
    // Half of these keys are not published yet: those frames stay silent.
    s = collect(key + 64);
    EXPECT_EQ(s.late + s.none + s.same, 1);
    EXPECT_EQ(s.same, 0);
    for (int32_t j = 0; j < 64; ++j) EXPECT_EQ(out_l[j], unit(sample_of(key + 64 + j, 0)));
    for (int32_t j = 64; j < 128; ++j) EXPECT_EQ(out_l[j], 0.0f);
    // The key a ring further on lands on the same words but is not them.
    s = collect(key + link_ring_frames);
    EXPECT_EQ(s.same, 0);
    for (float v : out_l) EXPECT_EQ(v, 0.0f);
    // Without keys or peers nobody is heard, and the sums are silent, not what they held.
    int64_t keys[block_frames];
    for (int32_t j = 0; j < block_frames; ++j) keys[j] = key + j;
    for (bool no_keys : {true, false}) {
        for (int32_t j = 0; j < block_frames; ++j) out_l[j] = out_r[j] = 1.0f;
        s = link_collect(test_bus, no_keys ? peers : nullptr, call, no_keys ? nullptr : keys, out_l, out_r, block_frames, 0);
        EXPECT_EQ(s.senders, 0);
        for (int32_t j = 0; j < block_frames; ++j) ASSERT_EQ(out_l[j] + out_r[j], 0.0f) << j;
        // A run without a first key, or without peers, likewise.
        for (int32_t j = 0; j < block_frames; ++j) out_l[j] = out_r[j] = 1.0f;
        s = link_collect_run(test_bus, no_keys ? peers : nullptr, call, no_keys ? link_no_key : key, out_l, out_r,
                             block_frames, 0);
        EXPECT_EQ(s.senders, 0);
        for (int32_t j = 0; j < block_frames; ++j) ASSERT_EQ(out_l[j] + out_r[j], 0.0f) << j;
    }
}

// Runs are checked and summed four or eight frames at a time: words
// overwritten under another key among matching ones, runs cut by the ring's
// end, runs both senders hold whole and lengths that are no multiple of 4
// give what adding frame by frame, slot after slot, gives, bit for bit.
TEST_F(LinkBus, runs_of_mixed_words_sum_exactly_as_frame_by_frame) {
    const int32_t first = claim(), second = claim(sender_id + 1);
    const int32_t low = first < second ? first : second, high = first < second ? second : first;
    const int64_t base = 0xA00000 + link_ring_frames - 45;  // the ring's end 45 keys in
    publish(low, base, 128, 1);
    publish(high, base, 97, 2);  // ends before the receiver's last 31 keys
    // The same words a ring later, over 13 frames of the first run and one of the second.
    publish(low, base + link_ring_frames + 50, 13, 3);
    publish(high, base + link_ring_frames + 6, 1, 4);
    publish(low, base + 2 * link_ring_frames + 126, 2, 5);  // the last ring-later keys: head stays ahead
    // A sender's head in the key space ahead of the receiver: what it holds
    // of a key is what it published last at it.
    auto holds = [&](int32_t slot, int64_t key, int16_t* sample) {
        const int64_t d = key - base;
        if (slot == low) {
            if ((d >= 50 && d < 63) || d >= 126) return false;
            *sample = sample_of(key, 1);
            return true;
        }
        if (d == 6 || d >= 97) return false;
        *sample = sample_of(key, 2);
        return true;
    };
    const struct {
        int32_t from, n;
    } cases[] = {{0, 128}, {3, 125}, {1, 37}, {44, 2}, {60, 7}, {7, 38}, {64, 33}};  // the last two: both whole
    for (const auto& c : cases) {
        call = link_call{link_no_key, 0, 0, link_no_key, 0, 0};
        begin(base + c.from, c.n);
        const link_stats s = collect(base + c.from, c.n);
        EXPECT_EQ(s.senders, 2) << c.from;
        for (int32_t j = 0; j < c.n; ++j) {
            float l = 0.0f, r = 0.0f;
            for (int32_t slot : {low, high}) {
                int16_t v = 0;
                if (!holds(slot, base + c.from + j, &v)) continue;
                l += unit(v);
                r += unit(static_cast<int16_t>(-v));
            }
            uint32_t got[2], want[2];
            std::memcpy(&got[0], &out_l[j], 4);
            std::memcpy(&got[1], &out_r[j], 4);
            std::memcpy(&want[0], &l, 4);
            std::memcpy(&want[1], &r, 4);
            ASSERT_EQ(got[0], want[0]) << c.from << " + " << j;
            ASSERT_EQ(got[1], want[1]) << c.from << " + " << j;
        }
    }
}

// The transport starts: a sender's keys go from host periods to timeline
// positions while a receiver (delayed by EXACT, or buffered) still renders
// frames it keyed by period.
TEST_F(LinkBus, frames_of_host_periods_stay_found_after_the_sender_goes_on_to_the_timeline) {
    const int32_t slot = claim();
    const int64_t period = link_period_space + 0x10000;
    publish(slot, period, 128);
    publish(slot, 0, 1024);  // the first call with the transport playing
    EXPECT_EQ(receive(period).same, 1);
    EXPECT_EQ(out_l[3], unit(sample_of(period + 3, 0)));
    EXPECT_EQ(receive(0).same, 1);
    // A buffered receiver's sub-block of both: frames left over from the last
    // period call, then the first positions.
    int64_t keys[block_frames];
    for (int32_t j = 0; j < block_frames; ++j) keys[j] = j < 40 ? period + 88 + j : j - 40;
    const link_stats s = link_collect(test_bus, peers, call, keys, out_l, out_r, block_frames, 0);
    EXPECT_EQ(s.same, 1);
    EXPECT_EQ(out_l[10], unit(sample_of(period + 98, 0)));
    EXPECT_EQ(out_l[50], unit(sample_of(10, 0)));
}

// Heard: on its bus, having given the receiver's frames or those of the
// period before them; how far its keys lie from the receiver's is no matter.
TEST_F(LinkBus, a_sender_is_counted_only_on_its_bus_when_it_gave_the_receivers_period_or_the_one_before) {
    const int32_t slot = claim();
    const int64_t key = 0x200000;
    publish(slot, key, 128);
    const struct {
        int64_t first;
        int32_t bus;
        int32_t senders;
    } cases[] = {
        {key, test_bus, 1},
        {key + 128, test_bus, 1},                   // the period after it
        {key, test_bus + 1, 0},                     // another bus
        {key + 256, test_bus, 0},                   // gave nothing of the period before
        {key + 2 * link_ring_frames, test_bus, 0},  // long gone
        {key - 2 * link_ring_frames, test_bus, 1},  // far ahead of the receiver (which hears none of it)
        {link_period_space + key, test_bus, 0},     // the other key space
    };
    for (const auto& c : cases) {
        call = link_call{link_no_key, 0, 0, link_no_key, 0, 0};
        EXPECT_EQ(receive(c.first, 128, c.bus).senders, c.senders) << c.first;
    }
}

TEST_F(LinkBus, a_slot_claimed_anew_never_gives_its_last_owners_frames) {
    const int32_t slot = claim();
    const int64_t key = 0x300000;
    publish(slot, key, 128);
    link_release(slot);
    claimed.clear();
    const int32_t again = claim(sender_id + 1);
    EXPECT_EQ(receive(key).senders, 0);  // claimed, nothing published yet
    publish(again, key + 128, 128, 1);
    const link_stats s = receive(key);  // the old owner's keys
    EXPECT_EQ(s.same, 0);
    for (float v : out_l) EXPECT_EQ(v, 0.0f);
}

// Where a sender has not reached a receiver's call, the receiver hears its
// frames one period earlier only from a sender that runs after it; one that
// ran before and stopped is silent from its first missing call on.
TEST_F(LinkBus, the_period_earlier_frame_stands_in_only_for_a_sender_that_runs_after_the_receiver) {
    const int32_t slot = claim();
    const int64_t p = 0x400000;
    publish(slot, p, 128);  // the sender's previous period

    // New to this receiver: it may run after it, so its previous period stands in.
    link_stats s = receive(p + 128);
    EXPECT_EQ(s.late, 1);
    EXPECT_EQ(out_l[5], unit(sample_of(p + 5, 0)));

    // It ran before the receiver: exact.
    publish(slot, p + 128, 128);
    s = receive(p + 128);
    EXPECT_EQ(s.same, 1);

    // Then it stops: it gave the call before, but has published nothing since:
    // it was not processed, and is silent.
    s = receive(p + 256);
    EXPECT_EQ(s.none, 1);
    for (float v : out_l) EXPECT_EQ(v, 0.0f);
    // Nothing of the call before either: not heard at all.
    s = receive(p + 384);
    EXPECT_EQ(s.senders, 0);
    for (float v : out_l) EXPECT_EQ(v, 0.0f);
    // Unless it was waited for in vain: then it is taken to run late, on another thread.
    call = link_call{p + 128, 128, 128, link_no_key, 0, 0};
    waited = 1u << slot;
    s = receive(p + 256);
    EXPECT_EQ(s.late, 1);
    EXPECT_EQ(out_l[5], unit(sample_of(p + 128 + 5, 0)));
    waited = 0;

    // Back, running after the receiver from now on: what it gave since the
    // receiver's call before stands in, one period late.
    receive(p + 512);
    publish(slot, p + 256, 384);
    s = receive(p + 640);
    EXPECT_EQ(s.late, 1);
    EXPECT_EQ(out_l[5], unit(sample_of(p + 512 + 5, 0)));
}

// A late sender is heard from the frames it gave before the receiver's call,
// whatever their keys: across a jump, or at another speed.
TEST_F(LinkBus, a_late_sender_is_heard_from_the_frames_it_gave_before_whatever_their_keys) {
    const int32_t slot = claim();
    const int64_t p = 0x480000;
    publish(slot, p - 400, 100);  // an older run
    publish(slot, p, 100);        // the loop's end ...
    publish(slot, p - 5000, 28);  // ... and its start
    begin(p - 4972);              // the receiver runs first: the sender will give these
    link_stats s = collect(p - 4972);
    EXPECT_EQ(s.late, 1);
    for (int32_t j = 0; j < 100; ++j) ASSERT_EQ(out_l[j], unit(sample_of(p + j, 0))) << j;
    for (int32_t j = 100; j < 128; ++j) ASSERT_EQ(out_l[j], unit(sample_of(p - 5000 + j - 100, 0))) << j;

    // Twice the speed: each call's keys 256 on from the last's.
    const int64_t q = 0x4A0000;
    publish(slot, q, 128);
    begin(q + 256);
    collect(q + 256);
    for (int32_t j = 0; j < 128; ++j) ASSERT_EQ(out_l[j], unit(sample_of(q + j, 0))) << j;
    // Half the speed: 64 on, overlapping the last call.
    publish(slot, q + 256, 128);
    begin(q + 320);
    collect(q + 320);
    for (int32_t j = 0; j < 128; ++j) ASSERT_EQ(out_l[j], unit(sample_of(q + 256 + j, 0))) << j;
}

// A buffered receiver's sub-block runs from the end of its call before into
// this one. Where that call ended as this one began, its keys lie at the
// offsets before this call's; where the host jumped in between, the frames
// of the call before are heard at their own offsets before the jump.
TEST_F(LinkBus, a_late_sender_is_heard_across_a_buffered_receivers_two_calls) {
    const int32_t slot = claim();
    const int64_t a = 0xB00000, s = a - 400;  // the sender's run ends before the receiver's call
    publish(slot, s, 512);
    // Heard one period (128) late: offset `at` of the call hears key s + 384 + at.
    const struct {
        int32_t prev_frames;
        int32_t before;        // of the sub-block's frames, those of the call before ...
        int64_t shift_before;  // ... hear s + shift + j, the others s + 316 + j
    } cases[] = {{100, 68, 316}, {80, 48, 336}, {64, 32, 352}};
    for (const auto& c : cases) {
        for (link_peer& p : peers) p = link_peer{};
        call = link_call{a + 100, 128, 128, a, c.prev_frames, 128};
        link_decide(test_bus, peers, call, 0);
        const link_stats st = collect(a + 32);
        EXPECT_EQ(st.late, 1) << c.prev_frames;
        for (int32_t j = 0; j < block_frames; ++j) {
            const int64_t heard = s + (j < c.before ? c.shift_before : 316) + j;
            ASSERT_EQ(out_l[j], unit(sample_of(heard, 0))) << c.prev_frames << ": " << j;
        }
    }
}

// Decided once per call: a late sender that lands while the receiver renders
// stays late for the rest of the call, and is on time from the next one on.
TEST_F(LinkBus, a_late_sender_landing_inside_a_call_stays_late_for_all_of_it) {
    const int32_t slot = claim();
    const int64_t p = 0x4C0000;
    publish(slot, p, 256);
    begin(p + 256, 256, 256);
    EXPECT_EQ(collect(p + 256).late, 1);
    publish(slot, p + 256, 256);  // lands
    EXPECT_EQ(collect(p + 384).late, 1);
    EXPECT_EQ(out_l[5], unit(sample_of(p + 128 + 5, 0)));
    begin(p + 256, 256, 256);
    EXPECT_EQ(collect(p + 384).same, 1);
}

// Every jump back of the timeline starts a pass, agreed by whichever
// instance sees it first; the frames of an earlier pass are not found.
TEST_F(LinkBus, a_jump_back_starts_a_pass_that_every_instance_joins_in_any_order) {
    const int32_t bus = 4;
    link_pass a{0, -1, 0, 0}, b{0, -1, 0, 0}, late{0, -1, 0, 0};
    const int64_t k0 = link_timeline_begin(bus, &a, 10000, 128);
    EXPECT_EQ(link_timeline_begin(bus, &b, 10000, 128), k0);
    EXPECT_EQ(link_timeline_begin(bus, &late, 10000, 128), k0);
    // On at any speed, overlapping (half) or leaving gaps (twice): one pass.
    EXPECT_EQ(link_timeline_begin(bus, &a, 10512, 128), k0 + 512);
    EXPECT_EQ(link_timeline_begin(bus, &b, 10512, 128), k0 + 512);
    EXPECT_EQ(link_timeline_begin(bus, &a, 14000, 128), k0 + 4000);
    EXPECT_EQ(link_timeline_begin(bus, &b, 14000, 128), k0 + 4000);
    // Back to the loop start: one new pass, in either order.
    const int64_t k1 = link_timeline_begin(bus, &b, 10000, 128);
    EXPECT_NE(k1, k0);
    EXPECT_EQ(link_timeline_begin(bus, &a, 10000, 128), k1);
    EXPECT_GT(link_distance(k1, k0 + 4000), 0);  // later, though its position is earlier
    // A loop one call long: every call back at its start is a new pass.
    const int64_t k2 = link_timeline_begin(bus, &a, 10000, 128);
    EXPECT_EQ(link_timeline_begin(bus, &b, 10000, 128), k2);
    EXPECT_NE(k2, k1);
    // An instance that missed passes joins the current one.
    EXPECT_EQ(link_timeline_begin(bus, &late, 10100, 128), k2 + 100);

    const int32_t slot = claim();
    publish(slot, k0, 128);
    publish(slot, k2, 64);  // bypassed in the middle of the pass before
    EXPECT_EQ(receive(k2).late + receive(k2).same + receive(k2).none, 1);
    for (int32_t j = 64; j < 128; ++j) EXPECT_EQ(out_l[j], 0.0f) << j;
    // Distances wrap with the passes.
    const int64_t top = (int64_t(511) << link_pass_shift) + link_position_limit;
    EXPECT_EQ(link_distance(link_position_limit + 5, top), (int64_t(1) << link_pass_shift) + 5);
}

TEST_F(LinkBus, host_periods_follow_one_another_in_keys_and_numbers) {
    link_period a{0, -1, 0, 0, 0, 0}, b{0, -1, 0, 0, 0, 0};
    const int32_t bus = 7;
    const int64_t first = link_period_begin(bus, &a, 300);
    EXPECT_EQ(link_period_begin(bus, &b, 300), first);  // b joins the period a opened
    EXPECT_EQ(a.span, 0u);
    // The next host cycle, in either order: the keys go on after 300 frames.
    EXPECT_EQ(link_period_begin(bus, &b, 100), first + 300);
    EXPECT_EQ(link_period_begin(bus, &a, 100), first + 300);
    EXPECT_EQ(a.span, 300u);
    EXPECT_EQ(link_period_begin(bus, &a, 100), first + 400);
    EXPECT_EQ(link_period_begin(bus, &b, 100), first + 400);
    EXPECT_EQ(a.number, b.number);
}

// A receiver new to a bus opens a period its sender has not reached when it
// runs first; if its sender turns out to have run just before it, in the same
// host cycle, it takes the sender's period and keeps step from then on.
TEST_F(LinkBus, a_receiver_a_period_ahead_of_a_sender_of_this_cycle_falls_in_step) {
    const int32_t bus = 6;
    const int32_t slot = claim();
    link_period sender{0, -1, 0, 0, 0, 0}, receiver{0, -1, 0, 0, 0, 0};
    const uint32_t period_us = 23220;  // 1024 frames
    for (int32_t cycle = 0; cycle < 3; ++cycle) {
        test_time += period_us;
        const int64_t key = link_period_begin(bus, &sender, 1024);
        publish(slot, key, 1024, 0, bus);
    }
    link_note_joined(slot, 1);  // as a sender new to the numbering
    // The receiver joins after the sender in a cycle: it joined the sender's
    // period, so nothing to mend.
    test_time += 100;
    const int64_t joined = link_period_begin(bus, &receiver, 1024);
    EXPECT_EQ(link_period_realign(bus, &receiver, link_now(), period_us), joined);

    // Had it joined a period ahead, it steps back to the sender's.
    link_period ahead = receiver;
    ahead.number += 1;
    ahead.base += 1024;
    EXPECT_EQ(link_period_realign(bus, &ahead, link_now(), period_us), joined);
    // A sender that published a whole cycle ago runs after the receiver: left alone.
    ahead = receiver;
    ahead.number += 1;
    ahead.base += 1024;
    test_time += period_us;
    EXPECT_EQ(link_period_realign(bus, &ahead, link_now(), period_us), joined + 1024);

    // After a call of its own: published nearer its end than this call, the
    // sender ran after it in the cycle before; nearer this call, in this one.
    const uint64_t at = link_bus_state()->slots[slot].published_at.load();
    const struct {
        uint64_t ended, now;
        int32_t joined;
        int64_t key;
    } cases[] = {
        {at - 100, at + 20000, 1, joined + 1024},
        {at - 20000, at + 100, 1, joined},
        {at + 100, at + 20000, 1, joined + 1024},  // before the receiver's call ended
        {at - 20000, at + 100, 0, joined + 1024},  // it keeps its own numbering: never moves a receiver
    };
    for (const auto& c : cases) {
        link_note_joined(slot, c.joined);
        ahead = receiver;
        ahead.number += 1;
        ahead.base += 1024;
        ahead.ended_us = c.ended;
        EXPECT_EQ(link_period_realign(bus, &ahead, c.now, period_us), c.key) << c.ended - at;
    }
}

TEST_F(LinkBus, a_receiver_waits_only_for_senders_that_can_still_come) {
    const int32_t slot = claim();
    const int64_t p = 0x500000;
    publish(slot, p, 128);  // ran in the previous period, from this thread
    link_bus* bus = link_bus_state();

    // Already there, or a budget of 0: no wait.
    EXPECT_EQ(plan(p, 250).slots, 0u);
    EXPECT_EQ(plan(p + 128, 0).slots, 0u);
    // Not there yet, but it has only ever run on this receiver's thread: it
    // cannot come while the receiver spins (one thread, or queued behind it).
    EXPECT_EQ(plan(p + 128, 250).slots, 0u);
    // Seen on another thread: a pool, where it may be running now.
    bus->slots[slot].publisher.store(1);
    EXPECT_EQ(plan(p + 128, 250).slots, 1u << slot);
    // And still so when a worker of this thread ran it last.
    publish(slot, p + 128, 128);
    EXPECT_EQ(plan(p + 256, 250).slots, 1u << slot);
    // Not processed in the previous period: bypassed or gone.
    EXPECT_EQ(plan(p + 512, 250).slots, 0u);

    // Two waits in vain: a few calls without waiting, in which it counts as
    // late (heard a period late where it lacks frames), then another try.
    const link_wait_plan vain = plan(p + 256, 250);
    link_note_wait(peers, vain, 0);
    link_note_wait(peers, vain, 0);
    int32_t skipped = 0;
    for (link_wait_plan next = plan(p + 256, 250); next.slots == 0 && skipped < 100; next = plan(p + 256, 250)) {
        EXPECT_EQ(next.lagging, 1u << slot);
        ++skipped;
    }
    EXPECT_EQ(skipped, 7);
}

TEST_F(LinkBus, a_wait_ends_when_the_sender_arrives_or_the_budget_is_spent) {
    link_set_clock(saved_clock);  // real time: a thread publishes meanwhile
    const int32_t slot = claim();
    const int64_t p = 0x600000;
    publish(slot, p, 128);
    link_bus_state()->slots[slot].publisher.store(1);
    const link_wait_plan w = plan(p + 128, 1000000);
    ASSERT_EQ(w.slots, 1u << slot);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        publish(slot, p + 128, 128);
    });
    EXPECT_EQ(link_wait(w), 1u << slot);
    late.join();
    // Nobody comes: the budget ends the wait with nothing.
    link_wait_plan none = w;
    none.target = p + 1024;
    none.budget_us = 2000;
    EXPECT_EQ(link_wait(none), 0u);
}

// Two senders write consecutive keys while a receiver reads recent ones on
// another thread: every frame it hears is some sum of whole frames of the
// very key it asked for, never a torn or foreign one.
TEST_F(LinkBus, frames_read_while_senders_write_are_whole_frames_of_their_key) {
    link_set_clock(saved_clock);
    racing = true;
    const int32_t slots[2] = {claim(), claim(sender_id + 1)};
    const int64_t start = 0x700000;
    std::atomic<int64_t> written{start};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        int64_t key = start;
        while (!stop.load()) {
            for (int32_t s = 0; s < 2; ++s) publish(slots[s], key, 100, s);
            key += 100;
            written.store(key);
            if (key - start > 40 * link_ring_frames) key = start;  // and a jump back, as a loop
        }
    });
    int64_t checked = 0;
    for (int32_t round = 0; round < 20000; ++round) {
        const int64_t first = written.load() - 200 + round % 150;
        receive(first, 0);
        for (int32_t j = 0; j < block_frames; ++j) {
            const int64_t key = first + j;
            const float a = unit(sample_of(key, 0)), b = unit(sample_of(key, 1));
            const float v = out_l[j];
            ASSERT_TRUE(v == 0.0f || v == a || v == b || v == a + b) << key << ": " << v;
            ASSERT_EQ(out_r[j], -v);
            checked += v != 0.0f;
        }
    }
    stop.store(true);
    writer.join();
    EXPECT_GT(checked, 0);
}

// A bus area of a test's own, as a shared segment is: zero at first.
struct own_area {
    std::unique_ptr<link_bus> bus = std::make_unique<link_bus>();
};

// A process that died holding a slot never releases it: once all slots are
// taken, one silent for link_stale_us goes to a new sender, and its old
// owner sees that it lost it.
TEST_F(LinkBus, a_slot_silent_for_long_is_taken_over_when_none_is_free) {
    own_area a;
    for (uint32_t id = 1; id <= link_bus_slots; ++id) ASSERT_EQ(link_claim(id, a.bus.get()), static_cast<int32_t>(id - 1));
    const uint64_t claimed_at = test_time;
    test_time = claimed_at + 1000000;
    EXPECT_EQ(link_claim(99, a.bus.get()), -1);  // all live
    const std::vector<int16_t> f = frames_of(0, 16, 0);
    for (int32_t slot = 1; slot < link_bus_slots; ++slot) link_publish(slot, test_bus, f.data(), 16, 0, test_time, link_no_key, a.bus.get());
    test_time = claimed_at + link_stale_us + 1;
    const int32_t taken = link_claim(99, a.bus.get());
    EXPECT_EQ(taken, 0);  // the one that never published since its claim
    EXPECT_TRUE(link_owns(0, 99, a.bus.get()));
    EXPECT_FALSE(link_owns(0, 1, a.bus.get()));
    EXPECT_EQ(link_claim(100, a.bus.get()), -1);  // the others published 9 s ago

    // The old owner, back from its silence, publishes once more before it
    // sees the loss: nothing of it reaches the slot its successor holds.
    const link_slot& slot = a.bus->slots[0];
    const uint64_t word = slot.words[0][5].load();
    link_publish(0, test_bus, f.data(), 16, 0, test_time, link_no_key, a.bus.get(), 1);
    EXPECT_EQ(slot.publishes.load(), 0u);
    EXPECT_EQ(slot.heads[0].load(), link_no_key);
    EXPECT_EQ(slot.words[0][5].load(), word);
    link_publish(0, test_bus, f.data(), 16, 0, test_time, link_no_key, a.bus.get(), 99);
    EXPECT_EQ(slot.publishes.load(), 1u);  // its successor's own publish lands
}

// Whatever another program or a dying process left in a shared area, every
// operation stays within its bounds and gives a defined result.
TEST_F(LinkBus, garbage_in_a_shared_area_gives_defined_results) {
    own_area a;
    for (uint8_t fill : {0x00, 0x5A, 0xA5, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(fill));
        std::memset(static_cast<void*>(a.bus.get()), fill, sizeof(link_bus));
        for (int32_t bus = 0; bus < link_bus_count; ++bus) {
            const link_bus_settings held = link_sync_agree(bus, link_bus_settings{1, 0}, 0, a.bus.get());
            EXPECT_TRUE(held.sync == 0 || held.sync == 1) << held.sync;
            EXPECT_TRUE(held.lookahead >= 0 && held.lookahead <= link_max_lookahead) << held.lookahead;
        }
        link_pass pass{0, -1, 0, 0};
        link_period period{0, -1, 0, 0, 0, 0};
        const int64_t first = link_timeline_begin(test_bus, &pass, 44100, 128, a.bus.get());
        link_period_begin(test_bus, &period, 1024, a.bus.get());
        link_period_realign(test_bus, &period, test_time, 23219, a.bus.get());
        const link_call c{first, 128, 128, first - 128, 128, 128};
        link_peer mine[link_bus_slots] = {};
        link_wait_plan plan = link_plan_wait(test_bus, mine, c, 250, a.bus.get());
        plan.budget_us = 250;
        test_time += 1;
        link_wait(plan);  // bounded by its polls however the clock stands
        link_decide(test_bus, mine, c, ~0u, a.bus.get());
        int64_t keys[block_frames];
        for (int32_t j = 0; j < block_frames; ++j) keys[j] = first + j;
        for (bool run : {false, true}) {
            const link_stats s =
                run ? link_collect_run(test_bus, mine, c, first, out_l, out_r, block_frames, 0, a.bus.get())
                    : link_collect(test_bus, mine, c, keys, out_l, out_r, block_frames, 0, a.bus.get());
            EXPECT_LE(s.senders, link_bus_slots);
            for (int32_t j = 0; j < block_frames; ++j) {
                EXPECT_TRUE(std::isfinite(out_l[j]) && std::fabs(out_l[j]) <= link_bus_slots) << j;
            }
        }
        const int32_t slot = link_claim(7, a.bus.get());
        const std::vector<int16_t> f = frames_of(first, 128, 0);
        link_publish(slot, test_bus, f.data(), 128, first, test_time, first, a.bus.get());
        link_release(slot, a.bus.get());
    }
}

// A sender refused a slot marks its bus for a second: its receivers say
// senders are missing, and stop once no sender has been refused that long.
TEST_F(LinkBus, a_refused_claim_marks_its_bus_for_a_second) {
    const int32_t bus = 5;
    EXPECT_FALSE(link_refused_lately(bus, 5000000));
    link_note_refused(bus, 5000000);
    EXPECT_TRUE(link_refused_lately(bus, 5000000 + link_refused_us - 1));
    EXPECT_FALSE(link_refused_lately(bus, 5000000 + link_refused_us));
    EXPECT_FALSE(link_refused_lately(bus - 1, 5000000));
    link_note_refused(-1, 1);  // no bus: ignored
    link_note_refused(link_bus_count, 1);
    EXPECT_FALSE(link_refused_lately(link_bus_count, 1));
    link_bus_state()->refused_at[bus].store(0);
}
