/*
 * Drives a plugin with MIDI controller messages and checks which parameter moves and to what
 * value. Controllers 99 and 98 select a row by its high and low seven bits, then 6 and 38 carry
 * the coarse and fine value. The selection outlives each message, so call order matters within a
 * test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "test_host.h"

namespace {

constexpr uint8_t cc = 0xB0;

}  // namespace

TEST(Nrpn, number_then_data_entry_sets_a_host_parameter) {
    test_plugin plugin;
    plugin.set(5, 0.0f);
    EXPECT_EQ(plugin.midi(cc, 99, 0), 1);
    plugin.midi(cc, 98, 5);
    plugin.midi(cc, 6, 127);
    EXPECT_FLOAT_EQ(plugin.get(5), 1.0f);
    // The fine byte widens the value to 14 bits: (127 * 128 + 0) / 16383 = 0.9922, just below the
    // 1.0 of the coarse byte alone.
    plugin.midi(cc, 38, 0);
    EXPECT_NEAR(plugin.get(5), 127.0 * 128.0 / 16383.0, 1e-6);
}

TEST(Nrpn, any_channel_and_the_high_bits_of_data_bytes_are_ignored) {
    test_plugin plugin;
    // Three channels build one selection, and 99 | 0x80 = 227 masks back to 99.
    plugin.midi(0xBF, 99 | 0x80, 0);
    plugin.midi(0xB3, 98, 2 | 0x80);
    plugin.midi(0xB9, 6, 0);
    EXPECT_FLOAT_EQ(plugin.get(2), 0.0f);
}

TEST(Nrpn, the_number_addresses_rows_across_both_bytes) {
    test_plugin plugin;
    plugin.midi(cc, 98, 62 & 0x7F);  // low byte first, no high byte yet
    plugin.midi(cc, 99, 0);          // keeps the low bits: row 62
    // Replaces only the low bits; the high byte stays 0.
    plugin.midi(cc, 98, 3);          // row 3 (depth)
    plugin.midi(cc, 6, 0);
    EXPECT_FLOAT_EQ(plugin.get(3), 0.0f);
}

TEST(Nrpn, a_value_for_a_list_row_snaps_to_the_nearest_option) {
    test_plugin plugin;
    plugin.midi(cc, 99, 0);
    plugin.midi(cc, 98, 1);
    plugin.midi(cc, 6, 38);  // 38 / 127 = 0.2992: nearest(7 * 0.3) = 2
    EXPECT_FLOAT_EQ(plugin.get(1), 2.0f / 7.0f);
    char text[32] = {};
    plugin.dispatch(effGetParamDisplay, 1, 0, text);
    EXPECT_STREQ(text, "3");
}

TEST(Nrpn, row_67_sets_the_rate) {
    test_plugin plugin;
    EXPECT_EQ(plugin.display(67), "HOST");
    plugin.midi(cc, 99, 0);
    plugin.midi(cc, 98, 67);
    plugin.midi(cc, 6, 127);
    EXPECT_EQ(plugin.display(67), "44.1 kHz");
    // Row 67 is still selected, so a value alone moves it.
    plugin.midi(cc, 6, 0);
    EXPECT_EQ(plugin.display(67), "HOST");
}

TEST(Nrpn, rpn_numbers_and_rows_beyond_67_leave_parameters_alone) {
    test_plugin plugin;
    plugin.midi(cc, 99, 0);
    plugin.midi(cc, 98, 2);
    plugin.midi(cc, 100, 0);  // RPN: the NRPN number is gone
    plugin.midi(cc, 6, 0);
    EXPECT_FLOAT_EQ(plugin.get(2), 0.7f);
    plugin.midi(cc, 99, 0);
    plugin.midi(cc, 98, 68);
    plugin.midi(cc, 6, 0);
    plugin.midi(cc, 38, 0);
    EXPECT_FLOAT_EQ(plugin.get(2), 0.7f);
}

TEST(Nrpn, unreadable_event_lists_are_skipped) {
    test_plugin plugin;
    VstMidiEvent set_gain[3]{};
    const uint8_t bytes[3][3] = {{cc, 99, 0}, {cc, 98, 2}, {cc, 6, 0}};
    for (int i = 0; i < 3; ++i) {
        set_gain[i].type = kVstMidiType;
        set_gain[i].byteSize = sizeof(VstMidiEvent);
        for (int b = 0; b < 3; ++b) set_gain[i].midiData[b] = static_cast<char>(bytes[i][b]);
    }
    VstEvent sysex{};
    sysex.type = 6;

    // Laid out like VstEvents, with room for six pointers instead of two.
    struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[6];
    } list{};
    list.events[0] = reinterpret_cast<VstEvent*>(&set_gain[0]);
    list.events[1] = nullptr;
    list.events[2] = &sysex;
    list.events[3] = reinterpret_cast<VstEvent*>(&set_gain[1]);
    list.events[4] = reinterpret_cast<VstEvent*>(&set_gain[2]);

    // A negative count must read no events, so row 2 keeps its starting 0.7.
    list.numEvents = -3;
    EXPECT_EQ(plugin.dispatch(effProcessEvents, 0, 0, &list), 1);
    EXPECT_FLOAT_EQ(plugin.get(2), 0.7f);
    // The same list now counts: the null and the sysex entry are passed over, and the three
    // controller messages around them still set row 2 to 0.
    list.numEvents = 5;
    EXPECT_EQ(plugin.dispatch(effProcessEvents, 0, 0, &list), 1);
    EXPECT_FLOAT_EQ(plugin.get(2), 0.0f);
}
