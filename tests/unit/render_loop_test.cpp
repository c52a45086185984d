#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/pcm_convert.h"
#include "engine_fixture.h"
#include "float_sweep.h"
#include "link/link_bus.h"
#include "render/render_loop.h"

namespace {

// A load clock that advances by a fixed step on every reading.
double fake_now = 0.0;
double fake_step = 0.0;
double fake_clock() { return fake_now += fake_step; }

class render_test : public engine_test {
protected:
    render_clock_fn saved_clock = nullptr;
    void use_fake_clock(double step_us) {
        fake_now = 0.0;
        fake_step = step_us;
        saved_clock = render_set_clock(fake_clock);
    }
    ~render_test() override {
        if (saved_clock) render_set_clock(saved_clock);
    }

    std::vector<int16_t> render(const std::vector<int16_t>& in) {
        std::vector<int16_t> out(in.size());
        ops->engine_render(engine, in.data(), out.data(), static_cast<int32_t>(in.size() / 2));
        return out;
    }
    void render_silence(int32_t calls, int32_t frames = 128) {
        std::vector<int16_t> in(2 * frames), out(2 * frames);
        for (int32_t c = 0; c < calls; ++c) ops->engine_render(engine, in.data(), out.data(), frames);
    }
};

std::vector<int16_t> ramp(int32_t frames) {
    std::vector<int16_t> v(2 * frames);
    for (int32_t i = 0; i < 2 * frames; ++i) v[i] = static_cast<int16_t>((i * 977) % 65536 - 32768);
    return v;
}

}  // namespace

TEST(QuantiseDb, examples_and_edges) {
    const struct {
        float db;
        int32_t index, tenths;
    } cases[] = {
        {-12.34f, 49, 3}, {-0.05f, 61, 1}, {-0.04f, 62, 0}, {3.25f, 65, 3}, {-60.0f, 1, 0},
        {25.0f, 86, 9},   {-1000.0f, 0, 10}, {-60.05f, 1, 0}, {-60.06f, 0, 10}, {24.9f, 86, 9},
        {0.0f, 62, 0},    {-0.0f, 62, 0},
    };
    for (const auto& c : cases) {
        const db_steps q = quantise_db(c.db);
        EXPECT_EQ(q.index, c.index) << c.db;
        EXPECT_EQ(q.tenths, c.tenths) << c.db;
    }
    const db_steps nan = quantise_db(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan.index, 0);
    EXPECT_EQ(nan.tenths, 10);
}

