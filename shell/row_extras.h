// The rules of the host_row_extras fields, which no shipped row sets: on/off
// keys and their polling, step buttons, whole-number rows with dead zone and
// hysteresis, fine gain of small moves. They stay here, together and tested
// on the tests' own rows, so that a row can take one up by setting its field.
#pragma once
#include <cstdint>

#include "shell/host_param_table.h"
#include "shell/row_values.h"

struct plugin_instance;

// Lists the has_on rows for the polling; at creation.
void build_poll_rows(plugin_instance* inst);

// On/off polling and re-reading of the listed rows, spread over blocks.
void poll_on_states(plugin_instance* inst, int32_t frames);

// False when a has_on row is already in the wanted state, so that nothing
// need be written; records the new state otherwise.
bool on_state_changes(plugin_instance* inst, int32_t row, float value);

// A press of a step button moves its target row; a release asks for a redraw.
void step_button(plugin_instance* inst, int32_t row, float x);

// Small host moves of a fine-gain row, magnified; other moves as they came.
float fine_gain(plugin_instance* inst, int32_t row, float x, change_source source);

// Whole-number rows: the host value *value stepped, with dead zone and
// hysteresis. False when hysteresis holds the move back and nothing is written.
bool step_whole_number(plugin_instance* inst, int32_t row, float* value);

// Small moves against a stepped row: counted until `hysteresis` of them agree.
// False while held back, else sets the step in *r.
bool hysteresis_step(plugin_instance* inst, int32_t row, float u, float w, float* r);

inline bool is_whole_number_row(const host_param_spec& desc) { return desc.extra.integer && desc.max > desc.min; }

// An NRPN value of a whole-number row, on the nearest whole number.
float snap_whole_number(const host_param_spec& desc, float x);
