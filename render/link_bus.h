// Process-wide, lock-free bus on which SENDER instances publish audio for RECEIVERs.
//
// Each sender owns a slot holding a ring of its newest blocks; a slot's `seq`
// works as a sequence lock: the owner fills a ring entry, then stores the new
// `seq`; a reader loads `seq`, copies, and keeps the copy only if `seq` has not
// moved far enough for the writer to have reached that entry again.
//
// Blocks are matched by host period, not by arrival: every render call of an
// instance is one host period, numbered per bus (link_period_begin), and each
// of its sub-blocks carries that number and its ordinal within the call. A
// receiver takes, for its sub-block k of period p, the sender's sub-block k of
// period p, whatever the host's buffer size, thread order or pace.
// All times are uint32 microseconds compared by modulo-2^32 difference.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int32_t link_bus_slots = 32;
constexpr int32_t link_bus_count = 8;
constexpr int32_t link_block_frames = 128;
// Two whole periods of the largest host buffer the shell hands over in one
// call (8192 frames): a receiver falling back to the previous period still
// finds it while the sender writes the current one.
constexpr int32_t link_period_blocks = 64;
constexpr int32_t link_ring_blocks = 2 * link_period_blocks;

using link_clock_fn = uint32_t (*)();

// Which sub-block of which host period a block is.
struct link_block_tag {
    uint32_t period;  // period number on the bus
    int32_t ordinal;  // sub-block within the period, from 0
};

// Every field is read by other threads. Samples, tags, frames, bus, times and
// the publisher are relaxed: the owner's store of `seq` orders them.
struct link_slot {
    std::atomic<uint32_t> owner;      // 0 = free, else the sender's link id
    std::atomic<int32_t> bus;         // bus given at the last publish
    std::atomic<uint32_t> seq;        // blocks since the claim; newest = entry (seq - 1) % ring
    std::atomic<uint32_t> last_time;  // clock reading of the last publish
    std::atomic<uint32_t> span_us;    // audio time of the sender's period after its first block
    std::atomic<uintptr_t> publisher;  // thread of the last publish
    // Bumped by every claim after `seq` is reset: `seq` restarts at 0 for each
    // owner, so only this tells a reader that the slot changed hands mid-copy.
    std::atomic<uint32_t> claims;
    std::atomic<uint32_t> periods[link_ring_blocks];
    std::atomic<int32_t> ordinals[link_ring_blocks];
    std::atomic<int32_t> frames[link_ring_blocks];  // valid frames, 1 .. 128
    std::atomic<float> left[link_ring_blocks][link_block_frames];
    std::atomic<float> right[link_ring_blocks][link_block_frames];
};

struct link_bus {
    std::atomic<uint32_t> next_id;     // next link id to hand out; 0 is never handed out
    std::atomic<link_clock_fn> clock;  // null = monotonic_us
    std::atomic<uint32_t> instances;
    std::atomic<uint32_t> periods[link_bus_count];  // the open host period of each bus
    link_slot slots[link_bus_slots];
};

// An instance's part in the period numbering of one bus.
struct link_period {
    uint32_t number;  // the period it rendered last
    int32_t bus;      // the bus of that period; -1 = none yet
};

struct link_stats {
    int32_t senders;  // live sender slots on the bus
    int32_t same;     // the sender's block of the receiver's sub-block and period was summed
    int32_t late;     // another block was summed (see link_collect)
    int32_t none;     // the block summed is the one summed by the previous collect
    int32_t saved;    // of `same`, blocks that arrived while waiting
};

uint32_t monotonic_us();
uint32_t link_now();
// Replaces the bus clock (null restores monotonic_us); returns the previous one.
link_clock_fn link_set_clock(link_clock_fn clock);
// The bus itself, for tests that inspect slots or set the counters.
link_bus* link_bus_state();

uint32_t link_register();  // never returns 0
void link_unregister();
int32_t link_instances();

// Called once per render call by senders and receivers: joins the period that
// is open on the bus, or opens the next one when this instance has rendered
// the open one already (its host has moved on to the next period).
uint32_t link_period_begin(int32_t bus, link_period* mine);

// How long past its last publish a sender stays live beyond the base 100 ms:
// a period of `frames` publishes its blocks in one burst and then pauses.
uint32_t link_span_us(int32_t frames);

int32_t link_claim(uint32_t id);  // slot index, or -1 when all are taken
void link_release(int32_t index);
void link_publish(int32_t index, int32_t bus,
                  const float* left,   /* I  [n] */
                  const float* right,  /* I  [n] */
                  int32_t n, link_block_tag tag, uint32_t now, uint32_t span_us);
// Sums, per live sender on the bus, its block `want`; when that block has not
// arrived within the wait budget, its sub-block want.ordinal of its latest
// period before want.period (that period's last block when it was shorter),
// never another sub-block of want.period. A sender whose ring holds no such
// period gives its newest block, or nothing while that is of want.period.
// Never waits for a sender that last published on the calling thread: that
// sender runs after this receiver.
link_stats link_collect(int32_t bus,
                        uint32_t* seen_seq,  /* I/O [32] per slot, seq of the block last taken */
                        float* out_l,        /* O   [min(n, 128)] sum of the senders */
                        float* out_r,        /* O   [min(n, 128)] */
                        int32_t n, link_block_tag want, uint32_t now, uint32_t wait_us);
