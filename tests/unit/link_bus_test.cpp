#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "render/link_bus.h"

// The bus is process-wide and other tests' engines may be registered or hold
// slots: these tests release what they claim, restore what they change, and
// run their clock far from the real one so that real senders read as stale.

namespace {

constexpr int32_t frames = 128;
constexpr uint32_t sender_id = 0x5E4D;

// A clock driven by the test: returns `now`, then advances it by `step`.
// `on_call`, when set, runs on the given call (counting from 1) so that a
// "sender" can publish while a receiver waits.
struct driven_clock {
    uint32_t now = 0;
    uint32_t step = 0;
    int64_t calls = 0;
    int64_t hook_call = 0;
    void (*on_call)() = nullptr;
};
driven_clock g_clock;

uint32_t driven_now() {
    ++g_clock.calls;
    if (g_clock.on_call && g_clock.calls == g_clock.hook_call) g_clock.on_call();
    const uint32_t t = g_clock.now;
    g_clock.now += g_clock.step;
    return t;
}

struct block_data {
    float left[frames];
    float right[frames];
    // Distinct per sample and per channel, so a sum shows which blocks it holds.
    explicit block_data(float value) {
        for (int32_t j = 0; j < frames; ++j) {
            left[j] = value + j * 0.001f;
            right[j] = -2.0f * value;
        }
    }
};

class LinkBus : public ::testing::Test {
protected:
    const uint32_t base = monotonic_us() + 0x80000000u;  // half the clock away from real publishes
    link_clock_fn saved_clock = nullptr;
    std::vector<int32_t> claimed;
    uint32_t seen[link_bus_slots] = {};
    float out_l[200];
    float out_r[200];

    void SetUp() override {
        g_clock = driven_clock{};
        g_clock.now = base;
        saved_clock = link_set_clock(&driven_now);
    }
    void TearDown() override {
        for (int32_t index : claimed) link_release(index);
        link_set_clock(saved_clock);
    }
    int32_t claim() {
        const int32_t index = link_claim(sender_id);
        if (index >= 0) claimed.push_back(index);
        return index;
    }
    // A block of period `period`, sub-block `ordinal` (0: a period of one block).
    static void publish(int32_t index, int32_t bus, float value, int32_t n, uint32_t period, uint32_t now,
                        int32_t ordinal = 0, uint32_t span_us = 0) {
        const block_data b(value);
        link_publish(index, bus, b.left, b.right, n, link_block_tag{period, ordinal}, now, span_us);
    }
    // The same from another thread: a receiver waits only for senders that run elsewhere.
    static void publish_elsewhere(int32_t index, int32_t bus, float value, int32_t n, uint32_t period, uint32_t now,
                                  int32_t ordinal = 0) {
        std::thread([=] { publish(index, bus, value, n, period, now, ordinal); }).join();
    }
    link_stats collect(int32_t bus, uint32_t period, uint32_t now, uint32_t wait_us = 0, int32_t n = frames,
                       int32_t ordinal = 0) {
        for (int32_t j = 0; j < 200; ++j) out_l[j] = out_r[j] = 99.0f;  // shows what was written
        return link_collect(bus, seen, out_l, out_r, n, link_block_tag{period, ordinal}, now, wait_us);
    }
};

void expect_stats(const link_stats& s, int32_t senders, int32_t same, int32_t late, int32_t none, int32_t saved) {
    EXPECT_EQ(s.senders, senders);
    EXPECT_EQ(s.same, same);
    EXPECT_EQ(s.late, late);
    EXPECT_EQ(s.none, none);
    EXPECT_EQ(s.saved, saved);
}

}  // namespace

