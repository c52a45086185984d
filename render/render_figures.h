// What the render loop shows: the link's statistics windows, the meters'
// display steps and the load figure, each counted as a visible change
// when it moves; and the clock the load is measured by.
#pragma once
#include <cstdint>

struct render_state;

constexpr int32_t meter_step_count = 11;
constexpr int32_t bus_step_count = 4;
constexpr int32_t link_figure_count = 6;
// Link Inst and Link Send show counts up to this; a larger one shows as
// more than link_count_top - 1.
constexpr int32_t link_count_top = 998;
// Link Send of a sender that found every slot taken.
constexpr int32_t link_send_no_slot = -2;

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

// Closes a second's statistics window: the link figures from its counts,
// `senders` the most heard in a sub-block of it (-1: not a receiver).
void close_stat_window(render_state* r, int32_t senders, uint32_t* change_counter /* I/O */);

// The meters' display steps after a sub-block.
void count_meter_steps(render_state* r, uint32_t* change_counter /* I/O */);

// A call of `frames` that began at render_clock_us() t0, into the load figure.
void measure_load(render_state* r, double t0, int32_t frames, uint32_t* change_counter /* I/O */);

// Display quantisation of a dB figure.
db_steps quantise_db(float x);

// A level meter's display step, 0..20, from its linear level; and the same
// found from the bounds of the steps, starting at step `last`.
int32_t level_step_of(float level);
int32_t level_step_near(float level, int32_t last);

// The gain-reduction figure after n frames at the rate: 2 ms up, 15 ms down, snapping to 0.
float smooth_duck_db(float current, float target, int32_t n, float sample_rate = 44100.0f);

// Microsecond clock of the load measurement; replaceable so tests can drive it.
typedef double (*render_clock_fn)();
double render_clock_us();
render_clock_fn render_set_clock(render_clock_fn clock);
