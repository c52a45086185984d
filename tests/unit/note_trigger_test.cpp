/*
 * Feeds raw MIDI messages at frame positions to a note trigger and checks the level it gives for
 * each frame. A test queues messages with take, then call announces a host call and renders it in
 * blocks. Held notes stay in the trigger from one call to the next, so the order of takes and
 * calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "render/note_trigger.h"

namespace {

struct trigger_fixture : ::testing::Test {
    std::unique_ptr<note_trigger> t = std::make_unique<note_trigger>();

    void take(uint8_t b0, uint8_t b1, uint8_t b2, int32_t delta) {
        const uint8_t bytes[3] = {b0, b1, b2};
        note_trigger_take(t.get(), bytes, 3, delta);
    }
    // The levels of a call of n frames.
    std::vector<int32_t> call(int32_t n, int32_t delay = 0) {
        // The call's whole length is announced once, before its blocks: 300 frames would render as
        // 128, 128 and 44.
        note_trigger_call(t.get(), n);
        std::vector<int32_t> level(static_cast<size_t>(n));
        for (int32_t done = 0; done < n; done += 128)
            note_trigger_render(t.get(), delay, n - done < 128 ? n - done : 128, level.data() + done);
        return level;
    }
};

// Frames [from, to) hold v, the others 0.
bool only(const std::vector<int32_t>& level, int32_t from, int32_t to, int32_t v) {
    for (int32_t j = 0; j < static_cast<int32_t>(level.size()); ++j)
        if (level[j] != (j >= from && j < to ? v : 0)) return false;
    return true;
}

}  // namespace

TEST(NoteTrigger, velocity_scales_the_level_in_decibels_along_its_square) {
    EXPECT_EQ(velocity_level(127), 32767);
    EXPECT_EQ(velocity_level(0), 0);
    EXPECT_EQ(velocity_level(200), 32767);
    for (int32_t v : {1, 32, 64, 100}) {
        // At velocity 64 the square law gives 40 log10(64/127), about -11.9 dB, a quarter of full
        // scale.
        const double db = 20.0 * std::log10(velocity_level(v) / 32767.0);
        EXPECT_NEAR(db, 40.0 * std::log10(v / 127.0), 0.5) << v;  // 16-bit steps: coarse at velocity 1
    }
}

TEST_F(trigger_fixture, a_note_holds_its_level_from_its_frame_to_its_note_off) {
    take(0x90, 36, 127, 10);
    EXPECT_TRUE(only(call(256), 10, 256, 32767));
    take(0x80, 36, 0, 44);
    EXPECT_TRUE(only(call(256), 0, 44, 32767));
}

TEST_F(trigger_fixture, the_loudest_held_note_sets_the_level_and_keys_are_told_apart_by_channel) {
    take(0x90, 36, 64, 0);
    take(0x93, 36, 127, 20);   // the same key on another channel
    // Ends only channel 3's note; were keys matched by number alone, frame 50 could not still hold
    // the level of velocity 64.
    take(0x83, 36, 0, 40);
    take(0x80, 36, 0, 60);
    const std::vector<int32_t> level = call(128);
    EXPECT_EQ(level[10], velocity_level(64));
    EXPECT_EQ(level[30], 32767);
    EXPECT_EQ(level[50], velocity_level(64));
    EXPECT_EQ(level[70], 0);
}

TEST_F(trigger_fixture, positions_before_or_past_the_call_fall_on_its_first_and_last_frames) {
    take(0x80, 36, 0, 1 << 30);  // given first, past the end
    take(0x90, 36, 100, -500);
    // The note-off lands on frame 127 and the note-on on frame 0, so frame order beats order of
    // arrival; the silent call after it shows that the note has ended.
    EXPECT_TRUE(only(call(128), 0, 127, velocity_level(100)));
    EXPECT_TRUE(only(call(128), 0, 0, 0));
}

TEST_F(trigger_fixture, data_bytes_system_messages_and_short_messages_are_ignored) {
    const uint8_t running[2] = {36, 100};  // running status has no place in a host's event
    note_trigger_take(t.get(), running, 2, 0);
    const uint8_t short_on[2] = {0x90, 36};
    note_trigger_take(t.get(), short_on, 2, 0);
    take(0xF0, 0x7E, 0x7F, 0);  // SysEx
    take(0xB0, 7, 127, 0);      // volume
    take(0xA0, 36, 127, 0);     // aftertouch
    EXPECT_TRUE(only(call(128), 0, 0, 0));
}

TEST_F(trigger_fixture, a_full_queue_takes_its_earliest_event_early_and_loses_none) {
    // More events than the queue holds in one call: every note-on has its note-off.
    for (int32_t i = 0; i < 3 * note_queue_size; ++i) {
        // Note-ons fall on frames 0 to 99 and note-offs on 100 to 119, so a level above 0 at frame
        // 255 would mean a lost note-off.
        take(0x90 | (i % 16), static_cast<uint8_t>(i % 128), 90, i % 100);
        take(0x80 | (i % 16), static_cast<uint8_t>(i % 128), 0, 100 + i % 20);
    }
    const std::vector<int32_t> level = call(256);
    EXPECT_EQ(level[255], 0);  // no note hangs
    EXPECT_LE(t->count, note_queue_size);
}

TEST_F(trigger_fixture, notes_follow_the_delay_their_audio_went_through) {
    take(0x90, 36, 127, 10);
    EXPECT_TRUE(only(call(128, 200), 0, 0, 0));
    // Frame 10 delayed by 200 is due at 210, past the first 128 frames, hence frame 82 of the
    // second call.
    EXPECT_TRUE(only(call(128, 200), 10 + 200 - 128, 128, 32767));
}

TEST_F(trigger_fixture, a_stop_ends_notes_before_the_next_calls_events_and_a_suspend_forgets_them) {
    take(0x90, 36, 127, 0);
    call(128);
    take(0x90, 38, 64, 0);  // the next call's, told before the stop is seen
    note_trigger_end_all(t.get(), false);
    // The loudest note wins, so this level also proves that the held 127 has ended while the
    // queued 64 survived.
    EXPECT_TRUE(only(call(128), 0, 128, velocity_level(64)));
    take(0x90, 40, 127, 50);
    note_trigger_end_all(t.get(), true);
    EXPECT_TRUE(only(call(128), 0, 0, 0));
}
