#include "link/link_keys.h"

#include "link/link_area.h"

using namespace link_area;

namespace {

constexpr uint64_t base_mask = (uint64_t(1) << 48) - 1;
constexpr uint64_t number_unit = uint64_t(1) << 48;
constexpr uint32_t pass_mask = (1u << 9) - 1;
// Ring words left unused between passes: calls of one host cycle may end a
// little apart.
constexpr uint64_t pass_gap = block_frames;

}  // namespace

int64_t link_timeline_begin(int32_t bus, link_pass* mine, int64_t position, int32_t frames, link_bus* area) {
    link_bus& on = area_of(area);
    if (!mine || position <= -link_position_limit || position >= link_position_limit) return link_no_key;
    std::atomic<uint32_t>& open = on.passes[static_cast<uint32_t>(bus) % link_bus_count];
    uint32_t current = open.load();
    // Back to or before where its last call began: the timeline jumped. The
    // first member of the pass to see it starts the next; a failed exchange
    // loads the pass another instance started: join it.
    if (mine->bus == bus && mine->number == (current >> 16) && position <= mine->position) {
        // The new pass's ring words follow the old pass's last ones, so that
        // a loop shorter than the ring does not write over frames of the
        // passes before it that a delayed receiver still reads.
        const uint64_t follows = static_cast<uint64_t>(mine->end - position) + current + pass_gap;
        const uint32_t next = ((current >> 16) + 1) << 16 | static_cast<uint32_t>(follows & 0xFFFFu);
        if (open.compare_exchange_strong(current, next)) current = next;
    }
    mine->number = current >> 16;
    mine->bus = bus;
    mine->position = position;
    mine->end = position + (frames > 0 ? frames : 0);
    return static_cast<int64_t>(static_cast<uint64_t>((current >> 16) & pass_mask) << link_pass_shift) + position +
           link_position_limit + static_cast<int64_t>(current & 0xFFFFu);
}

int64_t link_period_begin(int32_t bus, link_period* mine, int32_t frames, link_bus* area) {
    link_bus& on = area_of(area);
    if (!mine) return link_no_key;
    std::atomic<uint64_t>& open = on.periods[static_cast<uint32_t>(bus) % link_bus_count];
    uint64_t current = open.load();
    const bool member = mine->bus == bus;
    if (member && mine->number == static_cast<uint32_t>(current >> 48)) {
        // Its keys follow the frames it rendered in the open period.
        const uint64_t next = ((current & ~base_mask) + number_unit) | ((current + mine->frames) & base_mask);
        // A failed exchange loads the period another instance opened first: join it.
        if (open.compare_exchange_strong(current, next)) current = next;
    }
    const auto number = static_cast<uint32_t>(current >> 48);
    const uint64_t base = current & base_mask;
    mine->span = member && ((mine->number + 1) & 0xFFFF) == number ? static_cast<uint32_t>(base - mine->base) : 0;
    mine->number = number;
    mine->bus = bus;
    mine->base = base;
    mine->frames = frames > 0 ? static_cast<uint32_t>(frames) : 0;
    return link_period_space + static_cast<int64_t>(base);
}

int64_t link_period_realign(int32_t bus, link_period* mine, uint64_t now_us, uint32_t period_us, link_bus* area) {
    link_bus& on = area_of(area);
    if (!mine) return link_no_key;
    const int64_t key = link_period_space + static_cast<int64_t>(mine->base);
    const uint64_t previous = mine->ended_us;
    int32_t behind = 0;
    const int32_t reach = slot_reach(on);
    for (int32_t i = 0; i < reach; ++i) {
        const link_slot& slot = on.slots[i];
        if (slot.owner.load(std::memory_order_relaxed) == 0 || slot.bus.load(std::memory_order_relaxed) != bus) continue;
        const int64_t head = slot.heads[1].load(std::memory_order_relaxed);
        if (!period_key(head) || head <= key - link_period_span || head > key + link_period_span) continue;
        if (head <= key && !slot.joined.load(std::memory_order_relaxed)) continue;
        // Published before this call in this host cycle, not after the previous one.
        const uint64_t at = slot.published_at.load(std::memory_order_relaxed);
        const bool recent = previous != 0 && previous <= now_us ? at > previous && at - previous > now_us - at
                                                                : now_us - at < period_us / 2;
        if (!recent) continue;
        if (head > key) return key;  // one of them shares the period: nothing to mend
        ++behind;
    }
    if (behind == 0) return key;
    // Their period is the one before; a host cycle's calls are alike in length.
    mine->number = (mine->number - 1) & 0xFFFF;
    mine->base = (mine->base - mine->frames) & base_mask;
    mine->span = 0;
    return link_period_space + static_cast<int64_t>(mine->base);
}
