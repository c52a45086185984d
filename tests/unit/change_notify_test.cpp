#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "fake_engine.h"
#include "shell/change_notify.h"
#include "shell/host_params.h"

namespace {

// Liveness bound for waits on the thread: far beyond any normal pass.
constexpr auto patience = std::chrono::seconds(5);

class notify_test : public shell_with_fake_engine {
protected:
    AEffect* fx = nullptr;
    plugin_instance* inst = nullptr;
    // The thread polls every millisecond: tests wait for its passes, not for time.
    void SetUp() override {
        shell_with_fake_engine::SetUp();
        notify_set_poll_ms(1);
        taken();
    }
    void TearDown() override {
        shell_with_fake_engine::TearDown();
        notify_set_poll_ms(0);
    }
    static int rev_reads() { return fake_rev_reads.load(); }
    // Waits, without asserting on time, until the thread has made `passes`
    // more passes (each reads display_rev once, before it marks anything).
    bool wait_for_passes(int passes) const {
        const int target = rev_reads() + passes + 1;  // the one under way may have read already
        const auto until = std::chrono::steady_clock::now() + patience;
        while (rev_reads() < target) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }
    void start() {
        fx = open(recording_callback);
        inst = instance_of(fx);
    }
    int marked() const {
        int n = 0;
        for (const auto& flag : inst->report) n += flag.load() != 0;
        return n;
    }
    // The thread only marks rows; the reports go out with the next block.
    // Waits, without asserting on time, until `row` is marked.
    bool wait_for_mark(int32_t row) const {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (!inst->report[row].load()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void bump_rev() {
        static int rev = 100;
        engine_value(fx, "display_rev", std::to_string(++rev).c_str());
    }
};

}  // namespace

TEST_F(notify_test, the_first_pass_reports_every_row_but_the_button_and_list_rows_once) {
    fake.values["display_rev"] = "3";
    start();
    ASSERT_TRUE(wait_for_mark(row_trigger_host));  // the last row the thread looks at
    EXPECT_TRUE(taken().empty());    // nothing straight from the thread
    process(fx, 0);
    const std::vector<sent> calls = taken();
    EXPECT_EQ(count(calls, audioMasterAutomate), 68);
    for (int32_t row = 0; row < 63; ++row) EXPECT_EQ(count(calls, audioMasterAutomate, row), 1) << row;
    for (int32_t row = 63; row < 66; ++row) EXPECT_EQ(count(calls, audioMasterAutomate, row), 0) << row;
    EXPECT_EQ(count(calls, audioMasterAutomate, row_link_sync), 1);
    EXPECT_EQ(count(calls, audioMasterAutomate, row_rate), 1);
    EXPECT_EQ(count(calls, audioMasterAutomate, row_link_scope), 1);
    EXPECT_EQ(count(calls, audioMasterAutomate, row_lookahead_host), 1);
    EXPECT_EQ(count(calls, audioMasterAutomate, row_trigger_host), 1);
    for (const sent& c : calls) {
        if (c.index == 2) {
            EXPECT_FLOAT_EQ(c.value, 0.7f);  // unanswered rows report their default
        }
    }

    // With display_rev standing still the thread marks nothing more.
    ASSERT_TRUE(wait_for_passes(3));
    EXPECT_EQ(marked(), 0);
    process(fx, 0);
    EXPECT_TRUE(taken().empty());
}

TEST_F(notify_test, the_thread_reports_only_values_that_moved_more_than_a_ten_thousandth) {
    fake.values["display_rev"] = "1";
    fake.values["sc_gain"] = "0.5";
    start();
    ASSERT_TRUE(wait_for_mark(row_trigger_host));
    process(fx, 0);
    taken();
    engine_value(fx, "sc_gain", "0.50005");
    bump_rev();
    ASSERT_TRUE(wait_for_passes(3));
    EXPECT_EQ(marked(), 0);
    engine_value(fx, "sc_gain", "0.6");
    bump_rev();
    ASSERT_TRUE(wait_for_mark(2));
    process(fx, 0);
    const std::vector<sent> calls = taken();
    ASSERT_EQ(count(calls, audioMasterAutomate), 1);
    EXPECT_EQ(calls[0].index, 2);
    EXPECT_FLOAT_EQ(calls[0].value, 0.6f);
}

TEST_F(notify_test, values_the_host_set_itself_are_not_reported_back_while_meters_are) {
    fake.values["display_rev"] = "1";
    start();
    ASSERT_TRUE(wait_for_mark(row_trigger_host));
    process(fx, 0);
    taken();

    fx->setParameter(fx, 2, 0.3f);
    fx->setParameter(fx, 0, 0.5f);  // deferred to the next block
    fx->setParameter(fx, 1, 0.3f);  // a list lands on a step: the host knows the step, not 0.3
    engine_value(fx, "m_in_l", "0.25");
    bump_rev();
    ASSERT_TRUE(wait_for_mark(27));
    process(fx, 0);
    const std::vector<sent> calls = taken();
    EXPECT_EQ(count(calls, audioMasterAutomate, 27), 1);
    for (int32_t row : {0, 1, 2}) EXPECT_EQ(count(calls, audioMasterAutomate, row), 0) << row;
    EXPECT_EQ(fx->getParameter(fx, 0), 0.5f);  // the deferred mode did land
}

// The host writes while passes run and the audio thread sends what they find:
// no pass may catch a host write before its value is recorded as known.
TEST_F(notify_test, values_the_host_keeps_writing_are_not_reported_back_by_concurrent_passes) {
    fake.values["display_rev"] = "1";
    start();
    ASSERT_TRUE(wait_for_mark(row_trigger_host));
    process(fx, 0);
    taken();

    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done) process(fx, 64);
    });
    std::thread host([&] {
        for (int i = 0; !done; ++i) {
            fx->setParameter(fx, 2, static_cast<float>(i % 1000) / 1000.0f);
            if (i % 50 == 0) fx->setParameter(fx, 0, static_cast<float>(i / 50 % 3) / 2.0f);
        }
    });
    int meter_reports = 0;
    int row_reports = 0;
    const auto until = std::chrono::steady_clock::now() + patience;
    for (int i = 0; meter_reports < 10 && std::chrono::steady_clock::now() < until; ++i) {
        engine_value(fx, "m_in_l", std::to_string((i % 99 + 1) / 100.0).c_str());  // a new value every time
        bump_rev();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::vector<sent> calls = taken();
        meter_reports += count(calls, audioMasterAutomate, 27);
        row_reports += count(calls, audioMasterAutomate, 0) + count(calls, audioMasterAutomate, 2);
    }
    done = true;
    audio.join();
    host.join();
    EXPECT_GE(meter_reports, 10);  // passes did run
    EXPECT_EQ(row_reports, 0);
}

