// Stored normalised values into processor units, and the picture indices.
#pragma once
#include <cstdint>

struct duck_engine;

// Hands the whole parameter set to the processor in physical units.
void apply_params(duck_engine* engine);

// Recomputes the region and envelope picture indices, counting each change.
void update_views(duck_engine* engine);

// Level curve of the trigger gain in dB; -200 stands for no signal.
float gain_curve(float x, float knee, float top);

// Level curve of a band in dB under law EQ (isolator 0) or ISOLATOR (1).
float band_level_curve(int32_t isolator, float x);
