/*
 * Checks the text an engine saves as its "state" and reads back: a header with a version, then
 * key=value; entries. The tests go through the engine's set and get calls and then look at the
 * stored rows, the change counter or the text itself. A load starts from defaults, not from the
 * present values, so a key the text leaves out is reset. A text with a wrong header changes
 * nothing, while a bad entry under a good header costs only itself. The last test holds the fuzz
 * dictionary to the same table of keys.
 */
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "engine_fixture.h"

namespace {

// Continuous rows are written in millionths, so sc_gain=700000 is 0.7; choices such as bus or
// lp_curve are written as plain numbers. The comparison is exact, so the order of the keys counts
// too.
const char default_state[] =
    "zelt_wump:1;mode=0;bus=0;sc_gain=700000;depth=1000000;sc_thr=500000;sc_on=1000000;at_time=444538;"
    "at_curve=500000;peak=500000;rl_time=250000;rl_curve=500000;hold=54772;lp_cut=1000000;lp_res=0;"
    "lp_curve=0;lp_on=1000000;hp_cut=0;hp_res=0;hp_curve=0;hp_on=1000000;eq_mode=1;eq_high=500000;"
    "eq_mid=500000;eq_low=500000;eq_on=1000000;t_wait=1;t_sync=1;t_rate=0;t_scope=0;"
    "lookahead=0;trigger=0;";

}  // namespace

TEST_F(engine_test, a_new_instance_saves_the_default_text) {
    // sizeof counts the NUL, hence the minus 1. The buffer sizes in the next test rest on this
    // length.
    static_assert(sizeof default_state - 1 == 385, "default state length");
    EXPECT_EQ(get("state"), default_state);
}

TEST_F(engine_test, saving_needs_room_for_the_whole_text_and_its_nul) {
    char buffer[400];
    // 385 characters and the NUL just fit in 386 bytes; one byte less gives 0, not a shortened
    // text.
    EXPECT_EQ(ops->engine_get_param(engine, "state", buffer, 386), 385);
    EXPECT_EQ(ops->engine_get_param(engine, "state", buffer, 385), 0);
    EXPECT_EQ(ops->engine_get_param(engine, "state", buffer, 12), 0);
    // The header alone has 12 characters, so 13 bytes would hold it with its NUL; even that is not
    // handed out as a partial state.
    EXPECT_EQ(ops->engine_get_param(engine, "state", buffer, 13), 0);
    EXPECT_EQ(ops->engine_get_param(engine, "state", buffer, 0), 0);
}

TEST_F(engine_test, loading_the_bare_header_restores_every_default_but_the_rate) {
    set("sc_gain", "0.1");
    set("lp_curve", "3");
    set("mode", "2");
    // Read after the three sets, so that only the load can account for a higher count.
    const uint32_t before = counter();
    EXPECT_EQ(set("state", "zelt_wump:1;"), engine_set_done);
    EXPECT_GT(counter(), before);
    // Keys that came later: a state from before them keeps WAIT and the fixed 44.1 kHz engine.
    for (int32_t row = 0; row < param_count; ++row) {
        if (row != row_t_sync && row != row_t_rate) {
            EXPECT_EQ(value(row), param_table[row].default_value) << row;
        }
    }
    // A new instance has t_sync=1, so a missing key here does not mean the row's usual default.
    EXPECT_EQ(value(row_t_sync), 0.0);
    EXPECT_EQ(value(row_t_rate), rate_fixed);
}

TEST_F(engine_test, a_wrong_header_is_refused) {
    // A Link Sync chosen off any bus waits for the bus the instance joins:
    // a refused state must leave that choice alone too.
    set("t_sync", "EXACT");
    const int32_t chosen = engine->render.sync_chosen;
    ASSERT_NE(chosen, 0);
    for (const char* text : {"zelt_wump:2;sc_gain=0;", "zelt_wump:0;sc_gain=0;", "Zelt_wump:1;sc_gain=0;",
                             "ZELT_WUMP:1;sc_gain=0;", "zelt", ""}) {
        const uint32_t before = counter();
        EXPECT_EQ(set("state", text), engine_set_refused) << text;
        EXPECT_EQ(value(row_sc_gain), 0.7) << text;
        // A refused text must not announce a change either.
        EXPECT_EQ(counter(), before) << text;
        EXPECT_EQ(engine->render.sync_chosen, chosen) << text;
    }
    EXPECT_EQ(ops->engine_set_param(engine, "state", nullptr), engine_set_refused);
    EXPECT_EQ(ops->engine_set_param(nullptr, "state", "zelt_wump:1;"), engine_set_no_engine);
}

