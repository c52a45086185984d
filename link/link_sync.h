// Link Sync and the lookahead held by the bus: the instances of a bus agree on them. A
// receiver finds senders that still publish under the other as it collects.
#pragma once
#include <cstdint>

#include "link/link_bus.h"

// Counts an instance onto `bus` (-1: none) and off the bus *member names;
// a bus whose last member leaves forgets its Link Sync.
void link_member(int32_t* member /* I/O */, int32_t bus, link_bus* area = nullptr);
// The instances counted onto `bus`.
int32_t link_members(int32_t bus, link_bus* area = nullptr);
// What the instances of a bus share: its Link Sync (0 WAIT, 1 EXACT) and its
// lookahead (0 .. link_max_lookahead: ten-thousandths of the Lookahead row,
// so 10 ms at most), which every linked instance of the bus delays its own
// audio by, so that a host that compensates delays keeps them aligned.
struct link_bus_settings {
    int32_t sync;
    int32_t lookahead;
};
constexpr int32_t link_max_lookahead = 10000;

// Which of `mine` the user set on this instance since it last agreed.
constexpr uint32_t link_chose_sync = 1;
constexpr uint32_t link_chose_lookahead = 2;

// The settings the instances on `bus` share: each of `mine` that is
// `chosen`, or all of them when the bus has none yet; else the bus's.
link_bus_settings link_sync_agree(int32_t bus, link_bus_settings mine, uint32_t chosen, link_bus* area = nullptr);
