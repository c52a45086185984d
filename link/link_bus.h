// The lock-free bus on which SENDER instances publish audio for RECEIVERs:
// its records, the slots senders claim and publish into, and what receivers
// take from them. Keys and passes are link_keys.h's, the waiting
// link_wait.h's, the bus's Link Sync link_sync.h's; a bus area lives in the
// process (static storage) or in the user's shared segment (link_segment.h).
//
// Audio is keyed, frame by frame, by where it lies on the host's timeline:
// while the host reports a playing transport, a key is the host sample
// position and the pass over the timeline it belongs to (link_timeline_begin:
// a jump back starts a pass, so that frames of an earlier time round a loop
// are never taken for current ones); otherwise it is a host period number on
// the bus (link_period_begin) and the frame's offset within that period, in a
// key space of its own above every timeline key. A sender writes each frame
// of its input under its key into a ring of its own slot; a receiver takes,
// for each frame it renders, the frame of the same key. Each ring word holds a
// frame and a tag of its key and of the slot's claim, written and read as one
// atomic word, so that a reader never sees half a frame and never takes one of
// another key, pass or owner.
//
// Which senders a receiver hears, and whether on time or one host period
// late, it decides once per host call (link_decide), from what the senders
// published since its previous call: never by how far apart keys lie.
//
// The bus is plain data (indices and counters, no pointers), so that it can
// live in memory shared between processes; everything read from it is
// bounded before use.
#pragma once
#include <atomic>
#include <cstdint>

#include "dsp/block_size.h"

// Sender slots, shared by the 8 buses (and under Link Scope USER by every
// process of the user): a sender per drum track of several kits. A slot's
// ring takes 1 MiB, touched only once the slot is used.
constexpr int32_t link_bus_slots = 64;
using link_slot_mask = uint64_t;  // a bit per slot
constexpr link_slot_mask link_slot_bit(int32_t i) { return link_slot_mask{1} << i; }
constexpr int32_t link_bus_count = 8;
// The longest host call the link keys frame by frame, and a ring of two of
// them: a receiver one period behind its sender still finds what it asks for
// while the sender writes the next period.
constexpr int64_t link_period_span = 32768;
constexpr int32_t link_ring_frames = 65536;
// Keys of host periods lie at and above this, each period's frames after the
// previous period's; timeline keys lie below.
constexpr int64_t link_period_space = int64_t(1) << 62;
// A timeline key: the pass (9 bits, wrapping) above the position, which is
// offset to be positive; positions lie within +-link_position_limit.
constexpr int64_t link_position_limit = int64_t(1) << 50;
constexpr int32_t link_pass_shift = 52;
// A frame with no key: never found on the bus.
constexpr int64_t link_no_key = INT64_MIN;

using link_clock_fn = uint64_t (*)();

struct link_slot {
    std::atomic<uint32_t> owner;   // 0 = free, else the sender's link id
    std::atomic<uint32_t> claims;  // bumped by every claim: an earlier owner's words no longer match
    // On a shared area, the process entry of the owner (link_process.h), so
    // that the slot of a process that died is freed; 0 = none.
    std::atomic<uint32_t> holder;
    std::atomic<int32_t> bus;      // bus given at the last publish
    // One past the newest key published, in each key space (timeline, period):
    // a host that starts its transport goes from one to the other while
    // frames of the first are still on their way. link_no_key = none since the claim.
    std::atomic<int64_t> heads[2];
    std::atomic<int32_t> sync;         // the sender's Link Sync at its last publish
    std::atomic<uintptr_t> publisher;  // thread of the last publish
    std::atomic<uint64_t> published_at;  // clock reading of the last publish
    std::atomic<uint32_t> publishes;     // bumped by every publish
    std::atomic<int32_t> joined;         // 1: its last host period followed none of its own (link_period_begin)
    std::atomic<int64_t> last_first;     // key of the first frame of the last publish
    // The newest runs of keys published one after another, newest at
    // (runs - 1) % 4: what a receiver hears of a sender one period late.
    // run_seq is odd while a run is being started, as in a sequence lock.
    std::atomic<uint32_t> run_seq;
    std::atomic<uint32_t> runs;
    std::atomic<int64_t> run_first[4];
    std::atomic<int32_t> run_frames[4];
    // A ring per key space, so that the first timeline frames never overwrite
    // the last period frames: tag (32) | right (16) | left (16), the
    // frame's samples in the low half as they lie in memory.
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
    // The current pass over the timeline of each bus: its number (top 16
    // bits, wrapping) and the offset of its keys from its positions (16 bits).
    std::atomic<uint32_t> passes[link_bus_count];
    // One past the highest slot ever claimed on the area, never lowered:
    // slots from there on were never anyone's, and the scans of every call
    // stop there (claims take the lowest free slot, so it stays small).
    std::atomic<uint32_t> reach;
    link_slot slots[link_bus_slots];
    // Senders that found every slot taken: the clock reading of the last
    // refused claim on each bus (0 = none), so that its receivers can say so.
    std::atomic<uint64_t> refused_at[link_bus_count];
};

struct link_stats {
    int32_t senders;  // live sender slots on the bus
    int32_t same;     // every frame came from the sender's frame of the same key
    int32_t late;     // some frames came from the sender's previous period
    int32_t none;     // the sender had nothing for these frames
    int32_t saved;    // of `same`, senders that arrived while this call waited
    int32_t mixed = 0;  // senders under another Link Sync than the call's: counted late, however their keys match
    link_slot_mask heard_late = 0;  // slots heard one period late in this sub-block
};

// A run of a receiver's call offsets (frames from the call's first) whose
// frames one period late lie at keys key + offset.
struct link_late_run {
    int32_t from, to;
    int64_t key;
};
constexpr int32_t link_late_runs = 3;

