#include "link/link_sync.h"

#include "link/link_area.h"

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

int32_t link_members(int32_t bus, link_bus* area) {
    if (bus < 0 || bus >= link_bus_count) return 0;
    return static_cast<int32_t>(area_of(area).members[static_cast<uint32_t>(bus)].load(std::memory_order_relaxed));
}

namespace {

// One word: the lookahead above two bits of 1 + Link Sync; 0 is none.
uint32_t settings_word(link_bus_settings s) {
    const int32_t ahead = s.lookahead < 0 ? 0 : s.lookahead > link_max_lookahead ? link_max_lookahead : s.lookahead;
    return static_cast<uint32_t>(ahead) << 2 | (1u + static_cast<uint32_t>(s.sync & 1));
}

// A word no instance writes (a shared area scribbled on) counts as none.
bool held_word(uint32_t w) {
    const uint32_t sync = w & 3u;
    return (sync == 1 || sync == 2) && (w >> 2) <= static_cast<uint32_t>(link_max_lookahead);
}

link_bus_settings settings_of(uint32_t held) {
    return link_bus_settings{static_cast<int32_t>((held & 3u) - 1u), static_cast<int32_t>(held >> 2)};
}

}  // namespace

link_bus_settings link_sync_agree(int32_t bus, link_bus_settings mine, uint32_t chosen, link_bus* area) {
    link_bus& on = area_of(area);
    if (bus < 0 || bus >= link_bus_count) return mine;
    std::atomic<uint32_t>& held = on.syncs[static_cast<uint32_t>(bus)];
    uint32_t current = held.load();
    // Every call of every member asks: with nothing chosen, the bus's as they stand.
    if (chosen == 0 && held_word(current)) return settings_of(current);
    // Each setting chosen on this instance replaces the bus's; the other is
    // the bus's as it stands, or this instance's when the bus holds none.
    for (int32_t attempt = 0; attempt < 8; ++attempt) {
        link_bus_settings want = mine;
        if (held_word(current)) {
            const link_bus_settings bus_has = settings_of(current);
            if (!(chosen & link_chose_sync)) want.sync = bus_has.sync;
            if (!(chosen & link_chose_lookahead)) want.lookahead = bus_has.lookahead;
        }
        const uint32_t word = settings_word(want);
        if (word == current || held.compare_exchange_strong(current, word)) return want;
    }
    if (!held_word(current)) return mine;
    return settings_of(current);
}
