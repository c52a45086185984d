// The processes that map the user's shared segment, and the clearing out
// of those that died. A process holds an open-file lock on the segment's
// byte of its entry's index for as long as it lives, and the kernel drops
// it when the process dies, however it dies: a lock that nobody holds is
// evidence a dead process cannot keep giving, and a live process keeps it
// however long its host stops calling. Whoever takes an entry's lock
// (a process claiming it, another clearing it out) works on it alone.
#pragma once
#include <cstdint>

#include "link/link_segment.h"

// Claims an entry for this process (clearing out a dead process's first)
// and keeps its lock; the entry's index, or -1 when every entry is held.
int32_t link_process_enter(const link_segment& segment);

// The name of entry `index` during the life `word` gives it, as slots hold
// it (link_slot::holder); never 0.
uint32_t link_process_holder_of(int32_t index, uint64_t word);

// Clears out every entry but `mine` whose lock nobody holds: its counts
// leave the bus's (a bus left with no member forgets its Link Sync) and
// its slots are freed. Returns how many it cleared.
int32_t link_process_reap(const link_segment& segment, int32_t mine);

// This process's counts in its entry: instances added (or taken with a
// negative count), and a membership moved from bus_from to bus_to (-1 none).
void link_process_count(link_process_entry* entry, int32_t instances, int32_t bus_from, int32_t bus_to);
