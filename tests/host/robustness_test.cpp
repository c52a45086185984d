// Whatever a host feeds the plug-in, every value stays readable and every
// text stays within its limit. Randomised; the seed is printed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_host.h"

namespace {

// Each call draws a new seed, so every test prints its own; to replay a failure, return the
// printed number here instead.
unsigned test_seed() {
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    return seed;
}

// Needs an instance that is still open. A failed ASSERT leaves this helper only, and the calling
// test carries on after it.
void expect_sane(test_plugin& plugin) {
    for (int32_t row = 0; row < 71; ++row) {
        const float v = plugin.get(row);
        // Stated as what must hold, so NaN fails as well: both comparisons are false for it.
        ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << "row " << row << " reads " << v;
        char text[64];
        // With the buffer full of 'x', a display text written without its NUL is measured too
        // long, up to 64, and fails the limit of 24.
        std::memset(text, 'x', sizeof text);
        plugin.dispatch(effGetParamDisplay, row, 0, text);
        ASSERT_LT(strnlen(text, sizeof text), 24u) << row;
    }
    std::vector<float> l(128, 0.25f), r(128, -0.25f);
    // Input and output are the same buffers, so this also covers processing in place.
    plugin.process(l.data(), r.data(), l.data(), r.data(), 128);
    for (float s : l) ASSERT_TRUE(std::isfinite(s));
}

// One call in three returns a special value; the rest spread over -2 to 3, so they fall below,
// inside and above the 0 to 1 that a row may read.
float wild_value(std::mt19937& random) {
    static const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                                     -0.0f, 1e30f, -1e30f, 0.5f, 1.0f, 0.0f};
    if (random() % 3 == 0) return specials[random() % 10];
    return std::uniform_real_distribution<float>(-2.0f, 3.0f)(random);
}

}  // namespace

// One instance takes all 200 chunks in turn, so damage left by an early one can still show in the
// final checks. About a quarter of the texts lack the header, and restore must return 1 for those
// too.
TEST(Robustness, garbage_chunks_load_harmlessly) {
    std::mt19937 random(test_seed());
    test_plugin plugin;
    const char* keys[] = {"mode", "bus", "sc_gain", "lp_curve", "lp_crv", "m_in_l", "t_wait", "state", "", "=", ";"};
    for (int round = 0; round < 200; ++round) {
        std::string text = random() % 4 ? "zelt_wump:1;" : "";
        const int entries = static_cast<int>(random() % 40);
        for (int e = 0; e < entries; ++e) {
            switch (random() % 4) {
            // random() spans 0 to 4294967295, so the subtraction gives the whole signed 32-bit
            // range, -2147483648 to 2147483647.
            case 0: text += keys[random() % 11]; text += "=" + std::to_string(static_cast<int64_t>(random()) - 2147483648LL) + ";"; break;
            // Too large for a 64-bit integer, to exercise overflow in number parsing.
            case 1: text += keys[random() % 11]; text += "=99999999999999999999999;"; break;
            case 2: for (int c = 0; c < 20; ++c) text += static_cast<char>(random() % 256); break;
            default: text += std::string(random() % 60, 'a') + "=1;"; break;
            }
        }
        if (text.size() > 8192) text.resize(8192);
        std::vector<char> bytes(text.begin(), text.end());
        // A round with no header and no entries would pass an empty vector; a lone NUL stands for
        // the empty text instead.
        if (bytes.empty()) bytes.push_back('\0');
        EXPECT_EQ(plugin.restore(bytes), 1);
    }
    expect_sane(plugin);
    const std::vector<char> chunk = plugin.chunk();
    ASSERT_FALSE(chunk.empty());
    // rfind from position 0 can match at the start only, so this means "begins with": the saved
    // state has its header whatever was loaded.
    EXPECT_EQ(std::string(chunk.data()).rfind("zelt_wump:1;", 0), 0u);
}

TEST(Robustness, random_midi_and_host_values_leave_every_row_readable) {
    std::mt19937 random(test_seed());
    test_plugin plugin;
    for (int i = 0; i < 5000; ++i) {
        // Half the messages are control changes on a random channel, and half the second bytes
        // come from the controller list. In MIDI, 99/98 and 101/100 select a parameter and 6/38
        // carry its value, so whole sequences can form by chance.
        const auto b0 = static_cast<uint8_t>(random() % 2 ? 0xB0 | (random() % 16) : random() % 256);
        const uint8_t controllers[] = {99, 98, 6, 38, 100, 101, 7};
        const auto b1 = static_cast<uint8_t>(random() % 2 ? controllers[random() % 7] : random() % 256);
        plugin.midi(b0, b1, static_cast<uint8_t>(random() % 256));
        // The row runs from -2 to 69, so indices below the first row are tried too.
        if (i % 5 == 0) plugin.set(static_cast<int32_t>(random() % 72) - 2, wild_value(random));
        if (i % 50 == 0) {
            std::vector<float> l(77), r(77);
            // NaN and infinite samples go in here; if they lodged in the plug-in's state, the
            // finite check in expect_sane could still catch them at the end.
            for (float& s : l) s = wild_value(random);
            plugin.process(l.data(), r.data(), l.data(), r.data(), 77);
        }
    }
    expect_sane(plugin);
}

TEST(Robustness, every_opcode_with_any_index_and_value_is_harmless) {
    std::mt19937 random(test_seed());
    test_plugin plugin;
    std::vector<char> buffer(8192 + 64);
    for (int i = 0; i < 3000; ++i) {
        int32_t opcode = static_cast<int32_t>(random() % 64);
        // Closing ends the instance, and an event list holds pointers no host would make up.
        if (opcode == effClose || opcode == effProcessEvents) opcode = effGetParamDisplay;
        const int32_t indices[] = {0, 67, 70, 71, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                                   static_cast<int32_t>(random() % 72)};
        const intptr_t values[] = {0, -1, 8192, 8193, static_cast<intptr_t>(random() % 9000)};
        // Refilled on each pass because an opcode may have written to the buffer; the NUL in the
        // last byte stops a string read that starts inside it.
        for (size_t b = 0; b < buffer.size(); ++b) buffer[b] = static_cast<char>(random() % 256);
        buffer.back() = '\0';
        plugin.dispatch(opcode, indices[random() % 7], values[random() % 5], buffer.data(), wild_value(random));
    }
    plugin.dispatch(effQueryMomentary + 1, 0, 0, buffer.data());
    expect_sane(plugin);
}
