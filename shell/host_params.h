// Host parameter values: translation to and from engine texts, list stepping,
// list-open rows, the push button and the deferred mode change.
#pragma once
#include <cstdint>

#include "shell/vst_abi.h"

struct plugin_instance;

// Holds v within 0..1; not-a-number becomes 0 so a bad host value stays harmless.
inline float clamp01(float v) { return !(v >= 0.0f) ? 0.0f : v > 1.0f ? 1.0f : v; }

// Who asked for a change: the host already knows its own values, and NRPN
// moves are taken as they come, without the fine gain of small host moves.
enum class change_source { host, nrpn };

float get_parameter(AEffect* effect, int32_t index);
void set_parameter(AEffect* effect, int32_t index, float value);
// set_parameter for either source: row 0 is deferred, other rows written.
void set_row(plugin_instance* inst, int32_t index, float value, change_source source);

float param_read(plugin_instance* inst, int32_t row);
void param_write(plugin_instance* inst, int32_t row, float value, change_source source);
float param_from_text(int32_t row, const char* text);
void param_to_text(int32_t row, float value, char* buffer /* [64] */);
float step_integer(float u, float w, float previous);
void apply_deferred_mode(AEffect* effect);
void nrpn_set(plugin_instance* inst, int32_t row, float value);
