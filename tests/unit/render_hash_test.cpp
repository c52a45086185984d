// A fixed render through the whole engine, a SENDER feeding a RECEIVER on the
// link bus, hashed at the 16-bit output. The same hash on x86_64 and aarch64
// shows that the audio is reproducible from its arithmetic.
#include <cmath>
#include <vector>

#include "engine_fixture.h"
#include "link/link_bus.h"

namespace {

uint64_t bus_time = 0;
uint64_t driven_clock() { return bus_time += 3; }

uint64_t fnv1a(uint64_t hash, int16_t sample) {
    const auto bits = static_cast<uint16_t>(sample);
    hash = (hash ^ (bits & 0xFF)) * 1099511628211ull;
    return (hash ^ (bits >> 8)) * 1099511628211ull;
}

}  // namespace

TEST(RenderHash, a_receiver_ducked_by_a_sender_renders_the_same_everywhere) {
    const engine_ops* ops = engine_get_ops();
    const link_clock_fn saved = link_set_clock(driven_clock);
    duck_engine* sender = ops->engine_create(nullptr);
    duck_engine* receiver = ops->engine_create(nullptr);
    for (duck_engine* e : {sender, receiver}) ops->engine_set_param(e, "bus", "7");
    ops->engine_set_param(sender, "mode", "SENDER");
    ops->engine_set_param(receiver, "mode", "RECEIVER");
    ops->engine_set_param(receiver, "t_wait", "OFF");
    ops->engine_set_param(receiver, "t_sync", "WAIT");
    ops->engine_set_param(receiver, "peak", "0.8");
    ops->engine_set_param(receiver, "at_curve", "0.3");
    ops->engine_set_param(receiver, "rl_curve", "0.7");
    ops->engine_set_param(receiver, "eq_high", "0.9");

    std::vector<int16_t> kick(256), tone(256), out(256), sink(256);
    uint64_t hash = 1469598103934665603ull;
    for (int32_t block = 0; block < 60; ++block) {
        if (block == 20) ops->engine_set_param(receiver, "lp_cut", "0.6");  // a region: crossfade
        if (block == 30) ops->engine_set_param(receiver, "lp_cut", "0.7");  // same shape: glide
        if (block == 40) ops->engine_set_param(receiver, "lp_curve", "BRICK");
        for (int32_t i = 0; i < 128; ++i) {
            const int32_t t = block * 128 + i;
            const bool hit = t % 2048 < 300;
            const auto k = static_cast<int16_t>(hit ? 20000.0 * std::sin(t * 0.02) : 0.0);
            const auto s = static_cast<int16_t>(12000.0 * std::sin(t * 0.031) + 6000.0 * std::sin(t * 0.27));
            kick[2 * i] = kick[2 * i + 1] = k;
            tone[2 * i] = s;
            tone[2 * i + 1] = static_cast<int16_t>(-s / 2);
        }
        ops->engine_render(sender, kick.data(), sink.data(), 128);
        ops->engine_render(receiver, tone.data(), out.data(), 128);
        for (int16_t sample : out) hash = fnv1a(hash, sample);
    }
    EXPECT_GT(receiver->render.duck_hold.held_db, 3.0f);  // the kicks did duck the tone
    ops->engine_destroy(sender);
    ops->engine_destroy(receiver);
    link_set_clock(saved);
    EXPECT_EQ(hash, 0x4f26a5e2371187daull) << std::hex << hash;
}
