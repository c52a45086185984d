#include "render/render_loop.h"

#include <atomic>
#include <cmath>
#include <ctime>

#include "dsp/denormal_guard.h"
#include "dsp/duck_processor.h"
#include "dsp/pcm_convert.h"
#include "render/link_bus.h"
#include "render/peak_meter.h"

namespace {

enum link_mode : int32_t { mode_select = 0, mode_sender = 1, mode_receiver = 2 };

constexpr uint32_t wait_budget_us[4] = {0, 250, 500, 1000};  // t_wait: OFF, 0.25, 0.5, 1 ms
constexpr double frames_per_second = 44100.0;
constexpr int64_t stat_window_frames = 44099;  // a window closes once it spans a second
constexpr int32_t load_window_frames = 22049;  // dsp_load is published every half second
constexpr double block_us_128 = 2902.0;        // a 128-frame block in whole microseconds

double monotonic_clock_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000000.0 + static_cast<double>(ts.tv_nsec / 1000);
}

std::atomic<render_clock_fn> clock_fn{monotonic_clock_us};

void clear_trigger(render_state* r) {
    if (r->trigger_silent) return;
    for (int32_t i = 0; i < max_sub_block; ++i) r->trigger_l[i] = r->trigger_r[i] = 0.0f;
    r->trigger_silent = 1;
}

// What a render call exchanges with the link bus: one host period.
struct link_call {
    int32_t mode;
    int32_t bus;
    int32_t wait;
    uint32_t period;   // valid for SENDER and RECEIVER
    uint32_t span_us;  // a sender's staleness allowance for this period's burst
};

link_call begin_link_call(render_state* r, const render_settings& settings, int32_t frames) {
    link_call call{settings.mode, settings.bus, settings.wait, 0, link_span_us(frames)};
    if (call.mode == mode_sender || call.mode == mode_receiver) call.period = link_period_begin(call.bus, &r->period);
    return call;
}

// Returns the sender count of the sub-block, -1 when the instance does not receive.
int32_t exchange_link(render_state* r, const link_call& call, int32_t ordinal, const float* left, const float* right,
                      int32_t n) {
    const uint32_t now = link_now();
    const link_block_tag tag{call.period, ordinal};
    if (call.mode == mode_sender) {
        if (r->slot_index == -1) r->slot_index = link_claim(r->link_id);  // retried while all are taken
        link_publish(r->slot_index, call.bus, left, right, n, tag, now, call.span_us);
        clear_trigger(r);
        return -1;
    }
    if (r->slot_index >= 0) {
        link_release(r->slot_index);
        r->slot_index = -1;
    }
    if (call.mode != mode_receiver) {
        clear_trigger(r);
        return -1;
    }
    const uint32_t wait = wait_budget_us[call.wait & 3];
    r->trigger_silent = 0;
    const link_stats stats = link_collect(call.bus, r->seen_seq, r->trigger_l, r->trigger_r, n, tag, now, wait);
    r->stat_same += stats.same;
    r->stat_late += stats.late;
    r->stat_none += stats.none;
    r->stat_saved += stats.saved;
    link_totals& totals = r->totals;
    ++totals.collects;
    totals.senders += stats.senders;
    totals.same += stats.same;
    totals.late += stats.late;
    totals.none += stats.none;
    totals.saved += stats.saved;
    return stats.senders;
}

void close_stat_window(render_state* r, const link_call& call, int32_t senders, uint32_t* change_counter) {
    int64_t figures[link_figure_count] = {link_instances(), senders, -1, -1, -1, -1};
    const int64_t total = r->stat_same + r->stat_late + r->stat_none;
    if (total > 0 && call.mode == mode_receiver) {
        figures[2] = r->stat_same * 100 / total;
        figures[3] = r->stat_late * 100 / total;
        figures[4] = r->stat_none * 100 / total;
        figures[5] = r->stat_saved * 100 / total;
    }
    for (int32_t i = 0; i < link_figure_count; ++i) {
        const auto figure = static_cast<int32_t>(figures[i] > 100 ? 100 : figures[i]);
        if (figure != r->link_figures[i]) {
            r->link_figures[i] = figure;
            ++*change_counter;
        }
    }
    r->stat_blocks = r->stat_same = r->stat_late = r->stat_none = r->stat_saved = 0;
}

