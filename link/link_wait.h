// A receiver's wait for senders on other threads: planned under the
// instance lock, spun without it, within the call's budget.
#pragma once
#include <cstdint>

#include "link/link_bus.h"

// One call's wait, prepared under the instance lock and spun without it.
struct link_wait_plan {
    int64_t target;    // key one past the last frame the call renders
    uint32_t budget_us;
    link_slot_mask slots;    // the senders worth waiting for
    link_slot_mask lagging;  // senders not waited for that have come too late for the last waits
    link_bus* area;    // the bus area they are on; null = this process's
};

// Chooses the senders a receiver about to render its call should wait for:
// those that have not reached its rendered frames, gave frames of its
// previous call, have published from another thread, and have not missed the
// last two waits.
link_wait_plan link_plan_wait(int32_t bus, link_peer* peers /* I/O [link_bus_slots] */, const link_call& call, uint32_t budget_us,
                              link_bus* area = nullptr);
// Spins, within the plan's budget for the whole call, until each planned
// sender has published up to the target; returns the slots that did. Touches
// nothing but the bus: callers run it without their locks.
link_slot_mask link_wait(const link_wait_plan& plan);
// Counts timeouts for the planned senders that did not arrive.
void link_note_wait(link_peer* peers /* I/O [link_bus_slots] */, const link_wait_plan& plan, link_slot_mask arrived);
