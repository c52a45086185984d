#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cycle_gate.h"
#include "render/link_bus.h"

// Senders, a sender that keeps claiming and releasing its slot, and receivers
// run at once on the real clock. Every sender writes its own base-16 digit
// into every sample, so a receiver can take any sum apart and check that it
// holds one whole block per sender: one digit for all its frames, the frame
// count that digit was published with, and the right channel twice the left.

namespace {

constexpr int32_t test_bus = 3;
constexpr int32_t other_bus = 6;
constexpr int32_t steady_senders = 4;           // digits 0 .. 3
constexpr int32_t churn_digit = steady_senders;  // digit 4
constexpr int32_t other_digit = 5;               // on other_bus: must never show
constexpr int32_t frames = link_block_frames;

int32_t digit_of(uint32_t block) { return static_cast<int32_t>(block % 15) + 1; }
int32_t length_of(int32_t digit) { return digit % 2 ? 44 : frames; }
constexpr uint32_t final_period = 0xF1AA1u;  // the last blocks' period, for the quiet check

struct block_data {
    float left[frames] = {};
    float right[frames] = {};
    int32_t n = 0;
    block_data(int32_t position, int32_t digit) : n(length_of(digit)) {
        const float v = static_cast<float>(digit) * std::pow(16.0f, static_cast<float>(position));
        for (int32_t j = 0; j < n; ++j) {
            left[j] = v;
            right[j] = 2.0f * v;
        }
    }
};

struct run_state {
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> final_time{0};
    std::atomic<int32_t> registered{0};
    std::atomic<int64_t> published{0};
    std::atomic<int64_t> collected{0};
};

struct sender_result {
    int64_t blocks = 0;
    int32_t slot = -1;
    int32_t final_digit = 0;
};

// Every block is a host period of one sub-block, free-running against the receivers'.
void publish_digit(int32_t slot, int32_t bus, int32_t position, uint32_t block, link_period* period) {
    const block_data b(position, digit_of(block));
    const uint32_t now = link_now();
    const link_block_tag tag{link_period_begin(bus, period), 0};
    link_publish(slot, bus, b.left, b.right, b.n, tag, now, 0);
}

void steady_sender(run_state* run, int32_t position, int32_t bus, sender_result* out) {
    const uint32_t id = link_register();
    run->registered.fetch_add(1);
    out->slot = link_claim(id);
    if (out->slot < 0) return;
    uint32_t block = 0;
    link_period period{0, -1};
    while (!run->stop.load(std::memory_order_relaxed)) {
        publish_digit(out->slot, bus, position, block++, &period);
        ++out->blocks;
        run->published.fetch_add(1, std::memory_order_relaxed);
    }
    // One last block at an agreed time, for the quiet check after the run.
    out->final_digit = digit_of(block);
    const block_data b(position, out->final_digit);
    const uint32_t t = run->final_time.load();
    link_publish(out->slot, bus, b.left, b.right, b.n, link_block_tag{final_period, 0}, t, 0);
}

void churn_sender(run_state* run, sender_result* out) {
    const uint32_t id = link_register();
    run->registered.fetch_add(1);
    uint32_t block = 0;
    link_period period{0, -1};
    while (!run->stop.load(std::memory_order_relaxed)) {
        const int32_t slot = link_claim(id);
        if (slot < 0) continue;
        for (int k = 0; k < 3; ++k) publish_digit(slot, test_bus, churn_digit, block++, &period);
        link_release(slot);
        ++out->blocks;
    }
}

struct receiver_result {
    int64_t collects = 0;
    int64_t summed = 0;  // collects whose sum held at least one block
    int64_t same = 0, late = 0, none = 0, saved = 0;
    int64_t violations = 0;
    std::string first_violation;
};

// Checks one collect; returns a description of what is wrong, or "".
std::string check_collect(const link_stats& s, const float* out_l, const float* out_r) {
    std::ostringstream why;
    if (s.senders != s.same + s.late + s.none) why << "classes do not add up; ";
    if (s.saved < 0 || s.saved > s.same) why << "saved outside same; ";
    if (s.senders > steady_senders + 1) why << "senders " << s.senders << "; ";
    int32_t digit0[8] = {};
    for (int32_t j = 0; j < frames; ++j) {
        const float v = out_l[j];
        if (!(v >= 0.0f && v < 1048576.0f) || v != std::floor(v)) {
            why << "frame " << j << " holds " << v << "; ";
            break;
        }
        if (out_r[j] != 2.0f * v) {
            why << "right differs at frame " << j << "; ";
            break;
        }
        uint32_t rest = static_cast<uint32_t>(v);
        for (int32_t p = 0; p < 6; ++p, rest /= 16) {
            const int32_t d = static_cast<int32_t>(rest % 16);
            if (j == 0) digit0[p] = d;
            const int32_t expected = (digit0[p] != 0 && j < length_of(digit0[p])) ? digit0[p] : 0;
            if (d != expected) {
                why << "digit " << p << " is " << d << " at frame " << j << ", block of " << digit0[p] << "; ";
                j = frames;
                break;
            }
        }
    }
    if (digit0[other_digit] != 0) why << "a sender of another bus was summed; ";
    int32_t present = 0;
    for (int32_t p = 0; p < 6; ++p) present += digit0[p] != 0;
    if (present > s.senders) why << present << " blocks from " << s.senders << " senders; ";
    return why.str();
}

void receiver(run_state* run, uint32_t wait_us, receiver_result* out) {
    uint32_t seen[link_bus_slots] = {};
    float out_l[frames], out_r[frames];
    link_period period{0, -1};
    while (!run->stop.load(std::memory_order_relaxed)) {
        const uint32_t now = link_now();
        const link_block_tag want{link_period_begin(test_bus, &period), 0};
        const link_stats s = link_collect(test_bus, seen, out_l, out_r, frames, want, now, wait_us);
        ++out->collects;
        run->collected.fetch_add(1, std::memory_order_relaxed);
        out->summed += out_l[0] != 0.0f;
        out->same += s.same;
        out->late += s.late;
        out->none += s.none;
        out->saved += s.saved;
        const std::string why = check_collect(s, out_l, out_r);
        if (!why.empty() && out->violations++ == 0) out->first_violation = why;
    }
}

}  // namespace

