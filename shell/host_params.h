// Host parameter values: translation to and from engine texts, list stepping,
// list-open rows, the push button and the deferred mode change.
#pragma once
#include <cmath>
#include <cstdint>

#include "shell/vst_abi.h"

struct plugin_instance;
struct host_param_spec;

// Who asked for a change: the host already knows its own values, and NRPN
// moves are taken as they come, without the fine gain of small host moves.
enum class change_source { host, nrpn };

// A stepped position within this of a step is on it.
constexpr float step_tolerance = 0.001f;

inline float nearest(float v) { return std::round(v); }  // halves away from zero

float get_parameter(AEffect* effect, int32_t index);
void set_parameter(AEffect* effect, int32_t index, float value);
// set_parameter for either source: row 0 is deferred, other rows written.
void set_row(plugin_instance* inst, int32_t index, float value, change_source source);

float param_read(plugin_instance* inst, int32_t row);
void param_write(plugin_instance* inst, int32_t row, float value, change_source source);
float param_from_text(const host_param_spec& desc, const char* text);
void param_to_text(const host_param_spec& desc, float value, char* buffer /* [answer_buffer_size] */);
float step_integer(float u, float w, float previous);
void apply_deferred_mode(AEffect* effect);
void nrpn_set(plugin_instance* inst, int32_t row, float value);

// Writes param_to_text of the value to the row's key.
void write_engine(plugin_instance* inst, int32_t row, float value);
