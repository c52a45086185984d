#include <chrono>
#include <thread>

#include "fake_engine.h"
#include "shell/host_params.h"

namespace {

class notify_test : public shell_with_fake_engine {
protected:
    AEffect* fx = nullptr;
    plugin_instance* inst = nullptr;
    void SetUp() override {
        shell_with_fake_engine::SetUp();
        taken();
    }
    void start() {
        fx = open(recording_callback);
        inst = instance_of(fx);
    }
    // Waits, without asserting on time, until the thread has sent something.
    std::vector<sent> wait_for_thread() {
        std::vector<sent> calls;
        for (int i = 0; i < 300 && calls.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            calls = taken();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the rest of the pass
        for (const sent& c : taken()) calls.push_back(c);
        return calls;
    }
};

}  // namespace

TEST_F(notify_test, the_first_pass_sends_every_row_but_the_button_and_list_rows_once) {
    fake.values["display_rev"] = "3";
    start();
    const std::vector<sent> calls = wait_for_thread();
    EXPECT_EQ(count(calls, audioMasterAutomate), 63);
    for (int32_t row = 0; row < 63; ++row) EXPECT_EQ(count(calls, audioMasterAutomate, row), 1) << row;
    for (int32_t row = 63; row < 66; ++row) EXPECT_EQ(count(calls, audioMasterAutomate, row), 0) << row;
    for (const sent& c : calls) {
        if (c.index == 2) {
            EXPECT_FLOAT_EQ(c.value, 0.7f);  // unanswered rows report their default
        }
    }

    // With display_rev standing still the thread stays silent.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_TRUE(taken().empty());
}

TEST_F(notify_test, the_thread_sends_only_values_that_moved_more_than_a_ten_thousandth) {
    fake.values["display_rev"] = "1";
    fake.values["sc_gain"] = "0.5";
    start();
    wait_for_thread();
    engine_value(fx, "sc_gain", "0.50005");
    engine_value(fx, "display_rev", "2");
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_TRUE(taken().empty());
    engine_value(fx, "sc_gain", "0.6");
    engine_value(fx, "display_rev", "3");
    const std::vector<sent> calls = wait_for_thread();
    ASSERT_EQ(count(calls, audioMasterAutomate), 1);
    EXPECT_EQ(calls[0].index, 2);
    EXPECT_FLOAT_EQ(calls[0].value, 0.6f);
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

TEST_F(notify_test, a_pending_report_is_sent_with_the_current_value) {
    fake.values["bus"] = "3";
    start();
    inst->report[1].store(1);
    process(fx, 0);  // a call without audio still runs the housekeeping
    const std::vector<sent> calls = taken();
    ASSERT_EQ(count(calls, audioMasterAutomate, 1), 1);
    EXPECT_FLOAT_EQ(calls[0].value, 3.0f / 7.0f);
}

TEST_F(notify_test, a_host_without_a_callback_is_never_called) {
    AEffect* quiet = open(nullptr);
    quiet->setParameter(quiet, 63, 1.0f);
    inst = instance_of(quiet);
    inst->display_dirty.store(1);
    process(quiet, 64);
    EXPECT_TRUE(taken().empty());
}
