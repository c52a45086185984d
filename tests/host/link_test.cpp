#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "test_host.h"

namespace {

constexpr int32_t block = 128;
constexpr float mode_sender = 0.5f;
constexpr float mode_receiver = 1.0f;

void process_block(test_plugin& plugin, float amplitude, int32_t offset) {
    std::vector<float> l(block), r(block), out_l(block), out_r(block);
    for (int32_t i = 0; i < block; ++i) l[i] = r[i] = amplitude * std::sin(0.05f * static_cast<float>(offset + i));
    plugin.process(l.data(), r.data(), out_l.data(), out_r.data(), block);
}

}  // namespace

TEST(LinkBus, a_receiver_hears_the_sender_on_its_bus_and_nothing_from_other_buses) {
    test_plugin sender, receiver, elsewhere;
    sender.set(0, mode_sender);
    receiver.set(0, mode_receiver);
    elsewhere.set(0, mode_receiver);
    for (test_plugin* p : {&sender, &receiver, &elsewhere}) p->set(66, 0.0f);  // WAIT: no delay
    elsewhere.set(1, 2.0f / 7.0f);  // bus 3

    // A statistics window is 345 sub-blocks; render a little more than one.
    for (int32_t b = 0; b < 350; ++b) {
        process_block(sender, 0.5f, b * block);
        process_block(receiver, 0.0f, b * block);
        process_block(elsewhere, 0.0f, b * block);
    }
    EXPECT_EQ(receiver.display(49), "3");  // t_link: three instances registered
    EXPECT_EQ(receiver.display(50), "1");  // t_send: one live sender on the bus
    EXPECT_EQ(elsewhere.display(50), "0");
    EXPECT_EQ(elsewhere.display(51), "--");  // no live sender: no percentages
    EXPECT_NE(receiver.display(51), "--");
    EXPECT_EQ(receiver.display(53), "0 %");  // t_none: the sender had a new block every time
    EXPECT_EQ(sender.display(50), "--");   // only receivers count senders
    EXPECT_EQ(sender.display(51), "--");

    // The trigger meter follows the sender's input: 0.5 is about -6 dB.
    const float expected = (20.0f * std::log10(0.5f) + 60.0f) / 60.0f;
    EXPECT_NEAR(receiver.get(55), expected, 0.01f);
    EXPECT_NEAR(receiver.get(56), expected, 0.01f);
    EXPECT_EQ(elsewhere.get(55), 0.0f);
    EXPECT_EQ(sender.get(55), 0.0f);  // a sender hears nothing on the bus

    // A silent sender lets the receiver's trigger meter fall.
    for (int32_t b = 0; b < 100; ++b) {
        process_block(sender, 0.0f, 0);
        process_block(receiver, 0.0f, 0);
    }
    EXPECT_LT(receiver.get(55), expected - 0.05f);
}

// More senders than slots: those that found none say so, and so does the
// receiver of their bus; the others are heard.
TEST(LinkBus, senders_past_the_slots_say_they_found_none_and_their_receiver_says_some_are_missing) {
    constexpr int32_t senders = 72, slots = 64;
    std::vector<std::unique_ptr<test_plugin>> all;
    for (int32_t i = 0; i < senders; ++i) {
        all.push_back(std::make_unique<test_plugin>());
        all.back()->set(1, 6.0f / 7.0f);  // bus 7
        all.back()->set(0, mode_sender);
        all.back()->set(66, 0.0f);
    }
    test_plugin receiver;
    receiver.set(1, 6.0f / 7.0f);
    receiver.set(0, mode_receiver);
    for (int32_t b = 0; b < 350; ++b) {
        for (auto& s : all) process_block(*s, 0.1f, b * block);
        process_block(receiver, 0.0f, b * block);
    }
    int32_t no_slot = 0;
    for (auto& s : all) no_slot += s->display(50) == "NO SLOT";
    EXPECT_EQ(no_slot, senders - slots);
    EXPECT_EQ(receiver.display(50), std::to_string(slots) + " + NO SLOT");
}

