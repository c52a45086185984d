// Host threads, audio threads and the notification threads on two linked
// instances at once: nothing may race, deadlock or leave a value unreadable,
// and a deferred mode change never overrides what the host did after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "test_host.h"

namespace {

constexpr auto run_time = std::chrono::milliseconds(2500);

void audio_loop(test_plugin* plugin, const std::atomic<bool>* stop, float amplitude) {
    std::vector<float> l(128), r(128);
    int32_t call = 0;
    while (!stop->load()) {
        const int32_t frames = (call++ % 7 == 0) ? 77 : 128;  // mixes both bridge regimes
        for (int32_t i = 0; i < frames; ++i) l[i] = r[i] = amplitude * std::sin(0.01f * static_cast<float>(i + call));
        plugin->process(l.data(), r.data(), l.data(), r.data(), frames);
    }
}

// A host moves chunks from one thread at a time: the text handed out stays
// valid only until the next chunk call.
void host_loop(test_plugin* plugin, const std::atomic<bool>* stop, unsigned seed, bool chunks) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> row(0, 65);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    while (!stop->load()) {
        const int32_t r = row(random);
        if (r == 0 || r == 1) continue;  // keep the link roles fixed
        plugin->set(r, value(random));
        const float v = plugin->get(row(random));
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
        plugin->display(row(random));
        if (chunks && r % 5 == 0) plugin->restore(plugin->chunk());
        if (r % 7 == 0) plugin->midi(0xB0, 6, static_cast<uint8_t>(r));
    }
}

}  // namespace

TEST(Concurrency, two_linked_instances_under_host_audio_and_notification_threads) {
    test_plugin sender, receiver;
    sender.set(0, 0.5f);
    receiver.set(0, 1.0f);
    receiver.midi(0xB0, 99, 0);
    receiver.midi(0xB0, 98, 2);  // NRPN data entry moves sc_gain

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back(audio_loop, &sender, &stop, 0.8f);
    threads.emplace_back(audio_loop, &receiver, &stop, 0.3f);
    threads.emplace_back(host_loop, &sender, &stop, 11u, true);
    threads.emplace_back(host_loop, &receiver, &stop, 12u, true);
    threads.emplace_back(host_loop, &receiver, &stop, 13u, false);
    std::this_thread::sleep_for(run_time);
    stop = true;
    for (std::thread& t : threads) t.join();

    for (int32_t row = 0; row < 71; ++row) {
        const float v = receiver.get(row);
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << row;
    }
    EXPECT_FALSE(receiver.calls().empty());  // the host heard of changes it did not make
}

namespace {

// An audio thread keeps applying deferred mode changes at every block while a
// host thread makes them; at most a few seconds of it.
class mode_under_audio : public ::testing::Test {
protected:
    test_plugin plugin;
    std::atomic<bool> stop{false};
    std::thread audio;
    const std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + std::chrono::seconds(2);

    void SetUp() override {
        audio = std::thread([this] {
            // Small blocks: a safe point, and so a deferred write, every few frames.
            std::vector<float> l(16), r(16);
            while (!stop.load()) plugin.process(l.data(), r.data(), l.data(), r.data(), 16);
        });
    }
    void TearDown() override {
        stop = true;
        audio.join();
    }
    bool time_left() const { return std::chrono::steady_clock::now() < until; }
};

}  // namespace

TEST_F(mode_under_audio, the_hosts_last_mode_wins_over_a_deferred_write_in_flight) {
    int pairs = 0, lost = 0;
    for (; pairs < 20000 && time_left(); ++pairs) {
        plugin.set(0, 0.5f);  // SENDER
        plugin.set(0, 0.0f);  // then SELECT again
        lost += plugin.get(0) != 0.0f;
    }
    EXPECT_EQ(lost, 0) << "of " << pairs;
}

TEST_F(mode_under_audio, a_restored_chunk_keeps_its_mode_over_a_deferred_write_in_flight) {
    const std::vector<char> select = plugin.chunk();
    int tries = 0, lost = 0;
    for (; tries < 5000 && time_left(); ++tries) {
        plugin.set(0, 0.5f);  // SENDER, deferred
        ASSERT_EQ(plugin.restore(select), 1);
        lost += plugin.get(0) != 0.0f;
    }
    EXPECT_EQ(lost, 0) << "of " << tries;
}
