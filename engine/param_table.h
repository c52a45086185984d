// The engine's 69 keys: kind, default and options of each.
#pragma once
#include <cstdint>

enum param_kind : int32_t {
    choice = 0,      // option index, as a double
    continuous = 1,  // 0..1
    toggle = 2,      // 0..1, on at >= 0.5
    meter = 3,       // computed when read
    info = 4,        // computed when read
    action = 5,      // command only
};

struct param_spec {
    const char* key;
    param_kind kind;
    double default_value;
    const char* options;  // choice rows: names joined by '|'; "" otherwise
};

constexpr int32_t param_count = 69;

// Row indices, named as the keys.
enum param_row : int32_t {
    row_mode, row_bus, row_sc_gain, row_depth, row_sc_thr, row_sc_on,
    row_at_time, row_at_curve, row_peak, row_rl_time, row_rl_curve, row_hold,
    row_lp_cut, row_lp_res, row_lp_curve, row_lp_crv, row_lp_on,
    row_hp_cut, row_hp_res, row_hp_curve, row_hp_crv, row_hp_on,
    row_eq_mode, row_eq_high, row_eq_mid, row_eq_low, row_eq_on,
    row_m_in_l, row_m_in_r, row_m_duck, row_m_out_l, row_m_out_r,
    row_in_db_i, row_in_db_t, row_dk_db_i, row_dk_db_t, row_out_db_i, row_out_db_t,
    row_lp_view, row_hp_view,
    row_env_atk1, row_env_atk2, row_env_atk3, row_env_atk4,
    row_env_rel1, row_env_rel2, row_env_rel3, row_env_rel4,
    row_t_wait, row_t_link, row_t_send, row_t_same, row_t_late, row_t_none, row_t_saved,
    row_m_bus_l, row_m_bus_r, row_bus_db_i, row_bus_db_t,
    row_dsp_load, row_dsp_peak, row_overloads, row_build, row_diag_rst,
    row_t_sync, row_t_rate, row_t_scope,
    row_lookahead, row_trigger,
};

// The row index is the key's index everywhere: param_values, the state string
// and the host parameter rows, which take their keys and defaults from here
// (rows 0..63 in this order; the rows added later, from t_sync on, after the
// shell's own rows). Defaults are exact decimals as written; what they mean
// in units is the business of the parameter mapping. A state saved before a
// row existed loads its default, unless the state loader says otherwise.
inline constexpr param_spec param_table[param_count] = {
    // key          kind        default   options
    {"mode",       choice,     0,        "SELECT|SENDER|RECEIVER"},
    {"bus",        choice,     0,        "1|2|3|4|5|6|7|8"},
    {"sc_gain",    continuous, 0.7,      ""},
    {"depth",      continuous, 1,        ""},
    {"sc_thr",     continuous, 0.5,      ""},
    {"sc_on",      toggle,     1,        ""},
    {"at_time",    continuous, 0.444538, ""},
    {"at_curve",   continuous, 0.5,      ""},
    {"peak",       continuous, 0.5,      ""},
    {"rl_time",    continuous, 0.25,     ""},
    {"rl_curve",   continuous, 0.5,      ""},
    {"hold",       continuous, 0.054772, ""},
    {"lp_cut",     continuous, 1,        ""},
    {"lp_res",     continuous, 0,        ""},
    {"lp_curve",   choice,     0,        "12|24|36|48|96|BRICK"},
    {"lp_crv",     continuous, 0,        ""},
    {"lp_on",      toggle,     1,        ""},
    {"hp_cut",     continuous, 0,        ""},
    {"hp_res",     continuous, 0,        ""},
    {"hp_curve",   choice,     0,        "12|24|36|48|96|BRICK"},
    {"hp_crv",     continuous, 0,        ""},
    {"hp_on",      toggle,     1,        ""},
    {"eq_mode",    choice,     1,        "EQ|ISOLATOR"},
    {"eq_high",    continuous, 0.5,      ""},
    {"eq_mid",     continuous, 0.5,      ""},
    {"eq_low",     continuous, 0.5,      ""},
    {"eq_on",      toggle,     1,        ""},
    {"m_in_l",     meter,      0,        ""},
    {"m_in_r",     meter,      0,        ""},
    {"m_duck",     meter,      0,        ""},
    {"m_out_l",    meter,      0,        ""},
    {"m_out_r",    meter,      0,        ""},
    {"in_db_i",    meter,      0,        ""},
    {"in_db_t",    meter,      0,        ""},
    {"dk_db_i",    meter,      0,        ""},
    {"dk_db_t",    meter,      0,        ""},
    {"out_db_i",   meter,      0,        ""},
    {"out_db_t",   meter,      0,        ""},
    {"lp_view",    meter,      0,        ""},
    {"hp_view",    meter,      0,        ""},
    {"env_atk1",   meter,      0,        ""},
    {"env_atk2",   meter,      0,        ""},
    {"env_atk3",   meter,      0,        ""},
    {"env_atk4",   meter,      0,        ""},
    {"env_rel1",   meter,      0,        ""},
    {"env_rel2",   meter,      0,        ""},
    {"env_rel3",   meter,      0,        ""},
    {"env_rel4",   meter,      0,        ""},
    {"t_wait",     choice,     1,        "OFF|0.25 MS|0.5 MS|1 MS"},
    {"t_link",     info,       0,        ""},
    {"t_send",     info,       0,        ""},
    {"t_same",     info,       0,        ""},
    {"t_late",     info,       0,        ""},
    {"t_none",     info,       0,        ""},
    {"t_saved",    info,       0,        ""},
    {"m_bus_l",    meter,      0,        ""},
    {"m_bus_r",    meter,      0,        ""},
    {"bus_db_i",   meter,      0,        ""},
    {"bus_db_t",   meter,      0,        ""},
    {"dsp_load",   info,       0,        ""},
    {"dsp_peak",   info,       0,        ""},
    {"overloads",  info,       0,        ""},
    {"build",      info,       0,        ""},
    {"diag_rst",   action,     0,        ""},
    {"t_sync",     choice,     1,        "WAIT|EXACT"},
    {"t_rate",     choice,     0,        "HOST|44.1 kHz"},
    {"t_scope",    choice,     0,        "PROCESS|USER"},
    {"lookahead",  continuous, 0,        ""},  // 0..10 ms
    {"trigger",    choice,     0,        "LINK|MIDI|LINK+MIDI"},
};
static_assert(sizeof param_table / sizeof param_table[0] == param_count, "69 engine keys");

// t_rate: the engine runs at the host's rate, or at 44.1 kHz whatever the
// host's (as every state saved before the key did; such a state loads so).
constexpr int32_t rate_host = 0;
constexpr int32_t rate_fixed = 1;

// Options in an options text: one more than its '|', none in "".
constexpr int32_t options_in(const char* options) {
    if (!*options) return 0;
    int32_t n = 1;
    for (; *options; ++options) n += *options == '|';
    return n;
}

// Row of a key (exact, case-sensitive), or -1.
int32_t param_find(const char* key);

// Number of options of a row: one more than the '|' in its options text.
int32_t param_option_count(int32_t row);

// Case-insensitive match of text against the options of a row: the index or -1.
int32_t param_option_index(int32_t row, const char* text);

// Stored settings: the kinds that a caller can set and a state saves.
bool param_is_settable(int32_t row);

// v held within 0..1; not-a-number becomes 0, so a bad value stays harmless.
template <typename T>
constexpr T clamp_unit(T v) {
    return !(v >= T(0)) ? T(0) : v > T(1) ? T(1) : v;
}