TEST_F(notify_test, values_outside_0_to_1_never_reach_the_host) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    fake.values["display_rev"] = "1";
    fake.values["mode"] = "5";       // option indices past their lists
    fake.values["bus"] = "9";
    fake.values["lp_curve"] = "77";
    start();
    ASSERT_TRUE(wait_for_mark(row_trigger_host));
    process(fx, 0);
    for (const sent& c : taken()) EXPECT_TRUE(c.value >= 0.0f && c.value <= 1.0f) << c.index << " " << c.value;
    for (int32_t row = 0; row < 71; ++row) {
        const float v = fx->getParameter(fx, row);
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << row << " " << v;
    }

    // A deferred host value is reported as it reads between the block's
    // deferred write and its reports.
    const struct {
        float host, reported;
    } cases[] = {{7.0f, 1.0f}, {-3.0f, 0.0f}, {nan, 0.0f}, {inf, 1.0f}, {-inf, 0.0f}};
    for (const auto& c : cases) {
        fx->setParameter(fx, 0, c.host);
        inst->report[0].store(1);
        inst->rows_marked.store(1);
        idle_tasks(inst, 0);
        const std::vector<sent> calls = taken();
        ASSERT_EQ(count(calls, audioMasterAutomate, 0), 1) << c.host;
        EXPECT_EQ(calls.back().value, c.reported) << c.host;
        const float v = fx->getParameter(fx, 0);
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << c.host << " reads " << v;
    }
}

