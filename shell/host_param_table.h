// The 66 host parameters: rows 0..63 carry the engine's keys in its own order,
// rows 64 and 65 exist only in the shell.
#pragma once
#include <cstdint>

constexpr int32_t host_param_count = 66;
constexpr int32_t max_host_options = 8;

struct host_param_spec {
    const char* key;
    const char* name;
    const char* label;
    float min;
    float max;
    float default_value;
    int32_t option_count;
    const char* options[max_host_options];
    int32_t momentary;
    int32_t has_on;
    int32_t integer;
    int32_t step_target;
    float step;
    int32_t list_of;
    int32_t hold_ms;
    int32_t has_name;
    int32_t has_display;
    int32_t hysteresis;
    int32_t no_poll;
    int32_t dead_zone_pct;
    int32_t fine_gain;
    int32_t notify;
    int32_t debounce_ms;
};

extern const host_param_spec host_params[host_param_count];

// The rows the shell works from: host_params, unless a test installed rows of
// its own (to exercise flags no row of host_params sets). Null restores them.
const host_param_spec* host_param_rows();
void shell_install_param_rows(const host_param_spec* rows);

constexpr int32_t row_mode_open = 64;
constexpr int32_t row_bus_open = 65;

inline bool is_list_open_row(const host_param_spec& desc) { return desc.list_of >= 0; }