// A receiver alone on its bus skips the bus; a sender that comes onto it,
// whichever way, is heard from its first calls there, and one that leaves
// is no longer.
TEST(LinkBus, a_receiver_alone_on_its_bus_hears_a_sender_that_joins_it_at_once) {
    const float bus_6 = 5.0f / 7.0f, bus_7 = 6.0f / 7.0f;
    enum class join { mode, bus, state };
    for (const join way : {join::mode, join::bus, join::state}) {
        test_plugin receiver, sender;
        receiver.set(0, mode_receiver);
        receiver.set(1, bus_6);
        sender.set(1, way == join::bus ? bus_7 : bus_6);
        if (way == join::bus) sender.set(0, mode_sender);  // a sender on another bus
        for (test_plugin* p : {&receiver, &sender}) p->set(66, 0.0f);  // WAIT: no delay
        for (int32_t b = 0; b < 20; ++b) {
            process_block(sender, 0.5f, b * block);
            process_block(receiver, 0.0f, b * block);
        }
        ASSERT_EQ(receiver.get(55), 0.0f) << static_cast<int>(way);
        if (way == join::mode) sender.set(0, mode_sender);
        if (way == join::bus) sender.set(1, bus_6);
        std::unique_ptr<test_plugin> restored;
        test_plugin* joined = &sender;
        if (way == join::state) {
            restored = std::make_unique<test_plugin>();
            const char text[] = "zelt_wump:1;mode=1;bus=5;t_sync=0;";
            restored->restore(std::vector<char>(text, text + sizeof text));
            joined = restored.get();
        }
        for (int32_t b = 0; b < 2; ++b) {
            process_block(*joined, 0.5f, b * block);
            process_block(receiver, 0.0f, b * block);
        }
        EXPECT_GT(receiver.get(55), 0.5f) << static_cast<int>(way);

        // Gone to another bus: a whole statistics window counts no sender.
        joined->set(1, bus_7);
        for (int32_t b = 0; b < 700; ++b) {
            process_block(*joined, 0.5f, b * block);
            process_block(receiver, 0.0f, b * block);
        }
        EXPECT_EQ(receiver.display(50), "0") << static_cast<int>(way);
    }
}

// Left alone on its bus by a sender that goes on sending elsewhere, a
// receiver ducks no more: nothing of the sender's last frames stays in its
// trigger.
TEST(LinkBus, a_receiver_its_sender_left_passes_its_audio_unducked) {
    const float bus_3 = 2.0f / 7.0f, bus_4 = 3.0f / 7.0f;
    test_plugin sender, receiver;
    sender.set(0, mode_sender);
    receiver.set(0, mode_receiver);
    for (test_plugin* p : {&sender, &receiver}) {
        p->set(1, bus_3);
        p->set(66, 0.0f);  // WAIT: no delay
    }
    std::vector<float> tone(block), out_l(block), out_r(block);
    for (int32_t i = 0; i < block; ++i) tone[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
    float largest_step = 0.0f;
    for (int32_t b = 0; b < 80; ++b) {
        if (b == 20) sender.set(1, bus_4);
        process_block(sender, 0.5f, b * block);
        receiver.process(tone.data(), tone.data(), out_l.data(), out_r.data(), block);
        if (b == 19) {
            EXPECT_LT(std::fabs(out_l[100]), 0.05f * std::fabs(tone[100]) + 1e-4f) << "ducked while it heard the sender";
        }
        if (b < 60) continue;  // past the gate, hold and release
        for (int32_t i = 0; i < block; ++i) largest_step = std::fmax(largest_step, std::fabs(out_l[i] - tone[i]));
    }
    EXPECT_LE(largest_step, 1.0f / 32768.0f);
}

// A sender alone on its bus stops publishing; a receiver that comes onto
// the bus hears it from the receiver's second call there.
TEST(LinkBus, a_sender_alone_on_its_bus_is_heard_by_a_receiver_that_joins_it) {
    const float bus_5 = 4.0f / 7.0f;
    test_plugin sender, receiver;
    for (test_plugin* p : {&sender, &receiver}) {
        p->set(1, bus_5);
        p->set(66, 0.0f);  // WAIT: no delay
    }
    sender.set(0, mode_sender);
    for (int32_t b = 0; b < 100; ++b) {
        process_block(sender, 0.5f, b * block);
        process_block(receiver, 0.0f, b * block);  // SELECT: no member of the bus
    }
    receiver.set(0, mode_receiver);
    for (int32_t b = 0; b < 3; ++b) {
        process_block(sender, 0.5f, b * block);
        process_block(receiver, 0.0f, b * block);
    }
    EXPECT_GT(receiver.get(55), 0.5f);
}