TEST_F(LinkBus, link_ids_start_at_1_and_skip_0_when_the_counter_wraps) {
    link_bus* bus = link_bus_state();
    const uint32_t saved_next = bus->next_id.load();
    const int32_t before = link_instances();

    bus->next_id.store(0);  // as at load
    EXPECT_EQ(link_register(), 1u);
    EXPECT_EQ(link_register(), 2u);
    bus->next_id.store(0xFFFFFFFFu);
    EXPECT_EQ(link_register(), 0xFFFFFFFFu);
    EXPECT_EQ(link_register(), 1u);
    EXPECT_EQ(link_register(), 2u);
    EXPECT_EQ(link_instances(), before + 5);
    for (int i = 0; i < 5; ++i) link_unregister();
    EXPECT_EQ(link_instances(), before);

    bus->next_id.store(saved_next);
}

TEST_F(LinkBus, unregistering_with_no_instance_left_keeps_the_count_at_zero) {
    link_bus* bus = link_bus_state();
    const uint32_t saved = bus->instances.exchange(0);
    link_unregister();
    EXPECT_EQ(link_instances(), 0);
    bus->instances.store(saved);
}

TEST_F(LinkBus, an_instance_joins_the_open_period_and_opens_the_next_once_it_has_rendered_it) {
    link_bus* bus = link_bus_state();
    const uint32_t saved = bus->periods[5].load();
    struct step {
        char who;         // 'a' or 'b': two instances on bus 5, 'c' on bus 5 after bus 6
        uint32_t period;  // the number it gets
    };
    bus->periods[5].store(0xFFFFFFFEu);
    link_period a{0, -1}, b{0, -1}, c{0, 6};
    const step steps[] = {
        {'a', 0xFFFFFFFEu},  // a first period joins whatever is open
        {'b', 0xFFFFFFFEu},  // so does b's
        {'a', 0xFFFFFFFFu},  // a has rendered the open one: its host moved on
        {'b', 0xFFFFFFFFu},  // b joins it
        {'b', 0},            // this time b is first; the count wraps
        {'a', 0},
        {'c', 0},            // coming from another bus, c joins
        {'a', 1},
    };
    for (const step& st : steps) {
        link_period* mine = st.who == 'a' ? &a : st.who == 'b' ? &b : &c;
        EXPECT_EQ(link_period_begin(5, mine), st.period) << st.who;
        EXPECT_EQ(mine->number, st.period);
        EXPECT_EQ(mine->bus, 5);
    }
    EXPECT_EQ(link_period_begin(5, nullptr), 0u);
    bus->periods[5].store(saved);
}

TEST_F(LinkBus, a_slot_counts_only_from_its_first_publish_until_its_release) {
    const int32_t i = claim();
    ASSERT_GE(i, 0);
    expect_stats(collect(3, base, base), 0, 0, 0, 0, 0);
    EXPECT_EQ(out_l[0], 0.0f);  // claimed but silent: not summed

    publish(i, 3, 1.0f, frames, base, base);
    expect_stats(collect(3, base, base), 1, 1, 0, 0, 0);
    EXPECT_EQ(seen[i], 1u);

    link_release(i);
    expect_stats(collect(3, base, base), 0, 0, 0, 0, 0);
    EXPECT_EQ(seen[i], 0u);  // a free slot's entry is reset for its next owner
    EXPECT_EQ(out_l[0], 0.0f);

    // Claiming again restarts the slot: nothing published yet.
    EXPECT_EQ(claim(), i);
    EXPECT_EQ(link_bus_state()->slots[i].seq.load(), 0u);
    expect_stats(collect(3, base, base), 0, 0, 0, 0, 0);
}

TEST_F(LinkBus, when_all_32_slots_are_taken_claims_fail_and_bad_indices_are_ignored) {
    while (claim() >= 0 && claimed.size() <= static_cast<size_t>(link_bus_slots)) {
    }
    ASSERT_FALSE(claimed.empty());
    EXPECT_EQ(link_claim(sender_id), -1);

    const block_data b(1.0f);
    for (int32_t bad : {-1, link_bus_slots, 1 << 30}) {
        link_publish(bad, 0, b.left, b.right, frames, link_block_tag{base, 0}, base, 0);
        link_release(bad);
    }
    EXPECT_EQ(link_claim(sender_id), -1);  // bad releases freed nothing

    const int32_t freed = claimed.back();
    link_release(freed);
    claimed.pop_back();
    EXPECT_EQ(claim(), freed);
}

