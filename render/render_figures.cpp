#include "render/render_figures.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "link/link.h"
#include "render/peak_meter.h"
#include "render/render_loop.h"

namespace {

double monotonic_clock_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000000.0 + static_cast<double>(ts.tv_nsec / 1000);
}

std::atomic<render_clock_fn> clock_fn{monotonic_clock_us};

constexpr int32_t level_steps = 20;

// bounds[k]: the lowest level of step k (bounds[0] unused). Steps rise with
// the level, so the bisection over the positive floats' bit patterns finds
// each, and a level's step is the last bound at or below it.
// at[0] is 0 and at[level_steps + 1] NaN: a search from any step stops at
// both ends without a count.
struct step_bounds {
    float at[level_steps + 2];
};

step_bounds find_bounds() {
    step_bounds b{};
    b.at[level_steps + 1] = std::numeric_limits<float>::quiet_NaN();
    for (int32_t k = 1; k <= level_steps; ++k) {
        uint32_t lo = 0, hi = 0x7f800000u;  // step(lo) < k <= step(hi): +0 and +inf
        while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            float x;
            std::memcpy(&x, &mid, sizeof x);
            (level_step_of(x) >= k ? hi : lo) = mid;
        }
        std::memcpy(&b.at[k], &hi, sizeof hi);
    }
    return b;
}

const step_bounds bounds = find_bounds();

int32_t level_step(const peak_meter* meter, int32_t channel, int32_t last) {
    return level_step_near((channel & 1) ? meter->level_r : meter->level_l, last);
}

// A figure's display steps are computed again only when it moved.
inline __attribute__((always_inline)) db_steps shown_steps(peak_hold* hold, float db) {
    if (hold->shown && hold->shown_db == db) return db_steps{hold->shown_index, hold->shown_tenths};
    const db_steps steps = quantise_db(db);
    hold->shown = 1;
    hold->shown_db = db;
    hold->shown_index = steps.index;
    hold->shown_tenths = steps.tenths;
    return steps;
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

// A 128-frame block in whole microseconds (2902 at 44.1 kHz).
double block_us_128(float rate) { return static_cast<double>(static_cast<uint32_t>(block_frames * 1000000.0 / rate + 0.5)); }

}  // namespace

double render_clock_us() { return clock_fn.load(std::memory_order_relaxed)(); }

render_clock_fn render_set_clock(render_clock_fn clock) {
    return clock_fn.exchange(clock ? clock : monotonic_clock_us, std::memory_order_relaxed);
}

void close_stat_window(render_state* r, int32_t senders, uint32_t* change_counter) {
    const int32_t mode = r->call.settings.mode;
    int64_t figures[link_figure_count] = {link_instances(r->area), senders, -1, -1, -1, -1};
    // A sender that found every slot taken says so; its bus's receivers say
    // that senders are missing.
    if (mode == mode_sender && r->slot_index < 0 && !r->cut_off) figures[1] = link_send_no_slot;
    const int32_t missing = mode == mode_receiver && link_refused_lately(r->call.settings.bus, link_now(), r->area);
    if (missing != r->senders_missing) {
        r->senders_missing = missing;
        ++*change_counter;
    }
    const int64_t total = r->stat_same + r->stat_late + r->stat_none;
    if (total > 0 && r->call.settings.mode == mode_receiver) {
        figures[2] = r->stat_same * 100 / total;
        figures[3] = r->stat_late * 100 / total;
        figures[4] = r->stat_none * 100 / total;
        figures[5] = r->stat_saved * 100 / total;
    }
    for (int32_t i = 0; i < link_figure_count; ++i) {
        // Counts go as high as the readout does; the shares to 100.
        const int64_t top = i < 2 ? link_count_top : 100;
        const auto figure = static_cast<int32_t>(figures[i] > top ? top : figures[i]);
        if (figure != r->link_figures[i]) {
            r->link_figures[i] = figure;
            ++*change_counter;
        }
    }
    r->stat_blocks = r->stat_same = r->stat_late = r->stat_none = r->stat_saved = 0;
}

