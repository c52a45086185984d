// Rules of the row flags that no row of the shipped table sets, on rows of a
// test's own: on/off keys and their polling, step buttons, whole-number rows
// with dead zone and hysteresis, fine gain, engine names, display requests.
#include <array>
#include <chrono>
#include <thread>

#include "fake_engine.h"
#include "shell/host_params.h"

namespace {

std::array<host_param_spec, host_param_count> flagged_rows() {
    std::array<host_param_spec, host_param_count> rows;
    for (int32_t i = 0; i < host_param_count; ++i) rows[i] = host_params[i];
    rows[1].extra.hysteresis = 3;                             // bus
    rows[3].extra.notify = 1;                                 // depth
    rows[4].extra.has_name = 1;                               // sc_thr
    rows[5].extra.has_on = 1;                                 // sc_on
    rows[6].extra.has_on = 1, rows[6].extra.no_poll = 1;      // at_time
    rows[8].extra.step_target = 1, rows[8].extra.step = 1.0f;   // peak: steps the bus list
    rows[9].extra.step_target = 2, rows[9].extra.step = 0.25f;  // rl_time: steps sc_gain
    rows[11].extra.integer = 1, rows[11].max = 10.0f;         // hold: whole numbers 0..10
    rows[12].extra.fine_gain = 4;                             // lp_cut
    rows[13].extra.integer = 1, rows[13].max = 10.0f, rows[13].extra.dead_zone_pct = 20;  // lp_res
    rows[63].hold_ms = 100;                                   // diag_rst
    return rows;
}

class flags_test : public shell_with_fake_engine {
protected:
    const std::array<host_param_spec, host_param_count> rows = flagged_rows();
    AEffect* fx = nullptr;
    plugin_instance* inst = nullptr;

    void SetUp() override {
        shell_with_fake_engine::SetUp();
        shell_install_param_rows(rows.data());
        taken();
        fx = open(recording_callback);
        inst = instance_of(fx);
        process(fx, 0);  // the first refresh pass, out of the way
        taken();
    }
    void TearDown() override {
        shell_with_fake_engine::TearDown();
        shell_install_param_rows(nullptr);
    }
    void set(int32_t row, float v) { fx->setParameter(fx, row, v); }
    float get(int32_t row) { return fx->getParameter(fx, row); }
    std::string last_set() const { return fake.sets.empty() ? "" : fake.sets.back(); }
    std::string text_of(int32_t opcode, int32_t row) {
        char text[64] = {};
        fx->dispatcher(fx, opcode, row, 0, text, 0.0f);
        return text;
    }
};

}  // namespace

TEST_F(flags_test, an_on_key_answers_for_its_row_and_repeated_states_are_not_rewritten) {
    engine_value(fx, "sc_on", "0.3");
    EXPECT_EQ(get(5), 0.3f);  // no on key yet: the plain key
    engine_value(fx, "sc_on_on", "1");
    EXPECT_EQ(get(5), 1.0f);
    set(5, 0.8f);
    EXPECT_EQ(last_set(), "sc_on=0.8");
    fake.sets.clear();
    set(5, 0.9f);  // still on: nothing to write
    EXPECT_TRUE(fake.sets.empty());
    set(5, 0.2f);
    EXPECT_EQ(last_set(), "sc_on=0.2");
    EXPECT_EQ(text_of(effGetParamDisplay, 5), "0.2");  // the engine's own text
}

TEST_F(flags_test, on_keys_are_polled_every_441_frames_until_they_stop_answering) {
    EXPECT_EQ(inst->poll_count, 1);  // at_time is kept out by no_poll
    engine_value(fx, "sc_on_on", "1");
    process(fx, 441);
    std::vector<sent> calls = taken();
    ASSERT_EQ(count(calls, audioMasterAutomate, 5), 1);
    EXPECT_EQ(count(calls, audioMasterUpdateDisplay), 1);
    process(fx, 441);
    EXPECT_EQ(count(taken(), audioMasterAutomate, 5), 0);  // unchanged
    engine_value(fx, "sc_on_on", "0");
    process(fx, 440);
    EXPECT_EQ(count(taken(), audioMasterAutomate, 5), 0);  // 440 frames: no poll due yet
    process(fx, 1);
    EXPECT_EQ(count(taken(), audioMasterAutomate, 5), 1);
    engine_value(fx, "sc_on_on", nullptr);
    process(fx, 441);
    EXPECT_EQ(inst->on_state[5].load(), -1);
    EXPECT_EQ(inst->poll_alive, 0);
}

TEST_F(flags_test, polled_rows_are_reread_every_4410_frames_for_display_changes) {
    engine_value(fx, "sc_on", "0.25");
    process(fx, 4410);
    EXPECT_NE(inst->text_hash[5].load(), 0u);
    const uint32_t hash = inst->text_hash[5].load();
    taken();
    process(fx, 4410);
    EXPECT_EQ(inst->text_hash[5].load(), hash);
    engine_value(fx, "sc_on", "0.5");
    process(fx, 4410);
    EXPECT_NE(inst->text_hash[5].load(), hash);
}

TEST_F(flags_test, a_step_button_press_wraps_a_list_and_reports_it) {
    engine_value(fx, "bus", "7");
    set(8, 1.0f);
    EXPECT_EQ(last_set(), "bus=0");
    EXPECT_EQ(inst->report[1].load(), 1);
    EXPECT_EQ(inst->hold_frames[8].load(), 1);
    fake.sets.clear();
    set(8, 0.0f);  // a release only asks for a redraw
    EXPECT_TRUE(fake.sets.empty());
    process(fx, 64);
    const std::vector<sent> calls = taken();
    EXPECT_EQ(count(calls, audioMasterAutomate, 1), 1);  // the report
    EXPECT_EQ(count(calls, audioMasterAutomate, 8), 1);  // the button falls back
}

