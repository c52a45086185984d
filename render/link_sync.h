// Link Sync held by the bus: the instances of a bus agree on one. A
// receiver finds senders that still publish under the other as it collects.
#pragma once
#include <cstdint>

#include "render/link_bus.h"

// Counts an instance onto `bus` (-1: none) and off the bus *member names;
// a bus whose last member leaves forgets its Link Sync.
void link_member(int32_t* member /* I/O */, int32_t bus, link_bus* area = nullptr);
// The Link Sync the instances on `bus` share: `mine` when `chosen` (the user
// set it on this instance) or when the bus has none yet; else the bus's.
int32_t link_sync_agree(int32_t bus, int32_t mine, bool chosen, link_bus* area = nullptr);
