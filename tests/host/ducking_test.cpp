// A SENDER fed a kick-like burst ducks a RECEIVER on its bus, as a producer
// would set it up in a host.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_host.h"

namespace {

constexpr int32_t block = 128;
constexpr double rate = 44100.0;
constexpr double pi = 3.14159265358979323846;
constexpr int32_t burst_first = 50, burst_blocks = 35;  // about 100 ms

struct rig {
    test_plugin sender, receiver;
    std::vector<float> sender_in, sender_out, receiver_out;

    rig() {
        sender.set(0, 0.5f);    // SENDER
        receiver.set(0, 1.0f);  // RECEIVER
        receiver.set(66, 0.0f);  // WAIT: the bus takes it, and nothing is delayed
    }

    // Renders both instances block by block, the sender first, as a host's graph does.
    void run(int32_t blocks, double (*tone)(int64_t)) {
        std::vector<float> in_l(block), in_r(block), out_l(block), out_r(block);
        for (int32_t b = 0; b < blocks; ++b) {
            for (int32_t i = 0; i < block; ++i) {
                const int64_t t = static_cast<int64_t>(b) * block + i;
                const bool hit = b >= burst_first && b < burst_first + burst_blocks;
                in_l[i] = in_r[i] = hit ? static_cast<float>(0.8 * std::sin(2 * pi * 60.0 * t / rate)) : 0.0f;
            }
            sender.process(in_l.data(), in_r.data(), out_l.data(), out_r.data(), block);
            sender_in.insert(sender_in.end(), in_l.begin(), in_l.end());
            sender_out.insert(sender_out.end(), out_l.begin(), out_l.end());
            for (int32_t i = 0; i < block; ++i)
                in_l[i] = in_r[i] = static_cast<float>(tone(static_cast<int64_t>(b) * block + i));
            receiver.process(in_l.data(), in_r.data(), out_l.data(), out_r.data(), block);
            receiver_out.insert(receiver_out.end(), out_l.begin(), out_l.end());
        }
    }
};

double steady_tone(int64_t t) { return 0.5 * std::sin(2 * pi * 1000.0 * t / rate); }
double two_tones(int64_t t) { return 0.3 * std::sin(2 * pi * 100.0 * t / rate) + 0.3 * std::sin(2 * pi * 5000.0 * t / rate); }

double rms_db(const std::vector<float>& x, int32_t first_block, int32_t blocks) {
    double sum = 0.0;
    for (int32_t i = first_block * block; i < (first_block + blocks) * block; ++i) sum += double(x[i]) * x[i];
    return 10.0 * std::log10(sum / (blocks * block));
}

// Level of one frequency over a Hann-windowed stretch, in dB.
double tone_db(const std::vector<float>& x, int32_t first_block, int32_t blocks, double hz) {
    const int32_t n = blocks * block;
    double re = 0.0, im = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * pi * i / (n - 1));
        const double phase = 2 * pi * hz * i / rate;
        re += w * x[first_block * block + i] * std::cos(phase);
        im += w * x[first_block * block + i] * std::sin(phase);
    }
    return 20.0 * std::log10(std::sqrt(re * re + im * im) * 4.0 / n);
}

}  // namespace

TEST(Ducking, a_burst_on_the_bus_ducks_the_receiver_by_its_depth_and_releases) {
    rig r;
    r.run(140, steady_tone);
    const double before = rms_db(r.receiver_out, 20, 20);
    EXPECT_NEAR(before, 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.1);
    // Past the 6 ms attack, the default depth is 32 dB.
    const double during = rms_db(r.receiver_out, burst_first + 8, 20);
    EXPECT_NEAR(during - before, -32.0, 1.0);
    // 20 ms of gate, 3 ms of hold and 10 ms of release after the burst, it is back.
    const double after = rms_db(r.receiver_out, burst_first + burst_blocks + 20, 20);
    EXPECT_NEAR(after, before, 0.1);
    // The sender's own audio passes unducked (up to 16-bit resolution).
    for (size_t i = 0; i < r.sender_in.size(); ++i) ASSERT_NEAR(r.sender_out[i], r.sender_in[i], 1.0 / 32768) << i;
    // The held duck figure shows the 32.0 dB reduction: index 61 - 32, no tenths.
    EXPECT_NEAR(r.receiver.get(34), 29.0f / 86.0f, 1e-4f);
    EXPECT_NEAR(r.receiver.get(35), 0.0f, 1e-4f);
}

TEST(Ducking, the_low_pass_region_ducks_only_below_its_cutoff) {
    rig r;
    r.receiver.set(12, 0.5f);  // LP cutoff 632 Hz
    r.run(100, two_tones);
    const double low_before = tone_db(r.receiver_out, 20, 16, 100.0);
    const double high_before = tone_db(r.receiver_out, 20, 16, 5000.0);
    const double low_during = tone_db(r.receiver_out, burst_first + 10, 16, 100.0);
    const double high_during = tone_db(r.receiver_out, burst_first + 10, 16, 5000.0);
    EXPECT_NEAR(low_before, 20.0 * std::log10(0.3), 0.5);
    EXPECT_NEAR(high_before, 20.0 * std::log10(0.3), 0.5);
    EXPECT_LT(low_during - low_before, -20.0);
    EXPECT_NEAR(high_during - high_before, 0.0, 1.0);
}