// Meter steps found from their bounds are those of the logarithm, from any
// step the search starts at: for every float level of the range where
// steps move (every 61st under emulation), and samples beyond it.
TEST(LevelSteps, the_bounds_give_every_level_its_step) {
    const float low = 1.0f / 1024.0f;  // below -60 dB: step 0
    const float high = 2.0f;            // above 0 dB: step 20
    EXPECT_EQ(level_step_of(low), 0);
    EXPECT_EQ(level_step_of(high), 20);
    uint32_t wrong = 0;
    for_each_float(low, high, [&](float level) {
        const int32_t step = level_step_of(level);
        wrong += level_step_near(level, 0) != step || level_step_near(level, 20) != step;
    });
    EXPECT_EQ(wrong, 0u);
    for (uint32_t bits = 0; bits < 0x7f800000u; bits += 4099) {
        float level;
        std::memcpy(&level, &bits, sizeof level);
        if (level >= low && level <= high) continue;
        ASSERT_EQ(level_step_near(level, 10), level_step_of(level)) << level;
    }
    const float odd[] = {0.0f, -0.0f, -1.0f, std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    for (const float level : odd) EXPECT_EQ(level_step_near(level, 7), level > high ? 20 : 0) << level;
    EXPECT_EQ(level_step_near(0.5f, -1), level_step_of(0.5f));  // a step never shown yet
    EXPECT_EQ(level_step_near(0.5f, 99), level_step_of(0.5f));
}

TEST(OutputConversion, saturates_and_rounds_ties_to_even) {
    const struct {
        float in;
        int16_t out;
    } cases[] = {
        {-1.0f, -32768}, {1.0f, 32767}, {2.0f, 32767}, {1.5f / 32768, 2}, {2.5f / 32768, 2},
        {-1.5f / 32768, -2}, {0.5f / 32768, 0}, {-2.0f, -32768}, {32766.5f / 32768, 32766},
        {std::numeric_limits<float>::quiet_NaN(), -32768}, {std::numeric_limits<float>::infinity(), 32767},
    };
    for (const auto& c : cases) EXPECT_EQ(sample_to_pcm16(c.in), c.out) << c.in;
}

TEST(GainReductionSmoothing, rises_in_2_ms_falls_in_15_ms_and_snaps) {
    EXPECT_NEAR(smooth_duck_db(0.0f, 10.0f, 128), 7.657f, 0.001f);
    EXPECT_NEAR(smooth_duck_db(10.0f, 0.0f, 128), 8.241f, 0.001f);
    EXPECT_EQ(smooth_duck_db(0.011f, 0.0f, 128), 0.0f);
    EXPECT_EQ(smooth_duck_db(0.0f, 0.0f, 128), 0.0f);
}

TEST_F(render_test, a_frame_count_of_zero_or_less_changes_nothing) {
    std::vector<int16_t> in = ramp(4), out(8, 7);
    std::vector<unsigned char> before(sizeof(duck_engine));
    std::memcpy(before.data(), engine, sizeof(duck_engine));
    ops->engine_render(engine, in.data(), out.data(), 0);
    ops->engine_render(engine, in.data(), out.data(), -5);
    EXPECT_EQ(std::memcmp(before.data(), engine, sizeof(duck_engine)), 0);
    for (int16_t s : out) EXPECT_EQ(s, 7);
}

TEST_F(render_test, three_hundred_frames_run_as_128_128_and_44) {
    render_silence(1, 300);
    EXPECT_EQ(engine->render.stat_blocks, 3);
    // Silence never beats the held -1000 dB, so each sub-block only counts the hold down.
    float expected_left = 1.0f;
    for (int32_t n : {128, 128, 44}) expected_left = expected_left - n / 44100.0f;
    EXPECT_EQ(engine->render.in_hold.hold_left, expected_left);
    EXPECT_EQ(engine->render.bus_hold.hold_left, expected_left);
}

TEST_F(render_test, with_no_trigger_and_no_crossover_audio_passes_bit_for_bit) {
    const std::vector<int16_t> in = ramp(300);
    EXPECT_EQ(render(in), in);
}

TEST_F(render_test, input_and_output_may_share_one_buffer) {
    std::vector<int16_t> io = ramp(200);
    const std::vector<int16_t> in = io;
    ops->engine_render(engine, io.data(), io.data(), 200);
    EXPECT_EQ(io, in);
}

TEST_F(render_test, the_first_sub_block_changes_every_meter_step) {
    const uint32_t before = counter();
    render_silence(1);
    EXPECT_GE(counter(), before + 15);
    for (int32_t step : engine->render.meter_steps) EXPECT_NE(step, -1);
    for (int32_t step : engine->render.bus_steps) EXPECT_NE(step, -1);
}

TEST_F(render_test, the_statistics_window_closes_on_the_345th_sub_block) {
    render_silence(344);
    EXPECT_EQ(engine->render.link_figures[0], -1);
    EXPECT_EQ(engine->render.stat_blocks, 344);
    render_silence(1);
    const int32_t instances = link_instances();
    EXPECT_EQ(engine->render.link_figures[0], instances < link_count_top ? instances : link_count_top);
    EXPECT_EQ(engine->render.stat_blocks, 0);
    // Not a receiver: no sender count and no percentages.
    for (int32_t i = 1; i < 6; ++i) EXPECT_EQ(engine->render.link_figures[i], -1);
    EXPECT_EQ(get("t_send"), "0.0010");
}

// Link Inst counts every instance, past 100 too; past what its readout holds it says so.
TEST_F(render_test, link_inst_shows_large_counts_as_they_are_or_as_more_than) {
    std::atomic<uint32_t>& count = link_bus_state()->instances;
    const uint32_t real = count.load();
    const struct { uint32_t instances; const char* shown; } cases[] = {
        {156, "156"}, {997, "997"}, {998, "more than 997"}, {100000, "more than 997"}};
    for (const auto& c : cases) {
        count.store(c.instances);
        render_silence(345);
        EXPECT_EQ(get("t_link_display"), c.shown) << c.instances;
    }
    count.store(real);
    EXPECT_LE(std::stod(get("t_link")), 1.0);
}

TEST_F(render_test, dsp_load_is_published_on_the_173rd_call) {
    use_fake_clock(1451.0);  // every call takes half its audio time
    render_silence(172);
    EXPECT_EQ(engine->render.load.load_frames, 172 * 128);
    EXPECT_EQ(engine->render.load.dsp_load, 0);
    render_silence(1);
    EXPECT_EQ(engine->render.load.load_frames, 0);
    // load_us approaches 1451 * 2902 / 2902.494 from 0 with a 0.02 step.
    const double per_call = 1451.0 / (128 * 1000000.0 / 44100.0) * 2902.0;
    const double load_us = per_call * (1.0 - std::pow(0.98, 173));
    EXPECT_NEAR(engine->render.load.load_us, load_us, 1e-6);
    EXPECT_EQ(engine->render.load.dsp_load, std::lround(load_us / 2902.0 * 1000.0));
    EXPECT_EQ(engine->render.load.dsp_peak, engine->render.load.dsp_load);
    EXPECT_EQ(engine->render.load.overloads, 0);
}

TEST_F(render_test, a_call_slower_than_its_audio_counts_an_overload) {
    use_fake_clock(3000.0);
    const uint32_t before = counter();
    render_silence(1, 1);  // one frame lasts 22.7 us
    EXPECT_EQ(engine->render.load.overloads, 1);
    EXPECT_GE(counter(), before + 1);
    render_silence(1, 128);  // 128 frames last 2902.5 us
    EXPECT_EQ(engine->render.load.overloads, 2);
    fake_step = 2900.0;
    render_silence(1, 128);
    EXPECT_EQ(engine->render.load.overloads, 2);
}

namespace {

uint64_t link_time = 0;
uint64_t link_step = 0;
uint64_t stepping_link_clock() { return link_time += link_step; }

// The wait budget of a receiver's calls of 1024 frames, one every `step_us`,
// with the host's word for its process level (0: none): the last call's,
// and the largest of all (*largest).
uint32_t budget_at_pace(const engine_ops* ops, duck_engine* engine, uint64_t step_us, int32_t level = 0,
                        uint32_t* largest = nullptr, int32_t calls = 1000) {
    link_step = step_us;
    const link_clock_fn saved = link_set_clock(stepping_link_clock);
    const engine_call call{1024, 1024, 1, 0, 1024, 48000.0f, level};
    for (int32_t c = 0; c < calls; ++c) {
        ops->engine_call_begin(engine, &call);
        if (largest && engine->render.plan.budget_us > *largest) *largest = engine->render.plan.budget_us;
    }
    link_set_clock(saved);
    return engine->render.plan.budget_us;
}

void restart_pace(duck_engine* engine) {
    link_time = 1000000;
    engine->render.pace = host_pace{};
}

}  // namespace

// A host that renders faster than any real-time rate has no deadline: a
// receiver may wait up to 20 ms per call there. At the pace of real time it
// keeps its Link Wait budget; OFF stays off.
TEST_F(render_test, a_receiver_waits_longer_only_while_the_host_renders_offline) {
    set("mode", "RECEIVER");
    set("t_sync", "WAIT");
    restart_pace(engine);
    EXPECT_EQ(budget_at_pace(ops, engine, 21333), 250u);  // real time at 48 kHz: 1024 frames per 21.3 ms
    EXPECT_EQ(budget_at_pace(ops, engine, 700), 20000u);  // 30 times real time
    EXPECT_EQ(budget_at_pace(ops, engine, 10000), 20000u);  // twice
    EXPECT_EQ(budget_at_pace(ops, engine, 21333), 250u);  // back to real time
    set("t_wait", "OFF");
    EXPECT_EQ(budget_at_pace(ops, engine, 700), 0u);
}

// A pre-roll, a host rendering ahead or one late callback go fast for a
// moment: only a pace held for a while is an export, and a host that says
// how it runs is taken at its word.
TEST_F(render_test, only_a_sustained_pace_or_the_hosts_word_makes_an_export) {
    set("mode", "RECEIVER");
    set("t_sync", "WAIT");
    for (int32_t burst : {8, 16, 64}) {
        restart_pace(engine);
        uint32_t largest = 0;
        budget_at_pace(ops, engine, 21333, 0, &largest, 20);
        budget_at_pace(ops, engine, 50, 0, &largest, burst);  // back-to-back calls
        budget_at_pace(ops, engine, 21333, 0, &largest, 100);
        EXPECT_EQ(largest, 250u) << burst << " calls in a burst";
    }
    restart_pace(engine);
    uint32_t largest = 0;
    budget_at_pace(ops, engine, 700, 1, &largest);  // fast, but the host says real time
    EXPECT_EQ(largest, 250u);
    restart_pace(engine);
    EXPECT_EQ(budget_at_pace(ops, engine, 21333, 4, nullptr, 1), 20000u);  // offline at its word, from the first call
    EXPECT_EQ(budget_at_pace(ops, engine, 700, 2, nullptr, 1), 250u);
}
