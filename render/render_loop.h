// The engine's audio entry: sub-blocks of at most 128 frames through meters,
// link bus and ducking processor.
#pragma once
#include <cstdint>

struct duck_engine;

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

// Display quantisation of a dB figure.
db_steps quantise_db(float x);

// One processed sample to 16 bits: saturating, ties to even, NaN to -32768.
int16_t sample_to_pcm16(float s);

// The gain-reduction figure after n frames: 2 ms up, 15 ms down, snapping to 0.
float smooth_duck_db(float current, float target, int32_t n);

// Microsecond clock of the load measurement; replaceable so tests can drive it.
typedef double (*render_clock_fn)();
double render_clock_us();
render_clock_fn render_set_clock(render_clock_fn clock);

void engine_render(duck_engine* engine, const int16_t* in, int16_t* out, int32_t frames);
