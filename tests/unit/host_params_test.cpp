/*
 * Checks how the shell turns host parameter positions from 0 to 1 into engine writes, using a fake
 * engine that logs each write as "key=value". The conversions between text, position and step are
 * tested on their own first. The fixture tests then open a plug-in and follow values through
 * setParameter or nrpn_set. A mode change on row 0 is held back until a safe point, such as a
 * getParameter call or a processed block, so tests have to reach one before they look for the
 * write. Other engine rows write at once, and list-open rows stay inside the shell.
 */
#include <cmath>
#include <limits>
#include <thread>

#include "fake_engine.h"
#include "shell/host_params.h"

namespace {

class host_params_test : public shell_with_fake_engine {
protected:
    AEffect* fx = nullptr;
    plugin_instance* inst = nullptr;
    void SetUp() override {
        // Must come first: the base class replaces the whole fake record, which would wipe values
        // seeded earlier.
        shell_with_fake_engine::SetUp();
        // Seeded before open(), because from then on the notification thread may read the fake,
        // and changes to its values need the instance lock.
        fake.values["mode"] = "0";
        fake.values["bus"] = "0";
        fx = open();
        inst = instance_of(fx);
    }
    void set(int32_t row, float v) { fx->setParameter(fx, row, v); }
    float get(int32_t row) { return fx->getParameter(fx, row); }
    // Counts exact "key=value" matches, so a test can tell one write from a repeated one.
    int writes(const std::string& entry) const {
        int n = 0;
        for (const std::string& s : fake.sets) n += s == entry;
        return n;
    }
};

}  // namespace

