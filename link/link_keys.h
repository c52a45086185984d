// The keys of the link's frames: positions on the host's timeline with the
// pass over it they belong to, or host periods numbered on the bus while
// the host gives no timeline.
#pragma once
#include <cstdint>

#include "link/link_bus.h"

// Keys of host periods, as against timeline keys.
inline bool link_period_key(int64_t key) { return key >= link_period_space; }

// An instance's part in the period numbering of one bus.
struct link_period {
    uint32_t number;  // the period it rendered last
    int32_t bus;      // the bus of that period; -1 = none yet
    uint64_t base;    // key of that period's first frame, above link_period_space
    uint32_t frames;  // its frames: the next period's keys follow them
    uint32_t span;    // keys from the period before it; 0 = none before it
    uint64_t ended_us;  // a receiver's clock reading at the end of its last call; 0 = none
};

// An instance's part in the passes over the timeline of one bus.
struct link_pass {
    uint32_t number;    // the pass of its last timeline call
    int32_t bus;        // the bus of it; -1 = none yet
    int64_t position;   // the position of that call's first frame
    int64_t end;        // and one past its last
};

// Called once per host call of `frames` by senders and receivers while the
// host's transport plays: the key of the frame at `position`. A member of the
// bus's current pass whose position is not past its previous call's starts
// the next pass; any other instance joins the current one. A pass's keys are
// its positions moved on by an offset of its own, so that the ring words of
// passes follow one another as the frames were played.
int64_t link_timeline_begin(int32_t bus, link_pass* mine, int64_t position, int32_t frames,
                            link_bus* area = nullptr);

// Signed distance a - b between keys of one space (timeline keys across the
// wrap of their passes); INT64_MIN for keys of different spaces or none.
// Inline: every collect and decision asks it for every sender.
inline int64_t link_distance(int64_t a, int64_t b) {
    if (a == link_no_key || b == link_no_key || link_period_key(a) != link_period_key(b)) return INT64_MIN;
    const uint64_t d = static_cast<uint64_t>(a) - static_cast<uint64_t>(b);
    if (link_period_key(a)) return static_cast<int64_t>(d);
    // Timeline keys span 2^61 with their passes: the distance wraps with them.
    return static_cast<int64_t>(d << 3) >> 3;
}

// Called once per host call by senders and receivers while the host gives no
// timeline: joins the period that is open on the bus, or opens the next one
// when this instance has rendered the open one already (its host has moved
// on). Returns the key of the call's first frame.
int64_t link_period_begin(int32_t bus, link_period* mine, int32_t frames, link_bus* area = nullptr);

// A sender that has just joined the numbering of its bus (its period follows
// none of its own) may have joined the period a receiver rendered a host
// cycle before. A receiver whose live senders on the bus all published the
// period before its own, having just joined, during this host cycle, is a
// period ahead of them: it takes their period instead, and from its next call
// on keeps step with them. During this cycle: nearer in time to this call
// than to the end of the receiver's previous one (a sender that runs after it
// publishes just after that), or, without a previous call, less than half a
// period (period_us) ago. Senders that keep their own numbering never move
// a receiver. Returns the key of the call's first frame.
int64_t link_period_realign(int32_t bus, link_period* mine, uint64_t now_us, uint32_t period_us,
                            link_bus* area = nullptr);

