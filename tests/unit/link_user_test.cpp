// An engine in Link Scope USER: the segment is opened by the link's thread,
// picked up at the start of a host call, and this process's counts in the
// segment's table follow its instances, so that they leave the bus with it.
#include <time.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "link/link_place.h"
#include "link/link_segment.h"
#include "link/link_user.h"

namespace {

bool opened_within(int32_t ms) {
    for (int32_t waited = 0; link_user_status() == link_segment_status::opening; ++waited) {
        if (waited >= ms) return false;
        timespec nap{0, 1000000};
        nanosleep(&nap, nullptr);
    }
    return true;
}

}  // namespace

TEST_F(engine_test, in_scope_user_the_segment_is_picked_up_at_a_calls_start_and_counted_with_the_instance) {
    std::vector<int16_t> in(2 * 128, 100), out(2 * 128);
    ops->engine_render(engine, in.data(), out.data(), 128);
    ASSERT_EQ(set("t_scope", "USER"), 0);
    ASSERT_EQ(set("mode", "RECEIVER"), 0);
    EXPECT_EQ(engine->render.user_area, nullptr) << "set off a host call: only asked for";
    ASSERT_TRUE(opened_within(3000));
    ASSERT_EQ(link_user_status(), link_segment_status::mapped);
    EXPECT_EQ(get("t_scope_display"), "<none>");  // the shell shows the option's own name: no longer opening
    char path[320];
    link_place_path(link_place_find(), path, sizeof path);
    EXPECT_EQ(get("link_segment"), std::string(path) + ": SHARED");

    ops->engine_render(engine, in.data(), out.data(), 128);
    link_bus* shared = engine->render.user_area;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(engine->render.area, shared);
    auto* processes = reinterpret_cast<link_process_entry*>(reinterpret_cast<char*>(shared) - link_segment_bus_offset +
                                                            link_segment_processes_offset);
    uint32_t instances = 0, members = 0;
    for (int32_t i = 0; i < link_segment_processes; ++i) {
        instances += processes[i].instances.load();
        members += processes[i].members[0].load();
    }
    EXPECT_EQ(instances, 1u);
    EXPECT_EQ(members, 1u);  // a receiver on bus 0

    ASSERT_EQ(set("t_scope", "PROCESS"), 0);
    ops->engine_render(engine, in.data(), out.data(), 128);
    instances = members = 0;
    for (int32_t i = 0; i < link_segment_processes; ++i) {
        instances += processes[i].instances.load();
        members += processes[i].members[0].load();
    }
    EXPECT_EQ(instances, 0u);
    EXPECT_EQ(members, 0u);
}