// How a receiver hears a slot during one host call.
enum link_heard : int8_t { heard_not = 0, heard_on_time = 1, heard_late = 2 };

// What a receiver remembers of each slot between calls.
struct link_peer {
    uint32_t claims;     // the claim last seen; another one is a new sender
    uint32_t publishes;  // its publish count at this receiver's last decision
    uint8_t timeouts;    // consecutive calls whose wait for it ran out
    uint8_t backoff;     // calls left without waiting for it
    uint8_t elsewhere;   // it has published from a thread other than this receiver's
    int8_t heard;        // this call's decision (link_heard)
    int32_t late_count;  // heard late: the runs of its frames, from its previous host period
    link_late_run late[link_late_runs];
};

// A receiver's host call.
struct link_call {
    int64_t first;       // key of its first frame
    int32_t frames;
    int32_t rendered;    // of them, those rendered during the call
    int64_t prev_first;  // the receiver's call before it; link_no_key = none
    int32_t prev_frames;
    int64_t span;        // frames of a host period: how late a late sender is heard; 0 = never
    int32_t sync = -1;   // the receiver's Link Sync: a sender under the other is a period off; -1 = not asked
};

uint64_t monotonic_us();
uint64_t link_now();
// Replaces the bus clock (null restores monotonic_us); returns the previous one.
link_clock_fn link_set_clock(link_clock_fn clock);
// This process's own bus area, for tests that inspect slots or set the counters.
link_bus* link_bus_state();
// A slot whose sender has published nothing for this long may be taken over
// when no slot is free: its process may have died holding it.
constexpr uint64_t link_stale_us = 10000000;

// Every operation below works on a bus area: this process's own (null) or
// the user's shared segment (link_segment.h).
uint32_t link_register(link_bus* area = nullptr);  // never returns 0
void link_unregister(link_bus* area = nullptr);
int32_t link_instances(link_bus* area = nullptr);

// Marks whether the slot's sender has just joined the numbering (see above).
void link_note_joined(int32_t index, int32_t joined, link_bus* area = nullptr);

// A free slot, or else one whose sender has published nothing for
// link_stale_us (its process may have died): the slot index, or -1.
int32_t link_claim(uint32_t id, link_bus* area = nullptr);
// A sender on `bus` found no slot now; whether one did within link_refused_us.
void link_note_refused(int32_t bus, uint64_t now_us, link_bus* area = nullptr);
bool link_refused_lately(int32_t bus, uint64_t now_us, link_bus* area = nullptr);
constexpr uint64_t link_refused_us = 1000000;
// The slot's sender published the frame of `key` (and it is still in its ring).
bool link_holds(int32_t index, int64_t key, link_bus* area = nullptr);
// The slot is still the sender's own: nobody took it over meanwhile.
bool link_owns(int32_t index, uint32_t id, link_bus* area = nullptr);
void link_release(int32_t index, link_bus* area = nullptr);
// Writes n interleaved stereo frames under keys key, key + 1, ..., part of
// the host call whose first frame has call_key (link_no_key: key). With the
// owner's id, nothing is written into a slot another sender has taken over,
// and frames written while it was taken over are never heard as the new
// owner's (0: the caller holds the slot for sure).
void link_publish(int32_t index, int32_t bus,
                  const int16_t* frames,  /* I [2 * n] */
                  int32_t n, int64_t key, uint64_t now_us, int64_t call_key = link_no_key,
                  link_bus* area = nullptr, uint32_t id = 0);
// The Link Sync a sender's frames are published under.
void link_publish_sync(int32_t index, int32_t sync, link_bus* area = nullptr);
// A host call of a sender that publishes no frames (nobody is there to hear
// them): its slot stays its own, on `bus`, as fresh as a publishing one's.
void link_touch(int32_t index, int32_t bus, uint64_t now_us, link_bus* area = nullptr, uint32_t id = 0);

// Once per host call, after the wait, before its first collect: how the
// receiver hears each slot for the whole call. A sender on the bus that has
// published up to the call's rendered frames is on time. One that has not,
// but gave frames of the receiver's previous call, is late when it published
// since the receiver's previous decision or is in `lagging` (waited for in
// vain, or not waited for as it came too late): it runs after the receiver,
// or late on another thread, and is heard one period late, from the frames
// it gave before this call (so across a jump or at any speed too). Else it
// ran before the receiver and lacks the frames: it was not processed, and is
// silent. One that gave nothing of the previous call is not heard.
void link_decide(int32_t bus, link_peer* peers /* I/O [link_bus_slots] */, const link_call& call, link_slot_mask lagging,
                 link_bus* area = nullptr);

// Sums into out_l and out_r, per sender the call hears, its frames of
// keys[j] (on time) or of one period earlier (late).
link_stats link_collect(int32_t bus,
                        const link_peer* peers,  /* I [link_bus_slots] */
                        const link_call& call,
                        const int64_t* keys,     /* I [n] */
                        float* out_l,            /* O [min(n, 128)] */
                        float* out_r,            /* O [min(n, 128)] */
                        int32_t n, link_slot_mask arrived /* slots that came while the call waited */,
                        link_bus* area = nullptr);
// link_collect for the keys first, first + 1, ... (link_no_key: no frame has
// one), without an array of them.
link_stats link_collect_run(int32_t bus, const link_peer* peers, /* I [link_bus_slots] */
                            const link_call& call, int64_t first, float* out_l, /* O [min(n, 128)] */
                            float* out_r,                                        /* O [min(n, 128)] */
                            int32_t n, link_slot_mask arrived, link_bus* area = nullptr);
