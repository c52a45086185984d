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

}  // namespace

link_bus_settings link_sync_agree(int32_t bus, link_bus_settings mine, bool chosen, link_bus* area) {
    link_bus& on = area_of(area);
    if (bus < 0 || bus >= link_bus_count) return mine;
    std::atomic<uint32_t>& held = on.syncs[static_cast<uint32_t>(bus)];
    const uint32_t word = settings_word(mine);
    if (chosen) {
        held.store(word);
        return mine;
    }
    uint32_t current = held.load();
    for (int32_t attempt = 0; attempt < 4 && !held_word(current); ++attempt)
        if (held.compare_exchange_strong(current, word)) return mine;
    if (!held_word(current)) return mine;
    // What the bus holds, or what another first member just gave it.
    return link_bus_settings{static_cast<int32_t>((current & 3u) - 1u), static_cast<int32_t>(current >> 2)};
}
