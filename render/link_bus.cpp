#include "render/link_bus.h"

#include <time.h>

namespace {

static_assert(std::atomic<float>::is_always_lock_free, "ring samples must be lock-free atomics");
static_assert(std::atomic<link_clock_fn>::is_always_lock_free, "the clock must be swappable lock-free");

constexpr uint32_t stale_after_us = 100000;  // a sender silent this long has left the bus
constexpr uint32_t max_polls = 2000001;      // bounds a wait even on a stalled clock
// The ring entry of block s is written next as block s + 8, while seq reads s + 7.
constexpr uint32_t max_seq_advance = link_ring_blocks - 2;

// All zero at load, so the 264 KB of rings cost nothing in the library file and
// engines created from other static constructors find the bus ready. A zero
// `next_id` still hands out 1 first (0 is skipped); a null `clock` is monotonic_us.
link_bus the_bus;

// The stores of `seq` alone do not keep a relaxed sample store of the next
// block from becoming visible before the previous `seq`, nor a reader's sample
// loads from being satisfied after its re-read of `seq`: these two fences
// pair up so that a reader that saw any overwritten sample also sees the
// advanced `seq`. ThreadSanitizer does not model fences, but every access they
// order is atomic, so it has nothing to report either way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wtsan"
inline void fence_before_ring_write() { std::atomic_thread_fence(std::memory_order_release); }
inline void fence_after_ring_copy() { std::atomic_thread_fence(std::memory_order_acquire); }
#pragma GCC diagnostic pop

inline uint32_t ring_entry(uint32_t seq) { return (seq - 1u) % link_ring_blocks; }

inline int32_t block_frames(int32_t n) {
    if (n < 0) return 0;
    return n < link_block_frames ? n : link_block_frames;
}

}  // namespace

uint32_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t us = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    return static_cast<uint32_t>(us);
}

uint32_t link_now() {
    const link_clock_fn clock = the_bus.clock.load(std::memory_order_relaxed);
    return clock ? clock() : monotonic_us();
}

link_clock_fn link_set_clock(link_clock_fn clock) {
    const link_clock_fn previous = the_bus.clock.exchange(clock == &monotonic_us ? nullptr : clock);
    return previous ? previous : &monotonic_us;
}

link_bus* link_bus_state() { return &the_bus; }

uint32_t link_register() {
    the_bus.instances.fetch_add(1);
    uint32_t id = the_bus.next_id.fetch_add(1);
    if (id == 0) id = the_bus.next_id.fetch_add(1);  // 0 marks a free slot
    return id;
}

void link_unregister() {
    // An unmatched call must not wrap the count to 4 billion instances.
    uint32_t count = the_bus.instances.load();
    while (count != 0 && !the_bus.instances.compare_exchange_weak(count, count - 1)) {
    }
}