int32_t level_step(const peak_meter* meter, int32_t channel) {
    return static_cast<int32_t>(std::lround(peak_meter_norm(meter, channel) * 20.0f));
}

// Counts a change for every display step that moved.
void publish_steps(int32_t* published, const int32_t* steps, int32_t count, uint32_t* change_counter) {
    for (int32_t i = 0; i < count; ++i) {
        if (steps[i] != published[i]) {
            published[i] = steps[i];
            ++*change_counter;
        }
    }
}

void count_meter_steps(render_state* r, uint32_t* change_counter) {
    float bar = r->duck_smoothed_db / 60.0f;
    bar = bar < 0.0f ? 0.0f : bar > 1.0f ? 1.0f : bar;
    const db_steps in_db = quantise_db(r->in_hold.held_db);
    const db_steps duck_db = quantise_db(-r->duck_hold.held_db);  // reduction shown as a negative figure
    const db_steps out_db = quantise_db(r->out_hold.held_db);
    const int32_t steps[meter_step_count] = {
        level_step(&r->in_meter, 0), level_step(&r->in_meter, 1),
        static_cast<int32_t>(std::lround(bar * 20.0f)),
        level_step(&r->out_meter, 0), level_step(&r->out_meter, 1),
        in_db.index, in_db.tenths, duck_db.index, duck_db.tenths, out_db.index, out_db.tenths,
    };
    publish_steps(r->meter_steps, steps, meter_step_count, change_counter);

    const db_steps bus_db = quantise_db(r->bus_hold.held_db);
    const int32_t bus[bus_step_count] = {level_step(&r->bus_meter, 0), level_step(&r->bus_meter, 1),
                                         bus_db.index, bus_db.tenths};
    publish_steps(r->bus_steps, bus, bus_step_count, change_counter);
}

void render_sub_block(render_state* r, duck_processor* processor, const link_call& call, int32_t ordinal,
                      const int16_t* in, int16_t* out, int32_t n, uint32_t* change_counter) {
    float left[max_sub_block];
    float right[max_sub_block];
    pcm16_to_channels(in, left, right, n);
    const stereo_peak in_peak = channel_peaks(left, right, n);
    meter_take(&r->in_meter, &r->in_hold, in_peak, n);

    const int32_t senders = exchange_link(r, call, ordinal, left, right, n);
    // With no sender the bus wrote zeros over the sub-block.
    const bool bus_silent = r->trigger_silent || senders == 0;
    const stereo_peak silent{0.0f, 0.0f};
    meter_take(&r->bus_meter, &r->bus_hold, bus_silent ? silent : channel_peaks(r->trigger_l, r->trigger_r, n), n);

    r->stat_blocks += 1;
    if (n * r->stat_blocks > stat_window_frames) close_stat_window(r, call, senders, change_counter);

    const bool receiving = call.mode == mode_receiver;
    duck_process(processor, left, right, r->trigger_l, r->trigger_r, n, receiving ? 1 : 0);
    const float reduction = processor->duck_meter;
    r->duck_smoothed_db = smooth_duck_db(r->duck_smoothed_db, reduction, n);
    peak_hold_update(&r->duck_hold, reduction, n);
    // Samples the processor left as they were have the input's peaks.
    meter_take(&r->out_meter, &r->out_hold, processor->untouched ? in_peak : channel_peaks(left, right, n), n);

    channels_to_pcm16(left, right, out, n);
    count_meter_steps(r, change_counter);
}

