// The shell in front of a recording engine table: what reaches the engine,
// and how creation copes with an engine that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_engine.h"

namespace {

const engine_ops no_render_ops = {fake_create, fake_destroy, fake_midi, fake_set, fake_get, fake_clear,
                                  nullptr,     nullptr,      nullptr,   nullptr,  nullptr, nullptr,
                                  nullptr,     nullptr,      nullptr,   nullptr,  nullptr, nullptr};

}  // namespace

TEST_F(shell_with_fake_engine, nrpn_numbers_are_consumed_and_unaddressed_data_passed_on) {
    AEffect* fx = VSTPluginMain(nullptr);
    ASSERT_NE(fx, nullptr);
    send_midi(fx, 0xB0, 6, 10);   // no number yet: passed on
    send_midi(fx, 0xB0, 99, 0);   // consumed
    send_midi(fx, 0xB0, 98, 71);  // consumed; row 71 does not exist
    send_midi(fx, 0xB0, 6, 11);   // passed on
    send_midi(fx, 0xB0, 38, 12);  // passed on
    send_midi(fx, 0xB0, 98, 2);
    send_midi(fx, 0xB0, 100, 0);  // clears the number, passed on
    send_midi(fx, 0xB0, 6, 13);   // passed on
    send_midi(fx, 0x90, 60, 100); // a note: passed on
    const std::vector<std::vector<uint8_t>> expected = {
        {0xB0, 6, 10}, {0xB0, 6, 11}, {0xB0, 38, 12}, {0xB0, 100, 0}, {0xB0, 6, 13}, {0x90, 60, 100}};
    EXPECT_EQ(fake.midi, expected);
    EXPECT_TRUE(fake.sets.empty());
    fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(fake.destroys, 1);
}

TEST_F(shell_with_fake_engine, an_addressed_data_entry_writes_the_row_key) {
    AEffect* fx = VSTPluginMain(nullptr);
    send_midi(fx, 0xB0, 99, 0);
    send_midi(fx, 0xB0, 98, 2);
    send_midi(fx, 0xB0, 6, 127);
    EXPECT_TRUE(fake.midi.empty());
    ASSERT_EQ(fake.sets.size(), 1u);
    EXPECT_EQ(fake.sets[0], "sc_gain=1");
    fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(shell_with_fake_engine, a_chunk_reaches_the_engine_as_text_and_unanswered_reads_give_defaults) {
    AEffect* fx = VSTPluginMain(nullptr);
    char data[] = {'a', 'b', 'c'};
    EXPECT_EQ(fx->dispatcher(fx, effSetChunk, 0, 3, data, 0.0f), 1);
    ASSERT_EQ(fake.sets.size(), 1u);
    EXPECT_EQ(fake.sets[0], "state=ab");
    engine_value(fx, "state", nullptr);  // an engine without a state text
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
    fake.fail_create = true;
    EXPECT_EQ(VSTPluginMain(nullptr), nullptr);
    EXPECT_EQ(fake.creates, 1);
    EXPECT_EQ(shell_engine_ops(), &fake_ops);
    fake.fail_create = false;
    AEffect* fx = VSTPluginMain(nullptr);
    EXPECT_NE(fx, nullptr);
    fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(shell_with_fake_engine, a_table_without_render_makes_no_instance) {
    shell_install_engine_ops(&no_render_ops);
    EXPECT_EQ(VSTPluginMain(nullptr), nullptr);
    EXPECT_EQ(fake.creates, 0);
}

TEST_F(shell_with_fake_engine, engine_texts_longer_than_their_limit_are_cut_to_it) {
    AEffect* fx = open();
    engine_value(fx, "sc_gain_display", "0123456789012345678901234567890123456789");
    char text[64];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(fx->dispatcher(fx, effGetParamDisplay, 2, 0, text, 0.0f), 1);
    EXPECT_EQ(std::string(text), "01234567890123456789012");  // 23 characters and the NUL
    EXPECT_EQ(text[24], 'x');
}

// The host's word on how it runs reaches the engine, call by call: what
// makes a receiver wait as long as an offline render allows.
namespace {

intptr_t answered_level = 0;
intptr_t level_host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == audioMasterGetCurrentProcessLevel ? answered_level : 0;
}

}  // namespace

// A call asks its host what the previous call's engine needed; an engine
// that needs more by the time the call begins still gets it, in the same
// call, and nothing is asked twice.
namespace {

int32_t engine_wants = 0;
int32_t fake_needs(duck_engine*) { return engine_wants; }
const engine_ops needs_ops = {fake_create, fake_destroy,    fake_midi, fake_set,         fake_get,
                              fake_clear,  fake_render,     fake_call_begin, fake_publish, fake_wait,
                              fake_render_keyed, fake_set_rate, nullptr, nullptr, nullptr,
                              fake_link_delay, nullptr, fake_needs};
int time_asks = 0, level_asks = 0;  // the test's own thread: the audio thread
intptr_t asked_host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    if (opcode == audioMasterGetTime) ++time_asks;
    if (opcode != audioMasterGetCurrentProcessLevel) return 0;
    ++level_asks;
    return 2;
}

}  // namespace

TEST_F(shell_with_fake_engine, a_call_asks_what_its_engine_needs_once_and_nothing_else) {
    shell_install_engine_ops(&needs_ops);
    AEffect* fx = open(asked_host);
    ASSERT_NE(fx, nullptr);
    const struct {
        int32_t wants;
        int time, level;  // asks in the call
        int32_t seen;     // the level the engine was told
    } calls[] = {
        {engine_needs_all, 1, 1, 2},
        {0, 1, 1, 2},  // asked from the previous call's needs
        {0, 0, 0, 0},
        {engine_needs_level, 0, 1, 2},  // more needed than the previous call did
        {engine_needs_time, 1, 1, 2},
        {engine_needs_time, 1, 0, 0},
        {engine_needs_all, 1, 1, 2},
    };
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
        engine_wants = calls[i].wants;
        time_asks = level_asks = 0;
        fake.process_levels.clear();
        process(fx, 64);
        EXPECT_EQ(time_asks, calls[i].time) << "call " << i;
        EXPECT_EQ(level_asks, calls[i].level) << "call " << i;
        ASSERT_EQ(fake.process_levels.size(), 1u);
        EXPECT_EQ(fake.process_levels[0], calls[i].seen) << "call " << i;
    }
}

TEST_F(shell_with_fake_engine, the_hosts_process_level_reaches_the_engine_and_nonsense_is_none) {
    AEffect* fx = open(level_host);
    ASSERT_NE(fx, nullptr);
    const struct {
        intptr_t answer;
        int32_t level;
    } cases[] = {{4, 4}, {2, 2}, {1, 1}, {5, 5}, {0, 0}, {6, 0}, {-1, 0}, {intptr_t{1} << 40, 0}};
    for (const auto& c : cases) {
        answered_level = c.answer;
        fake.process_levels.clear();
        process(fx, 64);
        ASSERT_EQ(fake.process_levels.size(), 1u) << c.answer;
        EXPECT_EQ(fake.process_levels[0], c.level) << c.answer;
    }
    AEffect* hostless = open();
    fake.process_levels.clear();
    process(hostless, 64);
    ASSERT_EQ(fake.process_levels.size(), 1u);
    EXPECT_EQ(fake.process_levels[0], 0);
}
