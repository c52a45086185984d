/*
 * Writes texts to the engine by key and checks the number stored in the row, the text read back
 * and the change counter. Writes and plain reads go through the fixture's set and get, while the
 * buffer and null cases call the engine's function table directly. A key's kind decides how its
 * text is parsed and whether a write counts as a change. Several tests build on values left by
 * their own earlier writes, so the order of statements matters.
 */
#include <cmath>

#include "engine_fixture.h"

namespace {

struct set_case {
    const char* key;
    const char* text;
    double stored;
};

}  // namespace

TEST_F(engine_test, value_texts_parse_and_limit_by_kind) {
    // An index is cut to 32 bits before it is limited: 4294967295 becomes -1 and then 0, while
    // 4294967298 becomes 2. An unknown name does not keep the former choice: bus goes from 7 to 0
    // on "x", and eq_mode from 0 to 1 on "junk".
    const set_case cases[] = {
        // choice: all-digit texts are indices, limited; other texts are option names
        {"bus", "3", 3}, {"bus", "-2", 0}, {"bus", "9", 7}, {"bus", "x", 0},
        {"bus", "-", 0}, {"bus", "", 0}, {"bus", "4294967295", 0}, {"bus", "4294967298", 2},
        {"t_wait", "0.5 ms", 2}, {"t_wait", "2", 2}, {"t_wait", "0.5", 1},
        {"mode", "receiver", 2}, {"eq_mode", "eq", 0}, {"eq_mode", "junk", 1},
        // continuous: strtod, held within 0..1
        {"sc_gain", "1.5", 1}, {"sc_gain", "-3", 0}, {"sc_gain", "abc", 0}, {"sc_gain", "0.25", 0.25},
        {"sc_gain", "inf", 1},
        // toggle: words, else a number kept as it came
        {"sc_on", "TRUE", 1}, {"sc_on", "off", 0}, {"sc_on", "On", 1}, {"sc_on", "0.3", 0.3},
        {"sc_on", "false", 0}, {"sc_on", "7", 1},
    };
    for (const set_case& c : cases) {
        set(c.key, c.text);
        EXPECT_EQ(value(param_find(c.key)), c.stored) << c.key << " = '" << c.text << "'";
    }
}

TEST_F(engine_test, lp_curve_takes_names_in_any_case_and_limits_indices) {
    set("lp_curve", "brick");
    EXPECT_EQ(value(row_lp_curve), 5);
    set("lp_curve", "1");
    // Moves the row off 5, so the upper-case name below has to select it again.
    EXPECT_EQ(value(row_lp_curve), 1);
    set("lp_curve", "BRICK");
    EXPECT_EQ(value(row_lp_curve), 5);
    set("lp_curve", "24");  // a digit text is an index, not the name "24"
    EXPECT_EQ(value(row_lp_curve), 5);
}

TEST_F(engine_test, a_not_a_number_text_keeps_the_old_value) {
    set("sc_gain", "0.25");
    set("sc_gain", "nan");
    // strtod accepts "nan" as a number, so this differs from "abc", which stores 0.
    EXPECT_EQ(get("sc_gain"), "0.25");
    set("sc_on", "0.3");
    set("sc_on", "-nan");
    EXPECT_EQ(get("sc_on"), "0.3");
}

TEST_F(engine_test, plain_readings_by_kind) {
    set("sc_gain", "1.5");
    EXPECT_EQ(get("sc_gain"), "1");
    set("sc_on", "0.3");
    EXPECT_EQ(get("sc_on"), "0.3");
    set("mode", "RECEIVER");
    EXPECT_EQ(get("mode"), "2");
    EXPECT_EQ(get("nonsense"), "<none>");
}

TEST_F(engine_test, read_only_keys_refuse_values_and_change_nothing) {
    const uint32_t before = counter();
    // A meter key reports the write as done, unlike the refused keys below, though its reading
    // stays as it was.
    EXPECT_EQ(set("m_in_l", "1"), engine_set_done);  // a meter's value is the engine's own
    EXPECT_EQ(set("dsp_load", "1"), engine_set_refused);
    EXPECT_EQ(set("no_such_key", "1"), engine_set_refused);
    EXPECT_EQ(counter(), before);
    EXPECT_EQ(get("m_in_l"), "0.0000");
}

