#include "link/link_wait.h"

#include "link/link_area.h"
#include "link/link_keys.h"

using namespace link_area;

namespace {

constexpr uint32_t max_polls = 2000001;  // bounds a wait even on a stalled clock
constexpr uint8_t backoff_calls = 7;     // calls without waiting after two waits in vain

}  // namespace

link_wait_plan link_plan_wait(int32_t bus, link_peer* peers, const link_call& call, uint32_t budget_us,
                              link_bus* area) {
    link_bus& on = area_of(area);
    const int64_t target = call.first == link_no_key ? link_no_key : call.first + (call.rendered > 0 ? call.rendered : 0);
    link_wait_plan plan{target, budget_us, 0, 0, area};
    if (!peers || budget_us == 0 || call.first == link_no_key || call.rendered <= 0) return plan;
    const uintptr_t self = this_thread();
    const int64_t before = previous_keys(call);
    const int32_t reach = slot_reach(on);
    for (int32_t i = 0; i < reach; ++i) {
        link_peer& peer = peers[i];
        const link_slot& slot = on.slots[i];
        if (slot.owner.load() == 0) continue;
        meet(peer, slot.claims.load());
        if (slot.bus.load(std::memory_order_relaxed) != bus) continue;
        if (reached(head_of(slot, target), target)) continue;
        // It ran in the host's previous period: a sender that did not is bypassed or gone.
        if (!gave_from(slot, before)) continue;
        // A sender that has only ever run on this receiver's thread cannot come
        // while it spins; one seen on other threads is in a pool, and may.
        if (slot.publisher.load(std::memory_order_relaxed) != self) peer.elsewhere = 1;
        if (!peer.elsewhere) continue;
        if (peer.backoff > 0) {
            --peer.backoff;
            plan.lagging |= link_slot_bit(i);
            continue;
        }
        plan.slots |= link_slot_bit(i);
    }
    return plan;
}

link_slot_mask link_wait(const link_wait_plan& plan) {
    link_bus& on = area_of(plan.area);
    if (plan.slots == 0 || plan.budget_us == 0) return 0;
    const uint64_t start = link_now();
    link_slot_mask arrived = 0;
    uint32_t polls = max_polls;
    for (link_slot_mask left = plan.slots; left != 0; left &= left - 1) {
        const int32_t i = __builtin_ctzll(left);
        const link_slot& slot = on.slots[i];
        for (;;) {
            if (reached(head_of(slot, plan.target), plan.target)) {
                arrived |= link_slot_bit(i);
                break;
            }
            if (slot.owner.load(std::memory_order_relaxed) == 0) break;
            // Shared by every slot of the call; a clock that jumps back ends it.
            if (link_now() - start >= plan.budget_us) return arrived;
            if (--polls == 0) return arrived;
            cpu_relax();
        }
    }
    return arrived;
}

void link_note_wait(link_peer* peers, const link_wait_plan& plan, link_slot_mask arrived) {
    if (!peers) return;
    for (link_slot_mask left = plan.slots; left != 0; left &= left - 1) {
        const int32_t i = __builtin_ctzll(left);
        link_peer& peer = peers[i];
        if (arrived >> i & 1u) {
            peer.timeouts = 0;
        } else if (++peer.timeouts >= 2) {
            peer.backoff = backoff_calls;  // then one more try
            peer.timeouts = 1;
        }
    }
}
