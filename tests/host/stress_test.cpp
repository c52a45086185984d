// A busy host, bounded in time: 16 linked instances (8 senders and 8
// receivers on 4 buses) rendered by 4 audio threads released together every
// period, 2 host threads setting and reading values, texts and chunks and
// sending NRPN, and instances opened and closed meanwhile. Under
// ThreadSanitizer nothing may race; a watchdog turns a deadlock into a
// failure. Afterwards every instance's chunk loads back to the same state.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "cycle_gate.h"
#include "test_host.h"

#ifndef ZW_STRESS_SECONDS
#define ZW_STRESS_SECONDS 3
#endif

namespace {

constexpr int32_t instances = 16;
constexpr int32_t audio_threads = 4;

// Ends the process when the test has not finished in time: a hang fails.
class watchdog {
public:
    explicit watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(m_);
              if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: no end after %lld s, a deadlock\n", static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        done_cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

float bus_value(int32_t bus) { return static_cast<float>(bus) / 7.0f; }

struct linked_host {
    std::array<std::unique_ptr<test_plugin>, instances> plugins;
    std::array<std::mutex, instances> chunk_locks;  // a host moves one chunk of an instance at a time
    std::atomic<bool> stop{false};
    std::atomic<int32_t> out_of_range{0};
    std::atomic<int64_t> periods{0}, host_ops{0}, opened{0};

    linked_host() {
        for (int32_t i = 0; i < instances; ++i) {
            plugins[i].reset(new test_plugin(quiet_host));
            plugins[i]->set(0, i % 4 < 2 ? 0.5f : 1.0f);  // two senders and two receivers per bus
            plugins[i]->set(1, bus_value(i / 4));
        }
    }

    // Audio thread a renders instances a, a + 4, a + 8 and a + 12: threads 0
    // and 1 only senders, 2 and 3 only receivers, which wait for them.
    void audio(cycle_gate* gate, int32_t a) {
        std::vector<float> l(1024), r(1024), out_l(1024), out_r(1024);
        int64_t seen = 0;
        while (gate->wait_cycle(&seen)) {
            const int32_t frames = seen % 5 == 0 ? 1000 : seen % 3 == 0 ? 64 : 256;
            for (int32_t i = 0; i < frames; ++i)
                l[i] = r[i] = 0.6f * std::sin(0.05f * static_cast<float>(i + 7 * a + seen));
            for (int32_t k = a; k < instances; k += audio_threads) {
                plugins[k]->process(l.data(), r.data(), out_l.data(), out_r.data(), frames);
                for (int32_t i = 0; i < frames; ++i) out_of_range += !(std::fabs(out_l[i]) <= 1.0f && std::fabs(out_r[i]) <= 1.0f);
            }
            gate->finish();
        }
    }

    void host(unsigned seed) {
        std::mt19937 random(seed);
        while (!stop.load()) {
            const int32_t k = static_cast<int32_t>(random() % instances);
            test_plugin& p = *plugins[k];
            const auto row = static_cast<int32_t>(2 + random() % 64);  // never the role or the bus
            p.set(row, std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
            const float v = p.get(static_cast<int32_t>(random() % 71));
            out_of_range += !(v >= 0.0f && v <= 1.0f);
            p.display(static_cast<int32_t>(random() % 71));
            p.name(static_cast<int32_t>(random() % 71));
            if (random() % 4 == 0) {
                std::lock_guard<std::mutex> lock(chunk_locks[k]);
                p.restore(p.chunk());
            }
            if (random() % 3 == 0) {  // NRPN on rows 2..26 only
                p.midi(0xB0, 99, 0);
                p.midi(0xB0, 98, static_cast<uint8_t>(2 + random() % 25));
                p.midi(0xB0, 6, static_cast<uint8_t>(random() % 128));
                p.midi(0xB0, 38, static_cast<uint8_t>(random() % 128));
            }
            ++host_ops;
        }
    }

    // Tracks added and removed while the project plays: each on a bus of
    // the others, rendered a little on this thread, then closed.
    void churn() {
        std::mt19937 random(99);
        std::vector<float> l(256, 0.2f), r(256, -0.2f), out_l(256), out_r(256);
        while (!stop.load()) {
            test_plugin extra(quiet_host);
            extra.set(0, random() % 2 ? 0.5f : 1.0f);
            extra.set(1, bus_value(static_cast<int32_t>(random() % 4)));
            for (int32_t b = 0; b < 3; ++b) extra.process(l.data(), r.data(), out_l.data(), out_r.data(), 256);
            ++opened;
        }
    }
};

}  // namespace

TEST(Stress, sixteen_linked_instances_under_audio_host_and_churning_threads) {
    const auto run_for = std::chrono::seconds(ZW_STRESS_SECONDS);
    watchdog guard(run_for * 10 + std::chrono::seconds(120));
    linked_host h;
    cycle_gate gate(audio_threads);
    std::vector<std::thread> threads;
    for (int32_t a = 0; a < audio_threads; ++a) threads.emplace_back(&linked_host::audio, &h, &gate, a);
    threads.emplace_back(&linked_host::host, &h, 1u);
    threads.emplace_back(&linked_host::host, &h, 2u);
    threads.emplace_back(&linked_host::churn, &h);

    const auto until = std::chrono::steady_clock::now() + run_for;
    while (std::chrono::steady_clock::now() < until) {
        gate.run_cycle(true);
        ++h.periods;
    }
    gate.run_cycle(false);
    h.stop = true;
    for (std::thread& t : threads) t.join();
    std::printf("%lld periods, %lld host operations, %lld instances opened and closed\n",
                static_cast<long long>(h.periods.load()), static_cast<long long>(h.host_ops.load()),
                static_cast<long long>(h.opened.load()));
    EXPECT_EQ(h.out_of_range.load(), 0);
    EXPECT_GT(h.periods.load(), 0);
    EXPECT_GT(h.opened.load(), 0);

    for (int32_t k = 0; k < instances; ++k) {
        const std::vector<char> saved = h.plugins[k]->chunk();
        ASSERT_FALSE(saved.empty());
        test_plugin fresh(quiet_host);
        ASSERT_EQ(fresh.restore(saved), 1);
        EXPECT_EQ(fresh.chunk(), saved) << "instance " << k;
        ASSERT_EQ(h.plugins[k]->restore(saved), 1);
        EXPECT_EQ(h.plugins[k]->chunk(), saved) << "instance " << k;
        EXPECT_FLOAT_EQ(h.plugins[k]->get(0), k % 4 < 2 ? 0.5f : 1.0f) << "the role of instance " << k;
    }
}