void measure_load(render_state* r, double t0, int32_t frames, uint32_t* change_counter) {
    load_meter& load = r->load;
    const double elapsed = render_clock_us() - t0;
    const double duration = frames * 1000000.0 / frames_per_second;
    // One smoothing step per 128 frames, so that a host's long buffers do not
    // slow the figure down; a call of up to 255 frames takes one step.
    const double per_block = elapsed / duration * block_us_128;
    const int32_t steps = frames < 2 * max_sub_block ? 1 : frames / max_sub_block;
    for (int32_t step = 0; step < steps; ++step) load.load_us = load.load_us + (per_block - load.load_us) * 0.02;
    if (elapsed > duration) {
        ++load.overloads;
        ++*change_counter;
    }
    load.load_frames += frames;
    if (load.load_frames > load_window_frames) {
        load.load_frames = 0;
        const auto pm = static_cast<int32_t>(std::lround(load.load_us / block_us_128 * 1000.0));
        if (pm != load.dsp_load) {
            load.dsp_load = pm;
            ++*change_counter;
        }
        if (pm > load.dsp_peak) load.dsp_peak = pm;
    }
}

}  // namespace

db_steps quantise_db(float x) {
    if (!(x >= -60.05f)) return db_steps{0, 10};  // below range, NaN included
    if (x > 24.9f) return db_steps{86, 9};
    const long r = std::lround(x * 10.0f);
    if (r < -600) return db_steps{1, 0};
    if (r < 0) {
        const long m = -r;
        return db_steps{static_cast<int32_t>(61 - m / 10), static_cast<int32_t>(m % 10)};
    }
    return db_steps{static_cast<int32_t>(62 + r / 10), static_cast<int32_t>(r % 10)};
}

float smooth_duck_db(float current, float target, int32_t n) {
    const float tau = current < target ? 88.2f : 661.5f;  // 2 ms up, 15 ms down, in frames
    const float k = std::exp(-static_cast<float>(n) / tau);
    const float value = current + (target - current) * (1.0f - k);
    return value < 0.01f ? 0.0f : value;
}

double render_clock_us() { return clock_fn.load(std::memory_order_relaxed)(); }

render_clock_fn render_set_clock(render_clock_fn clock) {
    return clock_fn.exchange(clock ? clock : monotonic_clock_us, std::memory_order_relaxed);
}

void render_init(render_state* r, float sample_rate) {
    peak_meter_init(&r->in_meter, sample_rate);
    peak_meter_init(&r->out_meter, sample_rate);
    peak_meter_init(&r->bus_meter, sample_rate);
    r->duck_smoothed_db = 0.0f;
    r->trigger_silent = 0;  // the first block clears the arrays
    r->in_hold = peak_hold{sample_rate, -1000.0f, -1000.0f, 1.0f};
    r->out_hold = peak_hold{sample_rate, -1000.0f, -1000.0f, 1.0f};
    r->bus_hold = peak_hold{sample_rate, -1000.0f, -1000.0f, 1.0f};
    r->duck_hold = peak_hold{sample_rate, 0.0f, 0.0f, 1.0f};
    // -1 is a value the real figures never take: their first computation counts as a change.
    for (int32_t& step : r->meter_steps) step = -1;
    for (int32_t& step : r->bus_steps) step = -1;
    for (int32_t& figure : r->link_figures) figure = -1;
    r->link_id = link_register();
    r->slot_index = -1;
    r->period = link_period{0, -1};
}

void render_release(render_state* r) {
    link_release(r->slot_index);
    link_unregister();
}

void render_period(render_state* r, duck_processor* processor, const render_settings& settings, const int16_t* in,
                   int16_t* out, int32_t frames, uint32_t* change_counter) {
    const double t0 = render_clock_us();
    if (!in || !out || frames <= 0) return;
    // Filter states decaying in silence must not turn subnormal and slow the
    // audio thread; the host's own mode comes back on return.
    const denormal_guard guard;
    const link_call call = begin_link_call(r, settings, frames);
    int32_t ordinal = 0;
    for (int32_t done = 0; done < frames; ++ordinal) {
        const int32_t n = frames - done < max_sub_block ? frames - done : max_sub_block;
        render_sub_block(r, processor, call, ordinal, in + 2 * done, out + 2 * done, n, change_counter);
        done += n;
    }
    measure_load(r, t0, frames, change_counter);
}
