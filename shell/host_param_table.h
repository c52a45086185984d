// The 71 host parameters: rows 0..63 carry the engine's keys in its own order,
// rows 64 and 65 exist only in the shell, rows 66 to 70 carry the engine's
// t_sync, t_rate, t_scope, lookahead and trigger, added after them so that
// every earlier row keeps its number.
#pragma once
#include <cstdint>

constexpr int32_t host_param_count = 71;
constexpr int32_t max_host_options = 8;

// What a row is to the host; reading, writing and showing a row go by it.
enum class host_row_kind : int32_t {
    value,      // an engine setting; the host value is the engine's 0..1
    list,       // an engine choice, stepped through its option labels
    list_open,  // shell-only: whether the host shows the list of another row
    button,     // a push button; the host hears it fall back to 0
    meter,      // an engine readout
    info,       // an engine readout with a display text
};

// Rules that no shipped row uses, kept working for rows that take them up
// (the tests' own rows do); shell/row_extras.h holds them.
struct host_row_extras {
    int32_t has_on;         // the engine has an on/off key "<key>_on" for the row
    int32_t no_poll;        // keeps a has_on row out of the on/off polling
    int32_t integer;        // the engine value is a whole number from min to max
    int32_t step_target;    // a step button: the row each press moves; -1 for none
    float step;             // a step button: what a press adds
    int32_t hysteresis;     // small moves one way that a stepped value waits for; 0 or 1: none
    int32_t dead_zone_pct;  // integer rows: the stepping's dead zone, percent of the range
    int32_t fine_gain;      // rows without options: multiplier of small host moves; 0 or 1: none
    int32_t has_name;       // the engine has a name key "<key>_name"
    int32_t notify;         // the host is asked to redraw after each write
    int32_t has_display;    // list rows: the engine may word the option itself ("<key>_display")
};

struct host_param_spec {
    host_row_kind kind;
    const char* key;      // the engine key; also the stem of derived keys
    const char* name;     // for the host
    float default_value;  // normalised; reported when the engine gives no value
    float min, max;       // engine values of host 0 and 1, rows without options
    int32_t option_count;  // list and list-open rows; 0 for the others
    const char* options[max_host_options];
    int32_t list_of;      // list-open rows: the row whose list it opens; -1 for the others
    int32_t debounce_ms;  // buttons: least time between accepted presses; 0 for none
    int32_t hold_ms;      // buttons: time before the host hears of the release; 0: the next block
    host_row_extras extra;
};

extern const host_param_spec host_params[host_param_count];

// The rows that instances created from now on work from: host_params, unless
// a test put rows of its own in (to exercise rules no shipped row uses). Null
// puts host_params back. An instance keeps the rows it was created with.
const host_param_spec* shell_param_rows();
void shell_install_param_rows(const host_param_spec* rows);

constexpr int32_t row_mode_open = 64;
constexpr int32_t row_bus_open = 65;
constexpr int32_t row_link_sync = 66;
constexpr int32_t row_rate = 67;
constexpr int32_t row_link_scope = 68;
constexpr int32_t row_lookahead_host = 69;
constexpr int32_t row_trigger_host = 70;

inline bool has_options(const host_param_spec& desc) { return desc.option_count > 1; }