TEST_F(flags_test, a_step_button_on_a_value_adds_its_step_within_the_range) {
    engine_value(fx, "sc_gain", "0.9");
    set(9, 1.0f);
    EXPECT_EQ(last_set(), "sc_gain=1");
    engine_value(fx, "sc_gain", "0.5");
    set(9, 1.0f);
    EXPECT_EQ(last_set(), "sc_gain=0.75");
    fake.sets.clear();
    engine_value(fx, "sc_gain", nullptr);
    set(9, 1.0f);  // the engine does not answer: nothing to step
    EXPECT_TRUE(fake.sets.empty());
}

TEST_F(flags_test, whole_number_rows_step_in_the_direction_of_the_move) {
    engine_value(fx, "hold", "3");
    set(11, 0.34f);
    EXPECT_EQ(last_set(), "hold=4");
    engine_value(fx, "hold", "4.4");
    EXPECT_EQ(text_of(effGetParamDisplay, 11), "4");  // whole numbers show no decimals
    engine_value(fx, "hold", "4");
    set(11, 0.2f);
    EXPECT_EQ(last_set(), "hold=2");
}

TEST_F(flags_test, a_dead_zone_steps_by_one_for_moves_inside_it) {
    engine_value(fx, "lp_res", "3");
    set(13, 0.34f);  // 0.4 of a step up, inside the 2-step dead zone
    EXPECT_EQ(last_set(), "lp_res=4");
    engine_value(fx, "lp_res", "4");
    set(13, 0.1f);  // lands on step 1: taken as it is
    EXPECT_EQ(last_set(), "lp_res=1");
}

TEST_F(flags_test, hysteresis_holds_a_list_until_three_small_moves_agree) {
    engine_value(fx, "bus", "2");
    fake.sets.clear();
    set(1, 2.2f / 7.0f);
    set(1, 2.3f / 7.0f);
    EXPECT_TRUE(fake.sets.empty());
    set(1, 2.4f / 7.0f);
    EXPECT_EQ(last_set(), "bus=3");
    engine_value(fx, "bus", "2");
    fake.sets.clear();
    set(1, 2.2f / 7.0f);
    set(1, 1.8f / 7.0f);  // the other way: the count starts again
    set(1, 1.7f / 7.0f);
    EXPECT_TRUE(fake.sets.empty());
    set(1, 3.0f / 7.0f);  // on a step: taken at once
    EXPECT_EQ(last_set(), "bus=3");
}

TEST_F(flags_test, fine_gain_magnifies_small_host_moves_but_not_nrpn_ones) {
    engine_value(fx, "lp_cut", "0.5");
    set(12, 0.51f);
    EXPECT_EQ(last_set(), "lp_cut=0.54");
    engine_value(fx, "lp_cut", "0.5");
    set(12, 0.6f);  // not small: as it came
    EXPECT_EQ(last_set(), "lp_cut=0.6");
    engine_value(fx, "lp_cut", "0.5");
    nrpn_set(inst, 12, 0.51f);
    EXPECT_EQ(last_set(), "lp_cut=0.51");
}

TEST_F(flags_test, notify_rows_ask_the_host_to_redraw) {
    set(3, 0.5f);
    process(fx, 64);
    EXPECT_EQ(count(taken(), audioMasterUpdateDisplay), 1);
}

TEST_F(flags_test, an_engine_name_replaces_the_table_name_when_it_answers) {
    EXPECT_EQ(text_of(effGetParamName, 4), "Threshold");
    engine_value(fx, "sc_thr_name", "Gate Level");
    EXPECT_EQ(text_of(effGetParamName, 4), "Gate Level");
}

TEST_F(flags_test, a_button_with_a_hold_time_falls_back_after_it) {
    set(63, 1.0f);
    EXPECT_EQ(inst->hold_frames[63].load(), 4410);
    process(fx, 4409);
    EXPECT_EQ(count(taken(), audioMasterAutomate, 63), 0);
    process(fx, 1);
    EXPECT_EQ(count(taken(), audioMasterAutomate, 63), 1);
}

TEST_F(flags_test, a_button_hold_counts_frames_of_the_rate_taken_at_resume) {
    fx->dispatcher(fx, effSetSampleRate, 0, 0, nullptr, 96000.0f);
    fx->dispatcher(fx, effMainsChanged, 0, 1, nullptr, 0.0f);
    set(63, 1.0f);
    EXPECT_EQ(inst->hold_frames[63].load(), 9600);  // 100 ms at 96 kHz
    process(fx, 9599);
    EXPECT_EQ(count(taken(), audioMasterAutomate, 63), 0);
    process(fx, 1);
    EXPECT_EQ(count(taken(), audioMasterAutomate, 63), 1);
}

TEST_F(flags_test, the_thread_leaves_rows_with_on_keys_to_the_polling) {
    engine_value(fx, "display_rev", "1");
    for (int i = 0; i < 500 && !inst->report[62].load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(inst->report[62].load());  // the pass is over
    EXPECT_TRUE(inst->report[4].load());
    EXPECT_FALSE(inst->report[5].load());
    EXPECT_FALSE(inst->report[6].load());
}