int32_t link_instances() {
    const uint32_t count = the_bus.instances.load();
    return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

uint32_t link_block_stamp(uint32_t now, uint32_t block_us) {
    const uint32_t half = block_us / 2;
    for (int attempt = 0; attempt < 4; ++attempt) {
        uint32_t cur = the_bus.block_clock.load();
        // Someone opened this period less than half a block ago. A clock of 0
        // has never been set: the first instance opens the first period.
        if (cur != 0 && now - cur < half) return cur;
        if (the_bus.block_clock.compare_exchange_strong(cur, now)) return now;
    }
    return the_bus.block_clock.load();
}

int32_t link_claim(uint32_t id) {
    if (id == 0) return -1;  // owner 0 means free: such a claim would hold nothing
    for (int32_t i = 0; i < link_bus_slots; ++i) {
        link_slot& slot = the_bus.slots[i];
        uint32_t expected = 0;
        if (slot.owner.compare_exchange_strong(expected, id)) {
            slot.seq.store(0);
            slot.last_time.store(0);
            slot.claims.fetch_add(1);  // after the reset: see link_collect
            return i;
        }
    }
    return -1;
}

void link_release(int32_t index) {
    if (index < 0 || index >= link_bus_slots) return;
    the_bus.slots[index].owner.store(0);
}

void link_publish(int32_t index, int32_t bus, const float* left, const float* right,
                  int32_t n, uint32_t stamp, uint32_t now) {
    if (index < 0 || index >= link_bus_slots) return;
    if (!left || !right || n <= 0) return;  // a block of nothing is not a block
    link_slot& slot = the_bus.slots[index];
    const uint32_t s = slot.seq.load(std::memory_order_relaxed);  // only the owner writes it
    const uint32_t r = s % link_ring_blocks;
    const int32_t c = block_frames(n);

    fence_before_ring_write();
    for (int32_t j = 0; j < c; ++j) {
        slot.left[r][j].store(left[j], std::memory_order_relaxed);
        slot.right[r][j].store(right[j], std::memory_order_relaxed);
    }
    slot.frames[r].store(c, std::memory_order_relaxed);
    slot.stamps[r].store(stamp, std::memory_order_relaxed);
    slot.bus.store(bus, std::memory_order_relaxed);
    slot.last_time.store(now, std::memory_order_relaxed);
    slot.seq.store(s + 1);  // publishes everything above
}

link_stats link_collect(int32_t bus, uint32_t* seen_seq, float* out_l, float* out_r,
                        int32_t n, uint32_t stamp, uint32_t now, uint32_t wait_us) {
    link_stats stats{0, 0, 0, 0, 0};
    if (!seen_seq || !out_l || !out_r) return stats;
    const int32_t c = block_frames(n);
    for (int32_t j = 0; j < c; ++j) {
        out_l[j] = 0.0f;
        out_r[j] = 0.0f;
    }
    uint64_t waited = 0;  // wide: a clock that jumps must not wrap it back into budget

    for (int32_t i = 0; i < link_bus_slots; ++i) {
        link_slot& slot = the_bus.slots[i];
        if (slot.owner.load() == 0) {
            seen_seq[i] = 0;
            continue;
        }
        // Claims before seq: a reader that sees a new claim also sees its reset seq.
        const uint32_t claims = slot.claims.load();
        uint32_t s = slot.seq.load();
        if (s == 0) continue;  // claimed, nothing published yet
        if (slot.bus.load(std::memory_order_relaxed) != bus) continue;
        if (now - slot.last_time.load(std::memory_order_relaxed) > stale_after_us) continue;

        ++stats.senders;
        uint32_t st = slot.stamps[ring_entry(s)].load(std::memory_order_relaxed);
        int32_t arrived = 0;
        if (st != stamp && wait_us > waited) {
            // The budget is shared by all slots of this call.
            const uint64_t remaining = wait_us - waited;
            const uint32_t t = link_now();
            uint32_t polls = max_polls;
            for (;;) {
                const uint32_t s2 = slot.seq.load();
                if (s2 != s) {
                    s = s2;
                    st = slot.stamps[ring_entry(s)].load(std::memory_order_relaxed);
                    if (st == stamp) {
                        arrived = 1;
                        break;
                    }
                }
                if (link_now() - t >= remaining) break;
                if (--polls == 0) break;
            }
            waited += static_cast<uint32_t>(link_now() - t);
        }

        if (seen_seq[i] == s) {
            ++stats.none;
        } else if (st == stamp) {
            ++stats.same;
            stats.saved += arrived;
        } else {
            ++stats.late;
        }
        seen_seq[i] = s;

        const uint32_t e = ring_entry(s);
        const int32_t frames = slot.frames[e].load(std::memory_order_relaxed);
        const int32_t k = frames < c ? (frames < 0 ? 0 : frames) : c;
        float copy_l[link_block_frames];
        float copy_r[link_block_frames];
        for (int32_t j = 0; j < k; ++j) {
            copy_l[j] = slot.left[e][j].load(std::memory_order_relaxed);
            copy_r[j] = slot.right[e][j].load(std::memory_order_relaxed);
        }
        fence_after_ring_copy();
        if (slot.seq.load() - s > max_seq_advance) continue;  // overtaken while copying
        if (slot.claims.load() != claims) continue;            // a new owner may have written it
        for (int32_t j = 0; j < k; ++j) {
            out_l[j] += copy_l[j];
            out_r[j] += copy_r[j];
        }
    }
    return stats;
}
