#include "render/link_bus.h"

#include <pthread.h>
#include <time.h>

namespace {

static_assert(std::atomic<float>::is_always_lock_free, "ring samples must be lock-free atomics");
static_assert(std::atomic<link_clock_fn>::is_always_lock_free, "the clock must be swappable lock-free");

constexpr uint32_t stale_after_us = 100000;  // a sender silent this long has left the bus
constexpr uint32_t max_polls = 2000001;      // bounds a wait even on a stalled clock
// The ring entry of block s is written next as block s + ring, while seq reads s + ring - 1.
constexpr uint32_t max_seq_advance = link_ring_blocks - 2;

// All zero at load, so the 4 MB of rings cost nothing in the library file and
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
#if !defined(__clang__)  // clang has no -Wtsan to silence
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wtsan"
#endif
inline void fence_before_ring_write() { std::atomic_thread_fence(std::memory_order_release); }
inline void fence_after_ring_copy() { std::atomic_thread_fence(std::memory_order_acquire); }
#pragma GCC diagnostic pop

inline uint32_t ring_entry(uint32_t seq) { return (seq - 1u) % link_ring_blocks; }

inline int32_t block_frames(int32_t n) {
    if (n < 0) return 0;
    return n < link_block_frames ? n : link_block_frames;
}

// Signed distance of two modulo-2^32 counts: negative when a lies before b.
inline int32_t distance(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

inline uintptr_t this_thread() { return static_cast<uintptr_t>(pthread_self()); }

// Lets a sibling hyper-thread or the sender's core run while a receiver spins.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

struct block_choice {
    uint32_t seq;  // 1-based seq of the block to take; 0 = none
    bool exact;    // it is the block asked for
    bool final;    // the block asked for can no longer arrive: the sender is past its period
};

bool tagged(const link_slot& slot, uint32_t seq, uint32_t period, int32_t ordinal) {
    const uint32_t e = ring_entry(seq);
    return slot.periods[e].load(std::memory_order_relaxed) == period &&
           slot.ordinals[e].load(std::memory_order_relaxed) == ordinal;
}

// Finds block `want` among the ring entries up to the newest, s, walking back
// a period at a time: a period's sub-blocks lie in the ring in ordinal order.
// Falls back to sub-block want.ordinal of the latest period before it, and
// when the ring holds neither to the newest block, unless that is another
// sub-block of want.period: then to none.
block_choice choose_block(const link_slot& slot, uint32_t s, link_block_tag want) {
    const bool newest_in_want = slot.periods[ring_entry(s)].load(std::memory_order_relaxed) == want.period;
    uint32_t at = s;
    bool past = false;  // a later period than want.period has been seen
    for (int32_t period_step = 0; period_step < 3; ++period_step) {
        const uint32_t e = ring_entry(at);
        const uint32_t period = slot.periods[e].load(std::memory_order_relaxed);
        const int32_t ordinal = slot.ordinals[e].load(std::memory_order_relaxed);
        if (ordinal < 0) break;
        // How far back sub-block want.ordinal of this period lies; a period that
        // began before the claim has its first sub-blocks missing.
        const uint32_t back = static_cast<uint32_t>(ordinal) - static_cast<uint32_t>(want.ordinal);
        const bool reaches = ordinal >= want.ordinal && back < at;
        const int32_t ahead = distance(period, want.period);
        if (ahead == 0 && ordinal >= want.ordinal) {
            if (reaches && tagged(slot, at - back, want.period, want.ordinal)) return {at - back, true, false};
            break;
        }
        if (ahead < 0) {
            const uint32_t pick = reaches ? at - back : at;
            if (slot.periods[ring_entry(pick)].load(std::memory_order_relaxed) == period) return {pick, false, past};
            break;
        }
        if (ahead > 0) past = true;
        // This period is later than want.period, or is it but has not reached
        // want.ordinal yet: look at the period before.
        if (static_cast<uint32_t>(ordinal) + 1u >= at) break;  // none before it in this slot
        const uint32_t previous = at - static_cast<uint32_t>(ordinal) - 1u;
        if (s - previous > max_seq_advance) break;
        at = previous;
    }
    return {newest_in_want ? 0u : s, false, past};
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

uint32_t link_period_begin(int32_t bus, link_period* mine) {
    if (!mine) return 0;
    std::atomic<uint32_t>& open = the_bus.periods[static_cast<uint32_t>(bus) % link_bus_count];
    uint32_t current = open.load();
    if (mine->bus == bus && mine->number == current) {
        // A failed exchange loads the period another instance opened first: join it.
        if (open.compare_exchange_strong(current, current + 1)) current += 1;
    }
    mine->number = current;
    mine->bus = bus;
    return current;
}

uint32_t link_span_us(int32_t frames) {
    if (frames <= link_block_frames) return 0;
    return static_cast<uint32_t>((frames - link_block_frames) * 1000000.0 / 44100.0 + 0.5);
}

int32_t link_claim(uint32_t id) {
    if (id == 0) return -1;  // owner 0 means free: such a claim would hold nothing
    for (int32_t i = 0; i < link_bus_slots; ++i) {
        link_slot& slot = the_bus.slots[i];
        // A plain load first: a full bus must not cost 32 contended exchanges per block.
        if (slot.owner.load(std::memory_order_relaxed) != 0) continue;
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
                  int32_t n, link_block_tag tag, uint32_t now, uint32_t span_us) {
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
    slot.periods[r].store(tag.period, std::memory_order_relaxed);
    slot.ordinals[r].store(tag.ordinal, std::memory_order_relaxed);
    slot.bus.store(bus, std::memory_order_relaxed);
    slot.last_time.store(now, std::memory_order_relaxed);
    slot.span_us.store(span_us, std::memory_order_relaxed);
    slot.publisher.store(this_thread(), std::memory_order_relaxed);
    slot.seq.store(s + 1);  // publishes everything above
}

link_stats link_collect(int32_t bus, uint32_t* seen_seq, float* out_l, float* out_r,
                        int32_t n, link_block_tag want, uint32_t now, uint32_t wait_us) {
    link_stats stats{0, 0, 0, 0, 0};
    if (!seen_seq || !out_l || !out_r) return stats;
    const int32_t c = block_frames(n);
    for (int32_t j = 0; j < c; ++j) {
        out_l[j] = 0.0f;
        out_r[j] = 0.0f;
    }
    const uintptr_t self = this_thread();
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
        // Signed: a sender that published after this receiver read its clock is live.
        const int64_t age = distance(now, slot.last_time.load(std::memory_order_relaxed));
        const int64_t limit = static_cast<int64_t>(stale_after_us) + slot.span_us.load(std::memory_order_relaxed);
        if (age > limit || age < -limit) continue;

        ++stats.senders;
        block_choice choice = choose_block(slot, s, want);
        int32_t arrived = 0;
        // A sender that last published on this thread runs after this receiver: waiting only stalls it.
        if (!choice.exact && !choice.final && wait_us > waited &&
            slot.publisher.load(std::memory_order_relaxed) != self) {
            // The budget is shared by all slots of this call.
            const uint64_t remaining = wait_us - waited;
            const uint32_t t = link_now();
            uint32_t polls = max_polls;
            for (;;) {
                const uint32_t s2 = slot.seq.load();
                if (s2 != s) {
                    s = s2;
                    choice = choose_block(slot, s, want);
                    if (choice.exact) {
                        arrived = 1;
                        break;
                    }
                    if (choice.final) break;
                }
                if (link_now() - t >= remaining) break;
                if (--polls == 0) break;
                cpu_relax();
            }
            waited += static_cast<uint32_t>(link_now() - t);
        }

        if (choice.seq != 0 && seen_seq[i] == choice.seq) {
            ++stats.none;
        } else if (choice.exact) {
            ++stats.same;
            stats.saved += arrived;
        } else {
            ++stats.late;
        }
        seen_seq[i] = choice.seq;
        if (choice.seq == 0) continue;  // a sender in its first period, not yet at this sub-block

        const uint32_t e = ring_entry(choice.seq);
        const int32_t frames = slot.frames[e].load(std::memory_order_relaxed);
        const int32_t k = frames < c ? (frames < 0 ? 0 : frames) : c;
        float copy_l[link_block_frames];
        float copy_r[link_block_frames];
        for (int32_t j = 0; j < k; ++j) {
            copy_l[j] = slot.left[e][j].load(std::memory_order_relaxed);
            copy_r[j] = slot.right[e][j].load(std::memory_order_relaxed);
        }
        fence_after_ring_copy();
        if (slot.seq.load() - choice.seq > max_seq_advance) continue;  // overtaken while copying
        if (slot.claims.load() != claims) continue;                     // a new owner may have written it
        for (int32_t j = 0; j < k; ++j) {
            out_l[j] += copy_l[j];
            out_r[j] += copy_r[j];
        }
    }
    return stats;
}
