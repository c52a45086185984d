// A host row's value: read from the engine and written to it as text,
// converted between the host's 0..1 and the engine's text, and stepped.
// The lowest unit of the host rows: host_params and row_extras build on it.
#pragma once
#include <cmath>
#include <cstdint>

struct plugin_instance;
struct host_param_spec;

// Who asked for a change: the host already knows its own values, and NRPN
// moves are taken as they come, without the fine gain of small host moves.
enum class change_source { host, nrpn };

// A stepped position within this of a step is on it.
constexpr float step_tolerance = 0.001f;

inline float nearest(float v) { return std::round(v); }  // halves away from zero

// The row's value as the host sees it, 0..1; 0 for a row past the table.
float param_read(plugin_instance* inst, int32_t row);
float param_from_text(const host_param_spec& desc, const char* text);
void param_to_text(const host_param_spec& desc, float value, char* buffer /* [answer_buffer_size] */);
// Writes param_to_text of the value to the row's key.
void write_engine(plugin_instance* inst, int32_t row, float value);
// The step a stepped row's host position u calls for, from the engine's
// position w and the position of the previous move (-1: none).
float step_integer(float u, float w, float previous);

// The on/off key "<key>_on" as 0 or 1; false when the engine does not answer it.
bool read_on_key(plugin_instance* inst, const host_param_spec& desc, float* on);

