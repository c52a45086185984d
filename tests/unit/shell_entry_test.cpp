// The shell in front of a recording engine table: what reaches the engine,
// and how creation copes with an engine that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_api.h"
#include "shell/plugin_instance.h"
#include "shell/vst_abi.h"

namespace {

struct recorded {
    std::vector<std::vector<uint8_t>> midi;
    std::vector<std::string> sets;
    int creates = 0;
    int destroys = 0;
    bool fail_create = false;
};
recorded rec;
duck_engine* const fake_handle = reinterpret_cast<duck_engine*>(&rec);

duck_engine* fake_create(void*) {
    ++rec.creates;
    return rec.fail_create ? nullptr : fake_handle;
}
void fake_destroy(duck_engine*) { ++rec.destroys; }
void fake_midi(duck_engine*, const uint8_t* bytes, int32_t length) { rec.midi.emplace_back(bytes, bytes + length); }
int32_t fake_set(duck_engine*, const char* key, const char* value) {
    rec.sets.push_back(std::string(key) + "=" + value);
    return 0;
}
int32_t fake_get(duck_engine*, const char*, char*, int32_t) { return 0; }  // answers nothing
void fake_clear(duck_engine*, int16_t*, int32_t) {}
void fake_render(duck_engine*, const int16_t*, int16_t*, int32_t) {}

const engine_ops fake_ops = {fake_create, fake_destroy, fake_midi, fake_set, fake_get, fake_clear, fake_render};
const engine_ops no_render_ops = {fake_create, fake_destroy, fake_midi, fake_set, fake_get, fake_clear, nullptr};

class shell_with_fake_engine : public ::testing::Test {
protected:
    const engine_ops* saved = shell_engine_ops();
    void SetUp() override {
        rec = recorded{};
        shell_install_engine_ops(&fake_ops);
    }
    void TearDown() override { shell_install_engine_ops(saved ? saved : engine_get_ops()); }

    static void send(AEffect* fx, uint8_t b0, uint8_t b1, uint8_t b2) {
        VstMidiEvent event{};
        event.type = kVstMidiType;
        event.midiData[0] = static_cast<char>(b0);
        event.midiData[1] = static_cast<char>(b1);
        event.midiData[2] = static_cast<char>(b2);
        VstEvents list{};
        list.numEvents = 1;
        list.events[0] = reinterpret_cast<VstEvent*>(&event);
        fx->dispatcher(fx, effProcessEvents, 0, 0, &list, 0.0f);
    }
};

}  // namespace

TEST_F(shell_with_fake_engine, nrpn_numbers_are_consumed_and_unaddressed_data_passed_on) {
    AEffect* fx = VSTPluginMain(nullptr);
    ASSERT_NE(fx, nullptr);
    send(fx, 0xB0, 6, 10);   // no number yet: passed on
    send(fx, 0xB0, 99, 0);   // consumed
    send(fx, 0xB0, 98, 66);  // consumed; row 66 does not exist
    send(fx, 0xB0, 6, 11);   // passed on
    send(fx, 0xB0, 38, 12);  // passed on
    send(fx, 0xB0, 98, 2);
    send(fx, 0xB0, 100, 0);  // clears the number, passed on
    send(fx, 0xB0, 6, 13);   // passed on
    send(fx, 0x90, 60, 100); // a note: passed on
    const std::vector<std::vector<uint8_t>> expected = {
        {0xB0, 6, 10}, {0xB0, 6, 11}, {0xB0, 38, 12}, {0xB0, 100, 0}, {0xB0, 6, 13}, {0x90, 60, 100}};
    EXPECT_EQ(rec.midi, expected);
    EXPECT_TRUE(rec.sets.empty());
    fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(rec.destroys, 1);
}

TEST_F(shell_with_fake_engine, an_addressed_data_entry_writes_the_row_key) {
    AEffect* fx = VSTPluginMain(nullptr);
    send(fx, 0xB0, 99, 0);
    send(fx, 0xB0, 98, 2);
    send(fx, 0xB0, 6, 127);
    EXPECT_TRUE(rec.midi.empty());
    ASSERT_EQ(rec.sets.size(), 1u);
    EXPECT_EQ(rec.sets[0], "sc_gain=1");
    fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(shell_with_fake_engine, a_chunk_reaches_the_engine_as_text_and_unanswered_reads_give_defaults) {
    AEffect* fx = VSTPluginMain(nullptr);
    char data[] = {'a', 'b', 'c'};
    EXPECT_EQ(fx->dispatcher(fx, effSetChunk, 0, 3, data, 0.0f), 1);
    ASSERT_EQ(rec.sets.size(), 1u);
    EXPECT_EQ(rec.sets[0], "state=ab");
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(fx->dispatcher(fx, effGetChunk, 0, 0, &out, 0.0f), 0);  // the engine has no state text
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    EXPECT_FLOAT_EQ(fx->getParameter(fx, 2), 0.7f);  // the row default
    EXPECT_FLOAT_EQ(fx->getParameter(fx, 48), 1.0f / 3.0f);
    char text[32];
    EXPECT_EQ(fx->dispatcher(fx, effGetParamDisplay, 2, 0, text, 0.0f), 1);
    EXPECT_STREQ(text, "");
    fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(shell_with_fake_engine, a_failing_engine_makes_no_instance_and_keeps_the_table) {
    rec.fail_create = true;
    EXPECT_EQ(VSTPluginMain(nullptr), nullptr);
    EXPECT_EQ(rec.creates, 1);
    EXPECT_EQ(shell_engine_ops(), &fake_ops);
    rec.fail_create = false;
    AEffect* fx = VSTPluginMain(nullptr);
    EXPECT_NE(fx, nullptr);
    fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(shell_with_fake_engine, a_table_without_render_makes_no_instance) {
    shell_install_engine_ops(&no_render_ops);
    EXPECT_EQ(VSTPluginMain(nullptr), nullptr);
    EXPECT_EQ(rec.creates, 0);
}