void count_meter_steps(render_state* r, uint32_t* change_counter) {
    float bar = r->duck_smoothed_db / 60.0f;
    bar = bar < 0.0f ? 0.0f : bar > 1.0f ? 1.0f : bar;
    const db_steps in_db = shown_steps(&r->in_hold, r->in_hold.held_db);
    const db_steps duck_db = shown_steps(&r->duck_hold, -r->duck_hold.held_db);  // reduction shown as a negative figure
    const db_steps out_db = shown_steps(&r->out_hold, r->out_hold.held_db);
    const int32_t* shown = r->meter_steps;
    const int32_t steps[meter_step_count] = {
        level_step(&r->in_meter, 0, shown[0]), level_step(&r->in_meter, 1, shown[1]),
        bar == 0.0f ? 0 : static_cast<int32_t>(std::lround(bar * 20.0f)),
        level_step(&r->out_meter, 0, shown[3]), level_step(&r->out_meter, 1, shown[4]),
        in_db.index, in_db.tenths, duck_db.index, duck_db.tenths, out_db.index, out_db.tenths,
    };
    publish_steps(r->meter_steps, steps, meter_step_count, change_counter);

    const db_steps bus_db = shown_steps(&r->bus_hold, r->bus_hold.held_db);
    const int32_t bus[bus_step_count] = {level_step(&r->bus_meter, 0, r->bus_steps[0]),
                                         level_step(&r->bus_meter, 1, r->bus_steps[1]), bus_db.index, bus_db.tenths};
    publish_steps(r->bus_steps, bus, bus_step_count, change_counter);
}

void measure_load(render_state* r, double t0, int32_t frames, uint32_t* change_counter) {
    load_meter& load = r->load;
    const double elapsed = render_clock_us() - t0;
    const double duration = frames * 1000000.0 / static_cast<double>(r->sample_rate);
    const double block_us = block_us_128(r->sample_rate);
    // One smoothing step per 128 frames, so that a host's long buffers do not
    // slow the figure down; a call of up to 255 frames takes one step.
    const double per_block = elapsed / duration * block_us;
    const int32_t steps = frames < 2 * block_frames ? 1 : frames / block_frames;
    for (int32_t step = 0; step < steps; ++step) load.load_us = load.load_us + (per_block - load.load_us) * 0.02;
    if (elapsed > duration) {
        ++load.overloads;
        ++*change_counter;
    }
    load.load_frames += frames;
    // dsp_load is published every half second.
    if (load.load_frames > static_cast<int32_t>(r->sample_rate / 2.0f) - 1) {
        load.load_frames = 0;
        const auto pm = static_cast<int32_t>(std::lround(load.load_us / block_us * 1000.0));
        if (pm != load.dsp_load) {
            load.dsp_load = pm;
            ++*change_counter;
        }
        if (pm > load.dsp_peak) load.dsp_peak = pm;
    }
}

int32_t level_step_of(float level) { return static_cast<int32_t>(std::lround(level_norm(level) * 20.0f)); }

// From the step shown last: levels mostly stay in it or move one.
int32_t level_step_near(float level, int32_t last) {
    if (!(level > 0.0f)) return 0;
    int32_t step = last;
    if (static_cast<uint32_t>(step) > static_cast<uint32_t>(level_steps)) step = step < 0 ? 0 : level_steps;
    while (level >= bounds.at[step + 1]) ++step;
    while (level < bounds.at[step]) --step;
    return step;
}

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

float smooth_duck_db(float current, float target, int32_t n, float sample_rate) {
    // 2 ms up, 15 ms down, in frames: 88.2 and 661.5 at 44.1 kHz, scaled so
    // that the figures there stay as they were.
    // At its target the figure stays without the exponential: with n >= 0
    // and a positive rate, k lies in 0 .. 1 and (target - current) * (1 - k) is 0.
    if (target == current && std::isfinite(current) && n >= 0 && sample_rate > 0.0f)
        return current < 0.01f ? 0.0f : current;
    const float scale = sample_rate / 44100.0f;
    const float tau = (current < target ? 88.2f : 661.5f) * scale;
    const float k = std::exp(-static_cast<float>(n) / tau);
    const float value = current + (target - current) * (1.0f - k);
    return value < 0.01f ? 0.0f : value;
}
