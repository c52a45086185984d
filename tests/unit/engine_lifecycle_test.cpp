/*
 * Exercises the duck engine through its entry table and checks the outcome in two places: the text
 * a caller gets back, and the instance's own fields. Fixture tests each start from a newly created
 * engine, so a rate, parameter or counter changed in one does not carry over to the next. The link
 * bus is the exception, as it is shared by the whole process. The rate tests tie the two sides
 * together: a rate goes in through the table, and the frame counts and meter fall that follow from
 * it are read back.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "engine_fixture.h"
#include "link/link_bus.h"
#include "render/render_loop.h"

TEST(EngineOps, the_table_is_one_static_table_with_seven_entries) {
    const engine_ops* ops = engine_get_ops();
    ASSERT_NE(ops, nullptr);
    // The address must be the same on a second call, so a caller may keep the pointer.
    EXPECT_EQ(ops, engine_get_ops());
    EXPECT_NE(ops->engine_create, nullptr);
    EXPECT_NE(ops->engine_destroy, nullptr);
    EXPECT_NE(ops->engine_on_midi, nullptr);
    EXPECT_NE(ops->engine_set_param, nullptr);
    EXPECT_NE(ops->engine_get_param, nullptr);
    EXPECT_NE(ops->engine_clear_output, nullptr);
    EXPECT_NE(ops->engine_render, nullptr);
    EXPECT_NE(ops->engine_set_rate, nullptr);
}

TEST_F(engine_test, a_new_instance_reads_display_rev_3) {
    EXPECT_EQ(get("display_rev"), "3");
}

TEST_F(engine_test, display_rev_is_cut_to_the_buffer_but_reports_its_full_length) {
    // The counter is set directly, since display_rev is its decimal text: 123 gives three
    // characters.
    engine->change_counter = 123;
    char buffer[8] = "xxxxxxx";
    // Two bytes hold "1" and the terminator, yet the result is 3, the uncut length, as snprintf
    // reports it. A caller detects a cut by comparing the result with its buffer size.
    EXPECT_EQ(ops->engine_get_param(engine, "display_rev", buffer, 2), 3);
    EXPECT_STREQ(buffer, "1");
    // With no room even for a terminator the result is 0 and nothing is written, so the "1" of the
    // call before is still there.
    EXPECT_EQ(ops->engine_get_param(engine, "display_rev", buffer, 0), 0);
    EXPECT_STREQ(buffer, "1");
}

TEST_F(engine_test, a_new_instance_starts_with_its_initial_record) {
    for (int32_t row = 0; row < param_count; ++row) EXPECT_EQ(value(row), param_table[row].default_value) << row;
    for (int32_t step : engine->render.meter_steps) EXPECT_EQ(step, -1);
    for (int32_t step : engine->render.bus_steps) EXPECT_EQ(step, -1);
    for (int32_t figure : engine->render.link_figures) EXPECT_EQ(figure, -1);
    EXPECT_EQ(engine->render.slot_index, -1);
    // 0 is never handed out as a link id, so a nonzero value shows that the instance has
    // registered.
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
    // Counts are compared with this starting value because the bus is process-wide and may already
    // count other instances.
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
    // Room for 130 stereo frames, of which 128 are cleared: samples 0 to 255 must become 0, and
    // sample 256 begins the two frames that show an overrun.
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
    // A complete control change message (controller 7, value 100), so the engine ignores
    // well-formed input too, not just the null pointer and negative length that follow.
    const uint8_t bytes[3] = {0xB0, 7, 100};
    ops->engine_on_midi(engine, bytes, 3);
    ops->engine_on_midi(engine, nullptr, -1);
    EXPECT_EQ(get("state"), state);
    EXPECT_EQ(get("display_rev"), rev);
}

namespace {

// The input meter after a full-scale block and then `seconds` of silence, in dB.
double meter_db_after(const engine_ops* ops, duck_engine* e, float rate, double seconds) {
    // Samples are interleaved stereo, hence two per frame; 32767 is the largest 16-bit value, so
    // the meter starts its fall from about 0 dB.
    std::vector<int16_t> loud(2 * 128, 32767), quiet(2 * 128, 0), out(2 * 128);
    ops->engine_render(e, loud.data(), out.data(), 128);
    // Whole blocks are rendered, so the silence is rounded up to a multiple of 128 frames. Half a
    // second at 96 kHz is 48000 frames, exactly 375 blocks.
    for (int32_t done = 0; done < static_cast<int32_t>(seconds * rate); done += 128)
        ops->engine_render(e, quiet.data(), out.data(), 128);
    // The logarithm of 0 is not finite, so a meter that has fallen to nothing reads as -1000 dB.
    // Only the left level is used, as both channels carry the same signal.
    return e->render.in_meter.level_l > 0.0f ? 20.0 * std::log10(e->render.in_meter.level_l) : -1000.0;
}

}  // namespace

// Told a rate, the engine runs at it under Rate HOST: the processor, the
// meters, the holds and the load figures all count its frames. A rate it
// cannot take changes nothing; Rate 44.1 kHz keeps 44.1 kHz whatever it is told.
TEST_F(engine_test, a_told_rate_is_the_rate_of_everything_under_rate_host) {
    EXPECT_EQ(engine->processor.sample_rate, 44100.0f);
    // Zero, a negative rate, one just under 8000, one just over 384000 and NaN are all refused.
    // NaN needs its own case because every ordered comparison with it is false.
    for (float bad : {0.0f, -48000.0f, 7999.0f, 384001.0f, std::nanf("")}) ops->engine_set_rate(engine, bad);
    EXPECT_EQ(engine->processor.sample_rate, 44100.0f);
    // Still 0, so a refused rate is not remembered for later either.
    EXPECT_EQ(engine->host_rate, 0.0f);

    ops->engine_set_rate(engine, 96000.0f);
    EXPECT_EQ(engine->processor.sample_rate, 96000.0f);
    // 96000 frames per second times 0.020 s is 1920 frames; at 44.1 kHz the same time would be
    // 882.
    EXPECT_EQ(engine->processor.envelope.gate_frames, 1920);  // the trigger's 20 ms hold-open
    EXPECT_EQ(engine->render.in_hold.sample_rate, 96000.0f);
    EXPECT_EQ(engine->render.duck_hold.sample_rate, 96000.0f);
    EXPECT_EQ(engine->render.sample_rate, 96000.0f);
    // 40 dB per second of the rate: half a second is 20 dB.
    EXPECT_NEAR(meter_db_after(ops, engine, 96000.0f, 0.5), -20.0, 0.2);

    set("t_rate", "44.1 kHz");
    // Changing the parameter is enough to switch the rate; no further engine_set_rate call is
    // needed.
    EXPECT_EQ(engine->processor.sample_rate, 44100.0f);
    EXPECT_EQ(engine->render.out_meter.sample_rate, 44100.0f);
    ops->engine_set_rate(engine, 48000.0f);  // remembered, not used
    EXPECT_EQ(engine->processor.sample_rate, 44100.0f);
    set("t_rate", "HOST");
    // The 48 kHz told while the rate was fixed takes effect here, replacing the 96 kHz told
    // earlier.
    EXPECT_EQ(engine->processor.sample_rate, 48000.0f);
    // 48000 times 0.025 s is 1200 frames.
    EXPECT_EQ(engine->processor.fade_frames, 1200);  // a layout crossfade of 25 ms
}

TEST(RenderLoop, the_gain_reduction_figure_smooths_over_the_same_times_at_every_rate) {
    // 128 frames at 44.1 kHz are 2.9 ms; the same time at 96 kHz is 278.6 frames.
    EXPECT_EQ(smooth_duck_db(0.0f, 10.0f, 128, 44100.0f), smooth_duck_db(0.0f, 10.0f, 128));
    // 279 is 278.6 rounded to a whole frame, so the two results differ slightly and are compared
    // within 0.01.
    EXPECT_NEAR(smooth_duck_db(0.0f, 10.0f, 128), smooth_duck_db(0.0f, 10.0f, 279, 96000.0f), 0.01f);
    // Start and target are swapped, so a falling figure is checked as well as a rising one.
    EXPECT_NEAR(smooth_duck_db(10.0f, 0.0f, 128), smooth_duck_db(10.0f, 0.0f, 279, 96000.0f), 0.01f);
}
