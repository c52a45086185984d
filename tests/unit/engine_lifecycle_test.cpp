#include <cstring>

#include "engine_fixture.h"
#include "render/link_bus.h"

TEST(EngineOps, the_table_is_one_static_table_with_seven_entries) {
    const engine_ops* ops = engine_get_ops();
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops, engine_get_ops());
    EXPECT_NE(ops->engine_create, nullptr);
    EXPECT_NE(ops->engine_destroy, nullptr);
    EXPECT_NE(ops->engine_on_midi, nullptr);
    EXPECT_NE(ops->engine_set_param, nullptr);
    EXPECT_NE(ops->engine_get_param, nullptr);
    EXPECT_NE(ops->engine_clear_output, nullptr);
    EXPECT_NE(ops->engine_render, nullptr);
}

TEST_F(engine_test, a_new_instance_reads_display_rev_3) {
    EXPECT_EQ(get("display_rev"), "3");
}

TEST_F(engine_test, display_rev_is_cut_to_the_buffer_but_reports_its_full_length) {
    engine->change_counter = 123;
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(ops->engine_get_param(engine, "display_rev", buffer, 2), 3);
    EXPECT_STREQ(buffer, "1");
    EXPECT_EQ(ops->engine_get_param(engine, "display_rev", buffer, 0), 0);
    EXPECT_STREQ(buffer, "1");
}

TEST_F(engine_test, a_new_instance_starts_with_its_initial_record) {
    for (int32_t row = 0; row < param_count; ++row) EXPECT_EQ(value(row), param_table[row].default_value) << row;
    for (int32_t step : engine->render.meter_steps) EXPECT_EQ(step, -1);
    for (int32_t step : engine->render.bus_steps) EXPECT_EQ(step, -1);
    for (int32_t figure : engine->render.link_figures) EXPECT_EQ(figure, -1);
    EXPECT_EQ(engine->render.slot_index, -1);
    EXPECT_NE(engine->render.link_id, 0u);
    EXPECT_EQ(engine->render.in_hold.held_db, -1000.0f);
    EXPECT_EQ(engine->render.out_hold.max_db, -1000.0f);
    EXPECT_EQ(engine->render.bus_hold.hold_left, 1.0f);
    EXPECT_EQ(engine->render.duck_hold.held_db, 0.0f);
    EXPECT_EQ(engine->render.in_meter.sample_rate, 44100.0f);
    EXPECT_EQ(engine->lp_view_index, 200);
    EXPECT_EQ(engine->hp_view_index, 200);
    EXPECT_EQ(engine->env_atk_index, 262);
    EXPECT_EQ(engine->env_rel_index, 157);
}

TEST(EngineLifecycle, instances_count_in_on_the_link_bus_until_destroyed) {
    const engine_ops* ops = engine_get_ops();
    const int32_t before = link_instances();
    duck_engine* a = ops->engine_create(nullptr);
    duck_engine* b = ops->engine_create(nullptr);
    EXPECT_EQ(link_instances(), before + 2);
    EXPECT_NE(a->render.link_id, b->render.link_id);
    ops->engine_destroy(a);
    EXPECT_EQ(link_instances(), before + 1);
    ops->engine_destroy(b);
    EXPECT_EQ(link_instances(), before);
}

TEST_F(engine_test, clear_output_zeroes_exactly_the_frames_asked_for) {
    int16_t out[2 * 130];
    std::memset(out, 0x55, sizeof out);
    ops->engine_clear_output(engine, out, 128);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], 0);
    EXPECT_EQ(out[256], 0x5555);
    ops->engine_clear_output(engine, out, -5);  // harmless
    EXPECT_EQ(out[256], 0x5555);
}

TEST_F(engine_test, midi_changes_nothing) {
    const std::string state = get("state");
    const std::string rev = get("display_rev");
    const uint8_t bytes[3] = {0xB0, 7, 100};
    ops->engine_on_midi(engine, bytes, 3);
    ops->engine_on_midi(engine, nullptr, -1);
    EXPECT_EQ(get("state"), state);
    EXPECT_EQ(get("display_rev"), rev);
}
