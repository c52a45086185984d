// The engine's audio path: sub-blocks of at most 128 frames through meters,
// link bus and ducking processor, with their statistics and load figures.
#pragma once
#include <cstdint>

#include "render/link_bus.h"
#include "render/peak_meter.h"

struct duck_processor;

constexpr int32_t max_sub_block = 128;
constexpr int32_t meter_step_count = 11;
constexpr int32_t bus_step_count = 4;
constexpr int32_t link_figure_count = 6;

struct load_meter {
    double load_us;       // smoothed processing time, microseconds per 128-frame block
    int32_t dsp_load;     // per mille, key dsp_load
    int32_t dsp_peak;     // highest dsp_load since creation or the last diag_rst
    int32_t load_frames;  // frames toward the next publication of dsp_load
    int32_t overloads;    // calls that took longer than their audio
};

struct db_steps {
    int32_t index;   // 0 below range, 1..61 negative figures, 62..86 from 0 to 24.9 dB
    int32_t tenths;  // 0..9, or 10 for none
};

// Link classes since creation, never reset: the timing benchmarks read them.
struct link_totals {
    int64_t collects, senders, same, late, none, saved;
};

// Everything the render loop keeps from call to call; embedded in the
// engine's instance record, which hands it over with the processor.
struct render_state {
    peak_meter in_meter;
    peak_meter out_meter;
    float duck_smoothed_db;  // smoothed gain reduction, dB >= 0
    peak_hold in_hold;
    peak_hold duck_hold;
    peak_hold out_hold;
    int32_t meter_steps[meter_step_count];  // last published display steps
    uint32_t link_id;
    int32_t slot_index;  // link slot held while SENDER, -1 = none
    uint32_t seen_seq[link_bus_slots];
    link_period period;  // this instance's host period on its bus, while SENDER or RECEIVER
    peak_meter bus_meter;
    peak_hold bus_hold;
    int64_t stat_blocks;
    int64_t stat_same;
    int64_t stat_late;
    int64_t stat_none;
    int64_t stat_saved;
    int32_t link_figures[link_figure_count];  // t_link, t_send, t_same, t_late, t_none, t_saved
    int32_t bus_steps[bus_step_count];
    load_meter load;
    float trigger_l[max_sub_block];
    float trigger_r[max_sub_block];
    int32_t trigger_silent;  // both trigger arrays hold zeros only
    link_totals totals;
};

// The settings a render call reads, as their option indices.
struct render_settings {
    int32_t mode;  // 0 SELECT, 1 SENDER, 2 RECEIVER
    int32_t bus;   // 0..7
    int32_t wait;  // the receiver's wait budget: OFF, 0.25, 0.5 or 1 ms
};

// Sets up a zero-filled record at the given rate and registers it on the link bus.
void render_init(render_state* r, float sample_rate);

// Gives up the link slot and the registration.
void render_release(render_state* r);

// One host period of interleaved stereo frames; adds one to *change_counter
// for every visible change (a display step, a link figure, a load figure).
void render_period(render_state* r, duck_processor* processor, const render_settings& settings, const int16_t* in,
                   int16_t* out, int32_t frames, uint32_t* change_counter /* I/O */);

// Display quantisation of a dB figure.
db_steps quantise_db(float x);

// The gain-reduction figure after n frames: 2 ms up, 15 ms down, snapping to 0.
float smooth_duck_db(float current, float target, int32_t n);

// Microsecond clock of the load measurement; replaceable so tests can drive it.
typedef double (*render_clock_fn)();
double render_clock_us();
render_clock_fn render_set_clock(render_clock_fn clock);