TEST_F(LinkBus, id_zero_cannot_claim_a_slot) { EXPECT_EQ(link_claim(0), -1); }

TEST_F(LinkBus, the_clock_can_be_replaced_and_restored) {
    g_clock.now = 1234;
    EXPECT_EQ(link_now(), 1234u);
    EXPECT_EQ(link_set_clock(nullptr), &driven_now);  // null restores the monotonic clock
    EXPECT_EQ(link_set_clock(&driven_now), &monotonic_us);
    EXPECT_EQ(g_clock.calls, 1);
}

TEST_F(LinkBus, a_sender_is_live_up_to_100ms_either_side_of_the_receivers_clock_plus_its_burst) {
    struct row {
        int32_t age;  // receiver's now minus the sender's last publish
        uint32_t span_us;
        int32_t senders;
    };
    const row rows[] = {
        {0, 0, 1},
        {100000, 0, 1},
        {100001, 0, 0},
        {-1, 0, 1},  // published just after the receiver read its clock
        {-100000, 0, 1},
        {-100001, 0, 0},
        {285000, 185760, 1},  // a sender of 8192-frame periods pauses 186 ms between bursts
        {285761, 185760, 0},
    };
    const int32_t i = claim();
    ASSERT_GE(i, 0);
    for (const row& r : rows) {
        publish(i, 1, 1.0f, frames, base, base, 0, r.span_us);
        const link_stats s = collect(1, base, base + static_cast<uint32_t>(r.age));
        EXPECT_EQ(s.senders, r.senders) << "age " << r.age;
        EXPECT_EQ(out_l[0], r.senders ? 1.0f : 0.0f);
    }
    EXPECT_EQ(link_span_us(128), 0u);
    EXPECT_EQ(link_span_us(8192), 182857u);  // 8064 frames after the first block
}

TEST_F(LinkBus, classes_same_none_and_late_and_a_block_is_always_summed) {
    const int32_t i = claim();
    ASSERT_GE(i, 0);
    const uint32_t period = 40;
    publish(i, 2, 0.5f, frames, period, base);

    expect_stats(collect(2, period, base), 1, 1, 0, 0, 0);
    EXPECT_EQ(out_l[5], block_data(0.5f).left[5]);
    expect_stats(collect(2, period, base), 1, 0, 0, 1, 0);  // nothing new: counted none, summed again
    EXPECT_EQ(out_l[5], block_data(0.5f).left[5]);

    // A receiver a period ahead of its sender takes the sender's latest period.
    publish(i, 2, 0.25f, frames, period + 1, base + 2902);
    expect_stats(collect(2, period + 2, base + 2902), 1, 0, 1, 0, 0);
    EXPECT_EQ(out_l[5], block_data(0.25f).left[5]);
    EXPECT_EQ(out_r[5], -0.5f);
    EXPECT_EQ(g_clock.calls, 0);  // with no wait budget the clock is never read
}

// A sender's host buffer of 8 blocks arrives in one burst, and so does the receiver's.
TEST_F(LinkBus, each_sub_block_of_a_period_takes_the_senders_sub_block_of_that_period) {
    const int32_t i = claim();
    ASSERT_GE(i, 0);
    for (int32_t k = 0; k < 8; ++k) publish(i, 3, 1.0f + k, frames, 70, base, k);
    for (int32_t k = 0; k < 8; ++k) {
        expect_stats(collect(3, 70, base, 0, frames, k), 1, 1, 0, 0, 0);
        EXPECT_EQ(out_l[9], block_data(1.0f + k).left[9]) << k;
    }
    // A sender one period ahead still has the receiver's period in its ring.
    for (int32_t k = 0; k < 8; ++k) publish(i, 3, 20.0f + k, frames, 71, base, k);
    for (int32_t k = 0; k < 8; ++k) {
        collect(3, 70, base, 250, frames, k);
        EXPECT_EQ(out_l[0], 1.0f + k) << k;
    }
    EXPECT_EQ(g_clock.calls, 0);  // an exact block never waits
}

