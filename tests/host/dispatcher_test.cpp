/*
 * Checks what the plugin's host-facing dispatcher returns and writes for the opcodes a VST host
 * sends. The tests send an opcode, an index and sometimes a buffer through a test plugin, then
 * compare the integer result, the bytes left in the buffer, or both. Text opcodes mostly go
 * through a helper whose prefilled buffer tells an untouched buffer apart from an empty text.
 * Parameter rows run from 0 to 70, so 71 and -1 serve as the nearest invalid indices. GoogleTest
 * builds a new fixture for each test, so a parameter set in one test does not carry over into the
 * next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_host.h"

namespace {

class dispatcher_test : public ::testing::Test {
protected:
    test_plugin plugin;

    // The text an opcode writes into a buffer prefilled with 'x'.
    std::string text_of(int32_t opcode, int32_t index, intptr_t* result = nullptr) {
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        // An opcode that writes nothing leaves 64 'x' characters and no NUL, so the scan below
        // must be bounded. An opcode that writes just a NUL yields an empty string instead.
        const intptr_t r = plugin.dispatch(opcode, index, 0, buffer);
        if (result) *result = r;
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    }
};

}  // namespace

TEST_F(dispatcher_test, fixed_answers_of_the_opcode_table) {
    struct answer {
        int32_t opcode, index;
        intptr_t result;
    };
    // The index matters for some opcodes only: effCanBeAutomated accepts 0 and 70 but gives 0 for
    // 71 and -1. The last three entries pass bare opcode numbers and expect 0.
    const answer answers[] = {
        {effOpen, 0, 1},          {effGetProgram, 0, 0},       {effSetSampleRate, 0, 1},
        {effSetBlockSize, 0, 1},  {effMainsChanged, 0, 1},     {effCanBeAutomated, 0, 1},
        {effCanBeAutomated, 70, 1}, {effCanBeAutomated, 71, 0}, {effCanBeAutomated, -1, 0},
        {effGetPlugCategory, 0, 1}, {effGetVendorVersion, 0, 1080}, {effGetVstVersion, 0, 2400},
        {effSetProgram, 0, 1},    {effQueryMomentary, 63, 1},  {effQueryMomentary, 62, 0},
        {effQueryMomentary, 71, 0}, {effQueryMomentary, -1, 0}, {-1, 0, 0}, {59, 0, 0}, {32512, 0, 0},
    };
    for (const answer& a : answers) EXPECT_EQ(plugin.dispatch(a.opcode, a.index), a.result) << a.opcode << "/" << a.index;
    // Sweeps all rows so that a second momentary row, or the loss of row 63, fails here.
    for (int32_t row = 0; row < 71; ++row) EXPECT_EQ(plugin.dispatch(effQueryMomentary, row), row == 63 ? 1 : 0);
}

TEST_F(dispatcher_test, product_texts) {
    intptr_t r = 0;
    EXPECT_EQ(text_of(effGetEffectName, 0, &r), "ZELT Wump");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(text_of(effGetVendorString, 0), "ZELT");
    EXPECT_EQ(text_of(effGetProductString, 0), "ZELT Wump");
    EXPECT_EQ(text_of(effGetProgramName, 0), "Init");
    EXPECT_EQ(text_of(effGetProgramNameIndexed, 0, &r), "Init");
    EXPECT_EQ(r, 1);
    // A program index past the only valid one returns 0 yet still terminates the buffer, unlike a
    // bad parameter index, which leaves the buffer untouched.
    EXPECT_EQ(text_of(effGetProgramNameIndexed, 1, &r), "");
    EXPECT_EQ(r, 0);
}

// Hosts size text buffers by what they expect, not by our limits: every
// string opcode writes its text and the NUL, and not one byte more. The heap
// buffers of exactly that size let ASan catch any write past them.
TEST_F(dispatcher_test, host_texts_are_written_with_their_nul_and_nothing_past_it) {
    struct request {
        int32_t opcode, index;
    };
    std::vector<request> requests = {{effGetProgramName, 0}, {effGetProgramNameIndexed, 0},
                                     {effGetProgramNameIndexed, 1}, {effGetEffectName, 0},
                                     {effGetVendorString, 0}, {effGetProductString, 0}};
    // Adds 71 rows times 3 opcodes, 213 requests on top of the 6 above.
    for (int32_t row = 0; row < 71; ++row)
        for (int32_t opcode : {effGetParamLabel, effGetParamDisplay, effGetParamName}) requests.push_back({opcode, row});

    for (const request& q : requests) {
        char wide[64];
        std::memset(wide, 'x', sizeof wide);
        plugin.dispatch(q.opcode, q.index, 0, wide);
        const size_t length = strnlen(wide, sizeof wide);
        // Must stop the test rather than just record a failure: with no NUL, length is 64 and the
        // unsigned 64 - 64 - 1 below would wrap to a huge size. For "Init", length is 4, the NUL
        // sits at byte 4, and bytes 5 to 63 must still be 'x'.
        ASSERT_LT(length, sizeof wide) << q.opcode << "/" << q.index;
        EXPECT_EQ(std::string(wide + length + 1, sizeof wide - length - 1), std::string(sizeof wide - length - 1, 'x'))
            << q.opcode << "/" << q.index;

        std::unique_ptr<char[]> exact(new char[length + 1]);
        std::memset(exact.get(), 'x', length + 1);
        plugin.dispatch(q.opcode, q.index, 0, exact.get());
        // Comparing length + 1 bytes includes the NUL, which the 'x' fill would expose if it were
        // not written.
        EXPECT_EQ(std::string(exact.get(), length + 1), std::string(wide, length + 1)) << q.opcode << "/" << q.index;
    }
}

TEST_F(dispatcher_test, parameter_names_come_from_the_row_table) {
    const std::pair<int32_t, const char*> names[] = {
        {0, "Mode"}, {2, "Bus Gain"}, {5, "Input On"}, {33, "In dB .1"}, {48, "Link Wait"},
        {62, "Build"}, {63, "Reset Peak"}, {64, "Mode List"}, {65, "Bus List"}, {66, "Link Sync"}, {67, "Rate"}, {68, "Link Scope"},
        {69, "Lookahead"}, {70, "Trigger"},
    };
    for (const auto& [row, name] : names) EXPECT_EQ(text_of(effGetParamName, row), name);
}

TEST_F(dispatcher_test, list_rows_show_their_option_labels) {
    EXPECT_EQ(text_of(effGetParamDisplay, 1), "1");
    EXPECT_EQ(text_of(effGetParamDisplay, 14), "12");
    EXPECT_EQ(text_of(effGetParamDisplay, 22), "ISOLATOR");
    EXPECT_EQ(text_of(effGetParamDisplay, 48), "0.25 MS");
    EXPECT_EQ(text_of(effGetParamDisplay, 64), "Closed");
    EXPECT_EQ(text_of(effGetParamDisplay, 67), "HOST");
    plugin.set(67, 1.0f);
    EXPECT_EQ(text_of(effGetParamDisplay, 67), "44.1 kHz");
    // Options are chosen by a normalized value: 3/7 selects the label "4", which fits eight evenly
    // spaced options counted from 1, since 3/7 times 7 is index 3.
    plugin.set(1, 3.0f / 7.0f);
    EXPECT_EQ(text_of(effGetParamDisplay, 1), "4");
}

TEST_F(dispatcher_test, rows_without_a_display_text_show_the_raw_value_with_one_decimal) {
    EXPECT_EQ(text_of(effGetParamDisplay, 27), "0.0");  // m_in_l
    EXPECT_EQ(text_of(effGetParamDisplay, 38), "1.0");  // lp_view: region off
}

TEST_F(dispatcher_test, the_mode_display_shows_a_deferred_change) {
    plugin.set(0, 1.0f);
    // No audio is processed between the set and this read, so the text has to follow the requested
    // value at once.
    EXPECT_EQ(text_of(effGetParamDisplay, 0), "RECEIVER");
}

TEST_F(dispatcher_test, out_of_range_parameter_indices_write_nothing) {
    for (int32_t index : {71, 1000, -1, -71}) {
        intptr_t r = 0;
        EXPECT_EQ(text_of(effGetParamDisplay, index, &r), std::string(64, 'x'));
        EXPECT_EQ(r, 0);
        EXPECT_EQ(text_of(effGetParamLabel, index, &r), std::string(64, 'x'));
        // Label and name return 1 even when they write nothing, while display returns 0, so the
        // result alone does not tell a host that text was written.
        EXPECT_EQ(r, 1);
        EXPECT_EQ(text_of(effGetParamName, index, &r), std::string(64, 'x'));
        EXPECT_EQ(r, 1);
    }
}

TEST_F(dispatcher_test, a_null_buffer_is_refused_quietly) {
    // Index 0 is a valid row and the value 10 is non-zero, leaving the null pointer as the reason
    // for the 0. The label and name opcodes return 1 even for bad rows, so their 0 here is
    // specific to the missing buffer.
    for (int32_t opcode : {effGetProgramName, effGetParamLabel, effGetParamDisplay, effGetParamName, effGetChunk,
                           effSetChunk, effProcessEvents, effGetProgramNameIndexed, effGetEffectName,
                           effGetVendorString, effGetProductString, effCanDo})
        EXPECT_EQ(plugin.dispatch(opcode, 0, 10, nullptr), 0) << opcode;
}

TEST_F(dispatcher_test, can_do_answers_the_three_receive_capabilities) {
    for (const char* yes : {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo"})
        EXPECT_EQ(plugin.dispatch(effCanDo, 0, 0, const_cast<char*>(yes)), 1) << yes;
    // Unknown capabilities give -1, not 0. The longer string rules out prefix matching, and the
    // lowercase one rules out ignoring case.
    for (const char* no : {"sendVstMidiEvent", "", "receiveVstEventsX", "receivevstevents"})
        EXPECT_EQ(plugin.dispatch(effCanDo, 0, 0, const_cast<char*>(no)), -1) << no;
}

TEST(Dispatcher, a_null_effect_is_harmless) {
    test_plugin plugin;
    // Calls the raw function pointer so that a null effect can be passed. The same opcode answers
    // 1080 for a real effect, so 0 shows that the null was noticed.
    EXPECT_EQ(plugin.effect()->dispatcher(nullptr, effGetVendorVersion, 0, 0, nullptr, 0.0f), 0);
}
