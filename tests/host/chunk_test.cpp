/*
 * Saves and restores the plug-in's state through the host's chunk calls and checks which values
 * survive. A chunk is text that starts with "zelt_wump:1;" followed by key=value pairs and a
 * closing NUL. Tests save from one instance and restore into another or the same one, then read
 * the rows back; others hand over wrong sizes, cut text or garbage. The last test plays audio as
 * well, because changed values are reported to the host while it processes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_host.h"

// The size includes the NUL, and the last check shows that no other NUL sits inside the text.
TEST(Chunk, the_state_text_goes_out_with_its_nul) {
    test_plugin plugin;
    const std::vector<char> chunk = plugin.chunk();
    ASSERT_FALSE(chunk.empty());
    EXPECT_EQ(chunk.back(), '\0');
    EXPECT_EQ(std::string(chunk.data()).rfind("zelt_wump:1;", 0), 0u);
    EXPECT_EQ(chunk.size(), std::string(chunk.data()).size() + 1);
}

// The first instance is gone before the second exists, so the values can only travel in the bytes.
// Saving again must give the same bytes, so repeated saves and loads do not drift.
TEST(Chunk, a_saved_chunk_restores_into_a_fresh_instance) {
    std::vector<char> saved;
    {
        test_plugin a;
        a.set(2, 0.25f);
        a.set(1, 5.0f / 7.0f);
        a.set(5, 0.0f);
        saved = a.chunk();
    }
    test_plugin b;
    EXPECT_EQ(b.restore(saved), 1);
    EXPECT_FLOAT_EQ(b.get(2), 0.25f);
    EXPECT_FLOAT_EQ(b.get(1), 5.0f / 7.0f);
    EXPECT_FLOAT_EQ(b.get(5), 0.0f);
    EXPECT_EQ(b.chunk(), saved);
}

TEST(Chunk, sizes_outside_one_to_8192_are_refused) {
    test_plugin plugin;
    plugin.set(2, 0.25f);
    std::vector<char> big(8193, 'a');
    const std::string header = "zelt_wump:1;";
    // With a valid header in place, the size alone decides whether the chunk is refused.
    std::copy(header.begin(), header.end(), big.begin());
    EXPECT_EQ(plugin.dispatch(effSetChunk, 0, 8193, big.data()), 0);
    EXPECT_EQ(plugin.dispatch(effSetChunk, 0, 0, big.data()), 0);
    EXPECT_EQ(plugin.dispatch(effSetChunk, 0, -1, big.data()), 0);
    EXPECT_FLOAT_EQ(plugin.get(2), 0.25f);
    // 8192 bytes are taken, the last one replaced by the NUL.
    EXPECT_EQ(plugin.dispatch(effSetChunk, 0, 8192, big.data()), 1);
    // The text names no value for row 2, yet the row leaves 0.25: an accepted header resets rows
    // that the text does not mention.
    EXPECT_FLOAT_EQ(plugin.get(2), 0.7f);
}

// The final ';' is the byte lost to the NUL, and "bus=3" still counts without it. Values are
// stored as integers: sc_gain=250000 reads back as 0.25, bus=3 as 3/7.
TEST(Chunk, a_chunk_without_its_nul_loses_only_its_last_byte) {
    test_plugin plugin;
    const std::string text = "zelt_wump:1;sc_gain=250000;bus=3;";
    std::vector<char> bytes(text.begin(), text.end());
    EXPECT_EQ(plugin.restore(bytes), 1);
    EXPECT_FLOAT_EQ(plugin.get(2), 0.25f);
    EXPECT_FLOAT_EQ(plugin.get(1), 3.0f / 7.0f);
}

TEST(Chunk, garbage_changes_nothing) {
    test_plugin plugin;
    plugin.set(2, 0.25f);
    std::vector<char> garbage(300);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 + 11);
    // The result is 1 although nothing was applied: it does not tell whether the text was
    // understood. Without the header the rows keep their values, where a header alone would reset
    // them.
    EXPECT_EQ(plugin.restore(garbage), 1);
    EXPECT_FLOAT_EQ(plugin.get(2), 0.25f);
}

// The mode set here is still pending when the chunk arrives. If it survived the restore, it would
// replace the restored mode later.
TEST(Chunk, restoring_drops_a_deferred_mode_change) {
    test_plugin plugin;
    const std::vector<char> saved = plugin.chunk();
    plugin.set(0, 1.0f);
    plugin.restore(saved);
    EXPECT_FLOAT_EQ(plugin.get(0), 0.0f);
}

// `data` points to the text the plug-in itself handed out, so the restore must cope with a source
// that may be its own storage.
TEST(Chunk, handing_our_own_text_back_is_safe) {
    test_plugin plugin;
    plugin.set(2, 0.5f);
    void* data = nullptr;
    const intptr_t size = plugin.dispatch(effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    EXPECT_EQ(plugin.dispatch(effSetChunk, 0, size, data), 1);
    EXPECT_FLOAT_EQ(plugin.get(2), 0.5f);
}

TEST(Chunk, a_restored_project_shows_every_parameter_and_text_as_saved) {
    test_plugin a;
    const std::pair<int32_t, float> settings[] = {
        {0, 1.0f}, {1, 4.0f / 7.0f}, {2, 0.31f}, {3, 0.5f}, {4, 0.9f}, {5, 0.0f}, {6, 0.2f}, {7, 0.8f},
        {8, 0.75f}, {9, 0.6f}, {10, 0.1f}, {11, 0.4f}, {12, 0.5f}, {13, 0.3f}, {14, 0.6f}, {16, 1.0f},
        {17, 0.2f}, {18, 1.0f}, {19, 1.0f}, {21, 0.0f}, {22, 0.0f}, {23, 0.9f}, {24, 0.1f}, {25, 0.0f},
        {26, 1.0f}, {48, 1.0f},
    };
    for (const auto& [row, value] : settings) a.set(row, value);
    a.get(0);  // applies the deferred mode
    const std::vector<char> saved = a.chunk();

    test_plugin b;
    ASSERT_EQ(b.restore(saved), 1);
    // Covers rows that were not set above too, and compares with `a` rather than with the
    // settings, so both the value and its text must match exactly.
    for (int32_t row = 0; row < 71; ++row) {
        EXPECT_EQ(b.get(row), a.get(row)) << row;
        EXPECT_EQ(b.display(row), a.display(row)) << row;
    }
}

namespace {

int automates(const std::vector<host_call>& calls, int32_t row) {
    int n = 0;
    for (const host_call& c : calls) n += c.opcode == audioMasterAutomate && c.index == row;
    return n;
}

// Plays silence until `row` has been reported; a liveness bound, not a timing.
bool play_until_reported(test_plugin& plugin, int32_t row) {
    // The buffers serve as input and output alike and start at zero, so each block plays silence.
    std::vector<float> l(64), r(64);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (automates(plugin.calls(), row) == 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        plugin.process(l.data(), r.data(), l.data(), r.data(), 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

// A restore is no write of the host's own: the values it changes go back to
// the host, unlike the values the host set.
TEST(Chunk, values_a_restore_changes_are_reported_to_the_host) {
    test_plugin plugin;
    plugin.set(2, 0.25f);
    const std::vector<char> saved = plugin.chunk();
    plugin.set(2, 0.9f);
    // Waiting for row 3, which the host never set, proves that a reporting pass has run; without
    // it, finding no report for row 2 would mean nothing.
    ASSERT_TRUE(play_until_reported(plugin, 3));  // the first pass
    EXPECT_EQ(automates(plugin.calls(), 2), 0);   // the host's own value

    // Drops the earlier records, so a report found below must come from the restore.
    plugin.clear_calls();
    plugin.restore(saved);
    ASSERT_TRUE(play_until_reported(plugin, 2));
    // Row 2 may be reported more than once, but each time with the restored 0.25, never the 0.9 it
    // replaced.
    for (const host_call& c : plugin.calls()) {
        if (c.opcode == audioMasterAutomate && c.index == 2) {
            EXPECT_FLOAT_EQ(c.opt, 0.25f);
        }
    }
}
