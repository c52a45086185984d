// Process-wide, lock-free bus on which SENDER instances publish audio for RECEIVERs.
//
// Audio is keyed, frame by frame, by where it lies on the host's timeline:
// while the host reports a playing transport, a key is the host sample
// position; otherwise it is a host period number on the bus (link_period_begin)
// and the frame's offset within that period, in a key space of its own above
// every timeline position. A sender writes each frame of its input under its
// key into a ring of its own slot; a receiver takes, for each frame it renders,
// the frame of the same key. Each ring word holds a frame and a tag of its key
// and of the slot's claim, written and read as one atomic word, so that a
// reader never sees half a frame and never takes one of another key or owner.
//
// The bus is plain data (indices and counters, no pointers), so that it could
// live in memory shared between processes.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int32_t link_bus_slots = 32;
constexpr int32_t link_bus_count = 8;
constexpr int32_t link_block_frames = 128;
// The longest host call the link keys frame by frame, and a ring of two of
// them: a receiver one period behind its sender still finds what it asks for
// while the sender writes the next period.
constexpr int64_t link_period_span = 32768;
constexpr int32_t link_ring_frames = 65536;
// Keys of host periods lie at and above this, each period's frames after the
// previous period's; timeline positions lie below.
constexpr int64_t link_period_space = int64_t(1) << 62;
// A frame with no key: never found on the bus.
constexpr int64_t link_no_key = INT64_MIN;

using link_clock_fn = uint64_t (*)();

struct link_slot {
    std::atomic<uint32_t> owner;   // 0 = free, else the sender's link id
    std::atomic<uint32_t> claims;  // bumped by every claim: an earlier owner's words no longer match
    std::atomic<int32_t> bus;      // bus given at the last publish
    // One past the newest key published, in each key space (timeline, period):
    // a host that starts its transport goes from one to the other while
    // frames of the first are still on their way. link_no_key = none since the claim.
    std::atomic<int64_t> heads[2];
    std::atomic<int32_t> sync;         // the sender's Link Sync at its last publish
    std::atomic<uintptr_t> publisher;  // thread of the last publish
    std::atomic<uint64_t> published_at;  // clock reading of the last publish
    // A ring per key space, so that the first timeline frames never overwrite
    // the last period frames: tag (32) | left (16) | right (16).
    std::atomic<uint64_t> words[2][link_ring_frames];
};

struct link_bus {
    std::atomic<uint32_t> next_id;  // next link id to hand out; 0 is never handed out
    std::atomic<uint32_t> instances;
    // The open host period of each bus: its number (top 16 bits, wrapping)
    // and the key of its first frame above link_period_space (48 bits: ages).
    std::atomic<uint64_t> periods[link_bus_count];
    // Link Sync is the bus's, so that no bus runs on two: 0 while the bus
    // has no member, else 1 + the option. Members are the instances in mode
    // SENDER or RECEIVER on the bus.
    std::atomic<uint32_t> syncs[link_bus_count];
    std::atomic<uint32_t> members[link_bus_count];
    link_slot slots[link_bus_slots];
};

// An instance's part in the period numbering of one bus.
struct link_period {
    uint32_t number;  // the period it rendered last
    int32_t bus;      // the bus of that period; -1 = none yet
    uint64_t base;    // key of that period's first frame, above link_period_space
    uint32_t frames;  // its frames: the next period's keys follow them
    uint32_t span;    // keys from the period before it; 0 = none before it
};

struct link_stats {
    int32_t senders;  // live sender slots on the bus
    int32_t same;     // every frame came from the sender's frame of the same key
    int32_t late;     // some frames came from the sender's previous period
    int32_t none;     // the sender had nothing for these frames
    int32_t saved;    // of `same`, senders that arrived while this call waited
};

// What a receiver remembers of each slot between calls.
struct link_peer {
    uint32_t claims;    // the claim last seen; another one is a new sender
    int8_t behind;      // the sender runs after this receiver (1), before it (0), or -1: see `missed`
    uint8_t timeouts;   // consecutive calls whose wait for it ran out
    uint8_t backoff;    // calls left without waiting for it
    uint8_t elsewhere;  // it has published from a thread other than this receiver's
    int64_t missed;     // behind -1: a key it had not given; given by the next call, it runs after
};

