// The ducking processor's costs: the crossover split one channel at a time,
// both channels in one vector, and a block at a time; whole sub-blocks through
// duck_process, and a sub-block after long silence against one of signal,
// with and without flush-to-zero.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/denormal_guard.h"
#include "dsp/duck_processor.h"

namespace {

constexpr int32_t block = 128;

std::vector<float> noise(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = 0.5f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return v;
}

// Bank layouts by benchmark argument.
band_layout bench_layout(int64_t which) {
    switch (which) {
    case 0: return band_layout{1, {2}, {1000.0}};
    case 1: return band_layout{4, {2, 2, 2, 2}, {100.0, 250.0, 2500.0, 5000.0}};
    case 2: return band_layout{6, {1, 2, 3, 4, 8, 16}, {90.0, 250.0, 700.0, 2500.0, 6000.0, 11000.0}};
    default: return band_layout{1, {16}, {1000.0}};
    }
}

const char* layout_name(int64_t which) {
    switch (which) {
    case 0: return "1 crossover, order 2";
    case 1: return "4 crossovers, order 2";
    case 2: return "6 crossovers, orders 1-16";
    default: return "1 crossover, order 16";
    }
}

// Before: each channel through its own pass of the filters.
void split_one_channel_at_a_time(benchmark::State& state) {
    const band_layout layout = bench_layout(state.range(0));
    auto bank = std::make_unique<band_bank>();
    bank_design(bank.get(), &layout, 44100.0f);
    const double w[max_bands] = {0.5, 1.0, 0.25, 1.0, 0.7, 1.0, 0.9};
    const std::vector<float> l = noise(block, 1), r = noise(block, 2);
    for (auto _ : state) {
        for (int32_t i = 0; i < block; ++i) {
            benchmark::DoNotOptimize(bank_split(bank.get(), 0, w, l[i]));
            benchmark::DoNotOptimize(bank_split(bank.get(), 1, w, r[i]));
        }
    }
    state.SetLabel(layout_name(state.range(0)));
    state.SetItemsProcessed(state.iterations() * block);
}

// After: both channels as the two lanes of one vector.
void split_stereo(benchmark::State& state) {
    const band_layout layout = bench_layout(state.range(0));
    auto bank = std::make_unique<band_bank>();
    bank_design(bank.get(), &layout, 44100.0f);
    const double w[max_bands] = {0.5, 1.0, 0.25, 1.0, 0.7, 1.0, 0.9};
    const std::vector<float> l = noise(block, 1), r = noise(block, 2);
    for (auto _ : state) {
        for (int32_t i = 0; i < block; ++i)
            benchmark::DoNotOptimize(bank_split_stereo(bank.get(), w, v2d{l[i], r[i]}));
    }
    state.SetLabel(layout_name(state.range(0)));
    state.SetItemsProcessed(state.iterations() * block);
}

// Now: a whole block, each filter over all its frames with its states in
// registers.
void split_block(benchmark::State& state) {
    const band_layout layout = bench_layout(state.range(0));
    auto bank = std::make_unique<band_bank>();
    bank_design(bank.get(), &layout, 44100.0f);
    static double w[max_bands][block_frames];
    const double row[max_bands] = {0.5, 1.0, 0.25, 1.0, 0.7, 1.0, 0.9};
    for (int32_t j = 0; j < max_bands; ++j)
        for (int32_t i = 0; i < block; ++i) w[j][i] = row[j];
    const std::vector<float> l = noise(block, 1), r = noise(block, 2);
    v2d frames[block_frames];
    for (auto _ : state) {
        for (int32_t i = 0; i < block; ++i) frames[i] = v2d{l[i], r[i]};
        bank_split_block(bank.get(), w, frames, block);
        benchmark::DoNotOptimize(frames);
    }
    state.SetLabel(layout_name(state.range(0)));
    state.SetItemsProcessed(state.iterations() * block);
}

BENCHMARK(split_one_channel_at_a_time)->DenseRange(0, 3);
BENCHMARK(split_stereo)->DenseRange(0, 3);
BENCHMARK(split_block)->DenseRange(0, 3);

// A processor with the engine's default envelope, ducking at -32 dB.
std::unique_ptr<duck_processor> make_processor(int32_t lp_on, int32_t eq_on, float hp_res) {
    auto p = std::make_unique<duck_processor>();
    duck_init(p.get(), 44100.0f);
    duck_set_trigger(p.get(), 1, 0.0f, -32.0f);
    duck_set_envelope(p.get(), 6.0f, 0.5f, 3.0f, 10.0f, 0.5f);
    const float levels[3] = {3.0f, 0.0f, -3.0f};
    duck_set_band_depths(p.get(), eq_on, levels, -32.0f);
    duck_set_mix(p.get(), 1.0f);
    duck_set_regions(p.get(), lp_on, 1, lp_on, 1, 0.8f, 0.0f, 0.2f, hp_res);
    duck_reset(p.get());
    return p;
}

// A whole sub-block under a trigger. Arguments: 0 no crossover, 1 regions
// and equaliser (4 crossovers), 2 the same during a switch (both banks run).
void process_block(benchmark::State& state) {
    const int64_t which = state.range(0);
    auto p = make_processor(which > 0, which > 0, 0.0f);
    std::vector<float> l = noise(block, 3), r = noise(block, 4);
    const std::vector<float> trig(block, 0.5f);
    for (auto _ : state) {
        if (which == 2 && p->pending_bank < 0) {
            // Keep a switch running: toggle the high-pass resonance partner.
            state.PauseTiming();
            duck_set_regions(p.get(), 1, 1, 1, 1, 0.8f, 0.0f, 0.2f, p->bands.hp_res > 0.5f ? 0.0f : 1.0f);
            state.ResumeTiming();
        }
        duck_process(p.get(), l.data(), r.data(), trig.data(), trig.data(), block, 1);
        benchmark::DoNotOptimize(l.data());
    }
    static const char* names[] = {"no crossover", "4 crossovers", "4 crossovers, switching"};
    state.SetLabel(names[which]);
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(process_block)->DenseRange(0, 2);

// One sub-block after a signal and 20 s of silence (arg 1) or of signal
// (arg 0), without (first) or with the guard around each block.
void block_after_silence(benchmark::State& state, bool guarded) {
    const bool silence = state.range(0) != 0;
    auto p = make_processor(1, 1, 0.5f);
    std::vector<float> l(block), r(block);
    const std::vector<float> sig_l = noise(block, 5), sig_r = noise(block, 6);
    const std::vector<float> trig(block, 0.0f);
    auto feed = [&](bool signal) {
        for (int32_t i = 0; i < block; ++i) {
            l[i] = signal ? sig_l[i] : 0.0f;
            r[i] = signal ? sig_r[i] : 0.0f;
        }
        duck_process(p.get(), l.data(), r.data(), trig.data(), trig.data(), block, 0);
    };
    {
        const uint64_t saved = fp_control_read();
        if (guarded) fp_control_write(fp_control_flushing(saved));
        for (int32_t b = 0; b < 100; ++b) feed(true);
        for (int32_t b = 0; b < 20 * 44100 / block; ++b) feed(!silence);
        fp_control_write(saved);
    }
    for (auto _ : state) {
        if (guarded) {
            denormal_guard guard;
            feed(!silence);
        } else {
            feed(!silence);
        }
        benchmark::DoNotOptimize(l.data());
    }
    state.SetLabel(silence ? "after 20 s of silence" : "signal");
    state.SetItemsProcessed(state.iterations() * block);
}
void block_unguarded(benchmark::State& state) { block_after_silence(state, false); }
void block_guarded(benchmark::State& state) { block_after_silence(state, true); }
BENCHMARK(block_unguarded)->Arg(0)->Arg(1);
BENCHMARK(block_guarded)->Arg(0)->Arg(1);

}  // namespace