TEST_F(notify_test, a_button_press_is_undone_for_the_host_at_the_next_block) {
    start();
    fx->setParameter(fx, 63, 1.0f);
    EXPECT_TRUE(taken().empty());
    process(fx, 64);
    const std::vector<sent> calls = taken();
    ASSERT_EQ(count(calls, audioMasterAutomate, 63), 1);
    EXPECT_EQ(calls[0].value, 0.0f);
    process(fx, 64);
    EXPECT_EQ(count(taken(), audioMasterAutomate, 63), 0);
}

TEST_F(notify_test, an_nrpn_change_reaches_the_host_with_the_next_refresh_pass) {
    start();
    process(fx, 64);  // the first call makes a pass; the next is 1024 frames on
    send_midi(fx, 0xB0, 99, 0);
    send_midi(fx, 0xB0, 98, 2);
    send_midi(fx, 0xB0, 6, 64);
    for (int call = 2; call <= 16; ++call) process(fx, 64);
    EXPECT_EQ(count(taken(), audioMasterAutomate, 2), 0);
    process(fx, 64);  // call 17: 1024 frames since the last pass
    const std::vector<sent> calls = taken();
    ASSERT_EQ(count(calls, audioMasterAutomate, 2), 1);
    EXPECT_NEAR(calls[0].value, 64.0f / 127.0f, 1e-5f);
}

TEST_F(notify_test, display_updates_come_at_most_every_2205_frames) {
    start();
    std::vector<int> update_calls;
    for (int call = 1; call <= 100; ++call) {
        inst->display_dirty.store(1);
        process(fx, 64);
        if (count(taken(), audioMasterUpdateDisplay) > 0) update_calls.push_back(call);
    }
    EXPECT_EQ(update_calls, (std::vector<int>{1, 36, 71}));
}

// The housekeeping counts frames of the host's rate as of the last resume;
// a rate the engine does not take changes nothing.
TEST_F(notify_test, display_updates_follow_the_rate_taken_at_resume) {
    struct rate_case {
        float told;
        bool resumed;
        std::vector<int> updates;
        std::vector<float> engine_rates;
    };
    const rate_case cases[] = {
        {96000.0f, true, {1, 76, 151}, {96000.0f}},
        {22050.0f, true, {1, 19, 37, 55, 73, 91, 109, 127, 145}, {22050.0f}},
        {96000.0f, false, {1, 36, 71, 106, 141}, {}},  // told, but still running
        {1e9f, true, {1, 36, 71, 106, 141}, {}},
    };
    for (const rate_case& c : cases) {
        fake.rates.clear();
        start();
        fx->dispatcher(fx, effSetSampleRate, 0, 0, nullptr, c.told);
        if (c.resumed) fx->dispatcher(fx, effMainsChanged, 0, 1, nullptr, 0.0f);
        std::vector<int> update_calls;
        for (int call = 1; call <= 160; ++call) {
            inst->display_dirty.store(1);
            process(fx, 64);
            if (count(taken(), audioMasterUpdateDisplay) > 0) update_calls.push_back(call);
        }
        EXPECT_EQ(update_calls, c.updates) << c.told;
        EXPECT_EQ(fake.rates, c.engine_rates) << c.told;
    }
}

TEST_F(notify_test, a_pending_report_is_sent_with_the_current_value) {
    fake.values["bus"] = "3";
    start();
    inst->report[1].store(1);
    inst->rows_marked.store(1);
    process(fx, 0);  // a call without audio still runs the housekeeping
    const std::vector<sent> calls = taken();
    ASSERT_EQ(count(calls, audioMasterAutomate, 1), 1);
    EXPECT_FLOAT_EQ(calls[0].value, 3.0f / 7.0f);
}

// A host that stops processing an instance leaves its thread polling ten
// times less often; processing again brings the polls back. At a period of
// 1 ms the windows are a tenth of the second the plug-in idles for.
TEST_F(notify_test, an_instance_the_host_does_not_process_polls_ten_times_less_often) {
    start();
    process(fx, 64);
    ASSERT_TRUE(wait_for_passes(12));  // ten quiet passes: idle from here on
    const auto passes_in = [&](std::chrono::milliseconds span, bool processing) {
        const int before = rev_reads();
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            if (processing) process(fx, 64);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return rev_reads() - before;
    };
    const int idle = passes_in(std::chrono::milliseconds(200), false);
    EXPECT_LE(idle, 25) << "a pass every ten periods: about 20 in 200";
    const int busy = passes_in(std::chrono::milliseconds(200), true);
    EXPECT_GE(busy, 2 * idle + 10) << "a pass every period: up to 200 in 200";
}

