// This process's side of the user's shared link segment. A thread of the
// plug-in's own ("vst-link") opens, checks and maps the segment once an
// instance asks for it, claims this process's entry in its table, and every
// tick clears out the entries of processes that died (link_process.h).
// Instances pick the mapping up at the start of a host call through an
// atomic: nothing of the segment runs on a process call or under an
// instance's lock, and no instance waits for another.
#pragma once
#include <cstdint>

#include "link/link_bus.h"
#include "link/link_segment.h"

// The first engine created in the process starts the thread, the last one
// destroyed stops and joins it. Control threads only.
void link_user_engine_created();
void link_user_engine_destroyed();

// Asks for the segment: atomic operations only, from any thread.
void link_user_want();
// The segment's bus once mapped, else null: an atomic load.
link_bus* link_user_area();
// What became of it: not_yet (nobody asked), opening, mapped or why it was refused.
link_segment_status link_user_status();
// "<path>: <what became of it>", for the engine key "link_segment".
int32_t link_user_describe(char* buffer, int32_t size);

// An instance's footing moved: the area it is registered on, and the bus
// it is a member of there (-1 none), before and after. This process's
// counts on the shared area follow, so that they leave the bus's when the
// process dies.
void link_user_note(const link_bus* area_before, int32_t bus_before, const link_bus* area_after, int32_t bus_after);

// Tests: a hook called between the steps of a creation by this process.
void link_user_set_create_hook(link_create_hook hook);
