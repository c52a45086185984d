#include "render/link_bus.h"

#include <atomic>

// Placeholder until the bus is built: counts instances and hands out ids only.
namespace {
std::atomic<uint32_t> g_next_id{1};
std::atomic<uint32_t> g_instances{0};
}  // namespace

uint32_t monotonic_us() { return 0; }
uint32_t link_now() { return 0; }
uint32_t link_register() {
    g_instances.fetch_add(1);
    uint32_t id = g_next_id.fetch_add(1);
    if (id == 0) id = g_next_id.fetch_add(1);
    return id;
}
void link_unregister() { g_instances.fetch_sub(1); }
int32_t link_instances() { return static_cast<int32_t>(g_instances.load()); }
uint32_t link_block_stamp(uint32_t now, uint32_t) { return now; }
int32_t link_claim(uint32_t) { return -1; }
void link_release(int32_t) {}
void link_publish(int32_t, int32_t, const float*, const float*, int32_t, uint32_t, uint32_t) {}
link_stats link_collect(int32_t, uint32_t*, float*, float*, int32_t, uint32_t, uint32_t, uint32_t) {
    return link_stats{0, 0, 0, 0, 0};
}
