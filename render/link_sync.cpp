#include "render/link_sync.h"

#include "render/link_area.h"

using namespace link_area;

void link_member(int32_t* member, int32_t bus, link_bus* area) {
    link_bus& on = area_of(area);
    if (!member) return;
    if (bus < -1 || bus >= link_bus_count) bus = -1;
    if (*member == bus) return;
    if (*member >= 0 && *member < link_bus_count) {
        const auto b = static_cast<uint32_t>(*member);
        // The last one out: the next first member brings its own.
        if (on.members[b].fetch_sub(1) == 1) on.syncs[b].store(0);
    }
    if (bus >= 0) on.members[static_cast<uint32_t>(bus)].fetch_add(1);
    *member = bus;
}

int32_t link_sync_agree(int32_t bus, int32_t mine, bool chosen, link_bus* area) {
    link_bus& on = area_of(area);
    if (bus < 0 || bus >= link_bus_count) return mine;
    std::atomic<uint32_t>& held = on.syncs[static_cast<uint32_t>(bus)];
    const uint32_t word = 1u + static_cast<uint32_t>(mine & 1);
    if (chosen) {
        held.store(word);
        return mine;
    }
    uint32_t current = held.load();
    // A word no instance writes (a shared area scribbled on) counts as none.
    for (int32_t attempt = 0; attempt < 4 && (current == 0 || current > 2); ++attempt)
        if (held.compare_exchange_strong(current, word)) return mine;
    if (current == 0 || current > 2) return mine;
    return static_cast<int32_t>(current - 1);  // what the bus holds, or what another first member just gave it
}