TEST_F(notify_test, a_host_without_a_callback_is_never_called) {
    AEffect* quiet = open(nullptr);
    quiet->setParameter(quiet, 63, 1.0f);
    inst = instance_of(quiet);
    inst->display_dirty.store(1);
    process(quiet, 64);
    EXPECT_TRUE(taken().empty());
}

namespace {

// A host that takes its own lock in its callback and holds that lock around
// effClose, as some hosts guard their plug-in list.
std::mutex host_mutex;
std::atomic<int> host_entries{0};

intptr_t locking_host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    if (opcode != audioMasterAutomate) return 0;
    ++host_entries;
    std::lock_guard<std::mutex> guard(host_mutex);
    return 0;
}

// Runs `body` on a thread of its own and waits for it; a hang becomes a
// failure: after `patience`, `unstick` is called so that the thread can end.
bool ends_in_time(const std::function<void()>& body, const std::function<void()>& unstick) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread worker([&] {
        body();
        std::lock_guard<std::mutex> guard(m);
        done = true;
        cv.notify_all();
    });
    bool in_time;
    {
        std::unique_lock<std::mutex> lock(m);
        in_time = cv.wait_for(lock, patience, [&] { return done; });
    }
    if (!in_time) unstick();
    worker.join();
    return in_time;
}

}  // namespace

TEST_F(notify_test, close_returns_while_the_host_holds_the_lock_its_callback_takes) {
    fake.values["display_rev"] = "1";
    host_entries = 0;
    std::unique_lock<std::mutex> held(host_mutex);
    AEffect* own = VSTPluginMain(locking_host);
    ASSERT_NE(own, nullptr);
    plugin_instance* own_inst = instance_of(own);
    // The first pass: a thread that called the host would now wait on host_mutex.
    const auto until = std::chrono::steady_clock::now() + patience;
    while (host_entries == 0 && !own_inst->report[62].load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(host_entries, 0);

    EXPECT_TRUE(ends_in_time([&] { own->dispatcher(own, effClose, 0, 0, nullptr, 0.0f); }, [&] { held.unlock(); }))
        << "effClose waited for a thread stuck in the host";
}

TEST_F(notify_test, close_during_a_pass_ends_it_at_the_next_row) {
    // The pass is held inside its read of sc_thr (row 4) until close has asked
    // the thread to stop; rows after it must not be read any more.
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool in_pass = false, open_gate = false;
    std::vector<std::string> read_after;
    fake.values["display_rev"] = "1";
    fake.on_get = [&](const std::string& key) {
        std::unique_lock<std::mutex> lock(gate_mutex);
        if (open_gate) {
            read_after.push_back(key);
        } else if (key == "sc_thr") {
            in_pass = true;
            gate.notify_all();
            gate.wait(lock, [&] { return open_gate; });
        }
    };
    AEffect* own = VSTPluginMain(recording_callback);
    ASSERT_NE(own, nullptr);
    plugin_instance* own_inst = instance_of(own);
    {
        std::unique_lock<std::mutex> lock(gate_mutex);
        ASSERT_TRUE(gate.wait_for(lock, patience, [&] { return in_pass; }));
    }

    auto release = [&] {
        std::lock_guard<std::mutex> lock(gate_mutex);
        open_gate = true;
        gate.notify_all();
    };
    const bool ended = ends_in_time(
        [&] {
            std::thread opener([&] {
                while (!own_inst->stop.load()) std::this_thread::yield();
                release();
            });
            own->dispatcher(own, effClose, 0, 0, nullptr, 0.0f);
            opener.join();
        },
        release);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(read_after.empty()) << read_after.size() << " reads after close, first " << read_after.front();
    EXPECT_TRUE(taken().empty());
    fake.on_get = nullptr;
}
