// Host parameter writes: list stepping, list-open rows, the push button and
// the deferred mode change, over the row values of row_values.h.
#pragma once
#include <cstdint>

#include "shell/row_values.h"
#include "shell/vst_abi.h"

struct plugin_instance;
struct host_param_spec;

float get_parameter(AEffect* effect, int32_t index);
void set_parameter(AEffect* effect, int32_t index, float value);
// set_parameter for either source: row 0 is deferred, other rows written.
void set_row(plugin_instance* inst, int32_t index, float value, change_source source);

void param_write(plugin_instance* inst, int32_t row, float value, change_source source);
void apply_deferred_mode(AEffect* effect);
void nrpn_set(plugin_instance* inst, int32_t row, float value);