// How a receiver asks for its frames.
struct link_request {
    int64_t fallback_span;  // key distance to the same frame one host period earlier; 0 = no fallback
    uint32_t waited;        // slots the call waited for, or knows to come late (bit per slot)
    uint32_t arrived;       // of them, those whose frames arrived in time
};

// One call's wait, prepared under the instance lock and spun without it.
struct link_wait_plan {
    int64_t target;    // key one past the last frame the call renders
    uint32_t budget_us;
    uint32_t slots;    // the senders worth waiting for (bit per slot)
    uint32_t lagging;  // senders not waited for that have come too late for the last waits
};

uint64_t monotonic_us();
uint64_t link_now();
// Replaces the bus clock (null restores monotonic_us); returns the previous one.
link_clock_fn link_set_clock(link_clock_fn clock);
// The bus itself, for tests that inspect slots or set the counters.
link_bus* link_bus_state();

uint32_t link_register();  // never returns 0
void link_unregister();
int32_t link_instances();

// Called once per host call by senders and receivers while the host gives no
// timeline: joins the period that is open on the bus, or opens the next one
// when this instance has rendered the open one already (its host has moved
// on). Returns the key of the call's first frame.
int64_t link_period_begin(int32_t bus, link_period* mine, int32_t frames);

// A receiver whose live senders on the bus all published the period before
// its own during this host cycle (less than half a period, period_us, ago)
// joined the bus a period ahead of them: it takes their period instead, and
// from its next call on keeps step with them. Returns the key of the call's
// first frame.
int64_t link_period_realign(int32_t bus, link_period* mine, uint64_t now_us, uint32_t period_us);

// Counts an instance onto `bus` (-1: none) and off the bus *member names;
// a bus whose last member leaves forgets its Link Sync.
void link_member(int32_t* member /* I/O */, int32_t bus);
// The Link Sync the instances on `bus` share: `mine` when `chosen` (the user
// set it on this instance) or when the bus has none yet; else the bus's.
int32_t link_sync_agree(int32_t bus, int32_t mine, bool chosen);
// Live senders on `bus` near `key` that published under another Link Sync
// than `sync`: a bus that runs mixed anyway, for a moment after a change or
// with a sender that has not rendered since.
int32_t link_sync_mixed(int32_t bus, int32_t sync, int64_t key);

int32_t link_claim(uint32_t id);  // slot index, or -1 when all are taken
void link_release(int32_t index);
// Writes n interleaved stereo frames under keys key, key + 1, ...
void link_publish(int32_t index, int32_t bus,
                  const int16_t* frames,  /* I [2 * n] */
                  int32_t n, int64_t key, uint64_t now_us);
// The Link Sync a sender's frames are published under.
void link_publish_sync(int32_t index, int32_t sync);

// Sums into out_l and out_r, per live sender on the bus, its frames of keys[j];
// where a sender has none, and the request allows it, its frame one period
// earlier (fallback_span before), but only from a sender that runs after this
// receiver, or that it waited for in vain (one running late on another
// thread): from one that ran before and was not waited for, a missing frame
// means it was not processed, and it is silent there.
link_stats link_collect(int32_t bus,
                        link_peer* peers,     /* I/O [32] */
                        const int64_t* keys,  /* I   [n] */
                        float* out_l,         /* O   [min(n, 128)] */
                        float* out_r,         /* O   [min(n, 128)] */
                        int32_t n, const link_request& request);

// Chooses the senders a receiver about to render keys from `first` up to
// `target` should wait for: live ones that have not reached it, ran in the
// host's previous period (`span` keys before `first`, for period keys), and
// are not known to run after it on its own thread or to have missed the last
// two waits.
link_wait_plan link_plan_wait(int32_t bus, link_peer* peers /* I/O [32] */, int64_t first, int64_t target,
                              int64_t span, uint32_t budget_us);
// Spins, within the plan's budget for the whole call, until each planned
// sender has published up to the target; returns the slots that did. Touches
// nothing but the bus: callers run it without their locks.
uint32_t link_wait(const link_wait_plan& plan);
// Counts timeouts for the planned senders that did not arrive.
void link_note_wait(link_peer* peers /* I/O [32] */, const link_wait_plan& plan, uint32_t arrived);
