// What the link's units share inside: the bus area an operation works on,
// and how a slot's keys and threads are read. Not an interface: only the
// link's own units include it.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "link/link_bus.h"
#include "link/link_keys.h"

// Threads of different processes may share an address: the process is part
// of a thread's name on a shared area. Set when an engine is created, never
// on the audio thread (getpid is a system call).
extern std::atomic<uint64_t> link_process_tag;
// This process's entry on the user's shared area (link_process.h), named in
// the slots it claims; 0 = none.
extern std::atomic<uint32_t> link_process_holder;
// This process's own bus area (link_bus_state gives it to the rest).
extern link_bus link_process_bus;

namespace link_area {

inline link_bus& area_of(link_bus* area) { return area ? *area : link_process_bus; }

inline bool period_key(int64_t key) { return link_period_key(key); }

// key + d, wrapping: keys read from a shared area may be anything.
inline int64_t key_add(int64_t key, int64_t d) {
    return static_cast<int64_t>(static_cast<uint64_t>(key) + static_cast<uint64_t>(d));
}

// Slots from this one on were never claimed: no scan needs to look at them.
// Bounded, as a shared area may hold anything.
inline int32_t slot_reach(const link_bus& on) {
    const uint32_t reach = on.reach.load(std::memory_order_relaxed);
    return reach < static_cast<uint32_t>(link_bus_slots) ? static_cast<int32_t>(reach) : link_bus_slots;
}

// The slot's newest key in the space of `key`.
inline int64_t head_of(const link_slot& slot, int64_t key) {
    return slot.heads[period_key(key) ? 1 : 0].load(std::memory_order_acquire);
}

inline uintptr_t this_thread() {
    return static_cast<uintptr_t>(pthread_self()) ^
           static_cast<uintptr_t>(link_process_tag.load(std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
}

// Lets a sibling hyper-thread or the sender's core run while a receiver spins.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// The slot's newest key has reached `key` (one past the frames wanted).
inline bool reached(int64_t head, int64_t key) {
    const int64_t d = link_distance(head, key);
    return d != INT64_MIN && d >= 0;
}

// The slot gave frames at or after `key`.
inline bool gave_from(const link_slot& slot, int64_t key) {
    const int64_t d = link_distance(head_of(slot, key), key);
    return d != INT64_MIN && d > 0;
}

// The slot's claim as this receiver knows it; a new claim is a new sender,
// of which nothing is known yet: it may run after this receiver.
inline void meet(link_peer& peer, uint32_t claims) {
    if (peer.claims == claims) return;
    peer = link_peer{};
    peer.claims = claims;
}

// Keys of the receiver's call before this one, or the period before it when
// it has none: a sender that gave any of them ran in the host's previous period.
// A call with no key has none before it either; keys wrap as ever.
inline int64_t previous_keys(const link_call& call) {
    if (call.prev_first != link_no_key) return call.prev_first;
    if (call.first == link_no_key) return link_no_key;
    return key_add(call.first, -(call.span > 0 ? call.span : block_frames));
}

}  // namespace link_area