// The matching block is not there in time: the same sub-block of the
// sender's previous period stands in, never another sub-block of this one.
TEST_F(LinkBus, a_block_later_than_the_budget_falls_back_to_the_same_sub_block_of_the_period_before) {
    struct row {
        int32_t published;  // sub-blocks of period 81 the sender has published
        int32_t ordinal;    // the receiver's sub-block of period 81
        float expected;     // the block summed
        int32_t same;
    };
    const row rows[] = {
        {3, 1, 31.0f, 1},  // there: taken
        {3, 5, 15.0f, 0},  // not yet: period 80's sub-block 5
        {0, 5, 15.0f, 0},  // period 81 not begun
        {0, 7, 17.0f, 0},
        {3, 9, 17.0f, 0},  // period 80 was shorter: its last block
    };
    for (const row& r : rows) {
        const int32_t i = claim();
        ASSERT_GE(i, 0);
        for (int32_t k = 0; k < 8; ++k) publish(i, 4, 10.0f + k, frames, 80, base, k);
        for (int32_t k = 0; k < r.published; ++k) publish(i, 4, 30.0f + k, frames, 81, base, k);
        for (uint32_t& v : seen) v = 0;
        const link_stats s = collect(4, 81, base, 0, frames, r.ordinal);
        expect_stats(s, 1, r.same, 1 - r.same, 0, 0);
        EXPECT_EQ(out_l[0], r.expected) << r.published << " published, sub-block " << r.ordinal;
        link_release(i);
        claimed.pop_back();
    }
}

TEST_F(LinkBus, a_receiver_sums_the_live_senders_of_its_bus_only) {
    const int32_t a = claim();
    const int32_t b = claim();
    const int32_t other = claim();
    ASSERT_GE(other, 0);
    publish(a, 4, 1.0f, frames, base, base);
    publish(b, 4, 2.0f, frames, base, base);
    publish(other, 5, 8.0f, frames, base, base);

    const link_stats s = collect(4, base, base);
    expect_stats(s, 2, 2, 0, 0, 0);
    const block_data da(1.0f), db(2.0f);
    for (int32_t j = 0; j < frames; ++j) {
        ASSERT_EQ(out_l[j], da.left[j] + db.left[j]) << j;
        ASSERT_EQ(out_r[j], -6.0f) << j;
    }
}

TEST_F(LinkBus, a_short_block_fills_only_its_frames_of_the_sum) {
    const int32_t i = claim();
    ASSERT_GE(i, 0);
    publish(i, 6, 1.0f, 44, base, base);
    EXPECT_EQ(link_bus_state()->slots[i].frames[0].load(), 44);
    collect(6, base, base);
    EXPECT_EQ(out_l[43], block_data(1.0f).left[43]);
    for (int32_t j = 44; j < frames; ++j) ASSERT_EQ(out_l[j], 0.0f) << j;
    EXPECT_EQ(out_l[frames], 99.0f);
}

TEST_F(LinkBus, blocks_longer_than_128_frames_are_cut_to_128) {
    const int32_t i = claim();
    ASSERT_GE(i, 0);
    float big_l[300], big_r[300];
    for (int32_t j = 0; j < 300; ++j) big_l[j] = big_r[j] = 1.0f;
    link_publish(i, 7, big_l, big_r, 300, link_block_tag{base, 0}, base, 0);
    EXPECT_EQ(link_bus_state()->slots[i].frames[0].load(), 128);

    collect(7, base, base, 0, 200);
    EXPECT_EQ(out_l[127], 1.0f);
    EXPECT_EQ(out_l[128], 99.0f);  // a receiver asking for more gets 128 frames
    EXPECT_EQ(out_r[199], 99.0f);
}