TEST(ParamFromText, options_by_index_or_label_and_values_by_range) {
    EXPECT_FLOAT_EQ(param_from_text(host_params[22], "isolator"), 1.0f);
    // The number is an index into a list whose last index is 3, so 2 becomes position 2/3.
    EXPECT_FLOAT_EQ(param_from_text(host_params[48], "2"), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(param_from_text(host_params[48], "0.5 MS"), 0.0f);  // starts with a digit: the number 0
    EXPECT_FLOAT_EQ(param_from_text(host_params[48], "OFF"), 0.0f);
    EXPECT_FLOAT_EQ(param_from_text(host_params[48], "1 MS"), 1.0f / 3.0f);  // the number 1, not the label
    // Text that is neither a number nor a known label falls back to the first option.
    EXPECT_FLOAT_EQ(param_from_text(host_params[0], "nothing like it"), 0.0f);
    EXPECT_FLOAT_EQ(param_from_text(host_params[64], "open"), 1.0f);
    EXPECT_FLOAT_EQ(param_from_text(host_params[2], "0.25"), 0.25f);
    // Numbers outside 0 to 1 are limited to the nearer end, and NaN becomes 0, so typed text
    // cannot give an unusable position.
    EXPECT_FLOAT_EQ(param_from_text(host_params[2], "7"), 1.0f);
    EXPECT_FLOAT_EQ(param_from_text(host_params[2], "-1"), 0.0f);
    EXPECT_FLOAT_EQ(param_from_text(host_params[2], "nan"), 0.0f);
}

TEST(ParamToText, lists_write_indices_and_values_their_number) {
    char text[64];
    // List rows multiply the position by their last index: row 1 ends at 7, so 0.3 gives 2.1 and
    // is written as "2". Value rows write the number itself, limited to 0 to 1.
    const struct {
        int32_t row;
        float value;
        const char* text;
    } cases[] = {
        {0, 0.5f, "1"}, {1, 1.0f, "7"}, {1, 0.3f, "2"}, {2, 0.7f, "0.7"}, {2, 0.25f, "0.25"}, {2, 1.0f, "1"},
        {2, 1.5f, "1"}, {2, -2.0f, "0"}, {2, std::numeric_limits<float>::quiet_NaN(), "0"},
        {2, std::numeric_limits<float>::infinity(), "1"},
    };
    for (const auto& c : cases) {
        param_to_text(host_params[c.row], c.value, text);
        EXPECT_STREQ(text, c.text) << c.row << " " << c.value;
    }
}

TEST(StepInteger, a_position_between_steps_follows_the_movement) {
    // The arguments are the position in steps, the engine's step and the previous position,
    // negative when there is none. Between steps the result is the next step in the direction of
    // movement: 1.2 gives 2 when coming from 0.8, but 1 when coming from 1.4.
    EXPECT_EQ(step_integer(0.3f, 0.0f, 0.0f), 1.0f);   // up from step 0
    EXPECT_EQ(step_integer(1.2f, 1.0f, 0.8f), 2.0f);   // on up from 0.8
    EXPECT_EQ(step_integer(1.2f, 2.0f, 1.4f), 1.0f);   // down
    // Without this tolerance, a tiny float error above step 1 while moving up would skip on to
    // step 2.
    EXPECT_EQ(step_integer(1.0005f, 0.0f, -1.0f), 1.0f);  // within 0.001 of a step
    EXPECT_EQ(step_integer(1.5f, 1.0f, -1.0f), 2.0f);  // no previous: against the engine
    EXPECT_EQ(step_integer(1.5f, 1.5f, -1.0f), 2.0f);  // no movement: the engine's step
}

TEST_F(host_params_test, a_mode_change_waits_for_a_safe_point_and_writes_once) {
    set(0, 0.5f);
    // Row 0 has steps 0 to 2, so 0.5 means mode 1; setting it only leaves the change waiting.
    EXPECT_EQ(writes("mode=1"), 0);
    EXPECT_FLOAT_EQ(get(0), 0.5f);  // getParameter is a safe point
    EXPECT_EQ(writes("mode=1"), 1);

    fake.sets.clear();
    set(0, 1.0f);
    set(0, 0.0f);
    set(0, 1.0f);
    process(fx, 64);
    EXPECT_EQ(fake.sets, std::vector<std::string>{"mode=2"});  // the latest value, once
}

TEST_F(host_params_test, a_mode_change_that_returns_writes_nothing) {
    set(0, 0.5f);
    set(0, 0.0f);
    // At the safe point the latest position matches the engine's mode 0 again, so there is nothing
    // to write.
    process(fx, 64);
    EXPECT_TRUE(fake.sets.empty());
}

TEST_F(host_params_test, other_parameters_and_the_dispatcher_are_safe_points_too) {
    set(0, 1.0f);
    set(2, 0.25f);
    // Setting row 2 first delivers the waiting mode, so the engine receives the changes in the
    // order the host made them.
    EXPECT_EQ(fake.sets, (std::vector<std::string>{"mode=2", "sc_gain=0.25"}));
    set(0, 0.5f);
    fx->dispatcher(fx, effSetProgram, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(fake.sets.back(), "mode=1");
}

TEST_F(host_params_test, stepping_up_from_select_reaches_sender_and_stays_there) {
    set(0, 0.2f);
    // Position 0.4 lies between steps and is moving up from 0, so it becomes step 1 rather than
    // rounding down to 0.
    process(fx, 64);
    EXPECT_EQ(fake.values["mode"], "1");
    set(0, 0.3f);  // position 0.6, within 0.5 of 0.4: still moving up, to step 1
    process(fx, 64);
    EXPECT_EQ(fake.values["mode"], "1");
}

TEST_F(host_params_test, list_open_rows_close_each_other_and_tell_the_host) {
    set(64, 1.0f);
    set(65, 1.0f);
    EXPECT_FLOAT_EQ(get(64), 0.0f);
    EXPECT_FLOAT_EQ(get(65), 1.0f);
    // Row 64 was closed by the shell, not by the host, and is left with a hold count of 1, which
    // the next processed block uses up.
    EXPECT_EQ(inst->hold_frames[64].load(), 1);
    EXPECT_TRUE(fake.sets.empty());  // shell-only rows
    process(fx, 64);
    EXPECT_EQ(inst->hold_frames[64].load(), 0);
}

TEST_F(host_params_test, a_write_of_a_list_closes_its_list_row_only_on_a_step) {
    set(64, 1.0f);
    set(0, 0.4f);  // position 0.8: between steps
    process(fx, 64);
    EXPECT_FLOAT_EQ(get(64), 1.0f);
    set(0, 1.0f);  // position 2: a step
    process(fx, 64);
    EXPECT_FLOAT_EQ(get(64), 0.0f);
    set(65, 1.0f);
    set(1, 3.0f / 7.0f);
    // Position 3/7 on a list ending at 7 is step 3. No block is processed in between: unlike a
    // mode change, a bus change closes its list row at once.
    EXPECT_FLOAT_EQ(get(65), 0.0f);
}

namespace {

int64_t test_ms = 0;
int64_t test_clock() { return test_ms; }

}  // namespace

TEST_F(host_params_test, reset_presses_within_250_ms_count_once) {
    test_ms = 5000;
    // The previous clock is put back on the last line. Checks in between use EXPECT, which carries
    // on after a failure; a failing ASSERT would return early and leave the test clock installed.
    const shell_clock_fn saved = shell_set_clock(test_clock);
    set(63, 1.0f);
    set(63, 0.0f);
    test_ms += 249;
    set(63, 1.0f);  // within 250 ms of the first press
    EXPECT_EQ(writes("diag_rst=1"), 1);
    EXPECT_EQ(writes("diag_rst=0"), 1);
    EXPECT_EQ(inst->hold_frames[63].load(), 1);
    // Now exactly 250 ms after the first press, which counts again. The ignored press at 249 ms
    // did not restart the interval, or this one would be dropped too.
    test_ms += 1;
    set(63, 1.0f);
    EXPECT_EQ(writes("diag_rst=1"), 2);
    shell_set_clock(saved);
}

TEST_F(host_params_test, nrpn_values_snap_to_list_steps_and_ask_for_a_refresh) {
    nrpn_set(inst, 1, 0.3f);
    // 0.3 times 7 is 2.1, which snaps to step 2 and is written without waiting for a safe point.
    EXPECT_EQ(fake.values["bus"], "2");
    EXPECT_EQ(inst->refresh[1].load(), 1);
    nrpn_set(inst, 64, 1.0f);  // list-open rows are not NRPN targets
    EXPECT_FLOAT_EQ(get(64), 0.0f);
    // Rows run from 0 to 70, so these two calls fall just outside either end and only have to
    // return.
    nrpn_set(inst, 71, 1.0f);
    nrpn_set(inst, -1, 1.0f);
}

TEST_F(host_params_test, non_finite_host_values_leave_every_row_usable) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (float v : bad) {
        for (int32_t row = 0; row < 71; ++row) set(row, v);
        nrpn_set(inst, 2, v);
        // Processing a block delivers any waiting mode change, so its write is covered by the
        // check on fake.sets as well.
        process(fx, 64);
        for (int32_t row = 0; row < 71; ++row) {
            const float read = get(row);
            // Both comparisons are false for NaN, so this catches a stored NaN as well as a value
            // out of range.
            EXPECT_TRUE(read >= 0.0f && read <= 1.0f) << row << " reads " << read;
        }
    }
    for (const std::string& s : fake.sets) EXPECT_EQ(s.find("nan"), std::string::npos) << s;
}

TEST_F(host_params_test, out_of_range_rows_read_zero_and_change_nothing) {
    EXPECT_EQ(get(71), 0.0f);
    EXPECT_EQ(get(-1), 0.0f);
    set(71, 1.0f);
    set(-5, 1.0f);
    EXPECT_TRUE(fake.sets.empty());
}
