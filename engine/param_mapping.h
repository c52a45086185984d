// Stored normalised values into processor units, and the picture indices.
#pragma once
#include <cstdint>

struct duck_engine;

// Hands the whole parameter set to the processor in physical units. When the
// rate to run at (engine_run_rate) is not the processor's, the processor and
// the meters are first prepared for it and the layout taken without a
// crossfade: the audio starts afresh.
void apply_params(duck_engine* engine);

// The rate the engine runs at: the host's under Rate HOST once told, else 44100.
float engine_run_rate(const duck_engine* engine);

// Recomputes the region and envelope picture indices, counting each change.
void update_views(duck_engine* engine);

// Level curve of the trigger gain in dB; -200 stands for no signal.
float gain_curve(float x, float knee, float top);

// Level curve of a band in dB under law EQ (isolator 0) or ISOLATOR (1).
float band_level_curve(int32_t isolator, float x);

// Times in ms of the normalised envelope settings; 0 stands for instantaneous.
float attack_time_ms(double at_time);   // 0.1 .. 1000 ms
float release_time_ms(double rl_time);  // 1 .. 10000 ms
float hold_time_ms(double hold);        // 0 .. 1000 ms

// Slope index 0..5 selected by a 0..1 mirror of a slope choice.
constexpr int32_t slope_last_index = 5;  // "12|24|36|48|96|BRICK"
int32_t slope_of_mirror(double mirror);
