/*
 * Checks the texts an engine gives for its parameters and figures when a key is read with
 * "_display" appended. Most tests go through the engine's entry table: a parameter is set as text,
 * its display text is read into a marked buffer, and both the text and the returned count are
 * compared. Link and load figures, and one NaN, are written straight into the engine instead. The
 * formatter tests call the unit functions directly to pin down where units change and how cut or
 * failed texts are handled.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/display_texts.h"
#include "engine/duck_engine.h"
#include "engine/engine_api.h"

namespace {

struct display_case {
    const char* key;  // base key; "_display" is appended
    const char* value;  // set first, or nullptr for the default
    const char* text;
};

// An engine reached through its entry table, as the shell reaches it.
class DisplayTexts : public ::testing::Test {
protected:
    void SetUp() override {
        ops = engine_get_ops();
        ASSERT_NE(ops, nullptr);
        engine = ops->engine_create(nullptr);
        ASSERT_NE(engine, nullptr);
    }
    // The check covers a SetUp that stopped before an engine existed.
    void TearDown() override {
        if (engine) ops->engine_destroy(engine);
    }

    void set(const char* key, const char* value) { ops->engine_set_param(engine, key, value); }

    // Reads "<key>_display" into a buffer prefilled with '#', keeping the result.
    std::string read(const std::string& base, int32_t size = 64) {
        // The '#' fill shows which bytes a call wrote, and the final zero keeps the buffer a valid
        // string even when nothing was written. size is passed on unchecked and must not exceed
        // the 96 bytes of the buffer.
        std::memset(buffer, '#', sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';
        result = ops->engine_get_param(engine, (base + "_display").c_str(), buffer, size);
        return buffer;
    }

    // Looks at every byte but the last, which read sets to zero itself. Even a lone terminator
    // written at the start makes this false.
    bool untouched() const {
        for (size_t i = 0; i + 1 < sizeof buffer; ++i)
            if (buffer[i] != '#') return false;
        return true;
    }

    const engine_ops* ops = nullptr;
    duck_engine* engine = nullptr;
    char buffer[96];
    // Starts at -1, which none of the expected results use.
    int32_t result = -1;
};

TEST_F(DisplayTexts, a_new_instance_shows_its_defaults_in_units) {
    // The value column stays null here because nothing is set. The link figures read "--" until
    // there is a figure to show, while the load figures start at zero.
    const display_case cases[] = {
        {"sc_gain", nullptr, "+0.0 dB"},   {"depth", nullptr, "100 %"},
        {"sc_thr", nullptr, "-32.0 dB"},   {"peak", nullptr, "-32.0 dB"},
        {"at_time", nullptr, "6.00 ms"},   {"at_curve", nullptr, "LINEAR"},
        {"rl_curve", nullptr, "LINEAR"},   {"rl_time", nullptr, "10 ms"},
        {"hold", nullptr, "3.00 ms"},      {"lp_cut", nullptr, "20.00 kHz"},
        {"hp_cut", nullptr, "20 Hz"},      {"lp_res", nullptr, "0 %"},
        {"hp_res", nullptr, "0 %"},        {"lp_crv", nullptr, "12 dB"},
        {"hp_crv", nullptr, "12 dB"},      {"eq_low", nullptr, "+0.0 dB"},
        {"eq_mid", nullptr, "+0.0 dB"},    {"eq_high", nullptr, "+0.0 dB"},
        {"sc_on", nullptr, "On"},          {"lp_on", nullptr, "On"},
        {"hp_on", nullptr, "On"},          {"eq_on", nullptr, "On"},
        {"t_link", nullptr, "--"},         {"t_same", nullptr, "--"},
        {"dsp_load", nullptr, "0.0 %"},    {"dsp_peak", nullptr, "0.0 %"},
        {"overloads", nullptr, "0"},       {"build", nullptr, "1.0.8 GEN 2"},
    };
    for (const display_case& c : cases) {
        EXPECT_EQ(read(c.key), c.text) << c.key;
        // With enough room the result is the length of the text without its terminator.
        EXPECT_EQ(result, static_cast<int32_t>(std::strlen(c.text))) << c.key;
    }
}

TEST_F(DisplayTexts, settings_show_the_value_that_reaches_the_processor) {
    char two_thirds[32];
    // 17 significant digits bring the double back exactly. The cutoff is then 20 * 1000^(2/3) = 20
    // * 100 = 2000 Hz.
    std::snprintf(two_thirds, sizeof two_thirds, "%.17g", 2.0 / 3.0);
    // In the curve rows e is 200 * (x - 0.5): 0.5025 lands just under 0.5 and still reads LINEAR,
    // while 0.4975 lands just past -0.5 and rounds to 1 %. A slope mirror spreads six slopes over
    // 0 to 1, so the index is 5x rounded: 0.45 gives 2.25 and the third slope, 36 dB, and 0.5
    // gives 2.5, which goes up to the fourth, 48 dB.
    const display_case cases[] = {
        // Levels: zero never shows a minus sign; the rounding band is +-0.05 dB.
        {"sc_thr", "0", "0.0 dB"},
        {"sc_thr", "0.0007", "0.0 dB"},  // -0.0448 dB
        {"sc_thr", "0.001", "-0.1 dB"},  // -0.064 dB
        {"sc_thr", "1", "-64.0 dB"},
        {"peak", "0.25", "-16.0 dB"},
        {"sc_gain", "0", "-inf dB"},
        {"sc_gain", "0.36", "-30.0 dB"},
        {"sc_gain", "0.85", "+12.0 dB"},
        {"sc_gain", "1", "+24.0 dB"},
        {"depth", "0.5", "50 %"},
        {"hp_res", "0.25", "25 %"},
        // Times: two decimals below 10 ms, whole ms up to 1 s, seconds above.
        {"at_time", "0", "0.00 ms"},
        {"at_time", "0.25", "1.00 ms"},
        {"at_time", "0.5", "10 ms"},
        {"at_time", "1", "1.00 s"},
        {"rl_time", "0", "0.00 ms"},
        {"rl_time", "0.5", "100 ms"},
        {"rl_time", "1", "10.00 s"},
        {"hold", "0", "0.00 ms"},
        {"hold", "0.5", "250 ms"},
        {"hold", "1", "1.00 s"},
        {"lookahead", "0", "0.00 ms"},
        {"lookahead", "0.5", "5.00 ms"},
        {"lookahead", "1", "10 ms"},
        // Cutoffs: 20 Hz x 1000^x.
        {"lp_cut", "0", "20 Hz"},
        {"lp_cut", "0.5", "632 Hz"},
        {"lp_cut", two_thirds, "2.00 kHz"},
        {"hp_cut", "1", "20.00 kHz"},
        // Curves: linear within half a percent of the middle.
        {"at_curve", "0", "FAST 100%"},
        {"at_curve", "0.25", "FAST 50%"},
        {"at_curve", "0.5025", "LINEAR"},  // e = 0.49999999999998934
        {"at_curve", "0.4975", "FAST 1%"},  // e = -0.5000000000000004
        {"at_curve", "1", "SLOW 100%"},
        {"rl_curve", "0.75", "SLOW 50%"},
        {"rl_curve", "0.49", "FAST 2%"},
        // Slope mirrors pick the nearest slope.
        {"lp_crv", "0.2", "24 dB"},
        {"lp_crv", "0.45", "36 dB"},
        {"lp_crv", "0.5", "48 dB"},
        {"hp_crv", "0.8", "96 dB"},
        {"lp_crv", "1", "BRICK"},
        // Toggles act as on from 0.5.
        {"sc_on", "0", "Off"},
        {"lp_on", "0.49", "Off"},
        {"hp_on", "0.5", "On"},
        {"eq_on", "off", "Off"},
    };
    for (const display_case& c : cases) {
        // Each row gets a new engine so that no earlier setting carries over. The two calls belong
        // together: the framework runs TearDown once more after the test and would otherwise
        // destroy the same engine twice.
        DisplayTexts::TearDown();
        DisplayTexts::SetUp();
        set(c.key, c.value);
        EXPECT_EQ(read(c.key), c.text) << c.key << " = " << c.value;
        EXPECT_EQ(result, static_cast<int32_t>(std::strlen(c.text))) << c.key << " = " << c.value;
    }
}

TEST_F(DisplayTexts, slope_names_follow_the_slope_choices) {
    const char* expected[] = {"12 dB", "24 dB", "36 dB", "48 dB", "96 dB", "BRICK"};
    // expected has six entries, so it must grow along with slope_name_count when a slope is added.
    for (int32_t s = 0; s < slope_name_count; ++s) {
        EXPECT_STREQ(slope_names[s], expected[s]);
        // Choosing the slope moves the mirror, whose text names the slope.
        set("hp_curve", std::to_string(s).c_str());
        EXPECT_EQ(read("hp_crv"), expected[s]);
    }

    // A value that is not a number still names a slope.
    engine->param_values[row_lp_crv] = std::nan("");
    // The NaN is stored directly in param_values, past the setter, and the text falls back to the
    // first slope.
    EXPECT_EQ(read("lp_crv"), "12 dB");
}

TEST_F(DisplayTexts, band_levels_follow_the_law_of_eq_mode) {
    set("eq_mode", "ISOLATOR");
    set("eq_low", "0");
    // In ISOLATOR mode the bottom of the range removes the band altogether, so a word replaces the
    // level.
    EXPECT_EQ(read("eq_low"), "KILL");
    EXPECT_EQ(result, 4);
    set("eq_mid", "0.25");
    EXPECT_EQ(read("eq_mid"), "-12.0 dB");
    set("eq_high", "1");
    EXPECT_EQ(read("eq_high"), "+6.0 dB");

    set("eq_mode", "EQ");
    // The low and mid values are not set again after the mode change, so only the law differs.
    // Below the middle the EQ level is -26 * (1 - 2x), giving -26 and -13 dB for 0 and 0.25; above
    // it is 6 * (2x - 1), giving +3 dB for 0.75 and +6 dB for 1.
    EXPECT_EQ(read("eq_low"), "-26.0 dB");
    EXPECT_EQ(read("eq_mid"), "-13.0 dB");
    EXPECT_EQ(read("eq_high"), "+6.0 dB");
    set("eq_high", "0.75");
    EXPECT_EQ(read("eq_high"), "+3.0 dB");
}

TEST_F(DisplayTexts, link_figures_and_load_show_as_counts_and_percentages) {
    // The order is t_link, t_send, t_same, t_late, t_none, t_saved. The first two are counts and
    // the rest percentages. -1 means there is no figure and shows as "--", whereas 0 is a real
    // value and is printed.
    const int32_t figures[link_figure_count] = {3, 0, 57, -1, 100, 0};
    std::memcpy(engine->render.link_figures, figures, sizeof figures);
    // Load figures are held in tenths of a percent: 123 reads 12.3 % and 1000 reads 100.0 %. The
    // overloads are a plain count.
    engine->render.load.dsp_load = 123;
    engine->render.load.dsp_peak = 1000;
    engine->render.load.overloads = 7;

    const display_case cases[] = {
        {"t_link", nullptr, "3"},        {"t_send", nullptr, "0"},
        {"t_same", nullptr, "57 %"},     {"t_late", nullptr, "--"},
        {"t_none", nullptr, "100 %"},    {"t_saved", nullptr, "0 %"},
        {"dsp_load", nullptr, "12.3 %"}, {"dsp_peak", nullptr, "100.0 %"},
        {"overloads", nullptr, "7"},
    };
    for (const display_case& c : cases) {
        EXPECT_EQ(read(c.key), c.text) << c.key;
        EXPECT_EQ(result, static_cast<int32_t>(std::strlen(c.text))) << c.key;
    }
}

TEST_F(DisplayTexts, keys_without_a_display_text_leave_the_buffer_alone) {
    // With the eight characters of "_display" these become keys of 48 and 47 characters, to cover
    // long names that match nothing.
    const std::string forty(40, 'k');
    const std::string thirty_nine(39, 'k');
    const std::string keys[] = {
        "lp_curve", "mode", "t_wait", "m_in_l", "env_atk2", "diag_rst",  // choices, meters, command
        "nope", forty, thirty_nine, "SC_GAIN", "sc_gain_display",
    };
    // Key matching is case-sensitive, as SC_GAIN shows, and the suffix does not stack: the last
    // key is looked up as "sc_gain_display_display".
    for (const std::string& key : keys) {
        read(key);
        EXPECT_EQ(result, 0) << key;
        EXPECT_TRUE(untouched()) << key;
    }

    // "_display" alone is too short to be a derived key and is not a plain key.
    std::memset(buffer, '#', sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    // Calls the entry directly because read would append the suffix a second time.
    EXPECT_EQ(ops->engine_get_param(engine, "_display", buffer, 64), 0);
    EXPECT_TRUE(untouched());

    // A read with no room writes nothing.
    read("sc_gain", 0);
    // The result is 0 here, not the length the text would have had.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(untouched());
}

// What the result means depends on the kind of text. With 4 bytes "+0.0 dB" is stored as "+0." and
// returns 3, but "12.3 %" in 3 bytes is stored as "12" and returns 6. A caller must therefore not
// take the result as the stored length when the buffer may be too short.
TEST_F(DisplayTexts, a_short_buffer_gets_a_cut_text_and_the_result_of_its_kind) {
    // Two digits, so that a 2-byte buffer really cuts the number.
    engine->render.link_figures[0] = 12;
    engine->render.load.dsp_load = 123;
    struct cut_case {
        const char* key;
        int32_t size;
        const char* text;
        int32_t result;
    } cases[] = {
        {"sc_gain", 4, "+0.", 3},      // formatters count what was stored
        {"lp_cut", 6, "20.00", 5},
        {"sc_gain", 1, "", 0},
        {"at_curve", 3, "LI", 6},      // fixed results
        {"t_same", 2, "-", 2},
        {"build", 4, "1.0", 11},
        {"t_link", 2, "1", 2},         // snprintf counts the whole text
        {"dsp_load", 3, "12", 6},
        {"lp_crv", 3, "12", 5},
        {"sc_on", 1, "", 2},
    };
    for (const cut_case& c : cases) {
        EXPECT_EQ(read(c.key, c.size), c.text) << c.key << " size " << c.size;
        EXPECT_EQ(result, c.result) << c.key << " size " << c.size;
    }
}

TEST(UnitFormatters, thresholds_sit_where_the_units_change) {
    using formatter = int32_t (*)(float, char*, int32_t);
    // Rounding explains the close pairs. -0.05f is slightly larger in size than 0.05 and prints as
    // -0.1, while -0.0499f rounds to zero and must lose its minus sign. 0.25f lies exactly halfway
    // and goes to the even digit, +0.2.
    struct format_case {
        formatter format;
        float v;
        const char* text;
    } cases[] = {
        {format_db_signed, -100.0f, "-inf dB"},    {format_db_signed, -99.9f, "-99.9 dB"},
        {format_db_signed, 0.25f, "+0.2 dB"},      {format_db, -100.0f, "-inf dB"},
        {format_db, -99.9f, "-99.9 dB"},           {format_db, -0.0f, "0.0 dB"},
        {format_db, -0.0499f, "0.0 dB"},           {format_db, 0.0499f, "0.0 dB"},
        {format_db, -0.05f, "-0.1 dB"},            {format_band_level, -100.0f, "KILL"},
        {format_band_level, -99.9f, "-99.9 dB"},   {format_band_level, 0.0f, "+0.0 dB"},
        {format_hz, 999.4f, "999 Hz"},             {format_hz, 1000.0f, "1.00 kHz"},
        {format_hz, 20000.0f, "20.00 kHz"},        {format_time, 9.99f, "9.99 ms"},
        {format_time, 10.0f, "10 ms"},             {format_time, 999.0f, "999 ms"},
        {format_time, 1000.0f, "1.00 s"},          {format_percent, 0.25f, "25 %"},
    };
    char out[32];
    for (const format_case& c : cases) {
        EXPECT_EQ(c.format(c.v, out, sizeof out), static_cast<int32_t>(std::strlen(c.text))) << c.text;
        EXPECT_STREQ(out, c.text);
    }

    // No room: nothing written.
    out[0] = '#';
    EXPECT_EQ(format_hz(1000.0f, out, 0), 0);
    EXPECT_EQ(out[0], '#');
    // A null buffer is refused even though the size claims room for 8 bytes.
    EXPECT_EQ(format_hz(1000.0f, nullptr, 8), 0);
}

TEST(UnitFormatters, commas_become_points_within_the_stored_text) {
    char text[16] = "1,50 kHz";
    // The arguments are the buffer, its size and the length the print call reported. Here the text
    // fits, so that length comes back unchanged.
    EXPECT_EQ(finish_unit_text(text, sizeof text, 8), 8);
    EXPECT_STREQ(text, "1.50 kHz");

    // A cut text is counted as stored: only the characters in the buffer change.
    char cut[8] = "12,3,4";
    cut[7] = ',';  // beyond the stored text
    // A reported length of 20 does not fit in 7 bytes, so the result is 6, the characters stored
    // before the terminator. Both commas within those 6 change, and the one at index 7 stays.
    EXPECT_EQ(finish_unit_text(cut, 7, 20), 6);
    EXPECT_STREQ(cut, "12.3.4");
    EXPECT_EQ(cut[7], ',');

    char failed[8] = "x,y";
    // A negative length is how snprintf reports failure; the leftover text is emptied so that
    // nothing half-written is shown.
    EXPECT_EQ(finish_unit_text(failed, sizeof failed, -1), 0);
    EXPECT_STREQ(failed, "");
}

// Only when a comma locale is installed: unit texts keep their point while the
// load texts print as the C library does.
TEST_F(DisplayTexts, unit_texts_keep_a_point_in_a_comma_locale) {
    // The same locale goes by different names on different systems, so the first one that can be
    // set is used.
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8",
                                "de_DE",       "fr_FR"};
    const char* found = nullptr;
    for (const char* name : candidates)
        if (std::setlocale(LC_NUMERIC, name)) {
            found = name;
            break;
        }
    // A locale may be set and still use a point, so the decimal character itself is checked. The
    // locale belongs to the whole process and has to be put back before skipping, too.
    if (!found || std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
        std::setlocale(LC_NUMERIC, "C");
        GTEST_SKIP() << "no comma locale installed";
    }
    engine->render.load.dsp_load = 123;
    EXPECT_EQ(read("lp_cut"), "20.00 kHz");
    EXPECT_EQ(read("sc_thr"), "-32.0 dB");
    EXPECT_EQ(read("at_time"), "6.00 ms");
    // The load text goes out with the comma of the locale, unlike the unit texts above, which have
    // theirs replaced.
    EXPECT_EQ(read("dsp_load"), "12,3 %");
    // The checks above are EXPECT, not ASSERT, so a mismatch does not leave the test early and the
    // locale is still restored for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