TEST(LinkBusThreads, concurrent_senders_and_receivers_only_ever_sum_whole_blocks) {
    {
        uint32_t seen[link_bus_slots] = {};
        float l[frames], r[frames];
        const uint32_t now = link_now();
        if (link_collect(test_bus, seen, l, r, frames, link_block_tag{0, 0}, now, 0).senders != 0 ||
            link_collect(other_bus, seen, l, r, frames, link_block_tag{0, 0}, now, 0).senders != 0)
            GTEST_SKIP() << "another test's sender is live on the test buses";
    }
    const int32_t instances_before = link_instances();

    run_state run;
    sender_result senders[steady_senders];
    sender_result other, churn;
    receiver_result receivers[2];
    std::vector<std::thread> threads;
    for (int32_t k = 0; k < steady_senders; ++k) threads.emplace_back(steady_sender, &run, k, test_bus, &senders[k]);
    threads.emplace_back(steady_sender, &run, other_digit, other_bus, &other);
    threads.emplace_back(churn_sender, &run, &churn);
    threads.emplace_back(receiver, &run, 250u, &receivers[0]);  // waits for matching blocks
    threads.emplace_back(receiver, &run, 0u, &receivers[1]);

    // Long enough for every thread to get going, bounded for slow emulation.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    while (elapsed() < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (elapsed() >= std::chrono::milliseconds(150) && run.registered.load() == steady_senders + 2 &&
            run.published.load() >= 1000 && run.collected.load() >= 1000)
            break;
    }
    EXPECT_EQ(link_instances(), instances_before + steady_senders + 2);
    run.final_time.store(link_now());
    run.stop.store(true);
    for (std::thread& t : threads) t.join();

    for (const sender_result& s : senders) {
        ASSERT_GE(s.slot, 0) << "no free link slot for a sender";
        EXPECT_GT(s.blocks, 0);
    }
    EXPECT_GT(churn.blocks, 0);
    for (const receiver_result& r : receivers) {
        EXPECT_EQ(r.violations, 0) << r.first_violation;
        EXPECT_GT(r.collects, 0);
        EXPECT_GT(r.summed, 0);
        std::printf("receiver: %lld collects, same %lld late %lld none %lld saved %lld\n",
                    static_cast<long long>(r.collects), static_cast<long long>(r.same),
                    static_cast<long long>(r.late), static_cast<long long>(r.none),
                    static_cast<long long>(r.saved));
    }

    // Quiet bus: the final blocks are summed whole, then counted none.
    const uint32_t t = run.final_time.load();
    uint32_t seen[link_bus_slots] = {};
    float l[frames], r[frames];
    link_stats s = link_collect(test_bus, seen, l, r, frames, link_block_tag{final_period, 0}, t, 0);
    EXPECT_EQ(s.senders, steady_senders);
    EXPECT_EQ(s.same, steady_senders);
    EXPECT_EQ(check_collect(s, l, r), "");
    float expected = 0.0f;
    for (int32_t k = 0; k < steady_senders; ++k)
        expected += static_cast<float>(senders[k].final_digit) * std::pow(16.0f, static_cast<float>(k));
    EXPECT_EQ(l[0], expected);
    s = link_collect(test_bus, seen, l, r, frames, link_block_tag{final_period, 0}, t, 0);
    EXPECT_EQ(s.none, steady_senders);

    for (int32_t k = 0; k < steady_senders; ++k) link_release(senders[k].slot);
    link_release(other.slot);
    s = link_collect(test_bus, seen, l, r, frames, link_block_tag{final_period, 0}, t, 0);
    EXPECT_EQ(s.senders, 0);
    for (int32_t k = 0; k < steady_senders; ++k) EXPECT_EQ(seen[senders[k].slot], 0u);
    for (int32_t k = 0; k < steady_senders + 2; ++k) link_unregister();
    EXPECT_EQ(link_instances(), instances_before);
}

