// Process-wide, lock-free bus on which SENDER instances publish audio for RECEIVERs.
//
// Each sender owns a slot holding a ring of its newest blocks; a slot's `seq`
// works as a sequence lock: the owner fills a ring entry, then stores the new
// `seq`; a reader loads `seq`, copies, and keeps the copy only if `seq` has not
// moved far enough for the writer to have reached that entry again.
// All times are uint32 microseconds compared by modulo-2^32 difference.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int32_t link_bus_slots = 32;
constexpr int32_t link_ring_blocks = 8;
constexpr int32_t link_block_frames = 128;

using link_clock_fn = uint32_t (*)();

// Every field is read by other threads. Samples, stamps, frames, bus and
// last_time are relaxed: the owner's store of `seq` orders them.
struct link_slot {
    std::atomic<uint32_t> owner;      // 0 = free, else the sender's link id
    std::atomic<int32_t> bus;         // bus given at the last publish
    std::atomic<uint32_t> seq;        // blocks since the claim; newest = entry (seq - 1) % 8
    std::atomic<uint32_t> last_time;  // clock reading of the last publish
    // Bumped by every claim after `seq` is reset: `seq` restarts at 0 for each
    // owner, so only this tells a reader that the slot changed hands mid-copy.
    std::atomic<uint32_t> claims;
    std::atomic<uint32_t> stamps[link_ring_blocks];
    std::atomic<int32_t> frames[link_ring_blocks];  // valid frames, 1 .. 128
    std::atomic<float> left[link_ring_blocks][link_block_frames];
    std::atomic<float> right[link_ring_blocks][link_block_frames];
};

struct link_bus {
    std::atomic<uint32_t> next_id;     // next link id to hand out; 0 is never handed out
    std::atomic<link_clock_fn> clock;  // null = monotonic_us
    std::atomic<uint32_t> instances;
    std::atomic<uint32_t> block_clock;  // start of the current shared block period
    link_slot slots[link_bus_slots];
};

struct link_stats {
    int32_t senders;  // live sender slots on the bus
    int32_t same;     // newest block carries the receiver's stamp
    int32_t late;     // newest block carries another stamp
    int32_t none;     // no new block since the previous collect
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
uint32_t link_block_stamp(uint32_t now, uint32_t block_us);
int32_t link_claim(uint32_t id);  // slot index, or -1 when all are taken
void link_release(int32_t index);
void link_publish(int32_t index, int32_t bus,
                  const float* left,   /* I  [n] */
                  const float* right,  /* I  [n] */
                  int32_t n, uint32_t stamp, uint32_t now);
link_stats link_collect(int32_t bus,
                        uint32_t* seen_seq,  /* I/O [32] per slot, last seq taken */
                        float* out_l,        /* O   [min(n, 128)] sum of the senders */
                        float* out_r,        /* O   [min(n, 128)] */
                        int32_t n, uint32_t stamp, uint32_t now, uint32_t wait_us);
