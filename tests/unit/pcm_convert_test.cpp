#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/pcm_convert.h"

namespace {

const float inf_f = std::numeric_limits<float>::infinity();
const float nan_f = std::numeric_limits<float>::quiet_NaN();

// Edge values of both conversions, each landing on every lane and in the
// scalar tail of arrays of 1 to 19 frames.
const float edges[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 0.5f / 32768, 1.5f / 32768, 2.5f / 32768,
                       -1.5f / 32768, -2.5f / 32768, 32766.5f / 32768, 32767.4f / 32768, 32767.5f / 32768,
                       -32767.5f / 32768, -32768.5f / 32768, inf_f, -inf_f, nan_f, -nan_f, 1e30f, -1e30f,
                       std::numeric_limits<float>::denorm_min(), 0.3f, -0.7f, 32767.0f / 32768, 65536.0f,
                       -65536.0f, 3e9f / 32768, -3e9f / 32768};
constexpr size_t edge_count = sizeof edges / sizeof edges[0];

}  // namespace

// Every lane of every conversion: the 256-bit steps where the core has them,
// the 128-bit ones in a ZW_NARROW_LANES build and on aarch64.
TEST(PcmConvert, every_lane_converts_as_the_one_sample_forms) {
    for (int32_t n = 1; n <= 19; ++n) {
        for (size_t shift = 0; shift < edge_count; ++shift) {
            std::vector<float> l(n), r(n);
            for (int32_t i = 0; i < n; ++i) {
                l[i] = edges[(shift + i) % edge_count];
                r[i] = edges[(shift + 3 * i + 1) % edge_count];
            }
            std::vector<int16_t> host(2 * n), engine(2 * n);
            host_to_pcm16(l.data(), r.data(), host.data(), n);
            channels_to_pcm16(l.data(), r.data(), engine.data(), n);
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_EQ(host[2 * i], host_sample_to_pcm16(l[i])) << l[i];
                ASSERT_EQ(host[2 * i + 1], host_sample_to_pcm16(r[i])) << r[i];
                ASSERT_EQ(engine[2 * i], sample_to_pcm16(l[i])) << l[i];
                ASSERT_EQ(engine[2 * i + 1], sample_to_pcm16(r[i])) << r[i];
            }
        }
    }
}

TEST(PcmConvert, the_host_side_holds_its_range_and_silences_nan) {
    const struct {
        float in;
        int16_t out;
    } cases[] = {{nan_f, 0}, {inf_f, 32767}, {-inf_f, -32768}, {32767.4f / 32768, 32767}, {-1.0f, -32768},
                 {2.5f / 32768, 2}, {-0.0f, 0}};
    for (const auto& c : cases) EXPECT_EQ(host_sample_to_pcm16(c.in), c.out) << c.in;
    // Filled with ones, so the zeros must really be written.
    int16_t frames[6] = {1, 1, 1, 1, 1, 1};
    host_to_pcm16(nullptr, nullptr, frames, 3);  // no input: silence
    for (int16_t f : frames) EXPECT_EQ(f, 0);
}

TEST(PcmConvert, frames_go_back_as_written_or_added) {
    const int16_t frames[] = {-32768, 32767, 1, -1, 0, 0, 16384, -16384, 5, 6};
    std::vector<float> l(5, -0.0f), r(5, 0.25f);
    pcm16_to_host(frames, l.data(), r.data(), 5, true);
    EXPECT_EQ(l[0], -1.0f);
    EXPECT_EQ(r[0], 0.25f + 32767.0f / 32768);
    EXPECT_FALSE(std::signbit(l[2]));  // -0 + 0 is +0, as a host's sum gives
    pcm16_to_host(frames, l.data(), r.data(), 5, false);
    std::vector<float> cl(5), cr(5);
    pcm16_to_channels(frames, cl.data(), cr.data(), 5);
    EXPECT_EQ(std::memcmp(l.data(), cl.data(), sizeof(float) * 5), 0);
    EXPECT_EQ(std::memcmp(r.data(), cr.data(), sizeof(float) * 5), 0);
    EXPECT_EQ(l[3], 16384.0f / 32768);

    // Every length through the wide steps and the tail, against the one-sample sums.
    std::vector<int16_t> ramp(2 * 19);
    for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<int16_t>(static_cast<int32_t>(k) * 3779 - 32768);
    for (int32_t n = 1; n <= 19; ++n) {
        std::vector<float> wl(n, 0.1f), wr(n, -0.3f), al(n, 0.1f), ar(n, -0.3f);
        pcm16_to_host(ramp.data(), wl.data(), wr.data(), n, false);
        pcm16_to_host(ramp.data(), al.data(), ar.data(), n, true);
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_EQ(wl[i], static_cast<float>(ramp[2 * i]) / 32768) << n;
            ASSERT_EQ(wr[i], static_cast<float>(ramp[2 * i + 1]) / 32768) << n;
            ASSERT_EQ(al[i], 0.1f + static_cast<float>(ramp[2 * i]) / 32768) << n;
            ASSERT_EQ(ar[i], -0.3f + static_cast<float>(ramp[2 * i + 1]) / 32768) << n;
        }
    }
}

// The render loop copies samples nothing changed instead of converting them
// back: every 16-bit value must come back from float as it went in.
TEST(PcmConvert, every_16_bit_value_comes_back_from_the_engine_form_unchanged) {
    std::vector<int16_t> frames(2 * 65536), back(2 * 65536);
    for (int32_t v = 0; v < 65536; ++v) {
        frames[2 * v] = static_cast<int16_t>(v - 32768);
        frames[2 * v + 1] = static_cast<int16_t>(32767 - v);
    }
    std::vector<float> l(65536), r(65536);
    pcm16_to_channels(frames.data(), l.data(), r.data(), 65536);
    channels_to_pcm16(l.data(), r.data(), back.data(), 65536);
    EXPECT_EQ(frames, back);
}
