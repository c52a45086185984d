// What every unit of the link reads and none owns: this process's own bus
// and the names it gives its threads on a shared area.
#include "link/link_area.h"

// All zero at load, so the rings cost nothing in the library file and
// engines created from other static constructors find the bus ready. A zero
// `next_id` still hands out 1 first (0 is skipped).
link_bus link_process_bus;

std::atomic<uint64_t> link_process_tag{0};
std::atomic<uint32_t> link_process_holder{0};

link_bus* link_bus_state() { return &link_process_bus; }