TEST_F(LinkBus, bad_arguments_are_harmless) {
    const int32_t i = claim();
    ASSERT_GE(i, 0);
    const block_data b(1.0f);
    link_publish(i, 0, nullptr, b.right, frames, link_block_tag{base, 0}, base, 0);
    link_publish(i, 0, b.left, b.right, 0, link_block_tag{base, 0}, base, 0);
    link_publish(i, 0, b.left, b.right, -5, link_block_tag{base, 0}, base, 0);
    EXPECT_EQ(link_bus_state()->slots[i].seq.load(), 0u);  // none of them published

    publish(i, 0, 1.0f, frames, base, base);
    expect_stats(link_collect(0, nullptr, out_l, out_r, frames, link_block_tag{base, 0}, base, 0), 0, 0, 0, 0, 0);
    expect_stats(link_collect(0, seen, nullptr, out_r, frames, link_block_tag{base, 0}, base, 0), 0, 0, 0, 0, 0);
    // A negative count sums nothing but still takes the block.
    out_l[0] = 99.0f;
    expect_stats(link_collect(0, seen, out_l, out_r, -1, link_block_tag{base, 0}, base, 0), 1, 1, 0, 0, 0);
    EXPECT_EQ(out_l[0], 99.0f);
}

// While the receiver waits, the sender publishes the block of its period.
TEST_F(LinkBus, a_block_arriving_during_the_wait_counts_same_and_saved) {
    static int32_t slot;
    slot = claim();
    ASSERT_GE(slot, 0);
    publish_elsewhere(slot, 0, 1.0f, frames, 9, base);  // the previous period's block

    g_clock.step = 1;
    g_clock.hook_call = 3;
    g_clock.on_call = [] { publish(slot, 0, 5.0f, frames, 10, g_clock.now); };
    expect_stats(collect(0, 10, base, 250), 1, 1, 0, 0, 1);
    EXPECT_EQ(out_l[0], 5.0f);
    EXPECT_EQ(seen[slot], 2u);
}

TEST_F(LinkBus, the_wait_budget_is_shared_by_all_slots_of_a_collect) {
    const int32_t a = claim();
    const int32_t b = claim();
    ASSERT_GE(b, 0);
    publish_elsewhere(a, 0, 1.0f, frames, 9, base);
    publish_elsewhere(b, 0, 2.0f, frames, 9, base);

    g_clock.step = 10;
    expect_stats(collect(0, 10, base, 250), 2, 0, 2, 0, 0);
    // The first wait: start, 25 polls to reach 250 us, end. The second slot finds no budget left.
    EXPECT_EQ(g_clock.calls, 27);
    EXPECT_EQ(out_l[0], 3.0f);
}

TEST_F(LinkBus, a_stalled_clock_ends_the_wait_after_its_poll_limit) {
    const int32_t i = claim();
    ASSERT_GE(i, 0);
    publish_elsewhere(i, 0, 1.0f, frames, 9, base);
    g_clock.step = 0;
    expect_stats(collect(0, 10, base, 1000), 1, 0, 1, 0, 0);
    EXPECT_EQ(g_clock.calls, 2000001 + 2);
    EXPECT_EQ(out_l[0], 1.0f);
}