namespace {

constexpr int32_t period_bus = 5;
constexpr int32_t sub_blocks = 8;
constexpr int32_t parallel_senders = 2;

// A block that says which period and sub-block it is, in a field of 10 bits
// per sender so that a sum can be taken apart.
float block_value(uint32_t period, int32_t ordinal, int32_t sender) {
    return static_cast<float>(((period % 64) * 16 + static_cast<uint32_t>(ordinal)) << (10 * sender));
}

void parallel_sender(cycle_gate* gate, int32_t index) {
    const uint32_t id = link_register();
    const int32_t slot = link_claim(id);
    link_period period{0, -1};
    int64_t seen = 0;
    while (gate->wait_cycle(&seen)) {
        const uint32_t p = link_period_begin(period_bus, &period);
        float l[frames], r[frames];
        for (int32_t k = 0; k < sub_blocks; ++k) {
            for (int32_t j = 0; j < frames; ++j) l[j] = r[j] = block_value(p, k, index);
            link_publish(slot, period_bus, l, r, frames, link_block_tag{p, k}, link_now(),
                         link_span_us(sub_blocks * frames));
        }
        gate->finish();
    }
    link_release(slot);
    link_unregister();
}

struct parallel_result {
    int64_t collects = 0, exact = 0, wrong = 0, missing = 0;
    std::string first_wrong;
};

// What a receiver's sub-block k of period p summed: one whole block per
// sender, that sender's sub-block k of p or of one of the two periods before.
void parallel_receiver(cycle_gate* gate, uint32_t wait_us, parallel_result* out) {
    uint32_t seen_seq[link_bus_slots] = {};
    link_period period{0, -1};
    int64_t seen = 0;
    bool first = true;
    while (gate->wait_cycle(&seen)) {
        const uint32_t p = link_period_begin(period_bus, &period);
        float l[frames], r[frames];
        for (int32_t k = 0; k < sub_blocks; ++k) {
            const link_stats s =
                link_collect(period_bus, seen_seq, l, r, frames, link_block_tag{p, k}, link_now(), wait_us);
            ++out->collects;
            out->exact += s.same;
            // In the first cycle a sender may not have begun, or not have
            // reached this sub-block: it then gives nothing.
            if (first) continue;
            if (s.senders != parallel_senders) {
                ++out->missing;
                continue;
            }
            const auto v = static_cast<uint32_t>(l[0]);
            bool ok = l[frames - 1] == l[0] && r[0] == l[0] && static_cast<float>(v) == l[0];
            for (int32_t sender = 0; sender < parallel_senders; ++sender) {
                const uint32_t field = (v >> (10 * sender)) & 1023u;
                ok = ok && static_cast<int32_t>(field % 16) == k && ((p % 64) - field / 16 + 64) % 64 < 3;
            }
            if (!ok && out->wrong++ == 0)
                out->first_wrong = "period " + std::to_string(p) + " sub-block " + std::to_string(k) + " summed " +
                                   std::to_string(v);
        }
        first = false;
        gate->finish();
    }
}

}  // namespace

// Workers released together every cycle, two senders and a receiver of eight
// sub-blocks each: whatever the timing, each sub-block of the receiver sums
// one whole block of each sender, its own sub-block of this period or of an
// earlier one, and no publishing sender is ever left out.
TEST(LinkBusThreads, parallel_tracks_take_their_own_sub_block_of_this_period_or_an_earlier_one) {
    for (uint32_t wait_us : {0u, 250u}) {
        cycle_gate gate(parallel_senders + 1);
        parallel_result result;
        std::vector<std::thread> threads;
        for (int32_t i = 0; i < parallel_senders; ++i) threads.emplace_back(parallel_sender, &gate, i);
        threads.emplace_back(parallel_receiver, &gate, wait_us, &result);
        for (int32_t cycle = 0; cycle < 400; ++cycle) gate.run_cycle(true);
        gate.run_cycle(false);
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(result.wrong, 0) << result.first_wrong;
        EXPECT_EQ(result.missing, 0) << "a publishing sender dropped out";
        std::printf("wait %u us: %lld of %lld sender blocks were the receiver's own\n", wait_us,
                    static_cast<long long>(result.exact), static_cast<long long>(parallel_senders * result.collects));
    }
}
