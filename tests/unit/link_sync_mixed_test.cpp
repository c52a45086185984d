// A bus whose senders publish under another Link Sync than the receiver's
// ducks a period early or late: the receiver says so in its Link Sync text
// and in its figures, even where the keys match.
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "link/link_bus.h"

namespace {

std::string text(const engine_ops* ops, duck_engine* e, const char* key) {
    char buffer[64];
    return ops->engine_get_param(e, key, buffer, sizeof buffer) > 0 ? std::string(buffer) : std::string("<none>");
}

}  // namespace

TEST(LinkSyncMixed, a_receiver_on_a_mixed_bus_says_so_and_counts_no_frame_as_on_time) {
    const engine_ops* ops = engine_get_ops();
    duck_engine* sender = ops->engine_create(nullptr);
    duck_engine* receiver = ops->engine_create(nullptr);
    for (duck_engine* e : {sender, receiver}) ops->engine_set_param(e, "bus", "6");
    ops->engine_set_param(sender, "mode", "SENDER");
    ops->engine_set_param(receiver, "mode", "RECEIVER");
    ops->engine_set_param(receiver, "t_sync", "WAIT");
    ops->engine_set_param(receiver, "t_wait", "OFF");

    std::vector<int16_t> kick(2 * 128, 8000), tone(2 * 128, 1000), out(2 * 128);
    // Two seconds of blocks: the figures close a window every second.
    auto run = [&](bool mixed) {
        for (int32_t block = 0; block < 700; ++block) {
            ops->engine_render(sender, kick.data(), out.data(), 128);
            // As if the sender had not rendered since the bus changed to EXACT.
            if (mixed) link_publish_sync(sender->render.slot_index, 1);
            ops->engine_render(receiver, tone.data(), out.data(), 128);
        }
    };
    run(false);
    EXPECT_EQ(text(ops, receiver, "t_sync_display"), "<none>");  // the shell shows the option's own name
    EXPECT_EQ(text(ops, receiver, "t_same_display"), "100 %");
    run(true);
    EXPECT_EQ(text(ops, receiver, "t_sync_display"), "WAIT, BUS MIXED");
    EXPECT_EQ(text(ops, receiver, "t_same_display"), "0 %");
    EXPECT_EQ(text(ops, receiver, "t_late_display"), "100 %");
    run(false);
    EXPECT_EQ(text(ops, receiver, "t_sync_display"), "<none>");
    ops->engine_destroy(sender);
    ops->engine_destroy(receiver);
}