TEST_F(LinkBus, a_sender_in_its_first_period_gives_nothing_for_a_sub_block_it_has_not_reached) {
    const int32_t i = claim();
    ASSERT_GE(i, 0);
    for (int32_t k = 0; k < 3; ++k) publish(i, 2, 1.0f + k, frames, 50, base, k);
    expect_stats(collect(2, 50, base, 0, frames, 5), 1, 0, 1, 0, 0);
    EXPECT_EQ(out_l[0], 0.0f);
    expect_stats(collect(2, 50, base, 0, frames, 2), 1, 1, 0, 0, 0);
    EXPECT_EQ(out_l[0], 3.0f);
}

// A host that runs the receiver's track before the sender's on one thread:
// the sender cannot publish while the receiver spins, so it does not.
TEST_F(LinkBus, a_receiver_never_waits_for_a_sender_that_runs_on_its_own_thread) {
    const int32_t i = claim();
    ASSERT_GE(i, 0);
    publish(i, 0, 1.0f, frames, 9, base);
    g_clock.step = 1;
    expect_stats(collect(0, 10, base, 1000), 1, 0, 1, 0, 0);
    EXPECT_EQ(g_clock.calls, 0);
    EXPECT_EQ(out_l[0], 1.0f);  // the previous period's block
}

TEST_F(LinkBus, a_receiver_does_not_wait_for_a_period_its_sender_has_left_behind) {
    const int32_t i = claim();
    ASSERT_GE(i, 0);
    publish_elsewhere(i, 0, 1.0f, frames, 12, base);
    g_clock.step = 1;
    collect(0, 10, base, 1000, frames, 3);  // period 10 is gone from the ring
    EXPECT_EQ(g_clock.calls, 0);
    EXPECT_EQ(out_l[0], 1.0f);
}

// The sender gets `ahead` blocks further while the receiver holds seq 1:
// one short of a lap leaves the entry of block 1 provably untouched, a lap may not.
TEST_F(LinkBus, a_copy_overtaken_by_the_sender_is_dropped) {
    static int32_t slot;
    static int32_t ahead;
    for (int32_t n : {link_ring_blocks - 2, link_ring_blocks - 1}) {
        slot = claim();
        ASSERT_GE(slot, 0);
        ahead = n;
        publish_elsewhere(slot, 0, 1.0f, frames, 9, base);

        g_clock = driven_clock{};
        g_clock.now = base;
        g_clock.hook_call = 2;  // in the first poll, after seq was read
        g_clock.on_call = [] {
            // Blocks of a period ahead of the receiver's, so that it stops waiting.
            for (int32_t k = 0; k < ahead; ++k) publish(slot, 0, 2.0f + k, frames, 11, g_clock.now, k);
            g_clock.now += 1000;  // and the budget is gone
        };
        for (uint32_t& v : seen) v = 0;
        const link_stats s = collect(0, 10, base, 100);
        expect_stats(s, 1, 0, 1, 0, 0);  // still counted, whatever happened to the copy
        EXPECT_EQ(out_l[0], n == link_ring_blocks - 2 ? 1.0f : 0.0f) << "ahead " << n;
        EXPECT_EQ(seen[slot], 1u);

        link_release(slot);
        claimed.pop_back();
    }
}

// The slot changes hands while the receiver holds seq 1, and the new owner's
// first block brings seq back to 1: the copy may mix two owners' blocks.
TEST_F(LinkBus, a_copy_from_a_slot_that_changed_hands_is_dropped) {
    static int32_t slot;
    slot = claim();
    ASSERT_GE(slot, 0);
    publish_elsewhere(slot, 0, 1.0f, frames, 9, base);

    g_clock.hook_call = 2;
    g_clock.on_call = [] {
        link_release(slot);
        ASSERT_EQ(link_claim(sender_id), slot);
        publish(slot, 0, 9.0f, frames, 0, 0);
        g_clock.now += 1000;
    };
    const link_stats s = collect(0, 10, base, 100);
    expect_stats(s, 1, 0, 1, 0, 0);
    EXPECT_EQ(out_l[0], 0.0f);
    EXPECT_EQ(link_bus_state()->slots[slot].seq.load(), 1u);
}