TEST_F(engine_test, diag_rst_resets_the_load_peak_and_overloads) {
    engine->render.load.dsp_load = 120;
    engine->render.load.dsp_peak = 480;
    engine->render.load.overloads = 7;
    EXPECT_EQ(set("diag_rst", "0.4"), engine_set_done);
    // 0.4 is accepted but does not trigger the reset; 1 does.
    EXPECT_EQ(engine->render.load.dsp_peak, 480);
    const uint32_t before = counter();
    EXPECT_EQ(set("diag_rst", "1"), engine_set_done);
    EXPECT_EQ(counter(), before + 1);
    // The peak restarts from the present load of 120, not from zero.
    EXPECT_EQ(engine->render.load.dsp_peak, 120);
    EXPECT_EQ(engine->render.load.overloads, 0);
    char buffer[8] = "zz";
    // The key reads 0 again right after the press; the result 1 is the length of that text.
    EXPECT_EQ(ops->engine_get_param(engine, "diag_rst", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "0");
}

TEST_F(engine_test, choices_and_toggles_count_changes_continuous_values_do_not) {
    uint32_t before = counter();
    set("bus", "3");
    EXPECT_EQ(counter(), before + 1);
    set("bus", "3");
    // Writing the choice already held is not a change.
    EXPECT_EQ(counter(), before + 1);
    set("sc_on", "off");
    EXPECT_EQ(counter(), before + 2);
    before = counter();
    set("sc_gain", "0.1");
    set("depth", "0.2");
    EXPECT_EQ(counter(), before);
}

TEST_F(engine_test, setting_a_slope_moves_its_mirror) {
    const uint32_t before = counter();
    set("lp_curve", "2");
    EXPECT_EQ(value(row_lp_curve), 2);
    // Slope 2 of a highest index of 5 puts the mirror at 2 / 5 = 0.4.
    EXPECT_DOUBLE_EQ(value(row_lp_crv), 0.4);
    // One count for the slope and one for its mirror.
    EXPECT_EQ(counter(), before + 2);
}

TEST_F(engine_test, setting_a_mirror_selects_the_nearest_slope) {
    set("lp_crv", "0.5");
    EXPECT_EQ(value(row_lp_curve), 3);  // floor(2.5 + 0.5)
    set("lp_crv", "0.45");
    // floor(0.45 * 5 + 0.5) = floor(2.75) = 2.
    EXPECT_EQ(value(row_lp_curve), 2);
    set("hp_crv", "1");
    EXPECT_EQ(value(row_hp_curve), 5);
    // The mirror moves only when it does not already select the slope.
    const uint32_t before = counter();
    set("lp_curve", "2");
    // 0.45 already selects slope 2, so it is not pulled to 0.4, and with the slope unchanged too
    // nothing is counted.
    EXPECT_DOUBLE_EQ(value(row_lp_crv), 0.45);
    EXPECT_EQ(counter(), before);
}

TEST_F(engine_test, a_new_instance_reads_its_defaults_and_figures) {
    const std::pair<const char*, const char*> expected[] = {
        {"sc_gain", "0.7"},     {"at_time", "0.444538"}, {"mode", "0"},        {"diag_rst", "0"},
        {"m_in_l", "0.0000"},   {"in_db_i", "0.0000"},   {"in_db_t", "1.0000"}, {"dk_db_i", "0.7209"},
        {"dk_db_t", "0.0000"},  {"t_link", "0.0010"},    {"lp_view", "1.0000"}, {"env_atk1", "1.0000"},
        {"env_atk2", "0.6375"}, {"build", "0.0000"},     {"t_wait", "1"},       {"env_rel1", "0.9812"},
    };
    for (const auto& [key, text] : expected) EXPECT_EQ(get(key), text) << key;
}

TEST_F(engine_test, a_short_buffer_gets_a_cut_text_and_the_full_length) {
    char buffer[4] = "zzz";
    // The result is the length of the whole text "0.444538", while the buffer takes three
    // characters and the terminator.
    EXPECT_EQ(ops->engine_get_param(engine, "at_time", buffer, 4), 8);
    EXPECT_STREQ(buffer, "0.4");
    // With size 0 nothing is written and the result is 0, so such a call cannot be used to ask for
    // the length.
    EXPECT_EQ(ops->engine_get_param(engine, "at_time", buffer, 0), 0);
    EXPECT_STREQ(buffer, "0.4");
}

TEST_F(engine_test, null_arguments_are_harmless) {
    char buffer[8];
    EXPECT_EQ(ops->engine_get_param(engine, nullptr, buffer, 8), 0);
    EXPECT_EQ(ops->engine_get_param(engine, "bus", nullptr, 8), 0);
    EXPECT_EQ(ops->engine_get_param(nullptr, "bus", buffer, 8), 0);
    ops->engine_set_param(engine, nullptr, "1");
    ops->engine_set_param(engine, "bus", nullptr);
    EXPECT_EQ(value(row_bus), 0);
}