TEST_F(engine_test, loaded_entries_are_limited_and_the_rest_defaults) {
    set("depth", "0.3");
    set("state", "zelt_wump:1;sc_gain=250000;lp_curve=9;bus=-1");
    EXPECT_EQ(value(row_sc_gain), 0.25);
    // 9 is limited to the last choice, 5, and lp_crv follows lp_curve to the top of its own range,
    // 1.
    EXPECT_EQ(value(row_lp_curve), 5);
    EXPECT_EQ(value(row_lp_crv), 1);
    EXPECT_EQ(value(row_bus), 0);
    // The text does not name depth, so the 0.3 set before is gone.
    EXPECT_EQ(value(row_depth), 1);
}

TEST_F(engine_test, loaded_values_are_whole_numbers_as_far_as_their_digits_go) {
    // Digits end at the point, so 0.5 reads as 0 millionths, not as a half; 2000000 would be 2.0
    // and is limited to 1.
    const std::pair<const char*, double> cases[] = {
        {"zelt_wump:1;sc_gain=0.5;", 0},
        {"zelt_wump:1;sc_gain=;", 0},
        {"zelt_wump:1;sc_gain=2000000;", 1},
        {"zelt_wump:1;sc_gain= -5;", 0},
        {"zelt_wump:1;hold=1;hold=2;", 0.7},  // sc_gain back to its default
    };
    for (const auto& [text, gain] : cases) {
        set("state", text);
        EXPECT_EQ(value(row_sc_gain), gain) << text;
    }
    // Reads what the last case left behind, so that case must stay last: of two hold entries the
    // later wins, and 2 millionths are 0.000002.
    EXPECT_DOUBLE_EQ(value(row_hold), 0.000002);
}

TEST_F(engine_test, read_only_mirror_and_malformed_entries_are_skipped) {
    set("state", "zelt_wump:1;lp_crv=1000000;m_in_l=5;junk;sc_on=0;");
    EXPECT_EQ(value(row_lp_crv), 0);
    // sc_on is 1 by default and stands last in the text, so a 0 shows that loading went on past
    // the skipped entries.
    EXPECT_EQ(value(row_sc_on), 0);
    // A key of 40 characters is too long, the next entry still loads.
    set("state", "zelt_wump:1;aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa=1;bus=4;=3;;");
    EXPECT_EQ(value(row_bus), 4);
}

TEST_F(engine_test, save_writes_six_decimals_and_load_gives_them_back) {
    set("sc_on", "0.3");
    EXPECT_NE(get("state").find("sc_on=300000;"), std::string::npos);
    set("sc_gain", "0.1234567");
    set("mode", "RECEIVER");
    set("t_wait", "3");
    set("hp_crv", "0.8");
    const std::string saved = get("state");

    const engine_ops* o = engine_get_ops();
    duck_engine* other = o->engine_create(nullptr);
    o->engine_set_param(other, "state", saved.c_str());
    for (int32_t row = 0; row < param_count; ++row) {
        if (!param_is_settable(row)) continue;
        // Choices come back exactly, other rows only to six decimals: 0.1234567 is saved as 123457
        // and returns as 0.123457.
        const double expected = param_table[row].kind == choice ? value(row) : std::round(value(row) * 1e6) / 1e6;
        EXPECT_NEAR(other->param_values[row], expected, 1e-12) << param_table[row].key;
    }
    char text[512];
    o->engine_get_param(other, "state", text, sizeof text);
    // Saving a loaded state must give the same text again, so repeated saves do not drift.
    EXPECT_EQ(saved, text);
    o->engine_destroy(other);
}

// The fuzz targets build states from the dictionary's words: a key it lacks
// is one they rarely reach.
TEST(fuzz_dictionary, holds_every_engine_key) {
    std::ifstream file(ZW_FUZZ_DICT);
    ASSERT_TRUE(file) << ZW_FUZZ_DICT;
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string dict((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (int32_t row = 0; row < param_count; ++row) {
        // The opening quote is part of the search, so a key does not count as found when it is
        // only the tail of a longer word.
        const std::string word = std::string("=\"") + param_table[row].key + "=\"";
        EXPECT_NE(dict.find(word), std::string::npos) << param_table[row].key;
    }
}
