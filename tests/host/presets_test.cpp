/*
 * Checks the preset directory against the plug-in itself. preset_chunks turns each .txt into the
 * bytes a host would store; one test restores those bytes and expects the same bytes back, another
 * expects to find them inside the .fxp of the same name, whose header must agree with the live
 * effect record. The tests read the directory and never write to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_host.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened comes back as an empty vector, so callers have to check the size
// before they index into it.
std::vector<char> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The presets' state texts, one line each, as the chunk a host stores (NUL included).
std::vector<std::pair<std::string, std::vector<char>>> preset_chunks() {
    std::vector<std::pair<std::string, std::vector<char>>> found;
    for (const fs::directory_entry& e : fs::directory_iterator(ZW_PRESETS_DIR)) {
        if (e.path().extension() != ".txt") continue;
        std::vector<char> text = file_bytes(e.path());
        // Just one trailing newline is dropped; a second one stays in the chunk and fails the
        // one-line check.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        text.push_back('\0');
        found.emplace_back(e.path().stem().string(), text);
    }
    return found;
}

// Goes through uint8_t because a negative char would sign-extend and overwrite the higher bytes.
// Bytes 00 00 04 38 give 4 * 256 + 56 = 1080. The caller makes sure that at + 4 lies within the
// vector.
uint32_t be32(const std::vector<char>& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

std::string tag(const std::vector<char>& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

}  // namespace

TEST(Presets, the_starting_points_are_there) {
    for (const char* name : {"pump", "voice-over", "bass-duck", "hats", "pre-duck-kick", "midi-pump"}) {
        EXPECT_TRUE(fs::exists(fs::path(ZW_PRESETS_DIR) / (std::string(name) + ".txt"))) << name;
        EXPECT_TRUE(fs::exists(fs::path(ZW_PRESETS_DIR) / (std::string(name) + ".fxp"))) << name;
    }
}

TEST(Presets, every_preset_text_loads_and_reads_back_unchanged_as_a_receiver) {
    const auto presets = preset_chunks();
    // With no presets the loop below would pass without having tested a thing.
    ASSERT_FALSE(presets.empty());
    test_plugin fresh;
    for (const auto& [name, chunk] : presets) {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::count(chunk.begin(), chunk.end(), '\n'), 0) << "one line only";
        test_plugin plugin;
        EXPECT_EQ(plugin.restore(chunk), 1);
        EXPECT_EQ(plugin.chunk(), chunk);
        EXPECT_EQ(plugin.display(0), "RECEIVER");
        EXPECT_NE(plugin.chunk(), fresh.chunk()) << "a preset that is the default state";
    }
}

TEST(Presets, every_program_file_is_well_formed_and_holds_its_text_chunk) {
    const auto presets = preset_chunks();
    ASSERT_FALSE(presets.empty());
    test_plugin plugin;
    const AEffect& fx = *plugin.effect();
    size_t programs = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(ZW_PRESETS_DIR))
        programs += e.path().extension() == ".fxp";
    // The loop below fails for a text that has no program file, so equal counts also rule out a
    // program file that has no text.
    EXPECT_EQ(programs, presets.size()) << "a program file without its text, or the other way round";

    for (const auto& [name, chunk] : presets) {
        SCOPED_TRACE(name);
        const std::vector<char> fxp = file_bytes(fs::path(ZW_PRESETS_DIR) / (name + ".fxp"));
        // 60 bytes are the fixed header with the chunk length at its end; the reads at fixed
        // offsets below rely on this having passed.
        ASSERT_GE(fxp.size(), 60u);
        EXPECT_EQ(tag(fxp, 0), "CcnK");
        // The size field leaves out the tag and itself, 8 bytes together.
        EXPECT_EQ(be32(fxp, 4), fxp.size() - 8);
        EXPECT_EQ(tag(fxp, 8), "FPCh");
        EXPECT_EQ(be32(fxp, 12), 1u);
        EXPECT_EQ(tag(fxp, 16), "ZtWp");
        EXPECT_EQ(static_cast<int32_t>(be32(fxp, 16)), fx.uniqueID);
        EXPECT_EQ(be32(fxp, 20), 1080u);
        EXPECT_EQ(static_cast<int32_t>(be32(fxp, 20)), fx.version);
        EXPECT_EQ(be32(fxp, 24), 71u);
        const std::vector<char> program_name(fxp.begin() + 28, fxp.begin() + 56);
        EXPECT_EQ(std::string(program_name.data()), name);
        // The name field is 28 bytes, so a NUL in the last one limits a name to 27 characters.
        EXPECT_EQ(program_name.back(), '\0');
        EXPECT_EQ(be32(fxp, 56), fxp.size() - 60);
        EXPECT_EQ(std::vector<char>(fxp.begin() + 60, fxp.end()), chunk);
    }
}
