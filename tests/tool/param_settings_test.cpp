// Settings in the units the plug-in shows, found through its own display texts.
#include <gtest/gtest.h>

#include <cmath>

#include "test_host.h"
#include "tools/wump_render/param_rows.h"
#include "tools/wump_render/param_settings.h"
#include "tools/wump_render/state_files.h"

// Both the display text in the result and the one the plug-in gives afterwards are compared, so a
// result that merely echoed the request would not pass.
TEST(ParamSettings, a_value_in_units_or_an_option_name_sets_the_row_that_shows_it) {
    struct setting {
        const char* key;
        const char* value;
        const char* shown;
    };
    // Units match in any case and with or without a space (20 hz), a number may go without a unit,
    // and -12.34 dB rounds to the shown -12.3. For lp_curve, 24dB picks the option that reads 24
    // but a bare 3 the one that reads 48, so a number there is not always the shown figure.
    const setting cases[] = {
        {"peak", "-48dB", "-48.0 dB"},     {"peak", "-12.34 dB", "-12.3 dB"}, {"sc_thr", "0", "0.0 dB"},
        {"sc_gain", "-inf", "-inf dB"},   {"sc_gain", "+6 dB", "+6.0 dB"},   {"depth", "50%", "50 %"},
        {"rl_time", "1.5s", "1.50 s"},    {"rl_time", "120 ms", "120 ms"},   {"hold", "0", "0.00 ms"},
        {"lp_cut", "2kHz", "2.00 kHz"},   {"lp_cut", "632Hz", "632 Hz"},     {"hp_cut", "20 hz", "20 Hz"},
        {"at_curve", "fast 50%", "FAST 50%"}, {"rl_curve", "LINEAR", "LINEAR"}, {"rl_curve", "20", "SLOW 20%"},
        {"eq_low", "KILL", "KILL"},       {"lp_curve", "brick", "BRICK"},    {"lp_curve", "24dB", "24"},
        {"lp_curve", "3", "48"},          {"eq_mode", "eq", "EQ"},           {"t_wait", "0.5ms", "0.5 MS"},
        {"lp_on", "off", "Off"},          {"sc_on", "TRUE", "On"},
    };
    // A fresh plug-in for each case keeps a row set earlier from satisfying a later one.
    for (const setting& c : cases) {
        test_plugin plugin;
        const setting_result r = apply_setting(plugin, c.key, c.value);
        ASSERT_TRUE(r.ok) << c.key << "=" << c.value << ": " << r.error;
        EXPECT_EQ(r.display, c.shown) << c.key << "=" << c.value;
        EXPECT_EQ(plugin.display(find_param_row(c.key)), c.shown) << c.key << "=" << c.value;
    }
}

TEST(ParamSettings, the_value_set_is_the_middle_of_those_that_show_the_text) {
    // -48 of -64 dB is 0.75 exactly; 50 % is 0.5; the ends stay at the ends.
    test_plugin plugin;
    ASSERT_TRUE(apply_setting(plugin, "peak", "-48dB").ok);
    ASSERT_TRUE(apply_setting(plugin, "depth", "50").ok);
    ASSERT_TRUE(apply_setting(plugin, "rl_time", "10s").ok);
    const std::string state = state_text(plugin);
    // The state holds values in millionths: 0.75 is 750000 and the 10 s end is 1000000. The
    // semicolons on both sides pin the whole entry, so a longer key or extra digits cannot match.
    EXPECT_NE(state.find(";peak=750000;"), std::string::npos) << state;
    EXPECT_NE(state.find(";depth=500000;"), std::string::npos) << state;
    EXPECT_NE(state.find(";rl_time=1000000;"), std::string::npos) << state;
}

TEST(ParamSettings, a_refused_value_leaves_the_row_as_it_was) {
    test_plugin plugin;
    ASSERT_TRUE(apply_setting(plugin, "peak", "-20dB").ok);
    ASSERT_TRUE(apply_setting(plugin, "lp_curve", "36").ok);
    // Clamping to the nearest end would also change the row, so -20.0 dB must still be shown after
    // this.
    EXPECT_FALSE(apply_setting(plugin, "peak", "-99dB").ok);
    EXPECT_FALSE(apply_setting(plugin, "lp_curve", "6").ok);
    // Rows 8 and 14 are peak and lp_curve, written as plain numbers; they have to follow any
    // change in the row order.
    EXPECT_EQ(plugin.display(8), "-20.0 dB");
    EXPECT_EQ(plugin.display(14), "36");
}

TEST(ParamSettings, the_tool_keys_are_the_rows_of_the_plugin_state_in_its_order) {
    // The state text names every stored key in row order; the tool's table
    // must agree, or --set would address the wrong rows.
    test_plugin plugin;
    const std::string state = state_text(plugin);
    int32_t last = -1;
    size_t entries = 0;
    // Whatever stands before the first semicolon is skipped. The walk ends when the semicolon
    // closing the last entry puts pos at the end of the text.
    for (size_t pos = state.find(';') + 1; pos < state.size(); pos = state.find(';', pos) + 1) {
        const std::string key = state.substr(pos, state.find('=', pos) - pos);
        const int32_t row = find_param_row(key);
        // Strictly rising rows rule out a repeated key as well as a misplaced one; last starts at
        // -1 so that row 0 passes.
        ASSERT_GT(row, last) << key;
        last = row;
        ++entries;
        const bool set_by_tool = row == row_mode || row == row_bus || row == row_scope;
        EXPECT_TRUE(set_by_tool || param_row_at(row).kind != row_kind::read_only) << key;
    }
    // The 3 are the mode, bus and scope rows exempted above. The walk finds state keys the table
    // lacks; this count finds settable keys the state lacks.
    EXPECT_EQ(entries, settable_keys().size() + 3);
}
